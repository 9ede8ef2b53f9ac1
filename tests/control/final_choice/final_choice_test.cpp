// Final-solution choice: the weight of two positions on real double differences, the check of a
// comparison solution against the fast one, the choice between two fixes and the selection of
// one filter's solution.
#include "control/final_choice/final_choice.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/compare.h"
#include "base/records/filter_context.h"
#include "estimation/filter/dd_set.h"
#include "tests/fast/datum_choice/cssr_sets.h"
#include "tests/general_alloc_counter.h"

namespace {

double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

nvxlib_time at(double s) {
  nvxlib_time t{};
  t.time = 1632355200 + static_cast<long long>(floor(s));
  t.sec = s - floor(s);
  return t;
}

// The weight written out as given: t from the phase (kind 0) and code (kind 1) sums, then the
// three pieces.
double expected_weight(ddobs &dd, const double *p, const double *q, double base) {
  const int n = std::max(getnv_max_dd(&dd, 1), getnv_max_dd(&dd, 0));
  std::vector<double> v(n), P(static_cast<size_t>(n) * n), work(n);
  double s[2][2];
  const double *pos[2] = {p, q};
  for (int k = 0; k < 2; ++k) {
    udddist(&dd, pos[k], 4);
    for (int kind = 0; kind < 2; ++kind)
      s[k][kind] = getobssigmax(n, &dd, kind, v.data(), P.data(), work.data(), nullptr, base);
  }
  const double t = (s[1][1] > 0 ? 0.2 * s[0][1] / s[1][1] : 199.8) + (s[1][0] > 0 ? 0.8 * s[0][0] / s[1][0] : 799.2);
  double w = t > 3 ? 1 : t > 1 ? 0.25 * t + 0.25 : t > 0.3 ? 5.0 / 7.0 * t - 3.0 / 14.0 : 0.0;
  return std::min(1.0, std::max(0.0, w));
}

class FinalChoiceReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto &s = cssr_sets::sets();
    ASSERT_TRUE(s.ok);
    dd_ = std::make_unique<ddobs>(s.cur);
    cssr_sets::moved_east(0.19, off_);
  }
  std::unique_ptr<ddobs> dd_;
  double off_[3];
};

TEST_F(FinalChoiceReal, WeightFollowsTheResidualSums) {
  const double base = 5400.0;
  // Equal positions: t = 1, weight 0.5.
  EXPECT_DOUBLE_EQ(GetWeightFromTwoSol(cssr_sets::kRover, cssr_sets::kRover, dd_.get(), base), 0.5);
  const double w_off = GetWeightFromTwoSol(cssr_sets::kRover, off_, dd_.get(), base);
  const double w_true = GetWeightFromTwoSol(off_, cssr_sets::kRover, dd_.get(), base);
  printf("GetWeightFromTwoSol, one wavelength east: moved against true %.4f, true against moved %.4f\n", w_off, w_true);
  EXPECT_LT(w_off, 0.3);
  EXPECT_GT(w_true, 0.99);
  // Positions a few centimetres apart land on every piece; each matches the sums worked out here.
  for (double d : {0.005, 0.01, 0.02, 0.04, 0.08}) {
    double q[3];
    cssr_sets::moved_east(d, q);
    ddobs copy = *dd_;
    for (const auto &pq : {std::make_pair(cssr_sets::kRover, static_cast<const double *>(q)),
                           std::make_pair(static_cast<const double *>(q), cssr_sets::kRover)}) {
      const double want = expected_weight(copy, pq.first, pq.second, base);
      EXPECT_NEAR(GetWeightFromTwoSol(pq.first, pq.second, dd_.get(), base), want, 1e-9) << d;
    }
  }
  // The set is put back where it was.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dd_->rr[i], cssr_sets::sets().cur.rr[i]);
  EXPECT_EQ(dd_->diststat, cssr_sets::sets().cur.diststat);
  for (int i = 0; i < dd_->n; ++i) EXPECT_NEAR(dd_->sd[i].dist, cssr_sets::sets().cur.sd[i].dist, 1e-7);
  // Nothing to weigh.
  ddobs empty{};
  EXPECT_EQ(GetWeightFromTwoSol(cssr_sets::kRover, off_, &empty, base), 0.0);
  EXPECT_EQ(GetWeightFromTwoSol(cssr_sets::kRover, off_, nullptr, base), 0.0);
}

TEST_F(FinalChoiceReal, WeighingTakesNothingFromTheGeneralTable) {
  GeneralAllocCounter count;
  for (int k = 0; k < 3; ++k) GetWeightFromTwoSol(cssr_sets::kRover, off_, dd_.get(), 5400.0);
  EXPECT_EQ(count.calls(), 0);
}

cmpsol summary(const double *r, int stat, nvxlib_time t) {
  cmpsol c{};
  memcpy(c.rr, r, sizeof c.rr);
  c.stat = static_cast<uint8_t>(stat);
  c.time = t;
  return c;
}

TEST_F(FinalChoiceReal, ComparisonWithTheFastSolution) {
  const nvxlib_time t = at(10);
  const double *truth = cssr_sets::kRover;
  struct Case {
    const char *what;
    const double *mine;
    int mine_stat;
    const double *fast;
    int fast_stat;
    double dt;  // fast summary time minus epoch (s)
    int result;
    bool becomes_fast;
  };
  double near[3] = {truth[0] + 0.01, truth[1], truth[2]};
  const Case cases[] = {
      {"fast without status", off_, 1, truth, 0, 0, 0, false},
      {"fast 2e-6 s off", off_, 1, truth, 1, 2e-6, 0, false},
      {"candidate fixed, fast float", off_, 1, truth, 2, 0, 0, false},
      {"within 2 cm, statuses differ", near, 2, truth, 1, 0, 0, true},
      {"within 2 cm, same status", near, 1, truth, 1, 0, 0, false},
      {"candidate float, fast fixed", off_, 2, truth, 1, 0, 1, true},
      {"candidate without status", off_, 0, truth, 2, 0, 1, true},
      {"equal rank, candidate the better", truth, 1, off_, 1, 0, 0, false},
  };
  for (const Case &c : cases) {
    cmpsol mine = summary(c.mine, c.mine_stat, t);
    const cmpsol fast = summary(c.fast, c.fast_stat, at(10 + c.dt));
    EXPECT_EQ(robustcmprsolwithfast(t, &mine, &fast, dd_.get(), 5400.0), c.result) << c.what;
    const double *want = c.becomes_fast ? c.fast : c.mine;
    EXPECT_LT(dist3(mine.rr, want), 1e-9) << c.what;
    if (c.becomes_fast) {
      EXPECT_EQ(mine.stat, c.fast_stat) << c.what;
    }
  }
  // Equal rank, the fast one the better: the candidate moves by the weight toward it.
  cmpsol mine = summary(off_, 1, t);
  const cmpsol fast = summary(truth, 1, t);
  const double w = GetWeightFromTwoSol(off_, truth, dd_.get(), 5400.0);
  ASSERT_GE(w, 0.85);  // unscaled
  EXPECT_EQ(robustcmprsolwithfast(t, &mine, &fast, dd_.get(), 5400.0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(mine.rr[i], off_[i] + w * (truth[i] - off_[i]), 1e-9);
}

sol fixed_at(const double *r, nvxlib_time t) {
  sol s{};
  memcpy(s.posvel, r, 3 * sizeof(double));
  s.stat = 1;
  s.time = t;
  s.baselen = 5400.0;
  return s;
}

TEST_F(FinalChoiceReal, TwoFixes) {
  const nvxlib_time t = at(10);
  double near[3] = {cssr_sets::kRover[0] + 0.01, cssr_sets::kRover[1], cssr_sets::kRover[2]};
  sol a = fixed_at(cssr_sets::kRover, t), b = fixed_at(near, t), out{};
  uint8_t flag = 1;
  // 1 cm apart: the first, unchanged, and the flag back to 0.
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&a, &b, &flag, &out, dd_.get()), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(memcmp(out.posvel, a.posvel, sizeof a.posvel), 0);
  // The second one wavelength off: it weighs little, the first stays.
  b = fixed_at(off_, t);
  flag = 0;
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&a, &b, &flag, &out, dd_.get()), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_LT(dist3(out.posvel, cssr_sets::kRover), 1e-9);
  // The first off, the second true: the second is taken (weight above 0.99).
  flag = 0;
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&b, &a, &flag, &out, dd_.get()), 1);
  EXPECT_EQ(flag, 1);
  const double w = GetWeightFromTwoSol(off_, cssr_sets::kRover, dd_.get(), 5400.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.posvel[i], off_[i] + w * (cssr_sets::kRover[i] - off_[i]), 1e-9);
  // Holding the second (flag 1), with the first the better: back to the first.
  flag = 1;
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&a, &b, &flag, &out, dd_.get()), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_LT(dist3(out.posvel, cssr_sets::kRover), 1e-9);
}

TEST(FinalChoice, TwoFixesWithoutAnythingToWeigh) {
  // Weight 0: from flag 0 the first stays; from flag 1 the second stays (w <= 0.3).
  const double r1[3] = {1e6, 2e6, 3e6}, r2[3] = {1e6 + 0.5, 2e6, 3e6};
  sol a = fixed_at(r1, at(0)), b = fixed_at(r2, at(0)), out{};
  ddobs empty{};
  uint8_t flag = 0;
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&a, &b, &flag, &out, &empty), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(out.posvel[0], r1[0]);
  flag = 1;
  EXPECT_EQ(RobustMultiFixSolutionFrom2(&a, &b, &flag, &out, &empty), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(out.posvel[0], r2[0]);
  EXPECT_EQ(RobustMultiFixSolutionFrom2(nullptr, &b, &flag, &out, &empty), 0);
}

// Filter views made as the controller hands them: each with its filter context, solution and
// filter state (the double differences live in the filter state).
struct Views {
  explicit Views(int n) : n(n) {
    for (int k = 0; k < n; ++k) {
      Item &it = items[k];
      it.f = std::make_unique<FtrFixInfo>();
      memset(static_cast<void *>(it.f.get()), 0, sizeof(FtrFixInfo));
      memset(static_cast<void *>(&it.r), 0, sizeof it.r);
      memset(static_cast<void *>(&it.v), 0, sizeof it.v);
      it.r.ftr = it.f.get();
      it.r.sol = &it.s;
      it.v.rtk = &it.r;
      ptr[k] = &it.v;
    }
  }
  struct Item {
    rtk_single_ex v;
    rtkfilterfix r;
    sol s{};
    std::unique_ptr<FtrFixInfo> f;
  } items[5];
  rtk_single_ex *ptr[5] = {};
  int n;
  sol &s(int k) { return items[k].s; }
  // Filter k's state as a fixed filter holds it: a 3-state float position x with covariance P.
  FtrFixInfo &holds(int k, double *x, double *P, int16_t *ix) {
    FtrFixInfo &f = *items[k].f;
    f.x = x;
    f.P = P;
    f.ix = ix;
    f.nx = 3;
    f.fixstat = f.fixstat2 = 1;
    return f;
  }
};

TEST(FinalChoice, SelectionAmongFilters) {
  const nvxlib_time t = at(100);
  const double r[5][3] = {{1e6, 2e6, 3e6}, {1e6 + 0.3, 2e6, 3e6}, {1e6 + 0.6, 2e6, 3e6}, {1, 2, 3}, {4, 5, 6}};
  sol target{};
  target.time = t;
  uint8_t sel = 0;

  // Refusals.
  Views v2(2);
  EXPECT_EQ(SelectOneFilterAsFinalSol(nullptr, 2, &sel, &target), -1);
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 0, &sel, &target), -1);
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, nullptr, &target), -1);

  // One filter: it must match the epoch; 2e-6 s off never does.
  Views v1(1);
  v1.s(0) = fixed_at(r[0], at(100 + 2e-6));
  EXPECT_EQ(SelectOneFilterAsFinalSol(v1.ptr, 1, &sel, &target), -1);
  v1.s(0) = fixed_at(r[0], at(100 + 0.5e-6));
  v1.s(0).stat = 2;
  sel = 3;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v1.ptr, 1, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(target.stat, 2);

  // Two fixed filters, selection byte 1: the two-fix rule runs from flag 1. With nothing to
  // weigh it keeps the second; from flag 0 it would have kept the first.
  v2.s(0) = fixed_at(r[0], t);
  v2.s(1) = fixed_at(r[1], t);
  sel = 1;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(target.posvel[0], r[1][0]);
  sel = 0;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(target.posvel[0], r[0][0]);

  // Only filter 1 fixed, selection 0, filter 0 holding no fixed summary: filter 1.
  v2.s(0).stat = 2;
  sel = 0;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(target.posvel[0], r[1][0]);
  EXPECT_EQ(target.stat, 1);

  // Neither fixed: filter 0 when it matches, else -1.
  v2.s(1).stat = 2;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  v2.s(0).time = at(100 + 2e-6);
  EXPECT_EQ(SelectOneFilterAsFinalSol(v2.ptr, 2, &sel, &target), -1);

  // Three filters, the previous choice no longer fixed, filters 1 and 2 fixed: the first other.
  Views v3(3);
  for (int k = 0; k < 3; ++k) v3.s(k) = fixed_at(r[k], t);
  v3.s(0).stat = 2;
  sel = 0;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v3.ptr, 3, &sel, &target), 1);
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(target.posvel[0], r[1][0]);
  // The previous choice still fixed is kept; a selection past the count counts as 0.
  sel = 2;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v3.ptr, 3, &sel, &target), 1);
  EXPECT_EQ(sel, 2);
  sel = 7;
  v3.s(0).stat = 1;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v3.ptr, 3, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  // Nothing fixed and filter 0 off the epoch: -1.
  for (int k = 0; k < 3; ++k) v3.s(k).stat = 2;
  v3.s(0).time = at(100 + 2e-6);
  EXPECT_EQ(SelectOneFilterAsFinalSol(v3.ptr, 3, &sel, &target), -1);
}

// Neither filter fixed, their floats metres apart: the target holds the epoch's code-differential
// solution on entry, and filter 1's float is taken only where that solution lies nearer it than
// filter 0's by more than half the floats' distance (and states a 3D sigma below that distance).
// Otherwise filter 0's float, as before. Positions along x of a point 5000 km out, so that each
// distance is the difference of the offsets; the expected choice is worked out from those.
TEST(FinalChoice, FloatsFarApartTheCodeSolutionPicksTheOne) {
  const nvxlib_time t = at(100);
  const double r0[3] = {4e6, 3e6, 3.5e6};
  struct Case {
    const char *what;
    double x1;        // filter 1's float, m along x from filter 0's
    double sd1;       // its 3D sigma (m)
    double xc;        // the code solution, m along x from filter 0's float
    double code_var;  // trace of its position covariance (m^2)
    uint8_t code_stat;
    int chosen;
  } cases[] = {
      // Filter 0 4.2 m off: code 1 m from filter 1 (3.2 - 1.0 = 2.2 m > 2.1 m).
      {"code 1.0 m from filter 1, 3.2 m from filter 0", 4.2, 0.02, 3.2, 5.3, 4, 1},
      {"code 1.2 m from filter 1, 3.0 m from filter 0 (1.8 m < 2.1 m)", 4.2, 0.02, 3.0, 5.3, 4, 0},
      {"code on filter 1, on the other side of filter 0", -4.2, 0.02, -4.2, 5.3, 4, 1},
      {"code on filter 0", 4.2, 0.02, 0.0, 5.3, 4, 0},
      {"code beyond filter 1 (6.2 - 2.0 = 4.2 m)", 4.2, 0.02, 6.2, 5.3, 4, 1},
      {"floats 2.9 m apart: not far (3 m)", 2.9, 0.02, 2.9, 5.3, 4, 0},
      {"floats 5 m apart, filter 1 states 2 m (limit 6 m)", 5.0, 2.0, 5.0, 5.3, 4, 0},
      {"code sigma 4.3 m above the 4.2 m apart", 4.2, 0.02, 4.2, 18.5, 4, 0},
      {"code sigma 4.1 m below the 4.2 m apart", 4.2, 0.02, 4.2, 16.8, 4, 1},
      {"a single solution, not code-differential", 4.2, 0.02, 4.2, 5.3, 5, 0},
      {"no solution on entry", 4.2, 0.02, 4.2, 5.3, 0, 0},
  };
  for (const Case &c : cases) {
    Views v(2);
    v.s(0) = fixed_at(r0, t);
    v.s(0).stat = 2;
    v.s(0).std3d = 0.02;
    const double r1[3] = {r0[0] + c.x1, r0[1], r0[2]};
    v.s(1) = fixed_at(r1, t);
    v.s(1).stat = 2;
    v.s(1).std3d = c.sd1;
    sol target{};
    target.time = t;
    target.stat = c.code_stat;
    target.posvel[0] = r0[0] + c.xc, target.posvel[1] = r0[1], target.posvel[2] = r0[2];
    for (int i = 0; i < 3; ++i) target.poscov[i] = static_cast<float>(c.code_var / 3.0);
    uint8_t sel = 0;
    ASSERT_EQ(SelectOneFilterAsFinalSol(v.ptr, 2, &sel, &target), 1) << c.what;
    EXPECT_EQ(sel, c.chosen) << c.what;
    EXPECT_EQ(target.stat, 2) << c.what;
    EXPECT_EQ(target.posvel[0], c.chosen ? r1[0] : r0[0]) << c.what;
  }
  // Filter 1 off the epoch is never taken, whatever the code solution says.
  Views v(2);
  v.s(0) = fixed_at(r0, t);
  v.s(0).stat = 2;
  const double r1[3] = {r0[0] + 4.2, r0[1], r0[2]};
  v.s(1) = fixed_at(r1, at(100 + 2e-6));
  v.s(1).stat = 2;
  sol target{};
  target.time = t;
  target.stat = 4;
  memcpy(target.posvel, r1, sizeof r1);
  for (int i = 0; i < 3; ++i) target.poscov[i] = 1.0f;
  uint8_t sel = 0;
  ASSERT_EQ(SelectOneFilterAsFinalSol(v.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(target.posvel[0], r0[0]);
}

// A fix that another filter's float of the same epoch puts metres away is refused: the filter
// goes back to its own float (position and covariance from its state), its fix run ends and its
// last fix time is cleared, so that its next fix starts a run. The limit is the larger of 3 m
// and three times the other float's 3D sigma. Distances along one axis of a position 5000 km
// out, so that the expected distance is the offset itself.
TEST(FinalChoice, FixFarFromTheOtherFiltersFloatIsRefused) {
  const nvxlib_time t = at(100);
  const double r0[3] = {4e6, 3e6, 3.5e6};
  const double own_float[3] = {r0[0] + 0.4, r0[1] - 0.2, r0[2] + 0.1};
  const double own_var[3] = {0.04, 0.09, 0.16};
  struct Case {
    const char *what;
    double apart;    // m from the fix to the other filter's float, along x
    double other_sd; // 3D sigma of the other float (m)
    uint8_t other_stat;
    double other_dt; // other solution's epoch minus the fix's (s)
    bool refused;
  } cases[] = {
      {"3.5 m from a float of 0.3 m", 3.5, 0.3, 2, 0.0, true},
      {"2.9 m from a float of 0.3 m", 2.9, 0.3, 2, 0.0, false},
      {"5 m from a float of 2 m (limit 6 m)", 5.0, 2.0, 2, 0.0, false},
      {"7 m from a float of 2 m", 7.0, 2.0, 2, 0.0, true},
      {"7 m from a float 2 us off the epoch", 7.0, 0.3, 2, 2e-6, false},
      {"7 m from a fix (left to the two-fix rule)", 7.0, 0.3, 1, 0.0, false},
      {"7 m from a filter without solution", 7.0, 0.3, 0, 0.0, false},
  };
  for (const Case &c : cases) {
    for (int fixer = 0; fixer < 2; ++fixer) {
      Views v(2);
      std::vector<double> x(own_float, own_float + 3), P(9, 0.0);
      for (int i = 0; i < 3; ++i) P[i * 4] = own_var[i];
      P[1] = P[3] = 0.01;  // xy
      int16_t ix[3] = {0, 1, 2};
      FtrFixInfo &f = v.holds(fixer, x.data(), P.data(), ix);
      rtkfilterfix &r = v.items[fixer].r;
      r.nfixrun = 7;
      r.lastfixtime = t;
      v.s(fixer) = fixed_at(r0, t);
      const double other[3] = {r0[0] + c.apart, r0[1], r0[2]};
      sol &o = v.s(1 - fixer);
      o = fixed_at(other, at(100 + c.other_dt));
      o.stat = c.other_stat;
      o.std3d = c.other_sd;
      ASSERT_NEAR(dist3(v.s(fixer).posvel, o.posvel), c.apart, 1e-6);
      EXPECT_EQ(RefuseFixFarFromOtherFloat(v.ptr, 2), c.refused ? 1 : 0) << c.what << ", fix of filter " << fixer;
      const sol &s = v.s(fixer);
      if (c.refused) {
        EXPECT_EQ(s.stat, 2) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.posvel[i], own_float[i]) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(s.poscov[i], own_var[i]) << c.what;
        EXPECT_FLOAT_EQ(s.poscov[3], 0.01f) << c.what;
        EXPECT_NEAR(s.std3d, sqrt(0.04 + 0.09 + 0.16), 1e-12) << c.what;
        EXPECT_EQ(f.fixstat, 2) << c.what;
        EXPECT_EQ(r.nfixrun, 0) << c.what;
        EXPECT_EQ(r.lastfixtime.time, 0) << c.what;
        EXPECT_EQ(r.lastfixtime.sec, 0.0) << c.what;
      } else {
        EXPECT_EQ(s.stat, 1) << c.what;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(s.posvel[i], r0[i]) << c.what;
        EXPECT_EQ(f.fixstat, 1) << c.what;
        EXPECT_EQ(r.nfixrun, 7) << c.what;
      }
      EXPECT_EQ(o.stat, c.other_stat) << c.what;  // the other filter is never touched
    }
  }
  // Nothing to compare with.
  Views one(1);
  one.s(0) = fixed_at(r0, t);
  EXPECT_EQ(RefuseFixFarFromOtherFloat(one.ptr, 1), 0);
  EXPECT_EQ(RefuseFixFarFromOtherFloat(nullptr, 2), 0);
}

// A fix that starts a run (the filter's first, or the first after a gap) is refused when the
// other filter's attempt on the same epoch kept candidates and none lies within the larger of
// 1 m and 3 of the other float's 3D sigmas of it, though the fix lies well inside 3 m of that
// float. The shape of the walk's wrong start: a fix 1.4 m from a float of 0.74 m sigma whose
// candidates lay 3.0 and 4.3 m from it (reach 2.22 m). A candidate next to the fix supports it,
// a loose other float (1.5 m: reach 4.5 m) cannot refuse, a fix continuing a run is not judged,
// nor are candidates of another epoch or an attempt that kept none. Distances along one axis,
// so each case's reach is plain arithmetic.
TEST(FinalChoice, StartWithoutSupportOfTheOtherFiltersCandidatesIsRefused) {
  const nvxlib_time t = at(100);
  const double r0[3] = {4e6, 3e6, 3.5e6};
  const double own_float[3] = {r0[0] + 1.0, r0[1] - 1.0, r0[2]};
  struct Case {
    const char *what;
    uint8_t start;           // the fix started a run
    double other_sd;         // 3D sigma of the other float (m)
    std::vector<double> at;  // candidates of the other filter, m from the fix along y
    double cand_dt;          // their epoch minus the fix's (s)
    bool refused;
  } cases[] = {
      {"start, candidates 3.0 and 4.3 m, float 0.74 m", 1, 0.74, {3.0, -4.3}, 0.0, true},
      {"start, one candidate 0.05 m beside it", 1, 0.74, {3.0, 0.05, -4.3}, 0.0, false},
      {"start, candidates 3.0 and 4.3 m, float 1.5 m", 1, 1.5, {3.0, -4.3}, 0.0, false},
      {"start, candidate 0.9 m, float 0.2 m", 1, 0.2, {0.9}, 0.0, false},
      {"start, candidate 1.2 m, float 0.2 m", 1, 0.2, {1.2}, 0.0, true},
      {"run continued, candidates 3.0 and 4.3 m", 0, 0.74, {3.0, -4.3}, 0.0, false},
      {"start, candidates 2 us off the epoch", 1, 0.74, {3.0, -4.3}, 2e-6, false},
      {"start, no candidates kept", 1, 0.74, {}, 0.0, false},
  };
  for (const Case &c : cases) {
    for (int fixer = 0; fixer < 2; ++fixer) {
      Views v(2);
      std::vector<double> x(own_float, own_float + 3), P(9, 0.0);
      for (int i = 0; i < 3; ++i) P[i * 4] = 0.2;
      int16_t ix[3] = {0, 1, 2};
      v.holds(fixer, x.data(), P.data(), ix);
      rtkfilterfix &r = v.items[fixer].r;
      r.nfixrun = 1;
      r.fixstart = c.start;
      r.lastfixtime = t;
      v.s(fixer) = fixed_at(r0, t);
      const double other[3] = {r0[0] + 1.4, r0[1], r0[2]};  // inside 3 m and 3 sigmas of every case
      sol &o = v.s(1 - fixer);
      o = fixed_at(other, t);
      o.stat = 2;
      o.std3d = c.other_sd;
      std::vector<ftrarcand> kept(c.at.size() + 1);
      for (size_t i = 0; i < c.at.size(); ++i) {
        kept[i] = ftrarcand{};
        kept[i].time = at(100 + c.cand_dt);
        for (int a = 0; a < 3; ++a) kept[i].pos[a] = r0[a];
        kept[i].pos[1] += c.at[i];
        kept[i].kind = 1;
      }
      FtrFixInfo &of = *v.items[1 - fixer].f;
      of.arcand = kept.data();
      of.narcand = static_cast<int32_t>(c.at.size());
      of.narcandmax = static_cast<int32_t>(kept.size());
      EXPECT_EQ(RefuseFixFarFromOtherFloat(v.ptr, 2), c.refused ? 1 : 0) << c.what << ", fix of filter " << fixer;
      EXPECT_EQ(v.s(fixer).stat, c.refused ? 2 : 1) << c.what;
      EXPECT_EQ(v.items[fixer].f->fixstat, c.refused ? 2 : 1) << c.what;
      if (c.refused) {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v.s(fixer).posvel[i], own_float[i]) << c.what;
        EXPECT_EQ(r.lastfixtime.time, 0) << c.what;  // the next fix starts a run again
      }
      EXPECT_EQ(o.stat, 2) << c.what;
    }
  }
}

// A refused fix leaves the filter's compact solution at the float it went back to, so that the
// next epoch's comparison solution (and the prior seeded from it) no longer carries the refused
// fix. When that epoch's comparison was the filter's own fix (its float was seeded by its fix),
// the float's ambiguities are tied to that fix's position: they are re-opened to the variance of
// a new ambiguity, (30 m of code in L1 cycles)^2 when the datum set says nothing better, their
// covariances cleared, their values kept, and the compact solution is dropped; but only when the
// refusing float knows its position to better than 1 m (3D sigma): a young float refuses the fix
// without re-opening. A filter whose float was not seeded by its own fix keeps its ambiguities.
TEST(FinalChoice, RefusedFixSeededFloatReopensItsAmbiguities) {
  const nvxlib_time t = at(100);
  const double r0[3] = {4e6, 3e6, 3.5e6};
  const double own_float[3] = {r0[0] + 0.4, r0[1] - 0.2, r0[2] + 0.1};
  const double lambda_l1 = 299792458.0 / 1575.42e6;
  const double new_amb_var = (30.0 / lambda_l1) * (30.0 / lambda_l1);
  constexpr int kIdBase = 7, kEntries = 2, kN = 3 + 2 * kEntries;
  struct Case {
    const char *what;
    double apart;      // m from the fix to the other filter's float
    double other_sd;   // its 3D sigma (m); refused beyond max(3 m, 3 sigma)
    uint8_t cmp_stat;  // status of the epoch's comparison solution
    double cmp_dt;     // its epoch minus the fix's (s)
    bool refused, reopened;
  } cases[] = {
      {"refused by a 0.6 m float, seeded by its own fix", 4.2, 0.6, 1, 0.0, true, true},
      {"refused by a 0.99 m float, seeded", 4.2, 0.99, 1, 0.0, true, true},
      {"refused by a 1.01 m float, seeded", 4.2, 1.01, 1, 0.0, true, false},
      {"refused by a young 2.8 m float, seeded", 8.8, 2.8, 1, 0.0, true, false},
      {"refused, comparison a float", 4.2, 0.6, 2, 0.0, true, false},
      {"refused, no comparison", 4.2, 0.6, 0, 0.0, true, false},
      {"refused, own fix of another epoch", 4.2, 0.6, 1, -1.0, true, false},
      {"kept, seeded by its own fix", 2.0, 0.6, 1, 0.0, false, false},
  };
  for (const Case &c : cases) {
    Views v(2);
    FtrFixInfo &f = *v.items[0].f;
    rtkfilterfix &r = v.items[0].r;
    std::vector<ftrinfo> entries(kEntries);
    memset(static_cast<void *>(entries.data()), 0, sizeof(ftrinfo) * kEntries);
    entries[0].sat = 5;
    entries[1].sat = 9;
    // Position states 0..2; slot 0 of entry 0 and slots 0, 1 of entry 1 hold ambiguities 3..5;
    // state 6 is not an ambiguity.
    std::vector<int16_t> ix(kIdBase + 2 + 6 * kEntries, -1);
    for (int i = 0; i < 3; ++i) ix[i] = static_cast<int16_t>(i);
    ix[kIdBase + 2 + 0] = 3;
    ix[kIdBase + 2 + 6 + 0] = 4;
    ix[kIdBase + 2 + 6 + 1] = 5;
    ix[kIdBase + 1] = 6;
    std::vector<double> x(kN), P(kN * kN);
    for (int i = 0; i < kN; ++i) {
      x[i] = i < 3 ? own_float[i] : 10.0 * i + 0.25;
      for (int j = 0; j < kN; ++j) P[i + j * kN] = i == j ? 1e-3 * (i + 1) : 1e-5 * (i + j + 1);
    }
    const std::vector<double> x0 = x, P0 = P;
    f.ftrinfo = entries.data();
    f.nftr = kEntries;
    f.opt.nsatmax = kEntries;
    f.idbase = kIdBase;
    f.maxind = static_cast<int32_t>(ix.size());
    f.ix = ix.data();
    f.x = x.data();
    f.P = P.data();
    f.nx = f.maxnx = kN;
    f.keepP = 1;
    f.fixstat = f.fixstat2 = 1;
    v.s(0) = fixed_at(r0, t);
    ExtractSolToCmpSol(&v.s(0), &r.prevsol);
    r.cmprsol.stat = c.cmp_stat;
    r.cmprsol.time = at(100 + c.cmp_dt);
    const double other[3] = {r0[0] + c.apart, r0[1], r0[2]};
    v.s(1) = fixed_at(other, t);
    v.s(1).stat = 2;
    v.s(1).std3d = c.other_sd;
    const bool refused = c.refused;
    ASSERT_EQ(RefuseFixFarFromOtherFloat(v.ptr, 2), refused ? 1 : 0) << c.what;
    EXPECT_EQ(x, x0) << c.what;  // no value moves
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        const bool amb = (i >= 3 && i <= 5) || (j >= 3 && j <= 5);
        const double want = !(c.reopened && amb) ? P0[i + j * kN] : i == j ? new_amb_var : 0.0;
        if (i == j && c.reopened && amb) {
          EXPECT_NEAR(P[i + j * kN], want, 1e-4 * want) << c.what << " " << i;  // wavelength to 5 digits
        } else {
          EXPECT_EQ(P[i + j * kN], want) << c.what << " " << i << "," << j;
        }
      }
    if (!refused) {
      EXPECT_EQ(r.prevsol.stat, 1) << c.what;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.prevsol.rr[i], r0[i]) << c.what;
    } else if (c.reopened) {
      EXPECT_EQ(r.prevsol.stat, 0) << c.what;
    } else {
      EXPECT_EQ(r.prevsol.stat, 2) << c.what;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.prevsol.rr[i], own_float[i]) << c.what;
      EXPECT_NEAR(r.prevsol.Q[0], P0[0], 1e-9) << c.what;
    }
    // The other filter is never touched.
    EXPECT_EQ(v.s(1).stat, 2) << c.what;
    EXPECT_EQ(v.items[1].r.prevsol.stat, 0) << c.what;
  }
}

TEST_F(FinalChoiceReal, LoneFixAgainstTheOtherFiltersFixedSummary) {
  // Filter 1 fixed one wavelength off; filter 0 float but its fast summary fixed at the truth:
  // the lone fix loses and the choice stays with filter 0. Without that summary filter 1 wins.
  const nvxlib_time t = at(10);
  Views v(2);
  v.s(0) = fixed_at(cssr_sets::kRover, t);
  v.s(0).stat = 2;
  v.s(0).fastcmp = summary(cssr_sets::kRover, 1, t);
  v.s(1) = fixed_at(off_, t);
  v.items[1].f->dd = *dd_;
  sol target{};
  target.time = t;
  uint8_t sel = 0;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 0);
  EXPECT_EQ(target.stat, 2);
  v.s(0).fastcmp.time = at(10 + 2e-6);
  sel = 0;
  EXPECT_EQ(SelectOneFilterAsFinalSol(v.ptr, 2, &sel, &target), 1);
  EXPECT_EQ(sel, 1);
  EXPECT_EQ(target.stat, 1);
  // The set of filter 1 is put back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.items[1].f->dd.rr[i], dd_->rr[i]);
}

}  // namespace
