// Sun and Moon positions, phase wind-up and carrier smoothing.
#include "base/models/corrections.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "base/models/wavelengths.h"

namespace {

// Computes low-precision Sun and Moon positions, carrier-phase wind-up and smoothed pseudoranges.
// Delaunay angles feed the ecliptic series of sunmoon_eci, whose vectors sunmoonpos rotates to
// ECEF; windupcorr takes its Sun direction from there. The memory of windupcorr is the caller's
// *phw, so its epochs must come in sequence. csmooth stands apart: its filter states live for one
// call, so a set must hold the whole series to be smoothed.
constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;
constexpr double kAs2R = kD2R / 3600.0;
constexpr double kAu = 149597870691.0;  // astronomical unit (m)
constexpr double kRe = 6378137.0;
constexpr double kJ2000Unix = 946728000.0;  // 2000-01-01 12:00:00 after 1970 (s)

// Delaunay arguments l, l', F, D (rad) at T Julian centuries (IERS Conventions 2003, 5.43).
void delaunay(double T, double *f) {
  // Each row is a constant, then the coefficients of T to T^4, all in arcseconds; the degree
  // constants are scaled by 3600 to match.
  static constexpr double kCoef[4][5] = {
      {134.96340251 * 3600.0, 1717915923.2178, 31.8792, 0.051635, -0.00024470},
      {357.52910918 * 3600.0, 129596581.0481, -0.5532, 0.000136, -0.00001149},
      {93.27209062 * 3600.0, 1739527262.8478, -12.7512, -0.001037, 0.00000417},
      {297.85019547 * 3600.0, 1602961601.2090, -6.3706, 0.006593, -0.00003169}};
  const double tt[4] = {T, T * T, T * T * T, T * T * T * T};
  for (int i = 0; i < 4; i++) {
    double a = kCoef[i][0];
    for (int j = 0; j < 4; j++) a += kCoef[i][j + 1] * tt[j];
    // fmod keeps the sign of its first argument, so an angle may be negative, which the sines and
    // cosines that use it tolerate.
    f[i] = fmod(a * kAs2R, 2.0 * kPi);
  }
}

// Sun and Moon in the inertial frame of date (m).
void sunmoon_eci(double T, double *rsun, double *rmoon) {
  const double eps = (23.439291 - 0.0130042 * T) * kD2R;
  const double sine = sin(eps), cose = cos(eps);
  double f[4];
  delaunay(T, f);
  const double l = f[0], lp = f[1], F = f[2], D = f[3];

  const double Ms = (357.5277233 + 35999.05034 * T) * kD2R;
  const double ls = (280.460 + 36000.770 * T + 1.914666471 * sin(Ms) + 0.019994643 * sin(2.0 * Ms)) * kD2R;
  const double rs = kAu * (1.000140612 - 0.016708617 * cos(Ms) - 0.000139589 * cos(2.0 * Ms));
  rsun[0] = rs * cos(ls);
  rsun[1] = rs * cose * sin(ls);
  rsun[2] = rs * sine * sin(ls);

  const double lm = (218.32 + 481267.883 * T + 6.29 * sin(l) - 1.27 * sin(l - 2.0 * D) + 0.66 * sin(2.0 * D) +
                     0.21 * sin(2.0 * l) - 0.19 * sin(lp) - 0.11 * sin(2.0 * F)) * kD2R;
  const double pm = (5.13 * sin(F) + 0.28 * sin(l + F) + 0.28 * sin(l - F) - 0.17 * sin(F - 2.0 * D)) * kD2R;
  // Distance follows from the horizontal parallax: the leading 0.9508 degrees alone gives 6378137
  // / sin(0.9508 deg), about 3.84e8 m.
  const double rm = kRe / sin((0.9508 + 0.0518 * cos(l) + 0.0095 * cos(l - 2.0 * D) + 0.0078 * cos(2.0 * D) +
                               0.0028 * cos(2.0 * l)) * kD2R);
  const double cl = cos(lm), sl = sin(lm), cp = cos(pm), sp = sin(pm);
  rmoon[0] = rm * cp * cl;
  rmoon[1] = rm * (cose * cp * sl - sine * sp);
  rmoon[2] = rm * (sine * cp * sl + cose * sp);
}

double dot3(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Hatch filter state of one receiver, satellite and slot.
struct SmoothState {
  double Ps;
  double Lprev;
  int count;
};
constexpr int kNRcv = 2, kNSat = 174;

}  // namespace

extern "C" {

void sunmoonpos(nvxlib_time tutc, const double *erpv, double *rsun, double *rmoon, double *gmst) {
  const double erp[4] = {erpv ? erpv[0] : 0.0, erpv ? erpv[1] : 0.0, erpv ? erpv[2] : 0.0,
                         erpv ? erpv[3] : 0.0};
  const nvxlib_time tut = timeadd(tutc, erp[2]);
  // Centuries since J2000 on the UT1 scale: 3155760000 s after the epoch gives T = 1.
  const double T = (static_cast<double>(tut.time) - kJ2000Unix + tut.sec) / (86400.0 * 36525.0);
  double rs[3], rm[3], U[9], g = 0.0;
  sunmoon_eci(T, rs, rm);
  nvxlib_eci2ecef(tutc, erp, U, &g);
  if (rsun) matmul("NN", 3, 1, 3, 1.0, U, rs, 0.0, rsun);
  if (rmoon) matmul("NN", 3, 1, 3, 1.0, U, rm, 0.0, rmoon);
  if (gmst) *gmst = g;
}

void windupcorr(nvxlib_time time, const double *rs, const double *rr, double *phw) {
  if (!rs || !rr || !phw) return;
  double rsun[3];
  sunmoonpos(gpst2utc(time), nullptr, rsun, nullptr, nullptr);
  double ek[3], ezs[3], ess[3], eys[3], exs[3], tmp[3];
  const double r[3] = {rr[0] - rs[0], rr[1] - rs[1], rr[2] - rs[2]};
  const double mrs[3] = {-rs[0], -rs[1], -rs[2]};
  const double sun[3] = {rsun[0] - rs[0], rsun[1] - rs[1], rsun[2] - rs[2]};
  // Degenerate vectors end the call with *phw untouched, so the last good value carries over.
  if (!normv3(r, ek) || !normv3(mrs, ezs) || !normv3(sun, ess)) return;
  cross3(ezs, ess, tmp);
  if (!normv3(tmp, eys)) return;
  // Both factors are perpendicular unit vectors, so the product needs no normalising.
  cross3(eys, ezs, exs);

  double pos[3], E[9];
  ecef2pos(rr, pos);
  xyz2enu(pos, E);
  const double exr[3] = {E[1], E[4], E[7]};     // north
  const double eyr[3] = {-E[0], -E[3], -E[6]};  // west

  double eks[3], ekr[3], ds[3], dr[3];
  cross3(ek, eys, eks);
  cross3(ek, eyr, ekr);
  const double ps = dot3(ek, exs), pr = dot3(ek, exr);
  for (int i = 0; i < 3; i++) {
    ds[i] = exs[i] - ek[i] * ps - eks[i];
    dr[i] = exr[i] - ek[i] * pr + ekr[i];
  }
  const double nds = norm(ds, 3), ndr = norm(dr, 3);
  // Written as negated comparisons so that a NaN norm is rejected too.
  if (!(nds > 0.0) || !(ndr > 0.0)) return;
  double cosp = dot3(ds, dr) / (nds * ndr);
  // Rounding can push the ratio just past 1 in size, where acos would return NaN.
  if (cosp < -1.0) cosp = -1.0;
  else if (cosp > 1.0) cosp = 1.0;
  // acos gives only 0 to 0.5 cycle; the triple product below supplies the sign, and the last step
  // adds the whole cycles nearest the previous value. With ph = -0.4 and *phw = 0.55, floor(1.45)
  // = 1 gives 0.6.
  double ph = acos(cosp) / (2.0 * kPi);
  double dsr[3];
  cross3(ds, dr, dsr);
  if (dot3(ek, dsr) < 0.0) ph = -ph;
  *phw = ph + floor(*phw - ph + 0.5);
}

void csmooth(obs *set, int ns) {
  if (!set || !set->data || set->n <= 0 || ns < 1) return;
  SmoothState st[kNRcv][kNSat][NVX_OBS_NSLOT];
  memset(st, 0, sizeof(st));
  // Records of one receiver and satellite must be in time order, since each phase is differenced
  // with the one before it.
  for (int i = 0; i < set->n; i++) {
    obsd &o = set->data[i];
    if (o.sat < 1 || o.sat > kNSat || o.rcv < 1 || o.rcv > kNRcv) continue;
    for (int j = 0; j < NVX_OBS_NSLOT; j++) {
      // A missing code or phase leaves the state as it is, so the next phase difference spans the
      // gap.
      if (o.P[j] == 0.0 || o.L[j] == 0.0) continue;
      SmoothState &s = st[o.rcv - 1][o.sat - 1][j];
      if (o.LLI[j] & 1) s.count = 0;
      if (s.count == 0) s.Ps = o.P[j];
      else s.Ps = o.P[j] / ns + (s.Ps + nvxlib_lam_carr[j] * (o.L[j] - s.Lprev)) * (ns - 1) / ns;
      if (s.count < ns) s.count++;
      // With ns = 3 the first two epochs after a start give 0 and the third gives the filtered
      // value; ns = 1 returns the code unchanged.
      o.P[j] = s.count < ns ? 0.0 : s.Ps;
      s.Lprev = o.L[j];
    }
  }
}

}  // extern "C"
