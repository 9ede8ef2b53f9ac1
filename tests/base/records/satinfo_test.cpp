// Per-satellite output, receiver clock biases from the median residual and band wavelengths.
#include "base/records/satinfo.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/records/convert.h"
#include "base/records/ssat_list.h"

namespace {

constexpr double kC = 299792458.0;

TEST(GetSysLam, BandTables) {
  double lam[5];
  ASSERT_EQ(getsyslam(NVX_SYS_GAL, 70, lam, nullptr), 1);
  EXPECT_NEAR(lam[0], kC / 1575.42e6, 1e-15);
  EXPECT_NEAR(lam[3], kC / 1191.795e6, 1e-15);
  // E6 and G3 (below) keep their wavelengths: the conversion puts observations in these entries,
  // and a satellite tracked on them alone needs them for its range rate.
  EXPECT_NEAR(lam[4], kC / 1278.75e6, 1e-15);  // E6, filled by the codec conversion
  ASSERT_EQ(getsyslam(NVX_SYS_GPS, 1, lam, nullptr), 1);
  EXPECT_NEAR(lam[2], kC / 1176.45e6, 1e-15);
  EXPECT_EQ(lam[3], 0.0);
  ASSERT_EQ(getsyslam(NVX_SYS_CMP, 120, lam, nullptr), 1);
  EXPECT_NEAR(lam[0], kC / 1561.098e6, 1e-15);
  EXPECT_NEAR(lam[4], kC / 1176.45e6, 1e-15);
  EXPECT_EQ(getsyslam(NVX_SYS_SBS, 1, lam, nullptr), 0);
  // GLONASS from the satellite's channel in the navigation store.
  geph g[1];
  memset(g, 0, sizeof g);
  g[0].sat = 45;
  g[0].fcn = -3;
  navt nav;
  memset(&nav, 0, sizeof nav);
  nav.geph = g;
  nav.ng = 1;
  ASSERT_EQ(getsyslam(NVX_SYS_GLO, 45, lam, &nav), 1);
  EXPECT_NEAR(lam[0], kC / (1602e6 - 3 * 0.5625e6), 1e-15);
  EXPECT_NEAR(lam[1], kC / (1246e6 - 3 * 0.4375e6), 1e-15);
  EXPECT_NEAR(lam[2], kC / 1202.025e6, 1e-15);  // G3
  ASSERT_EQ(getsyslam(NVX_SYS_GLO, 46, lam, &nav), 1);
  EXPECT_EQ(lam[0], 0.0);
}

// An epoch of GPS satellites whose pseudoranges carry chosen residuals.
class Epoch : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&s_, 0, sizeof s_);
    const double pos[3] = {0.6, 2.0, 100.0};
    pos2ecef(pos, s_.posvel);
    s_.stat = 5;
    s_.time = gpst2time(2250, 3600.0);
    memset(&opt_, 0, sizeof opt_);
    initial_opt_default(&opt_);
  }
  // Adds satellite sat at azimuth/elevation (deg) with residual v (m) on band 0.
  void add(int sat, double azd, double eld, double v, uint8_t svh = 0) {
    const int i = n_++;
    double pos[3], enu[3], e[3];
    ecef2pos(s_.posvel, pos);
    const double az = azd * M_PI / 180.0, el = eld * M_PI / 180.0;
    enu[0] = sin(az) * cos(el);
    enu[1] = cos(az) * cos(el);
    enu[2] = sin(el);
    enu2ecef(pos, enu, e);
    for (int k = 0; k < 3; ++k) rs_[6 * i + k] = s_.posvel[k] + 2.2e7 * e[k];
    double u[3], azel[2];
    const double r = geodist(rs_ + 6 * i, s_.posvel, u);
    satazel(pos, u, azel);
    const double I = ionmodel(s_.time, nullptr, pos, azel);
    const double T = tropmodel_inputsealevelpara(s_.time, pos, azel, 1013.25, 15.0, 0.7);
    obsd &o = obs_[i];
    nvxlib_init_obsd(&o);
    o.time = s_.time;
    o.sat = static_cast<uint8_t>(sat);
    o.rcv = 1;
    o.bandidx[0] = 0;
    o.P[0] = r + T + I + v;
    o.D[0] = -100.0f;
    o.SNR[0] = 45;
    o.code[0] = 1;
    svh_[i] = svh;
  }
  sol s_;
  prcopt opt_;
  obsd obs_[8];
  double rs_[48] = {0}, dts_[16] = {0};
  uint8_t svh_[8] = {0};
  int n_ = 0;
};

TEST_F(Epoch, ClockBiasIsTheMiddleResidualByMagnitude) {
  // 5, -2, 100 m sorted by magnitude, largest first: 100, 5, -2; position 3 / 2 = 1 gives 5.
  add(1, 0, 60, 5.0);
  add(2, 90, 50, -2.0);
  add(3, 180, 40, 100.0);
  ASSERT_EQ(getClkBk(&opt_, &s_, obs_, rs_, dts_, n_, svh_, nullptr), 1);
  EXPECT_NEAR(s_.dtr[0] * kC, 5.0, 1e-6);
  // -10, 1, 2 m by magnitude: -10, 2, 1; position 1 gives 2 (the median of the values is 1).
  n_ = 0;
  s_.dtr[0] = 0.0;
  add(1, 0, 60, -10.0);
  add(2, 90, 50, 1.0);
  add(3, 180, 40, 2.0);
  getClkBk(&opt_, &s_, obs_, rs_, dts_, n_, svh_, nullptr);
  EXPECT_NEAR(s_.dtr[0] * kC, 2.0, 1e-6);
  // A bias already set stays; no solution does nothing.
  s_.dtr[0] = 1e-3;
  getClkBk(&opt_, &s_, obs_, rs_, dts_, n_, svh_, nullptr);
  EXPECT_EQ(s_.dtr[0], 1e-3);
  EXPECT_EQ(s_.dtr[2], 0.0);  // no BeiDou residuals
  s_.stat = 0;
  EXPECT_EQ(getClkBk(&opt_, &s_, obs_, rs_, dts_, n_, svh_, nullptr), 0);
}

TEST_F(Epoch, SatelliteOutputStep) {
  add(1, 0, 60, 12.7);
  add(2, 90, 5, -3.0);  // below the 8 degree mask
  Ssatlist list{};
  ASSERT_EQ(InitSsatlist(&list, 10), 1);
  obsd extra[1];
  nvxlib_init_obsd(&extra[0]);
  extra[0].sat = 9;  // almanac-only satellite
  extra[0].rcv = 1;
  obs_[n_] = extra[0];
  ASSERT_EQ(update_ssatlist_simple(&list, obs_, n_ + 1, nullptr, 0, nullptr), 1);
  orbsol_alm alm;
  ASSERT_EQ(nvxlib_malloc_orbsol_alm(&alm, 1), 0);
  alm.sat[0] = 9;
  double pos[3];
  ecef2pos(s_.posvel, pos);
  const double up[3] = {0, 0, 2.2e7};
  double d[3];
  enu2ecef(pos, up, d);
  for (int k = 0; k < 3; ++k) alm.rs[k] = s_.posvel[k] + d[k];
  ASSERT_EQ(getsatoutinfo(&opt_, &s_, &list, obs_, rs_, dts_, n_, svh_, nullptr, &alm), 1);
  const ssat *a = getssat(&list, idxssat(&list, 1, "test"), "test");
  const ssat *b = getssat(&list, idxssat(&list, 2, "test"), "test");
  const ssat *c = getssat(&list, idxssat(&list, 9, "test"), "test");
  EXPECT_EQ(a->satuse, 3);
  EXPECT_EQ(a->satflag, 2);
  EXPECT_EQ(a->outflag2, 12);
  EXPECT_EQ(a->snr[0], 180);
  EXPECT_NEAR(a->el, 60.0 * M_PI / 180.0, 1e-6);
  EXPECT_FLOAT_EQ(a->outvals[0], static_cast<float>(obs_[0].P[0]));
  EXPECT_NEAR(a->outvals[1], 100.0 * kC / 1575.42e6, 1e-3);
  EXPECT_EQ(b->satuse, 2);  // listed, not used
  EXPECT_EQ(c->satuse, 1);  // predicted from the almanac
  EXPECT_EQ(c->outflag2, 255);
  EXPECT_NEAR(c->outvals[0], 2.2e7, 1.0);
  EXPECT_EQ(s_.ns, 1);
  EXPECT_EQ(s_.nsatlist, 2);
  EXPECT_EQ(s_.satval[0], 1);
  s_.stat = 0;
  EXPECT_EQ(getsatoutinfo(&opt_, &s_, &list, obs_, rs_, dts_, n_, svh_, nullptr, &alm), 0);
  EXPECT_EQ(a->satuse, 0);
  nvxlib_free_orbsol_alm(&alm);
  EndSsatlist(&list);
}

}  // namespace
