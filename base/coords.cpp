// WGS84 coordinates, local frames, ranges and the inertial-to-earth rotation.
#include "base/coords.h"

#include <math.h>
#include <string.h>

#include "base/matmul.h"
#include "codec/coords.h"

namespace {

constexpr double kRe = 6378137.0;            // WGS84 semi-major axis (m)
constexpr double kOmegaE = 7.2921151467e-5;  // Earth rotation rate (rad/s)
constexpr double kClight = 299792458.0;      // speed of light (m/s)

}  // namespace

extern "C" {

void ecef2pos(const double *r, double *pos) { mqcodec_ecef2pos(r, pos); }

void pos2ecef(const double *pos, double *r) { mqcodec_pos2ecef(pos, r); }

void xyz2enu(const double *pos, double *E) { mqcodec_xyz2enu(pos, E); }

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
  const double d[3] = {ra[0] - rb[0], ra[1] - rb[1], ra[2] - rb[2]};
  if (dr) memcpy(dr, d, sizeof(d));
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double geodist(const double *rs, const double *rr, double *e) {
  if (sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) < kRe) return -1.0;
  double d[3];
  const double r = baseline_ex(rs, rr, d);
  for (int i = 0; i < 3; i++) e[i] = d[i] / r;
  return r + kOmegaE * (rs[0] * rr[1] - rs[1] * rr[0]) / kClight;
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

int getsysm(int sys) {
  switch (sys) {
    case 1: return 0;   // GPS
    case 32: return 1;  // BeiDou
    case 4: return 2;   // GLONASS
    case 8: return 3;   // Galileo
    default: return -1;
  }
}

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
