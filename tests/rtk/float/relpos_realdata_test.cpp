// Steps of the float driver on real data, each driven through relpos_single as the filter
// processor calls it once a second.
#include <gtest/gtest.h>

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

}  // namespace
