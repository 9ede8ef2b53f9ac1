// Matrix products against a plain reference product written here, the worked examples, and the
// rule that a not-a-number never passes through an exactly zero factor.
#include "base/matrix/matmul.h"

#include "base/matrix/gemm.hpp"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

namespace {

using Vec = std::vector<double>;
using Product = void (*)(const char *, int, int, int, double, const double *, const double *, double,
                         double *);

// op(X)(i, j) of a column-major matrix stored with `rows` rows.
double op_at(const Vec &X, char t, int rows, int i, int j) {
  return t == 'N' ? X[i + j * rows] : X[j + i * rows];
}

// Z = alpha*op(A)*op(B) + beta*Z in long double, from the definition.
Vec reference(const char *tr, int n, int k, int m, double alpha, const Vec &A, const Vec &B,
              double beta, const Vec &Z0) {
  int arows = tr[0] == 'N' ? n : m, brows = tr[1] == 'N' ? m : k;
  Vec Z(n * k);
  for (int r = 0; r < n; ++r)
    for (int j = 0; j < k; ++j) {
      long double s = 0;
      for (int x = 0; x < m; ++x)
        s += static_cast<long double>(op_at(A, tr[0], arows, r, x)) * op_at(B, tr[1], brows, x, j);
      Z[r + j * n] = static_cast<double>(alpha * s + (beta == 0.0 ? 0.0L : beta * (long double)Z0[r + j * n]));
    }
  return Z;
}

Vec random_vec(std::mt19937_64 &rng, size_t len, double zero_share) {
  std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0);
  Vec v(len);
  for (auto &e : v) e = p(rng) < zero_share ? 0.0 : u(rng);
  return v;
}

const Product kColumnMajor[] = {matmul, matmul_classic, matmul_old, matmul2};
const char *kName[] = {"matmul", "matmul_classic", "matmul_old", "matmul2"};

TEST(MatrixProduct, AllFormsMatchTheDefinition) {
  std::mt19937_64 rng(20261216);
  const int dims[][3] = {{1, 1, 1}, {2, 3, 4}, {7, 5, 9}, {8, 8, 8}, {13, 2, 17}, {3, 19, 6},
                         {20, 11, 3}, {5, 4, 30}, {40, 40, 40}, {9, 1, 12},
                         // Blocked kernel: partial tiles on both sides, inner slices past 256.
                         {41, 39, 37}, {10, 7, 300}, {161, 6, 13}};
  const char *forms[] = {"NN", "NT", "TN", "TT"};
  const double scalars[][2] = {{1.0, 0.0}, {-0.5, 1.0}, {2.0, 0.25}};
  for (const auto &d : dims) {
    int n = d[0], k = d[1], m = d[2];
    for (const char *tr : forms)
      for (const auto &ab : scalars) {
        Vec A = random_vec(rng, n * m, 0.3), B = random_vec(rng, m * k, 0.3), Z0 = random_vec(rng, n * k, 0);
        Vec want = reference(tr, n, k, m, ab[0], A, B, ab[1], Z0);
        for (int f = 0; f < 4; ++f) {
          Vec Z = Z0;
          kColumnMajor[f](tr, n, k, m, ab[0], A.data(), B.data(), ab[1], Z.data());
          for (int i = 0; i < n * k; ++i)
            ASSERT_NEAR(Z[i], want[i], 1e-13 * (1 + m)) << kName[f] << ' ' << tr << ' ' << n << 'x' << k << 'x' << m;
        }
      }
  }
}

TEST(MatrixProduct, WorkedExampleAndScalars) {
  const double A[4] = {1, 2, 3, 4};  // [1 3; 2 4]
  const double B[2] = {1, 1};
  for (int f = 0; f < 4; ++f) {
    double Z[2] = {NAN, NAN};
    kColumnMajor[f]("NN", 2, 1, 2, 1.0, A, B, 0.0, Z);
    EXPECT_EQ(Z[0], 4.0) << kName[f];
    EXPECT_EQ(Z[1], 6.0) << kName[f];
    kColumnMajor[f]("NN", 2, 1, 2, 1.0, A, B, 1.0, Z);  // beta 1 adds
    EXPECT_EQ(Z[0], 8.0) << kName[f];
    kColumnMajor[f]("NN", 2, 1, 2, 0.0, A, B, 2.0, Z);  // alpha 0, beta 2 doubles
    EXPECT_EQ(Z[0], 16.0) << kName[f];
    EXPECT_EQ(Z[1], 24.0) << kName[f];
  }
  // "TN" with A stored transposed gives the same product.
  const double At[4] = {1, 3, 2, 4};
  double Z[2] = {0, 0};
  matmul("TN", 2, 1, 2, 1.0, At, B, 0.0, Z);
  EXPECT_EQ(Z[0], 4.0);
  EXPECT_EQ(Z[1], 6.0);
  // Row-major twin: A stored row by row 1, 3, 2, 4; dimensions n, m, k.
  double Zr[2] = {NAN, NAN};
  nvxlib_matmul_d("NN", 2, 2, 1, 1.0, At, B, 0.0, Zr);
  EXPECT_EQ(Zr[0], 4.0);
  EXPECT_EQ(Zr[1], 6.0);
}

TEST(MatrixProduct, EmptyInnerDimensionOnlyScales) {
  double Z[4] = {1, 2, 3, NAN};
  matmul("NN", 2, 2, 0, 1.0, nullptr, nullptr, 0.0, Z);
  for (double z : Z) EXPECT_EQ(z, 0.0);
  double W[2] = {1, 2};
  matmul("TN", 1, 2, 0, 1.0, nullptr, nullptr, 3.0, W);
  EXPECT_EQ(W[0], 3.0);
  EXPECT_EQ(W[1], 6.0);
  double keep[1] = {5};
  matmul("NN", 0, 1, 2, 1.0, keep, keep, 0.0, keep);  // n < 1 writes nothing
  EXPECT_EQ(keep[0], 5.0);
}

TEST(MatrixProduct, NotANumberNeverPassesAZeroFactor) {
  // A 3x3 design whose column 1 is all not-a-number; B multiplies that column by zero only.
  const int n = 3, k = 2, m = 3;
  Vec A = {1, 2, 3, NAN, NAN, NAN, 4, 5, 6};
  Vec B = {1, 0.0, 2, -1, -0.0, 1};  // B(1, j) = 0 for both columns
  for (int f = 0; f < 4; ++f) {
    Vec Z(n * k, NAN);
    kColumnMajor[f]("NN", n, k, m, 1.0, A.data(), B.data(), 0.0, Z.data());
    for (double z : Z) EXPECT_TRUE(isfinite(z)) << kName[f];
    EXPECT_EQ(Z[0], 1 * 1 + 4 * 2.0) << kName[f];
  }
  // "NT": B stored k x m with the zero column of op(B) as column 1 of B.
  Vec Bt = {1, -1, 0.0, 0.0, 2, 1};
  Vec Z(n * k, NAN);
  matmul("NT", n, k, m, 1.0, A.data(), Bt.data(), 0.0, Z.data());
  for (double z : Z) EXPECT_TRUE(isfinite(z));
  // "TN": A stored m x n with the not-a-number row 1.
  Vec At = {1, NAN, 4, 2, NAN, 5, 3, NAN, 6};
  matmul("TN", n, k, m, 1.0, At.data(), B.data(), 0.0, Z.data());
  for (double z : Z) EXPECT_TRUE(isfinite(z));
  EXPECT_EQ(Z[0], 9.0);
  // The same in the register-blocked sizes: a not-a-number column of A times zero factors only.
  {
    const int bn = 12, bk = 6, bm = 9;
    Vec BA(bn * bm), BB(bm * bk), want(bn * bk, 0.0);
    for (int i = 0; i < bn * bm; ++i) BA[i] = 0.25 * (i % 7) - 0.5;
    for (int i = 0; i < bm * bk; ++i) BB[i] = 0.5 * (i % 5) - 1.0;
    for (int r = 0; r < bn; ++r) BA[r + 4 * bn] = NAN;
    for (int j = 0; j < bk; ++j) BB[4 + j * bm] = 0.0;
    for (int j = 0; j < bk; ++j)
      for (int r = 0; r < bn; ++r)
        for (int x = 0; x < bm; ++x)
          if (x != 4) want[r + j * bn] += BA[r + x * bn] * BB[x + j * bm];
    Vec BZ(bn * bk, NAN);
    matmul("NN", bn, bk, bm, 1.0, BA.data(), BB.data(), 0.0, BZ.data());
    for (int i = 0; i < bn * bk; ++i) EXPECT_NEAR(BZ[i], want[i], 1e-12) << i;
  }
  // A zero alpha reads nothing either.
  Vec Zs = {1, 1, 1, 1, 1, 1};
  matmul("NN", n, k, m, 0.0, A.data(), B.data(), 1.0, Zs.data());
  for (double z : Zs) EXPECT_EQ(z, 1.0);
}

TEST(MatrixProduct, RowMajorFormsMatchTheDefinition) {
  std::mt19937_64 rng(7);
  const char *forms[] = {"NN", "NT", "TN", "TT"};
  const int n = 4, m = 6, k = 3;
  for (const char *tr : forms) {
    Vec A = random_vec(rng, n * m, 0), B = random_vec(rng, m * k, 0), Z0 = random_vec(rng, n * k, 0);
    Vec Z = Z0;
    nvxlib_matmul_d(tr, n, m, k, 0.5, A.data(), B.data(), 0.75, Z.data());
    // The definition on row-major storage (element (i, j) of a c-column matrix at i*c + j).
    for (int r = 0; r < n; ++r)
      for (int j = 0; j < k; ++j) {
        double s = 0;
        for (int x = 0; x < m; ++x) {
          double a = tr[0] == 'N' ? A[r * m + x] : A[x * n + r];
          double b = tr[1] == 'N' ? B[x * k + j] : B[j * m + x];
          s += a * b;
        }
        EXPECT_NEAR(Z[r * k + j], 0.5 * s + 0.75 * Z0[r * k + j], 1e-14) << tr;
      }
  }
}

}  // namespace

namespace {

// The register-blocked kernel's own sums: Z = 0, then Z += op(A)*op(B) with every term formed.
Vec blocked_kernel(const char *tr, int n, int k, int m, const Vec &A, const Vec &B) {
  Vec Z(n * k, 0.0);
  const bool ta = tr[0] != 'N', tb = tr[1] != 'N';
  orbilink::detail::gemm_add(ta, tb, n, k, m, 1.0, A.data(), ta ? m : n, B.data(), tb ? k : m, Z.data(), n);
  return Z;
}

}  // namespace

// A mostly zero op(B) (double-difference weights, design matrices) is summed by the column form,
// which forms only the terms of its non-zero elements: with alpha 1 and beta 0 the result must be
// the blocked kernel's bit for bit, whether the zeros are +0 or -0, within one inner slice and
// past it.
TEST(MatrixProduct, SparseSecondFactorGivesTheBlockedSumsBitForBit) {
  std::mt19937_64 rng(20261219);
  std::bernoulli_distribution negative(0.5);
  const int dims[][3] = {{41, 54, 54}, {29, 16, 16}, {8, 3, 4}, {45, 45, 76}, {12, 9, 256}, {10, 7, 300}};
  const double zero_shares[] = {0.9, 0.7, 0.5};
  for (const auto &d : dims)
    for (const char *tr : {"NN", "NT"})
      for (double share : zero_shares) {
        const int n = d[0], k = d[1], m = d[2];
        Vec A = random_vec(rng, n * m, 0.6), B = random_vec(rng, m * k, share);
        for (double &b : B)
          if (b == 0.0 && negative(rng)) b = -0.0;
        for (double &a : A)
          if (a == 0.0 && negative(rng)) a = -0.0;
        Vec want = blocked_kernel(tr, n, k, m, A, B), Z(n * k, NAN);
        matmul(tr, n, k, m, 1.0, A.data(), B.data(), 0.0, Z.data());
        EXPECT_EQ(memcmp(Z.data(), want.data(), sizeof(double) * n * k), 0)
            << tr << ' ' << n << 'x' << k << 'x' << m << " zero share " << share;
      }
}
