// One measurement update takes nothing from the general allocator table: the working arrays
// live in the filter's work block, the block matrices come from the fast table.
#include <gtest/gtest.h>

#include "base/platform/platform.h"
#include "general_alloc_counter.h"
#include "rtk/update/dd_update.h"
#include "update_fixture.h"

namespace {

TEST(UpdateAllocation, NoGeneralTableUsePerUpdate) {
  orbilink_test::UpdateProblem p(20, 4);
  GeneralAllocCounter counting;
  int ok = 0;
  for (int k = 0; k < 5; k++) ok += FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr) == 2;
  const int calls = counting.calls();
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(calls, 0);
}

}  // namespace
