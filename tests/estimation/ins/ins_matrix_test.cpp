/*
 * Tests the matrix routines of the estimator: allocation, products, inversion, least squares, the
 * Kalman update, smoothing, a 3x3 singular value decomposition and text output. Matrices are
 * stored by columns, and results are compared with the definition or with small cases worked by
 * hand. CountingTables watches the three allocator tables, so tests can show which one a routine
 * draws on and what happens when memory is refused. A recurring rule is that a failed operation
 * returns -1 and leaves its operands as they were.
 */
#include "estimation/ins/ins_matrix.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "estimation/ins/gravity_nav.h"
#include "ins_test_util.h"
#include "tests/tracking_allocator.h"

namespace {

using ins_test::M3;

// The general, fast and INS tables, each counted while alive; fail_ins() makes the INS table
// refuse every request.
class CountingTables {
 public:
  int general() const { return general_.requests(); }
  int fast() const { return fast_.requests(); }
  int ins() const { return ins_.requests(); }
  void fail_ins() {
    // New requests and reallocations are refused separately; both are needed to close the table.
    ins_.refuse_new(true);
    ins_.refuse_realloc(true);
  }

 private:
  tracking_allocator::Table<0> general_;
  tracking_allocator::Table<1> fast_{&nvxlib__allocator_fast};
  tracking_allocator::Table<2> ins_{&nvxlib__allocator_ins};
};

std::vector<double> random_matrix(int n, int m, std::mt19937 &rng, double zero_share = 0.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(static_cast<size_t>(n) * m);
  for (double &a : A) a = u(rng) < 2 * zero_share - 1 ? 0.0 : u(rng);
  return A;
}

// Z = alpha op(A) op(B) + beta Z by the definition, row and column counted out.
std::vector<double> reference_product(const char *tr, int n, int k, int m, double alpha, const std::vector<double> &A,
                                      const std::vector<double> &B, double beta, std::vector<double> Z) {
  for (int r = 0; r < n; ++r)
    for (int j = 0; j < k; ++j) {
      double s = 0;
      for (int x = 0; x < m; ++x) {
        // Under 'T' the stored A is m x n and B is k x m, so the stride changes along with the
        // swapped indices.
        double a = tr[0] == 'N' ? A[r + x * n] : A[x + r * m];
        double b = tr[1] == 'N' ? B[x + j * m] : B[j + x * k];
        s += a * b;
      }
      // With beta zero the old Z is dropped, not multiplied, since 0 times NaN would still be NaN.
      Z[r + j * n] = alpha * s + (beta == 0 ? 0.0 : beta * Z[r + j * n]);
    }
  return Z;
}

TEST(InsMatrix, AllocationThroughTheInsTable) {
  CountingTables tables;
  ins_test::LogCapture log;
  // Sizes of zero or less give null before the table is asked and without a log line, as the count
  // of zero and the empty log show.
  EXPECT_EQ(ins_mat(0, 3), nullptr);
  EXPECT_EQ(ins_zeros(2, -1), nullptr);
  EXPECT_EQ(ins_eye(0), nullptr);
  EXPECT_EQ(tables.ins(), 0);
  double *I = ins_eye(3);
  ASSERT_NE(I, nullptr);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(I[i], i % 4 == 0 ? 1.0 : 0.0);
  ins_free(I);
  int *k = ins_imat(2, 2);
  ASSERT_NE(k, nullptr);
  ins_free(k);
  ins_free(nullptr);
  // One request for ins_eye and one for ins_imat; freeing, null included, adds none.
  EXPECT_EQ(tables.ins(), 2);
  EXPECT_EQ(tables.general(), 0);
  EXPECT_TRUE(log.messages().empty());
  // The work memory of the operations comes from the INS table too.
  std::mt19937 rng(5);
  // H is stored as states by measurements, 5 x 2, the transpose of the usual design matrix.
  std::vector<double> A = random_matrix(5, 5, rng), x(5, 1.0), P(25, 0.0), H = random_matrix(5, 2, rng);
  for (int i = 0; i < 5; ++i) P[i * 6] = 1.0;
  std::vector<double> v = {0.1, -0.2}, R = {1, 0, 0, 1};
  EXPECT_EQ(ins_matinv(A.data(), 5), 0);
  EXPECT_EQ(ins_filter(x.data(), P.data(), H.data(), v.data(), R.data(), 5, 2), 0);
  EXPECT_GT(tables.ins(), 2);
  EXPECT_EQ(tables.general(), 0);
  EXPECT_EQ(tables.fast(), 0);
}

TEST(InsMatrix, AllocationFailuresAreLoggedAndRefused) {
  CountingTables tables;
  ins_test::LogCapture log;
  tables.fail_ins();
  EXPECT_EQ(ins_mat(2, 3), nullptr);
  EXPECT_EQ(ins_imat(4, 1), nullptr);
  EXPECT_EQ(ins_zeros(1, 2), nullptr);
  // ins_eye gets its memory through ins_zeros, so the log line below carries that name.
  EXPECT_EQ(ins_eye(3), nullptr);
  double A[4] = {2, 0, 0, 4}, keep[4] = {2, 0, 0, 4};
  // Inversion must notice the refusal before it writes to A.
  EXPECT_EQ(ins_matinv(A, 2), -1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(A[i], keep[i]);
  double x[2] = {1, 1}, P[4] = {1, 0, 0, 1}, H[2] = {1, 0}, v[1] = {1}, R[1] = {1};
  EXPECT_EQ(ins_filter(x, P, H, v, R, 2, 1), -1);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(ins_mat_transpose(A, 2, 2), -1);
  // Seven calls, seven lines: an operation stops at its first failed request. For ins_matinv and
  // ins_filter that is an integer array of 2 x 1.
  std::vector<std::string> want = {
      "ERROR[ins_mat] matrix memory allocation error: n=2,m=3\r\n",
      "ERROR[ins_imat] integer matrix memory allocation error: n=4,m=1\r\n",
      "ERROR[ins_zeros] matrix memory allocation error: n=1,m=2\r\n",
      "ERROR[ins_zeros] matrix memory allocation error: n=3,m=3\r\n",
      "ERROR[ins_imat] integer matrix memory allocation error: n=2,m=1\r\n",
      "ERROR[ins_imat] integer matrix memory allocation error: n=2,m=1\r\n",
      "FATAL[ins_mat_transpose] failed to allocate memory, 2,2\r\n"};
  EXPECT_EQ(log.messages(), want);
  EXPECT_EQ(tables.general(), 0);
}

TEST(InsMatrix, ProductsMatchTheDefinitionInEveryForm) {
  std::mt19937 rng(9);
  const char *forms[] = {"NN", "NT", "TN", "TT"};
  // Given as n, k, m: the result is n x k and m is the inner size. Unequal sizes expose swapped
  // dimensions, and the ones cover a single row and a single inner term.
  const int sizes[][3] = {{3, 3, 3}, {1, 7, 4}, {9, 2, 5}, {4, 6, 11}, {12, 12, 1}};
  for (const char *tr : forms)
    for (const auto &s : sizes) {
      int n = s[0], k = s[1], m = s[2];
      // The same n * m values serve as an n x m matrix under 'N' and as an m x n one under 'T'.
      // Half of A is zero, so the sparse walk has entries to skip.
      std::vector<double> A = random_matrix(n, m, rng, 0.5), B = random_matrix(m, k, rng, 0.3),
                          Z0 = random_matrix(n, k, rng);
      std::vector<double> want = reference_product(tr, n, k, m, 0.7, A, B, -1.5, Z0);
      std::vector<double> Z = Z0, Zs = Z0;
      ins_matmul(tr, n, k, m, 0.7, A.data(), B.data(), -1.5, Z.data());
      ins_matmul_Asparse(tr, n, k, m, 0.7, A.data(), B.data(), -1.5, Zs.data());
      for (size_t i = 0; i < Z.size(); ++i) {
        EXPECT_NEAR(Z[i], want[i], 1e-14 * (1 + fabs(want[i]))) << tr;
        EXPECT_NEAR(Zs[i], Z[i], 1e-14 * (1 + fabs(Z[i]))) << tr;
      }
    }
}

TEST(InsMatrix, ClearedProductIgnoresOldContentAndZerosStopNan) {
  // A (2 x 2) = [[1, 2], [3, 4]], B = [[5, 6], [7, 8]] (rows).
  double A[4] = {1, 3, 2, 4}, B[4] = {5, 7, 6, 8}, Z[4] = {NAN, NAN, NAN, NAN};
  // The first entry is 2 * (1 * 5 + 2 * 7) = 38. Z starts as NaN, so a product that read the old
  // content would show it.
  ins_matmul("NN", 2, 2, 2, 2.0, A, B, 0.0, Z);
  const double AB[4] = {2 * 19, 2 * 43, 2 * 22, 2 * 50};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Z[i], AB[i]);
  ins_matmul("TN", 2, 2, 2, 1.0, A, B, 0.0, Z);  // A^T B = [[26, 30], [38, 44]]
  const double AtB[4] = {26, 38, 30, 44};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Z[i], AtB[i]);
  // A column of zeros in A meets the NaN row of B: the sparse walk never reads it.
  double S[4] = {1, 2, 0, 0}, Bn[4] = {1, NAN, 2, NAN}, Zn[4] = {NAN, NAN, NAN, NAN};
  ins_matmul_Asparse("NN", 2, 2, 2, 1.0, S, Bn, 0.0, Zn);
  const double want[4] = {1, 2, 2, 4};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Zn[i], want[i]);
}

TEST(InsMatrix, InversionAndSolving) {
  // The first pivot is zero, so the inversion works only if rows are exchanged. The matrix is its
  // own inverse.
  double swap[4] = {0, 1, 1, 0};
  ASSERT_EQ(ins_matinv(swap, 2), 0);
  EXPECT_EQ(swap[0], 0.0);
  EXPECT_EQ(swap[1], 1.0);
  EXPECT_EQ(swap[2], 1.0);
  EXPECT_EQ(swap[3], 0.0);
  // The first matrix has rank one, so a pivot vanishes during elimination; the second has a row of
  // zeros from the start. In both cases the input must survive.
  for (auto singular : {std::vector<double>{1, 2, 2, 4}, std::vector<double>{0, 3, 0, 5}}) {
    std::vector<double> A = singular;
    EXPECT_EQ(ins_matinv(A.data(), 2), -1);
    EXPECT_EQ(A, singular);
    EXPECT_EQ(ins_matinv_realsym(A.data(), 2), -1);
    EXPECT_EQ(A, singular);
  }
  std::mt19937 rng(2);
  const int n = 7;
  std::vector<double> A = random_matrix(n, n, rng), inv = A, prod(n * n);
  ASSERT_EQ(ins_matinv(inv.data(), n), 0);
  ins_matmul("NN", n, n, n, 1.0, A.data(), inv.data(), 0.0, prod.data());
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(prod[i], i % (n + 1) == 0 ? 1.0 : 0.0, 1e-12);
  // Symmetric inverse: exactly symmetric, and an inverse.
  std::vector<double> S(n * n);
  // A A^T is symmetric, and positive definite as A is invertible. Its condition number is the
  // square of that of A, which is why its inverse is held to 1e-10 rather than 1e-12.
  ins_matmul("NT", n, n, n, 1.0, A.data(), A.data(), 0.0, S.data());
  std::vector<double> Si = S;
  ASSERT_EQ(ins_matinv_realsym(Si.data(), n), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(Si[i + j * n], Si[j + i * n]);
  ins_matmul("NN", n, n, n, 1.0, S.data(), Si.data(), 0.0, prod.data());
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(prod[i], i % (n + 1) == 0 ? 1.0 : 0.0, 1e-10);
  // Solve A X = Y and A^T X = Y.
  std::vector<double> Y = random_matrix(n, 2, rng), X(n * 2), back(n * 2);
  // A is passed again below, both to the check and to the transposed solve, so solving must not
  // overwrite it.
  ASSERT_EQ(ins_solve("N", A.data(), Y.data(), n, 2, X.data()), 0);
  ins_matmul("NN", n, 2, n, 1.0, A.data(), X.data(), 0.0, back.data());
  for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(back[i], Y[i], 1e-12);
  ASSERT_EQ(ins_solve("T", A.data(), Y.data(), n, 2, X.data()), 0);
  ins_matmul("TN", n, 2, n, 1.0, A.data(), X.data(), 0.0, back.data());
  for (int i = 0; i < 2 * n; ++i) EXPECT_NEAR(back[i], Y[i], 1e-12);
}

TEST(InsMatrix, LeastSquaresFitsALine) {
  // y = 2 + 0.5 t at t = 0..4, with the design transposed (2 parameters x 5 observations).
  double A[10], y[5], x[2] = {-1, -1}, Q[4];
  for (int j = 0; j < 5; ++j) {
    A[2 * j] = 1.0;
    A[2 * j + 1] = j;
    y[j] = 2 + 0.5 * j + (j % 2 ? 0.1 : -0.1);
  }
  ASSERT_EQ(ins_lsq(A, y, 2, 5, x, Q), 0);
  // Normal equations [[5, 10], [10, 30]]: inverse [[0.6, -0.2], [-0.2, 0.1]].
  EXPECT_NEAR(Q[0], 0.6, 1e-15);
  EXPECT_NEAR(Q[1], -0.2, 1e-15);
  EXPECT_NEAR(Q[3], 0.1, 1e-15);
  double sy = 0, sty = 0;
  for (int j = 0; j < 5; ++j) {
    sy += y[j];
    sty += j * y[j];
  }
  // With these data sy = 14.9 and sty = 34.8, so the intercept is 8.94 - 6.96 = 1.98 and the slope
  // -2.98 + 3.48 = 0.5.
  EXPECT_NEAR(x[0], 0.6 * sy - 0.2 * sty, 1e-14);
  EXPECT_NEAR(x[1], -0.2 * sy + 0.1 * sty, 1e-14);
  // Three unknowns from two observations have no unique solution, so the call is refused and both
  // outputs stay as they were.
  double x3[3] = {7, 7, 7}, Q3[9] = {7};
  EXPECT_EQ(ins_lsq(A, y, 3, 2, x3, Q3), -1);
  EXPECT_EQ(x3[0], 7.0);
  EXPECT_EQ(Q3[0], 7.0);
}

TEST(InsMatrix, KalmanUpdateOverActiveStates) {
  // States 0 and 2 active (x != 0, P > 0); state 1 has x = 0 and is left alone.
  double x[3] = {1, 0, -2}, P[9] = {4, 0, 1, 0, 9, 0, 1, 0, 2};
  // H holds one column per measurement. The fives belong to the inactive state 1 and must drop
  // out: the full filter has to match the reduced 2 x 2 problem, which has no trace of them.
  double H[6] = {1, 5, 0, 0, 5, 1}, v[2] = {2, -1}, R[4] = {1, 0, 0, 2};
  double xc[2] = {1, -2}, Pc[4] = {4, 1, 1, 2}, Hc[4] = {1, 0, 0, 1}, xp[2], Pp[4];
  ASSERT_EQ(ins_filter_(xc, Pc, Hc, v, R, 2, 2, xp, Pp), 0);
  // Written out: S = P + R, K = P S^-1.
  double S[4] = {5, 1, 1, 4}, det = 5 * 4 - 1, Si[4] = {4 / det, -1 / det, -1 / det, 5 / det};
  double K[4] = {4 * Si[0] + 1 * Si[1], 1 * Si[0] + 2 * Si[1], 4 * Si[2] + 1 * Si[3], 1 * Si[2] + 2 * Si[3]};
  (void)S;
  // With det = 19 the gains are K[0] = 15/19 and K[2] = 1/19, so the first state becomes 1 + 30/19
  // - 1/19 = 48/19, about 2.526.
  EXPECT_NEAR(xp[0], 1 + K[0] * 2 + K[2] * -1, 1e-15);
  EXPECT_NEAR(xp[1], -2 + K[1] * 2 + K[3] * -1, 1e-15);
  ASSERT_EQ(ins_filter(x, P, H, v, R, 3, 2), 0);
  EXPECT_NEAR(x[0], xp[0], 1e-15);
  EXPECT_NEAR(x[2], xp[1], 1e-15);
  // The inactive state keeps its exact value and variance, so equality is exact here.
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(P[4], 9.0);
  EXPECT_NEAR(P[0], Pp[0], 1e-15);
  EXPECT_NEAR(P[8], Pp[3], 1e-15);
  // No active state: only the invertibility of R is reported.
  double z[2] = {0, 0}, Pz[4] = {1, 0, 0, 1}, Hz[4] = {1, 0, 0, 1};
  EXPECT_EQ(ins_filter(z, Pz, Hz, v, R, 2, 2), 0);
  EXPECT_EQ(Pz[0], 1.0);
  double Rs[4] = {1, 1, 1, 1};
  EXPECT_EQ(ins_filter(z, Pz, Hz, v, Rs, 2, 2), -1);
  // A singular innovation covariance leaves x and P as they were.
  double x1[2] = {1, 1}, P1[4] = {1, 1, 1, 1}, H1[4] = {1, 0, 0, 1}, R0[4] = {0, 0, 0, 0};
  EXPECT_EQ(ins_filter(x1, P1, H1, v, R0, 2, 2), -1);
  EXPECT_EQ(x1[0], 1.0);
  EXPECT_EQ(P1[1], 1.0);
}

TEST(InsMatrix, SmootherCombinesTwoSolutions) {
  double xf[2] = {1, 4}, Qf[4] = {1, 0, 0, 2}, xb[2] = {3, 1}, Qb[4] = {1, 0, 0, 1}, xs[2], Qs[4];
  // Each solution is weighted by the inverse of its covariance. The second state has variances 2
  // and 1, so the combined variance is 1 / (0.5 + 1) = 2/3 and the state (4 / 2 + 1) * 2/3 = 2.
  ASSERT_EQ(ins_smoother(xf, Qf, xb, Qb, 2, xs, Qs), 0);
  EXPECT_DOUBLE_EQ(xs[0], 2.0);
  EXPECT_DOUBLE_EQ(Qs[0], 0.5);
  EXPECT_DOUBLE_EQ(Qs[3], 2.0 / 3);
  EXPECT_DOUBLE_EQ(xs[1], (4 / 2.0 + 1) * 2.0 / 3);
  double Z[4] = {0, 0, 0, 0};
  // A zero covariance has no inverse, so it cannot serve as a weight.
  EXPECT_EQ(ins_smoother(xf, Z, xb, Qb, 2, xs, Qs), -1);
}

TEST(InsMatrix, SingularValueDecomposition) {
  M3 D = {3, 0, 0, 0, 2, 0, 0, 0, 1}, U, V;
  double s[3];
  ASSERT_EQ(ins_mat_svddcmp(D.data(), 3, 3, U.data(), s, V.data()), 0);
  EXPECT_EQ(s[0], 3.0);
  EXPECT_EQ(s[1], 2.0);
  EXPECT_EQ(s[2], 1.0);
  EXPECT_EQ(U, ins_test::identity());
  EXPECT_EQ(V, ins_test::identity());
  std::mt19937 rng(17);
  for (int t = 0; t < 50; ++t) {
    std::vector<double> a = random_matrix(3, 3, rng);
    M3 A;
    for (int i = 0; i < 9; ++i) A[i] = a[i];
    ASSERT_EQ(ins_mat_svddcmp(A.data(), 3, 3, U.data(), s, V.data()), 0);
    // Scaling column c of U by s[c] forms U diag(s), so that multiplying by V^T must rebuild A.
    M3 US = U;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) US[r + 3 * c] *= s[c];
    M3 back = ins_test::mul(US, ins_test::transpose(V));
    EXPECT_LT(ins_test::max_abs_diff(back.data(), A.data(), 9), 1e-14);
    M3 I = ins_test::identity(), UtU = ins_test::mul(ins_test::transpose(U), U), VtV = ins_test::mul(ins_test::transpose(V), V);
    // U = A V / s from the eigenvectors of A^T A: rounding grows with the squared condition.
    double cond = fmax(s[0], fmax(s[1], s[2])) / fmin(s[0], fmin(s[1], s[2]));
    EXPECT_LT(ins_test::max_abs_diff(UtU.data(), I.data(), 9), 2e-16 * cond * cond + 1e-14);
    EXPECT_LT(ins_test::max_abs_diff(VtV.data(), I.data(), 9), 1e-14);
    // The singular values square to the eigenvalues of A^T A: their sum is its trace.
    M3 AtA = ins_test::mul(ins_test::transpose(A), A);
    EXPECT_NEAR(s[0] * s[0] + s[1] * s[1] + s[2] * s[2], AtA[0] + AtA[4] + AtA[8], 1e-13);
  }
  ins_test::LogCapture log;
  // One singular value is zero, and U = A V / s would divide by it, so the call must fail.
  M3 singular = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(ins_mat_svddcmp(singular.data(), 3, 3, U.data(), s, V.data()), -1);
  EXPECT_EQ(ins_mat_svddcmp(D.data(), 2, 3, U.data(), s, V.data()), -1);
  std::vector<std::string> want = {"ERROR[ins_mat_svddcmp] matrix can not SVD dcmp\r\n",
                                   "ERROR[ins_mat_svddcmp] ins_mat_svddcmp() only support 3x3 matrix\r\n"};
  EXPECT_EQ(log.messages(), want);
}

TEST(InsMatrix, SymmetryTransposeAndText) {
  double A[4] = {1, 3, 2, 4};  // rows (1, 2), (3, 4)
  testing::internal::CaptureStdout();
  // Reports where the largest mismatch lies: entries (0, 1) and (1, 0) are 2 and 3, a difference
  // of 1.
  ins_mat_symcheck(A, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(0, 1) maxd : 1\n");
  // The upper triangle wins: 2 is copied over 3, and no mean of 2.5 is formed.
  ins_mat_symmetry(A, 2);
  EXPECT_EQ(A[1], 2.0);
  EXPECT_EQ(A[2], 2.0);
  testing::internal::CaptureStdout();
  ins_mat_symcheck(A, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Transposed in place to 3 x 2, the same six values read 1 to 6 in column order.
  double T[6] = {1, 4, 2, 5, 3, 6};  // 2 x 3, rows (1, 2, 3), (4, 5, 6)
  ASSERT_EQ(ins_mat_transpose(T, 2, 3), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(T[i], i + 1.0);
  double row[2] = {1.5, 2};
  char buf[64];
  // With a width of 4 each number takes five characters, so two numbers and the line end make 11.
  EXPECT_EQ(ins_matsprintf(buf, sizeof buf, row, 1, 2, 4, 2), 11);
  EXPECT_STREQ(buf, "  1.5    2\n");
  testing::internal::CaptureStdout();
  ins_matprint(row, 1, 2, 4, 2);
  // Two rows without columns still print two line ends.
  ins_matprint(row, 2, 0, 4, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  1.5    2\n\n\n");
  // A buffer too small for the text keeps what fits, terminated.
  char small[6];
  // Returns the 5 characters kept, not the full length as snprintf does; the sixth byte holds the
  // terminator.
  EXPECT_EQ(ins_matsprintf(small, sizeof small, row, 1, 2, 4, 2), 5);
  EXPECT_STREQ(small, "  1.5");
  EXPECT_EQ(ins_matsprintf(nullptr, 10, row, 1, 2, 4, 2), -1);
  // No rows is an empty text of length 0, while a null buffer is an error.
  EXPECT_EQ(ins_matsprintf(buf, sizeof buf, row, 0, 2, 4, 2), 0);
  EXPECT_EQ(ins_sprintf(buf, sizeof buf, "%s-%d", "ab", 12), 5);
  EXPECT_STREQ(buf, "ab-12");
  EXPECT_EQ(ins_sprintf(small, sizeof small, "%s", "abcdefgh"), 5);
  EXPECT_STREQ(small, "abcde");
  EXPECT_EQ(ins_sprintf(nullptr, 4, "x"), -1);
  // A buffer of size 0 has no room even for the terminator, so it is an error, unlike mere
  // truncation.
  EXPECT_EQ(ins_sprintf(buf, 0, "x"), -1);
}

// The navigation update, the matrix kernels of a sample and the attitude conversions take no
// memory from any table.
TEST(InsMatrix, NavigationUpdateAllocatesNothing) {
  CountingTables tables;
  double r[3] = {-2.2e6, 5.0e6, 3.0e6}, v[3] = {1, 2, 3}, C[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, q[4] = {1, 0, 0, 0};
  double dth[3] = {1e-4, -2e-4, 3e-4}, dv[3] = {0.01, 0.02, -0.098}, sub[6] = {1e-4, 0, 0, 0, 1e-4, 0}, out[3];
  for (int k = 0; k < 100; ++k) {
    ins_nav_ecef_dcm(dth, dv, r, v, C, 0.01);
    // The attitude-only call, with null increments, position and velocity, is covered as well.
    ins_nav_ecef_dcm(dth, nullptr, nullptr, nullptr, C, 0.01);
    ins_nav_ecef_quat(dth, dv, r, v, q, 0.01);
    ins_multisample_cone(out, 2, sub);
  }
  // Counts of requests cannot be negative, so a sum of zero means that none of the three tables
  // was asked.
  EXPECT_EQ(tables.general() + tables.fast() + tables.ins(), 0);
}

}  // namespace
