// The per-epoch estimation path takes no memory from the general allocator table: scratch comes
// from the fast table (or the caller's work record).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "base/platform/platform.h"
#include "estimation/adjust_buffers.h"
#include "estimation/kalman_update.h"
#include "estimation/robust_lsq.h"
#include "general_alloc_counter.h"
#include "test_problems.h"

namespace {

TEST(EpochAllocation, FloatUpdateAndLeastSquaresUseNoGeneralMemory) {
  std::mt19937 rng(1);
  // Float update: 160 states, 40 double differences.
  const int n = 160, m = 40;
  std::vector<double> x = orbilink_test::random_vector(n, rng), P = orbilink_test::random_spd(n, rng, 0.01);
  std::vector<double> H = orbilink_test::random_vector(n * m, rng), l = orbilink_test::random_vector(m, rng);
  std::vector<double> Wt(m * m, 0.0), N(n * n, 0.0), b(n, 0.0);
  for (int j = 0; j < m; j++) Wt[j + j * m] = 100.0;
  std::vector<char> mask(n, 1);
  auto work = std::make_unique<FilterLsqWorkFusion>();
  // Single point: 8 parameters, 40 satellites.
  const int np = 8, ms = 40;
  std::vector<double> A = orbilink_test::random_vector(np * ms, rng), y = orbilink_test::random_vector(ms, rng);
  std::vector<double> Pw(ms * ms, 0.0), W(ms), xs(np), Q(np * np), v(ms), std_res(ms);
  for (int j = 0; j < ms; j++) Pw[j + j * ms] = W[j] = 1.0 + 0.1 * j;
  double s0, rms;
  AdjRobustBuffer robust;
  ASSERT_EQ(initAdjRobustBuffer(&robust, ms, np), 1);  // made once, held across epochs

  GeneralAllocCounter counting;
  for (int epoch = 0; epoch < 3; epoch++) {
    ASSERT_EQ(ata(N.data(), b.data(), H.data(), l.data(), Wt.data(), n, m, mask.data()), 1);
    ASSERT_EQ(filter_lsq_FUSIONFTR(work.get(), nullptr, nullptr, x.data(), P.data(), N.data(), b.data(), n,
                                   mask.data(), 0),
              0);
    ASSERT_EQ(lsq_p(A.data(), Pw.data(), y.data(), np, ms, xs.data(), Q.data(), &s0, &rms, v.data(), 1, nullptr), 0);
    ASSERT_EQ(lsq_p_fast(A.data(), Pw.data(), y.data(), np, ms, xs.data(), Q.data(), &s0, &rms, v.data(), 1), 0);
    ASSERT_EQ(lsq_p_fast_spt(A.data(), W.data(), y.data(), np, ms, xs.data(), Q.data(), &s0, &rms, v.data(), nullptr), 0);
    ASSERT_EQ(computeAdjFactor_spt(&robust, A.data(), Q.data(), W.data(), ms, np), 1);
    ASSERT_EQ(computeStandardRes_spt(std_res.data(), &robust, v.data(), ms, W.data(), s0), 1);
    std::vector<int> idx(ms);
    getndingindex(std_res.data(), ms, idx.data(), 0, 1);
    EXPECT_LT(getmedian(ms, v.data()), 1e9);
    EXPECT_LT(getxsdop(A.data(), ms, np), 1000.0);
  }
  EXPECT_EQ(counting.calls(), 0);
  // The counter does see the general table: the allocating update form uses it.
  ASSERT_EQ(filter_lsq(x.data(), P.data(), N.data(), b.data(), n, mask.data(), 0), 0);
  EXPECT_GT(counting.calls(), 0);
  endAdjRobustBuffer(&robust);
}

}  // namespace
