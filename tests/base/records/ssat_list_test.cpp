// Satellite state list: ageing boundary, growth by 10, ordering, lookups with bad arguments,
// and no leaks across create / grow / release.
#include "base/records/ssat_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <vector>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "tests/tracking_allocator.h"

namespace {

// Counting general table, logger quiet, for the life of a test.
class SsatList : public ::testing::Test {
 protected:
  void SetUp() override {
    nvxlib_log_set_level(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_OFF);
    nvxlib_log_set_level(NVXLIB_LOG_CH_INS, NVXLIB_LOG_OFF);
    memset(&list_, 0, sizeof(list_));
  }
  void TearDown() override {
    EndSsatlist(&list_);
    EXPECT_EQ(table_.live(), 0) << "leak";
    nvxlib_log_close(NVXLIB_LOG_CH_GNSS);
    nvxlib_log_close(NVXLIB_LOG_CH_INS);
  }

  static obsd rec(int sat, nvxlib_time t, int rcv = 1) {
    obsd o;
    nvxlib_init_obsd(&o);
    o.sat = static_cast<uint8_t>(sat);
    o.rcv = static_cast<uint8_t>(rcv);
    o.time = t;
    o.bandidx[0] = 0;
    o.bandidx[1] = 1;
    return o;
  }

  // Refuses every malloc and calloc while on.
  void refuse(bool on) { table_.refuse_new(on); }
  int requests() const { return table_.requests(); }

  Ssatlist list_;

 private:
  tracking_allocator::Table<> table_;
};

const nvxlib_time kT0 = {1700000000, 0.0};

TEST_F(SsatList, InitEndAndFailedAllocation) {
  EXPECT_EQ(InitSsatlist(nullptr, 10), 0);
  refuse(true);
  EXPECT_EQ(InitSsatlist(&list_, 10), 0);
  EXPECT_EQ(list_.ssat, nullptr);
  EXPECT_EQ(list_.nmax, 0);
  EXPECT_EQ(getssat(&list_, 0, "test"), nullptr);
  const obsd o = rec(3, kT0);
  EXPECT_EQ(update_ssatlist_simple(&list_, &o, 1, nullptr, 0, nullptr), -1);
  refuse(false);
  EXPECT_EQ(InitSsatlist(&list_, 0), 0);
  EXPECT_EQ(InitSsatlist(&list_, 256), 0);
  ASSERT_EQ(InitSsatlist(&list_, 10), 1);
  EXPECT_EQ(list_.nmax, 10);
  EXPECT_EQ(list_.n, 0);
  for (int i = 0; i < NVX_MAXSAT; i++) ASSERT_EQ(list_.satidx[i], -1);
  ssat *first = list_.ssat;
  EXPECT_EQ(InitSsatlist(&list_, 20), 1);  // already created: unchanged
  EXPECT_EQ(list_.ssat, first);
  EXPECT_EQ(EndSsatlist(nullptr), 0);
  EXPECT_EQ(EndSsatlist(&list_), 1);
  EXPECT_EQ(list_.ssat, nullptr);
  EXPECT_EQ(list_.nmax, 0);
}

TEST_F(SsatList, GrowsByTenAndKeepsSatelliteOrder) {
  ASSERT_EQ(InitSsatlist(&list_, 10), 1);
  const int sats[12] = {170, 3, 45, 1, 112, 80, 7, 66, 39, 103, 2, 150};
  std::vector<obsd> rov;
  for (int s : sats) rov.push_back(rec(s, kT0));
  ASSERT_EQ(update_ssatlist_simple(&list_, rov.data(), 12, nullptr, 0, nullptr), 1);
  EXPECT_EQ(list_.nmax, 20);
  EXPECT_EQ(list_.n, 12);
  for (int i = 1; i < list_.n; i++) EXPECT_LT(list_.ssat[i - 1].sat, list_.ssat[i].sat);
  for (int s : sats) {
    const int idx = idxssat(&list_, s, "test");
    ASSERT_GE(idx, 0);
    ssat *e = getssat(&list_, idx, "test");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->sat, s);
    EXPECT_EQ(e->sys, satsys(s, nullptr));
    EXPECT_EQ(e->addtime[0].time, kT0.time);
    EXPECT_EQ(e->addtime[1].time, kT0.time);
    EXPECT_EQ(e->addtime[2].time, 0);  // band absent in the creating epoch
  }
  EXPECT_EQ(idxssat(&list_, 4, "test"), -1);
  // Base satellites join the same list.
  const obsd b = rec(60, timeadd(kT0, 1.0), 2);
  ASSERT_EQ(update_ssatlist_simple(&list_, nullptr, 0, &b, 1, nullptr), 1);
  EXPECT_EQ(list_.n, 13);
  EXPECT_EQ(list_.nmax, 20);
}

// Entries age from the last epoch that observed them. Counted from creation instead, satellite 5
// (created at 0 s and observed every 1000 s) would be dropped at 10000 s, 9000 s after its
// creation, and made again with its lock count cleared while it is tracked all along.
TEST_F(SsatList, AgesByLastSeenTime) {
  ASSERT_EQ(InitSsatlist(&list_, 4), 1);
  const obsd a = rec(5, kT0), b = rec(9, kT0);
  const obsd both[2] = {a, b};
  ASSERT_EQ(update_ssatlist_simple(&list_, both, 2, nullptr, 0, nullptr), 1);
  getssat(&list_, idxssat(&list_, 5, "t"), "t")->lock_rov[0] = 77;
  // Satellite 5 is observed every 1000 s for 12000 s: it keeps its entry and its lock count.
  for (int k = 1; k <= 12; k++) {
    const obsd o = rec(5, timeadd(kT0, 1000.0 * k));
    ASSERT_EQ(update_ssatlist_simple(&list_, &o, 1, nullptr, 0, nullptr), 1);
    if (k == 9) {
      EXPECT_GE(idxssat(&list_, 9, "t"), 0);  // 9 unseen for exactly 9000 s: kept
    }
    if (k == 10) {
      EXPECT_EQ(idxssat(&list_, 9, "t"), -1);  // unseen for 10000 s: dropped
    }
  }
  const int i5 = idxssat(&list_, 5, "t");
  ASSERT_GE(i5, 0);
  EXPECT_EQ(list_.ssat[i5].lock_rov[0], 77);
  EXPECT_EQ(list_.n, 1);
}

TEST_F(SsatList, AgeingBoundaryAndRecreation) {
  ASSERT_EQ(InitSsatlist(&list_, 4), 1);
  const obsd a = rec(20, kT0);
  ASSERT_EQ(update_ssatlist_simple(&list_, &a, 1, nullptr, 0, nullptr), 1);
  list_.ssat[0].lock_rov[1] = 9;
  const obsd other = rec(21, timeadd(kT0, 9000.0));
  ASSERT_EQ(update_ssatlist_simple(&list_, &other, 1, nullptr, 0, nullptr), 1);
  ASSERT_GE(idxssat(&list_, 20, "t"), 0);  // exactly 9000 s: stays
  const obsd late = rec(20, timeadd(kT0, 9000.001));
  // Satellite 20 was last seen at kT0 (the update above did not observe it): 9000.001 s.
  ASSERT_EQ(update_ssatlist_simple(&list_, &late, 1, nullptr, 0, nullptr), 1);
  const int i = idxssat(&list_, 20, "t");
  ASSERT_GE(i, 0);  // created again at once, with every member cleared
  EXPECT_EQ(list_.ssat[i].lock_rov[1], 0);
  EXPECT_EQ(list_.ssat[i].addtime[0].time, late.time.time);
  // An update without records only ages and compacts; epoch time 0 ages nothing.
  const int n = list_.n;
  ASSERT_EQ(update_ssatlist_simple(&list_, &late, 0, &late, 0, nullptr), 1);
  EXPECT_EQ(list_.n, n);
  EXPECT_EQ(update_ssatlist_simple(&list_, nullptr, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(update_ssatlist_simple(nullptr, &late, 1, nullptr, 0, nullptr), -1);
}

TEST_F(SsatList, LookupsWithBadArgumentsHandBackNothing) {
  ASSERT_EQ(InitSsatlist(&list_, 4), 1);
  const obsd a = rec(8, kT0);
  ASSERT_EQ(update_ssatlist_simple(&list_, &a, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(idxssat(&list_, 0, "t"), -1);
  EXPECT_EQ(idxssat(&list_, 175, "t"), -1);
  EXPECT_EQ(idxssat(&list_, 8, "t"), 0);
  EXPECT_EQ(getssat(&list_, 1, "t"), nullptr);  // index == n
  EXPECT_EQ(getssat(&list_, -1, "t"), nullptr);
  EXPECT_EQ(getssat(nullptr, 0, "t"), nullptr);
  EXPECT_EQ(getssat(&list_, 0, "t")->sat, 8);
  EXPECT_EQ(nvxlib_log_trigger_fatal(NVXLIB_LOG_CH_GNSS), 1);  // the bad calls were logged FATAL
  // Invalid satellite numbers in the records are skipped.
  obsd bad[2] = {rec(0, kT0), rec(200, kT0)};
  ASSERT_EQ(update_ssatlist_simple(&list_, bad, 2, nullptr, 0, nullptr), 1);
  EXPECT_EQ(list_.n, 1);
}

TEST_F(SsatList, AlmanacSatellitesFillButNeverGrow) {
  ASSERT_EQ(InitSsatlist(&list_, 3), 1);
  const obsd a = rec(1, kT0);
  uint8_t sats[4] = {1, 30, 31, 32};
  double rs[24] = {0};
  rs[6] = rs[12] = rs[18] = 2e7;
  orbsol_alm alm = {timeadd(kT0, -5.0), 4, sats, nullptr, rs, nullptr, nullptr};
  ASSERT_EQ(update_ssatlist_simple(&list_, &a, 1, nullptr, 0, &alm), 1);
  EXPECT_EQ(list_.nmax, 3);
  EXPECT_EQ(list_.n, 3);
  EXPECT_GE(idxssat(&list_, 30, "t"), 0);
  EXPECT_GE(idxssat(&list_, 31, "t"), 0);
  EXPECT_EQ(idxssat(&list_, 32, "t"), -1);  // full: logged, not added
  const ssat *e = getssat(&list_, idxssat(&list_, 30, "t"), "t");
  for (int b = 0; b < 5; b++) EXPECT_EQ(e->addtime[b].time, alm.time.time);
  // A zero first coordinate is no position.
  rs[6] = 0.0;
  Ssatlist other = {};
  ASSERT_EQ(InitSsatlist(&other, 5), 1);
  ASSERT_EQ(update_ssatlist_simple(&other, &a, 1, nullptr, 0, &alm), 1);
  EXPECT_EQ(idxssat(&other, 30, "t"), -1);
  EndSsatlist(&other);
}

TEST_F(SsatList, GrowthFailureKeepsTheList) {
  ASSERT_EQ(InitSsatlist(&list_, 2), 1);
  std::vector<obsd> rov = {rec(1, kT0), rec(2, kT0), rec(3, kT0)};
  refuse(true);
  EXPECT_EQ(update_ssatlist_simple(&list_, rov.data(), 3, nullptr, 0, nullptr), -1);
  refuse(false);
  EXPECT_EQ(list_.nmax, 2);
  EXPECT_EQ(list_.n, 2);
  EXPECT_EQ(realloc_ssatlist(&list_), 1);
  EXPECT_EQ(list_.nmax, 12);
  EXPECT_EQ(realloc_ssatlist(&list_), 1);  // not full: nothing to do
  EXPECT_EQ(list_.nmax, 12);
}

TEST_F(SsatList, EarlierUpdateEvictsTheLongestUnseen) {
  ASSERT_EQ(InitSsatlist(&list_, 3), 1);
  for (int k = 0; k < 3; k++) {
    const obsd o = rec(10 + k, timeadd(kT0, k));
    ASSERT_EQ(update_ssatlist(&list_, &o, 1, nullptr, 0, nullptr), 1);
  }
  const obsd o = rec(40, timeadd(kT0, 5.0));
  ASSERT_EQ(update_ssatlist(&list_, &o, 1, nullptr, 0, nullptr), 1);
  EXPECT_EQ(list_.nmax, 3);
  EXPECT_EQ(idxssat(&list_, 10, "t"), -1);  // seen longest ago
  EXPECT_GE(idxssat(&list_, 11, "t"), 0);
  EXPECT_GE(idxssat(&list_, 40, "t"), 0);
  for (int i = 1; i < list_.n; i++) EXPECT_LT(list_.ssat[i - 1].sat, list_.ssat[i].sat);
}

TEST_F(SsatList, ComparatorAndSteadyEpochsAllocateNothing) {
  ssat a = {}, b = {};
  a.sat = 9;
  b.sat = 4;
  EXPECT_EQ(sat_obs_reorder(&a, &b), 5);
  ASSERT_EQ(InitSsatlist(&list_, 40), 1);
  std::vector<obsd> rov;
  for (int s = 1; s <= 40; s++) rov.push_back(rec(s * 4, kT0));
  ASSERT_EQ(update_ssatlist_simple(&list_, rov.data(), 40, nullptr, 0, nullptr), 1);
  const int before = requests();
  for (int k = 1; k < 50; k++) {
    for (auto &o : rov) o.time = timeadd(kT0, k);
    ASSERT_EQ(update_ssatlist_simple(&list_, rov.data(), 40, nullptr, 0, nullptr), 1);
  }
  EXPECT_EQ(requests(), before);
}

}  // namespace

namespace {

TEST_F(SsatList, CompactionDropsClearedEntriesAndRepeats) {
  ASSERT_EQ(InitSsatlist(&list_, 6), 1);
  std::vector<obsd> rov = {rec(3, kT0), rec(9, kT0), rec(12, kT0), rec(20, kT0)};
  ASSERT_EQ(update_ssatlist_simple(&list_, rov.data(), 4, nullptr, 0, nullptr), 1);
  // A caller cleared one entry and another holds a repeat of a satellite.
  list_.ssat[1].sat = 0;
  list_.ssat[2].sat = 3;
  const obsd o = rec(3, timeadd(kT0, 1.0));
  ASSERT_EQ(update_ssatlist_simple(&list_, &o, 1, nullptr, 0, nullptr), 1);
  ASSERT_EQ(list_.n, 2);
  EXPECT_EQ(list_.ssat[0].sat, 3);
  EXPECT_EQ(list_.ssat[1].sat, 20);
  EXPECT_EQ(idxssat(&list_, 20, "t"), 1);
  EXPECT_EQ(idxssat(&list_, 9, "t"), -1);
  EXPECT_EQ(list_.ssat[2].sat, 0);  // cleared past n
}

}  // namespace
