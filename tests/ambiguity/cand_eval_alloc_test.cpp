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
