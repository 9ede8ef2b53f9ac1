// Combination counts and subsets, and the RMS helpers of residual vectors.
#include "estimation/vector/combinations.h"
#include "estimation/vector/rms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

// Checks subset counts, the listing of subsets as consecutive index groups in a flat array, and
// the maxabs and calrms helpers. A subset size of zero, or one above the set size, counts as 0.
TEST(Combinations, CountsAndSubsets) {
  EXPECT_EQ(GetCombMaxNum(5, 2), 10);
  EXPECT_EQ(GetCombMaxNum(5, 0), 0);
  EXPECT_EQ(GetCombMaxNum(3, 4), 0);
  EXPECT_EQ(GetCombMaxNum(30, 15), 155117520);  // numerator far beyond 32 bits
  EXPECT_EQ(GetCombMaxNum(40, 3), 9880);
  std::vector<int> out(6 * 2);
  ASSERT_EQ(Combnumber(4, 2, out.data(), 100), 6);
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < 6; ++i) {
    // Sorting each pair keeps the check independent of the order of indices within a subset.
    const int a = std::min(out[2 * i], out[2 * i + 1]), b = std::max(out[2 * i], out[2 * i + 1]);
    EXPECT_LT(a, b);
    EXPECT_LT(b, 4);
    seen.insert({a, b});
  }
  EXPECT_EQ(seen.size(), 6u);
  // The last argument caps how many subsets are written, and the return value is the number
  // written.
  EXPECT_EQ(Combnumber(4, 2, out.data(), 3), 3);
  int all[3];
  EXPECT_EQ(Combnumber(3, 3, all, 1), 1);
  EXPECT_EQ(all[2], 2);
  EXPECT_EQ(Combnumber(3, 0, all, 1), 0);
  std::vector<int> big(static_cast<size_t>(GetCombMaxNum(7, 3)) * 3);
  EXPECT_EQ(Combnumber(7, 3, big.data(), 1000), 35);

  // maxabs must pass over the NaN; calrms sees only 3 and -4, giving sqrt((9 + 16) / 2).
  const double v[4] = {3, -4, NAN, 1};
  EXPECT_DOUBLE_EQ(maxabs(v, 4), 4.0);
  EXPECT_DOUBLE_EQ(calrms(v, 2), std::sqrt(12.5));
  EXPECT_EQ(calrms(nullptr, 3), 0.0);
  EXPECT_EQ(maxabs(v, 0), 0.0);
}

}  // namespace
