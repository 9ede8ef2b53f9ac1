// The verdict of the predicted-position screening on residual sets built to sit at its limits.
#include <gtest/gtest.h>

#include <vector>

#include "ambiguity/driver/prediction_screen.hpp"

namespace {

using orbilink::fixstep::prediction_agrees;

// `n` phase residuals of which `b25` lie below 0.25 cycle and `b10` of those below 0.1 cycle
// (signs alternate, the others sit at 0.4 cycle), with code residuals whose median is `med`.
bool verdict(int n, int b25, int b10, double med, int ncode = 9) {
  std::vector<double> ph;
  for (int i = 0; i < n; i++) {
    const double a = i < b10 ? 0.05 : (i < b25 ? 0.2 : 0.4);
    ph.push_back(i % 2 ? -a : a);
  }
  // Below the median, the median itself, above it (one of them far off, as an outlier).
  std::vector<double> code;
  for (int i = 0; i < ncode; i++) code.push_back(i < ncode / 2 ? -0.5 * med : (i == ncode / 2 ? med : 30.0));
  if (ncode % 2 == 0) code[ncode / 2 - 1] = -med;  // even count: the mean of the middle two
  return prediction_agrees(ph.data(), static_cast<int>(ph.size()), code.data(), static_cast<int>(code.size()));
}

TEST(PredictionScreen, VerdictAtItsLimits) {
  struct Case {
    int n, b25, b10;
    double med;
    int ncode;
    bool valid;
  } cases[] = {
      {10, 7, 4, 4.9, 9, true},    // more than 60 % and 30 %, median below 5 m
      {10, 6, 4, 4.9, 9, false},   // exactly 60 % below 0.25 cycle
      {10, 7, 3, 4.9, 9, false},   // exactly 30 % below 0.1 cycle
      {10, 7, 4, 5.0, 9, false},   // median of 5 m
      {10, 7, 4, 4.9, 10, true},   // even code count: the two middle values
      {10, 7, 4, 5.1, 10, false},
      {3, 3, 3, 1.0, 3, true},     // three residuals of each kind suffice
      {2, 2, 2, 1.0, 9, false},    // two phase residuals: too few
      {10, 10, 10, 1.0, 2, false}, // two code residuals: too few
  };
  for (const Case &c : cases)
    EXPECT_EQ(verdict(c.n, c.b25, c.b10, c.med, c.ncode), c.valid)
        << c.n << " phase, " << c.b25 << " below 0.25, " << c.b10 << " below 0.1, median " << c.med << " of "
        << c.ncode;
  EXPECT_FALSE(prediction_agrees(nullptr, 5, nullptr, 5));
}

}  // namespace
