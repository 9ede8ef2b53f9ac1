// Steps of the float driver on real data, each driven through relpos_single as the filter
// processor calls it once a second.
#include <gtest/gtest.h>

#include <set>

#include "base/models/atmosphere.h"
#include "base/records/option_roles.hpp"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/prior/prior.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using float_replay::Point;
using float_replay::Replay;

// ---- the prior-position check of the measurement update's write-back ---------------------------

// What the write-back must do with the filter's position x at a float epoch: move it towards
// the fused prior p when the prior has more than one source class (or four sources) and lies
// farther than s1 = max(min(5 s0, 1), 0.2) from x, all the way beyond 5 m, else by
// sqrt((d - s1) / 4); otherwise towards a fresh INS position more than 3 m away, all the way
// beyond 30 m, else by sqrt(d / 27 - 1 / 9). The prior is fused here from the sources the driver
// hands it: the epoch's pseudorange solution (with the filter's position variances, as written
// before the check), the INS state, the previous solution, the comparison and the statically
// inferred briefs, the two prediction histories.
struct PriorWatch {
  const nvxlib_ekf_state *ins = nullptr;
  const double *truth = nullptr;
  sol handed{};   // the epoch's solution as handed to the filter
  cmpsol prev{};  // the previous solution brief before the epoch
  int floats = 0, to_prior = 0, to_ins = 0, off_rule = 0;
  double worst = 0.0;                         // largest distance of a written solution from the rule (m)
  double state_err = 0.0, written_err = 0.0;  // 3-D errors summed over the epochs the rule moves (m)

  void check(const rtkfilterfix &f) {
    const sol &s = *f.sol;
    const FtrFixInfo &ft = *f.ftr;
    if (s.stat != 2 || timediff(ft.time, s.time) != 0.0) return;
    ++floats;
    double x[3];
    for (int a = 0; a < 3; ++a) x[a] = ft.x[orbilink::filter::state_of(ft, a)];
    sol src = s;
    memcpy(src.posvel, handed.posvel, 3 * sizeof(double));
    double p[3], s0 = 100.0;
    int c = 0;
    const int classes = GetPorirPosFlt(s.time, &src.predhist[0], &src.predhist[1], ft.opt.posmode, ft.dd.rb, &src,
                                       ins, &prev, &f.cmprsol, &src.infsol, nullptr, p, nullptr, &s0, &c);
    double want[3] = {x[0], x[1], x[2]};
    auto move = [&](const double *to, double frac) {
      for (int a = 0; a < 3; ++a) want[a] = x[a] + frac * (to[a] - x[a]);
    };
    if (classes > 1 || c >= 4) {
      const double d = baseline_ex(x, p, nullptr), s1 = std::max(std::min(5.0 * s0, 1.0), 0.2);
      if (d > s1) {
        move(p, d > 5.0 ? 1.0 : sqrt((d - s1) * 0.25));
        ++to_prior;
      }
    } else if (ins && pgistate_dt(ins) <= 2.0) {
      const double d = baseline_ex(x, ins->aid_pos, nullptr);
      if (d > 3.0) {
        move(ins->aid_pos, d > 30.0 ? 1.0 : sqrt(d / 27.0 - 1.0 / 9.0));
        ++to_ins;
      }
    }
    if (baseline_ex(want, x, nullptr) > 1e-3) {
      state_err += baseline_ex(x, truth, nullptr);
      written_err += baseline_ex(s.posvel, truth, nullptr);
    }
    const double miss = baseline_ex(s.posvel, want, nullptr);
    worst = std::max(worst, miss);
    off_rule += miss > 1e-6;
  }
};

// M8P run 1 with a valid INS state on the rover's true position at every epoch, of a status the
// filter does not couple tightly (so no INS slip repair runs): its position is a second source
// class of the fused prior beside the filter's own briefs, and where the float stands off both,
// the solution written moves towards them while the filter state keeps its estimate. The moved
// solutions must be nearer the truth than the state they came from.
TEST(FloatDriverRealData, M8pSolutionIsPulledTowardsTheFusedPrior) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  nvxlib_ekf_state ins{};
  ins.valid = 1;
  ins.ins_stat = ins.prev_ins_stat = 1;
  memcpy(ins.aid_pos, run.rover, sizeof ins.aid_pos);
  memcpy(ins.pos2, run.rover, sizeof ins.pos2);
  memcpy(ins.prev_pos, run.rover, sizeof ins.prev_pos);
  rp.ins = &ins;
  PriorWatch w;
  w.ins = &ins;
  w.truth = run.rover;
  rp.before_filter = [&](rtkfilterfix &f) {
    w.handed = *f.sol;
    w.prev = f.prevsol;
    ins.time = f.sol->time;
    ins.prev_time = timeadd(f.sol->time, -1.0);
  };
  rp.after_filter = [&](rtkfilterfix &f, const Point &) { w.check(f); };
  float_replay::feed_once_a_second(rp, run);
  const int moved = w.to_prior + w.to_ins;
  printf("M8P run 1, INS on the truth: %d float epochs, %d moved towards the fused prior, %d towards the INS, "
         "%d off the rule (worst %.2e m); moved epochs: mean 3-D error of the state %.3f m, of the solution %.3f m\n",
         w.floats, w.to_prior, w.to_ins, w.off_rule, w.worst, w.state_err / moved, w.written_err / moved);
  ASSERT_GT(w.floats, 500);
  EXPECT_GT(w.to_prior, 0);
  EXPECT_EQ(w.off_rule, 0);
  EXPECT_LT(w.written_err, 0.9 * w.state_err);
}

// ---- the slip marks of a refused continuity check ----------------------------------------------

using Phase = std::pair<int, int>;  // satellite, frequency slot

// The non-reference phases of the epoch's set as the epoch left it (in the filter's datum), with
// their slip marks and rover SNRs.
template <typename Each>
void each_phase(const ddobs &d, Each each) {
  for (int i = 0; i < d.n; ++i)
    for (int k = 0; k < 5; ++k) {
      const int q = d.sd[i].fslot[k];
      if (q < 0 || !(d.sd[i].flags & (1 << k)) || i == d.refidx[getsysm(d.sd[i].sys)]) continue;
      each(Phase{d.sd[i].sat, k}, d.sd[i].slip[q] != 0, d.sd[i].snrr[q]);
    }
}

struct FirstSeconds {
  bool restarted = false;               // at the first epoch after the gap
  std::set<Phase> phases, strong, marked;  // there: all phases, those of 30 dB-Hz or more, marked ones
  std::set<Phase> marked_between;       // without the gap: phases marked at any epoch from 3 s to 117 s
};

// The 5.4 km set to 117 s, with the rover epochs of 3 s to 116 s left out or not. With the gap,
// the float of the first three seconds meets the epoch at 117 s, whose continuity check against
// the 115 s old datum is refused.
FirstSeconds first_seconds(uint8_t slip_snr, bool gap) {
  FirstSeconds out;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  Replay rp(nav.ephs, nav.gephs, float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2),
            cssr_pairs::kBase, cssr_pairs::kRover);
  const uint8_t keep = orbilink::slip_snr_min();
  orbilink::slip_snr_min() = slip_snr;
  rp.after_filter = [&](rtkfilterfix &f, const Point &pt) {
    if (pt.t < 2.5) return;
    if (!gap) {
      each_phase(f.ftr->dd, [&](Phase p, bool marked, int) {
        if (marked) out.marked_between.insert(p);
      });
      return;
    }
    out.restarted = timediff(f.resettime, f.sol->time) == 0.0;
    each_phase(f.ftr->dd, [&](Phase p, bool marked, int snr) {
      out.phases.insert(p);
      if (snr >= 30) out.strong.insert(p);
      if (marked) out.marked.insert(p);
    });
  };
  double t0 = -1.0;
  for (replay_inputs::RawEpoch &r : re) {
    const double t = r.time.time + r.time.sec;
    if (t0 < 0) t0 = t;
    if (gap && t - t0 > 2.5 && t - t0 < 116.5) continue;
    if (t - t0 > 117.5) break;
    auto it = bidx.find(static_cast<long long>(llround(t)));
    if (it != bidx.end()) rp.epoch(r, be[it->second]);
  }
  orbilink::slip_snr_min() = keep;
  return out;
}

// The slip SNR bound of the default strategy (30 dB-Hz) against one above every SNR (80), where
// the float driver's continuity check is refused after a gap: with the default the phases of
// 30 dB-Hz or more keep their ambiguities and the filter goes on, and every phase so kept had no
// slip mark in the same seconds tracked without the gap; with 80 every phase is marked and the
// filter restarts.
TEST(FloatDriverRealData, RefusedContinuityCheckAfterAGapKeepsStrongPhases) {
  const GnssUltimateStrategyRec held = GnssUltimateStrategy;
  SetVKTGnssUltimateStrategy();
  const uint8_t bound = orbilink::slip_snr_min();
  GnssUltimateStrategy = held;
  const FirstSeconds tracked = first_seconds(bound, false);
  const FirstSeconds def = first_seconds(bound, true);
  const FirstSeconds high = first_seconds(80, true);
  std::vector<Phase> kept;
  for (const Phase &p : def.strong)
    if (!def.marked.count(p)) kept.push_back(p);
  printf("after a 115 s gap: default bound (%d dB-Hz) %d of %zu strong phases kept, restarted %d; bound 80: %zu of %zu marked, "
         "restarted %d; %zu phases marked while tracked without the gap\n",
         bound, static_cast<int>(kept.size()), def.strong.size(), def.restarted, high.marked.size(), high.strong.size(),
         high.restarted, tracked.marked_between.size());
  ASSERT_GE(def.strong.size(), 20u);
  EXPECT_FALSE(def.restarted);
  EXPECT_GE(kept.size(), def.strong.size() - 2);
  for (const Phase &p : kept) EXPECT_EQ(tracked.marked_between.count(p), 0u) << p.first << " slot " << p.second;
  EXPECT_TRUE(high.restarted);
  EXPECT_EQ(high.marked, high.phases);
}

// ---- the single differences the driver forms ------------------------------------------------

// The satellite list takes each satellite's hemisphere flag from the single differences: 1 when
// the satellite lies on the rover's side of the equator (its z has the sign of the rover's
// latitude). From the M8P rover in the north, satellites on both sides are seen.
TEST(FloatDriverRealData, M8pSatelliteListTakesTheHemisphereFlag) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  double pos[3];
  ecef2pos(run.rover, pos);
  ASSERT_GT(pos[0], 0.0);
  int seen[2] = {0, 0}, wrong = 0;
  rp.after_filter = [&](rtkfilterfix &f, const Point &) {
    const ddobs &d = f.ftr->dd;
    Ssatlist &l = rp.controller().ssats;
    for (int i = 0; i < d.n; ++i) {
      const ssat *e = getssat(&l, l.satidx[d.sd[i].sat - 1], "test");
      if (!e) continue;
      const uint8_t want = d.sd[i].rs[2] > 0.0 ? 1 : 0;
      ++seen[want];
      wrong += e->hemi != want;
    }
  };
  float_replay::feed_once_a_second(rp, run);
  printf("M8P run 1: satellite entries north of the equator %d, south %d, flag wrong %d\n", seen[1], seen[0], wrong);
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_EQ(wrong, 0);
}

// The processing options' sea-level switch reaches the single differences the driver forms: with
// it every entry's troposphere difference is the sea-level model's (standard sea-level weather of
// the options carried to each receiver's height), which on the 5.4 km set differs from the
// model without it.
TEST(FloatDriverRealData, SeaLevelSwitchOfTheOptionsReachesTheTroposphere) {
  std::vector<double> trop[2];
  std::vector<double> want;
  for (uint8_t slmet : {0, 1}) {
    auto [nav, re, be, bidx] = cssr_pairs::load();
    prcopt opt = float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2);
    ASSERT_EQ(opt.tropmode, 1);
    orbilink::slmet(opt) = slmet;
    Replay rp(nav.ephs, nav.gephs, opt, cssr_pairs::kBase, cssr_pairs::kRover);
    double rr[3] = {0, 0, 0};
    rp.before_filter = [&](rtkfilterfix &f) { memcpy(rr, f.sol->posvel, sizeof rr); };
    rp.after_filter = [&](rtkfilterfix &f, const Point &) {
      if (!trop[slmet].empty()) return;
      const ddobs &d = f.ftr->dd;
      double posr[3], posb[3], zhd[2], zwd[2];
      ecef2pos(rr, posr);
      ecef2pos(cssr_pairs::kBase, posb);
      get_tropmodel_constant(posr, &zhd[0], &zwd[0], opt.trop_pres, opt.trop_temp, opt.trop_humi);
      get_tropmodel_constant(posb, &zhd[1], &zwd[1], opt.trop_pres, opt.trop_temp, opt.trop_humi);
      for (int i = 0; i < d.n; ++i) {
        const sdobs &e = d.sd[i];
        trop[slmet].push_back(e.trop);
        if (!slmet) continue;
        const double azr[2] = {e.azr, e.elr}, azb[2] = {0.0, e.elb};
        want.push_back(tropmodel_inputsealevelpara_adv(d.time, posr, azr, zhd[0], zwd[0]) -
                       tropmodel_inputsealevelpara_adv(d.timeb, posb, azb, zhd[1], zwd[1]));
      }
    };
    for (replay_inputs::RawEpoch &r : re) {
      auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
      if (it != bidx.end() && rp.epoch(r, be[it->second])) break;
    }
  }
  ASSERT_GE(trop[1].size(), 10u);
  ASSERT_EQ(trop[0].size(), trop[1].size());
  double moved = 0.0;
  for (size_t i = 0; i < trop[1].size(); ++i) {
    EXPECT_NEAR(trop[1][i], want[i], 1e-9) << i;
    moved = std::max(moved, fabs(trop[1][i] - trop[0][i]));
  }
  EXPECT_GT(moved, 1e-4);
}

}  // namespace
