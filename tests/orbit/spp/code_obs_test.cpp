// Corrected code observations: group delays and code biases by signal, the code variance, weak
// signal thinning, the ephemeris-variance scaling and the cap at 20 satellites.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/models/wavelengths.h"
#include "base/records/convert.h"
#include "orbit/spp/atmo.hpp"
#include "orbit/spp/spp_synth.h"

namespace {

constexpr double kC = 299792458.0;

struct Nav {
  std::vector<eph> e;
  navt nav{};
  void add(int sat, double tgd0, double tgd1) {
    eph x{};
    x.sat = sat;
    x.tgd[0] = tgd0;
    x.tgd[1] = tgd1;
    e.push_back(x);
    nav.eph = e.data();
    nav.n = nav.nmax = static_cast<int>(e.size());
  }
};

TEST(CodeCorrections, GroupDelaysBySystemAndBand) {
  Nav n;
  const int gal = satno(NVX_SYS_GAL, 11), gps = satno(NVX_SYS_GPS, 3), bds = satno(NVX_SYS_CMP, 20);
  n.add(gal, 2e-9, 3e-9);
  n.add(gps, 4e-9, 0.0);
  n.add(bds, 5e-9, -1e-9);
  double var = 0;
  const double P = 2.2e7;
  // Band 2 only: Galileo E5a gets (f_E1/f_E5a)^2 TGD0; GPS L5 no group delay.
  EXPECT_NEAR(prange_sf(NVX_SYS_GAL, gal, 9, 0, &n.nav, P, &var), P - pow(1575.42 / 1176.45, 2) * 2e-9 * kC, 1e-6);
  EXPECT_EQ(var, 0.09);
  EXPECT_EQ(prange_sf(NVX_SYS_GPS, gps, 9, 0, &n.nav, P, &var), P);
  // Band 0 minus TGD0; GPS L2 minus gamma TGD0 with gamma = (77/60)^2; Galileo E5b uses TGD1.
  EXPECT_NEAR(prange_sf(NVX_SYS_GPS, gps, 7, 1, &n.nav, P, &var), P - 4e-9 * kC, 1e-6);
  EXPECT_NEAR(prange_sf(NVX_SYS_GPS, gps, 8, 14, &n.nav, P, &var), P - (77.0 * 77.0) / (60.0 * 60.0) * 4e-9 * kC, 1e-6);
  EXPECT_NEAR(prange_sf(NVX_SYS_GAL, gal, 8, 0, &n.nav, P, &var), P - pow(1575.42 / 1207.14, 2) * 3e-9 * kC, 1e-6);
  EXPECT_NEAR(prange_sf(NVX_SYS_CMP, bds, 8, 0, &n.nav, P, &var), P + 1e-9 * kC, 1e-6);
  EXPECT_EQ(prange_sf(NVX_SYS_GPS, gps, 3, 1, &n.nav, P, &var), 0.0);  // a phase type
}

TEST(CodeCorrections, CodeBiasEntriesAndTheirLimit) {
  Nav n;
  const int gps = satno(NVX_SYS_GPS, 3);
  n.add(gps, 0.0, 0.0);
  n.nav.cbias[gps - 1][1] = 0.7;
  n.nav.cbias[gps - 1][2] = -0.4;
  double var = 0;
  EXPECT_NEAR(prange_sf(NVX_SYS_GPS, gps, 7, 1, &n.nav, 2e7, &var), 2e7 + 0.7, 1e-9);   // L1C: entry 1
  EXPECT_NEAR(prange_sf(NVX_SYS_GPS, gps, 8, 14, &n.nav, 2e7, &var), 2e7 - 0.4, 1e-9);  // L2C: entry 2
  n.nav.cbias[gps - 1][1] = 20000.0;
  EXPECT_NEAR(prange_sf(NVX_SYS_GPS, gps, 7, 1, &n.nav, 2e7, &var), 2e7, 1e-9);  // ignored
  const double a = IF_CDMA_P(NVX_SYS_GPS, 0), b = IF_CDMA_N(NVX_SYS_GPS, 0);
  // Ignored by the ionosphere-free form too.
  EXPECT_NEAR(prange_if(NVX_SYS_GPS, gps, 18, 2e7, 2e7 + 5.0, 1, 0, &n.nav, &var), a * 2e7 + b * (2e7 + 5.0), 1e-6);
  n.nav.cbias[gps - 1][1] = 0.7;
  EXPECT_NEAR(prange_if(NVX_SYS_GPS, gps, 18, 2e7, 2e7 + 5.0, 1, 0, &n.nav, &var), a * (2e7 + 0.7) + b * (2e7 + 5.0),
              1e-6);
  EXPECT_EQ(prange_if(NVX_SYS_GLO, satno(NVX_SYS_GLO, 1), 18, 2e7, 2e7, 0, 0, &n.nav, &var), 0.0);
}

TEST(CodeCorrections, CodeVariance) {
  prcopt o = spp_test::spp_options(NVX_SYS_ALL);
  const double el = 30.0 * spp_test::kD2R;
  const double base = 100.0 * 100.0 * (0.01 * 0.01 + 0.01 * 0.01 / sin(el));
  EXPECT_NEAR(varerr_code(&o, 7, NVX_SYS_GPS, el), base, 1e-12);
  EXPECT_NEAR(varerr_code(&o, 7, NVX_SYS_GLO, el), 9 * base, 1e-12);
  EXPECT_NEAR(varerr_code(&o, 7, NVX_SYS_CMP, el), 1.5625 * base, 1e-12);
  EXPECT_NEAR(varerr_code(&o, 20, NVX_SYS_GAL, el), 1.5625 * 7.256 * base, 1e-12);
  EXPECT_NEAR(varerr_code(&o, 20, NVX_SYS_GPS, el), base, 1e-12);  // no third GPS pair
}

TEST(CodeCorrections, SharedTermsEqualTheirPerSatelliteForms) {
  // One sine per entry serves the code variance, the troposphere delay and its variance, and one
  // pair of zenith delays serves every satellite of a position: each must give the bits of the
  // form that takes the elevation and the position (or of the formula written out).
  const prcopt o = spp_test::spp_options(NVX_SYS_ALL);
  const double zhd = 2.3, zwd = 0.11;
  const nvxlib_time now = gpst2time(2175, 200000.0);
  struct Case {
    int type, sys;
    double el_deg, h;
  };
  const Case cases[] = {{7, NVX_SYS_GPS, 30.0, 50.0},   {8, NVX_SYS_GLO, 5.0, 0.0},     {9, NVX_SYS_GAL, 89.9, 9999.0},
                        {18, NVX_SYS_CMP, 12.5, -20.0}, {20, NVX_SYS_GAL, 61.0, 10000.0}, {19, NVX_SYS_GPS, 0.0, 100.0},
                        {7, NVX_SYS_QZS, -3.0, 100.0},  {10, NVX_SYS_GPS, 45.0, 10000.5}};
  for (const Case &c : cases) {
    const double el = c.el_deg * spp_test::kD2R, s = sin(el);
    const double pos[3] = {0.6, 2.4, c.h}, azel[2] = {1.0, el};
    EXPECT_EQ(orbilink::spp::varerr_code_sin(&o, c.type, c.sys, s), varerr_code(&o, c.type, c.sys, el)) << c.el_deg;
    EXPECT_EQ(orbilink::atmo::zenith_slant_sin(pos, el, s, zhd, zwd),
              tropmodel_inputsealevelpara_adv(now, pos, azel, zhd, zwd))
        << c.el_deg << " " << c.h;
    const double sd = 0.3 / (sin(el) + 0.1);
    EXPECT_EQ(orbilink::spp::trop_var_sin(s), sd * sd) << c.el_deg;
    double h = -1, w = -1;
    get_tropmodel_constant(pos, &h, &w, 1013.25, 15.0, 0.7);
    EXPECT_EQ(orbilink::atmo::zenith_slant(pos, el, h, w), tropmodel(now, pos, azel, 0.7)) << c.el_deg << " " << c.h;
    EXPECT_EQ(orbilink::atmo::zenith_slant(pos, el, h, w),
              tropmodel_inputsealevelpara(now, pos, azel, 1013.25, 15.0, 0.7));
  }
}

// n satellites in a list with the given SNRs, through extractmixpseuobs.
MixPseuObs extract(spp_synth::Sky &s) {
  MixPseuObs list{};
  list.nmax = NVX_MIXPSEU_MAX;
  const prcopt o = spp_synth::plain_options(NVX_SYS_ALL);
  EXPECT_EQ(extractmixpseuobs(s.obs.data(), static_cast<int>(s.obs.size()), &o, s.rs.data(), s.dts.data(),
                              s.var.data(), s.svh.data(), nullptr, &list, 0, nullptr),
            1);
  return list;
}

TEST(CodeList, WeakSignalsLeaveOnlyWhenNineAreStrong) {
  struct Case {
    int strong, weak, expect;
  };
  for (const Case c : {Case{9, 1, 9}, Case{8, 2, 10}, Case{8, 1, 9}}) {
    spp_synth::Sky s = spp_synth::sky_at(10.0, 10.0, 0.0);
    for (int i = 0; i < c.strong + c.weak; ++i)
      spp_synth::add_sat(s, NVX_SYS_GPS, i + 1, 36.0 * i, 40.0, 0.0, i < c.strong ? 31 : 30);
    EXPECT_EQ(extract(s).n, c.expect) << c.strong << "+" << c.weak;
  }
}

TEST(CodeList, TwentyFiveSatellitesKeepTheTwentyBestScores) {
  spp_synth::Sky s = spp_synth::sky_at(10.0, 10.0, 0.0);
  for (int i = 0; i < 20; ++i) spp_synth::add_sat(s, NVX_SYS_GPS, i + 1, 18.0 * i, 40.0, 0.0, 31 + (i % 3));
  for (int i = 0; i < 5; ++i) spp_synth::add_sat(s, NVX_SYS_GLO, i + 1, 18.0 * i + 9, 40.0, 0.0, 45);
  s.var[0] = 2.0;
  s.var[1] = 8.0;
  const MixPseuObs l = extract(s);
  ASSERT_EQ(l.n, 20);
  for (int i = 0; i < l.n; ++i) EXPECT_EQ(satsys(l.data[i].sat, nullptr), NVX_SYS_GPS);  // 45 + 0 < 31 + 15
  EXPECT_DOUBLE_EQ(l.data[0].var_eph, 1.0);  // 4 * 2 / 8
  EXPECT_DOUBLE_EQ(l.data[1].var_eph, 4.0);
  EXPECT_DOUBLE_EQ(l.data[2].var_eph, 0.5);
}

TEST(CodeList, GroupDelaysComeFromEachSatellitesFirstEphemeris) {
  // Several entries per satellite in the Kepler store and the BeiDou-3 store: every list entry
  // takes the first entry of its satellite (Kepler store first), as the search over the stores
  // does; a satellite without an entry has no group delay.
  spp_synth::Sky s = spp_synth::sky_at(10.0, 10.0, 0.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 4);
  spp_synth::add_ring(s, NVX_SYS_CMP, 30, 3, 20.0);
  const int g1 = s.obs[0].sat, g2 = s.obs[1].sat, g3 = s.obs[2].sat, b1 = s.obs[4].sat, b2 = s.obs[5].sat;
  std::vector<eph> kepler(5), bd3(3);
  const struct {
    eph *e;
    int sat;
    double tgd0;
  } entries[] = {{&kepler[0], g2, 2e-9}, {&kepler[1], g1, 1e-9}, {&kepler[2], g2, 7e-9}, {&kepler[3], b1, 3e-9},
                 {&kepler[4], 0, 9e-9},  {&bd3[0], b2, 4e-9},    {&bd3[1], b1, 8e-9},    {&bd3[2], b2, 6e-9}};
  for (const auto &x : entries) {
    x.e->sat = x.sat;
    x.e->tgd[0] = x.tgd0;
  }
  navt nav{};
  nav.eph = kepler.data();
  nav.n = nav.nmax = static_cast<int>(kepler.size());
  nav.ephb = bd3.data();
  nav.nb = nav.nbmax = static_cast<int>(bd3.size());
  const double want[][2] = {{1.0 * g1, 1e-9}, {1.0 * g2, 2e-9}, {1.0 * g3, 0.0}, {1.0 * b1, 3e-9}, {1.0 * b2, 4e-9}};
  MixPseuObs list{};
  list.nmax = NVX_MIXPSEU_MAX;
  const prcopt o = spp_synth::plain_options(NVX_SYS_ALL);
  ASSERT_EQ(extractmixpseuobs(s.obs.data(), static_cast<int>(s.obs.size()), &o, s.rs.data(), s.dts.data(),
                              s.var.data(), s.svh.data(), &nav, &list, 0, nullptr),
            1);
  ASSERT_EQ(list.n, 7);
  for (const auto &w : want) {
    int k = 0;
    while (k < list.n && list.data[k].sat != static_cast<int>(w[0])) ++k;
    ASSERT_LT(k, list.n);
    int i = 0;
    while (s.obs[i].sat != list.data[k].sat) ++i;
    EXPECT_EQ(list.data[k].P, s.obs[i].P[0] - w[1] * kC) << "satellite " << list.data[k].sat;
  }
}

TEST(CodeList, ZeroVariancesStayAndUnusableSatellitesLeave) {
  spp_synth::Sky s = spp_synth::sky_at(10.0, 10.0, 0.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 6);
  for (double &v : s.var) v = 0.0;
  s.svh[0] = 1;                          // unhealthy
  for (int k = 0; k < 6; ++k) s.rs[6 + k] = 0.0;  // no orbit
  s.obs[2].P[0] = 100.0;                 // below the valid range
  s.obs[3].bandidx[0] = -1;              // no band
  s.obs[4].bandidx[2] = 0;               // band 2 as well: band 0 is still the first
  const MixPseuObs l = extract(s);
  ASSERT_EQ(l.n, 2);
  EXPECT_EQ(l.data[0].type, 7);
  EXPECT_EQ(l.data[0].var_eph, 0.0);
  EXPECT_EQ(l.data[0].var_fix, 0.01);
  MixPseuObs untouched{};
  untouched.n = 7;
  const prcopt o = spp_synth::plain_options(NVX_SYS_ALL);
  EXPECT_EQ(extractmixpseuobs(s.obs.data(), 0, &o, s.rs.data(), s.dts.data(), s.var.data(), s.svh.data(), nullptr,
                              &untouched, 0, nullptr),
            0);
  EXPECT_EQ(untouched.n, 7);
}

}  // namespace
