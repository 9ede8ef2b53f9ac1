#include "base/records/filter_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/records/strategy.h"
#include "estimation/filter/state_vector.h"

namespace {

TEST(InitFtrFixInfo, CapacitiesAndParameterMap) {
  FtrFixInfo f;
  ASSERT_EQ(InitFtrFixInfo(&f, 40, 0, 1, 4, 5, 0), 1);
  EXPECT_EQ(f.maxnx, 257);  // 40 x 6 + 8 + 9
  EXPECT_EQ(f.nx, 3);
  EXPECT_EQ(f.maxind, 287);
  EXPECT_EQ(f.idbase, 19);
  for (int i = 0; i < 287; ++i) EXPECT_EQ(f.ix[i], i < 3 ? i : -1) << i;
  EXPECT_EQ(f.opt.nsatmax, 40);
  EXPECT_EQ(f.opt.maxres, 30.0);
  EXPECT_EQ(f.nxfix, 6);
  const uint8_t kinds[6] = {1, 2, 3, 7, 19, 20};
  EXPECT_EQ(memcmp(f.fixkind, kinds, 6), 0);
  EXPECT_EQ(f.narcandmax, 5);
  ASSERT_NE(f.P, nullptr);
  ASSERT_NE(f.Pp, nullptr);
  EXPECT_EQ(EndFtrFixInfo(&f), 1);
  EXPECT_EQ(f.x, nullptr);
  EXPECT_EQ(f.ftrinfo, nullptr);
  EXPECT_EQ(EndFtrFixInfo(nullptr), 0);

  FtrFixInfo nop;
  ASSERT_EQ(InitFtrFixInfo(&nop, 16, 2, 0, 0, 2, 1), 1);
  EXPECT_EQ(nop.P, nullptr);
  EXPECT_EQ(nop.Pp, nullptr);
  EXPECT_EQ(nop.maxnx, 16 * 3 + 9);
  EXPECT_EQ(nop.createarg, 1);
  EndFtrFixInfo(&nop);
  EXPECT_EQ(InitFtrFixInfo(&nop, 0, 0, 1, 4, 5, 0), 0);
  EXPECT_EQ(InitFtrFixInfo(nullptr, 40, 0, 1, 4, 5, 0), 0);
}

TEST(InitFtrFixInfoSim, MakesAndFreesItsBlocks) {
  FtrFixInfo_Sim s;
  ASSERT_EQ(InitFtrFixInfo_Sim(&s), 1);
  EXPECT_EQ(s.npos, 3);
  EXPECT_EQ(s.ndpos, 3);
  EXPECT_NE(s.dd, nullptr);
  EXPECT_EQ(s.alt_max, 5);
  EXPECT_EQ(EndFtrFixInfo_Sim(&s), 1);
  EXPECT_EQ(s.dd, nullptr);
  EXPECT_EQ(InitFtrFixInfo_Sim(nullptr), 0);
}

struct MultiFilter : ::testing::Test {
  rtk_ex rtk;
  void SetUp() override { SetVKTGnssUltimateStrategy(); }
};

TEST_F(MultiFilter, CreatesFiveFiltersWithTheirCapacities) {
  ASSERT_EQ(rtkinit_ex(&rtk, 1, 5, 4, 2), 1);
  EXPECT_EQ(rtk.finalsel, 1);
  EXPECT_EQ(rtk.ssats.nmax, 71);
  EXPECT_EQ(rtk.flt[0].ftr->opt.nsatmax, 40);
  EXPECT_EQ(rtk.flt[0].holdfac, 0.0);
  for (int i = 1; i < 5; ++i) {
    EXPECT_EQ(rtk.flt[i].ftr->opt.nsatmax, 16);
    EXPECT_EQ(rtk.flt[i].holdfac, 150.0);
    EXPECT_EQ(rtk.flt[i].filterid, i);
    EXPECT_NE(rtk.flt[i].work, nullptr);
    // The filters run one after another and use the block within one update: one block serves all.
    EXPECT_EQ(rtk.flt[i].work, rtk.flt[0].work);
  }
  EXPECT_EQ(rtkfree_ex(&rtk), 1);  // frees the shared block once (the sanitizer build checks)
  EXPECT_EQ(rtk.flt, nullptr);

  // A context made on its own has a block of its own.
  rtkfilterfix own{};
  ASSERT_EQ(initrtkfilterfix(&own, NVX_FTR_NSAT0, 0, 4, 2), 1);
  ASSERT_NE(own.work, nullptr);
  EXPECT_EQ(endrtkfilterfix(&own), 1);
  EXPECT_EQ(own.work, nullptr);

  ASSERT_EQ(rtkinit_ex(&rtk, 0, 0, 4, 2), 0);  // no filter: refused, satellite list made
  EXPECT_EQ(rtk.ssats.nmax, 71);
  rtkfree_ex(&rtk);
  memset(&rtk, 0x5a, sizeof rtk);
  EXPECT_EQ(rtkinit_ex(&rtk, 0, 6, 4, 2), 0);
  EXPECT_EQ(rtk.nflt, 0x5a5a5a5a);  // untouched
}

TEST_F(MultiFilter, ViewsTakeAndPublishTheSharedFields) {
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 2, 4, 2), 1);
  rtk.rb[0] = 1.5;
  rtk.satexcl[7] = 1;
  rtk.finalstat = 3;
  rtk.epochtime.time = 100;
  rtk_single_ex v;
  memset(&v, 0x33, sizeof v);
  EXPECT_EQ(rtkinit_single_ex(&v, &rtk, 2), 0);  // index equal to nflt: untouched
  EXPECT_EQ(v.epochval, 0x33333333);
  EXPECT_EQ(rtkinit_single_ex(&v, &rtk, 1), 0);
  EXPECT_EQ(v.rtk, &rtk.flt[1]);
  EXPECT_EQ(v.ssats, &rtk.ssats);
  EXPECT_EQ(v.rb[0], 1.5);
  EXPECT_EQ(v.satexcl[7], 1);
  EXPECT_EQ(v.fixstate, 3);
  EXPECT_EQ(v.epochtime.time, 100);

  // A refresh while the start operation writes the time keeps the view's time.
  rtk.epochtime.time = 200;
  rtk.epochtimebusy = 1;
  EXPECT_EQ(rtkcpy_from_rtk_sim(&rtk, &v, 1), 0);
  EXPECT_EQ(v.epochtime.time, 100);
  EXPECT_EQ(rtk_ex_set_epochtime(&rtk, nvxlib_time{300, 0}), 0);  // busy: not written
  rtk.epochtimebusy = 0;
  EXPECT_EQ(rtkcpy_from_rtk_sim(&rtk, &v, 1), 0);
  EXPECT_EQ(v.epochtime.time, 200);
  EXPECT_EQ(rtkcpy_from_rtk_sim(&rtk, &v, 5), -1);

  v.fixstate = 2;
  v.vtime.time = 7;
  v.epochtime.time = 999;
  EXPECT_EQ(rtkcpy_from_single_sim(&v, &rtk, 1), 0);
  EXPECT_EQ(rtk.finalstat, 2);
  EXPECT_EQ(rtk.vtime.time, 7);
  EXPECT_EQ(rtk.epochtime.time, 200);  // not copied back
  EXPECT_EQ(rtkcpy_from_single_sim(&v, &rtk, -1), -1);
  rtkfree_single_ex(&v);
  EXPECT_EQ(v.rtk, nullptr);
  rtkfree_ex(&rtk);
}

// Filters of equal capacity copy into each other; filter 0 (40 entries) is larger than a
// 16-entry filter, and a filter whose states grew past the target's capacity is too: those
// copies are refused and nothing changes.
TEST_F(MultiFilter, CopyRefusesASourceLargerThanTheTarget) {
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 3, 4, 2), 1);
  rtk_single_ex v0, v1, v2;
  rtkinit_single_ex(&v0, &rtk, 0);
  rtkinit_single_ex(&v1, &rtk, 1);
  rtkinit_single_ex(&v2, &rtk, 2);
  rtk.flt[1].ftr->nftr = 10;
  rtk.flt[1].dtlast = 1.25;
  v1.flag2 = 9;
  EXPECT_EQ(copyrtksingle(&v1, &v2), 0);
  EXPECT_EQ(rtk.flt[2].dtlast, 1.25);
  EXPECT_EQ(rtk.flt[2].ftr->nftr, 10);
  EXPECT_EQ(v2.flag2, 9);

  rtk.flt[0].dtlast = 2.5;
  v0.flag2 = 4;
  EXPECT_EQ(copyrtksingle(&v0, &v1), -1);
  EXPECT_EQ(rtk.flt[1].dtlast, 1.25);
  EXPECT_EQ(v1.flag2, 9);

  // Grow filter 2's states by one capacity step: it no longer fits into filter 1.
  const int before = rtk.flt[2].ftr->maxnx;
  for (int id = 19; rtk.flt[2].ftr->maxnx == before; ++id) ASSERT_EQ(expandx(rtk.flt[2].ftr, id), 0);
  rtk.flt[2].dtlast = 3.0;
  EXPECT_EQ(copyrtksingle(&v2, &v1), -1);
  EXPECT_EQ(rtk.flt[1].dtlast, 1.25);
  EXPECT_EQ(copyrtksingle(nullptr, &v1), -1);
  rtkfree_ex(&rtk);
}

// The timer thread's views never take a torn epoch time while the GNSS thread writes it: the
// two halves are written with the same value, so a torn read shows as a mismatch.
TEST_F(MultiFilter, EpochTimeIsNeverTorn) {
  ASSERT_EQ(rtkinit_ex(&rtk, 0, 1, 4, 2), 1);
  rtk_single_ex v;
  rtkinit_single_ex(&v, &rtk, 0);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int64_t k = 1; !stop.load(); ++k) rtk_ex_set_epochtime(&rtk, nvxlib_time{k, static_cast<double>(k % 1000) / 1000.0});
  });
  int bad = 0;
  for (int i = 0; i < 200000; ++i) {
    rtkcpy_from_rtk_sim(&rtk, &v, 0);
    if (v.epochtime.time != 0 && static_cast<double>(v.epochtime.time % 1000) / 1000.0 != v.epochtime.sec) ++bad;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(bad, 0);
  rtkfree_ex(&rtk);
}

}  // namespace
