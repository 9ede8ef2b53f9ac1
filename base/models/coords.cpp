// WGS84 coordinates, local frames, ranges and the inertial-to-earth rotation.
#include "base/models/coords.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/matrix/matmul.h"
#include "codec/common/coords.h"
#include "base/records/work_records.h"
#include "base/records/dd_groups.hpp"

namespace {

constexpr double kRe = 6378137.0;            // WGS84 semi-major axis (m)
constexpr double kOmegaE = 7.2921151467e-5;  // Earth rotation rate (rad/s)
constexpr double kClight = 299792458.0;      // speed of light (m/s)

constexpr double kNoMove = 1e-10;   // m: a smaller change of position is no move
constexpr double kSameTime = 5e-10; // s: observation times closer than this are one epoch

// Many steps of an epoch turn the same few positions (the single-point estimate, the base, the
// filter's and the track's positions) into other coordinates in turn: the last four conversions
// of a function are kept (per thread) and taken where the input has the same bits. Arguments that
// are null or overlap go straight to the conversion, which may read its input as it writes.
template <int In, int Out>
class KeptConversions {
 public:
  void convert(const double *in, double *out, void (*f)(const double *, double *)) {
    const auto a = reinterpret_cast<uintptr_t>(in), b = reinterpret_cast<uintptr_t>(out);
    if (!in || !out || (a < b + Out * sizeof(double) && b < a + In * sizeof(double))) {
      f(in, out);
      return;
    }
    uint64_t key[In];
    memcpy(key, in, sizeof key);
    for (const Slot &k : slot_) {
      if (k.set && memcmp(k.in, key, sizeof key) == 0) {
        memcpy(out, k.out, sizeof k.out);
        return;
      }
    }
    f(in, out);
    Slot &k = slot_[next_];
    next_ = (next_ + 1) % kSlots;
    memcpy(k.in, key, sizeof key);
    memcpy(k.out, out, sizeof k.out);
    k.set = true;
  }

 private:
  static constexpr int kSlots = 4;
  struct Slot {
    uint64_t in[In];
    double out[Out];
    bool set;
  };
  Slot slot_[kSlots] = {};
  int next_ = 0;
};

// Order of observations: time (within kSameTime), receiver, satellite.
int compare_obsd(const void *a, const void *b) {
  const obsd *p = static_cast<const obsd *>(a), *q = static_cast<const obsd *>(b);
  const double tt = timediff(p->time, q->time);
  if (tt < -kSameTime) return -1;
  if (tt > kSameTime) return 1;
  if (p->rcv != q->rcv) return p->rcv < q->rcv ? -1 : 1;
  if (p->sat != q->sat) return p->sat < q->sat ? -1 : 1;
  return 0;
}

// Full symmetric matrix of six covariance terms xx, yy, zz, xy, yz, zx.
void cov6_to_full(const float *c, double *P) {
  P[0] = c[0];
  P[4] = c[1];
  P[8] = c[2];
  P[1] = P[3] = c[3];
  P[5] = P[7] = c[4];
  P[2] = P[6] = c[5];
}

constexpr int kSnrMinCount = 5;  // values a history needs before it can reject an SNR
constexpr int kSnrMaxDrop = 10;  // dB-Hz below the average that rejects an SNR

bool valid_snr_slot(int slot) { return slot >= 0 && slot < NVX_SNRHIST_NSLOT; }

// The vector ra - rb into d and its length: the baseline, formed in line where a range needs it.
inline double span(const double *ra, const double *rb, double *d) {
  d[0] = ra[0] - rb[0];
  d[1] = ra[1] - rb[1];
  d[2] = ra[2] - rb[2];
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The range from rr to a satellite at rs with the Earth-rotation term, and the line of sight
// into e; -1 (e untouched) for a satellite position inside the Earth. In line where a loop of
// ranges takes it.
inline double range_of(const double *rs, const double *rr, double *e) {
  if (sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) < kRe) return -1.0;
  double d[3];
  const double r = span(rs, rr, d);
  for (int i = 0; i < 3; i++) e[i] = d[i] / r;
  return r + kOmegaE * (rs[0] * rr[1] - rs[1] * rr[0]) / kClight;
}

}  // namespace

extern "C" {

void ecef2pos(const double *r, double *pos) {
  thread_local KeptConversions<3, 3> kept;
  kept.convert(r, pos, mqcodec_ecef2pos);
}

void pos2ecef(const double *pos, double *r) {
  thread_local KeptConversions<3, 3> kept;
  kept.convert(pos, r, mqcodec_pos2ecef);
}

void xyz2enu(const double *pos, double *E) {
  thread_local KeptConversions<3, 9> kept;
  kept.convert(pos, E, mqcodec_xyz2enu);
}

void ecef2enu(const double *pos, const double *r, double *e) { mqcodec_ecef2enu(pos, r, e); }

void enu2ecef(const double *pos, const double *e, double *r) { mqcodec_enu2ecef(pos, e, r); }

void covenu_e(const double *E, const double *P, double *Q) {
  double EP[9];
  matmul("NN", 3, 3, 3, 1.0, E, P, 0.0, EP);
  matmul("NT", 3, 3, 3, 1.0, EP, E, 0.0, Q);
}

void covenu(const double *pos, const double *P, double *Q) { mqcodec_covenu(pos, P, Q); }

void covecef(const double *pos, const double *Q, double *P) { mqcodec_covecef(pos, Q, P); }

double baseline_ex(const double *ra, const double *rb, double *dr) {
  double d[3];
  const double r = span(ra, rb, d);
  if (dr) memcpy(dr, d, sizeof(d));
  return r;
}

double geodist(const double *rs, const double *rr, double *e) { return range_of(rs, rr, e); }

int udddist(ddobs *dd, const double *rr, uint8_t stat) {
  if (!dd || !rr) return -1;
  if (baseline_ex(rr, dd->rr, nullptr) >= kNoMove) {
    const int n = dd->n < 0 ? 0 : (dd->n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd->n);
    for (int i = 0; i < n; i++) {
      sdobs &sd = dd->sd[i];
      double e[3];
      const double r = range_of(sd.rs, rr, e);
      if (r <= 0.0) continue;  // no satellite position: nothing to update
      sd.dist += r - sd.rr;
      sd.rr = r;
      memcpy(sd.e, e, sizeof(e));
    }
    memcpy(dd->rr, rr, sizeof(dd->rr));
  }
  dd->diststat = stat;
  return 0;
}

int udstdist(StSim *st, const double *rr, uint8_t stat) {
  if (!st || !rr) return -1;
  if (baseline_ex(rr, st->rr, nullptr) >= kNoMove) {
    const int n = st->n < 0 ? 0 : (st->n > st->nmax ? st->nmax : st->n);
    for (int i = 0; st->dist && st->ddist && st->rs && st->e && i < n; i++) {
      double e[3];
      const double r = range_of(st->rs + 6 * i, rr, e);
      if (r <= 0.0) continue;
      st->ddist[i] += r - st->dist[i];
      st->dist[i] = r;
      memcpy(st->e + 3 * i, e, sizeof(e));
    }
    memcpy(st->rr, rr, sizeof(st->rr));
  }
  st->stat = stat;
  return 0;
}

int sortobs(obs *list) {
  if (!list || !list->data || list->n <= 0) return 0;
  obsd *d = list->data;
  qsort(d, static_cast<size_t>(list->n), sizeof(obsd), compare_obsd);
  int kept = 1;
  for (int i = 1; i < list->n; i++) {
    const obsd &last = d[kept - 1];
    if (d[i].sat == last.sat && d[i].rcv == last.rcv && timediff(d[i].time, last.time) == 0.0) continue;
    if (kept != i) d[kept] = d[i];
    kept++;
  }
  list->n = kept;
  int epochs = 0;
  for (int i = 0; i < kept;) {
    int j = i + 1;
    while (j < kept && fabs(timediff(d[j].time, d[i].time)) <= kSameTime) j++;
    epochs++;
    i = j;
  }
  return epochs;
}

int soltocov(const sol *s, double *P) {
  if (!s || !P) return -1;
  cov6_to_full(s->poscov, P);
  return 0;
}

int solVeltocov(const sol *s, double *P) {
  if (!s || !P) return -1;
  cov6_to_full(s->velcov, P);
  return 0;
}

int addsnr(ssat *s, int, int, uint8_t snr, int slot) {
  if (!s || !valid_snr_slot(slot)) return 0;
  ssat_snrhist &h = s->snrhist[slot];
  if (h.cnt > NVX_SNRHIST_LEN) h.cnt = NVX_SNRHIST_LEN;
  // Whole numbers: the same sum as in double, without the conversions, in any order; it is
  // taken while the values are placed.
  int sum = snr;
  if (h.cnt < NVX_SNRHIST_LEN) {
    for (int i = 0; i < h.cnt; i++) sum += h.val[i];
    h.val[h.cnt++] = snr;
  } else {
    // A full history drops its oldest value: a shift of fixed length, made in line.
#pragma GCC unroll 16
    for (int i = 0; i < NVX_SNRHIST_LEN - 1; i++) {
      h.val[i] = h.val[i + 1];
      sum += h.val[i];
    }
    h.val[NVX_SNRHIST_LEN - 1] = snr;
  }
  h.avg = static_cast<uint8_t>(static_cast<double>(sum) / h.cnt);
  return 1;
}

int testsnrvalid(const ssat *s, int, int, uint8_t snr, int slot) {
  if (!s || !valid_snr_slot(slot)) return 1;
  const ssat_snrhist &h = s->snrhist[slot];
  if (h.cnt >= kSnrMinCount && h.avg > snr) return h.avg - snr < kSnrMaxDrop ? 1 : 0;
  return 1;
}

double getrtcmintms(int sys, int kind, double P) {
  constexpr double kRangeMs = kClight * 0.001;  // one millisecond of range
  constexpr int kSysGps = 1, kSysGlo = 4;
  double unit = 0.0;
  if (kind == 2) {
    unit = kRangeMs;
  } else if (kind == 1) {
    if (sys == kSysGps) unit = kRangeMs;
    else if (sys == kSysGlo) unit = 2.0 * kRangeMs;
  }
  return unit > 0.0 ? trunc(P / unit) * unit : 0.0;
}

int getsysm(int sys) { return orbilink::sys_group(sys); }

int nvxlib_eci2ecef(nvxlib_time tutc, const double *erp, double *U, double *gmst) {
  if (!U) return -1;
  // The codec's rotation is the same model; the engine's leap seconds (with their override)
  // are handed over explicitly. The cache hit the codec reports is not a failure here.
  const int leaps = static_cast<int>(lround(timediff(utc2gpst(tutc), tutc)));
  mqcodec_time t;
  static_assert(sizeof(t) == sizeof(tutc), "time values convert by plain copy");
  memcpy(&t, &tutc, sizeof(t));
  eci2ecef(t, erp, U, gmst, leaps);
  return 0;
}

int opengeoid(int, const char *) { return 0; }
void closegeoid(void) {}
double geoidh(const double *) { return 0.0; }

}  // extern "C"
