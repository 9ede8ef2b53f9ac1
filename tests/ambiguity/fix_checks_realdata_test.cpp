// The position and residual checks on the float epochs of a real short baseline (M8P run 1,
// 6 m, GPS L1, both receivers static), read in place: with the truth-held integers (rounded
// from the DD phase minus the DD geometry at the rover's surveyed position, the mean of its own
// fixed solutions) the position re-estimated from the carrier residuals must land on the truth
// and the residuals at that position must be at the phase noise; one integer moved by a cycle
// must move them.
//
// The truth's height comes from GGA altitudes given to 0.1 m, so it carries a constant offset of
// up to 5 cm (the run measures 3.6 cm); the vertical is bounded about the run's own mean offset
// and the offset by the truth's resolution. That offset also pushes the held values of the low
// satellites 0.2 cycle from their integers, and now and then one rounds the wrong way.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/checks/integer_checks.h"
#include "base/models/coords.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"
#include "tests/replay/figures.h"

namespace {

using float_replay::Point;
using float_replay::Replay;

struct EpochFigures {
  double h, v;           // position error against the truth (m)
  double rmsph;          // carrier residual RMS at that position (m)
  float fr25;
  double move_h, move_v; // one integer a cycle off: position change (m)
  double rmsph1;
  float fr251;
  double frac;           // largest distance from an integer of the truth-held values (cycles)
  int nsel;
};

double p95(std::vector<double> v) { return float_replay::quantile(std::move(v), 0.95); }
double median(std::vector<double> v) { return float_replay::quantile(std::move(v), 0.5); }

TEST(FixChecksRealData, M8pTruthHeldIntegersPutThePositionOnTheTruth) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  double tpos[3];
  ecef2pos(run.rover, tpos);

  std::vector<EpochFigures> figs;
  int floats = 0, thin = 0, unformed = 0;
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  ArContext ctx{};
  rp.after_filter = [&](rtkfilterfix &flt, const Point &pt) {
    if (pt.stat != 2) return;
    ++floats;
    FtrFixInfo &f = *flt.ftr;
    const ddobs &dd = f.dd;
    // Every non-reference L1 phase with a satellite entry, as an ambiguity of family 1.
    memset(&ctx, 0, sizeof ctx);
    ctx.armode = 1;
    for (int j = 0; j < dd.n; j++) {
      const sdobs &e = dd.sd[j];
      const int g = getsysm(e.sys);
      if (g < 0 || dd.refidx[g] < 0 || dd.refidx[g] == j || e.fslot[0] < 0 || !(dd.ddflags[j] & 1)) continue;
      bool entry = false;
      for (int k = 0; k < f.nftr; k++) entry |= f.ftrinfo[k].sat == e.sat && f.ftrinfo[k].slotidx[0] >= 0;
      if (entry) ctx.sel[ctx.nsel++] = ArSelItem{static_cast<uint8_t>(e.sat), 9, 0.0f};
    }
    if (ctx.nsel < 5) {
      ++thin;
      return;
    }
    double ints[NVX_AR_MAXSEL], frac = 0;
    if (!float_replay::truth_integers(dd, f.ftrinfo, f.nftr, ctx, run.rover, ints, &frac)) {
      ++unformed;
      return;
    }
    ArCtrl ctrl{};
    ctrl.sats = f.ftrinfo;
    ctrl.nsat = f.nftr;
    ctrl.ambidbase = f.idbase;
    ctrl.nx = f.nx;
    ctrl.ftropt = &f.opt;
    ctrl.idxmap = f.ix;
    // The checks at a position: the re-estimated one, with the set's distances moved there.
    auto check = [&](const double *n, double *pos, double *rmsph, float *fr25) {
      if (evaluatebxa_once(&ctrl, &ctx, n, nullptr, &dd, pos, nullptr, 0.0) != 1) return false;
      ddobs at = dd;
      udddist(&at, pos, 1);
      ArCand c{};
      evaluatebsusxa(&ctrl, &ctx, nullptr, n, nullptr, nullptr, &at, &c, 0.0, nullptr);
      identifyInteger_new(&ctrl, &at, &ctx, n, nullptr, nullptr, &c, nullptr, 0.0, nullptr);
      *rmsph = c.rmsph;
      *fr25 = c.fr25;
      return true;
    };
    EpochFigures e{};
    double pos[3], pos1[3], d[3], enu[3];
    if (!check(ints, pos, &e.rmsph, &e.fr25)) return;
    for (int i = 0; i < 3; i++) d[i] = pos[i] - run.rover[i];
    ecef2enu(tpos, d, enu);
    e.h = hypot(enu[0], enu[1]);
    e.v = enu[2];
    // One integer a cycle off, a different satellite each epoch.
    const int k = static_cast<int>(figs.size()) % ctx.nsel;
    ints[k] += 1.0;
    if (!check(ints, pos1, &e.rmsph1, &e.fr251)) return;
    for (int i = 0; i < 3; i++) d[i] = pos1[i] - pos[i];
    ecef2enu(tpos, d, enu);
    e.move_h = hypot(enu[0], enu[1]);
    e.move_v = fabs(enu[2]);
    e.frac = frac;
    e.nsel = ctx.nsel;
    figs.push_back(e);
  };
  const int paired = float_replay::feed_once_a_second(rp, run);

  std::vector<double> h, v, rms, frac, mh, mv, rms1, fr1, fr0;
  double vmean = 0;
  for (const EpochFigures &e : figs) vmean += e.v / figs.size();
  std::vector<double> vdev;
  int within = 0, within_dev = 0;
  for (const EpochFigures &e : figs) {
    h.push_back(e.h);
    v.push_back(e.v);
    vdev.push_back(e.v - vmean);
    rms.push_back(e.rmsph);
    frac.push_back(e.frac);
    mh.push_back(e.move_h);
    mv.push_back(e.move_v);
    rms1.push_back(e.rmsph1);
    fr1.push_back(e.fr251);
    fr0.push_back(e.fr25);
    within += e.h <= 0.02 && fabs(e.v) <= 0.04;
    within_dev += e.h <= 0.02 && fabs(e.v - vmean) <= 0.04;
  }
  const double n = figs.empty() ? 1.0 : static_cast<double>(figs.size());
  printf("M8P run 1: %d paired epochs, %d float epochs, %zu with at least 5 DD phases (%d fewer, %d unformed)\n",
         paired, floats, figs.size(), thin, unformed);
  printf("  truth-held integers: H p95 %.4f max %.4f m; V mean %+.4f p95 %.4f max %.4f m, about its mean p95 %.4f m\n",
         p95(h), float_replay::quantile(h, 1.0), vmean, p95(v), float_replay::quantile(v, 1.0), p95(vdev));
  printf("  within 2 cm H and 4 cm V: %.1f %% of the truth, %.1f %% about the mean vertical offset\n",
         100.0 * within / n, 100.0 * within_dev / n);
  printf("  rmsph median %.4f p95 %.4f max %.4f m, fr25 median %.3f; held values from an integer: median %.3f p95 "
         "%.3f cycles\n",
         median(rms), p95(rms), float_replay::quantile(rms, 1.0), median(fr0), median(frac), p95(frac));
  printf("  one integer a cycle off: position moves H median %.3f (min %.3f) m, V median %.3f m; rmsph median %.4f "
         "(min %.4f) m; fr25 median %.3f\n",
         median(mh), mh.empty() ? 0 : *std::min_element(mh.begin(), mh.end()), median(mv), median(rms1),
         rms1.empty() ? 0 : *std::min_element(rms1.begin(), rms1.end()), median(fr1));
  ASSERT_GT(figs.size(), 500u);
  // The goal box about the vertical offset holds for more than 90 % of the epochs.
  EXPECT_LT(p95(h), replay_figures::bound("fixchk.m8p.h95"));
  EXPECT_LT(p95(vdev), replay_figures::bound("fixchk.m8p.vdev95"));
  EXPECT_LT(fabs(vmean), replay_figures::bound("fixchk.m8p.vmean"));
  EXPECT_GT(within_dev / n, 0.90);
  EXPECT_LT(median(rms), replay_figures::bound("fixchk.m8p.rmsph50"));
  EXPECT_LT(p95(rms), replay_figures::bound("fixchk.m8p.rmsph95"));
  // The wrong integer shows: the residuals grow well beyond the noise and the position moves.
  EXPECT_GT(median(rms1), 3 * median(rms));
  EXPECT_GT(median(mh) + median(mv), 0.02);
  EXPECT_LT(median(fr1), median(fr0));
}

}  // namespace
