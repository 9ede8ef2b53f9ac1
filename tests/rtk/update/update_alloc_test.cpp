// One measurement update takes nothing from the general allocator table: the working arrays
// live in the filter's work block, the block matrices come from the fast table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "base/platform/platform.h"
#include "rtk/update/dd_update.h"
#include "update_fixture.h"

namespace {

std::atomic<int> g_calls{0};
void *count_malloc(uint64_t n) { g_calls++; return malloc(n); }
void *count_realloc(void *p, uint64_t n) { g_calls++; return realloc(p, n); }
void *count_calloc(uint64_t c, uint64_t n) { g_calls++; return calloc(c, n); }
void plain_free(void *p) { free(p); }

TEST(UpdateAllocation, NoGeneralTableUsePerUpdate) {
  orbilink_test::UpdateProblem p(20, 4);
  const nvxlib_allocator saved = nvxlib__allocator;
  nvxlib__allocator = nvxlib_allocator{count_malloc, count_realloc, count_calloc, plain_free};
  g_calls = 0;
  int ok = 0;
  for (int k = 0; k < 5; k++) ok += FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr) == 2;
  const int calls = g_calls;
  nvxlib__allocator = saved;
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(calls, 0);
}

}  // namespace
