// SBAS corrections: grid interpolation cases, the MOPS troposphere against the model written out
// from RTCA DO-229 appendix A, satellite-correction ages, and the ionosphere selector.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/models/atmosphere.h"
#include "base/models/wavelengths.h"
#include "orbit/sbas/sbas.h"
#include "orbit/spp/code_obs.h"

namespace {

constexpr double kD2R = M_PI / 180.0;

struct Grid {
  std::vector<sbsion> bands = std::vector<sbsion>(NVX_SBS_NBAND);
  navt nav{};
  Grid() { nav.sbsion = bands.data(); }
  void add(int band, int lat, int lon, int give, float delay, nvxlib_time t0) {
    sbsion &b = bands[band];
    sbsigp &g = b.igp[b.nigp++];
    g.t0 = t0;
    g.lat = static_cast<int16_t>(lat);
    g.lon = static_cast<int16_t>(lon);
    g.give = static_cast<int16_t>(give);
    g.delay = delay;
  }
};

const nvxlib_time kT0 = gpst2time(2175, 300000.0);
const double kZenith[2] = {0.0, M_PI / 2};

TEST(SbasIono, PiercePointAtEightyDegreesUsesNinetyDegreeLongitudesAt85) {
  Grid g;
  g.add(9, 75, 20, 3, 2.0f, kT0);
  g.add(9, 75, 30, 3, 9.0f, kT0);
  g.add(10, 85, 0, 3, 4.0f, kT0);
  g.add(10, 85, 90, 3, 7.0f, kT0);
  const double pos[3] = {80.0 * kD2R, 20.0 * kD2R, 0.0};
  double d = 0, v = 0;
  ASSERT_EQ(sbsioncorr(timeadd(kT0, 100.0), &g.nav, pos, kZenith, &d, &v), 1);
  // x = 0, y = 0.5: half of (75, 20) and half of (85, 0); obliquity 1 at the zenith.
  EXPECT_NEAR(d, 0.5 * 2.0 + 0.5 * 4.0, 1e-9);
  // MOPS: sigma = sigma_GIVE + ramp * age, GIVEI 2 -> 0.0749 m^2.
  const double sig = sqrt(0.0749) + 3e-4 * 100.0;
  EXPECT_NEAR(v, sig * sig, 1e-12);
  // Fresh data keeps the GIVE variance (no zero variance at age 0).
  ASSERT_EQ(sbsioncorr(kT0, &g.nav, pos, kZenith, &d, &v), 1);
  EXPECT_NEAR(v, 0.0749, 1e-12);
}

TEST(SbasIono, ThreePointsOutsideTheirTriangleGiveNothing) {
  Grid g;
  g.add(4, 30, 10, 5, 3.0f, kT0);
  g.add(4, 35, 10, 5, 3.0f, kT0);
  g.add(4, 30, 15, 5, 3.0f, kT0);
  double d = 1, v = 1;
  const double far[3] = {34.0 * kD2R, 14.0 * kD2R, 0.0};  // x = y = 0.8
  EXPECT_EQ(sbsioncorr(kT0, &g.nav, far, kZenith, &d, &v), 0);
  EXPECT_EQ(d, 0.0);
  const double near[3] = {31.0 * kD2R, 11.0 * kD2R, 0.0};  // x = y = 0.2: w1 = y, w2 = x, w0 = 0.6
  EXPECT_EQ(sbsioncorr(kT0, &g.nav, near, kZenith, &d, &v), 1);
  EXPECT_NEAR(d, 3.0, 1e-9);
  navt empty{};
  EXPECT_EQ(sbsioncorr(kT0, &empty, near, kZenith, &d, &v), 0);
}

// The MOPS tropospheric model (DO-229 A.4.2.4) at 45 degrees latitude, where the table row is
// used as it stands.
double mops_reference(double doy, double h, double el) {
  const double dmin = 28.0, c = cos(2 * M_PI * (doy - dmin) / 365.25);
  const double P = 1015.75 - (-2.25) * c, T = 283.15 - 11.00 * c, e = 11.66 - 7.24 * c;
  const double beta = 5.58e-3 - 0.32e-3 * c, lambda = 2.57 - 0.46 * c;
  const double k1 = 77.604, k2 = 382000.0, Rd = 287.054, gm = 9.784, g = 9.80665;
  const double zhyd0 = 1e-6 * k1 * Rd * P / gm;
  const double zwet0 = 1e-6 * k2 * Rd / (gm * (lambda + 1) - beta * Rd) * e / T;
  const double zhyd = zhyd0 * pow(1 - beta * h / T, g / (Rd * beta));
  const double zwet = zwet0 * pow(1 - beta * h / T, (lambda + 1) * g / (Rd * beta) - 1);
  const double m = 1.001 / sqrt(0.002001 + sin(el) * sin(el));
  return (zhyd + zwet) * m;
}

TEST(SbasTrop, MopsModelAgainstTheStandardsFormula) {
  for (double doy : {28.0, 120.0, 211.0}) {
    for (double h : {0.0, 500.0, 2000.0}) {
      const nvxlib_time t = timeadd(epoch2time(std::vector<double>{2021, 1, 1, 0, 0, 0}.data()), (doy - 1) * 86400.0);
      const double pos[3] = {45.0 * kD2R, 10.0 * kD2R, h};
      const double azel[2] = {0.3, 30.0 * kD2R};
      double var = 0;
      EXPECT_NEAR(sbstropcorr(t, pos, azel, &var), mops_reference(time2doy(t), h, azel[1]), 1e-6) << doy << " " << h;
      const double m = 1.001 / sqrt(0.002001 + 0.25);
      EXPECT_NEAR(var, 0.0144 * m * m, 1e-12);
    }
  }
  const double low[3] = {0.8, 0.1, 0.0};
  double var = 1;
  const double down[2] = {0.0, -0.1};
  EXPECT_EQ(sbstropcorr(kT0, low, down, &var), 0.0);
  EXPECT_EQ(var, 0.0);
}

// Through the code corrections' troposphere (mode 2): the zenith delays are kept for the
// position alone, so a later day at the same place returns the first day's delay; a move of more
// than 1 m in height recomputes them for the day of that call.
TEST(SbasTrop, CacheIsKeyedOnPositionOnly) {
  const double pos[3] = {45.0 * kD2R, 139.0 * kD2R, 40.0};
  const double azel[2] = {1.0, 30.0 * kD2R};
  const nvxlib_time day1 = epoch2time(std::vector<double>{2021, 1, 28, 12, 0, 0}.data());
  const nvxlib_time day2 = timeadd(day1, 150 * 86400.0);
  const double want1 = mops_reference(time2doy(day1), 40.0, azel[1]);
  const double want2 = mops_reference(time2doy(day2), 40.0, azel[1]);
  ASSERT_GT(fabs(want2 - want1), 1e-3);  // the season alone moves the delay
  double trp = 0, var = 0;
  ASSERT_EQ(tropcorr(day1, nullptr, pos, azel, 2, &trp, &var), 1);
  EXPECT_NEAR(trp, want1, 1e-6);
  tropcorr(day2, nullptr, pos, azel, 2, &trp, &var);
  EXPECT_NEAR(trp, want1, 1e-6) << "same position, later day: the first day's delays";
  const double nudged[3] = {pos[0] + 5e-8, pos[1] - 5e-8, 40.9};
  tropcorr(day2, nullptr, nudged, azel, 2, &trp, &var);
  EXPECT_NEAR(trp, want1, 1e-6) << "within 1e-7 rad and 1 m: still the kept delays";
  const double moved[3] = {pos[0], pos[1], 42.0};
  tropcorr(day2, nullptr, moved, azel, 2, &trp, &var);
  EXPECT_NEAR(trp, mops_reference(time2doy(day2), 42.0, azel[1]), 1e-6) << "moved 2 m: recomputed";
  const double m = 1.001 / sqrt(0.002001 + 0.25);
  EXPECT_NEAR(var, 0.0144 * m * m, 1e-12);
}

struct Store {
  std::vector<sbssat> sats = std::vector<sbssat>(2);
  navt nav{};
  Store() {
    nav.sbs = sats.data();
    nav.ns = 1;
    nav.nsmax = 2;
    sbssat &s = sats[0];
    s.sat = 5;
    s.lcorr.t0 = kT0;
    s.lcorr.iode = -1;
    s.lcorr.dpos[0] = 1.0;
    s.lcorr.dvel[0] = 0.001;
    s.lcorr.daf0 = 1e-9;
    s.fcorr.t0 = kT0;
    s.fcorr.prc = 3.0;
    s.fcorr.udre = 5;
    s.fcorr.ai = 2;
  }
};

TEST(SbasSatellite, LongTermAgeLimitAndStaleFastCorrections) {
  Store st;
  double rs[6] = {2e7, 0, 0, 0, 0, 0}, dts[2] = {0, 0}, var = -1;
  // 1800 s: used; the fast correction (1800 s old) is passed over.
  ASSERT_EQ(sbssatcorr(timeadd(kT0, 1800.0), 5, &st.nav, rs, dts, &var), 1);
  EXPECT_NEAR(rs[0], 2e7 + 1.0 + 0.001 * 1800.0, 1e-6);
  EXPECT_NEAR(dts[0], 1e-9, 1e-20);
  EXPECT_EQ(var, -1);
  // 1801 s: refused, inputs untouched.
  double rs2[6] = {2e7, 0, 0, 0, 0, 0}, dts2[2] = {0, 0};
  EXPECT_EQ(sbssatcorr(timeadd(kT0, 1801.0), 5, &st.nav, rs2, dts2, &var), 0);
  EXPECT_EQ(rs2[0], 2e7);
  // 10 s: fast correction and its variance, sigma^2 of UDREI 4 (stored 5) + 0.5 a(2) t^2.
  double rs3[6] = {2e7, 0, 0, 0, 0, 0}, dts3[2] = {0, 0};
  ASSERT_EQ(sbssatcorr(timeadd(kT0, 10.0), 5, &st.nav, rs3, dts3, &var), 1);
  EXPECT_NEAR(dts3[0], 1e-9 + 3.0 / 299792458.0, 1e-18);
  EXPECT_NEAR(var, 0.4678 + 0.5 * 9e-05 * 100.0, 1e-12);
  // 31 s: the fast correction is ignored while the long-term one still applies.
  double rs4[6] = {2e7, 0, 0, 0, 0, 0}, dts4[2] = {0, 0};
  ASSERT_EQ(sbssatcorr(timeadd(kT0, 31.0), 5, &st.nav, rs4, dts4, &var), 1);
  EXPECT_NEAR(dts4[0], 1e-9, 1e-20);
  // A satellite without corrections gets none.
  EXPECT_EQ(sbssatcorr(kT0, 6, &st.nav, rs4, dts4, &var), 0);
}

TEST(IonoSelector, ModesAndFrequencyScaling) {
  const double pos[3] = {35.0 * kD2R, 139.0 * kD2R, 40.0};
  const double azel[2] = {1.0, 0.5};
  navt nav{};
  double ion = 1, var = 1;
  EXPECT_EQ(ionocorr(kT0, &nav, 5, pos, azel, 2, &ion, &var), 1);  // SBAS without a grid
  EXPECT_EQ(ion, 0.0);
  EXPECT_EQ(var, 0.0);
  EXPECT_EQ(ionocorr(kT0, &nav, 5, pos, azel, 0, &ion, &var), 1);
  EXPECT_EQ(ion, 0.0);
  EXPECT_EQ(var, 25.0);
  // Broadcast: GPS L1 gets the Klobuchar value, BeiDou B1I the same scaled by (f_L1 / f_B1I)^2.
  const double kl = ionmodel(kT0, nav.ion_gps, pos, azel);
  ASSERT_GT(kl, 0.5);
  EXPECT_EQ(ionocorr(kT0, &nav, 5, pos, azel, 1, &ion, &var), 1);
  EXPECT_NEAR(ion, kl, 1e-9);
  EXPECT_NEAR(var, 0.25 * kl * kl, 1e-9);
  ionocorr(kT0, &nav, 111 + 10, pos, azel, 1, &ion, &var);
  EXPECT_NEAR(ion, kl * pow(1575.42 / 1561.098, 2), 1e-9);
  EXPECT_NEAR(var, 0.25 * kl * kl, 1e-9);  // the variance stays on L1
}

}  // namespace
