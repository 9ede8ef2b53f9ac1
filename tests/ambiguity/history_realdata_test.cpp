// The fix-history checks on the float epochs of a real short baseline (M8P run 1, 6 m, GPS L1,
// both receivers static), read in place. A fix history is fed each float epoch with the
// truth-held integers (rounded from the DD phase minus the DD geometry at the rover's surveyed
// position) and the position they give; the next epoch's true vector must agree with it, one
// changed integer must not.
//
// The six predicted positions of a fix attempt come from the fix step, which this replay does
// not run; the prediction test here stands the last six truth-held fixed positions in for them
// (for a static rover each is a prediction of the next position).
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <vector>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/predict_valid.h"
#include "base/models/coords.h"
#include "base/records/ftrinfo_roles.hpp"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace fr = orbilink::filter;

namespace {

using float_replay::Point;
using float_replay::Replay;

// The fix-history side of one satellite, kept apart from the filter's own entries so that the
// replay's float filter is not touched: the history of a slot is dropped when the filter
// re-initialises the slot's ambiguity (its integer base changes) or moves it to another slot.
struct HistEntry {
  ftrinfo e{};
  double base = 0;
};

TEST(FixHistoryRealData, M8pTruthHeldIntegersAgreeWithTheirHistory) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  double tpos[3];
  ecef2pos(run.rover, tpos);

  std::map<int, HistEntry> book;
  ArFixHistory hist{};
  std::vector<std::vector<double>> lastpos;  // truth-held fixed positions, newest last
  int fed = 0, graded = 0, agree = 0, refused_changed = 0, tried_changed = 0, resets = 0;
  int with_history = 0, refused_with_history = 0;
  int pred_tried = 0, pred_true[3] = {0, 0, 0}, pred_moved[3] = {0, 0, 0};
  std::vector<int> grades(4, 0);
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  ArContext ctx{};
  rp.after_filter = [&](rtkfilterfix &flt, const Point &pt) {
    if (pt.stat != 2) return;
    FtrFixInfo &f = *flt.ftr;
    const ddobs &dd = f.dd;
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
    if (ctx.nsel < 5) return;
    double ints[NVX_AR_MAXSEL];
    if (!float_replay::truth_integers(dd, f.ftrinfo, f.nftr, ctx, run.rover, ints)) return;
    // The history entries of this epoch's satellites.
    std::vector<ftrinfo> sats;
    for (int k = 0; k < f.nftr; k++) {
      const ftrinfo &src = f.ftrinfo[k];
      HistEntry &h = book[src.sat];
      const int d = src.slotidx[0];
      const double base = d >= 0 ? fr::amb_base(src, d) : 0.0;
      if (h.e.sat != src.sat || h.e.slotidx[0] != d || h.base != base) {
        if (h.e.sat == src.sat) resets++;
        h.e = ftrinfo{};
        h.e.sat = src.sat;
        h.e.prn = src.prn;
        h.e.sys = src.sys;
        for (int i = 0; i < 5; i++) h.e.slotidx[i] = h.e.combidx[i] = -1;
        h.e.slotidx[0] = static_cast<int16_t>(d);
        h.base = base;
      }
      sats.push_back(h.e);
    }
    ArCtrl ctrl{};
    ctrl.sats = sats.data();
    ctrl.nsat = static_cast<int>(sats.size());
    ctrl.ambidbase = f.idbase;
    ctrl.nx = f.nx;
    ctrl.ftropt = &f.opt;
    ctrl.idxmap = f.ix;
    std::vector<double> v(ints, ints + ctx.nsel);
    if (fed >= 2) {
      const int a = checkhisselamb(&ctrl, &ctx, v.data(), &dd, &hist);
      graded++;
      grades[a]++;
      agree += a >= 1;
      // One integer changed, a different one each epoch.
      std::vector<double> w = v;
      const int j = graded % ctx.nsel;
      w[j] += 1.0;
      const int gw = checkhisselamb(&ctrl, &ctx, w.data(), &dd, &hist);
      tried_changed++;
      refused_changed += gw == 0;
      // A slot fixed fewer than twice (its ambiguity re-initialised lately) has no history to
      // contradict.
      const ftrinfo &e = book[ctx.sel[j].sat].e;
      if (fr::amb_fix_count(e, e.slotidx[0]) >= 2) {
        with_history++;
        refused_with_history += gw == 0;
      }
    }
    // The fixed position is formed with the filter's own entries (their integer bases).
    ArCtrl own = ctrl;
    own.sats = f.ftrinfo;
    own.nsat = f.nftr;
    double pos[3];
    if (evaluatebxa_once(&own, &ctx, v.data(), nullptr, &dd, pos, nullptr, 0.0) != 1) return;
    // Prediction test with the last six fixed positions standing in for the predictions.
    if (lastpos.size() >= 6) {
      ArCand c{}, m{};
      double east[3], d[3];
      const double move[3] = {0.5, 0.0, 0.0};
      enu2ecef(tpos, move, east);
      for (int k = 0; k < 6; k++) {
        const std::vector<double> &p = lastpos[lastpos.size() - 1 - k];
        double enu[3], enum_[3];
        for (int i = 0; i < 3; i++) d[i] = pos[i] - p[i];
        ecef2enu(tpos, d, enu);
        for (int i = 0; i < 3; i++) d[i] = pos[i] + east[i] - p[i];
        ecef2enu(tpos, d, enum_);
        for (int i = 0; i < 3; i++) {
          c.dpred[3 * k + i] = static_cast<float>(enu[i]);
          m.dpred[3 * k + i] = static_cast<float>(enum_[i]);
        }
      }
      pred_tried++;
      for (int l = 0; l < 3; l++) {
        pred_true[l] += GetPredictValid(&c, 0, static_cast<uint8_t>(l), 6);
        pred_moved[l] += GetPredictValid(&m, 0, static_cast<uint8_t>(l), 6);
      }
    }
    lastpos.push_back({pos[0], pos[1], pos[2]});
    // The accepted fix goes into the history entries and the family record.
    ASSERT_EQ(recordamb(sats.data(), ctrl.nsat, &hist, &ctx, v.data(), &dd), 1);
    for (const ftrinfo &e : sats) book[e.sat].e = e;
    hist.nambfix[0] = static_cast<uint8_t>(ctx.nsel);
    hist.nfixrun[0]++;
    fed++;
  };
  const int paired = float_replay::feed_once_a_second(rp, run);
  const double g = graded ? graded : 1, t = pred_tried ? pred_tried : 1;
  printf("M8P run 1: %d paired epochs, %d fed to the fix history, %d graded, %d slot histories dropped\n", paired,
         fed, graded, resets);
  printf("  true vector graded >= 1: %.2f %% (grades 0/1/2/3: %d/%d/%d/%d); one integer changed graded 0: %.2f %%, "
         "%d of %d on a slot with history\n",
         100.0 * agree / g, grades[0], grades[1], grades[2], grades[3], 100.0 * refused_changed / tried_changed,
         refused_with_history, with_history);
  for (int l = 0; l < 3; l++)
    printf("  prediction test (level %d, search): truth-held position accepted %.2f %%, moved 0.5 m east %.2f %% (%d "
           "epochs)\n",
           l, 100.0 * pred_true[l] / t, 100.0 * pred_moved[l] / t, pred_tried);
  ASSERT_GT(graded, 500);
  ASSERT_GT(pred_tried, 500);
  EXPECT_GT(agree / g, 0.97);
  EXPECT_EQ(refused_with_history, with_history);
  EXPECT_GT(refused_changed / static_cast<double>(tried_changed), 0.98);
  EXPECT_GT(pred_true[0] / t, 0.95);
  for (int l = 0; l < 3; l++) EXPECT_EQ(pred_moved[l], 0) << l;
}

}  // namespace
