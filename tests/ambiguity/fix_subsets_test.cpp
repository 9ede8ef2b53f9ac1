// The walk of the partial fixing over subsets and strategies, seen through the point where an
// attempt stops under the tick budget: a strategy whose first try finds fewer than four
// ambiguities, or its second after a first of exactly four, ends its subset, so the next try is
// the next subset's first, not the next strategy's.
#include <gtest/gtest.h>

#include "ambiguity/driver/fix_seam.hpp"
#include "ambiguity/driver/fix_state.hpp"
#include "base/platform/platform.h"
#include "base/records/strategy.h"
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

}  // namespace
