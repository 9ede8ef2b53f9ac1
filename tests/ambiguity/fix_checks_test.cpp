// Ionosphere, ionosphere-free and position checks on simulated DD sets (real broadcast orbits, a
// known 6 m baseline, known integers): with the true integers the re-estimated position is the
// true one and the residual statistics sit at the simulated noise (propagated here by hand); one
// integer off by a cycle moves the position and shows in the residual and ionosphere figures.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "ambiguity/checks/code_misclosure.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/checks/integer_checks.h"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "base/records/dd_groups.hpp"
#include "base/records/ftrinfo_roles.hpp"
#include "tests/ambiguity/sim_dd.h"

namespace {

using sim_dd::Sim;

double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

ArCand blank() {
  ArCand c;
  memset(&c, 0, sizeof c);
  return c;
}

// The set moved to pos: its ranges refer to pos from then on.
std::unique_ptr<ddobs> moved(const ddobs &dd, const double *pos) {
  auto m = std::make_unique<ddobs>(dd);
  udddist(m.get(), pos, 1);
  return m;
}

// Everything the checks say about one integer vector of the single-frequency context.
struct Figures {
  double pos[3] = {0, 0, 0}, posif[3] = {0, 0, 0};
  int ok = 0, okif = 0;
  ArCand c = blank();
};

Figures evaluate(const Sim &s, const std::vector<double> &ints1, const std::vector<double> &intswl) {
  Figures f;
  f.ok = evaluatebxa_once(&s.ctrl, &s.n1, ints1.data(), nullptr, &s.dd, f.pos, nullptr, 0.0);
  f.okif = evaluatebxa_once_IF(&s.ctrl, &s.n1, &s.dd, ints1.data(), &s.wl, intswl.data(), nullptr, f.posif, 0.0,
                               nullptr);
  // Residual statistics at the fixed position, as the candidate evaluation sees them.
  auto at = moved(s.dd, f.pos);
  double w[NVX_AR_MAXRES];
  evaluatebsusxa(&s.ctrl, &s.n1, w, ints1.data(), nullptr, nullptr, at.get(), &f.c, 0.0, nullptr);
  evaluateNIF(&s.ctrl, &s.n1, at.get(), ints1.data(), &s.wl, intswl.data(), nullptr, &f.c, 0.0, nullptr);
  identifyInteger_new(&s.ctrl, at.get(), &s.n1, ints1.data(), nullptr, nullptr, &f.c, &s.wl, 0.0, intswl.data());
  checkiono(&s.ctrl, &s.n1, s.n1.nsel, ints1.data(), &s.wl, s.wl.nsel, intswl.data(), at.get(), nullptr, nullptr, 0,
            nullptr, &f.c);
  anslysispseumisc(&s.ctrl, nullptr, at.get(), &f.c, 0.0);
  return f;
}

TEST(FixChecksSimulated, TrueIntegersGiveTheTruePositionWithoutNoise) {
  const Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  ASSERT_GE(s.n1.nsel, 6);
  const Figures f = evaluate(s, s.ints1, s.intswl);
  ASSERT_EQ(f.ok, 1);
  ASSERT_EQ(f.okif, 1);
  // The set's distances were formed 0.54 m off the rover; one step lands on it (the range is
  // linearised once, so a residual of the second order in the offset stays).
  EXPECT_LT(dist3(f.pos, s.truth), 1e-3);
  EXPECT_LT(dist3(f.posif, s.truth), 1e-3);
  EXPECT_LT(f.c.rmsph, 1e-4);
  EXPECT_LT(f.c.rmsphw, 1e-4);
  EXPECT_LT(f.c.ifrms, 1e-4);
  EXPECT_EQ(f.c.fr25, 1.0f);
  EXPECT_EQ(f.c.pairok, 1.0f);
  EXPECT_GT(f.c.npairs, 10);
  EXPECT_LT(f.c.gfrms, 1e-4);
  EXPECT_EQ(f.c.codebadfr, 0.0f);
  EXPECT_EQ(f.c.codebad, 0);
}

TEST(FixChecksSimulated, ResidualStatisticsSitAtThePropagatedNoise) {
  // Single-difference phase noise s on each frequency: a DD carrier residual has sigma
  // sqrt(2) s, the ionosphere-free one sqrt(2 (c1^2 + c2^2)) s with c1 = f1^2/(f1^2 - f2^2),
  // c2 = f2^2/(f1^2 - f2^2). Post-fit residuals lose 3 of n degrees of freedom to the position.
  const double sigma = 0.003;
  const double f1 = sim_dd::kF1, f2 = sim_dd::kF2;
  const double c1 = f1 * f1 / (f1 * f1 - f2 * f2), c2 = f2 * f2 / (f1 * f1 - f2 * f2);
  double ms = 0, msif = 0, want = 0, wantif = 0, poserr = 0;
  int sets = 0;
  for (unsigned seed = 1; seed <= 40; seed++) {
    sim_dd::Options o;
    o.phase_noise = sigma;
    o.code_noise = 0.3;
    o.seed = seed;
    const Sim s = sim_dd::make(o);
    ASSERT_TRUE(s.ok);
    const Figures f = evaluate(s, s.ints1, s.intswl);
    ASSERT_EQ(f.ok, 1);
    const int n = s.n1.nsel;
    // The DD residuals share the reference's noise: n residuals of variance 2 s^2 with
    // covariance s^2; the least-squares fit removes 3 dimensions of it (on average).
    const double tr = n * 2.0 * sigma * sigma;  // trace of the DD covariance
    const double kept = (n - 3.0) / n;
    want += tr * kept / n;
    wantif += tr * kept / n * (c1 * c1 + c2 * c2);
    ms += f.c.rmsph * f.c.rmsph;
    msif += f.c.ifrms * f.c.ifrms;
    poserr += dist3(f.pos, s.truth);
    EXPECT_EQ(f.c.codebadfr, 0.0f);
    sets++;
  }
  printf("  simulated noise 3 mm: rmsph %.4f m (expected %.4f), ifrms %.4f m (expected %.4f), mean position "
         "error %.4f m over %d sets\n",
         sqrt(ms / sets), sqrt(want / sets), sqrt(msif / sets), sqrt(wantif / sets), poserr / sets, sets);
  EXPECT_NEAR(sqrt(ms / sets), sqrt(want / sets), 0.15 * sqrt(want / sets));
  // The ionosphere-free residuals are taken at the carrier-fit position, not fitted themselves.
  EXPECT_GT(sqrt(msif / sets), sqrt(wantif / sets) * 0.85);
  EXPECT_LT(sqrt(msif / sets), sqrt(2 * sigma * sigma * (c1 * c1 + c2 * c2)) * 1.15);
}

TEST(FixChecksSimulated, OneIntegerOffByOneCycleMovesThePositionAndTheStatistics) {
  const Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  const Figures right = evaluate(s, s.ints1, s.intswl);
  const double lam1 = sim_dd::kC / sim_dd::kF1, lam2 = sim_dd::kC / sim_dd::kF2;
  const double gfc = (sim_dd::kF1 / sim_dd::kF2) * (sim_dd::kF1 / sim_dd::kF2) - 1.0;
  // N1 one cycle off with the wide lane kept moves N2 too: the geometry-free value moves by
  // lam2 - lam1, i.e. 1 m of G and (lam2 - lam1) / (lam1 gfc) cycles of I. With the wide lane
  // moved along N2 stays: lam1, i.e. lam1 / (lam2 - lam1) m of G and 1 / gfc cycles.
  struct Variant {
    const char *name;
    double dwl, G, I;
  } variants[] = {{"wide lane kept", 0.0, 1.0, (lam2 - lam1) / (lam1 * gfc)},
                  {"wide lane moved", 1.0, lam1 / (lam2 - lam1), 1.0 / gfc}};
  for (const Variant &v : variants) {
    printf("  one L1 cycle off on each satellite in turn, %s:\n", v.name);
    double minmove = 1e9, pairok = 0;
    for (int i = 0; i < s.n1.nsel; i++) {
      std::vector<double> ints = s.ints1, wl = s.intswl;
      ints[i] += 1.0;
      wl[i] += v.dwl;
      const Figures f = evaluate(s, ints, wl);
      ASSERT_EQ(f.ok, 1);
      const double move = dist3(f.pos, right.pos);
      minmove = std::min(minmove, move);
      pairok += f.c.pairok / s.n1.nsel;
      int j = 0;
      while (s.dd.sd[j].sat != s.n1.sel[i].sat) j++;
      printf("   sat %2d el %4.1f: position %.3f m, rmsph %.4f m, fr25 %.3f, ifrms %.3f m, gfmax %.3f m, ion95 %.3f "
             "cyc, pairok %.2f\n",
             s.n1.sel[i].sat, s.dd.sd[j].elr * 180 / M_PI, move, f.c.rmsph, f.c.fr25, f.c.ifrms, f.c.gfmax,
             f.c.ion95, f.c.pairok);
      EXPECT_GT(f.c.rmsph, 0.01);
      EXPECT_GT(f.c.ifrms, 0.02);
      EXPECT_NEAR(f.c.gfmax, v.G, 1e-4);
      EXPECT_NEAR(f.c.ion95, v.I, 1e-4);
      EXPECT_LT(f.c.fr25, 1.0f);
    }
    EXPECT_GT(minmove, 0.01);
    if (v.dwl != 0.0) {
      EXPECT_LT(pairok, 1.0);
    }
    printf("   mean pairok %.3f\n", pairok);
  }
}

TEST(FixChecksSimulated, ExactlyThreeRowsSolveWithoutRedundancy) {
  sim_dd::Options o;
  o.maxsat = 4;
  const Sim s = sim_dd::make(o);
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.n1.nsel, 3);
  double pos[3];
  ASSERT_EQ(evaluatebxa_once(&s.ctrl, &s.n1, s.ints1.data(), nullptr, &s.dd, pos, nullptr, 0.0), 1);
  EXPECT_LT(dist3(pos, s.truth), 1e-3);
  // Two rows: no position.
  ArContext two = s.n1;
  two.nsel = 2;
  EXPECT_EQ(evaluatebxa_once(&s.ctrl, &two, s.ints1.data(), nullptr, &s.dd, pos, nullptr, 0.0), 0);
}

TEST(FixChecksSimulated, GainAndPostFitOfTheUncalledPositionCheck) {
  const Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  double H[3 * NVX_AR_MAXRES], w[NVX_AR_MAXRES], K[3 * NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES];
  ASSERT_EQ(getCommonY(&s.ctrl, &s.n1, &s.dd, H, w, K, sats, nullptr), 1);
  // K H = I.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      double x = 0;
      for (int r = 0; r < s.n1.nsel; r++) x += K[i + 3 * r] * H[3 * r + j];
      EXPECT_NEAR(x, i == j ? 1.0 : 0.0, 1e-9);
    }
  ArCand c = blank();
  const double ref[3] = {s.truth[0] + 0.03, s.truth[1], s.truth[2] - 0.04};
  ASSERT_EQ(evaluatebxa(&s.ctrl, &s.n1, K, H, w, nullptr, s.ints1.data(), ref, 0.0, &s.dd, &c, nullptr), 1);
  EXPECT_LT(dist3(c.bxapos, s.truth), 1e-3);
  EXPECT_LT(c.bxasig, 1e-4);
  EXPECT_NEAR(c.dbxa, 0.05, 1e-3);
  EXPECT_EQ(evaluatebxa(&s.ctrl, &s.n1, nullptr, H, w, nullptr, s.ints1.data(), ref, 0.0, &s.dd, &c, nullptr), 0);
  EXPECT_EQ(getCommonY(&s.ctrl, &s.n1, &s.dd, H, w, nullptr, sats, nullptr), 1);  // gain not asked
}

TEST(FixChecksSimulated, ResidualFormersCountTheirStepsAndCodeRowsSkipAFarSlot) {
  Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  ftrprocinfo info{};
  double v[NVX_AR_MAXRES], v2[NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES];
  const int n = formfixres(s.ctrl.sats, s.ctrl.nsat, nullptr, &s.opt, &s.n1, &s.dd, s.ints1.data(), nullptr, 0.0,
                           nullptr, nullptr, nullptr, v, 1, sats, 0, &info);
  EXPECT_EQ(n, s.n1.nsel);
  formifres(&s.ctrl, &s.n1, &s.dd, s.ints1.data(), &s.wl, s.intswl.data(), nullptr, nullptr, 0.0, nullptr, v2, sats,
            &info);
  EXPECT_EQ(info.nstep, 2);
  EXPECT_EQ(info.trace, (1u << 23) | (1u << 22));
  // The first listed satellite's L1 code 40 m off: its row comes from L2 instead.
  int j = 0;
  while (s.dd.sd[j].sat != s.n1.sel[0].sat) j++;
  const int ir = s.dd.refidx[0];
  const sdobs &e = s.dd.sd[j], &ref = s.dd.sd[ir];
  s.dd.sd[j].P[1] -= 0.5;  // tells the L2 row from the L1 one
  const double l2 = ((e.rho + e.dist) - (ref.rho + ref.dist) + ref.P[1] - e.P[1]) * sin(e.elr);
  s.dd.sd[j].P[0] += 40.0;
  formfixres(s.ctrl.sats, s.ctrl.nsat, nullptr, &s.opt, &s.n1, &s.dd, s.ints1.data(), nullptr, 0.0, nullptr,
             nullptr, nullptr, v2, 1, sats, 0, nullptr);
  EXPECT_NEAR(v2[0], l2, 1e-9);
  EXPECT_NE(v2[0], v[0]);
  // Both slots far off: no row for it.
  s.dd.sd[j].P[1] += 40.0;
  EXPECT_EQ(formfixres(s.ctrl.sats, s.ctrl.nsat, nullptr, &s.opt, &s.n1, &s.dd, s.ints1.data(), nullptr, 0.0,
                       nullptr, nullptr, nullptr, v2, 1, sats, 0, nullptr),
            n - 1);
}

TEST(FixChecksSimulated, AverageRowsAndTheirStatistics) {
  Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  // Running averages 0.1 cycle off the wide-lane integers (every other one 0.4 off).
  for (int i = 0; i < s.wl.nsel; i++) {
    for (ftrinfo &f : s.sats)
      if (f.sat == s.wl.sel[i].sat) {
        f.mwavg[0] = static_cast<float>(s.intswl[i] + (i % 2 ? 0.4 : 0.1));
        f.mwcnt[0] = 10;
      }
  }
  ArCand c = blank();
  evaluatebsusxa(&s.ctrl, &s.wl, nullptr, s.intswl.data(), nullptr, nullptr, &s.dd, &c, 0.0, nullptr);
  const int n = s.wl.nsel, nfar = n / 2, nnear = n - nfar;
  EXPECT_EQ(c.navgnw, n);
  EXPECT_NEAR(c.msavgnw, (nnear * 0.01 + nfar * 0.16) / n, 1e-4);  // averages are floats
  EXPECT_NEAR(c.fr03, static_cast<float>(nnear) / n, 1e-6);
}

TEST(IonosphereChecks, PairWeightTableAndLimit) {
  using orbilink::detail::iono_pair_g;
  using orbilink::detail::iono_pair_limit;
  EXPECT_EQ(iono_pair_g(21.9), 0.0);
  EXPECT_DOUBLE_EQ(iono_pair_g(30.0), 0.111111);
  EXPECT_DOUBLE_EQ(iono_pair_g(31.9), 0.111111);
  EXPECT_DOUBLE_EQ(iono_pair_g(60.0), 0.666667);
  EXPECT_DOUBLE_EQ(iono_pair_g(90.0), 0.96878);
  EXPECT_DOUBLE_EQ(iono_pair_g(91.0), 1.0);
  // Every edge, the doubles next to it and points between: the weight of the last edge at or
  // below D, as the plain scan over the edge table finds it.
  const double edges[34] = {22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54,
                            56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 91};
  const double weights[34] = {0.021449, 0.036722, 0.056955, 0.08192,  0.111111, 0.143864, 0.179451,
                              0.217153, 0.2563,   0.296296, 0.33663,  0.376874, 0.41668,  0.455773,
                              0.493939, 0.531017, 0.566893, 0.601489, 0.634754, 0.666667, 0.697221,
                              0.726426, 0.754305, 0.780887, 0.806209, 0.830313, 0.853242, 0.875044,
                              0.895765, 0.915452, 0.934153, 0.951914, 0.96878,  1.0};
  auto scan = [&](double D) {
    double w = 0.0;
    for (int i = 0; i < 34; i++)
      if (D >= edges[i]) w = weights[i];
    return w;
  };
  std::vector<double> probes = {-5.0, 0.0, 21.999, 86.5, 89.0, 90.999999, 95.0, 180.0, NAN};
  for (double e : edges)
    for (double d : {nextafter(e, -1e9), e, nextafter(e, 1e9), e + 0.5, e + 1.0, e + 1.999999})
      probes.push_back(d);
  for (double D : probes) EXPECT_EQ(iono_pair_g(D), scan(D)) << "D " << D;
  EXPECT_EQ(iono_pair_g(NAN), 0.0);
  // Both at 10 degrees: 0.0264 W + 0.25.
  EXPECT_DOUBLE_EQ(iono_pair_limit(10.0, 50.0, 0.0), 0.0264 * 50.0 + 0.25);
  const double g = 0.111111;
  EXPECT_DOUBLE_EQ(iono_pair_limit(30.0, 90.0, 20.0), (0.0264 - 0.0264 * g) * 90 + 0.0528 * 20 + 0.25 + 6 * g / 30);
}

TEST(IonosphereChecks, EstimatedIonosphereQuantilesAndTheSwitch) {
  sim_dd::Options o;
  o.iono_m = 0.5;
  Sim s = sim_dd::make(o);
  ASSERT_TRUE(s.ok);
  ArCand c = blank();
  c.ion4 = c.ion95 = c.ionmed = 9.0f;
  EXPECT_EQ(checkiono_sf(&s.ctrl, &s.n1, s.n1.nsel, &s.dd, s.iono.data(), &c), 0);  // not estimated
  EXPECT_EQ(c.ion4, 0.0f);
  EXPECT_EQ(c.ionmed, 0.0f);
  s.opt.ionoopt = 4;
  ASSERT_EQ(checkiono_sf(&s.ctrl, &s.n1, s.n1.nsel, &s.dd, s.iono.data(), &c), 1);
  std::vector<double> v;
  for (int i = 0; i < s.n1.nsel; i++)
    for (size_t k = 0; k < s.sats.size(); k++)
      if (s.sats[k].sat == s.n1.sel[i].sat) v.push_back(fabs(s.iono[k]) / (sim_dd::kC / sim_dd::kF1));
  std::sort(v.begin(), v.end());
  const int n = static_cast<int>(v.size());
  EXPECT_NEAR(c.ion4, v[3], 1e-5);
  EXPECT_NEAR(c.ion95, v[static_cast<int>(floor(0.95 * (n - 1) + 0.5))], 1e-5);
  EXPECT_NEAR(c.ionmed, n % 2 ? v[(n - 1) / 2] : v[n / 2 - 1], 1e-5);
  EXPECT_NEAR(c.noisemean, 0.003, 1e-6);
  // Three or fewer values from the geometry-free check leave the quantiles as they were.
  ArContext three = s.n1;
  three.nsel = 3;
  c.ion4 = 7.0f;
  checkiono(&s.ctrl, &three, 3, s.ints1.data(), &s.wl, s.wl.nsel, s.intswl.data(), &s.dd, nullptr, nullptr, 0,
            s.iono.data(), &c);
  EXPECT_EQ(c.ion4, 7.0f);
  EXPECT_EQ(c.npairs, 0);
}

TEST(IonosphereChecks, TheImpliedIonosphereIsTheSimulatedOne) {
  // Without an estimated ionosphere the geometry-free value with the true integers is the
  // ionosphere difference of the pair itself: I = DD slant ionosphere / lambda1 (cycles).
  sim_dd::Options o;
  o.iono_m = 0.2;
  const Sim s = sim_dd::make(o);
  ASSERT_TRUE(s.ok);
  ArCand c = blank();
  checkiono(&s.ctrl, &s.n1, s.n1.nsel, s.ints1.data(), &s.wl, s.wl.nsel, s.intswl.data(), &s.dd, nullptr, nullptr, 0,
            nullptr, &c);
  const int ir = s.dd.refidx[0];
  std::vector<double> I, G;
  const double lam1 = sim_dd::kC / sim_dd::kF1, lam2 = sim_dd::kC / sim_dd::kF2;
  for (int i = 0; i < s.n1.nsel; i++)
    for (size_t k = 0; k < s.sats.size(); k++)
      if (s.sats[k].sat == s.n1.sel[i].sat) {
        const double dI = s.iono[ir] - s.iono[k];  // reference minus entry, m on L1
        I.push_back(fabs(dI / lam1));
        const double gfc = (sim_dd::kF1 / sim_dd::kF2) * (sim_dd::kF1 / sim_dd::kF2) - 1.0;
        G.push_back(dI * gfc / (lam1 - lam2));
      }
  double gmax = 0, ss = 0;
  for (double x : G) {
    gmax = std::max(gmax, fabs(x));
    ss += x * x;
  }
  std::sort(I.begin(), I.end());
  EXPECT_NEAR(c.gfmax, gmax, 1e-5);
  EXPECT_NEAR(c.gfrms, sqrt(ss / G.size()), 1e-5);
  EXPECT_NEAR(c.ion4, I[3], 1e-5);
}

}  // namespace

namespace {

TEST(FixChecksSimulated, ASetMovedToAPositionGivesThatPositionsResiduals) {
  // The distances of the set were formed 0.54 m off the rover; moved to the rover (udddist),
  // every residual former sees the rover's ranges: the carrier residuals with the true integers
  // vanish there, for the integer checks as for the fix checks.
  const Sim s = sim_dd::make();
  ASSERT_TRUE(s.ok);
  double rc[NVX_AR_MAXRES], rm[NVX_AR_MAXRES], v[NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES], slots[NVX_AR_MAXRES];
  auto worst = [](const double *x, int n) {
    double w = 0;
    for (int i = 0; i < n; i++) w = std::max(w, fabs(x[i]));
    return w;
  };
  for (int moved_to_truth = 0; moved_to_truth < 2; moved_to_truth++) {
    const std::unique_ptr<ddobs> at = moved(s.dd, moved_to_truth ? s.truth : s.dd.rr);
    const int n = checkLNint_new(&s.ctrl, at.get(), &s.n1, s.ints1.data(), nullptr, nullptr, nullptr, nullptr, 0.0,
                                 rc, rm, nullptr, sats, slots, nullptr, nullptr, nullptr, 1);
    const int m = formfixres(s.ctrl.sats, s.ctrl.nsat, nullptr, &s.opt, &s.n1, at.get(), s.ints1.data(), nullptr, 0.0,
                             nullptr, nullptr, nullptr, v, 0, sats, 0, nullptr);
    ASSERT_EQ(n, s.n1.nsel);
    ASSERT_EQ(m, s.n1.nsel);
    if (moved_to_truth) {
      EXPECT_LT(worst(rm, n), 1e-6);
      EXPECT_LT(worst(v, m), 1e-6);
    } else {
      EXPECT_GT(worst(rm, n), 0.05);
      EXPECT_GT(worst(v, m), 0.05);
    }
  }
}

}  // namespace

namespace {

// The checks with the evaluation's lookup table (built once per evaluation) give, byte for byte,
// what the exported checks give by searching the set and the filter for every satellite: on a
// set where filter and set list the satellites in different orders, a satellite repeated in the
// set (the first entry holds), a set satellite the filter lacks and a satellite number beyond
// the table (searched), each for the true integers and one off by a cycle, with the ionosphere
// estimated and not.
TEST(FixChecksSimulated, LookupTableGivesTheFiguresOfTheSearch) {
  enum Change { kNone, kFilterReversed, kRepeated, kFilterLacksOne, kBeyondTable };
  const struct {
    const char *name;
    Change change;
  } cases[] = {{"as simulated", kNone},
               {"filter in reverse order", kFilterReversed},
               {"a satellite twice in the set", kRepeated},
               {"a set satellite without filter entry", kFilterLacksOne},
               {"a satellite number beyond the table", kBeyondTable}};
  for (const auto &cs : cases) {
    for (const uint8_t ionoopt : {0, 4}) {
      SCOPED_TRACE(testing::Message() << cs.name << ", ionoopt " << int(ionoopt));
      sim_dd::Options o;
      o.iono_m = 0.3;
      Sim s = sim_dd::make(o);
      ASSERT_TRUE(s.ok);
      s.opt.ionoopt = ionoopt;
      ASSERT_GE(s.dd.n, 5);
      const int last = s.dd.n - 1;
      switch (cs.change) {
        case kFilterReversed:
          std::reverse(s.sats.begin(), s.sats.end());
          std::reverse(s.iono.begin(), s.iono.end());
          break;
        case kRepeated:
          s.dd.sd[last].sat = s.n1.sel[0].sat;
          break;
        case kFilterLacksOne:
          s.ctrl.nsat--;  // the filter's last satellite is gone, the set keeps it
          break;
        case kBeyondTable:
          for (ftrinfo &f : s.sats)
            if (f.sat == s.dd.sd[last].sat) f.sat = 300;
          s.dd.sd[last].sat = 300;
          break;
        case kNone:
          break;
      }
      s.ctrl.sats = s.sats.data();
      orbilink::detail::FixedSetValues fixed;
      orbilink::detail::fixed_set_values(s.dd, s.ctrl.sats, s.ctrl.nsat, &fixed);
      for (int off = 0; off < 2; off++) {
        SCOPED_TRACE(off ? "one integer off" : "true integers");
        std::vector<double> ints = s.ints1;
        ints[1] += off;
        const auto at = moved(s.dd, s.truth);
        ArCand a = blank(), b = blank();
        double wa[NVX_AR_MAXRES] = {}, wb[NVX_AR_MAXRES] = {};
        EXPECT_EQ(evaluatebsusxa(&s.ctrl, &s.n1, wa, ints.data(), nullptr, s.iono.data(), at.get(), &a, 0.0, nullptr),
                  orbilink::detail::evaluate_bsusxa(&s.ctrl, &s.n1, wb, ints.data(), nullptr, s.iono.data(), at.get(),
                                                    &b, 0.0, nullptr, &fixed));
        EXPECT_EQ(checkiono(&s.ctrl, &s.n1, s.n1.nsel, ints.data(), &s.wl, s.wl.nsel, s.intswl.data(), at.get(),
                            nullptr, nullptr, 0, s.iono.data(), &a),
                  orbilink::detail::check_iono(&s.ctrl, &s.n1, s.n1.nsel, ints.data(), &s.wl, s.wl.nsel,
                                               s.intswl.data(), at.get(), nullptr, nullptr, 0, s.iono.data(), &b,
                                               &fixed));
        EXPECT_EQ(checkiono_sf(&s.ctrl, &s.n1, s.n1.nsel, at.get(), s.iono.data(), &a),
                  orbilink::detail::check_iono_sf(&s.ctrl, &s.n1, s.n1.nsel, at.get(), s.iono.data(), &b, &fixed));
        EXPECT_EQ(evaluateNIF(&s.ctrl, &s.n1, at.get(), ints.data(), &s.wl, s.intswl.data(), nullptr, &a, 0.0,
                              nullptr),
                  orbilink::detail::evaluate_nif(&s.ctrl, &s.n1, at.get(), ints.data(), &s.wl, s.intswl.data(),
                                                 nullptr, &b, 0.0, nullptr, &fixed));
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
        EXPECT_EQ(memcmp(wa, wb, sizeof wa), 0);
        EXPECT_GT(a.rmsph, 0.0f);  // the figures were formed at all
        EXPECT_GT(a.ifrms, 0.0f);
      }
    }
  }
}

}  // namespace

namespace {

// evaluatebsusxa's figures from its three former runs made one by one, each former ordering
// the set and selection itself.
void residual_figures_one_by_one(const ArCtrl &c, const ArContext &ctx, const double *ints, const ddobs &dd,
                                 ArCand *cand, double *wout) {
  auto sumsq = [](const double *v, const double *w, int n) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += v[i] * v[i] * (w ? w[i] : 1.0);
    return s;
  };
  double v[NVX_AR_MAXRES], w[NVX_AR_MAXRES];
  int n = formfixres(c.sats, c.nsat, c.ionotropblk, c.ftropt, &ctx, &dd, ints, nullptr, 0.0, nullptr, nullptr, w, v,
                     0, nullptr, 0, nullptr);
  if (n > 0) {
    memcpy(wout, w, sizeof(double) * n);
    cand->rmsphw = static_cast<float>(sqrt(sumsq(v, w, n) / n));
    cand->rmsph = static_cast<float>(sqrt(sumsq(v, nullptr, n) / n));
  }
  n = formfixres(c.sats, c.nsat, c.ionotropblk, c.ftropt, &ctx, &dd, ints, nullptr, 0.0, nullptr, nullptr, nullptr, v,
                 1, nullptr, 0, nullptr);
  if (n > 0) cand->rmscode = static_cast<float>(sqrt(sumsq(v, nullptr, n) / n));
  n = formfixres(c.sats, c.nsat, c.ionotropblk, c.ftropt, &ctx, &dd, ints, nullptr, 0.0, nullptr, nullptr, nullptr, v,
                 0, nullptr, 1, nullptr);
  if (n > 0) {
    const float ms = static_cast<float>(sumsq(v, nullptr, n) / n);
    if (ctx.armode == 2 || ctx.armode == 3) {
      int small = 0;
      for (int i = 0; i < n; i++) small += fabs(v[i]) < 0.3;
      cand->msavgnw = ms;
      cand->fr03 = static_cast<float>(small) / n;
      cand->navgnw = static_cast<uint8_t>(std::min(n, 255));
    } else if (ctx.armode == 1) {
      cand->msavgn = ms;
      cand->navgn = static_cast<uint8_t>(std::min(n, 255));
    }
  }
}

// The residual formers take the listed ambiguities group after group (GPS, BeiDou, GLONASS,
// Galileo), in list order within a group, leaving out each group's reference and entries of a
// group without reference. The expected rows are the plain double loop over groups and list.
TEST(FixChecksSimulated, RowsComeGroupAfterGroupInListOrder) {
  const struct {
    const char *name;
    bool reverse_list;    // list in reverse set order
    bool gal_reference;   // the Galileo entries have a reference
    bool list_reference;  // the GPS reference is listed too
  } cases[] = {{"two groups", false, true, false},
               {"two groups, list reversed", true, true, false},
               {"second group without reference", false, false, false},
               {"reference listed", true, true, true}};
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    Sim s = sim_dd::make();
    ASSERT_TRUE(s.ok);
    ASSERT_GE(s.dd.n, 8);
    // Every third non-reference entry becomes a Galileo one (only the set's system field: the
    // formers group by it); the first of them is the Galileo reference.
    int galref = -1;
    for (int j = 0; j < s.dd.n; j++) {
      if (j == s.dd.refidx[0] || j % 3 != 1) continue;
      s.dd.sd[j].sys = NVX_SYS_GAL;
      if (galref < 0) galref = j;
    }
    s.dd.refidx[3] = cs.gal_reference ? galref : -1;
    ArContext ctx = s.n1;
    std::vector<double> ints = s.ints1;
    if (cs.reverse_list) {
      std::reverse(ctx.sel, ctx.sel + ctx.nsel);
      std::reverse(ints.begin(), ints.end());
    }
    if (cs.list_reference && ctx.nsel < NVX_AR_MAXSEL) {
      ctx.sel[ctx.nsel++] = ArSelItem{static_cast<uint8_t>(s.dd.sd[s.dd.refidx[0]].sat), 9, 0.0f};
      ints.push_back(0.0);
    }
    std::vector<int> expected;
    const int groupsys[NVX_DD_NGROUP] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GAL};
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      const int ir = s.dd.refidx[g];
      if (ir < 0) continue;
      for (int i = 0; i < ctx.nsel; i++)
        for (int j = 0; j < s.dd.n; j++)
          if (s.dd.sd[j].sat == ctx.sel[i].sat) {
            if (j != ir && s.dd.sd[j].sys == groupsys[g]) expected.push_back(ctx.sel[i].sat);
            break;
          }
    }
    double v[NVX_AR_MAXRES], w[NVX_AR_MAXRES];
    uint8_t sats[NVX_AR_MAXRES];
    const int n = formfixres(s.ctrl.sats, s.ctrl.nsat, nullptr, &s.opt, &ctx, &s.dd, ints.data(), nullptr, 0.0,
                             nullptr, nullptr, w, v, 0, sats, 0, nullptr);
    ASSERT_EQ(n, static_cast<int>(expected.size()));
    for (int r = 0; r < n; r++) EXPECT_EQ(sats[r], expected[r]) << "row " << r;
    // The same rows with the evaluation's table: the weights by entry equal the computed ones.
    orbilink::detail::FixedSetValues fixed;
    orbilink::detail::fixed_set_values(s.dd, s.ctrl.sats, s.ctrl.nsat, &fixed);
    ArCand a = blank(), b = blank();
    double wa[NVX_AR_MAXRES] = {}, wb[NVX_AR_MAXRES] = {};
    evaluatebsusxa(&s.ctrl, &ctx, wa, ints.data(), nullptr, nullptr, &s.dd, &a, 0.0, nullptr);
    orbilink::detail::evaluate_bsusxa(&s.ctrl, &ctx, wb, ints.data(), nullptr, nullptr, &s.dd, &b, 0.0, nullptr,
                                      &fixed);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(memcmp(wa, wb, sizeof wa), 0);
    // The check's runs share one order of the set and selection: the figures of runs that each
    // make their own.
    ArCand one = blank();
    double wone[NVX_AR_MAXRES] = {};
    residual_figures_one_by_one(s.ctrl, ctx, ints.data(), s.dd, &one, wone);
    EXPECT_GT(one.rmsph, 0.0f);
    EXPECT_GT(one.rmscode, 0.0f);
    EXPECT_EQ(memcmp(&a, &one, sizeof a), 0);
    EXPECT_EQ(memcmp(wa, wone, sizeof wa), 0);
    auto elevation = [&](int sat) {
      for (int j = 0; j < s.dd.n; j++)
        if (s.dd.sd[j].sat == sat) return s.dd.sd[j].elr;
      return -1.0;
    };
    for (int r = 0; r < n; r++) EXPECT_NEAR(wb[r], pow(sin(elevation(sats[r])), 2), 1e-12) << "row " << r;
  }
}

}  // namespace

namespace {

// The geometry-free check takes one value per pair of a listed base-frequency ambiguity and a
// listed wide lane of the same satellite, whatever the lists' order: with the wide lanes in
// reverse order, or an entry listed twice, the values are those of the plain nested search
// over both lists (counted here), so every same-group pair of them is examined.
TEST(IonosphereChecks, ValuesPairEveryListedAmbiguityWithItsSatellitesWideLanes) {
  enum Change { kNone, kWideReversed, kWideTwice, kBaseTwice };
  const struct {
    const char *name;
    Change change;
  } cases[] = {{"as simulated", kNone},
               {"wide lanes reversed", kWideReversed},
               {"a wide lane listed twice", kWideTwice},
               {"a base ambiguity listed twice", kBaseTwice}};
  sim_dd::Options o;
  o.iono_m = 0.2;
  const Sim s = sim_dd::make(o);
  ASSERT_TRUE(s.ok);
  ArCand ref = blank();
  checkiono(&s.ctrl, &s.n1, s.n1.nsel, s.ints1.data(), &s.wl, s.wl.nsel, s.intswl.data(), &s.dd, nullptr, nullptr, 0,
            nullptr, &ref);
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    ArContext n1 = s.n1, wl = s.wl;
    std::vector<double> ints = s.ints1, wlints = s.intswl;
    switch (cs.change) {
      case kWideReversed:
        std::reverse(wl.sel, wl.sel + wl.nsel);
        std::reverse(wlints.begin(), wlints.end());
        break;
      case kWideTwice:
        wl.sel[wl.nsel++] = wl.sel[2];
        wlints.push_back(wlints[2]);
        break;
      case kBaseTwice:
        n1.sel[n1.nsel++] = n1.sel[1];
        ints.push_back(ints[1]);
        break;
      case kNone:
        break;
    }
    int pairs = 0;
    for (int i = 0; i < n1.nsel; i++)
      for (int iw = 0; iw < wl.nsel; iw++) pairs += n1.sel[i].sat == wl.sel[iw].sat;
    ArCand c = blank();
    checkiono(&s.ctrl, &n1, n1.nsel, ints.data(), &wl, wl.nsel, wlints.data(), &s.dd, nullptr, nullptr, 0, nullptr,
              &c);
    EXPECT_EQ(c.npairs, pairs * (pairs - 1) / 2);
    EXPECT_EQ(c.gfmax, ref.gfmax);  // a repeated value leaves the largest as it is
    if (cs.change == kWideReversed) {
      EXPECT_EQ(c.gfrms, ref.gfrms);
      EXPECT_EQ(c.ion4, ref.ion4);
    }
  }
}

// The ionosphere check as one search per candidate: every entry of each group, its listed base
// ambiguities and its wide lanes searched in list order, the values' statistics after them.
int check_iono_searched(const ArCtrl *ctrl, const ArContext *ctx, int n1, const double *ints, const ArContext *wl,
                        int nwl, const double *wlints, const ddobs *dd, const double *glov,
                        const nvx_param_item *params, int nparams, const double *iono, ArCand *cand) {
  if (!ctrl || !ctx || !ints || !wl || !wlints || !dd || !cand) return 1;
  constexpr double kDeg = 180.0 / M_PI;
  auto slot = [](const sdobs &x, int f) { return f >= 0 && f < 5 && x.fslot[f] >= 0 && x.fslot[f] < NVX_SD_NFREQ; };
  auto comb = [](const sdobs &x, int l) { return l >= 0 && l < 5 && x.nwslot[l] >= 0 && x.nwslot[l] < NVX_SD_NCOMB; };
  auto sub = [](int i) { return i >= 0 && i < NVX_FTR_NAMB; };
  const double *gl = ctrl->ionotropblk;
  const ftropt *opt = ctrl->ftropt;
  auto gv = [&](int f) { return gl ? gl[f + 1] : 0.0; };
  const bool est = opt && opt->ionoopt == 4 && iono;
  struct Value {
    double I, G, el, az;
    int group;
  };
  std::vector<Value> val;
  double noise = 0.0;
  const int ns = std::min({ctx->nsel, NVX_AR_MAXSEL, n1}), nw = std::min({wl->nsel, NVX_AR_MAXSEL, nwl});
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = dd->refidx[g];
    if (ir < 0 || ir >= dd->n || ir >= NVX_DD_MAXSAT) continue;
    const sdobs &ref = dd->sd[ir];
    for (int j = 0; j < dd->n && j < NVX_DD_MAXSAT; j++) {
      const sdobs &e = dd->sd[j];
      if (j == ir || e.sys != orbilink::group_sys(g)) continue;
      int k = -1;
      for (int q = 0; q < ctrl->nsat && k < 0; q++)
        if (ctrl->sats[q].sat == e.sat) k = q;
      if (k < 0) continue;
      const ftrinfo &st = ctrl->sats[k];
      for (int i = 0; i < ns; i++) {
        if (ctx->sel[i].sat != e.sat || getfatherambtype(ctx->sel[i].type) != 1) continue;
        for (int iw = 0; iw < nw && val.size() < NVX_AR_MAXRES; iw++) {
          if (wl->sel[iw].sat != e.sat) continue;
          const int code = wl->sel[iw].type;
          if (code == 15) continue;
          const int gft = geteq_iono_byamb(code), kg = gft - 22;
          int a, b, w1, w2;
          if (gft < 0 || getf_iono(e.sys, gft, &a, &b) < 0 || !((dd->ddgf[j] >> kg) & 1)) continue;
          if (getamb_nw_f1_f2(e.sys, code, &w1, &w2) < 0) continue;
          const int K = getamb_n_f(ctx->sel[i].type);
          double N1, N2;
          if (K == w1) {
            N1 = ints[i];
            N2 = ints[i] - wlints[iw];
          } else if (K == w2) {
            N1 = wlints[iw] + ints[i];
            N2 = ints[i];
          } else {
            continue;
          }
          if (!((a == w1 && b == w2) || (a == w2 && b == w1))) continue;
          const double Na = a == w1 ? N1 : N2, Nb = b == w1 ? N1 : N2;
          if (!slot(e, a) || !slot(e, b) || !slot(ref, a) || !slot(ref, b) || !comb(e, kg) || !comb(ref, kg) ||
              !sub(st.slotidx[a]) || !sub(st.slotidx[b]))
            continue;
          const int ea = e.fslot[a], eb = e.fslot[b], ra = ref.fslot[a], rb = ref.fslot[b];
          const double la = e.lam[ea], lb = e.lam[eb], gfc = e.gfc[e.nwslot[kg]];
          if (la == 0.0 || gfc == 0.0 || la == lb) continue;
          double P = ref.GF[ref.nwslot[kg]] - e.GF[e.nwslot[kg]] +
                     (orbilink::filter::amb_base(st, st.slotidx[b]) + Nb) * lb -
                     (orbilink::filter::amb_base(st, st.slotidx[a]) + Na) * la;
          if (e.sys == NVX_SYS_GLO) {
            P -= getglobasesd_gf(ref.lam[ra] - la, ref.lam[rb] - lb, gv(a), gv(b));
            P -= getgloifb_gf_x_a_s(opt ? opt->gloifbopt : 0, opt ? opt->glocoef[0] : 0.0, glov, params, nparams,
                                    (ref.freq[ra] - e.freq[ea]) * 1e-6, (ref.freq[rb] - e.freq[eb]) * 1e-6);
          }
          Value x;
          x.I = P / (la * gfc);
          if (est) P -= iono[k] * gfc;
          x.G = P / (la - lb);
          x.el = e.elr * kDeg;
          x.az = e.azr * kDeg;
          x.group = g;
          val.push_back(x);
          noise += e.epnoise[ea] + e.epnoise[eb];
        }
      }
    }
  }
  const int n = static_cast<int>(val.size());
  if (n == 0) return 1;
  double ss = 0.0, gmax = 0.0;
  std::vector<double> I;
  for (const Value &x : val) {
    ss += x.G * x.G;
    gmax = std::max(gmax, fabs(x.G));
    I.push_back(fabs(x.I));
  }
  cand->gfrms = static_cast<float>(sqrt(ss / n));
  cand->gfmax = static_cast<float>(gmax);
  if (n >= 4) {
    std::sort(I.begin(), I.end());
    cand->ion4 = static_cast<float>(I[3]);
    cand->ion95 = static_cast<float>(I[static_cast<int>(floor(0.95 * (n - 1) + 0.5))]);
    cand->ionmed = static_cast<float>(I[n % 2 == 0 ? n / 2 - 1 : (n - 1) / 2]);
    int examined = 0, passed = 0;
    for (int a = 0; a < n && examined < 250; a++)
      for (int b = a + 1; b < n && examined < 250; b++) {
        if (val[a].group != val[b].group) continue;
        const double D = std::min(val[a].el, val[b].el);
        if (D <= 0.0) continue;
        double W = fmod(fabs(val[a].az - val[b].az), 360.0);
        if (W > 180.0) W = 360.0 - W;
        examined++;
        passed += fabs(val[a].I - val[b].I) < orbilink::detail::iono_pair_limit(D, W, val[a].el - val[b].el);
      }
    cand->npairs = static_cast<uint8_t>(examined);
    if (examined > 0) cand->pairok = static_cast<float>(passed) / examined;
  }
  cand->noisemean = static_cast<float>(noise / (2.0 * n));
  return 1;
}

// One plan, made from the set's first move, serves every later move and integer vector: the
// figures equal the per-candidate search's bit for bit, on simulated sets changed at random
// (slots, combinations, wavelengths and filter entries missing, lists repeated, reversed and cut,
// GLONASS entries, ionosphere estimated or not) and on the edge sets of the table.
TEST(IonosphereChecks, OnePlanServesEveryMoveAndIntegerVector) {
  enum Edge { kRandom, kNoLists, kOnlyOneWide, kLongLists, kNoReference, kNoIono };
  const Edge edges[] = {kRandom, kNoLists, kOnlyOneWide, kLongLists, kNoReference, kNoIono};
  std::mt19937 gen(20261220);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::uniform_int_distribution<int> cyc(-40, 40);
  auto pick = [&](int n) { return std::min(n - 1, static_cast<int>(u(gen) * n)); };
  int compared = 0, mismatched = 0;
  for (int trial = 0; trial < 240; trial++) {
    const Edge edge = edges[trial % 6];
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", edge " << int(edge));
    sim_dd::Options o;
    o.seed = 1 + trial;
    o.nfreq = trial % 3 == 0 ? 3 : 2;
    o.iono_m = 0.5 * u(gen);
    o.maxsat = 6 + pick(8);
    Sim s = sim_dd::make(o);
    ASSERT_TRUE(s.ok);
    s.opt.ionoopt = u(gen) < 0.5 ? 4 : 0;
    s.opt.gloifbopt = static_cast<uint8_t>(pick(3));
    s.opt.glocoef[0] = 0.01 * u(gen);
    double glob[6] = {0.0, 0.1, -0.2, 0.3, 0.05, -0.07};
    s.ctrl.ionotropblk = u(gen) < 0.5 ? glob : nullptr;
    ArContext ctx = s.n1, wl = s.wl;
    std::vector<double> ints(NVX_AR_MAXSEL, 0.0), wlints(NVX_AR_MAXSEL, 0.0);
    const int n = s.dd.n;
    // Random changes of the set, the filter and the lists.
    for (int j = 0; j < n; j++) {
      sdobs &e = s.dd.sd[j];
      const double r = u(gen);
      if (r < 0.04) e.fslot[pick(2)] = -1;
      else if (r < 0.08) e.nwslot[0] = -1;
      else if (r < 0.11) s.dd.ddgf[j] = 0;
      else if (r < 0.14) e.lam[pick(2)] = 0.0;
      else if (r < 0.16) e.gfc[0] = 0.0;
      else if (r < 0.18) e.lam[1] = e.lam[0];
      e.freq[0] = 1602e6 + 562.5e3 * pick(14);
      e.freq[1] = 1246e6 + 437.5e3 * pick(14);
      e.epnoise[0] = static_cast<float>(0.001 + 0.01 * u(gen));
    }
    if (u(gen) < 0.3 && n >= 4) {  // the last entries as a GLONASS group of their own
      for (int j = n - 3; j < n; j++) s.dd.sd[j].sys = NVX_SYS_GLO;
      s.dd.refidx[orbilink::sys_group(NVX_SYS_GLO)] = static_cast<int16_t>(n - 3);
    }
    if (u(gen) < 0.2) s.sats[pick(static_cast<int>(s.sats.size()))].slotidx[pick(2)] = NVX_FTR_NAMB;
    if (u(gen) < 0.2) s.ctrl.nsat--;
    s.ctrl.sats = s.sats.data();
    if (u(gen) < 0.3) std::reverse(wl.sel, wl.sel + wl.nsel);
    if (u(gen) < 0.3 && wl.nsel > 0) {
      const int q = pick(wl.nsel);
      wl.sel[wl.nsel++] = wl.sel[q];
    }
    if (u(gen) < 0.3 && ctx.nsel > 0) {
      const int q = pick(ctx.nsel);
      ctx.sel[ctx.nsel++] = ctx.sel[q];
    }
    if (u(gen) < 0.2 && wl.nsel > 0) wl.sel[pick(wl.nsel)].type = 15;
    if (u(gen) < 0.2 && ctx.nsel > 0) ctx.sel[pick(ctx.nsel)].type = 10;  // on L2
    int n1 = u(gen) < 0.2 ? pick(ctx.nsel + 1) : ctx.nsel, nwl = u(gen) < 0.2 ? pick(wl.nsel + 1) : wl.nsel;
    // The table's edges.
    switch (edge) {
      case kNoLists:
        n1 = trial % 4 == 0 ? 0 : n1;
        nwl = trial % 4 == 0 ? nwl : -1;
        break;
      case kOnlyOneWide:
        wl.nsel = std::min<int>(wl.nsel, 1);
        break;
      case kLongLists:  // every entry many times, beyond the value store
        for (int rep = 0; rep < 12; rep++) {
          for (int i = 0; i < s.n1.nsel && ctx.nsel < NVX_AR_MAXSEL; i++) ctx.sel[ctx.nsel++] = s.n1.sel[i];
          for (int i = 0; i < s.wl.nsel && wl.nsel < NVX_AR_MAXSEL; i++) wl.sel[wl.nsel++] = s.wl.sel[i];
        }
        n1 = ctx.nsel;
        nwl = wl.nsel;
        break;
      case kNoReference:
        s.dd.refidx[0] = static_cast<int16_t>(u(gen) < 0.5 ? -1 : n);
        break;
      case kNoIono:
        s.opt.ionoopt = 4;
        break;
      case kRandom:
        break;
    }
    const double *iono = edge == kNoIono ? nullptr : s.iono.data();
    orbilink::detail::FixedSetValues fixed;
    orbilink::detail::fixed_set_values(s.dd, s.ctrl.sats, s.ctrl.nsat, &fixed);
    orbilink::detail::IonoCheckPlan plan;
    bool made = false;
    for (int move = 0; move < 4; move++) {
      double pos[3];
      for (int q = 0; q < 3; q++) pos[q] = s.truth[q] + (move ? 2.0 * u(gen) - 1.0 : 0.0);
      const auto at = moved(s.dd, pos);
      if (!made) {
        orbilink::detail::make_iono_check_plan(&s.ctrl, &ctx, n1, &wl, nwl, at.get(), trial % 2 ? &fixed : nullptr,
                                               &plan);
        made = true;
      }
      for (int i = 0; i < NVX_AR_MAXSEL; i++) {
        ints[i] = (i < static_cast<int>(s.ints1.size()) ? s.ints1[i] : 0.0) + (move ? cyc(gen) : 0);
        wlints[i] = (i < static_cast<int>(s.intswl.size()) ? s.intswl[i] : 0.0) + (move ? cyc(gen) : 0);
      }
      ArCand a = blank(), b = blank(), c = blank();
      const int ra = check_iono_searched(&s.ctrl, &ctx, n1, ints.data(), &wl, nwl, wlints.data(), at.get(), nullptr,
                                         nullptr, 0, iono, &a);
      const int rb = orbilink::detail::check_iono(plan, &s.ctrl, &ctx, ints.data(), &wl, wlints.data(), at.get(),
                                                  nullptr, nullptr, 0, iono, &b);
      const int rc = orbilink::detail::check_iono(&s.ctrl, &ctx, n1, ints.data(), &wl, nwl, wlints.data(), at.get(),
                                                  nullptr, nullptr, 0, iono, &c, &fixed);
      EXPECT_EQ(ra, rb);
      EXPECT_EQ(ra, rc);
      const bool same = memcmp(&a, &b, sizeof a) == 0 && memcmp(&a, &c, sizeof a) == 0;
      EXPECT_TRUE(same) << "move " << move << ": gfrms " << a.gfrms << " / " << b.gfrms << ", npairs "
                        << int(a.npairs) << " / " << int(b.npairs);
      compared++;
      mismatched += !same;
    }
  }
  EXPECT_EQ(mismatched, 0) << "of " << compared;
}

}  // namespace
