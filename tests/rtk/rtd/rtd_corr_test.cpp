// DGNSS position from range corrections: correction selection around a reference time, clock
// pseudo-observations, the robust second solve and the age of the corrections.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/models/wavelengths.h"
#include "rtk/rtd/rtd.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace {

using rtd_synth::Scene;

using rtd_synth::Epoch;
using rtd_synth::kClock;

TEST(Selcorrsats, OldCorrectionsSelectNothing) {
  Epoch ep({1, 2, 3, 4, 5});
  for (int s = 1; s <= 5; ++s) ep.corr->corr[s - 1][0].time = timeadd(ep.t, -125.0);
  std::vector<int> sel, oi, ci;
  EXPECT_EQ(ep.select(sel, oi, ci), 0);
  for (int s = 1; s <= 5; ++s) ep.corr->corr[s - 1][0].time = timeadd(ep.t, -110.0);
  EXPECT_EQ(ep.select(sel, oi, ci), 5);
}

TEST(Selcorrsats, EntriesJoinAtTheCandidateTheyFit) {
  Epoch ep({1, 2});
  ep.set_corr(1, 0, timeadd(ep.t, -2.0), 0.0);  // the newest correction time
  ep.set_corr(1, 1, timeadd(ep.t, -9.0), 0.0);
  ep.set_corr(2, 0, timeadd(ep.t, -2.5), 0.0);  // 0.5 s from it
  ep.set_corr(2, 1, timeadd(ep.t, -2.7 - 1.0), 0.0);
  ep.corr->n[1] = 1;
  std::vector<int> sel, oi, ci;
  ASSERT_EQ(ep.select(sel, oi, ci), 2);
  EXPECT_EQ(sel[0], 1);
  EXPECT_EQ(ci[0], 0);
  EXPECT_EQ(sel[1], 2);
  EXPECT_EQ(ci[1], 0);
  // 0.7 s away it misses the first candidate and joins one second earlier.
  ep.corr->corr[1][0].time = timeadd(ep.t, -2.7);
  ASSERT_EQ(ep.select(sel, oi, ci), 2);
  EXPECT_EQ(sel[1], 2);
  EXPECT_EQ(ci[1], 0);
  EXPECT_EQ(oi[1], 1);
}

TEST(Selcorrsats, GlonassNeedsTheEphemerisIssue) {
  Epoch ep({1, 2, 3, 41, 42});
  ep.corr->corr[40][0].diod = 9;  // satellite 41 corrected for another issue of data
  std::vector<int> sel, oi, ci;
  ASSERT_EQ(ep.select(sel, oi, ci), 4);
  for (int k = 0; k < 4; ++k) EXPECT_NE(sel[k], 41);
  ep.nav.ng = 0;  // no GLONASS ephemeris at all
  EXPECT_EQ(ep.select(sel, oi, ci), 3);
}

TEST(RtdposCorr, FiveGpsSatellitesWithClockRows) {
  Epoch ep({1, 2, 3, 4, 5});
  sol s{};
  ASSERT_EQ(ep.solve(s), 4);
  EXPECT_LT(ep.sc.error(s.posvel), 1e-3);
  EXPECT_EQ(s.stat, 4);
  EXPECT_EQ(s.ns, 5);
  EXPECT_NEAR(s.dtr[0] * NVX_CLIGHT, kClock, 1e-3);
  EXPECT_EQ(s.dtr[1], 0.0);
  EXPECT_NEAR(s.age, 0.0f, 1e-6);
  EXPECT_GT(s.std3d, 0.0);
}

TEST(RtdposCorr, RobustSecondSolveDropsABlunder) {
  Epoch ep({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});  // ten rows and three clock rows
  ep.obs[0].P[0] += 150.0;  // a low satellite: the first solve's RMS exceeds 20 m
  sol s{};
  ASSERT_EQ(ep.solve(s), 4);
  EXPECT_LT(ep.sc.error(s.posvel), 0.01);
  EXPECT_LT(s.rms, 20.0);
  // Four satellites: at most 7 rows, no solution.
  Epoch few({1, 2, 3, 4});
  few.opt.navsys = NVX_SYS_GPS;
  sol s2{};
  s2.stat = 9;
  EXPECT_EQ(few.solve(s2), 0);
  EXPECT_EQ(s2.stat, 9);
}

TEST(RtdposCorr, AgeFromTheMedianWhenTheOldestIsOld) {
  Epoch ep({1, 2, 3, 4, 5});
  const double ages[5] = {20.0, 9.0, 8.0, 5.0, 3.0};
  for (int i = 0; i < 5; ++i) ep.corr->corr[ep.obs[i].sat - 1][0].time = timeadd(ep.t, -ages[i]);
  std::vector<int> sel = {1, 2, 3, 4, 5}, oi = {0, 1, 2, 3, 4}, ci = {0, 0, 0, 0, 0};
  sol s{};
  for (int k = 0; k < 3; ++k) s.posvel[k] = ep.sc.rr[k] + 10.0;
  ASSERT_EQ(rtdpos_corr(&s, &ep.opt, nullptr, ep.obs.data(), 5, &ep.nav, ep.svh.data(), ep.dts.data(), ep.rs.data(),
                        sel.data(), oi.data(), ci.data(), 5, ep.corr.get()),
            4);
  EXPECT_NEAR(s.age, 8.0f, 1e-5);
  // Older than maxtdiff: written with status 5.
  ep.opt.maxtdiff = 5.0;
  EXPECT_EQ(rtdpos_corr(&s, &ep.opt, nullptr, ep.obs.data(), 5, &ep.nav, ep.svh.data(), ep.dts.data(), ep.rs.data(),
                        sel.data(), oi.data(), ci.data(), 5, ep.corr.get()),
            5);
  EXPECT_EQ(s.stat, 5);
}

TEST(RtdposCorr, CmptimeTreatsEqualAsEqual) {
  const nvxlib_time a{100, 0.25}, b{100, 0.25}, c{100, 0.5}, d{99, 0.75};
  EXPECT_EQ(cmptime(&a, &b), 0);
  EXPECT_LT(cmptime(&a, &c), 0);
  EXPECT_GT(cmptime(&a, &d), 0);
}

}  // namespace
