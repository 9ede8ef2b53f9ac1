// The walk of the partial fixing over subsets and strategies, seen through the point where an
// attempt stops under the tick budget: a strategy whose first try finds fewer than four
// ambiguities, or its second after a first of exactly four, ends its subset, so the next try is
// the next subset's first, not the next strategy's.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/driver/fix_state.hpp"
#include "base/platform/platform.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/strategy.h"
#include "base/time/time.h"
#include "tests/ambiguity/fix_step_attempt.h"

namespace {

int g_searches = 0;
int refuse(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, ddobs *, const double *, const double *,
           Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *, nvxlib_ekf_state *) {
  g_searches++;
  return 0;
}

// Ticks that advance by one at every reading.
uint32_t g_tick = 0;
uint32_t counting_tick() { return ++g_tick; }

struct Guards {
  Guards() : v(orbilink::fixstep::set_validation(refuse)), t(nvxlib_get_tickgetfunc()) {
    SetVKTGnssUltimateStrategy();
    nvxlib_replace_tickget_func(counting_tick);
    g_searches = 0;
    g_tick = 0;
  }
  ~Guards() {
    orbilink::fixstep::set_validation(v);
    nvxlib_replace_tickget_func(t);
  }
  orbilink::fixstep::Validation v;
  nvxlib_tickget_func t;
};

// Four single-frequency GPS ambiguities and every candidate refused. The k-th try start after
// the search reads k ticks used; a budget of b ticks stops the attempt at try start b + 1, whose
// subset and strategy the attempt keeps. In pass 2 (AR mode 1) the tries after the search are:
//   1 subset 0 (all systems), strategy 0, try 2: the reduction left one out, three remain --
//     a first of exactly four then fewer than four ends the subset;
//   2 subset 1 (GPS), strategy 0: the same four, tried already; reducing needs the search's
//     candidates, none here: next strategy;
//   3 subset 1, strategy 1: the same, it needs the covariance;
//   4 subset 1, strategy 2: the same four, the lowest satellite left out;
//   5 subset 1, strategy 2, try 2: three after four, the subset ends;
//   6 subset 2 (BeiDou), strategy 0: none, on the strategy's first try: the subset ends;
//   7 subset 3 (Galileo), strategy 0.
// Had an ended subset gone on to its next strategy, try 2 would be subset 0's strategy 1 and the
// walk would lag from there (try 6 still in subset 0, strategy 3; try 7 in subset 1).
TEST(FixSubsets, TooFewAmbiguitiesEndTheSubset) {
  const struct Case {
    int budget, subset, stg;
  } cases[] = {{1, 1, 0}, {5, 2, 0}, {6, 3, 0}};
  for (const Case &c : cases) {
    const Guards g;
    fix_step_attempt::Filter f(4);
    rtkfilterfix &rtk = f.rtk();
    rtk.ftr->opt.fixticks = c.budget;
    ftrprocinfo info{};
    ASSERT_EQ(f.attempt(&info), 2) << "budget " << c.budget << ": stopped by it";
    const orbilink::fixstep::AttemptState *st = orbilink::fixstep::state(&rtk);
    ASSERT_NE(st, nullptr);
    ASSERT_TRUE(st->resume);
    EXPECT_EQ(info.tickused, c.budget + 1);
    EXPECT_EQ(g_searches, 1) << c.budget;
    EXPECT_EQ(st->ctx.tries, 1) << c.budget;
    EXPECT_EQ(st->pass, 2) << c.budget;
    EXPECT_EQ(st->subset, c.subset) << "budget " << c.budget;
    EXPECT_EQ(st->stg, c.stg) << "budget " << c.budget;
  }
}


// The satellites of every search an attempt makes, in order, every candidate refused.
std::vector<std::vector<int>> g_sets;
int refuse_recording(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *ctx, ddobs *, const double *,
                     const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *,
                     nvxlib_ekf_state *) {
  std::vector<int> s;
  for (int j = 0; j < ctx->nsel; j++) s.push_back(ctx->sel[j].sat);
  g_sets.push_back(s);
  return 0;
}

// Every search accepted with its best candidate.
int accept_best(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *ctx, ddobs *, const double *,
                const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *, ftrprocinfo *,
                nvxlib_ekf_state *) {
  ctx->best = 0;
  return 1;
}

bool lacks(const std::vector<int> &set, int sat) { return std::find(set.begin(), set.end(), sat) == set.end(); }

// The young-ambiguity reduction leaves out first the ambiguity whose state was not fixed at its
// family's last accepted fix, though an older fix run stands behind it and the largest fractional
// part belongs to another. Epoch 1 fixes all eight satellites; at epoch 2 satellite 2 has lost
// lock and the fix takes the other seven; at epoch 3 every candidate is refused. Partial fixing
// walks strategy 0 (eight, seven, ... ambiguities) and then strategy 1 from all eight again; that
// strategy's first reduction must leave out satellite 2 alone. The fill-up by fractional part
// (what a reduction does when every ambiguity or none counts as young) leaves out satellite 8.
TEST(FixSubsets, YoungReductionLeavesOutTheStateOutsideTheLastFix) {
  namespace fr = orbilink::filter;
  SetVKTGnssUltimateStrategy();
  fix_step_attempt::Filter f(8);
  rtkfilterfix &rtk = f.rtk();
  FtrFixInfo &ftr = *rtk.ftr;
  const int na0 = 3;
  for (int l = 0; l < 8; l++) ftr.x[na0 + l] = (l % 7) - 3 + 0.01 * (l + 1);
  const nvxlib_time t1 = ftr.dd.time;
  auto next_epoch = [&] {
    ftr.dd.time.time += 1;
    rtk.sol->time = ftr.dd.time;
  };
  struct Restore {
    orbilink::fixstep::Validation v = orbilink::fixstep::set_validation(accept_best);
    ~Restore() { orbilink::fixstep::set_validation(v); }
  } restore;
  ftrprocinfo info{};
  ASSERT_EQ(f.attempt(&info), 3);
  ASSERT_TRUE(info.trace & 0x20000000) << "epoch 1 fixes in AR mode 1";
  EXPECT_EQ(timediff(ftr.tfixfam[0], t1), 0.0) << "the family's last fix is this epoch";
  for (int l = 0; l < 8; l++) ASSERT_EQ(timediff(fr::amb_fix_time(ftr.ftrinfo[l], 0), t1), 0.0) << l;

  next_epoch();
  const nvxlib_time t2 = ftr.dd.time;
  ftr.dd.sd[1].lockn[0] = 0;  // satellite 2
  info = ftrprocinfo{};
  ASSERT_EQ(f.attempt(&info), 3);
  ASSERT_TRUE(info.trace & 0x20000000) << "epoch 2 fixes without satellite 2";
  EXPECT_EQ(timediff(ftr.tfixfam[0], t2), 0.0);
  EXPECT_EQ(timediff(fr::amb_fix_time(ftr.ftrinfo[1], 0), t1), 0.0) << "satellite 2 keeps its older fix";
  EXPECT_GE(fr::amb_fix_count(ftr.ftrinfo[1], 0), 2);
  for (int l = 0; l < 8; l++) {
    if (l == 1) continue;
    ASSERT_EQ(timediff(fr::amb_fix_time(ftr.ftrinfo[l], 0), t2), 0.0) << l;
  }

  next_epoch();
  ftr.dd.sd[1].lockn[0] = 20;
  g_sets.clear();
  orbilink::fixstep::set_validation(refuse_recording);
  info = ftrprocinfo{};
  f.attempt(&info);
  int full = 0;
  size_t k = 0;
  for (; k < g_sets.size(); k++)
    if (g_sets[k].size() == 8 && ++full == 2) break;
  ASSERT_LT(k + 1, g_sets.size()) << "strategy 1 started from all eight and tried again";
  const std::vector<int> &after = g_sets[k + 1];
  EXPECT_EQ(after.size(), 7u);
  EXPECT_TRUE(lacks(after, 2)) << "the state outside the last fix leaves first";
  EXPECT_FALSE(lacks(after, 8));
}

}  // namespace
