// The track fits' unit-weight adjustment against the general solver it stands for and against
// the normal equations written out.
#include "estimation/track/track_fit.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/matrix/matinv.h"
#include "estimation/robust_lsq.h"

namespace {

// Checks unit_fit on small polynomial fits without a constant term. Each case is turned into a
// design matrix and solved three ways: unit_fit must match lsq_p, called without weights, bit for
// bit, and the separately written normal equations within a tolerance. A second test covers the
// return codes for singular, underdetermined and out-of-range input.
struct FitCase {
  const char *name;
  int n, m;
  std::vector<double> t;  // row times: design row (t, t^2, .., t^n)
  std::vector<double> y;
};

// Column-major, n by m, with one column per observation; the running product builds the powers, so
// t = 3 with n = 3 gives 3, 9, 27.
std::vector<double> design(const FitCase &c) {
  std::vector<double> A(static_cast<size_t>(c.n) * c.m);
  for (int j = 0; j < c.m; ++j) {
    double tp = 1.0;
    for (int i = 0; i < c.n; ++i) A[i + j * c.n] = (tp *= c.t[j]);
  }
  return A;
}

// Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// x = (A A')^-1 A y by the normal equations, the inverse by the general LU inversion.
void normal_equations(const std::vector<double> &A, const std::vector<double> &y, int n, int m, double *x) {
  // Sized for at most three unknowns, the largest n in the cases.
  double N[9] = {0}, b[3] = {0};
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) {
      b[i] += A[i + j * n] * y[j];
      for (int k = 0; k < n; ++k) N[i + k * n] += A[i + j * n] * A[k + j * n];
    }
  // A failed assertion returns from this helper only, leaving x unset while the calling test runs
  // on.
  ASSERT_EQ(matinv(N, n), 0);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.0;
    for (int k = 0; k < n; ++k) x[i] += N[i + k * n] * b[k];
  }
}

TEST(TrackFit, UnitFitGivesTheBitsOfTheGeneralSolverAndTheNormalEquations) {
  const FitCase cases[] = {
      {"cubic, one-second rows", 3, 7, {1, 2, 3, 4, 5, 6, 7}, {0.31, 0.70, 1.18, 1.68, 2.26, 2.82, 3.43}},
      {"quadratic, irregular rows", 2, 6, {0.2, 1.0, 1.4, 3.0, 3.2, 9.0}, {0.05, -0.2, 0.33, 0.9, -0.41, 2.0}},
      {"linear, five rows", 1, 5, {1, 2, 3, 4, 5}, {0.5, 1.01, 1.49, 2.0, 2.52}},
      {"zero observations in the middle", 3, 7, {1, 2, 3, 4, 5, 6, 7}, {0.1, 0.0, -0.0, 0.4, 0.0, 0.6, 0.7}},
      {"all observations zero", 2, 6, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}},
      {"a zero design row", 2, 6, {0.0, 1, 2, 3, 4, 5}, {0.3, 0.1, 0.2, 0.3, 0.45, 0.5}},
      {"negative times", 3, 7, {-3, -2, -1, 1, 2, 3, 4}, {-0.9, -0.6, -0.31, 0.3, 0.62, 0.9, 1.21}},
      {"large offsets, 200 s span", 3, 7, {1, 30, 60, 90, 120, 150, 200}, {1e3, 1e3 + 1, 1e3 - 2, 1e3, 4, -5, 1e-9}},
      {"fewer rows than a full fit", 3, 4, {1, 2, 3, 4}, {1, 2, 3, 5}},
      {"one row", 1, 1, {2}, {3}},
  };
  for (const FitCase &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> A = design(c);
    // The two rms values start out different, so a solver that leaves its rms unwritten cannot
    // pass the bit comparison.
    double x0[3], Q0[9], rms0 = -1.0, x1[3], Q1[9], rms1 = -2.0;
    const int info0 = lsq_p(A.data(), nullptr, c.y.data(), c.n, c.m, x0, Q0, nullptr, &rms0, nullptr, 0, nullptr);
    const int info1 = orbilink::track::unit_fit(A.data(), c.y.data(), c.n, c.m, x1, Q1, &rms1);
    ASSERT_EQ(info0, 0);
    ASSERT_EQ(info1, info0);
    for (int i = 0; i < c.n; ++i) EXPECT_TRUE(same_bits(x1[i], x0[i])) << i << ": " << x1[i] << " " << x0[i];
    for (int i = 0; i < c.n * c.n; ++i) EXPECT_TRUE(same_bits(Q1[i], Q0[i])) << i;
    EXPECT_TRUE(same_bits(rms1, rms0)) << rms1 << " " << rms0;

    double xn[3];
    normal_equations(A, c.y, c.n, c.m, xn);
    double vv = 0.0;
    for (int j = 0; j < c.m; ++j) {
      double ax = 0.0;
      for (int i = 0; i < c.n; ++i) ax += A[i + j * c.n] * xn[i];
      vv += (c.y[j] - ax) * (c.y[j] - ax);
    }
    for (int i = 0; i < c.n; ++i) EXPECT_NEAR(x1[i], xn[i], 1e-9 * (1.0 + std::fabs(xn[i]))) << i;
    // The rms divides by the row count m, not by m - n: the one-row case (t = 2, y = 3) gives x =
    // 1.5, no residual and an rms of 0.
    EXPECT_NEAR(rms1, std::sqrt(vv / c.m), 1e-9 * (1.0 + rms1));
  }
}

TEST(TrackFit, UnitFitRefusesWhatTheGeneralSolverRefuses) {
  // With one unknown, all-zero rows make the normal matrix a single 0, which has no inverse.
  const double A[7] = {0, 0, 0, 0, 0, 0, 0}, y[7] = {1, 2, 3, 4, 5, 6, 7};
  double x[3], Q[9], rms = 0.0;
  // A singular normal matrix: the inversion's failure, as the general solver gives it.
  double xg[3], Qg[9], rg = 0.0;
  const int general = lsq_p(A, nullptr, y, 1, 7, xg, Qg, nullptr, &rg, nullptr, 0, nullptr);
  EXPECT_NE(general, 0);
  EXPECT_EQ(orbilink::track::unit_fit(A, y, 1, 7, x, Q, &rms), general);
  // Fewer rows than unknowns.
  const double A2[2] = {1, 1};
  // One row for two unknowns returns 1, distinct from the -1 given for bad arguments.
  EXPECT_EQ(orbilink::track::unit_fit(A2, y, 2, 1, x, Q, &rms), 1);
  // Missing arguments and shapes beyond the fits'.
  EXPECT_EQ(orbilink::track::unit_fit(nullptr, y, 1, 7, x, Q, &rms), -1);
  // The accepted shapes are 1 to 3 unknowns and at most 7 rows, so n = 0, n = 4 and m = 8 are each
  // refused.
  EXPECT_EQ(orbilink::track::unit_fit(A, y, 0, 7, x, Q, &rms), -1);
  EXPECT_EQ(orbilink::track::unit_fit(A, y, 4, 7, x, Q, &rms), -1);
  EXPECT_EQ(orbilink::track::unit_fit(A, y, 1, 8, x, Q, &rms), -1);
}

}  // namespace
