// Forming the single and double differences of an epoch takes nothing from the general table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>

#include "base/platform/platform.h"
#include "diff_fixture.h"

namespace {

std::atomic<int> g_calls{0};
void *count_malloc(uint64_t n) { g_calls++; return malloc(n); }
void *count_realloc(void *p, uint64_t n) { g_calls++; return realloc(p, n); }
void *count_calloc(uint64_t c, uint64_t n) { g_calls++; return calloc(c, n); }
void plain_free(void *p) { free(p); }

TEST(DifferencingAllocation, EpochUsesNoGeneralMemory) {
  rtkdiff_test::Epoch ep;
  ep.build(rtkdiff_test::thirty_sats());
  ep.continuous(50);
  static ddobs dd;
  const nvxlib_allocator saved = nvxlib__allocator;
  nvxlib__allocator = nvxlib_allocator{count_malloc, count_realloc, count_calloc, plain_free};
  g_calls = 0;
  for (int epoch = 0; epoch < 3; ++epoch) {
    int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
    const int n = selsat_ee(&ep.ssats, ep.obs.data(), 30, 30, &ep.opt, sat, iu, ib, &ep.nav);
    ASSERT_EQ(n, 30);
    recordsnr(&ep.ssats, ep.obs.data(), 60);
    detectSNRAbnormalByEmprical(&ep.ssats, ep.obs.data(), 60, 1);
    ASSERT_EQ(ep.form_sd(), 1);
    ddopt_view v = ep.ddview();
    ASSERT_EQ(formddobs(&v, &dd, &ep.hdr, ep.sd.data(), nullptr), 1);
  }
  const int calls = g_calls;
  nvxlib__allocator = saved;
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(dd.n, 30);
}

}  // namespace
