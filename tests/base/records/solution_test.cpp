// Host-facing and exchanged solutions: life cycle under a counting and failing allocator, the
// conversions and their edge cases, the orbit-solution merge and the status maps.
#include "base/records/solution.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/ssat_list.h"
#include "orbit/satpos/satpos.h"
#include "base/records/dd_filter.h"
#include "tests/tracking_allocator.h"

namespace {

// Checks the solution records by passing one sol, built by make_sol, through the conversions to
// solinfo and solinpt and back. Tests that need a solinfo share a fixture that allocates it once,
// with a three-entry satellite list, so a conversion only fills blocks that already exist.
// Allocation behaviour is observed by putting a CountingTable in scope, which counts requests and
// live blocks until it is destroyed. The remaining tests cover copying, merging and the status
// maps on their own data.
constexpr double kD2R = M_PI / 180.0;

// The general table, tracking its blocks; fail_at > 0 refuses the request of that number
// (realloc included).
class CountingTable {
 public:
  // fail_at is counted from 1: a value of 1 becomes fail_after(0), so the very first request is
  // refused. With 0 nothing is refused.
  explicit CountingTable(int fail_at) {
    table_.counted_realloc(true);
    if (fail_at > 0) table_.fail_after(fail_at - 1);
  }
  int live() const { return table_.live(); }
  int requests() const { return table_.requests(); }

 private:
  tracking_allocator::Table<> table_;
};

TEST(SolInfo, FreesEverythingIncludingOnEveryFailingAllocation) {
  // Run 0 is the plain success path and the later runs refuse one request each. A refusal number
  // beyond what the allocation asks for also ends in the success branch, so the loop need not know
  // the exact number of blocks.
  for (int fail_at = 0; fail_at <= 8; ++fail_at) {
    CountingTable table(fail_at);
    solinfo si;
    const int r = nvxlib_malloc_solinfo(&si, 186);
    if (r == 0) {
      EXPECT_EQ(si.solstatus->sats->nsat, 186);
      // A block hung on solaux belongs to the solinfo from then on: if the free call missed it,
      // the live count below would be 1.
      si.solaux = nvxlib_get_allocator()->malloc(16);
      EXPECT_EQ(nvxlib_clear_solinfo(&si), 0);
      // Clearing must keep the capacity, because the list is filled again up to it without a new
      // allocation.
      EXPECT_EQ(si.solstatus->sats->capacity, 186);
      EXPECT_EQ(nvxlib_free_solinfo(&si), 0);
      EXPECT_EQ(si.soltime, nullptr);
      EXPECT_EQ(si.solaux, nullptr);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_GT(fail_at, 0);
    }
    // A failed run never calls the free function, so zero live blocks means the allocation
    // released its own partial work.
    EXPECT_EQ(table.live(), 0) << "fail at " << fail_at;
  }
  EXPECT_EQ(nvxlib_malloc_solinfo(nullptr, 1), -1);
  EXPECT_EQ(nvxlib_free_solinfo(nullptr), -1);
}

sol make_sol(int stat) {
  sol s;
  memset(&s, 0, sizeof s);
  const double pos[3] = {30.0 * kD2R, 120.0 * kD2R, 50.0};
  pos2ecef(pos, s.posvel);
  s.stat = static_cast<uint8_t>(stat);
  s.time = gpst2time(2250, 1000.996);
  // The only nonzero clock bias sits at index 2, so the conversion has to find this entry to
  // report 1e-4, together with time system 4.
  s.dtr[2] = 1e-4;
  s.ddtr[1] = 2e-9;
  s.poscov[0] = 0.04f;
  s.poscov[1] = 0.09f;
  s.poscov[2] = 0.16f;
  s.ns = 9;
  s.nsatlist = 2;
  s.satlist[0] = 5;
  s.satval[0] = 17;
  s.satlist[1] = 41;
  s.refid = 0x1234;
  const double rp[3] = {30.1 * kD2R, 120.1 * kD2R, 10.0};
  pos2ecef(rp, s.refpos);
  return s;
}

class SolInfoConvert : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nvxlib_malloc_solinfo(&si_, 186), 0);
    ASSERT_EQ(InitSsatlist(&list_, 10), 1);
    entry(5, 3, 0.5 * kD2R, 168);   // GPS 5 used, elevation 0.5 degrees
    entry(41, 2, 0.0, 100);         // GLONASS 2 observed at the horizon
    entry(70, 0, 20 * kD2R, 0);     // Galileo 4 unseen: not listed
  }
  void TearDown() override {
    nvxlib_free_solinfo(&si_);
    EndSsatlist(&list_);
  }
  // Appends one satellite and keeps satidx in step: the slot is indexed by satellite number minus
  // one and gets the position held before n grows. The azimuth of 359.7 degrees is there to test
  // rounding.
  void entry(int sat, int use, double el, int snr) {
    ssat &e = list_.ssat[list_.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(sat);
    e.satuse = static_cast<uint8_t>(use);
    e.el = el;
    e.az = 359.7 * kD2R;
    e.snr[0] = static_cast<uint8_t>(snr);
    list_.satidx[sat - 1] = static_cast<int16_t>(list_.n++);
  }
  solinfo si_{};
  Ssatlist list_{};
};

TEST_F(SolInfoConvert, FixedSolutionFillsEveryBlock) {
  sol s = make_sol(1);
  double pos[3], v[3];
  ecef2pos(s.posvel, pos);
  const double east_north[3] = {-1.0, 0.0, 0.0};
  enu2ecef(pos, east_north, v);
  for (int i = 0; i < 3; ++i) s.posvel[3 + i] = v[i];
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  EXPECT_EQ(si_.solstatus->quality, 4);
  EXPECT_EQ(si_.solstatus->refid, 0x1234);
  EXPECT_NEAR(si_.solstatus->refllh[0], 30.1 * kD2R, 1e-12);
  EXPECT_EQ(si_.soltime->tsys, 4);
  EXPECT_EQ(si_.soltime->leapsec, 18);
  EXPECT_DOUBLE_EQ(si_.soltime->clkbias, 1e-4);
  EXPECT_DOUBLE_EQ(si_.soltime->clkdrift, 2e-9);
  EXPECT_NEAR(si_.solpos->llh[1], 120.0 * kD2R, 1e-12);
  EXPECT_FLOAT_EQ(si_.solpos->stdxyz[2], 0.4f);
  // A velocity of 1 m/s due west has an arctangent of -90 degrees, reported as 270, so headings
  // are wrapped into the positive range.
  EXPECT_NEAR(si_.solvel->heading, 270.0, 1e-9);
  EXPECT_NEAR(si_.solvel->venu[0], -1.0, 1e-9);
  const solinfo_satlist &l = *si_.solstatus->sats;
  ASSERT_EQ(l.nsat, 2);
  EXPECT_EQ(l.filled, 1);
  EXPECT_EQ(l.data[0].sys, 1);
  EXPECT_EQ(l.data[0].prn, 5);
  EXPECT_EQ(l.data[0].satval, 17);
  EXPECT_EQ(l.data[0].el, 1);    // above 0 but below a degree
  // 359.7 rounds up to 360 and is not wrapped to 0.
  EXPECT_EQ(l.data[0].az, 360);
  EXPECT_EQ(l.data[0].snr, 168);
  EXPECT_EQ(l.data[1].sys, 3);   // GLONASS
  EXPECT_EQ(l.data[1].prn, 2);
  EXPECT_EQ(l.data[1].el, 0);
  EXPECT_EQ(si_.solstatus->sysused, 1);  // only GPS used

  // Heading of a northward velocity is 0.
  const double north[3] = {0.0, 1.0, 0.0};
  enu2ecef(pos, north, v);
  for (int i = 0; i < 3; ++i) s.posvel[3 + i] = v[i];
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  EXPECT_NEAR(si_.solvel->heading, 0.0, 1e-9);
  // The list was filled again up to its capacity, not to the previous count.
  EXPECT_EQ(si_.solstatus->sats->nsat, 2);
}

// The per-epoch conversion allocates nothing.
TEST_F(SolInfoConvert, ConversionAllocatesNothing) {
  sol s = make_sol(1);
  solinpt in;
  memset(&in, 0, sizeof in);
  // Created after the fixture's own allocations, so its count starts at zero and covers just the
  // calls below.
  CountingTable table(1);  // the first allocation would fail
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  nvxlib_convert_solinfo_to_solinpt(&si_, &in);
  nvxlib_convert_sol_to_solinpt(&s, &in, 0);
  nvxlib_clear_solinfo(&si_);
  EXPECT_EQ(table.requests(), 0);
}

TEST_F(SolInfoConvert, NoStatusFillsOnlyTimeAndStatusBlocks) {
  sol s = make_sol(0);
  s.hasobs = 1;
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  EXPECT_EQ(si_.solstatus->quality, 0);
  // make_sol gave a real position, so a zero here shows that status 0 keeps it out of the output.
  // Whether satellites are listed depends on hasobs instead.
  EXPECT_EQ(si_.solpos->xyz[0], 0.0);
  EXPECT_EQ(si_.solstatus->sats->nsat, 2);  // observed satellites still listed
  s.hasobs = 0;
  nvxlib_clear_solinfo(&si_);
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  EXPECT_EQ(si_.solstatus->sats->nsat, 0);
  EXPECT_EQ(nvxlib_convert_sol_to_solinfo(nullptr, &list_, &si_), -1);
}

TEST_F(SolInfoConvert, ToExchangedSolution) {
  sol s = make_sol(1);
  s.stdh = 0.02;
  ASSERT_EQ(nvxlib_convert_sol_to_solinfo(&s, &list_, &si_), 0);
  solinpt in;
  memset(&in, 0, sizeof in);
  EXPECT_EQ(nvxlib_convert_solinfo_to_solinpt(&si_, &in), 2);
  EXPECT_EQ(in.stat, 1);  // quality 4 back to fix
  EXPECT_EQ(in.time.time, s.time.time + 1);  // 0.996 rounds to the next second
  EXPECT_EQ(in.time.sec, 0.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(in.pos[i], s.posvel[i], 1e-6);
  // The diagonal ENU covariance rotated back keeps the trace of the original.
  const float e2 = si_.solpos->stdenu[0] * si_.solpos->stdenu[0], n2 = si_.solpos->stdenu[1] * si_.solpos->stdenu[1],
              u2 = si_.solpos->stdenu[2] * si_.solpos->stdenu[2];
  EXPECT_NEAR(in.poscov[0] + in.poscov[1] + in.poscov[2], e2 + n2 + u2, 1e-6);
  EXPECT_FLOAT_EQ(in.stdh, 0.02f);
  // Pairs of quality and resulting status. In the usual NMEA numbering 1 is single, 4 fixed and 5
  // float, which become 5, 1 and 2; qualities 3 and 7 fall to 0.
  const int q2s[][2] = {{0, 0}, {1, 5}, {2, 4}, {3, 0}, {4, 1}, {5, 2}, {6, 6}, {7, 0}};
  for (const auto &row : q2s) {
    si_.solstatus->quality = static_cast<uint8_t>(row[0]);
    nvxlib_convert_solinfo_to_solinpt(&si_, &in);
    EXPECT_EQ(in.stat, row[1]) << row[0];
  }
  // All block pointers are null here, which must be refused and not followed.
  solinfo none{};
  EXPECT_EQ(nvxlib_convert_solinfo_to_solinpt(&none, &in), -1);
}

TEST(SolInpt, ModesBothWays) {
  sol s = make_sol(2);
  s.stdh = 0.5;
  s.stdv = 0.7;
  s.ratio = 2.5;
  solinpt in;
  memset(&in, 0, sizeof in);
  EXPECT_EQ(nvxlib_convert_sol_to_solinpt(&s, &in, 0), 1);
  EXPECT_FLOAT_EQ(in.stdh, 0.5f);
  EXPECT_FLOAT_EQ(in.ratio, 2.5f);
  in.stdh = 20.0f;
  s.stdh = 3.0;
  nvxlib_convert_sol_to_solinpt(&s, &in, 2);
  EXPECT_FLOAT_EQ(in.stdh, 3.0f);  // the target's was above 10, the solution's below
  // With 5.0 in the target, mode 2 keeps it even though the solution offers the smaller 1.0: being
  // better is not enough to replace a value within the limit.
  in.stdh = 5.0f;
  s.stdh = 1.0;
  nvxlib_convert_sol_to_solinpt(&s, &in, 2);
  EXPECT_FLOAT_EQ(in.stdh, 5.0f);

  sol back;
  memset(&back, 0, sizeof back);
  back.stdh = 7.0;
  in.stdh = 999.0f;
  EXPECT_EQ(nvxlib_convert_solinpt_to_sol(&in, &back, 0), 1);
  EXPECT_EQ(back.stdh, 7.0);  // 999 leaves the standard deviations alone
  in.stdh = 0.3f;
  in.stdv = 0.4f;
  nvxlib_convert_solinpt_to_sol(&in, &back, 0);
  // The 3D deviation is rebuilt from the parts: the root of 0.3² + 0.4² is 0.5.
  EXPECT_NEAR(back.std3d, 0.5, 1e-6);
  EXPECT_EQ(nvxlib_convert_solinpt_to_sol(nullptr, &back, 0), -1);
}

TEST(SolInpt, CopyKeepsTheTargetsDoubleDifferenceBlock) {
  ddobs *a = static_cast<ddobs *>(calloc(1, sizeof(ddobs)));
  ddobs *b = static_cast<ddobs *>(calloc(1, sizeof(ddobs)));
  solinpt src, dst;
  memset(&src, 0, sizeof src);
  memset(&dst, 0, sizeof dst);
  src.ddobs = a;
  dst.ddobs = b;
  a->n = 7;
  src.stat = 1;
  EXPECT_EQ(nvxlib_copy_solinpt(&src, &dst), 0);
  // A plain structure assignment would put a's address here. The pointer must stay while the
  // contents are copied, so that each block keeps its one owner.
  EXPECT_EQ(dst.ddobs, b);
  EXPECT_EQ(b->n, 7);
  EXPECT_EQ(dst.stat, 1);
  free(a);
  free(b);
}

TEST(OrbSol, MergeChecksTheTargetCapacity) {
  orbsol a, b, t;
  ASSERT_EQ(nvxlib_malloc_orbsol(&a, 30), 0);
  ASSERT_EQ(nvxlib_malloc_orbsol(&b, 40), 0);
  a.sat[0] = 3;
  b.sat[39] = 120;
  b.rs[6 * 39 + 5] = 1.5;
  b.excl[119] = 1;
  // 30 + 40 satellites need 70 places, so 69 is one too few and the merge must be refused.
  ASSERT_EQ(nvxlib_malloc_orbsol(&t, 69), 0);
  EXPECT_EQ(nvxlib_merge_orbsol(&a, &b, &t), -1);
  nvxlib_free_orbsol(&t);
  ASSERT_EQ(nvxlib_malloc_orbsol(&t, 70), 0);
  EXPECT_EQ(nvxlib_merge_orbsol(&a, &b, &t), 0);
  EXPECT_EQ(t.sat[0], 3);
  // Entry 39 of b follows the 30 of a and lands at 69, with its six rs values. excl is indexed by
  // satellite number minus one, so 119 does not shift.
  EXPECT_EQ(t.sat[69], 120);
  EXPECT_EQ(t.rs[6 * 69 + 5], 1.5);
  EXPECT_EQ(t.excl[119], 1);
  EXPECT_EQ(nvxlib_merge_orbsol(nullptr, nullptr, &t), -1);
  EXPECT_EQ(nvxlib_merge_orbsol(&a, nullptr, &t), 0);
  nvxlib_free_orbsol(&a);
  nvxlib_free_orbsol(&b);
  nvxlib_free_orbsol(&t);
}

TEST(SolStat, InsMaps) {
  // Both tables are indexed by the input status and undo each other: INS 1 gives 5, and 5 gives 1
  // back. Status 3 becomes 0 in both directions.
  const int ins2rtk[] = {0, 5, 4, 0, 1, 2};
  const int rtk2ins[] = {0, 4, 5, 0, 2, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(nvxlib_ins2rtk_stat(i), ins2rtk[i]);
    EXPECT_EQ(nvxlib_rtk2ins_stat(i), rtk2ins[i]);
  }
  EXPECT_EQ(nvxlib_rtk2ins_stat(6), 0);
  EXPECT_EQ(nvxlib_ins2rtk_stat(-1), 0);
}

}  // namespace
