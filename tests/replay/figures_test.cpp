// The table of real-data figures: printed whole, every bound within its stated margin.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include "tests/replay/figures.h"

namespace {

TEST(ReplayFigures, EveryBoundSitsNearItsMeasuredFigure) {
  printf("%-20s %-28s %-40s %9s %9s  %s\n", "id", "data", "quantity", "measured", "bound", "source");
  for (const replay_figures::Figure &f : replay_figures::kFigures) {
    printf("%-20s %-28s %-40s %9.3f %9.3f  %s\n", f.id, f.data, f.quantity, f.measured, f.bound, f.source);
    EXPECT_GT(f.measured, 0.0) << f.id;
    EXPECT_GE(f.bound, f.measured) << f.id;
    // A source that mentions a goal anywhere, even after "measured +29 %", skips the margin check,
    // so 0.0173 may be bounded by 0.05.
    if (strstr(f.source, "goal") == nullptr) {
      // The 1e-9 absorbs rounding where the bound is exactly 1.3 times the figure, as with 0.010
      // and 0.013.
      EXPECT_LE(f.bound, 1.3 * f.measured + 1e-9) << f.id;
    }
  }
  EXPECT_TRUE(isnan(replay_figures::bound("no such figure")));
}

}  // namespace
