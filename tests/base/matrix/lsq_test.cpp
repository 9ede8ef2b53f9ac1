// Least squares, Kalman updates and the smoother: the worked examples, hand-computed fits, and
// agreement of every filter form with the information-form update computed here.
#include "base/matrix/lsq.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "base/matrix/matinv.h"

namespace {

using Vec = std::vector<double>;

// Checks least squares, Kalman updates and the smoother against cases worked by hand and against
// an information-form update written here. Matrices are column-major with one column of A or H per
// measurement, except that nvxlib_lsq takes one row per measurement. The filters update x and P in
// place, so a comparison of several forms gives each its own copy. Where a call must be refused,
// the state values set beforehand show that they were left alone.
TEST(LeastSquares, MeanOfThreeMeasurements) {
  const double A[3] = {1, 1, 1}, y[3] = {1, 2, 3};
  double x[1] = {0}, Q[1] = {0};
  EXPECT_EQ(lsq(A, y, 1, 3, x, Q), 0);
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(Q[0], 1.0 / 3.0);
}

TEST(LeastSquares, StraightLineFitByHand) {
  // y = 1 + 2t at t = 0..4; design column per measurement: (1, t).
  double A[10], y[5];
  for (int t = 0; t < 5; ++t) {
    A[2 * t] = 1;
    A[2 * t + 1] = t;
    y[t] = 1 + 2 * t;
  }
  double x[2], Q[4];
  ASSERT_EQ(lsq(A, y, 2, 5, x, Q), 0);
  EXPECT_NEAR(x[0], 1.0, 1e-14);
  EXPECT_NEAR(x[1], 2.0, 1e-14);
  // (A*A^T) = [5 10; 10 30], its inverse [0.6 -0.2; -0.2 0.1].
  const double want[4] = {0.6, -0.2, -0.2, 0.1};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(Q[i], want[i], 1e-15);

  // The same fit in the row-major exported form, with and without unit weights.
  double Ar[10];
  // One row (1, t) per measurement in row-major order has the same memory layout as the
  // column-major A above. Only the order of the size arguments differs: measurements first, then
  // states.
  for (int t = 0; t < 5; ++t) {
    Ar[2 * t] = 1;
    Ar[2 * t + 1] = t;
  }
  const double w[5] = {1, 1, 1, 1, 1};
  // A null weight pointer must give the same fit as weights that are all 1.
  for (const double *wp : {static_cast<const double *>(nullptr), w}) {
    double xr[2], Qr[4];
    ASSERT_EQ(nvxlib_lsq(Ar, wp, y, 5, 2, xr, Qr), 0);
    EXPECT_NEAR(xr[0], 1.0, 1e-14);
    EXPECT_NEAR(xr[1], 2.0, 1e-14);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(Qr[i], want[i], 1e-15);
  }
}

TEST(LeastSquares, RefusalsAndSingularNormals) {
  const double A[2] = {1, 1}, y[1] = {1};
  double x[2] = {7, 8}, Q[4] = {};
  EXPECT_EQ(lsq(A, y, 2, 1, x, Q), -1);  // fewer measurements than states
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(nvxlib_lsq(A, nullptr, y, 1, 2, x, Q), -1);
  // Second state never observed: A*A^T = [2 0; 0 0] is not positive definite.
  const double B[4] = {1, 0, 1, 0}, yb[2] = {1, 2};
  EXPECT_EQ(lsq(B, yb, 2, 2, x, Q), 1);
  // On a singular normal matrix x is kept, but Q is not: it holds A*A^T itself, so it must not be
  // read as a covariance after a return of 1.
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(Q[0], 2.0);
  EXPECT_EQ(Q[3], 0.0);
  double Br[4] = {1, 0, 1, 0};
  // nvxlib_lsq reports the singular case as -1, the same code as for too few measurements, where
  // lsq tells the two apart.
  EXPECT_EQ(nvxlib_lsq(Br, nullptr, yb, 2, 2, x, Q), -1);
}

TEST(LeastSquares, WeightedMeanAndResidualCofactors) {
  const double A[2] = {1, 1}, w[2] = {1, 3}, y[2] = {0, 4};
  double x[1], Q[1];
  ASSERT_EQ(nvxlib_lsq(A, w, y, 2, 1, x, Q), 0);
  EXPECT_DOUBLE_EQ(x[0], 3.0);  // (0*1 + 4*3) / 4
  EXPECT_DOUBLE_EQ(Q[0], 0.25);
  ASSERT_EQ(nvxlib_lsq(A, w, y, 2, 1, x, nullptr), 0);
  EXPECT_DOUBLE_EQ(x[0], 3.0);

  const double Qh[1] = {0.5};
  double out[2];
  // Each output is 1/w minus a*Q*a^T, here 1 - 0.5 = 0.5. With the weights 2 and 4 below it
  // becomes 0.5 - 0.5 = 0 and 0.25 - 0.5 = -0.25; the negative value is returned as it is, not
  // clamped.
  EXPECT_EQ(nvxlib_lsq_rescov(A, nullptr, 2, 1, Qh, out), 1);
  EXPECT_DOUBLE_EQ(out[0], 0.5);
  EXPECT_DOUBLE_EQ(out[1], 0.5);
  const double w2[2] = {2, 4};
  EXPECT_EQ(nvxlib_lsq_rescov(A, w2, 2, 1, Qh, out), 1);
  EXPECT_DOUBLE_EQ(out[0], 0.0);
  EXPECT_DOUBLE_EQ(out[1], -0.25);
  EXPECT_EQ(nvxlib_lsq_rescov(A, nullptr, 0, 1, Qh, out), -1);
}

TEST(KalmanUpdate, ScalarExample) {
  double x[1] = {1}, P[1] = {4};
  const double H[1] = {1}, v[1] = {2}, R[1] = {4};
  EXPECT_EQ(filter(x, P, H, v, R, 1, 1), 0);  // K = 0.5
  EXPECT_DOUBLE_EQ(x[0], 2.0);
  EXPECT_DOUBLE_EQ(P[0], 2.0);
}

TEST(KalmanUpdate, InactiveStatesKeepTheirValues) {
  // State 0 is exactly 0 and so inactive; only state 1 is updated.
  double x[2] = {0, 5}, P[4] = {1, 0.25, 0.25, 1};
  const double H[2] = {1, 1}, v[1] = {1}, R[1] = {1};
  // With state 1 alone the innovation variance is 1 + 1 = 2 and the gain 0.5, so x[1] = 5 + 0.5 *
  // 1. The covariances with the inactive state stay at 0.25.
  EXPECT_EQ(filter(x, P, H, v, R, 2, 1), 0);
  EXPECT_EQ(x[0], 0.0);
  EXPECT_DOUBLE_EQ(x[1], 5.5);
  EXPECT_EQ(P[0], 1.0);
  EXPECT_EQ(P[1], 0.25);
  EXPECT_EQ(P[2], 0.25);
  EXPECT_DOUBLE_EQ(P[3], 0.5);
}

TEST(KalmanUpdate, NotANumberOfAnInactiveStateStaysThere) {
  // State 1 has a not-a-number variance and design row: it is left out and nothing leaks.
  double x[3] = {1, 2, 3}, P[9] = {1, NAN, 0, NAN, NAN, NAN, 0, NAN, 1};
  const double H[6] = {1, NAN, 0, 0, NAN, 1}, v[2] = {0.5, -0.5}, R[4] = {1, 0, 0, 1};
  // State 1 is not zero here, so its variance is what excludes it. States 0 and 2 each see one
  // measurement with gain 1 / (1 + 1) = 0.5, giving 1 + 0.25 and 3 - 0.25.
  EXPECT_EQ(filter(x, P, H, v, R, 3, 2), 0);
  EXPECT_DOUBLE_EQ(x[0], 1.25);
  EXPECT_EQ(x[1], 2.0);
  EXPECT_DOUBLE_EQ(x[2], 2.75);
  EXPECT_DOUBLE_EQ(P[0], 0.5);
  EXPECT_DOUBLE_EQ(P[8], 0.5);
  EXPECT_EQ(P[2], 0.0);
  // filter_eee takes the selection of states from the flags, so state 1 is switched off
  // explicitly.
  int flags[3] = {1, 0, 1};
  double xe[3] = {1, 2, 3}, Pe[9] = {1, NAN, 0, NAN, NAN, NAN, 0, NAN, 1};
  EXPECT_EQ(filter_eee(xe, Pe, H, v, R, 3, 2, flags), 0);
  EXPECT_DOUBLE_EQ(xe[0], 1.25);
  EXPECT_DOUBLE_EQ(Pe[8], 0.5);
}

TEST(KalmanUpdate, NonPositiveInnovationCovarianceIsRefused) {
  double x[2] = {1, 2}, P[4] = {1, 0, 0, 1};
  const double H[2] = {0, 0}, v[1] = {1}, Rneg[1] = {-1}, Rpos[1] = {1};
  int flags[2] = {1, 1};
  // H is zero, so the innovation covariance is R = -1 and cannot be factored. The refusals leave x
  // and P unchanged, which lets the four calls share them.
  EXPECT_EQ(filter(x, P, H, v, Rneg, 2, 1), 1);
  EXPECT_EQ(filter_ee(x, P, H, v, Rneg, 2, 1), 1);
  EXPECT_EQ(filter_dsp(x, P, H, v, Rneg, 2, 1, flags), 1);
  EXPECT_EQ(filter_eee(x, P, H, v, Rneg, 2, 1, flags), 1);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(P[0], 1.0);
  // No active state: the result is that of R alone, and nothing changes.
  double z[2] = {0, 0};
  EXPECT_EQ(filter(z, P, H, v, Rpos, 2, 1), 0);
  EXPECT_EQ(filter(z, P, H, v, Rneg, 2, 1), 1);
  int none[2] = {0, 0};
  EXPECT_EQ(filter_eee(x, P, H, v, Rpos, 2, 1, none), 0);
  EXPECT_EQ(x[1], 2.0);
}

// Information form: P+ = (P^-1 + H*R^-1*H^T)^-1, x+ = x + P+*H*R^-1*v, for diagonal R.
void information_update(const Vec &x, const Vec &P, const Vec &H, const Vec &v, const Vec &Rd, int n,
                        int m, Vec *xo, Vec *Po) {
  // ASSERT_EQ can only be used in a function that returns void, hence the results through
  // pointers.
  Vec N = P;
  ASSERT_EQ(matinv(N.data(), n), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < m; ++l) N[i + j * n] += H[i + l * n] * H[j + l * n] / Rd[l];
  ASSERT_EQ(matinv(N.data(), n), 0);
  Vec g(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int l = 0; l < m; ++l) g[i] += H[i + l * n] * v[l] / Rd[l];
  *xo = x;
  // After the second inversion N is the updated covariance, so it serves both as the factor of the
  // state correction and as the returned P.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) (*xo)[i] += N[i + j * n] * g[j];
  *Po = N;
}

TEST(KalmanUpdate, EveryFormAgreesWithTheInformationForm) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 7, m = 5;
  Vec x(n), M(n * n), P(n * n, 0.0), H(n * m), v(m), Rd(m), R(m * m, 0.0);
  // Values lie in [0, 2); a state of exactly 0 would count as inactive in filter and drop out of
  // the comparison.
  for (auto &e : x) e = 1 + u(rng);
  for (auto &e : M) e = u(rng);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // M*M^T plus 0.5 on the diagonal is symmetric positive definite, so the reference can invert
      // P.
      for (int l = 0; l < n; ++l) P[i + j * n] += M[i + l * n] * M[j + l * n];
      if (i == j) P[i + j * n] += 0.5;
    }
  // Every third element is zero to give the sparse form something to skip. Element 3 is one of
  // these and is then set to a tiny value.
  for (int i = 0; i < n * m; ++i) H[i] = i % 3 == 0 ? 0.0 : u(rng);
  H[3] = 1e-13;  // below the sparse threshold of filter_eee: counted as zero there
  for (int l = 0; l < m; ++l) {
    v[l] = u(rng);
    Rd[l] = 0.5 + 0.5 * (u(rng) + 1);
    R[l + l * m] = Rd[l];
  }
  Vec want_x, want_P;
  information_update(x, P, H, v, Rd, n, m, &want_x, &want_P);
  // The sparse form gets its own reference, computed with the tiny element removed, because it
  // ignores that element.
  Vec H0 = H;
  H0[3] = 0.0;
  Vec want_x0, want_P0;
  information_update(x, P, H0, v, Rd, n, m, &want_x0, &want_P0);

  std::vector<int> flags(n, 1);
  struct Form {
    const char *name;
    bool sparse;
  } forms[] = {{"filter", false}, {"filter_ee", false}, {"filter_dsp", false}, {"filter_eee", true}};
  for (int f = 0; f < 4; ++f) {
    Vec xs = x, Ps = P;
    int info = f == 0   ? filter(xs.data(), Ps.data(), H.data(), v.data(), R.data(), n, m)
               : f == 1 ? filter_ee(xs.data(), Ps.data(), H.data(), v.data(), R.data(), n, m)
               : f == 2 ? filter_dsp(xs.data(), Ps.data(), H.data(), v.data(), R.data(), n, m, flags.data())
                        : filter_eee(xs.data(), Ps.data(), H.data(), v.data(), R.data(), n, m, flags.data());
    ASSERT_EQ(info, 0) << forms[f].name;
    const Vec &wx = forms[f].sparse ? want_x0 : want_x;
    const Vec &wP = forms[f].sparse ? want_P0 : want_P;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(xs[i], wx[i], 1e-12) << forms[f].name;
    for (int i = 0; i < n * n; ++i) EXPECT_NEAR(Ps[i], wP[i], 1e-12) << forms[f].name;
  }
  Vec xp(n), Pp(n * n);
  ASSERT_EQ(filter_core(x.data(), P.data(), H.data(), v.data(), R.data(), n, m, xp.data(), Pp.data()), 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(xp[i], want_x[i], 1e-12);
}

TEST(KalmanUpdate, FlaggedSubsetMatchesTheReducedProblem) {
  // States 0 and 2 of three take part; state 1 and its covariances stay as they were.
  const double P[9] = {2, 0.3, 0.1, 0.3, 1, 0.2, 0.1, 0.2, 3};
  // The 9s belong to the unflagged state 1; if they were used, the results would differ from the
  // reduced problem, which simply drops that row.
  const double H[6] = {1, 9, 0.5, -1, 9, 2}, v[2] = {0.4, -0.2}, R[4] = {1, 0, 0, 2};
  int flags[3] = {1, 0, 1};
  Vec xr = {1, 3}, Pr = {2, 0.1, 0.1, 3}, Hr = {1, 0.5, -1, 2}, want_x, want_P;
  information_update(xr, Pr, Hr, {0.4, -0.2}, {1, 2}, 2, 2, &want_x, &want_P);
  for (bool sparse : {false, true}) {
    double x[3] = {1, 7, 3}, Ps[9];
    for (int i = 0; i < 9; ++i) Ps[i] = P[i];
    int info = sparse ? filter_eee(x, Ps, H, v, R, 3, 2, flags) : filter_dsp(x, Ps, H, v, R, 3, 2, flags);
    ASSERT_EQ(info, 0);
    EXPECT_NEAR(x[0], want_x[0], 1e-14);
    EXPECT_EQ(x[1], 7.0);
    EXPECT_NEAR(x[2], want_x[1], 1e-14);
    EXPECT_NEAR(Ps[0], want_P[0], 1e-14);
    // Row 0, column 2 of the 3 by 3 matrix is element 0 + 2 * 3 = 6; in the reduced 2 by 2 matrix
    // the same covariance is element 0 + 1 * 2 = 2.
    EXPECT_NEAR(Ps[6], want_P[2], 1e-14);
    EXPECT_NEAR(Ps[8], want_P[3], 1e-14);
    for (int i : {1, 3, 4, 5, 7}) EXPECT_EQ(Ps[i], P[i]) << i;
  }
}

TEST(Smoother, CombinesForwardAndBackward) {
  const double Qf[1] = {2}, Qb[1] = {2}, xf[1] = {0}, xb[1] = {2};
  double xs[1], Qs[1];
  // The information adds up: Qs = 1 / (1/2 + 1/2) = 1 and xs = 1 * (0/2 + 2/2) = 1.
  EXPECT_EQ(smoother(xf, Qf, xb, Qb, 1, xs, Qs), 0);
  EXPECT_DOUBLE_EQ(Qs[0], 1.0);
  EXPECT_DOUBLE_EQ(xs[0], 1.0);
  const double zero[1] = {0};
  double xu[1] = {5}, Qu[1] = {6};
  // A zero variance has no inverse, so the call fails and both outputs keep their values.
  EXPECT_EQ(smoother(xf, zero, xb, Qb, 1, xu, Qu), -1);
  EXPECT_EQ(xu[0], 5.0);
  EXPECT_EQ(Qu[0], 6.0);
}

TEST(MatrixText, PrintsRowsWithSeparators) {
  const double I2[4] = {1, 0, 0, 1};
  ::testing::internal::CaptureStdout();
  matprint(I2, 2, 2, 4, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  1.0, 0.0;\n  0.0, 1.0 \n");
  ::testing::internal::CaptureStdout();
  // Rows without columns print only their endings, a semicolon or, for the last row, a blank; zero
  // rows print nothing.
  matprint(I2, 2, 0, 4, 1);
  matprint(I2, 0, 2, 4, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), ";\n \n");
}

}  // namespace
