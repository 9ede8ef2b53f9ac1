// The twelve INS line formats: markers, value positions, units and scaling per decoder type.
#include <atomic>
#include <math.h>
#include <string.h>

#include "server/insline/insline.h"
#include "server/insline/insline.hpp"

using namespace orbilink::insline;

namespace {

// Shortest text line the decoders accept through usable(). Type 9 passes 0 instead, the raw IMU
// decoder has its own limit of 68, and type 11 checks binary record sizes.
constexpr int kMinLength = 18;
constexpr double kKmhToMs = 0.2777777777777778;
constexpr double kHalfKmhToMs = 0.1388888888888889;  // mean of two wheel speeds, km/h to m/s
// Ten degrees in radians, the heading spread type 1 falls back to when the line gives none.
constexpr double kTenDegrees = 0.17453292519943298;
constexpr double kG = 0.10197162129779283;  // 1 / 9.80665: m/s^2 to g

// GNSS weeks kept per type (1, 4, 5) across all decoders of that type.
std::atomic<int> g_week_type1{0}, g_week_type4{0}, g_week_type5{0};

// Raw IMU scales of types 2 and 3: accelerometer and gyro divisors, data rate.
struct RawScale {
  double acc, gyro, rate;
};
// Row 1 serves dec->type 3 and row 0 any other type that reaches the raw decoder. The rate turns
// per-sample increments into rates, so it belongs to its divisors and must change with them.
constexpr RawScale kRawScales[2] = {{655360.0, 160849.543863, 100.0},
                                    {4176757608.3575935, 1023999999.9999999, 125.0}};

// Matches the marker anywhere in the line, not just at its start, so the order of the tests in a
// decoder decides: a line holding both "GNSS," and "IMU," is taken as GNSS.
bool has(const Line &l, const char *marker) { return strstr(l.text, marker) != nullptr; }

// Sets the kind for the types that keep it.
int with_kind(nvxlib_decode_ins *dec, int kind) {
  // Returning the kind lets a decoder record and return its result in one step. These decoders set
  // kind to 0 once the line is usable, so a line with no known marker leaves 0 behind.
  dec->kind = static_cast<uint32_t>(kind);
  return kind;
}

// Status maps into the GGA coding.
int map1(int s) {
  switch (s) {
    // These codes already agree with GGA; 7, 8 and 9 fold onto 2, 4 and 5. Code 3 and anything
    // unlisted become 0, no solution.
    case 0: case 1: case 2: case 4: case 5: case 6: return s;
    case 7: return 2;
    case 8: return 4;
    case 9: return 5;
    default: return 0;
  }
}
// Unlike map1, 6 is not passed through and becomes 0.
int map2(int s) { return (s == 1 || s == 2 || s == 4 || s == 5) ? s : 0; }
int map3(int s) {
  switch (s) {
    // The source codes are not in GGA order: 11 becomes 4 (fixed) while 6 becomes 5 (float).
    case 4: return 1;
    case 5: return 2;
    case 6: return 5;
    case 11: return 4;
    default: return 0;
  }
}
int map4(int s) {
  switch (s) {
    // Here 50 becomes 4 (fixed) and 34 becomes 5 (float); a code outside the four gives 0, so a
    // new receiver status needs its own case.
    case 16: return 1;
    case 17: return 2;
    case 34: return 5;
    case 50: return 4;
    default: return 0;
  }
}

// Exact comparison works because 1 and 2 are exact doubles; 1.5 or 3 gives false.
bool flag12(double x) { return x == 1.0 || x == 2.0; }

void set3(double *dst, const Values &v, int first) {
  for (int i = 0; i < 3; ++i) dst[i] = v[first + i];
}

// Week w when positive, else the time has no week.
nvxlib_time time_or_no_week(int week, double sec) { return week > 0 ? week_time(week, sec) : no_week_time(sec); }

// GNSS line of types 0 and 4 (position in degrees, covariance diagonals given in ENU).
int gnss_type0(nvxlib_decode_ins *dec, const Values &v, std::atomic<int> *shared_week) {
  navsol *g = clear_gnss(dec);
  g->valid = 1;
  const int week = to_int(v[1]);
  // IMU lines may carry no week, so it is remembered here: type 0 keeps it in its own decoder,
  // while type 4 passes the shared counter and every decoder of that type sees it.
  if (shared_week) shared_week->store(week, std::memory_order_relaxed);
  else dec->week = week;
  g->time = week_time(week, v[0]);
  // Degrees become radians first, because the position conversion and the local rotation both take
  // these angles.
  const double lat = v[2] * kD2R, lon = v[3] * kD2R;
  geodetic_to_ecef(lat, lon, v[4], g->pos);
  set3(g->vel, v, 5);
  g->stat = map1(to_int(v[16]));
  double E[9];
  local_rotation(lat, lon, E);
  const double d[3] = {v[8], v[9], v[10]};
  // The line already holds diagonal values, so they go in unsquared with the flag false; types 1
  // and 7 square theirs and pass true.
  rotate_diag(E, d, g->std_pos, false);
  set3(g->std_vel, v, 11);
  g->att[2] = v[29] * kD2R;
  g->std_att[2] = v[30] * kD2R;
  g->aux = v[19];
  g->ns = to_int(v[23]);
  return INSLINE_GNSS;
}

// IMU fields shared by types 0, 4 and 5: rates #1..#3, accelerations #4..#6, flag #8, aux #9.
void imu_common(ins_imud *s, const Values &v) {
  // The time is not set here. The caller must fill it before deliver_imu, because how the week is
  // found differs by type.
  s->valid = 1;
  set3(s->gyro, v, 1);
  set3(s->acc, v, 4);
  s->flags = flag12(v[8]) ? 1 : 0;
  s->aux = v[9];
}

// "$GTIMU" values of types 8 and 10.
int gtimu(nvxlib_decode_ins *dec, const Line &l) {
  ins_imud *s = clear_imu(dec);
  const Values v = values_from(l, 6);
  const int week = to_int(v[0] + 0.5);
  set3(s->gyro, v, 2);
  set3(s->acc, v, 5);
  s->valid = 1;
  dec->tow = v[1];
  dec->week = week;
  s->time = week_time(week, v[1]);
  return deliver_imu(dec, true);
}

bool usable(nvxlib_decode_ins *dec, const Line &l, int min_length) {
  // The order matters: dec is tested before its out member is read, and the length counts only
  // when take_line succeeded.
  return dec && dec->out && l.ok && l.len >= min_length;
}

}  // namespace

extern "C" {

int decode_ins_type0(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  dec->kind = 0;
  if (has(l, "GNSS,")) return with_kind(dec, gnss_type0(dec, values_from(l, 5), nullptr));
  if (has(l, "IMU,")) {
    ins_imud *s = clear_imu(dec);
    const Values v = values_from(l, 4);
    // Written as a negated comparison so that a NaN time is refused along with a negative one.
    if (!(v[0] >= 0.0)) return 0;
    // A week in the line replaces the remembered one; otherwise the week of the last GNSS line
    // stays in use, and with none known the time is made without a week.
    if (v[9] > 0) dec->week = to_int(v[9]);
    imu_common(s, v);
    s->time = time_or_no_week(dec->week, v[0]);
    return with_kind(dec, deliver_imu(dec, true));
  }
  if (has(l, "ODO,")) {
    ins_odod *o = clear_odo(dec);
    const Values v = values_from(l, 4);
    o->valid = 1;
    o->time = time_or_no_week(dec->week, v[0]);
    // The single speed wins when it is not zero, otherwise the two wheel speeds are averaged. A
    // v[2] of 72 km/h gives 20 m/s, and so do wheels at 70 and 74: 144 * 0.13889 = 20.
    o->speed = v[2] != 0.0 ? v[2] * kKmhToMs : (v[3] + v[4]) * kHalfKmhToMs;
    return with_kind(dec, INSLINE_ODO);
  }
  return 0;
}

int decode_ins_type1(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  if (has(l, "GNSS,")) {
    const Values v = values_from(l, 5);
    // The count is checked before clear_gnss, so a truncated or overlong line does not touch the
    // record.
    if (v.n != 20) return 0;
    navsol *g = clear_gnss(dec);
    g->valid = 1;
    const int week = to_int(v[0]);
    // Stored for the IMU lines of this type, which carry seconds but no week.
    g_week_type1.store(week, std::memory_order_relaxed);
    g->time = week_time(week, v[1]);
    const double lat = v[2] * kD2R, lon = v[3] * kD2R;
    geodetic_to_ecef(lat, lon, v[4], g->pos);
    double E[9];
    local_rotation(lat, lon, E);
    const double venu[3] = {v[5], v[6], v[7]};
    enu_to_ecef(E, venu, g->vel);
    // Standard deviations are squared because variances, not sigmas, can be rotated between
    // frames: 0.02 becomes 0.0004 before rotate_diag.
    const double dp[3] = {v[8] * v[8], v[9] * v[9], v[10] * v[10]};
    const double dv[3] = {v[11] * v[11], v[12] * v[12], v[13] * v[13]};
    rotate_diag(E, dp, g->std_pos, true);
    rotate_diag(E, dv, g->std_vel, true);
    g->stat = map2(to_int(v[16]));
    g->att[2] = v[17] * kD2R;
    g->std_att[2] = v[18] * kD2R;
    // With v[19] at 1, a heading spread of practically zero would claim an exact heading, so ten
    // degrees (0.1745 rad) replaces it.
    if (v[19] == 1.0 && g->std_att[2] < 1e-16) g->std_att[2] = kTenDegrees;
    // This and ns below are constants, not values of the line, so they say nothing about the
    // epoch.
    g->aux = 1.0;
    g->ns = 100;
    return INSLINE_GNSS;
  }
  if (has(l, "IMU,")) {
    const Values v = values_from(l, 4);
    if (v.n != 8 && v.n != 11) return 0;
    ins_imud *s = clear_imu(dec);
    s->valid = 1;
    // The week is 0 until some type 1 decoder has read a GNSS line; until then IMU times have no
    // week.
    s->time = time_or_no_week(g_week_type1.load(std::memory_order_relaxed), v[0]);
    set3(s->gyro, v, 1);
    set3(s->acc, v, 4);
    // The flag moves with the layout: index 8 in the 11-value line, index 7, the last, in the
    // 8-value line.
    s->flags = v[v.n == 11 ? 8 : 7] == 1.0 ? 1 : 0;
    return deliver_imu(dec, false);
  }
  return 0;
}

int decode_ins_rawimu(nvxlib_decode_ins *dec, const char *line, int length) {
  Line l = take_line(line, length);
  if (!dec || !dec->out || !l.ok) return 0;
  // Runs before the marker and length tests, so a line refused below has already been through
  // clear_imu.
  ins_imud *s = clear_imu(dec);
  if (!has(l, "RAWIMU") || l.len < 68) return 0;
  const RawScale &k = kRawScales[dec->type == 3 ? 1 : 0];
  const bool short_body = has(l, "#RAWIMUA,") || has(l, "%RAWIMUSA,");
  const bool extended = !short_body && (has(l, "#RAWIMUXA,") || has(l, "%RAWIMUSXA,"));
  if (!short_body && !extended) return 0;
  // The two extended forms differ in header width: values start at offset 77 after the long "#"
  // header and at 33 after the short "%" one. The short bodies are found by their semicolon
  // instead.
  const bool long_header = extended && has(l, "#RAWIMUXA,");
  // Cuts off the checksum so that its digits cannot be parsed as a further value; the length is
  // shortened to match the text.
  if (char *star = strchr(l.text, '*')) {
    *star = '\0';
    l.len = static_cast<int>(star - l.text);
  }
  Values v;
  int base = 0;  // index of the acceleration z count
  if (short_body) {
    const char *semi = strchr(l.text, ';');
    if (!semi) return 0;
    v = split_values(semi + 1);
    s->time = week_time(to_int(v[0]), v[1]);
    base = 3;
  } else {
    v = values_from(l, long_header ? 77 : 33);
    s->time = week_time(to_int(v[2]), v[3]);
    // The extended body has two more values ahead of the week, so week, seconds and counts all sit
    // two places later than in the short body.
    base = 5;
  }
  s->valid = 1;
  // Factors from counts to units. For type 2, fa = 100 * 0.101972 / 655360, about 1.556e-5 g per
  // count, so roughly 64269 counts make 1 g.
  const double fa = k.rate * kG / k.acc, fg = k.rate / k.gyro;
  // The counts come as z, y with its sign reversed, then x, and leave as y, x, -z, which keeps the
  // frame right-handed. With base 3 the accelerations use v[4], v[5], v[3] and the gyro v[7],
  // v[8], v[6]; both must keep the same axis mapping.
  s->acc[0] = -v[base + 1] * fa;
  s->acc[1] = v[base + 2] * fa;
  s->acc[2] = -v[base] * fa;
  s->gyro[0] = -v[base + 4] * fg;
  s->gyro[1] = v[base + 5] * fg;
  s->gyro[2] = -v[base + 3] * fg;
  return deliver_imu(dec, short_body);
}

int decode_ins_type4(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  if (has(l, "GNSS,")) return gnss_type0(dec, values_from(l, 5), &g_week_type4);
  if (has(l, "IMU,")) {
    ins_imud *s = clear_imu(dec);
    const Values v = values_from(l, 4);
    int week = g_week_type4.load(std::memory_order_relaxed);
    // The week of the last GNSS line has priority; the line's own v[11] is a fallback until one
    // has arrived.
    if (week == 0) week = to_int(v[11]);
    imu_common(s, v);
    s->time = week != 0 ? week_time(week, v[0]) : no_week_time(v[0]);
    return deliver_imu(dec, false);
  }
  return 0;
}

int decode_ins_type5(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  if (has(l, "GNSS,")) {
    const Values v = values_from(l, 5);
    navsol *g = clear_gnss(dec);
    g->valid = 1;
    const int week = to_int(v[1]);
    g_week_type5.store(week, std::memory_order_relaxed);
    g->time = week_time(week, v[0]);
    // No degree conversion here: this type's latitude and longitude are used as radians, unlike
    // types 0, 1, 4 and 7.
    geodetic_to_ecef(v[2], v[3], v[4], g->pos);
    set3(g->vel, v, 5);
    g->stat = map3(to_int(v[14]));
    // A latitude of exactly 0 marks a line without a position. It is still returned as a GNSS line
    // with valid at 1, so a reader has to look at stat; the spreads, aux and ns are not filled.
    if (v[2] == 0.0) {
      g->stat = 0;
      return INSLINE_GNSS;
    }
    double E[9];
    local_rotation(v[2], v[3], E);
    const double d[3] = {v[8], v[9], v[10]};
    rotate_diag(E, d, g->std_pos, false);
    set3(g->std_vel, v, 11);
    g->aux = v[16];
    g->ns = to_int(v[15]);
    return INSLINE_GNSS;
  }
  if (has(l, "IMU,")) {
    ins_imud *s = clear_imu(dec);
    const Values v = values_from(l, 4);
    // Rounds the time to the nearest hundredth of a second: 123456.789 becomes 12345679.4 after
    // scaling and adding 0.5, is cut to 12345679, and gives 123456.79.
    const double sec = trunc(v[0] * 100.0 + 0.5) * 0.01;
    int week = g_week_type5.load(std::memory_order_relaxed);
    if (week == 0) week = to_int(v[11]);
    imu_common(s, v);
    s->time = week != 0 ? week_time(week, sec) : no_week_time(sec);
    return deliver_imu(dec, true);
  }
  return 0;
}

int decode_ins_type6(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  if (has(l, "**nvxins-gnsssol2navsol:")) {
    const Values v = values_from(l, 24);
    navsol *g = clear_gnss(dec);
    g->valid = 1;
    g->time = week_time(to_int(v[0]), v[1]);
    g->stat = map1(to_int(v[2]));
    // Position and velocity are copied without conversion, so the line must already hold them in
    // the record's ECEF frame.
    set3(g->pos, v, 3);
    set3(g->vel, v, 6);
    // A single zero coordinate is enough to mark the position as missing; the line still counts as
    // GNSS, with stat 0 and the remaining fields not filled.
    if (v[3] == 0.0 || v[4] == 0.0 || v[5] == 0.0) {
      g->stat = 0;
      return INSLINE_GNSS;
    }
    set3(g->std_pos, v, 9);
    set3(g->std_vel, v, 12);
    g->aux = v[15];
    g->ns = to_int(v[16]);
    return INSLINE_GNSS;
  }
  if (has(l, "**nvxins-imud:")) {
    ins_imud *s = clear_imu(dec);
    const Values v = values_from(l, 14);
    s->valid = 1;
    s->time = time_or_no_week(to_int(v[0]), v[1]);
    // Accelerations precede the rates in this format, the reverse of types 0, 1, 4 and 5.
    set3(s->acc, v, 4);
    set3(s->gyro, v, 7);
    s->flags = flag12(v[10]) ? 1 : 0;
    return deliver_imu(dec, true);
  }
  return 0;
}

int decode_ins_type7(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength) || !has(l, "aa,cc,V,M,")) return 0;
  ins_imud *s = clear_imu(dec);
  const Values v = values_from(l, 10);
  const int id = to_int(v[1]);
  // Both messages share one marker, so the id in v[1] selects the layout: 257 is the GNSS
  // solution, 258 the IMU sample, and other ids return 0.
  if (id == 257) {
    navsol *g = clear_gnss(dec);
    g->valid = 1;
    // The GNSS message gives milliseconds, 345600500 becoming 345600.5 s, whereas the IMU
    // message's time in v[7] is used as seconds.
    g->time = week_time(to_int(v[2]), v[3] * 0.001);
    g->stat = map4(to_int(v[19]));
    const double lat = v[6] * kD2R, lon = v[7] * kD2R;
    geodetic_to_ecef(lat, lon, v[8] + v[9], g->pos);
    double E[9];
    local_rotation(lat, lon, E);
    const double venu[3] = {v[10], v[11], v[12]};
    enu_to_ecef(E, venu, g->vel);
    // The test is on the converted position: latitude and longitude both 0 give y and z of exactly
    // 0, which is caught here before the spreads are rotated.
    if (g->pos[0] == 0.0 || g->pos[1] == 0.0 || g->pos[2] == 0.0) {
      g->stat = 0;
      return INSLINE_GNSS;
    }
    const double dp[3] = {v[13] * v[13], v[14] * v[14], v[15] * v[15]};
    const double dv[3] = {v[16] * v[16], v[17] * v[17], v[18] * v[18]};
    rotate_diag(E, dp, g->std_pos, true);
    rotate_diag(E, dv, g->std_vel, true);
    g->aux = v[25];
    g->ns = to_int(v[21]);
    return INSLINE_GNSS;
  }
  if (id == 258) {
    s->valid = 1;
    s->time = time_or_no_week(to_int(v[6]), v[7]);
    set3(s->gyro, v, 8);
    set3(s->acc, v, 11);
    s->aux = v[14];
    return deliver_imu(dec, true);
  }
  return 0;
}

int decode_ins_type8(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  dec->kind = 0;
  if (!has(l, "GTIMU,")) return 0;
  return with_kind(dec, gtimu(dec, l));
}

int decode_ins_type9(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  // No minimum length for this type; the markers alone decide whether a line is taken.
  if (!usable(dec, l, 0)) return 0;
  dec->kind = 0;
  if (has(l, "NAVSOL,")) {
    const Values v = values_from(l, 7);
    navsol *g = clear_gnss(dec);
    g->time = week_time(to_int(v[0]), v[1]);
    set3(g->pos, v, 2);
    set3(g->std_pos, v, 5);
    set3(g->vel, v, 8);
    set3(g->std_vel, v, 11);
    set3(g->att, v, 14);
    set3(g->std_att, v, 17);
    // Validity and status are taken from the line as they stand, without a status map, so a
    // returned GNSS record can have valid 0. Angles and spreads are not converted either.
    g->valid = to_int(v[20]);
    g->stat = to_int(v[21]);
    g->aux = v[22];
    g->ns = to_int(v[23]);
    return with_kind(dec, INSLINE_GNSS);
  }
  if (has(l, "IMU,")) {
    const Values v = values_from(l, 4);
    ins_imud *s = clear_imu(dec);
    s->time = week_time(to_int(v[0]), v[1]);
    set3(s->acc, v, 2);
    set3(s->gyro, v, 5);
    s->flags = to_int(v[8]);
    s->valid = 1;
    return with_kind(dec, deliver_imu(dec, false));
  }
  if (has(l, "ODO,")) {
    const Values v = values_from(l, 4);
    ins_odod *o = clear_odo(dec);
    o->time = week_time(to_int(v[0]), v[1]);
    // Stored without scaling, so this speed has to be in m/s already, unlike the km/h of type 0.
    o->speed = v[2];
    o->valid = 1;
    return with_kind(dec, INSLINE_ODO);
  }
  return 0;
}

int decode_ins_type10(nvxlib_decode_ins *dec, const char *line, int length) {
  const Line l = take_line(line, length);
  if (!usable(dec, l, kMinLength)) return 0;
  dec->kind = 0;
  if (has(l, "GTIMU,")) return with_kind(dec, gtimu(dec, l));
  // Tested after "GTIMU,", the marker this type shares with type 8; the wheel line also refreshes
  // the decoder's tow and week.
  if (has(l, "GTODO")) {
    ins_odod *o = clear_odo(dec);
    const Values v = values_from(l, 6);
    const int week = to_int(v[0] + 0.5);
    o->speed = v[2];
    dec->tow = v[1];
    dec->week = week;
    o->time = week_time(week, v[1]);
    o->valid = 1;
    return with_kind(dec, INSLINE_ODO);
  }
  return 0;
}

int decode_ins_type11(nvxlib_decode_ins *dec, const char *line, int length) {
  // Seven header bytes (kind, two of week, four of milliseconds) plus six floats make 31, or plus
  // one float 11.
  constexpr int kImuBytes = 31, kOdoBytes = 11;
  if (!dec || !dec->out || !line || length < 1) return 0;
  dec->kind = 0;
  // The record is binary and may contain zero bytes, so it is read by offset and never goes
  // through take_line.
  const auto *b = reinterpret_cast<const uint8_t *>(line);
  const int kind = b[0];
  if ((kind != 1 && kind != 2) || length < (kind == 1 ? kImuBytes : kOdoBytes)) return 0;
  // Little-endian: bytes FC 08 give 0x08FC, week 2300.
  const int week = b[1] | b[2] << 8;
  // Assembled unsigned because shifting a high byte by 24 could overflow a signed int; a set top
  // bit then shows as a negative ms and is refused below.
  const int32_t ms = static_cast<int32_t>(static_cast<uint32_t>(b[3]) | static_cast<uint32_t>(b[4]) << 8 |
                                           static_cast<uint32_t>(b[5]) << 16 | static_cast<uint32_t>(b[6]) << 24);
  // Checked before tow and week are stored, so a corrupt record does not disturb the time the
  // decoder holds.
  if (week < 2000 || week > 2500 || ms < 0) return 0;
  float f[6] = {};
  // Copied rather than cast, since offset 7 is not aligned for a float. An IMU record fills all
  // six values, rates first; a wheel record fills just f[0], the speed.
  memcpy(f, b + 7, kind == 1 ? 24 : 4);
  const double sec = ms * 0.001;
  dec->tow = sec;
  dec->week = week;
  if (kind == 1) {
    ins_imud *s = clear_imu(dec);
    s->valid = 1;
    s->time = week_time(week, sec);
    for (int i = 0; i < 3; ++i) {
      s->gyro[i] = f[i];
      s->acc[i] = f[3 + i];
    }
    return with_kind(dec, deliver_imu(dec, true));
  }
  ins_odod *o = clear_odo(dec);
  o->valid = 1;
  o->time = week_time(week, sec);
  o->speed = f[0];
  return with_kind(dec, INSLINE_ODO);
}

}  // extern "C"
