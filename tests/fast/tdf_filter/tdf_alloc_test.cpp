// The time-differenced filter's bookkeeping takes no memory from the general table: forming a
// TDF set of 30 satellites on two frequencies, marking the slips since the datum, a reference
// change at the filter's largest state (123), the alignment with a set, the transfer of held
// ambiguities and the deletion of a system.
#include <gtest/gtest.h>

#include <memory>

#include "base/records/ssat_list.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/tdf_filter/tdf_fixture.h"
#include "tests/fast/tdf_filter/tdf_sky.h"
#include "tests/general_alloc_counter.h"

namespace {

TEST(TdfFilterAllocation, BookkeepingUsesNoGeneralMemory) {
  auto dat = std::make_unique<ddobs>(), cur = std::make_unique<ddobs>(), out = std::make_unique<ddobs>();
  tdf_fixture::sets(*dat, *cur, 30, 2);
  memset(out.get(), 0, sizeof(ddobs));
  for (int i = 0; i < NVX_DD_MAXSAT; i++) nvxlib_init_empty_sdobs(&out->sd[i]);
  std::vector<tdf_fixture::SatSpec> sky;
  for (int i = 0; i < NVX_FAST_TDFNSAT; i++) sky.push_back({2 + i, {0, 1, 2, 3}});
  tdf_fixture::Tdf t(sky, false, 3), u(sky, false, 4);
  ASSERT_TRUE(t.ok && u.ok);
  ASSERT_EQ(t->nx, NVX_TDF_MAXNX);
  t->refsatno[0] = u->refsatno[0] = 1;
  Ssatlist list{};
  ASSERT_EQ(InitSsatlist(&list, 60), 1);
  {
    GeneralAllocCounter counter;
    EXPECT_EQ(getnewslip_as(dat.get(), cur.get(), &list), 1);
    EXPECT_EQ(formtdfddobs_as(dat.get(), cur.get(), out.get()), 30);
    EXPECT_EQ(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, 9), 1);
    EXPECT_EQ(restorefullamb_as(t.get(), u.get()), 30);  // u's reference change happens in t
    cur->refsatno[0] = 1;
    EXPECT_EQ(chrefsat_as(t.get(), cur.get()), 1);
    delonesys_as(t.get(), NVX_SYS_GPS);
    EXPECT_EQ(t->nftr, 0);
    EXPECT_EQ(counter.calls(), 0);
  }
  EndSsatlist(&list);
}

// Updates of 20 satellites on two frequencies (41 states: the 40-parameter limit at work) with
// flagged slips on three of them and the fixing attempts that follow (searched and fixed), then
// the ionosphere-free rows 30 s after the datum: nothing from the general table. With the
// L1 - L2 wide lanes in the sets the fix is completed at the second wide-lane level, by its
// second solution.
TEST(TdfFilterAllocation, UpdateAndFixingUseNoGeneralMemory) {
  for (const bool widelane : {false, true}) {
    SCOPED_TRACE(widelane);
    tdf_sky::Fast fast;
    ASSERT_TRUE(fast.ok);
    tdf_sky::Sky run(20, 2);
    run.widelane = widelane;
    ASSERT_EQ(run.restart(fast.tdf()), 1);
    ASSERT_EQ(run.update(fast.tdf(), 1005, nullptr, 0), 1);  // warm-up
    tdf_sky::Extra x;
    for (int i : {3, 5, 8}) x.c[i][0] = 7.0 + i, x.c[i][1] = 5.0 - i;
    int fixed = 0;
    {
      GeneralAllocCounter counter;
      for (long t = 1006; t <= 1040; t++) {
        EXPECT_EQ(run.update(fast.tdf(), t, &x, t == 1006 ? (1u << 3) | (1u << 5) | (1u << 8) : 0), 1) << t;
        fixed += fast.ext()->fixed;
      }
      EXPECT_EQ(counter.calls(), 0);
    }
    EXPECT_GE(fixed, 1) << "the counted epochs include fixing attempts that fixed";
  }
}

}  // namespace
