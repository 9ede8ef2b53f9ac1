// Create and release pairs of the solver work records: sizes, resets, light and full release,
// no leak on a second create, and the bounded displacement list.
#include "base/records/work_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <vector>

#include "base/platform/platform.h"
#include "tracking_allocator.h"

namespace {

using namespace tracking_allocator;
using WorkRecords = tracking_allocator::Fixture;

// Covers create, deep copy, repeated create and release of one record type. Create returns 1 on
// success and 0 for a size of 0, which must allocate nothing; release returns 1 for a record and 0
// for null.
TEST_F(WorkRecords, ArmidinfoAndDeepCopy) {
  Armidinfo a{}, b{}, small{};
  EXPECT_EQ(InitArmidinfo(&a, 0), 0);
  EXPECT_EQ(live(), 0u);
  ASSERT_EQ(InitArmidinfo(&a, 4), 1);
  ASSERT_EQ(InitArmidinfo(&b, 4), 1);
  ASSERT_EQ(InitArmidinfo(&small, 2), 1);
  for (int i = 0; i < 4; i++) {
    a.a[i] = i + 0.5;
    // Index i * 5 gives 0, 5, 10 and 15, so the last write hits element 4 x 4 - 1. A copy of fewer
    // than 16 values would lose it, which the check on index 15 catches.
    a.Qa[i * 5] = 2.0;
    a.flag[1][i] = static_cast<uint8_t>(i);
  }
  nvxlib_copy_deep_armidinfo(&a, &b);
  EXPECT_EQ(b.a[3], 3.5);
  EXPECT_EQ(b.Qa[15], 2.0);
  EXPECT_EQ(b.flag[1][2], 2);
  nvxlib_copy_deep_armidinfo(&a, &small);  // would overrun: refused
  EXPECT_EQ(small.n, 2);
  // The source holds 1.5 at this index, so 0.0 shows that the refused copy wrote nothing here, not
  // even the part that would have fitted.
  EXPECT_EQ(small.a[1], 0.0);
  // A second create on a live record does not leak.
  const size_t before = live();
  ASSERT_EQ(InitArmidinfo(&a, 6), 1);
  // The count stays equal although the size grows from 4 to 6: the four-element arrays must be
  // released before their pointers are overwritten.
  EXPECT_EQ(live(), before);
  EXPECT_EQ(EndArmidinfo(&a), 1);
  EXPECT_EQ(EndArmidinfo(&b), 1);
  EXPECT_EQ(EndArmidinfo(&small), 1);
  EXPECT_EQ(EndArmidinfo(nullptr), 0);
  EXPECT_EQ(live(), 0u);
}

TEST_F(WorkRecords, ArcookCountsAndFailure) {
  Arcook c{};
  // The arguments come in the order nb, na, and both totals are their sum, 3 + 5 = 8. Swapping
  // them would still give 8, so the two counts are checked on their own.
  ASSERT_EQ(InitArcook(&c, 3, 5), 1);
  EXPECT_EQ(c.na, 5);
  EXPECT_EQ(c.nb, 3);
  EXPECT_EQ(c.nx, 8);
  EXPECT_EQ(c.nxmax, 8);
  c.Qba[14] = 1.0;  // last element of 3 x 5
  EXPECT_EQ(EndArcook(&c), &c);
  EXPECT_EQ(c.nx, 0);
  EXPECT_EQ(EndArcook(nullptr), nullptr);
  g_fail_after = 2;
  ::testing::internal::CaptureStderr();
  // The create fails partway through its allocations. It reports 0, gives back what it already
  // held, and leaves a null pointer rather than a dangling one, so a caller has nothing to
  // release.
  EXPECT_EQ(InitArcook(&c, 3, 5), 0);
  // The matrix layer's own message comes first.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zeros:matrix memory allocation error: n=5,m=1\nnvxlib_malloc memory error in initarcook_sim\n");
  EXPECT_EQ(c.na, 5);  // the counts stay set
  EXPECT_EQ(c.Qba, nullptr);
  EXPECT_EQ(live(), 0u);
}

// The second argument of the release chooses its depth: 0 frees the working parts but keeps the
// side record for the next create, 1 frees that as well. A kept side record is reused at the same
// address with its contents cleared.
TEST_F(WorkRecords, UltARLightReleaseKeepsSideRecord) {
  Armidinfo info{};
  ASSERT_EQ(InitArmidinfo(&info, 7), 1);
  UltAR ar{};
  ASSERT_EQ(InitUltAR(&ar, 12, &info), 1);
  EXPECT_EQ(ar.fixb[3], 1);
  // The context points at the same side record as the holder, so there is one owner to free it and
  // a second reference that ends with the context.
  EXPECT_EQ(ar.ctx->side, ar.side);
  EXPECT_EQ(ar.tried->capacity, 10);
  EXPECT_EQ(ar.tried->n, 12);
  EXPECT_NE(ar.tried->items[9].members, nullptr);
  EXPECT_NE(ar.one->members, nullptr);
  // Nonzero marks: a later create that reused the block without clearing it would still show 77
  // and 5.
  ar.side->q[1] = 77;
  ar.side->w16 = 5;
  UltARSide *side = ar.side;

  ASSERT_EQ(EndUltAR(&ar, 0), 1);
  EXPECT_EQ(ar.side, side);
  EXPECT_EQ(ar.ctx, nullptr);
  ASSERT_EQ(InitUltAR(&ar, 12, &info), 1);
  EXPECT_EQ(ar.side, side);  // reused, not reallocated
  EXPECT_EQ(ar.side->q[1], 0u);
  EXPECT_EQ(ar.side->w16, 0);

  // A second create on a live holder releases what it held first.
  const size_t before = live();
  // No release comes before this create, so it has to do a light one itself; the side record is
  // expected at the same address.
  ASSERT_EQ(InitUltAR(&ar, 12, &info), 1);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(ar.side, side);

  ASSERT_EQ(EndUltAR(&ar, 1), 1);
  EXPECT_EQ(ar.side, nullptr);
  EndArmidinfo(&info);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(EndUltAR(nullptr, 1), 0);
  EXPECT_EQ(InitUltAR(nullptr, 3, &info), 0);
}

TEST_F(WorkRecords, UltARFailedCreateReleasesEverything) {
  Armidinfo info{};
  ASSERT_EQ(InitArmidinfo(&info, 3), 1);
  const size_t base = live();
  // Moves the failing allocation from the first one onwards, so that each partial state of the
  // create is met in turn. Once k is past the number of allocations needed the create succeeds and
  // the other branch runs; in both cases the count must return to base, which includes the blocks
  // of info.
  for (int k = 0; k < 20; k++) {
    UltAR ar{};
    g_fail_after = k;
    const int ok = InitUltAR(&ar, 4, &info);
    // Failure is switched off before the release and the next round, so it affects this create
    // alone.
    g_fail_after = -1;
    if (ok) {
      EndUltAR(&ar, 1);
    } else {
      EXPECT_EQ(ar.ctx, nullptr);
      EXPECT_EQ(ar.side, nullptr);
    }
    EXPECT_EQ(live(), base) << k;
  }
  EndArmidinfo(&info);
}

TEST_F(WorkRecords, SubsetListsStSimAndRecorder) {
  SeltofixRecord rec{};
  EXPECT_EQ(InitSeltofixRecord(&rec, 0, 10), 0);
  EXPECT_EQ(InitSeltofixRecord(&rec, 5, 0), 0);
  ASSERT_EQ(InitSeltofixRecord(&rec, 5, 3), 1);
  EXPECT_EQ(EndSeltofixRecord(&rec), 1);
  EXPECT_EQ(EndSeltofixRecord(&rec), 0);  // no items any more
  // A failure halfway leaves parts that the release takes back.
  g_fail_after = 2;
  // Unlike the creates above, this one does not clean up after itself when it fails; the caller
  // must still call the release, which copes with a half-filled record.
  EXPECT_EQ(InitSeltofixRecord(&rec, 5, 3), 0);
  g_fail_after = -1;
  EndSeltofixRecord(&rec);

  StSim st{};
  EXPECT_EQ(InitStSim(&st, 0), 0);
  ASSERT_EQ(InitStSim(&st, 20), 1);
  EXPECT_EQ(st.nmax, 20);
  EXPECT_EQ(st.n, 0);
  EXPECT_EQ(st.obs[19].maxsig, NVX_OBS_NSLOT);
  // With nmax 20, index 199 needs ten flags per entry and index 119 six values per entry. The
  // writes also make the record visibly used before it is created again with 8.
  st.flags[199] = 1;
  st.rs[119] = 1.0;
  ASSERT_EQ(InitStSim(&st, 8), 1);  // live record: released first
  EXPECT_EQ(EndStSim(&st), 1);
  EXPECT_EQ(EndStSim(nullptr), 0);

  EquationInfoRecorder eq{};
  // The return convention is reversed for this record: 0 means success and 1 failure, for create
  // and release alike. Testing it like the other creates would take a failure for a success.
  EXPECT_EQ(InitEquationInfoRecorder(&eq, 0), 1);
  ASSERT_EQ(InitEquationInfoRecorder(&eq, 30), 0);
  EXPECT_EQ(eq.scale, 1.0);
  EXPECT_EQ(eq.nmax, 30);
  EXPECT_EQ(EndEquationInfoRecorder(&eq), 0);
  EXPECT_EQ(EndEquationInfoRecorder(nullptr), 1);
  g_fail_after = 1;
  EXPECT_EQ(InitEquationInfoRecorder(&eq, 30), 1);
  g_fail_after = -1;
  // After the failed create nothing is released by hand, so this also shows that the create freed
  // its own partial allocations.
  EXPECT_EQ(live(), 0u);
}

TEST_F(WorkRecords, NavigationStore) {
  navt nav;
  // The record starts uninitialized, so the init call has to clear pointers and capacities; the
  // release reads the capacities to decide what to free.
  ASSERT_EQ(initnavt(&nav), &nav);
  EXPECT_EQ(nav.eph, nullptr);
  EXPECT_EQ(initnavt(nullptr), nullptr);
  nav.eph = static_cast<struct eph *>(nvxlib_get_allocator()->malloc(64));
  nav.nmax = 139;
  nav.n = 3;
  void *glo = nvxlib_get_allocator()->malloc(64);
  // The release goes by capacity, not by pointer or count. nmax 139 lets the first block be freed
  // and reset, while this block with capacity 0 keeps its pointer and count and has to be freed by
  // the test.
  nav.geph = static_cast<struct geph *>(glo);  // capacity 0: left untouched
  nav.ng = 1;
  freenavt(&nav);
  EXPECT_EQ(nav.eph, nullptr);
  EXPECT_EQ(nav.nmax, 0);
  EXPECT_EQ(nav.n, 0);
  EXPECT_EQ(nav.geph, glo);
  EXPECT_EQ(nav.ng, 1);
  nvxlib_get_allocator()->free(glo);
  EXPECT_EQ(live(), 0u);
}

TEST(SimDxList, KeepsTheLastTenInOrder) {
  std::vector<SimDxItem> items(10);
  // The list borrows the vector's storage and starts with count 0 and capacity 10; the vector must
  // outlive it.
  SimDxList list{items.data(), 0, 10};
  for (int k = 0; k < 12; k++) {
    ddtdf block{};
    block.tdftime = nvxlib_time{1000 + k, 0.5};
    block.tt = 2.0;
    block.n = k;
    ASSERT_EQ(AddSimDx2List(&list, &block), 1);
  }
  EXPECT_EQ(list.count, 10);
  for (int i = 0; i < 10; i++) {
    // Twelve blocks go into ten places, so the blocks with n 0 and 1 drop out and entry i holds
    // block i + 2. For i = 0 the block's time is 1002.5, and taking off its tt of 2.0 gives the
    // 1000.5 expected in the other time.
    EXPECT_EQ(items[i].tdf.n, i + 2);
    EXPECT_EQ(items[i].te.time, 1002 + i);
    EXPECT_EQ(items[i].ts.time, 1000 + i);
    EXPECT_EQ(items[i].ts.sec, 0.5);
  }
  SimDxList none{items.data(), 0, 0};
  ddtdf block{};
  // A list without capacity refuses the block and returns 0 instead of shifting entries that are
  // not there.
  EXPECT_EQ(AddSimDx2List(&none, &block), 0);
}

}  // namespace
