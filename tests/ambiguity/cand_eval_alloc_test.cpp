// A fix attempt's candidate evaluation allocates nothing on the general table: its matrices and
// residual lists come from the attempt's own records, the fast table and the stack.
#include <gtest/gtest.h>

#include "tests/ambiguity/cand_eval.h"
#include "tests/general_alloc_counter.h"

namespace {

TEST(CandidateEvaluation, TenCandidatesAtThirtyAmbiguitiesAllocateNothingOnTheGeneralTable) {
  cand_eval::Attempt a(10, cand_eval::thirty());
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.ambiguities(), 30);
  a.evaluate();  // warm
  int passed = 0;
  {
    GeneralAllocCounter count;
    passed = a.evaluate();
    EXPECT_EQ(count.calls(), 0);
  }
  // The true integers are candidate 0: their residuals are at the noise, the others are not.
  const std::vector<ArCand> &r = a.records();
  EXPECT_LT(r[0].rmsph, 0.01);
  for (size_t c = 1; c < r.size(); c++) EXPECT_GT(r[c].rmsph, r[0].rmsph);
  EXPECT_GT(passed, 0);
  EXPECT_GT(a.info.nstep, 0);
}

}  // namespace

namespace {

TEST(CandidateEvaluation, WithoutWorkMemoryNothingChangesAndTheFailureIsReported) {
  cand_eval::Attempt a(2, cand_eval::thirty());
  ASSERT_TRUE(a.ok);
  const sim_dd::Sim &s = a.s;
  // A one-ambiguity partition and the position estimate, with both tables refusing.
  const double x[2] = {3.2, 1.0}, M[4] = {0.01, 0.005, 0.005, 0.04}, z = 3.0;
  const uint8_t mask[2] = {1, 0};
  Arcook cook{};
  ASSERT_EQ(InitArcook(&cook, 1, 1), 1);
  GetArcookInfo(x, M, 2, &cook, mask);
  UdArcookInfo(mask, M, x, 2, &cook);
  double pos[3] = {7, 7, 7};
  {
    GeneralAllocCounter count({&nvxlib__allocator_fast});
    count.refuse();
    EXPECT_EQ(SubstituteBackByAmb(&z, &cook, 1), -1);
    EXPECT_EQ(evaluatebxa_once(&s.ctrl, &s.all, s.intsall.data(), nullptr, &s.dd, pos, nullptr, 0.0), -1);
  }
  EXPECT_EQ(cook.b[0], 1.0);
  EXPECT_EQ(cook.Qbb[0], 0.04);
  EXPECT_EQ(pos[0], 7.0);
  EXPECT_EQ(SubstituteBackByAmb(&z, &cook, 1), 1);
  EXPECT_NEAR(cook.b[0], 0.9, 1e-12);
  EndArcook(&cook);
}

}  // namespace
