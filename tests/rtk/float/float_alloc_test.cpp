// Float epochs take nothing from the general allocator table once the filter has its states,
// and give back everything they take from the fast table, over a thousand epochs; the driver's
// refusals and a failed allocation leave the filter untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "base/platform/platform.h"
#include "tests/rtk/float/float_fixture.h"
#include "tests/tracking_allocator.h"

namespace {

// The general and the fast table, each tracked; refuse() makes both refuse every request.
struct Tables {
  tracking_allocator::Table<0> general;
  tracking_allocator::Table<1> fast{&nvxlib__allocator_fast};
  void refuse() {
    general.refuse_new(true);
    general.refuse_realloc(true);
    fast.refuse_new(true);
    fast.refuse_realloc(true);
  }
};

TEST(FloatDriverMemory, ThousandEpochsWithoutGeneralAllocationOrLeak) {
  float_test::Run run(float_test::twenty_sats());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  EXPECT_EQ(run.filter().sol->stat, 2);
  Tables t;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(run.epoch(), 1) << i;
  EXPECT_EQ(t.general.requests(), 0);
  EXPECT_GT(t.fast.requests(), 0);
  EXPECT_EQ(t.fast.live(), 0);
  EXPECT_EQ(run.filter().sol->stat, 2);
}

TEST(FloatDriverMemory, FailedAllocationRefusesTheEpoch) {
  float_test::Run run(float_test::twenty_sats());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  const nvxlib_time before = run.filter().ftr->time;
  const int nx = run.filter().ftr->nx;
  {
    Tables t;
    t.refuse();
    EXPECT_EQ(run.epoch(), 0);
  }
  EXPECT_EQ(timediff(run.filter().ftr->time, before), 0.0);
  EXPECT_EQ(run.filter().ftr->nx, nx);
  EXPECT_EQ(run.epoch(), 1);
}

}  // namespace
