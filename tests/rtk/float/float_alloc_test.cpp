// Float epochs take nothing from the general allocator table once the filter has its states,
// and give back everything they take from the fast table, over a thousand epochs; the driver's
// refusals and a failed allocation leave the filter untouched.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "base/platform/platform.h"
#include "tests/rtk/float/float_fixture.h"

namespace {

std::atomic<long> g_general{0}, g_fast{0}, g_fast_free{0};
bool g_fail = false;
void *gen_malloc(uint64_t n) { g_general++; return g_fail ? nullptr : malloc(n); }
void *gen_realloc(void *p, uint64_t n) { g_general++; return g_fail ? nullptr : realloc(p, n); }
void *gen_calloc(uint64_t c, uint64_t n) { g_general++; return g_fail ? nullptr : calloc(c, n); }
void *fast_malloc(uint64_t n) { g_fast++; return g_fail ? nullptr : malloc(n); }
void *fast_realloc(void *p, uint64_t n) { g_fast++; return g_fail ? nullptr : realloc(p, n); }
void *fast_calloc(uint64_t c, uint64_t n) { g_fast++; return g_fail ? nullptr : calloc(c, n); }
void fast_free(void *p) { if (p) g_fast_free++; free(p); }
void plain_free(void *p) { free(p); }

class Tables {
 public:
  Tables() : general_(nvxlib__allocator), fast_(nvxlib__allocator_fast) {
    nvxlib__allocator = nvxlib_allocator{gen_malloc, gen_realloc, gen_calloc, plain_free};
    nvxlib__allocator_fast = nvxlib_allocator{fast_malloc, fast_realloc, fast_calloc, fast_free};
    g_general = g_fast = g_fast_free = 0;
  }
  ~Tables() {
    nvxlib__allocator = general_;
    nvxlib__allocator_fast = fast_;
    g_fail = false;
  }

 private:
  nvxlib_allocator general_, fast_;
};

TEST(FloatDriverMemory, ThousandEpochsWithoutGeneralAllocationOrLeak) {
  float_test::Run run(float_test::twenty_sats());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  EXPECT_EQ(run.filter().sol->stat, 2);
  Tables t;
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(run.epoch(), 1) << i;
  const long general = g_general, fast = g_fast, freed = g_fast_free;
  EXPECT_EQ(general, 0);
  EXPECT_GT(fast, 0);
  EXPECT_EQ(fast, freed);
  EXPECT_EQ(run.filter().sol->stat, 2);
}

TEST(FloatDriverMemory, FailedAllocationRefusesTheEpoch) {
  float_test::Run run(float_test::twenty_sats());
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  const nvxlib_time before = run.filter().ftr->time;
  const int nx = run.filter().ftr->nx;
  {
    Tables t;
    g_fail = true;
    EXPECT_EQ(run.epoch(), 0);
  }
  EXPECT_EQ(timediff(run.filter().ftr->time, before), 0.0);
  EXPECT_EQ(run.filter().ftr->nx, nx);
  EXPECT_EQ(run.epoch(), 1);
}

}  // namespace
