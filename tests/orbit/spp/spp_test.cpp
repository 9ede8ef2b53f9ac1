// Single point positioning on synthetic skies whose ranges come from the textbook model written
// out in spp_synth.h: combination order and feasibility, chi-square and GDOP tests, blunder
// exclusion, the satellite mask, Doppler velocity, the pairwise consistency check, and refusal
// of bad epochs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <math.h>
#include <string.h>

#include "control/processors/processors.h"
#include "orbit/spp/spp_synth.h"

namespace {

using spp_synth::Sky;

TEST(SppTables, ChiSquareQuantilesArePublishedValues) {
  // 95 % quantiles of the chi-square distribution (standard statistical tables).
  EXPECT_DOUBLE_EQ(chisqr005[0], 3.841);
  EXPECT_DOUBLE_EQ(chisqr005[2], 7.815);  // 8 residuals, GPS and BeiDou clocks: 3 degrees
  EXPECT_DOUBLE_EQ(chisqr005[9], 18.307);
  EXPECT_DOUBLE_EQ(chisqr005[29], 43.773);
  for (int i = 1; i < 30; ++i) EXPECT_GT(chisqr005[i], chisqr005[i - 1]);
  EXPECT_EQ(nvxlib_spp_combinations[3], NVX_SYS_GPS);
  EXPECT_EQ(nvxlib_spp_combinations[8], NVX_SYS_GLO);
}

TEST(Spp, FiveGpsSatellitesSolveFourAreInfeasible) {
  for (int nsat : {5, 4}) {
    Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
    s.clk[0] = 1234.5;
    spp_synth::add_ring(s, NVX_SYS_GPS, 1, nsat);
    sol out{};
    const int ok = spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS), &out);
    if (nsat == 5) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(out.stat, 5);
      EXPECT_LT(spp_synth::err3(out.posvel, s.rr), 1e-3);
      EXPECT_NEAR(out.dtr[0] * spp_synth::kC, 1234.5, 1e-3);
      EXPECT_EQ(out.ns, 5);
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(out.stat, 0);
    }
  }
}

TEST(Spp, GpsIsTriedBeforeGlonassAndGlonassAloneIsInfeasible) {
  Sky s = spp_synth::sky_at(-33.0, 151.0, 10.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 6);
  spp_synth::add_ring(s, NVX_SYS_GLO, 1, 2, 30.0);
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS | NVX_SYS_GLO), &out), 1);
  EXPECT_EQ(out.ns, 6);  // combination 3: GPS only
  EXPECT_EQ(out.dtr[1], 0.0);
}

TEST(Spp, ThousandMetreBlunderIsExcluded) {
  Sky s = spp_synth::sky_at(52.0, 5.0, 0.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 7);
  spp_synth::add_sat(s, NVX_SYS_GPS, 20, 45.0, 50.0, 1000.0);
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS), &out), 1);
  EXPECT_EQ(out.ns, 7);
  EXPECT_LT(spp_synth::err3(out.posvel, s.rr), 1e-3);
}

TEST(Spp, EstimateGivesTheBitsOfThePlainIteration) {
  // The estimate written out: GPS alone (the only feasible combination), the state from the
  // solution's position with zero clocks, code rows and weighted least squares until the squared
  // correction is below 1e-4 m^2. From the Earth's centre (the start of every epoch), near the
  // receiver and 3000 km off, with and without the atmosphere models; the estimate must give the
  // same bits, whatever work it keeps between its passes.
  struct Case {
    double offset;  // m along each axis from the receiver; NAN: the Earth's centre
    bool atmosphere;
  };
  for (const Case c : {Case{NAN, false}, Case{NAN, true}, Case{100.0, true}, Case{3e6, false}, Case{3e6, true}}) {
    Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
    s.atmosphere = c.atmosphere;
    s.clk[0] = -321.0;
    spp_synth::add_ring(s, NVX_SYS_GPS, 1, 8);
    const prcopt o = c.atmosphere ? spp_test::spp_options(NVX_SYS_GPS) : spp_synth::plain_options(NVX_SYS_GPS);
    MixPseuObs list{};
    list.nmax = NVX_MIXPSEU_MAX;
    ASSERT_EQ(extractmixpseuobs(s.obs.data(), static_cast<int>(s.obs.size()), &o, s.rs.data(), s.dts.data(),
                                s.var.data(), s.svh.data(), nullptr, &list, 0, nullptr),
              1);
    double start[3] = {0, 0, 0};
    if (!std::isnan(c.offset))
      for (int k = 0; k < 3; ++k) start[k] = s.rr[k] + c.offset;
    sol out{};
    memcpy(out.posvel, start, sizeof start);
    int resflag[NVX_MIXPSEU_MAX];
    double azel[2 * NVX_MIXPSEU_MAX];
    ASSERT_EQ(estpos_pro(&list, nullptr, &o, &out, resflag, azel, nullptr), 1);

    double x[NVX_SPP_NX] = {start[0], start[1], start[2], 0, 0, 0, 0};
    double scale[NVX_MIXPSEU_MAX], v[NVX_SPP_MAXSAT], H[NVX_SPP_MAXSAT * NVX_SPP_NX], var[NVX_SPP_MAXSAT];
    double w[NVX_SPP_MAXSAT], Q[49], Hc[NVX_SPP_MAXSAT * NVX_SPP_NX], Qc[49], vpost[NVX_SPP_MAXSAT], az[2 * NVX_MIXPSEU_MAX];
    int rf[NVX_MIXPSEU_MAX];
    uint8_t used[NVX_SPP_NX];
    for (double &f : scale) f = 1.0;
    double rms = 0, s0 = 0;
    int iter = 0, N = 0;
    for (double d2 = 1.0; d2 >= 1e-4 && iter < NVX_SPP_MAXITER; ++iter) {
      for (double &h : H) h = 0.0;
      N = rescode_excar(&list, &o, nullptr, x, v, H, var, rf, scale, used, az, NVX_SYS_GPS);
      for (int j = 0; j < N; ++j) w[j] = 1.0 / var[j];
      double dx[NVX_SPP_NX];
      ASSERT_EQ(lsq_usedstates(H, w, v, N, dx, Q, &s0, &rms, vpost, Hc, Qc, used), 0);
      d2 = 0;
      for (int j = 0; j < NVX_SPP_NX; ++j) {
        x[j] += dx[j];
        d2 += dx[j] * dx[j];
      }
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(out.posvel[k], x[k]) << c.offset << " " << c.atmosphere;
    EXPECT_EQ(out.dtr[0], x[3] / spp_synth::kC);
    EXPECT_EQ(out.rms, rms);
    EXPECT_EQ(out.niter, iter);
    EXPECT_EQ(out.ns, N);
    for (int i = 0; i < list.n; ++i) {
      EXPECT_EQ(resflag[i], rf[i]);
      EXPECT_EQ(azel[2 * i + 1], az[2 * i + 1]);
    }
    EXPECT_LT(spp_synth::err3(out.posvel, s.rr), 1e-3);
  }
}

TEST(Spp, GdopLimitRejects) {
  Sky s = spp_synth::sky_at(0.0, 0.0, 0.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 8);
  prcopt o = spp_synth::plain_options(NVX_SYS_GPS);
  o.gdopmax = 1.0;  // below any real GDOP
  sol out{};
  EXPECT_EQ(spp_synth::run(s, o, &out), 0);
  EXPECT_EQ(out.stat, 0);
}

TEST(Spp, EighteenResidualsKeepSixteenInTheMaskAndTheVelocity) {
  Sky s = spp_synth::sky_at(45.0, 10.0, 100.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 10);
  spp_synth::add_ring(s, NVX_SYS_GAL, 1, 8, 17.0);
  // Two satellites a little off (inside the chi-square bound): they have the largest residuals.
  s.obs[3].P[0] += 1.5;
  s.obs[12].P[0] -= 1.5;
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS | NVX_SYS_GAL), &out), 1);
  EXPECT_EQ(out.ns, 18);
  int in_mask = 0;
  for (int i = 0; i < NVX_MAXSAT; ++i) in_mask += out.sppmask[i];
  EXPECT_EQ(in_mask, 16);
  EXPECT_EQ(out.sppmask[s.obs[3].sat - 1], 0);
  EXPECT_EQ(out.sppmask[s.obs[12].sat - 1], 0);
  EXPECT_EQ(out.vstat, 5);
}

TEST(SppVelocity, CleanDopplerGivesTheReceiverVelocity) {
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  s.vr[0] = 3.0;
  s.vr[1] = -2.0;
  s.vr[2] = 0.5;
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 5);
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS), &out), 1);
  ASSERT_EQ(out.vstat, 5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.posvel[3 + k], s.vr[k], 1e-3);
  EXPECT_EQ(out.ddtr[3], 0.0);  // Galileo drift untouched
}

TEST(SppVelocity, FiftyMetrePerSecondBlunderIsRemoved) {
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 8);
  s.obs[5].D[0] += static_cast<float>(50.0 / spp_synth::kLamL1);
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS), &out), 1);
  ASSERT_EQ(out.vstat, 5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.posvel[3 + k], 0.0, 1e-3);
}

TEST(SppVelocity, FourSatellitesOfOneSystemGiveNoVelocity) {
  // Position from GPS + Galileo, but Doppler only on four GPS satellites (N = w = 4).
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 4);
  spp_synth::add_ring(s, NVX_SYS_GAL, 1, 5, 20.0);
  for (size_t i = 4; i < s.obs.size(); ++i) s.obs[i].D[0] = 0.0f;
  sol out{};
  ASSERT_EQ(spp_synth::run(s, spp_synth::plain_options(NVX_SYS_GPS | NVX_SYS_GAL), &out), 1);
  EXPECT_NE(out.vstat, 5);
  EXPECT_EQ(out.posvel[3], 0.0);  // no half-converged velocity
}

TEST(SppVelocity, GlonassRowsWeighOneFifthOfGps) {
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_sat(s, NVX_SYS_GPS, 1, 10.0, 40.0);
  spp_synth::add_sat(s, NVX_SYS_GLO, 1, 200.0, 40.0);
  navt nav{};
  geph g{};
  g.sat = satno(NVX_SYS_GLO, 1);
  g.fcn = 1;
  nav.geph = &g;
  nav.ng = nav.ngmax = 1;
  const int resflag[2] = {1, 1};
  const double azel[4] = {10.0 * spp_test::kD2R, 40.0 * spp_test::kD2R, 200.0 * spp_test::kD2R, 40.0 * spp_test::kD2R};
  double scale[NVX_MAXSAT];
  for (double &x : scale) x = 1.0;
  double x[7] = {0}, v[20], H[140], w[20];
  uint8_t used[7];
  int sats[20];
  ASSERT_EQ(resdoppler_ex(s.obs.data(), 2, s.rs.data(), s.dts.data(), &nav, s.rr, x, azel, resflag, v, H, used, w, sats,
                          scale),
            2);
  EXPECT_NEAR(w[1] / w[0], 0.2, 1e-12);
  EXPECT_EQ(used[3] + used[4], 2);
}

TEST(SppConsistency, PairwiseAgreementOfReceiverClockEstimates) {
  // Three estimates, one 50 m off: each sees t = 2 and none is confirmed. Four estimates with
  // three agreeing: those three are confirmed (2/3 > 0.6), the fourth is not.
  for (int nsat : {3, 4}) {
    Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
    spp_synth::add_ring(s, NVX_SYS_GPS, 1, nsat);
    s.obs[0].P[0] += 50.0;
    uint8_t mask[NVX_MAXSAT] = {};
    double frac = 0;
    const int n = geterrpseusat_byspp(s.obs.data(), nsat, s.rs.data(), s.dts.data(), nullptr, s.rr, 10.0, mask, &frac);
    if (nsat == 3) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(frac, 0.0);
    } else {
      EXPECT_EQ(n, 3);
      EXPECT_DOUBLE_EQ(frac, 0.75);
      EXPECT_EQ(mask[s.obs[0].sat - 1], 1);
      EXPECT_EQ(mask[s.obs[1].sat - 1], 0);
    }
    EXPECT_EQ(mask[100], 1);  // unobserved satellites are marked
  }
}

TEST(SppConsistency, AgreementCountsMatchThePairwiseRule) {
  // Satellites seen in one direction (the same troposphere and broadcast ionosphere), so each
  // clock estimate is a common term plus the range bias; the biases put pairs just inside and just outside the 10 m bound, in
  // chains and ties. Truth: every pair compared, the confirmation rule written out.
  const std::vector<std::vector<double>> cases = {
      {0.0, 0.5, 9.9, 19.7, 30.0, 30.2, 30.4, 39.0, 60.0, 200.0},
      {0.0, 10.1, 20.2, 30.3, 40.4},
      {5.0, 5.0, 5.0, 14.95, 15.05, 24.9},
      {0.0, 9.95, 19.9, 29.85, 39.8, 49.75, 59.7},
      {-3.0, 100.0, 6.9, 250.0, -3.0, 3.9, 103.0},
      // More than sixteen: clusters, ties and chains in no order.
      {31.0, 0.0, 9.99, 45.0, 31.0, -12.0, 20.0, 0.0, 64.0, 55.1, 31.0, -2.5, 74.9, 8.0, 120.0,
       19.95, 40.0, 5.0, 85.0, -22.0, 31.0, 10.0, 0.01, 64.0, 29.0, 96.0, -11.9, 50.0, 3.0, 62.5},
  };
  for (const std::vector<double> &bias : cases) {
    Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
    const int n = static_cast<int>(bias.size());
    for (int i = 0; i < n; ++i) spp_synth::add_sat(s, NVX_SYS_GPS, i + 1, 45.0, 45.0, bias[i]);
    uint8_t mask[NVX_MAXSAT] = {};
    double frac = 0;
    const int got = geterrpseusat_byspp(s.obs.data(), n, s.rs.data(), s.dts.data(), nullptr, s.rr, 10.0, mask, &frac);
    int want = 0;
    for (int a = 0; a < n; ++a) {
      int agree = 0;
      for (int b = 0; b < n; ++b) agree += b != a && fabs(bias[a] - bias[b]) < 10.0;
      const int total = n - 1;
      const double need = total >= 4 ? 0.5 : total == 3 ? 0.6 : 0.999;
      const bool confirmed = static_cast<double>(agree) / total > need;
      want += confirmed;
      EXPECT_EQ(mask[s.obs[a].sat - 1], confirmed ? 0 : 1) << "case of " << n << ", satellite " << a;
    }
    EXPECT_EQ(got, want);
    EXPECT_DOUBLE_EQ(frac, static_cast<double>(want) / n);
  }
}

TEST(SppDriver, FailedEpochTakesOverThePreviousPositionWithoutReportingSuccess) {
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 6);
  const prcopt o = spp_synth::plain_options(NVX_SYS_GPS);
  sol out{};
  ASSERT_EQ(spp_synth::run(s, o, &out), 1);
  ASSERT_EQ(out.prev_stat, 5);
  // Ten seconds later only four satellites are left: no estimate, but they agree with the
  // previous position.
  Sky later = s;
  later.obs.resize(4);
  for (obsd &ob : later.obs) ob.time = timeadd(ob.time, 10.0);
  EXPECT_EQ(spp_synth::run(later, o, &out), 0);
  EXPECT_EQ(out.stat, 5);
  EXPECT_NEAR(out.age, 10.0, 1e-6);
  EXPECT_LT(spp_synth::err3(out.posvel, s.rr), 1e-3);
}

TEST(SppDriver, BadEpochsAreRefusedWithoutHarm) {
  const prcopt o = spp_synth::plain_options(NVX_SYS_GPS);
  char msg[64] = "x";
  sol out{};
  EXPECT_EQ(pntpos_ex_new(nullptr, 0, nullptr, &o, &out, msg, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(msg, "no observation data");
  // NaN, zero and absurd pseudoranges, no ephemeris, a repeated satellite: only five good ones.
  Sky s = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 9);
  s.obs[0].P[0] = NAN;
  s.obs[1].P[0] = 0.0;
  s.obs[2].P[0] = 1e12;
  s.svh[3] = 0xFF;  // no ephemeris
  s.obs.push_back(s.obs[8]);
  s.rs.insert(s.rs.end(), s.rs.begin() + 48, s.rs.begin() + 54);
  s.dts.insert(s.dts.end(), {0.0, 0.0});
  s.var.push_back(1.0);
  s.svh.push_back(0);
  EXPECT_EQ(spp_synth::run(s, o, &out), 0);  // four usable left
  EXPECT_EQ(out.stat, 0);
}

// An epoch of 72 observations (the code processor hands on up to twice the list's 71): the first
// 71 make the solution and the 72nd, 5 km off, is not looked at.
TEST(SppDriver, CodeProcessorTakesTheFirst71Observations) {
  Sky big = spp_synth::sky_at(35.0, 139.0, 50.0);
  spp_synth::add_ring(big, NVX_SYS_GPS, 1, 32);
  spp_synth::add_ring(big, NVX_SYS_CMP, 1, 40, 4.0);
  ASSERT_EQ(big.obs.size(), 72u);
  big.obs[71].P[0] += 5000.0;
  const int n = static_cast<int>(big.obs.size());
  std::vector<uint16_t> sats(n);
  std::vector<int32_t> iode(n, 0), toe(n, -1);
  std::vector<uint8_t> zero(NVX_MAXSAT, 0);
  for (int i = 0; i < n; ++i) sats[i] = big.obs[i].sat;
  orbsol os{big.obs[0].time, n, sats.data(), big.svh.data(), zero.data(), zero.data(), big.rs.data(),
            big.dts.data(), big.var.data(), iode.data(), toe.data()};
  obs rover{n, n, big.obs[0].time, big.obs.data()};
  navt nav{};
  nvxlib_fast_processor *fp = nvxlib_create_fast_processor(1, 3);
  nvxlib_spp_processor *spp = nvxlib_create_spp_processor(1, 1);
  ASSERT_NE(fp, nullptr);
  ASSERT_NE(spp, nullptr);
  RTKFast &f = *nvxlib_fast_getfast(fp);
  f.opt = spp_synth::plain_options(NVX_SYS_GPS | NVX_SYS_CMP);
  ASSERT_GE(f.psr.nmax, n);
  nvxlib_spp_process(spp, &rover, &nav, &os, nullptr, &f, nullptr, nullptr);
  EXPECT_EQ(f.psr.sol.stat, 5);
  EXPECT_LT(spp_synth::err3(f.psr.sol.posvel, big.rr), 0.01);
  nvxlib_release_spp_processor(&spp);
  nvxlib_release_fast_processor(&fp);
}

}  // namespace

namespace {

// A receiver moving at 2 m/s east; the second epoch one second later.
spp_synth::Sky moving_sky(const double *rr, const double *vr, double t_add) {
  spp_synth::Sky s;
  for (int k = 0; k < 3; ++k) {
    s.rr[k] = rr[k];
    s.vr[k] = vr[k];
  }
  spp_synth::add_ring(s, NVX_SYS_GPS, 1, 8);
  for (obsd &o : s.obs) o.time = timeadd(o.time, t_add);
  return s;
}

TEST(SppDriver, PositionWithinOneMetreOfThePredictionTakesThePrediction) {
  const spp_synth::Sky start = spp_synth::sky_at(35.0, 139.0, 50.0);
  double pos[3], E[9];
  ecef2pos(start.rr, pos);
  xyz2enu(pos, E);
  const double east[3] = {E[0], E[3], E[6]};
  double vr[3], r2[3];
  for (int k = 0; k < 3; ++k) {
    vr[k] = 2.0 * east[k];
    r2[k] = start.rr[k] + vr[k] + 0.6 * east[k];  // 0.6 m off the prediction
  }
  const prcopt o = spp_synth::plain_options(NVX_SYS_GPS);
  sol out{};
  spp_synth::Sky s1 = moving_sky(start.rr, vr, 0.0);
  ASSERT_EQ(spp_synth::run(s1, o, &out), 1);
  ASSERT_EQ(out.vstat, 5);
  spp_synth::Sky s2 = moving_sky(r2, vr, 1.0);
  ASSERT_EQ(spp_synth::run(s2, o, &out), 1);
  double pred[3];
  for (int k = 0; k < 3; ++k) pred[k] = start.rr[k] + vr[k];
  EXPECT_LT(spp_synth::err3(out.posvel, pred), 1e-3);
  EXPECT_NEAR(spp_synth::err3(out.posvel, r2), 0.6, 1e-3);
}

}  // namespace
