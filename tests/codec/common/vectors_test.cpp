#include "codec/common/vectors.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CodecVectors, DotNormCross) {
  const double a[3] = {1, 2, 3}, b[3] = {4, -5, 6};
  EXPECT_EQ(mqcodec_dot(a, b, 3), 12.0);
  EXPECT_EQ(mqcodec_dot(a, b, 0), 0.0);
  EXPECT_EQ(mqcodec_dot(a, b, -2), 0.0);
  EXPECT_DOUBLE_EQ(mqcodec_norm(a, 3), std::sqrt(14.0));
  double c[3];
  mqcodec_cross3(a, b, c);
  EXPECT_EQ(c[0], 27.0);
  EXPECT_EQ(c[1], 6.0);
  EXPECT_EQ(c[2], -13.0);
  EXPECT_EQ(mqcodec_dot(c, a, 3), 0.0);
  double u[3] = {7, 7, 7};
  EXPECT_EQ(mqcodec_normv3(a, u), 1);
  EXPECT_DOUBLE_EQ(mqcodec_norm(u, 3), 1.0);
  const double zero[3] = {0, 0, 0};
  double keep[3] = {7, 8, 9};
  EXPECT_EQ(mqcodec_normv3(zero, keep), 0);
  EXPECT_EQ(keep[0], 7.0);
  EXPECT_EQ(keep[2], 9.0);
}

// A (2x3) and B (3x2) stored column-major; hand-computed products for the four forms.
TEST(CodecVectors, MatmulForms) {
  const double A[6] = {1, 4, 2, 5, 3, 6};     // [[1 2 3], [4 5 6]]
  const double B[6] = {7, 9, 11, 8, 10, 12};  // [[7 8], [9 10], [11 12]]
  const double AB[4] = {58, 139, 64, 154};    // [[58 64], [139 154]]
  double R[4];
  mqcodec_matmul("NN", 2, 2, 3, A, B, R, 1.0, 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(R[i], AB[i]);
  // "TN": A stored 3x2 (A^T) gives the same product.
  const double At[6] = {1, 2, 3, 4, 5, 6};
  mqcodec_matmul("TN", 2, 2, 3, At, B, R, 1.0, 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(R[i], AB[i]);
  // "NT": B stored 2x3 (B^T).
  const double Bt[6] = {7, 8, 9, 10, 11, 12};
  mqcodec_matmul("NT", 2, 2, 3, A, Bt, R, 1.0, 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(R[i], AB[i]);
  mqcodec_matmul("TT", 2, 2, 3, At, Bt, R, 2.0, 0.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(R[i], 2 * AB[i]);
  // beta adds the old result; a negligible beta ignores it entirely (even NaN).
  mqcodec_matmul("NN", 2, 2, 3, A, B, R, 1.0, 1.0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(R[i], 3 * AB[i]);
  double Rn[4] = {NAN, NAN, NAN, NAN};
  mqcodec_matmul("NN", 2, 2, 3, A, B, Rn, 1.0, 1e-16);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Rn[i], AB[i]);
  mqcodec_matmul(nullptr, 2, 2, 3, A, B, Rn, 1.0, 0.0);  // no crash, nothing written
  EXPECT_EQ(Rn[0], AB[0]);
}

}  // namespace
