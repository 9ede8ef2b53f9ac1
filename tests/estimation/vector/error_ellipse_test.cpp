// The error ellipse against the rotation to principal axes.
#include "estimation/vector/error_ellipse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(ErrorEllipse, MatchesRotationToPrincipalAxes) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    // Random positive definite 2 x 2 block L L' inside a 3 x 3 column-major matrix.
    const double l00 = 0.1 + std::fabs(u(rng)), l10 = u(rng), l11 = 0.1 + std::fabs(u(rng));
    double Q[9] = {0};
    Q[0] = l00 * l00;
    Q[3] = Q[1] = l00 * l10;
    Q[4] = l10 * l10 + l11 * l11;
    Q[8] = 1.0;
    float out[3];
    ASSERT_EQ(getErrorEllipse(Q, out, 1.0), 1);
    // Rotating Q by the orientation must give diag(major^2, minor^2).
    const double t = out[2], c = std::cos(t), s = std::sin(t);
    const double a = c * c * Q[0] + 2 * c * s * Q[3] + s * s * Q[4];
    const double b = s * s * Q[0] - 2 * c * s * Q[3] + c * c * Q[4];
    const double off = (c * c - s * s) * Q[3] + c * s * (Q[4] - Q[0]);
    EXPECT_NEAR(a, double(out[0]) * out[0], 1e-5 * (1 + a));
    EXPECT_NEAR(b, double(out[1]) * out[1], 1e-5 * (1 + a));
    EXPECT_NEAR(off, 0.0, 1e-5 * (1 + a));
    EXPECT_GE(out[0], out[1]);
  }
  // Equal variances with a correlation: +-45 degrees, not 0.
  const double Qp[9] = {2, 0, 0, 1, 2, 0, 0, 0, 1}, Qm[9] = {2, 0, 0, -1, 2, 0, 0, 0, 1};
  float out[3];
  getErrorEllipse(Qp, out, 1.0);
  EXPECT_NEAR(out[2], M_PI / 4, 1e-6);
  EXPECT_NEAR(out[0], std::sqrt(3.0), 1e-6);
  EXPECT_NEAR(out[1], 1.0, 1e-6);
  getErrorEllipse(Qm, out, 1.0);
  EXPECT_NEAR(out[2], -M_PI / 4, 1e-6);
  EXPECT_EQ(getErrorEllipse(Qp, out, 0.0), 0);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
}

}  // namespace
