// WGS84 coordinates, local frames, ranges and the inertial-to-earth rotation.
#include "base/coords.h"

#include <math.h>
#include <string.h>

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kRe = 6378137.0;                 // WGS84 semi-major axis (m)
constexpr double kE2 = 0.006694379990141316;      // WGS84 first eccentricity squared
constexpr double kOmegaE = 7.2921151467e-5;       // Earth rotation rate (rad/s)
constexpr double kClight = 299792458.0;           // speed of light (m/s)
constexpr double kAs2R = kPi / 180.0 / 3600.0;    // arc seconds to radians

// C = A B for 3 x 3 column-major matrices; ta/tb select A' and B'.
void mul33(bool ta, bool tb, const double *A, const double *B, double *C) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      double s = 0.0;
      for (int k = 0; k < 3; k++) {
        const double a = ta ? A[k + 3 * i] : A[i + 3 * k];
        const double b = tb ? B[j + 3 * k] : B[k + 3 * j];
        s += a * b;
      }
      C[i + 3 * j] = s;
    }
  }
}

// y = A x (or A' x) for a 3 x 3 column-major matrix.
void mul3v(bool ta, const double *A, const double *x, double *y) {
  for (int i = 0; i < 3; i++) {
    double s = 0.0;
    for (int k = 0; k < 3; k++) s += (ta ? A[k + 3 * i] : A[i + 3 * k]) * x[k];
    y[i] = s;
  }
}

// Frame rotations about the axes (column-major).
void rot_x(double t, double *R) {
  const double c = cos(t), s = sin(t);
  const double m[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  memcpy(R, m, sizeof(m));
}
void rot_y(double t, double *R) {
  const double c = cos(t), s = sin(t);
  const double m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  memcpy(R, m, sizeof(m));
}
void rot_z(double t, double *R) {
  const double c = cos(t), s = sin(t);
  const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  memcpy(R, m, sizeof(m));
}
// C = A B C0 for three 3 x 3 matrices.
void mul333(const double *A, const double *B, const double *C0, double *C) {
  double T[9];
  mul33(false, false, A, B, T);
  mul33(false, false, T, C0, C);
}

// The inertial-to-earth rotation cache. Per thread, so that concurrent callers neither race
// nor see each other's epochs: a result never depends on another thread's timing.
struct Eci2EcefCache {
  nvxlib_time t{0, 0.0};
  double U[9]{};
  double gmst = 0.0;
};
thread_local Eci2EcefCache g_eci_cache;

}  // namespace

namespace orbilink::detail {

namespace {
// IAU 1980 theory of nutation, 106 luni-solar terms in the order of IERS Conventions (1996)
// Table 5.1: multipliers of l, l', F, D, Omega; A, A' (longitude), B, B' (obliquity) in
// 0.0001 arcsec and 0.0001 arcsec per Julian century. Checked against the IERS table and
// the ERFA copy of SOFA by the unit tests.
constexpr NutationTerm kNutation[] = {
    {{  0,   0,   0,   0,   1},  -171996.0,  -174.2,   92025.0,   8.9},
    {{  0,   0,   2,  -2,   2},   -13187.0,    -1.6,    5736.0,  -3.1},
    {{  0,   0,   2,   0,   2},    -2274.0,    -0.2,     977.0,  -0.5},
    {{  0,   0,   0,   0,   2},     2062.0,     0.2,    -895.0,   0.5},
    {{  0,  -1,   0,   0,   0},    -1426.0,     3.4,      54.0,  -0.1},
    {{  1,   0,   0,   0,   0},      712.0,     0.1,      -7.0,   0.0},
    {{  0,   1,   2,  -2,   2},     -517.0,     1.2,     224.0,  -0.6},
    {{  0,   0,   2,   0,   1},     -386.0,    -0.4,     200.0,   0.0},
    {{  1,   0,   2,   0,   2},     -301.0,     0.0,     129.0,  -0.1},
    {{  0,  -1,   2,  -2,   2},      217.0,    -0.5,     -95.0,   0.3},
    {{ -1,   0,   0,   2,   0},      158.0,     0.0,      -1.0,   0.0},
    {{  0,   0,   2,  -2,   1},      129.0,     0.1,     -70.0,   0.0},
    {{ -1,   0,   2,   0,   2},      123.0,     0.0,     -53.0,   0.0},
    {{  1,   0,   0,   0,   1},       63.0,     0.1,     -33.0,   0.0},
    {{  0,   0,   0,   2,   0},       63.0,     0.0,      -2.0,   0.0},
    {{ -1,   0,   2,   2,   2},      -59.0,     0.0,      26.0,   0.0},
    {{ -1,   0,   0,   0,   1},      -58.0,    -0.1,      32.0,   0.0},
    {{  1,   0,   2,   0,   1},      -51.0,     0.0,      27.0,   0.0},
    {{ -2,   0,   0,   2,   0},      -48.0,     0.0,       1.0,   0.0},
    {{ -2,   0,   2,   0,   1},       46.0,     0.0,     -24.0,   0.0},
    {{  0,   0,   2,   2,   2},      -38.0,     0.0,      16.0,   0.0},
    {{  2,   0,   2,   0,   2},      -31.0,     0.0,      13.0,   0.0},
    {{  2,   0,   0,   0,   0},       29.0,     0.0,      -1.0,   0.0},
    {{  1,   0,   2,  -2,   2},       29.0,     0.0,     -12.0,   0.0},
    {{  0,   0,   2,   0,   0},       26.0,     0.0,      -1.0,   0.0},
    {{  0,   0,   2,  -2,   0},      -22.0,     0.0,       0.0,   0.0},
    {{ -1,   0,   2,   0,   1},       21.0,     0.0,     -10.0,   0.0},
    {{  0,   2,   0,   0,   0},       17.0,    -0.1,       0.0,   0.0},
    {{  0,   2,   2,  -2,   2},      -16.0,     0.1,       7.0,   0.0},
    {{ -1,   0,   0,   2,   1},       16.0,     0.0,      -8.0,   0.0},
    {{  0,   1,   0,   0,   1},      -15.0,     0.0,       9.0,   0.0},
    {{  1,   0,   0,  -2,   1},      -13.0,     0.0,       7.0,   0.0},
    {{  0,  -1,   0,   0,   1},      -12.0,     0.0,       6.0,   0.0},
    {{  2,   0,  -2,   0,   0},       11.0,     0.0,       0.0,   0.0},
    {{ -1,   0,   2,   2,   1},      -10.0,     0.0,       5.0,   0.0},
    {{  1,   0,   2,   2,   2},       -8.0,     0.0,       3.0,   0.0},
    {{  0,  -1,   2,   0,   2},       -7.0,     0.0,       3.0,   0.0},
    {{  0,   0,   2,   2,   1},       -7.0,     0.0,       3.0,   0.0},
    {{  1,   1,   0,  -2,   0},       -7.0,     0.0,       0.0,   0.0},
    {{  0,   1,   2,   0,   2},        7.0,     0.0,      -3.0,   0.0},
    {{ -2,   0,   0,   2,   1},       -6.0,     0.0,       3.0,   0.0},
    {{  0,   0,   0,   2,   1},       -6.0,     0.0,       3.0,   0.0},
    {{  2,   0,   2,  -2,   2},        6.0,     0.0,      -3.0,   0.0},
    {{  1,   0,   0,   2,   0},        6.0,     0.0,       0.0,   0.0},
    {{  1,   0,   2,  -2,   1},        6.0,     0.0,      -3.0,   0.0},
    {{  0,   0,   0,  -2,   1},       -5.0,     0.0,       3.0,   0.0},
    {{  0,  -1,   2,  -2,   1},       -5.0,     0.0,       3.0,   0.0},
    {{  2,   0,   2,   0,   1},       -5.0,     0.0,       3.0,   0.0},
    {{  1,  -1,   0,   0,   0},        5.0,     0.0,       0.0,   0.0},
    {{  1,   0,   0,  -1,   0},       -4.0,     0.0,       0.0,   0.0},
    {{  0,   0,   0,   1,   0},       -4.0,     0.0,       0.0,   0.0},
    {{  0,   1,   0,  -2,   0},       -4.0,     0.0,       0.0,   0.0},
    {{  1,   0,  -2,   0,   0},        4.0,     0.0,       0.0,   0.0},
    {{  2,   0,   0,  -2,   1},        4.0,     0.0,      -2.0,   0.0},
    {{  0,   1,   2,  -2,   1},        4.0,     0.0,      -2.0,   0.0},
    {{  1,   1,   0,   0,   0},       -3.0,     0.0,       0.0,   0.0},
    {{  1,  -1,   0,  -1,   0},       -3.0,     0.0,       0.0,   0.0},
    {{ -1,  -1,   2,   2,   2},       -3.0,     0.0,       1.0,   0.0},
    {{  0,  -1,   2,   2,   2},       -3.0,     0.0,       1.0,   0.0},
    {{  1,  -1,   2,   0,   2},       -3.0,     0.0,       1.0,   0.0},
    {{  3,   0,   2,   0,   2},       -3.0,     0.0,       1.0,   0.0},
    {{ -2,   0,   2,   0,   2},       -3.0,     0.0,       1.0,   0.0},
    {{  1,   0,   2,   0,   0},        3.0,     0.0,       0.0,   0.0},
    {{ -1,   0,   2,   4,   2},       -2.0,     0.0,       1.0,   0.0},
    {{  1,   0,   0,   0,   2},       -2.0,     0.0,       1.0,   0.0},
    {{ -1,   0,   2,  -2,   1},       -2.0,     0.0,       1.0,   0.0},
    {{  0,  -2,   2,  -2,   1},       -2.0,     0.0,       1.0,   0.0},
    {{ -2,   0,   0,   0,   1},       -2.0,     0.0,       1.0,   0.0},
    {{  2,   0,   0,   0,   1},        2.0,     0.0,      -1.0,   0.0},
    {{  3,   0,   0,   0,   0},        2.0,     0.0,       0.0,   0.0},
    {{  1,   1,   2,   0,   2},        2.0,     0.0,      -1.0,   0.0},
    {{  0,   0,   2,   1,   2},        2.0,     0.0,      -1.0,   0.0},
    {{  1,   0,   0,   2,   1},       -1.0,     0.0,       0.0,   0.0},
    {{  1,   0,   2,   2,   1},       -1.0,     0.0,       1.0,   0.0},
    {{  1,   1,   0,  -2,   1},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   1,   0,   2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   1,   2,  -2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   1,  -2,   2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  1,   0,  -2,   2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  1,   0,  -2,  -2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  1,   0,   2,  -2,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  1,   0,   0,  -4,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  2,   0,   0,  -4,   0},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   0,   2,   4,   2},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   0,   2,  -1,   2},       -1.0,     0.0,       0.0,   0.0},
    {{ -2,   0,   2,   4,   2},       -1.0,     0.0,       1.0,   0.0},
    {{  2,   0,   2,   2,   2},       -1.0,     0.0,       0.0,   0.0},
    {{  0,  -1,   2,   0,   1},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   0,  -2,   0,   1},       -1.0,     0.0,       0.0,   0.0},
    {{  0,   0,   4,  -2,   2},        1.0,     0.0,       0.0,   0.0},
    {{  0,   1,   0,   0,   2},        1.0,     0.0,       0.0,   0.0},
    {{  1,   1,   2,  -2,   2},        1.0,     0.0,      -1.0,   0.0},
    {{  3,   0,   2,  -2,   2},        1.0,     0.0,       0.0,   0.0},
    {{ -2,   0,   2,   2,   2},        1.0,     0.0,      -1.0,   0.0},
    {{ -1,   0,   0,   0,   2},        1.0,     0.0,      -1.0,   0.0},
    {{  0,   0,  -2,   2,   1},        1.0,     0.0,       0.0,   0.0},
    {{  0,   1,   2,   0,   1},        1.0,     0.0,       0.0,   0.0},
    {{ -1,   0,   4,   0,   2},        1.0,     0.0,       0.0,   0.0},
    {{  2,   1,   0,  -2,   0},        1.0,     0.0,       0.0,   0.0},
    {{  2,   0,   0,   2,   0},        1.0,     0.0,       0.0,   0.0},
    {{  2,   0,   2,  -2,   1},        1.0,     0.0,      -1.0,   0.0},
    {{  2,   0,  -2,   0,   1},        1.0,     0.0,       0.0,   0.0},
    {{  1,  -1,   0,  -2,   0},        1.0,     0.0,       0.0,   0.0},
    {{ -1,   0,   0,   1,   1},        1.0,     0.0,       0.0,   0.0},
    {{ -1,  -1,   0,   2,   1},        1.0,     0.0,       0.0,   0.0},
    {{  0,   1,   0,   1,   0},        1.0,     0.0,       0.0,   0.0},
};
static_assert(sizeof(kNutation) / sizeof(kNutation[0]) == 106, "106 nutation terms");

// IAU 1980 Delaunay arguments: c0 (arcsec), whole revolutions per century, then the
// remaining linear, quadratic and cubic coefficients (arcsec). IERS Conventions (1996) /
// Explanatory Supplement to the Astronomical Almanac (1992), 3.222.
struct DelaunayPoly {
  double c0, rev, c1, c2, c3;
};
constexpr DelaunayPoly kDelaunay[5] = {
    {485866.733, 1325.0, 715922.633, 31.310, 0.064},      // l
    {1287099.804, 99.0, 1292581.224, -0.577, -0.012},     // l'
    {335778.877, 1342.0, 295263.137, -13.257, 0.011},     // F
    {1072261.307, 1236.0, 1105601.328, -6.891, 0.019},    // D
    {450160.280, -5.0, -482890.539, 7.455, 0.008},        // Omega
};
}  // namespace

const NutationTerm *nutation_terms(int *count) {
  if (count) *count = static_cast<int>(sizeof(kNutation) / sizeof(kNutation[0]));
  return kNutation;
}

void nutation_iau1980(double T, double *dpsi, double *deps, double *f) {
  double arg[5];
  for (int i = 0; i < 5; i++) {
    const DelaunayPoly &p = kDelaunay[i];
    // The whole revolutions are kept apart from the arc-second part so that no precision
    // is lost to the large linear term.
    const double rev = p.rev * T;
    double a = (p.c0 + (p.c1 + (p.c2 + p.c3 * T) * T) * T) * kAs2R + (rev - floor(rev)) * 2.0 * kPi;
    a = fmod(a, 2.0 * kPi);
    if (a < 0.0) a += 2.0 * kPi;
    arg[i] = a;
  }
  double sp = 0.0, se = 0.0;
  for (const NutationTerm &t : kNutation) {
    double ang = 0.0;
    for (int i = 0; i < 5; i++) ang += t.mult[i] * arg[i];
    sp += (t.a + t.a_dot * T) * sin(ang);
    se += (t.b + t.b_dot * T) * cos(ang);
  }
  if (dpsi) *dpsi = sp * 1e-4 * kAs2R;
  if (deps) *deps = se * 1e-4 * kAs2R;
  if (f) memcpy(f, arg, sizeof(arg));
}

}  // namespace orbilink::detail

extern "C" {

void ecef2pos(const double *r, double *pos) {
  const double r2 = r[0] * r[0] + r[1] * r[1];
  double z = r[2], v = kRe;
  if (fabs(r[2]) >= 1e-4) {
    // Fixed-point iteration on z + v e2 sin(lat); converges for every finite position.
    for (;;) {
      const double zk = z;
      const double s = zk / sqrt(r2 + zk * zk);
      v = kRe / sqrt(1.0 - kE2 * s * s);
      z = r[2] + v * kE2 * s;
      if (fabs(z - zk) < 1e-4) break;
    }
  }
  if (r2 > 1e-12) {
    pos[0] = atan(z / sqrt(r2));
    pos[1] = atan2(r[1], r[0]);
  } else {
    pos[0] = r[2] > 0.0 ? kPi / 2.0 : -kPi / 2.0;
    pos[1] = 0.0;
  }
  pos[2] = sqrt(r2 + z * z) - v;
}

void pos2ecef(const double *pos, double *r) {
  const double sinp = sin(pos[0]), cosp = cos(pos[0]);
  const double sinl = sin(pos[1]), cosl = cos(pos[1]);
  const double v = kRe / sqrt(1.0 - kE2 * sinp * sinp);
  r[0] = (v + pos[2]) * cosp * cosl;
  r[1] = (v + pos[2]) * cosp * sinl;
  r[2] = (v * (1.0 - kE2) + pos[2]) * sinp;
}

void xyz2enu(const double *pos, double *E) {
  const double sinp = sin(pos[0]), cosp = cos(pos[0]);
  const double sinl = sin(pos[1]), cosl = cos(pos[1]);
  E[0] = -sinl;        E[3] = cosl;         E[6] = 0.0;
  E[1] = -sinp * cosl; E[4] = -sinp * sinl; E[7] = cosp;
  E[2] = cosp * cosl;  E[5] = cosp * sinl;  E[8] = sinp;
}

void ecef2enu(const double *pos, const double *r, double *e) {
  double E[9];
  xyz2enu(pos, E);
  mul3v(false, E, r, e);
}

void enu2ecef(const double *pos, const double *e, double *r) {
  double E[9];
  xyz2enu(pos, E);
  mul3v(true, E, e, r);
}

void covenu_e(const double *E, const double *P, double *Q) {
  double EP[9];
  mul33(false, false, E, P, EP);
  mul33(false, true, EP, E, Q);
}

void covenu(const double *pos, const double *P, double *Q) {
  double E[9];
  xyz2enu(pos, E);
  covenu_e(E, P, Q);
}

void covecef(const double *pos, const double *Q, double *P) {
  double E[9], EQ[9];
  xyz2enu(pos, E);
  mul33(true, false, E, Q, EQ);
  mul33(false, false, EQ, E, P);
}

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
  Eci2EcefCache &cache = g_eci_cache;
  if (fabs(timediff(tutc, cache.t)) < 0.01) {
    memcpy(U, cache.U, sizeof(cache.U));
    if (gmst) *gmst = cache.gmst;
    return 0;
  }
  const double zero_erp[3] = {0, 0, 0};
  if (!erp) erp = zero_erp;
  cache.t = tutc;

  // Julian centuries of terrestrial time from J2000.0 (TT = GPST + 19 s + 32.184 s).
  const nvxlib_time tgps = utc2gpst(tutc);
  const double T = (static_cast<double>(tgps.time - 946728000) + tgps.sec + 19.0 + 32.184) / 86400.0 / 36525.0;
  const double T2 = T * T, T3 = T2 * T;

  // IAU 1976 precession.
  const double ze = (2306.2181 * T + 0.30188 * T2 + 0.017998 * T3) * kAs2R;
  const double th = (2004.3109 * T - 0.42665 * T2 - 0.041833 * T3) * kAs2R;
  const double z = (2306.2181 * T + 1.09468 * T2 + 0.018203 * T3) * kAs2R;
  double R1[9], R2[9], R3[9], P[9], N[9], W[9], G[9], WG[9], NP[9];
  rot_z(-z, R1);
  rot_y(th, R2);
  rot_z(-ze, R3);
  mul333(R1, R2, R3, P);

  // IAU 1980 nutation.
  double dpsi, deps, f[5];
  orbilink::detail::nutation_iau1980(T, &dpsi, &deps, f);
  const double eps = (84381.448 - 46.8150 * T - 0.00059 * T2 + 0.001813 * T3) * kAs2R;
  rot_x(-eps - deps, R1);
  rot_z(-dpsi, R2);
  rot_x(eps, R3);
  mul333(R1, R2, R3, N);

  // Greenwich apparent sidereal time and polar motion.
  const double gmst_ = utc2gmst(tutc, erp[2]);
  const double gast = gmst_ + dpsi * cos(eps) + (0.00264 * sin(f[4]) + 0.000063 * sin(2.0 * f[4])) * kAs2R;
  rot_y(-erp[0], R1);
  rot_x(-erp[1], R2);
  mul33(false, false, R1, R2, W);
  rot_z(gast, G);

  mul33(false, false, W, G, WG);
  mul33(false, false, N, P, NP);
  mul33(false, false, WG, NP, cache.U);
  cache.gmst = gmst_;
  memcpy(U, cache.U, sizeof(cache.U));
  if (gmst) *gmst = gmst_;
  return 0;
}

int opengeoid(int, const char *) { return 0; }
void closegeoid(void) {}
double geoidh(const double *) { return 0.0; }

}  // extern "C"
