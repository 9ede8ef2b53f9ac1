// Epoch, observation and DGNSS orderings and the DGNSS slot lookup.
#include "base/records/sort.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises in-place sorting on small arrays whose times are seconds after one fixed week start,
// so a larger argument means newer. The sorting tests check the resulting order and the return
// value on empty input. The lookup test then uses arrays already ordered newest first and checks
// which slot a new correction is given and how the count changes.
nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

// A negative t leaves the time zero, which stands for a correction without a time.
nvxlib_dgnsscorr corr(double t, int iod) {
  nvxlib_dgnsscorr c;
  std::memset(&c, 0, sizeof c);
  if (t >= 0) c.time = at(t);
  c.diod = iod;
  return c;
}

TEST(SortEpochs, NewestFirstEmptyLast) {
  obsd d[3];
  std::memset(d, 0, sizeof d);
  d[0].time = at(5);
  d[1].time = at(1);
  d[2].time = at(2);
  // The empty set carries the latest set time and points at the latest record, yet must come last
  // because its n is 0. The other two have equal set times, so their order has to come from their
  // first records, at 2 s and 1 s.
  obs sets[3] = {{0, 4, at(9), &d[0]}, {3, 4, at(0), &d[1]}, {2, 4, at(0), &d[2]}};
  ASSERT_EQ(sortepochsbytime_n2o(sets, 3), 1);
  EXPECT_EQ(sets[0].data, &d[2]);
  EXPECT_EQ(sets[1].data, &d[1]);
  EXPECT_EQ(sets[2].n, 0);
  EXPECT_EQ(sortepochsbytime_n2o(sets, 0), 0);

  obs dsp[3] = {{1, 1, at(0), &d[1]}, {1, 1, at(0), &d[0]}, {1, 1, at(0), &d[2]}};
  sortepochsbytime_n2oDSP(dsp, 3);
  EXPECT_EQ(dsp[0].data, &d[0]);
  EXPECT_EQ(dsp[1].data, &d[2]);
  EXPECT_EQ(dsp[2].data, &d[1]);
  sortepochsbytime_o2nDSP(dsp, 3);
  EXPECT_EQ(dsp[0].data, &d[1]);
  EXPECT_EQ(dsp[2].data, &d[0]);
}

TEST(SortObs, ReceiverThenSatellite) {
  obsd d[4];
  std::memset(d, 0, sizeof d);
  const uint8_t rcv[4] = {2, 1, 2, 1}, sat[4] = {3, 9, 1, 2};
  for (int i = 0; i < 4; ++i) {
    d[i].rcv = rcv[i];
    d[i].sat = sat[i];
  }
  ASSERT_EQ(sortobs_ex(d, 4), 1);
  const uint8_t wr[4] = {1, 1, 2, 2}, ws[4] = {2, 9, 1, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d[i].rcv, wr[i]);
    EXPECT_EQ(d[i].sat, ws[i]);
  }
  EXPECT_EQ(sortobs_ex(d, 0), 0);
  EXPECT_EQ(sortobs_ex(nullptr, 0), 0);
}

TEST(SortDgps, NewestFirstThenIssueOfData) {
  nvxlib_dgnsscorr s[3] = {corr(1, 9), corr(2, 5), corr(2, 7)};
  ASSERT_EQ(sortdgps_n2o(s, 3), 1);
  // Two corrections share time 2, so the larger diod, 7, goes before 5. The diod of 9 does not
  // help the older one.
  EXPECT_EQ(s[0].diod, 7);
  EXPECT_EQ(s[1].diod, 5);
  EXPECT_EQ(s[2].diod, 9);
  nvxlib_dgnssau a[2];
  std::memset(a, 0, sizeof a);
  a[0].time = at(1);
  a[1].time = at(3);
  ASSERT_EQ(sortdgpsau_n2o(a, 2), 1);
  EXPECT_EQ(timediff(a[0].time, at(3)), 0.0);
  nvxlib_dgnsscorr one[1] = {corr(4, 1)};
  // A single record leaves nothing to order, and this variant reports 0 for it.
  EXPECT_EQ(sortdgps_n2oDSP(one, 1), 0);
  nvxlib_dgnsscorr three[3] = {corr(1, 1), corr(3, 3), corr(2, 2)};
  EXPECT_EQ(sortdgps_n2oDSP(three, 3), 1);
  EXPECT_EQ(three[0].diod, 3);
  EXPECT_EQ(three[1].diod, 2);
  EXPECT_EQ(three[2].diod, 1);
  EXPECT_EQ(sortdgps_n2o(nullptr, 0), 0);  // empty sets are accepted
}

TEST(LookDgps, SlotChoice) {
  nvxlib_dgnsscorr s[5] = {corr(5, 1), corr(4, 1), corr(3, 1), corr(2, 1), corr(1, 1)};
  int count = 7;
  const nvxlib_dgnsscorr fresh = corr(6, 1);
  // Nothing matches and the array is full, so the last slot, holding the oldest entry, is given
  // up. The count of 7 is cut to the capacity of 5.
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &fresh), 4);
  EXPECT_EQ(count, 5);
  const nvxlib_dgnsscorr same = corr(3, 1);
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &same), 2);
  const nvxlib_dgnsscorr otheriod = corr(3, 2);
  // The time matches slot 2 but the diod differs; both must agree for a slot to be reused.
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &otheriod), 4);
  count = -1;
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &fresh), 0);
  EXPECT_EQ(count, 1);
  // The same correction now gets slot 1, not 0, so the lookup only reserves a place and raises the
  // count; storing the entry is left to the caller.
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &fresh), 1);
  EXPECT_EQ(count, 2);
  const nvxlib_dgnsscorr notime = corr(-1, 1);
  EXPECT_EQ(lookdgpsindex(s, 5, &count, &notime), -2);

  nvxlib_dgnssau a[2];
  std::memset(a, 0, sizeof a);
  a[0].time = at(5);
  a[0].diod = 1;
  int n = 1;
  nvxlib_dgnssau older;
  std::memset(&older, 0, sizeof older);
  older.time = at(4);
  // Slot 1 is free, but a record older than the newest one held is turned away.
  EXPECT_EQ(lookdgpsauindex(a, 2, &n, &older), -2);
  nvxlib_dgnssau match = a[0];
  EXPECT_EQ(lookdgpsauindex(a, 2, &n, &match), 0);
  EXPECT_EQ(lookdgpsauindex(a, 2, nullptr, &match), 0);
  nvxlib_dgnssau newer = a[0];
  newer.time = at(6);
  EXPECT_EQ(lookdgpsauindex(a, 2, &n, &newer), 1);
  EXPECT_EQ(n, 2);
}

}  // namespace
