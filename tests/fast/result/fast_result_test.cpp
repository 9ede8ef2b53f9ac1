// The fast result of one epoch on the real double differences of the 5.4 km baseline: a fast
// state whose datum is the first epoch's set at the surveyed point and whose comparison
// solution C sits at the surveyed point at the epoch of the set 10 s later.
#include "fast/result/fast_result.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "tests/fast/datum_choice/cssr_sets.h"
#include "tests/general_alloc_counter.h"

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

constexpr uint32_t kTried = 0x100, kWritten = 0x1000, kChecked = 0x2000;

class FastResult : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    fast_.reset(static_cast<RTKFast *>(calloc(1, sizeof(RTKFast))));
    ASSERT_EQ(InitRTKFast(fast_.get(), 2, 2), 1);
    const auto &s = cssr_sets::sets();
    ASSERT_TRUE(s.ok);
    dd_.reset(static_cast<ddobs *>(calloc(1, sizeof(ddobs))));
    *dd_ = s.cur;
    F().opt.mode = 2;
    F().obs_interval = 0.2;
    FtrFixInfo_Sim &D = F().datum;
    *D.dd = s.datum;
    D.time = s.datum.time;
    D.stat = D.fixed = 1;
    for (int i = 0; i < 3; i++) D.pos[i] = D.dpos[i] = cssr_sets::kRover[i];
    for (int i = 0; i < 9; i++) D.cov[i] = D.dcov[i] = (i % 4 == 0) ? 1e-4 : 0.0;
    D.d_ci = D.d_ct = D.d_it = D.d_ie = 1000.0;
    F().psr.sol.stat = 4;
    epoch_at(0.0);
  }
  void TearDown() override {
    EndRTKFast(fast_.get());
    SetVKTGnssUltimateStrategy();
  }
  RTKFast &F() { return *fast_; }
  cmpsol &C() { return *fast_->datum.cmprsol; }

  // The set, the fast solution and C at the set's epoch plus dt (s).
  void epoch_at(double dt) {
    const nvxlib_time t = timeadd(cssr_sets::sets().cur.time, dt);
    dd_->time = t;
    F().psr.sol.time = t;
    F().psr.sol.stat = 4;
    cmpsol &c = C();
    memcpy(c.rr, cssr_sets::kRover, sizeof c.rr);
    for (int i = 0; i < 9; i++) c.Q[i] = (i % 4 == 0) ? 1e-4 : 0.0;
    c.time = t;
    c.stat = c.stat2 = 1;
    c.acc = 0.01;
    c.dt = 10.0 + dt;
  }

  std::unique_ptr<RTKFast, FreeDeleter> fast_;
  std::unique_ptr<ddobs, FreeDeleter> dd_;
};

TEST_F(FastResult, PositioningModesBelowTwoDoNothing) {
  for (int mode : {0, 1}) {
    F().opt.mode = mode;
    prcstep info{};
    EXPECT_EQ(GetFastResult(&F(), dd_.get(), &info, nullptr), 0) << mode;
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(info.flags2, 0u);
    EXPECT_EQ(F().psr.sol.stat, 4);
  }
  EXPECT_EQ(GetFastResult(nullptr, dd_.get(), nullptr, nullptr), 0);
}

TEST_F(FastResult, EpochsThatCannotStartAreFlagged) {
  struct Case {
    const char *what;
    int code_stat, datum_stat, entries;
    uint32_t flag;
  } cases[] = {
      {"no double differences", 4, 1, 0, 0x10},
      {"code solution not DGPS", 5, 1, -1, 0x20},
      {"datum neither fixed nor float", 4, 0, -1, 0x20},
  };
  for (const Case &c : cases) {
    // A fresh fixture per case (the framework's own tear-down ends the last one).
    TearDown();
    SetUp();
    F().psr.sol.stat = static_cast<uint8_t>(c.code_stat);
    F().datum.stat = static_cast<uint8_t>(c.datum_stat);
    if (c.entries == 0) dd_->n = 0;
    prcstep info{};
    EXPECT_EQ(GetFastResult(&F(), dd_.get(), &info, nullptr), 1) << c.what;
    EXPECT_EQ(info.flags, c.flag) << c.what;
  }
}

TEST_F(FastResult, FixedComparisonSolutionAtTheEpochIsReportedFixed) {
  prcstep info{};
  ASSERT_EQ(GetFastResult(&F(), dd_.get(), &info, nullptr), 1);
  EXPECT_EQ(info.flags, kTried | kWritten | kChecked);
  const sol &s = F().psr.sol;
  EXPECT_EQ(s.stat, 1);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(s.posvel[i], cssr_sets::kRover[i], 1e-6);
  EXPECT_NEAR(s.std3d, sqrt(3e-4), 1e-6);
  EXPECT_EQ(F().fast_src, 1);
  EXPECT_EQ(F().datum.last_stat, 1);
  EXPECT_EQ(F().qual.grade, 0);  // the surveyed point's phases fall on whole cycles
  EXPECT_EQ(F().qual.nonfix_cnt, 0);
  // The inferred solution takes the fast solution at the set's epoch.
  EXPECT_EQ(s.infsol.stat, 1);
  EXPECT_EQ(timediff(s.infsol.time, dd_->time), 0.0);
  EXPECT_NEAR(s.infsol.rr[0], cssr_sets::kRover[0], 1e-6);
  EXPECT_EQ(timediff(F().qual_time, dd_->time), 0.0);
  EXPECT_EQ(F().dd_last.n, dd_->n);
}

// A fix carried from the datum loses its basis when the filters have a newer result that is not
// fixed, unless eight satellites or more carry it both in the TDF filter and in C (but for a
// newer float metres from the carry), or when five satellites or fewer carry it: it is then
// reported as float (the position stays C's).
TEST_F(FastResult, CarriedFixWithoutItsBasisIsReportedFloat) {
  struct Case {
    const char *what;
    double filt_dt;   // newest filter result minus the datum epoch (s); 0 none
    uint8_t filt_fixed;
    uint8_t filt_far; // the newer float lay metres from the carry
    int32_t c_sats;   // satellites of C (0 unknown)
    int32_t tdf_sats; // satellites of the TDF filter (0 not started)
    int stat;         // expected status
  } cases[] = {
      {"no newer filter result", 0.0, 0, 0, 0, 0, 1},
      {"newer filter result fixed", 10.0, 1, 0, 0, 0, 1},
      {"newer filter result float", 10.0, 0, 0, 0, 0, 2},
      {"filter result of the datum's own epoch, float", 1e-7, 0, 0, 0, 0, 1},
      {"six satellites carry C", 0.0, 0, 0, 6, 0, 1},
      {"five satellites carry C", 0.0, 0, 0, 5, 0, 2},
      {"newer float, eight carry C and the TDF filter", 10.0, 0, 0, 8, 8, 1},
      {"newer float, seven carry C and the TDF filter", 10.0, 0, 0, 7, 7, 2},
      {"newer float, eight carry C, seven the TDF filter", 10.0, 0, 0, 8, 7, 2},
      {"newer float, eight carry the TDF filter, seven C", 10.0, 0, 0, 7, 8, 2},
      {"newer float, eight carry the TDF filter, C unknown", 10.0, 0, 0, 0, 8, 2},
      {"newer float metres off, eight carry C and the TDF filter", 10.0, 0, 1, 8, 8, 2},
      {"newer float metres off, fourteen carry C and the TDF filter", 10.0, 0, 1, 14, 14, 2},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    if (c.filt_dt != 0.0) {
      F().filt_time = timeadd(F().datum.time, c.filt_dt);
      F().filt_fixed = c.filt_fixed;
      F().filt_far = c.filt_far;
    }
    C().n = c.c_sats;
    F().tdf.nftr = c.tdf_sats;
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1) << c.what;
    const sol &s = F().psr.sol;
    EXPECT_EQ(s.stat, c.stat) << c.what;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s.posvel[i], cssr_sets::kRover[i], 1e-6) << c.what;
  }
}

// A fix carried on five satellites or fewer is carried on by the fast path as float; it is
// reported fixed when only C has so few and the TDF filter's own fix of the same epoch, carried on
// eight satellites or more, lies within the C-T agreement distance (0.08 m) of it: a slip on so
// few satellites would move C off that fix. Offsets along x of a position 5000 km out, so that the
// distance is the offset itself.
TEST_F(FastResult, FewSatelliteFixSecondedByTheTdfFilterKeepsItsStatus) {
  struct Case {
    const char *what;
    double apart;      // m from C to the TDF filter's solution, along x
    uint8_t tdf_stat;  // status of the TDF filter's solution
    int32_t tdf_sats;  // satellites of the TDF filter
    int32_t c_sats;    // satellites of C
    int expect;        // status reported
  } cases[] = {
      {"fixed 3 cm away on eight", 0.03, 1, 8, 5, 1},
      {"fixed 6 cm away on fourteen", 0.06, 1, 14, 5, 1},
      {"fixed 12 cm away on fourteen", 0.12, 1, 14, 5, 2},
      {"fixed 3 cm away on seven", 0.03, 1, 7, 5, 2},
      {"float 3 cm away on fourteen", 0.03, 2, 14, 5, 2},
      {"fixed 3 cm away on fourteen, C on four", 0.03, 1, 14, 4, 1},
      {"fixed on five, C on eight", 0.0, 1, 5, 8, 2},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    C().n = c.c_sats;
    F().tdf.nftr = c.tdf_sats;
    // The TDF filter's solution stands at the set's TDF epoch (so it is not carried on).
    cmpsol &t = F().tdf.solb;
    t.time = dd_->tdf.tdftime = F().psr.sol.time;
    t.stat = t.stat2 = c.tdf_stat;
    for (int i = 0; i < 3; i++) t.rr[i] = cssr_sets::kRover[i];
    t.rr[0] += c.apart;
    ASSERT_NEAR(fabs(t.rr[0] - cssr_sets::kRover[0]), c.apart, 1e-9);
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1) << c.what;
    const sol &s = F().psr.sol;
    EXPECT_EQ(s.stat, c.expect) << c.what;
    EXPECT_EQ(F().datum.last_stat, 2) << c.what;  // what the fast path carries on
    // The position is C's, or between C and the TDF filter's solution.
    EXPECT_GE(s.posvel[0] - cssr_sets::kRover[0], -1e-6) << c.what;
    EXPECT_LE(s.posvel[0] - cssr_sets::kRover[0], c.apart + 1e-6) << c.what;
    for (int i = 1; i < 3; i++) EXPECT_NEAR(s.posvel[i], cssr_sets::kRover[i], 1e-6) << c.what;
  }
}

// The filters' newest fix, carried to the epoch, against the fast solution's fix of the same
// epoch: more than 0.10 m apart they cannot both be right, so the fix is reported float, and so
// is every fix until the next filter result (the mark stays). Offsets along x of a position
// 5000 km out, so that the distance is the offset itself.
TEST_F(FastResult, FixThatDisagreesWithTheFiltersNewestFixIsReportedFloat) {
  struct Case {
    const char *what;
    double apart;     // m from the fast solution to the carried filter fix, along x
    uint8_t stat;     // the carried fix's status (0: the newest result was no fix)
    double dt;        // its epoch minus the fast solution's (s)
    uint8_t marked;   // already marked apart at an earlier epoch
    int expect;       // status reported
    uint8_t mark;     // the mark afterwards
  } cases[] = {
      {"fix 5 cm away", 0.05, 1, 0.0, 0, 1, 0},
      {"fix 9.9 cm away", 0.099, 1, 0.0, 0, 1, 0},
      {"fix 10.5 cm away", 0.105, 1, 0.0, 0, 2, 1},
      {"fix 4.2 m away", 4.2, 1, 0.0, 0, 2, 1},
      {"fix 4.2 m away at another epoch", 4.2, 1, 1.0, 0, 1, 0},
      {"no fix newest, 4.2 m away", 4.2, 0, 0.0, 0, 1, 0},
      {"marked at an earlier epoch, fix 5 cm away", 0.05, 1, 1.0, 1, 2, 1},
  };
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    cmpsol &n = F().filt_carry;
    n.time = timeadd(F().psr.sol.time, c.dt);
    n.stat = c.stat;
    for (int i = 0; i < 3; i++) n.rr[i] = cssr_sets::kRover[i];
    n.rr[0] += c.apart;
    ASSERT_NEAR(fabs(n.rr[0] - cssr_sets::kRover[0]), c.apart, 1e-9);
    F().filt_apart = c.marked;
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1) << c.what;
    const sol &s = F().psr.sol;
    EXPECT_EQ(s.stat, c.expect) << c.what;
    EXPECT_EQ(F().filt_apart, c.mark) << c.what;
    for (int i = 0; i < 3; i++) EXPECT_NEAR(s.posvel[i], cssr_sets::kRover[i], 1e-6) << c.what;
  }
}

TEST_F(FastResult, FixedComparisonTwoMicrosecondsOffIsNotTaken) {
  epoch_at(0.0);
  F().psr.sol.time = timeadd(dd_->time, 2e-6);
  prcstep info{};
  ASSERT_EQ(GetFastResult(&F(), dd_.get(), &info, nullptr), 1);
  EXPECT_EQ(info.flags & kTried, kTried);
  EXPECT_EQ(info.flags & kWritten, 0u);  // u = 0: nothing written
  EXPECT_EQ(F().psr.sol.stat, 4);
  EXPECT_EQ(F().datum.last_stat, 0);
  EXPECT_EQ(F().qual.nonfix_cnt, 1);
}

// Nine good predictions, then a fix 0.6 m from every predicted position: the first two such
// epochs are reported float, the third fixed. The inferred solution is carried from epoch to
// epoch by a zero displacement in its list, as the rover-only propagation would carry it (a
// float inferred solution that is not carried demotes C, see the datum choice).
TEST_F(FastResult, FirstTwoSuspiciousFixesAreReportedFloat) {
  FastQuality &q = F().qual;
  q.pred_cnt = 9;
  q.dtm_state = 0;
  const nvxlib_time t0 = dd_->time;
  F().qual_time = timeadd(t0, -0.5);
  const int want[3] = {2, 2, 1};
  for (int k = 0; k < 3; k++) {
    epoch_at(0.2 * k);
    if (k > 0) {
      ddtdf step{};
      step.tdftime = dd_->time;
      step.tt = 0.2;
      step.stat = 1;
      step.val[2] = 1.0;
      AddSimDx2List(&F().dx_infer, &step);
    }
    ftrpred &p = F().pred;
    memset(&p, 0, sizeof p);
    p.time = dd_->time;
    ecef2pos(cssr_sets::kRover, p.refpos);
    for (int m = 0; m < 5; m++) {
      p.entry[m].enu[0] = 0.6;  // 0.6 m east of the fix
      p.entry[m].valid[0] = p.entry[m].valid[1] = p.entry[m].valid[2] = 1;
    }
    prcstep info{};
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), &info, nullptr), 1);
    EXPECT_EQ(F().psr.sol.stat, want[k]) << "epoch " << k;
    EXPECT_EQ(q.conf_cnt, k + 1);
    EXPECT_EQ(q.conf_flag, 1);
    EXPECT_NEAR(q.pred_dist, 0.6, 1e-3);
  }
  EXPECT_EQ(q.nonfix_cnt, 0);
  EXPECT_EQ(q.pred_cnt, 0);  // the accepted fix lay 0.25 m or more from the prediction
}

TEST_F(FastResult, FixNearThePredictionIsNotSuspicious) {
  FastQuality &q = F().qual;
  q.pred_cnt = 9;
  F().qual_time = timeadd(dd_->time, -0.5);
  ftrpred &p = F().pred;
  p.time = dd_->time;
  ecef2pos(cssr_sets::kRover, p.refpos);
  p.entry[0].enu[0] = 0.05;
  p.entry[0].valid[0] = p.entry[0].valid[1] = p.entry[0].valid[2] = 1;
  ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1);
  EXPECT_EQ(F().psr.sol.stat, 1);
  EXPECT_EQ(q.conf_flag, 0);
  EXPECT_EQ(q.pred_cnt, 10);
}

// C and the inferred solution I disagree by 8 cm at the second epoch (I carried by a 0.2 s
// displacement from the first epoch's output), without an INS position: the solution that
// stands on the surveyed point is the one reported fixed, whichever of the two it is. A
// rover-only displacement jump once made I the output against a C on the point, and I, being
// re-anchored to the output, then held it.
TEST_F(FastResult, ComparisonAndInferredSolutionApartReportTheOneOnThePoint) {
  struct Case {
    const char *what;
    double i_east, c_east;  // offsets from the point (m)
  } cases[] = {
      {"I moved by a jump of its displacement", 0.08, 0.0},
      {"C moved", 0.0, 0.08},
  };
  double geo[3];
  ecef2pos(cssr_sets::kRover, geo);
  for (const Case &c : cases) {
    TearDown();
    SetUp();
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1) << c.what;
    ASSERT_EQ(F().psr.sol.stat, 1) << c.what;
    epoch_at(0.2);
    double de[3];
    const double ie[3] = {c.i_east, 0, 0}, ce[3] = {c.c_east, 0, 0};
    enu2ecef(geo, ce, de);
    for (int i = 0; i < 3; i++) C().rr[i] += de[i];
    enu2ecef(geo, ie, de);
    ddtdf step{};
    step.tdftime = dd_->time;
    step.tt = 0.2;
    step.stat = 1;
    step.val[2] = 1.0;
    step.n = 8;  // satellites of the displacement
    memcpy(step.dx, de, sizeof step.dx);
    AddSimDx2List(&F().dx_infer, &step);
    // The TDF filter has a datum set but never started: the direct choices are made.
    F().tdf.dd.diststat = 1;
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1) << c.what;
    const sol &s = F().psr.sol;
    EXPECT_EQ(s.stat, 1) << c.what;
    EXPECT_GE(F().tdfext.tdf_doubt, 101) << c.what;  // the two were weighed, not taken directly
    double d = 0;
    for (int i = 0; i < 3; i++) d += (s.posvel[i] - cssr_sets::kRover[i]) * (s.posvel[i] - cssr_sets::kRover[i]);
    EXPECT_LT(sqrt(d), 0.01) << c.what;
  }
}

TEST_F(FastResult, EpochTakesNothingFromTheGeneralTable) {
  ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1);
  GeneralAllocCounter count;
  for (int k = 1; k <= 5; k++) {
    epoch_at(0.2 * k);
    ASSERT_EQ(GetFastResult(&F(), dd_.get(), nullptr, nullptr), 1);
  }
  EXPECT_EQ(count.calls(), 0);
}

}  // namespace
