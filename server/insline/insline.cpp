// INS text-line decoder object: creation and release, IMU averaging and rate marks, and the
// line, value, time and frame helpers shared by the parsers.
#include "server/insline/insline.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "codec/common/coords.h"
#include "server/insline/insline.hpp"

namespace orbilink::insline {

namespace {

constexpr nvxlib_decode_ins_parse_func kParsers[] = {
    decode_ins_type0, decode_ins_type1, decode_ins_rawimu, decode_ins_rawimu, decode_ins_type4, decode_ins_type5,
    decode_ins_type6, decode_ins_type7, decode_ins_type8,  decode_ins_type9,  decode_ins_type10, decode_ins_type11,
};
constexpr double kMaxSeconds = 1e9;

Private *priv(nvxlib_decode_ins *dec) { return static_cast<Private *>(dec->priv); }

// Milliseconds of the fraction, rounded half away from zero.
int64_t frac_ms(double frac) { return static_cast<int64_t>(llround(frac * 1000.0)); }

// Grid step in ms of a rate (at least 1 ms).
int64_t step_ms(int rate) {
  const int64_t s = 1000 / rate;
  return s < 1 ? 1 : s;
}

// Whole seconds and the slot (ms) of a time on the averaging grid.
struct Slot {
  int64_t sec;
  int64_t ms;
};
Slot slot_of(const nvxlib_time &t, int64_t step) {
  Slot s{t.time, frac_ms(t.sec)};
  if (s.ms >= 1000) {  // rounding reached the next second
    s.sec += s.ms / 1000;
    s.ms %= 1000;
  }
  s.ms = s.ms / step * step;
  return s;
}
nvxlib_time slot_time(const Slot &s) { return nvxlib_time{s.sec, s.ms / 1000.0}; }

void push_sample(Private *p, const ins_imud *s) {
  for (int i = 0; i < 3; ++i) {
    ins_vector_push_back(p->acc_vec[i], &s->acc[i]);
    ins_vector_push_back(p->gyro_vec[i], &s->gyro[i]);
  }
}

void release_vectors(Private *p) {
  for (int i = 0; i < 3; ++i) {
    ins_vector_release(p->acc_vec[i]);
    ins_vector_release(p->gyro_vec[i]);
    p->acc_vec[i] = p->gyro_vec[i] = nullptr;
  }
}

// Starts averaging with the first sample, which is delivered at once and also counts in the mean
// of the first slot that closes.
int start_averaging(Private *p, ins_imud *sample, int64_t step) {
  for (int i = 0; i < 3; ++i) {
    p->acc_vec[i] = ins_vector_create(8);
    p->gyro_vec[i] = ins_vector_create(8);
    if (!p->acc_vec[i] || !p->gyro_vec[i]) {
      release_vectors(p);
      return 0;  // no averaging state: this sample goes out as it is, the next one retries
    }
  }
  p->first = static_cast<ins_imud *>(p->alloc(sizeof(ins_imud)));
  if (!p->first) {
    release_vectors(p);
    return -1;
  }
  memcpy(p->first, sample, sizeof(ins_imud));
  push_sample(p, sample);
  p->win_time = slot_time(slot_of(sample->time, step));
  sample->time = p->win_time;
  return 0;
}

void apply_marks(const nvxlib_decode_ins *dec, ins_imud *s) {
  const int rates[2] = {dec->mark_rate1, dec->mark_rate2};
  for (int b = 0; b < 2; ++b)
    if (rates[b] > 0 && frac_ms(s->time.sec) % step_ms(rates[b]) == 0) s->flags |= 1 << b;
}

bool finite_number(const char *token, double *out) {
  char *end = nullptr;
  const double x = strtod(token, &end);
  if (end == token || !isfinite(x)) return false;
  *out = x;
  return true;
}

}  // namespace

Line take_line(const char *line, int length) {
  Line l;
  if (!line) return l;
  constexpr size_t kMax = INSLINE_MAX_LINE;
  const size_t limit = length < 0 ? kMax : static_cast<size_t>(length);
  const size_t n = strnlen(line, limit < kMax ? limit : kMax);
  if (n >= kMax) return l;  // 1024 characters or more: refused
  memcpy(l.text, line, n);
  l.text[n] = '\0';
  l.len = static_cast<int>(n);
  l.ok = true;
  return l;
}

Values split_values(const char *text) {
  Values out;
  const char *p = text;
  while (out.n < INSLINE_MAX_VALUES) {
    const char *comma = strchr(p, ',');
    const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
    // An empty field (two commas in a row) is no value: the fields behind it move up one place.
    if (n == 0) {
      if (!comma) break;
      p = comma + 1;
      continue;
    }
    char token[INSLINE_MAX_LINE];
    memcpy(token, p, n);
    token[n] = '\0';
    if (!comma) {
      // The last field counts only when it holds something besides white space.
      if (strspn(token, " \t\r\n") == n) break;
    }
    double x = 0.0;
    out.v[out.n++] = finite_number(token, &x) ? x : 0.0;
    if (!comma) break;
    p = comma + 1;
  }
  return out;
}

Values values_from(const Line &line, int start) {
  if (!line.ok || start > line.len) return Values{};
  // A value start that falls on the separator behind a marker ("$GTIMU" + ",") skips it.
  const char *text = line.text + start;
  return split_values(*text == ',' ? text + 1 : text);
}

int to_int(double x) {
  if (!isfinite(x)) return 0;
  x = trunc(x);
  if (x >= 2147483647.0) return 2147483647;
  if (x <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(x);
}

nvxlib_time week_time(int week, double sec) {
  if (!isfinite(sec) || sec > kMaxSeconds || sec < -kMaxSeconds) sec = 0.0;
  const double whole = trunc(sec);
  return nvxlib_time{static_cast<int64_t>(week) * 604800 + 315964800 + static_cast<int64_t>(whole), sec - whole};
}

nvxlib_time no_week_time(double sec) { return nvxlib_time{0, sec}; }

ins_imud *clear_imu(nvxlib_decode_ins *dec) {
  memset(dec->out, 0, sizeof(ins_imud));
  return static_cast<ins_imud *>(dec->out);
}
ins_odod *clear_odo(nvxlib_decode_ins *dec) {
  memset(dec->out, 0, sizeof(ins_odod));
  return static_cast<ins_odod *>(dec->out);
}
navsol *clear_gnss(nvxlib_decode_ins *dec) {
  memset(dec->out, 0, INSLINE_OUT_SIZE);
  return static_cast<navsol *>(dec->out);
}

int deliver_imu(nvxlib_decode_ins *dec, bool averaged) {
  auto *s = static_cast<ins_imud *>(dec->out);
  if (averaged) {
    if (decode_ins_average(dec, s) != 0) return INSLINE_NONE;
    apply_marks(dec, s);
  }
  return INSLINE_IMU;
}

void geodetic_to_ecef(double lat, double lon, double h, double *r) {
  const double pos[3] = {lat, lon, h};
  mqcodec_pos2ecef(pos, r);
}

void local_rotation(double lat, double lon, double *E) {
  const double pos[3] = {lat, lon, 0.0};
  mqcodec_xyz2enu(pos, E);
}

void rotate_diag(const double *E, const double *d, double *out, bool root) {
  const double Q[9] = {d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]};
  double QE[9], P[9];
  decode_ins_matmul3("N", "N", 3, Q, E, QE);
  decode_ins_matmul3("T", "N", 3, E, QE, P);
  for (int i = 0; i < 3; ++i) out[i] = root ? sqrt(fabs(P[i * 4])) : P[i * 4];
}

void enu_to_ecef(const double *E, const double *v, double *out) { decode_ins_matmul3("T", "N", 1, E, v, out); }

}  // namespace orbilink::insline

namespace il = orbilink::insline;

extern "C" {

nvxlib_decode_ins *nvxlib_create_decode_ins(uint32_t type, nvxlib_decode_ins_alloc_func alloc,
                                            nvxlib_decode_ins_free_func free_func) {
  if (!alloc || !free_func) return nullptr;
  auto *dec = static_cast<nvxlib_decode_ins *>(alloc(sizeof(nvxlib_decode_ins)));
  auto *p = static_cast<il::Private *>(alloc(sizeof(il::Private)));
  void *out = alloc(INSLINE_OUT_SIZE);
  if (!dec || !p || !out) {
    if (dec) free_func(dec);
    if (p) free_func(p);
    if (out) free_func(out);
    return nullptr;
  }
  memset(dec, 0, sizeof(*dec));
  memset(p, 0, sizeof(*p));
  memset(out, 0, INSLINE_OUT_SIZE);  // no stale bytes in a record before the first parse
  p->alloc = alloc;
  p->free = free_func;
  dec->type = type;
  dec->out_size = INSLINE_OUT_SIZE;
  dec->out = out;
  dec->priv = p;
  dec->parse = type < sizeof(il::kParsers) / sizeof(il::kParsers[0]) ? il::kParsers[type] : decode_ins_unknown;
  return dec;
}

int nvxlib_release_decode_ins(nvxlib_decode_ins *dec) {
  if (!dec || !dec->priv) return -1;
  il::Private *p = il::priv(dec);
  nvxlib_decode_ins_free_func release = p->free;
  if (!release) return -1;
  il::release_vectors(p);
  if (p->first) release(p->first);
  release(p);
  if (dec->out) release(dec->out);
  release(dec);
  return 0;
}

int decode_ins_average(nvxlib_decode_ins *dec, ins_imud *sample) {
  if (!dec || !sample || !dec->priv || dec->avg_rate <= 0) return 0;
  il::Private *p = il::priv(dec);
  const int64_t step = il::step_ms(dec->avg_rate);
  if (!p->first) return il::start_averaging(p, sample, step);
  il::push_sample(p, sample);
  // Slots are compared within the second: a sample whole seconds after the last one in the same
  // millisecond slot is held back too.
  const il::Slot slot = il::slot_of(sample->time, step);
  if (slot.ms == il::slot_of(p->win_time, step).ms) return -1;
  for (int i = 0; i < 3; ++i) {
    sample->acc[i] = ins_vector_double_mean(p->acc_vec[i]);
    sample->gyro[i] = ins_vector_double_mean(p->gyro_vec[i]);
    ins_vector_clear(p->acc_vec[i]);
    ins_vector_clear(p->gyro_vec[i]);
  }
  p->win_time = il::slot_time(slot);
  sample->time = p->win_time;
  return 0;
}

void decode_ins_matmul3(const char *trans_p, const char *trans_q, int n, const double *P, const double *Q,
                        double *R) {
  if (n <= 0 || !trans_p || !trans_q || !P || !Q || !R) return;
  const bool tp = trans_p[0] == 'T', tq = trans_q[0] == 'T';
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) {
        const double a = tp ? P[k + i * 3] : P[i + k * 3];
        const double b = tq ? Q[j + k * n] : Q[k + j * 3];
        s += a * b;
      }
      R[i + j * 3] = s;
    }
}

int decode_ins_unknown(nvxlib_decode_ins *, const char *, int) { return INSLINE_NONE; }

}  // extern "C"
