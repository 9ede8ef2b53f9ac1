// Static averaging of fixed positions gated by the lite-solution history.
#include <gtest/gtest.h>

#include <cstring>

#include "base/records/satinfo.h"

namespace {

struct Fix {
  sol s;
  // Zeroing the whole record first leaves the three gate values as the only nonzero input until a
  // test sets a position.
  Fix(int n, double spread, int stat) {
    std::memset(&s, 0, sizeof s);
    s.lite.n = n;
    s.lite.spread = spread;
    s.stat = static_cast<uint8_t>(stat);
  }
};

TEST(AugStatic, RunningMeanAndResets) {
  Fix f(9, 0.01, 1);
  double avg[3] = {0, 0, 0};
  int count = 0;
  const double pos[3][3] = {{1, 2, 3}, {3, 4, 5}, {5, 0, 1}};
  for (const auto &p : pos) {
    std::memcpy(f.s.posvel, p, sizeof p);
    // The count passed in is the number of positions already averaged, so it is raised only after
    // the call. For x this gives 1, then (1 + 3) / 2 = 2, then (2 * 2 + 5) / 3 = 3.
    EXPECT_EQ(augstaticresult(&f.s, &count, avg, 1), 1);
    ++count;
  }
  EXPECT_DOUBLE_EQ(avg[0], 3.0);
  EXPECT_DOUBLE_EQ(avg[1], 2.0);
  EXPECT_DOUBLE_EQ(avg[2], 3.0);

  f.s.stat = 2;  // a float epoch leaves the average alone
  f.s.posvel[0] = 1000.0;
  augstaticresult(&f.s, &count, avg, 1);
  EXPECT_DOUBLE_EQ(avg[0], 3.0);

  struct Reset { int n; double spread; int sw; };
  // Each row breaks one condition that n = 9, spread 0.01 and switch 1 satisfy.
  const Reset resets[] = {{8, 0.01, 1}, {9, 0.04, 1}, {9, 0.01, 0}};
  for (const Reset &r : resets) {
    double a[3] = {1, 1, 1};
    Fix g(r.n, r.spread, 1);
    augstaticresult(&g.s, &count, a, r.sw);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[2], 0.0);
  }
}

TEST(AugStatic, WeightCapsAt36000) {
  Fix f(10, 0.0, 1);
  double avg[3] = {1, 1, 1};
  int count = 36000;
  f.s.posvel[0] = 36001.0;
  augstaticresult(&f.s, &count, avg, 1);
  // The new position weighs 1/36000, not 1/36001, giving 72000 / 36000 = 2.
  EXPECT_DOUBLE_EQ(avg[0], (1.0 * 35999 + 36001.0) / 36000);
}

}  // namespace
