// Fix checks of the fast result on the real double differences of the 5.4 km baseline: the TDF
// datum set of the first epoch and the set 10 s later, at the surveyed point and one L1
// wavelength (0.19 m) east of it.
#include "fast/result/fast_checks.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "tests/fast/datum_choice/cssr_sets.h"
#include "tests/general_alloc_counter.h"

namespace {

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

class FastChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVKTGnssUltimateStrategy();
    fast_.reset(static_cast<RTKFast *>(calloc(1, sizeof(RTKFast))));
    ASSERT_EQ(InitRTKFast(fast_.get(), 2, 2), 1);
    const auto &s = cssr_sets::sets();
    ASSERT_TRUE(s.ok);
    W_ = std::make_unique<ddobs>(s.cur);
    F().tdf.dd = s.datum;  // the TDF datum, distances at the surveyed point
    F().obs_interval = 1.0;
    cssr_sets::moved_east(0.19, off_);
    C().stat = C().stat2 = 1;
    memcpy(C().rr, cssr_sets::kRover, sizeof C().rr);
    D().d_ci = D().d_ct = D().d_it = D().d_ie = 1000.0;
  }
  void TearDown() override {
    EndRTKFast(fast_.get());
    SetVKTGnssUltimateStrategy();
  }
  RTKFast &F() { return *fast_; }
  FtrFixInfo_Sim &D() { return fast_->datum; }
  cmpsol &C() { return *fast_->datum.cmprsol; }
  cmpsol &T() { return fast_->tdf.solb; }

  std::unique_ptr<RTKFast, FreeDeleter> fast_;
  std::unique_ptr<ddobs> W_;
  double off_[3];
};

// ---- prior error and prior widening -----------------------------------------------------------

TEST_F(FastChecks, PriorErrorNeedsBothFixedFarApartAndFewBadResiduals) {
  struct Case {
    int tstat, cstat;
    double apart, good_share;  // T's distance from C (m), its 1 - residual rate
    int want;
    bool d_written;
  } cases[] = {
      {1, 1, 0.35, 0.9, 1, true},  {1, 1, 0.25, 0.9, 0, true},  {1, 1, 0.35, 0.6, 0, true},
      {1, 1, 0.3001, 0.7, 1, true}, {2, 1, 0.35, 0.9, 0, false}, {1, 2, 0.35, 0.9, 0, false},
  };
  for (const Case &c : cases) {
    T().stat = static_cast<uint8_t>(c.tstat);
    C().stat = static_cast<uint8_t>(c.cstat);
    memcpy(T().rr, C().rr, sizeof T().rr);
    T().rr[2] += c.apart;
    T().val = c.good_share;
    double d = -1.0;
    EXPECT_EQ(DetectTDFPriorError(&F(), W_.get(), &d), c.want) << c.apart << " " << c.good_share;
    EXPECT_NEAR(d, c.d_written ? c.apart : -1.0, 1e-9);
  }
  EXPECT_EQ(DetectTDFPriorError(nullptr, W_.get(), nullptr), 0);
}

TEST_F(FastChecks, PriorWidenedByAHundredWithFewerThanFourResiduals) {
  // 0.78 x 10 + 0.92 x 20 = 26.2, capped at 10: x 100.
  double P0[9] = {0.01, 0, 0, 0, 0.02, 0, 0, 0, 0.03};
  memset(&F().tdf.dd, 0, sizeof F().tdf.dd);  // no TDF datum: no residual
  ASSERT_EQ(AdjTDFPriorXVar(&F().tdf, W_.get(), P0), 1);
  EXPECT_NEAR(P0[0], 1.0, 1e-12);
  EXPECT_NEAR(P0[4], 2.0, 1e-12);
  EXPECT_NEAR(P0[8], 3.0, 1e-12);
  EXPECT_EQ(P0[1], 0.0);
  ddobs empty{};
  EXPECT_EQ(AdjTDFPriorXVar(&F().tdf, &empty, P0), 0);  // no double differences
}

TEST_F(FastChecks, PriorKeptAtTheTruePositionAndWidenedOneWavelengthOff) {
  double P0[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01};
  ASSERT_EQ(AdjTDFPriorXVar(&F().tdf, W_.get(), P0), 1);
  EXPECT_EQ(P0[0], 0.01);
  udddist(W_.get(), off_, 1);
  ASSERT_EQ(AdjTDFPriorXVar(&F().tdf, W_.get(), P0), 1);
  printf("prior variance one wavelength off: %.4f m^2 (from 0.01)\n", P0[0]);
  EXPECT_GT(P0[0], 0.01 * 4);
  EXPECT_LE(P0[0], 0.01 * 100 + 1e-12);
}

// ---- C reported fixed while the TDF filter is float ---------------------------------------

TEST_F(FastChecks, FixByTheComparisonSolutionWithTheShareCap) {
  F().tdf.stat = 2;
  memcpy(F().tdf.solpos, C().rr, sizeof F().tdf.solpos);
  D().d_ci = 0.05;
  // Doubt 101: 0.002 x 101 + 0.8 = 1.002, capped at 0.95; the true position passes.
  F().tdfext.tdf_doubt = 101;
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 1);
  F().tdfext.tdf_doubt = 250;
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 1);
  orbilink::cmpfix_share_max() = 1.1f;  // without the cap no share reaches 1.002
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
  orbilink::cmpfix_share_max() = 0.95f;
  // One wavelength off the phases no longer fall on whole cycles.
  udddist(W_.get(), off_, 1);
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
}

TEST_F(FastChecks, FixByTheComparisonSolutionPreconditions) {
  F().tdf.stat = 2;
  memcpy(F().tdf.solpos, C().rr, sizeof F().tdf.solpos);
  F().tdfext.tdf_doubt = 1;
  D().d_ci = 0.05;
  ASSERT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 1);
  F().tdf.stat = 1;  // the TDF filter fixed itself
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
  F().tdf.stat = 2;
  D().d_ci = 0.31;  // every distance above 0.3 m
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
  D().d_ci = 0.05;
  F().tdf.solpos[0] += 0.31;  // the TDF solution too far
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
  F().tdf.solpos[0] -= 0.31;
  orbilink::cmpfix_on() = 0;
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
  orbilink::cmpfix_on() = 1;
  C().stat = 2;
  EXPECT_EQ(GetFixResultByCmprsol(&F(), W_.get()), 0);
}

// ---- error figure of C ---------------------------------------------------------------------

TEST_F(FastChecks, ErrorFigureBelowFiveCentimetresIsNotExamined) {
  C().acc = 0.04;
  double q = 0, r = 1;
  EXPECT_EQ(AdjCmprsolRms(&F(), W_.get(), &q, &r), 0);
  EXPECT_EQ(q, 1000.0);
  EXPECT_EQ(r, 0.0);
  EXPECT_EQ(C().acc, 0.04);
}

TEST_F(FastChecks, ErrorFigureLoweredAtTheTruePositionOnly) {
  C().acc = 0.3;
  double q = 0, r = 0;
  EXPECT_EQ(AdjCmprsolRms(&F(), W_.get(), &q, &r), 0);
  printf("at the true position: figure %.3f m, code p80 %.2f m, share %.3f\n", C().acc, q, r);
  EXPECT_LT(C().acc, 0.3);
  EXPECT_LT(q, 10.0);
  EXPECT_GT(r, 0.9);
  // One wavelength off fewer residuals fall near whole cycles and the figure stays larger.
  const double at_truth = C().acc;
  memcpy(C().rr, off_, sizeof C().rr);
  C().acc = 0.3;
  EXPECT_EQ(AdjCmprsolRms(&F(), W_.get(), &q, &r), 0);
  printf("one wavelength off: figure %.3f m, share %.3f\n", C().acc, r);
  EXPECT_GT(C().acc, 3 * at_truth);
  EXPECT_LT(r, 0.9);
}

// ---- datum from the fast solution ---------------------------------------------------------

TEST_F(FastChecks, DatumUpdateByTheFastSolution) {
  int out = -1;
  D().stat = 2;  // float fast solution, float datum
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 2, 0, &out, 0.0), 1);
  EXPECT_EQ(out, 2);
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 1, 2, &out, 0.0), 1);
  EXPECT_EQ(out, 2);  // a weak TDF fix counts as float
  D().stat = 1;
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 1, 0, &out, 3.01), 1);  // older than 3 intervals
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 1, 0, &out, 2.99), 0);
  // C and T 10 s apart in span, 5 cm apart: within 0.03 + 10 x 0.01, capped at 0.08.
  T().stat = 1;
  C().dt = 10.0;
  T().dt = 0.0;
  memcpy(T().rr, C().rr, sizeof T().rr);
  T().rr[1] += 0.05;
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 1, 0, &out, 0.0), 1);
  T().rr[1] += 0.04;
  EXPECT_EQ(DecideUpateDatum2ByFastSol(&F(), W_.get(), 1, 0, &out, 0.0), 0);
}

TEST_F(FastChecks, TdfRestartNeedsWholeCyclesAtTheFastPosition) {
  EXPECT_EQ(DecideUpateDatum1ByFastSol(&F(), W_.get()), 1);
  C().rr[0] += 0.03;  // C more than 2 cm from the set's position
  EXPECT_EQ(DecideUpateDatum1ByFastSol(&F(), W_.get()), 0);
  memcpy(C().rr, off_, sizeof C().rr);
  udddist(W_.get(), off_, 1);
  EXPECT_EQ(DecideUpateDatum1ByFastSol(&F(), W_.get()), 0);
}

// ---- fix status of the fast solution --------------------------------------------------------

sol fixed_at(const double *r, double sigma3d) {
  sol s{};
  memcpy(s.posvel, r, 3 * sizeof(double));
  s.stat = 1;
  s.poscov[0] = s.poscov[1] = s.poscov[2] = static_cast<float>(sigma3d * sigma3d / 3.0);
  return s;
}

TEST_F(FastChecks, FixStatusKeptBelowTwentyCentimetresSigma) {
  sol s = fixed_at(off_, 0.15);  // even one wavelength off
  EXPECT_EQ(AdjSolFixStat(&s, W_.get(), &F().tdf.dd), 0);
  EXPECT_EQ(s.stat, 1);
}

// Below a share of 0.8 the fix is reported float when the 3-D sigma (m) exceeds the share, as
// the check compares them.
TEST_F(FastChecks, FixStatusFollowsTheResiduals) {
  sol good = fixed_at(cssr_sets::kRover, 0.9);
  EXPECT_EQ(AdjSolFixStat(&good, W_.get(), &F().tdf.dd), 0);
  EXPECT_EQ(good.stat, 1);
  EXPECT_GT(good.fixcons, 0.8f);  // the share is remembered
  sol bad = fixed_at(off_, 0.9);
  EXPECT_EQ(AdjSolFixStat(&bad, W_.get(), &F().tdf.dd), 1);
  EXPECT_EQ(bad.stat, 2);
  EXPECT_LE(bad.fixcons, 0.2f * 0.8f);  // 0.8 x 0 + 0.2 x the share
  sol held = fixed_at(off_, 0.3);  // sigma below the share: kept
  EXPECT_EQ(AdjSolFixStat(&held, W_.get(), &F().tdf.dd), 0);
  EXPECT_EQ(held.stat, 1);
  sol flt = fixed_at(off_, 0.3);
  flt.stat = 2;
  EXPECT_EQ(AdjSolFixStat(&flt, W_.get(), &F().tdf.dd), 0);
}

TEST_F(FastChecks, ChecksTakeNothingFromTheGeneralTable) {
  F().tdf.stat = 2;
  memcpy(F().tdf.solpos, C().rr, sizeof F().tdf.solpos);
  D().d_ci = 0.05;
  C().acc = 0.3;
  sol s = fixed_at(cssr_sets::kRover, 0.3);
  double P0[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01}, q, r;
  GeneralAllocCounter count;
  GetFixResultByCmprsol(&F(), W_.get());
  AdjTDFPriorXVar(&F().tdf, W_.get(), P0);
  AdjCmprsolRms(&F(), W_.get(), &q, &r);
  DecideUpateDatum1ByFastSol(&F(), W_.get());
  AdjSolFixStat(&s, W_.get(), &F().tdf.dd);
  EXPECT_EQ(count.calls(), 0);
}

}  // namespace
