// Sun and Moon against published positions, phase wind-up continuity and carrier smoothing.
#include "base/models/corrections.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "base/models/wavelengths.h"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;

// Right ascension and declination (deg) of an ECEF vector in the inertial frame of the model.
void radec(nvxlib_time tutc, const double *r, double *ra, double *dec) {
  double U[9];
  nvxlib_eci2ecef(tutc, nullptr, U, nullptr);
  double x[3];
  for (int i = 0; i < 3; i++) x[i] = U[3 * i] * r[0] + U[3 * i + 1] * r[1] + U[3 * i + 2] * r[2];  // U' r
  *ra = atan2(x[1], x[0]) / kD2R;
  if (*ra < 0) *ra += 360;
  *dec = asin(x[2] / sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2])) / kD2R;
}

double separation(double ra1, double de1, double ra2, double de2) {
  const double c = sin(de1 * kD2R) * sin(de2 * kD2R) + cos(de1 * kD2R) * cos(de2 * kD2R) * cos((ra1 - ra2) * kD2R);
  return acos(fmin(1.0, c)) / kD2R;
}

TEST(SunMoon, PublishedPositions) {
  // Sun, 1992 October 13.0 TD (UTC 23:59:01 the day before, dT = 59 s): apparent right ascension
  // 13h13m31.4s, declination -7 deg 47' 06", distance 0.99766 AU (Meeus, Astronomical
  // Algorithms, example 25.a).
  const double ep_sun[6] = {1992, 10, 12, 23, 59, 1};
  const nvxlib_time ts = epoch2time(ep_sun);
  double rsun[3], rmoon[3], gmst;
  sunmoonpos(ts, nullptr, rsun, rmoon, &gmst);
  double ra, dec;
  radec(ts, rsun, &ra, &dec);
  const double ssep = separation(ra, dec, (13 + 13 / 60.0 + 31.4 / 3600) * 15, -(7 + 47 / 60.0 + 6 / 3600.0));
  EXPECT_LT(ssep, 0.1);
  EXPECT_NEAR(norm(rsun, 3) / 149597870691.0, 0.99766, 2e-5);
  EXPECT_NEAR(remainder(gmst - utc2gmst(ts, 0.0), 2 * kPi), 0.0, 1e-9);
  // Moon, 1992 April 12.0 TD: apparent right ascension 134.688470 deg, declination 13.768368 deg,
  // distance 368409.7 km (Meeus, example 47.a). The low-precision series is good to about 0.1
  // deg here (0.107 deg measured).
  const double ep_moon[6] = {1992, 4, 11, 23, 59, 1};
  const nvxlib_time tm = epoch2time(ep_moon);
  sunmoonpos(tm, nullptr, nullptr, rmoon, nullptr);
  radec(tm, rmoon, &ra, &dec);
  const double sep = separation(ra, dec, 134.688470, 13.768368);
  EXPECT_LT(sep, 0.15) << "Moon direction off by " << sep << " deg";
  EXPECT_NEAR(norm(rmoon, 3) / 1e3, 368409.7, 400.0);
  // Null outputs are allowed.
  sunmoonpos(tm, nullptr, nullptr, nullptr, nullptr);
}

TEST(WindUp, ContinuityWithThePreviousValue) {
  const nvxlib_time t = gpst2time(2200, 100000.0);
  const double pos[3] = {30 * kD2R, 110 * kD2R, 50};
  double rr[3];
  pos2ecef(pos, rr);
  const double rs[3] = {-12000e3, 15000e3, 18000e3};
  double p0 = 0.0;
  windupcorr(t, rs, rr, &p0);
  EXPECT_LE(fabs(p0), 0.5);
  double p = 10.9;
  windupcorr(t, rs, rr, &p);
  EXPECT_NEAR(p, p0 + floor(10.9 - p0 + 0.5), 1e-12);
  EXPECT_NEAR(p - p0, round(p - p0), 1e-12);
  // Satellite and receiver at one point: no line of sight, value unchanged.
  double q = 3.25;
  windupcorr(t, rr, rr, &q);
  EXPECT_EQ(q, 3.25);
  // The value moves smoothly as the satellite moves.
  double prev = p0;
  for (int k = 1; k < 20; k++) {
    const double rk[3] = {rs[0] + 3000.0 * 30 * k, rs[1] - 1000.0 * 30 * k, rs[2]};
    double v = prev;
    windupcorr(timeadd(t, 30.0 * k), rk, rr, &v);
    EXPECT_LT(fabs(v - prev), 0.05) << k;
    prev = v;
  }
}

obsd record(int sat, int rcv, double P, double L, uint8_t lli) {
  obsd o;
  memset(&o, 0, sizeof(o));
  o.sat = static_cast<uint8_t>(sat);
  o.rcv = static_cast<uint8_t>(rcv);
  o.P[0] = P;
  o.L[0] = L;
  o.LLI[0] = lli;
  return o;
}

TEST(CarrierSmoothing, HatchFilter) {
  const double lam = nvxlib_lam_carr[0];
  // Five epochs of one satellite: range grows 100 m per epoch, code noise +-1 m.
  const double noise[5] = {1, -1, 1, -1, 1};
  std::vector<obsd> d;
  for (int k = 0; k < 5; k++) {
    const double rho = 2e7 + 100.0 * k;
    d.push_back(record(5, 1, rho + noise[k], rho / lam, 0));
  }
  obs set = {static_cast<int32_t>(d.size()), static_cast<int32_t>(d.size()), {0, 0}, d.data()};
  std::vector<obsd> raw = d;
  csmooth(&set, 1);
  for (size_t k = 0; k < d.size(); k++) EXPECT_EQ(d[k].P[0], raw[k].P[0]);
  d = raw;
  set.data = d.data();
  csmooth(&set, 3);
  // Written out: Ps_k = P_k / 3 + (Ps_{k-1} + lam dL) 2/3.
  double ps = raw[0].P[0];
  for (int k = 1; k < 5; k++) {
    ps = raw[k].P[0] / 3 + (ps + lam * (raw[k].L[0] - raw[k - 1].L[0])) * 2 / 3;
    if (k >= 2) {
      EXPECT_NEAR(d[k].P[0], ps, 1e-6) << k;
    }
  }
  EXPECT_EQ(d[0].P[0], 0.0);
  EXPECT_EQ(d[1].P[0], 0.0);
  EXPECT_LT(fabs(d[4].P[0] - (2e7 + 400.0)), 1.0);
  // A loss of lock at epoch 2 restarts: 0 in ns - 1 = 2 epochs beginning with the flagged one.
  d = raw;
  d[2].LLI[0] = 1;
  set.data = d.data();
  csmooth(&set, 3);
  EXPECT_EQ(d[2].P[0], 0.0);
  EXPECT_EQ(d[3].P[0], 0.0);
  EXPECT_NE(d[4].P[0], 0.0);
  // Receivers and invalid satellites: the base record is smoothed on its own, others untouched.
  std::vector<obsd> m = {record(5, 2, 1e7, 1e7 / lam, 0), record(200, 1, 5.0, 6.0, 0), record(5, 3, 5.0, 6.0, 0)};
  obs set2 = {3, 3, {0, 0}, m.data()};
  csmooth(&set2, 2);
  EXPECT_EQ(m[0].P[0], 0.0);
  EXPECT_EQ(m[1].P[0], 5.0);
  EXPECT_EQ(m[2].P[0], 5.0);
}

}  // namespace
