/*
 * Checks the fixed-size 3 x 3 and vector kernels against results that do not come from them:
 * products written out in ins_test, formulas spelled out inline, or numbers small enough to work
 * by hand. Matrices are nine doubles stored column by column, so element (r, c) is at r + 3 * c,
 * in the kernels and the expected values alike. Random products get a tolerance, while cases whose
 * arithmetic has no rounding are compared exactly. The tests share no state and can run in any
 * order.
 */
#include "estimation/ins/kernels3.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "ins_test_util.h"

namespace {

using ins_test::M3;
using ins_test::V3;

// Draws from the caller's engine, so successive calls give different matrices while a fixed seed
// keeps the sequence repeatable.
M3 random_matrix(std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  M3 A;
  for (double &a : A) a = u(rng);
  return A;
}

TEST(InsKernels3, ProductsInEveryTranspositionMatchTheWrittenOutProduct) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    M3 A = random_matrix(rng), B = random_matrix(rng), M;
    M3 At = ins_test::transpose(A), Bt = ins_test::transpose(B);
    struct Case {
      int (*f)(const double *, const double *, double *);
      M3 want;
    } cases[] = {{ins_m3_mul, ins_test::mul(A, B)},
                 {ins_m3_mulTN, ins_test::mul(At, B)},
                 {ins_m3_mulNT, ins_test::mul(A, Bt)},
                 {ins_m3_mulTT, ins_test::mul(At, Bt)}};
    // Each kernel gets the untransposed A and B; the transposition it has to apply itself is
    // already in `want`.
    for (const Case &c : cases) {
      EXPECT_EQ(c.f(A.data(), B.data(), M.data()), 0);
      EXPECT_LT(ins_test::max_abs_diff(M.data(), c.want.data(), 9), 1e-14);
    }
    V3 v = {0.3, -1.2, 2.5}, a, b;
    ins_m3_mul_v3(A.data(), v.data(), a.data());
    ins_v3_mul_m3T(v.data(), A.data(), b.data());
    // Exact equality, not a tolerance: both kernels must round identically for the same product.
    EXPECT_EQ(a, b);
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(a[r], A[r] * v[0] + A[r + 3] * v[1] + A[r + 6] * v[2], 1e-14);
    ins_m3T_mul_v3(A.data(), v.data(), a.data());
    ins_v3_mul_m3(v.data(), A.data(), b.data());
    EXPECT_EQ(a, b);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(a[c], A[3 * c] * v[0] + A[3 * c + 1] * v[1] + A[3 * c + 2] * v[2], 1e-14);
  }
}

TEST(InsKernels3, SkewMatrixIsTheCrossProduct) {
  V3 v = {1.5, -2.0, 0.25}, w = {-0.5, 3.0, 4.0}, c, Mw;
  M3 K;
  ins_askew(v.data(), K.data());
  ins_m3_mul_v3(K.data(), w.data(), Mw.data());
  ins_cross3(v.data(), w.data(), c.data());
  EXPECT_EQ(Mw, c);
  // Works out to (-8.75, -6.125, 3.5), all exact in binary.
  EXPECT_EQ(c, (V3{-2.0 * 4.0 - 0.25 * 3.0, 0.25 * -0.5 - 1.5 * 4.0, 1.5 * 3.0 - (-2.0 * -0.5)}));
  // The two surviving triple products, +0.75 and -0.75 in some order, cancel exactly.
  EXPECT_EQ(ins_m3_det(K.data()), 0.0);
  // [x] of the unit x axis times the identity is itself.
  M3 Kx, I, P;
  V3 ex = {1, 0, 0};
  ins_askew(ex.data(), Kx.data());
  ins_I3(I.data());
  ins_m3_mul(Kx.data(), I.data(), P.data());
  EXPECT_EQ(P, Kx);
  EXPECT_EQ(P, (M3{0, 0, 0, 0, 0, 1, 0, -1, 0}));
}

TEST(InsKernels3, IdentityDeterminantTransposeAndOuterProduct) {
  M3 I;
  EXPECT_EQ(ins_I3(I.data()), I.data());
  EXPECT_EQ(I, ins_test::identity());
  EXPECT_EQ(ins_m3_det(I.data()), 1.0);
  M3 A = {2, 0, 1, 1, 3, 0, 0, 1, 4};  // columns
  // det by cofactors of the rows (2 1 0; 0 3 1; 1 0 4): 2(12 - 0) - 1(0 - 1) + 0 = 25.
  EXPECT_DOUBLE_EQ(ins_m3_det(A.data()), 25.0);
  M3 T = A;
  ins_m3_transpose(T.data());
  EXPECT_EQ(T, ins_test::transpose(A));
  ins_m3_transpose(T.data());
  EXPECT_EQ(T, A);
  // A rotation times itself transposed is the identity.
  M3 R = ins_test::mul(ins_test::rot_z(0.7), ins_test::rot_x(-1.1)), RR;
  ins_m3_mulTN(R.data(), R.data(), RR.data());
  EXPECT_LT(ins_test::max_abs_diff(RR.data(), I.data(), 9), 1e-15);
  V3 a = {1, 2, 3}, b = {4, 5, 6};
  M3 O;
  ins_v3_mul(a.data(), b.data(), O.data());
  // Column c is a scaled by b[c]: the first is (1, 2, 3) * 4 = (4, 8, 12).
  EXPECT_EQ(O, (M3{4, 8, 12, 5, 10, 15, 6, 12, 18}));
}

TEST(InsKernels3, VectorKernelsAndTheirEmptyAndNanCases) {
  double v[2] = {3, 4};
  EXPECT_EQ(ins_norm(v, 2), 5.0);
  EXPECT_EQ(ins_normalize(v, 2), 0);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.8);
  double z[3] = {0, 0, 0};
  // A zero vector has no direction; it must stay zero and not become NaN through 0 / 0.
  EXPECT_EQ(ins_normalize(z, 3), 0);
  EXPECT_EQ(z[0], 0.0);
  double nan3[3] = {NAN, 1.0, 2.0};
  ins_normalize(nan3, 3);
  // The norm here is NaN, and dividing by it would spread NaN to the finite elements.
  EXPECT_EQ(nan3[1], 1.0);
  EXPECT_EQ(ins_norm(v, 0), 0.0);
  EXPECT_EQ(ins_dot(v, v, 0), 0.0);
  EXPECT_EQ(ins_max(v, 0), 0.0);
  EXPECT_EQ(ins_min(v, -1), 0.0);
  double x[4] = {NAN, 2.0, 5.0, -1.0};
  // The leading NaN must not stick as the running extreme: the first three elements give 5.
  EXPECT_EQ(ins_max(x, 3), 5.0);
  EXPECT_EQ(ins_min(x, 4), -1.0);
  EXPECT_EQ(ins_max(x + 1, 1), 2.0);
  double nn[2] = {NAN, NAN};
  EXPECT_TRUE(isnan(ins_max(nn, 2)));
  double a[3] = {1, 2, 3}, b[3] = {4, 6, 3}, d[3];
  EXPECT_EQ(ins_baseline(a, b, nullptr), 5.0);
  EXPECT_EQ(ins_baseline(a, b, d), 5.0);
  EXPECT_EQ(d[0], -3.0);
  EXPECT_EQ(d[1], -4.0);
  EXPECT_EQ(d[2], 0.0);
}

TEST(InsKernels3, LinearInterpolationExtendsThePair) {
  double x1[3] = {0, 0, 0}, x2[3] = {2, 4, 6}, out[3];
  // The last argument counts from the epoch of x2, not x1: 2 + (2 - 0) * 0.5 / 1.0 = 3, and -0.5
  // gives the midpoint 1.
  EXPECT_EQ(ins_linear_interp(x1, x2, out, 3, 1.0, 0.5), 0);
  EXPECT_EQ(out[0], 3.0);
  EXPECT_EQ(out[1], 6.0);
  EXPECT_EQ(out[2], 9.0);
  EXPECT_EQ(ins_linear_interp(x1, x2, out, 3, 1.0, -0.5), 0);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[2], 3.0);
  // Output in place of either input.
  double y1[3] = {0, 0, 0}, y2[3] = {2, 4, 6};
  // Writing over x2 works only if each element is read before it is stored: 4 + 4 * 1.0 / 2.0 = 6.
  ins_linear_interp(y1, y2, y2, 3, 2.0, 1.0);
  EXPECT_EQ(y2[1], 6.0);
  // Epochs too close: x2 is copied, all n elements of it.
  double w1[5] = {0, 0, 0, 0, 0}, w2[5] = {1, 2, 3, 4, 5}, wo[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(ins_linear_interp(w1, w2, wo, 5, 0.0005, 3.0), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(wo[i], w2[i]);
  EXPECT_EQ(ins_linear_interp(w1, w2, wo, 0, 1.0, 1.0), 0);
}

}  // namespace
