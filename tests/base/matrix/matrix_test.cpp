// Allocation of the matrix layer through the allocator tables: dimensions, zero-filling, the
// fixed failure texts, the fast-table forms and their fall-back, release to the serving table.
#include "base/matrix/matrix.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/matrix/lsq.h"
#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "base/platform/platform.h"
#include "base/matrix/scratch.hpp"
#include "tests/tracking_allocator.h"

namespace {

// Tracking tables in place of the general and fast ones for each test, restored afterwards;
// either can be made to refuse every request.
class MatrixAlloc : public ::testing::Test {
 protected:
  // Sums malloc and calloc requests, refused ones included, so zero means the table was never
  // asked. The template accepts both fixtures, whose types differ by their number.
  template <int S>
  static int calls(const tracking_allocator::Table<S> &t) {
    return t.mallocs() + t.callocs();
  }
  // Stays in force for the rest of the test that calls it, so a test needing a successful
  // allocation makes it first.
  template <int S>
  static void refuse(tracking_allocator::Table<S> &t) {
    t.refuse_new(true);
    t.refuse_realloc(true);
  }
  // Every buffer taken from a table has gone back to it.
  void expect_balanced() const {
    // Compares releases with buffers handed out, not with requests. A table that refused
    // everything therefore balances at zero.
    EXPECT_EQ(general_.free_calls(), general_.made());
    EXPECT_EQ(fast_.free_calls(), fast_.made());
  }
  // The differing template numbers make these two distinct types, so each can be counted and
  // refused independently of the other.
  tracking_allocator::Table<0> general_;
  tracking_allocator::Table<1> fast_{&nvxlib__allocator_fast};
};

// Zero and negative sizes are tried in either position. They must be rejected before the allocator
// is reached, and quietly, unlike a real allocation failure in mat or zeros.
TEST_F(MatrixAlloc, DimensionsBelowOneGiveNullWithoutAnyCall) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mat(0, 5), nullptr);
  EXPECT_EQ(zeros(3, 0), nullptr);
  EXPECT_EQ(imat(-1, 2), nullptr);
  EXPECT_EQ(eye(0), nullptr);
  EXPECT_EQ(mat_fast(2, 0), nullptr);
  EXPECT_EQ(zeros_fast(0, 0), nullptr);
  EXPECT_EQ(imat16(1, -3), nullptr);
  EXPECT_EQ(zeros_float(0, 1), nullptr);
  EXPECT_EQ(nvxlib_newmat_d(0, 1), nullptr);
  EXPECT_EQ(nvxlib_newmat_i(1, 0), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(calls(general_) + calls(fast_), 0);
}

TEST_F(MatrixAlloc, SizesAndZeroingSlots) {
  double *z = zeros(2, 3);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(general_.callocs(), 1);
  EXPECT_EQ(general_.last_calloc_count(), 8u);  // (8, n*m) in that order
  EXPECT_EQ(general_.last_calloc_elem(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(z[i], 0.0);
  nvxlib_get_allocator()->free(z);

  double *a = mat(3, 7);
  // 3*7 doubles are requested as one block of 168 bytes.
  EXPECT_EQ(general_.last_malloc(), 8u * 21u);
  nvxlib_get_allocator()->free(a);
  int16_t *s = imat16(5, 3);
  EXPECT_EQ(general_.last_malloc(), 2u * 15u);
  nvxlib_get_allocator()->free(s);
  int *f = imat_fast(4, 2);
  EXPECT_EQ(fast_.last_malloc(), 4u * 8u);
  nvxlib_get_allocator_fast()->free(f);

  double *zf = zeros_fast(3, 3);
  ASSERT_NE(zf, nullptr);
  // The count runs over the whole test: one request from imat_fast above, one from zeros_fast. The
  // latter takes its memory by malloc, not calloc, so the zeros checked next have to be written
  // explicitly.
  EXPECT_EQ(fast_.mallocs(), 2);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(zf[i], 0.0);
  nvxlib_get_allocator_fast()->free(zf);

  float *fl = zeros_float(2, 2);
  // Both figures are 4 here: 2*2 elements, and four bytes for a float.
  EXPECT_EQ(general_.last_calloc_count(), 4u);
  EXPECT_EQ(general_.last_calloc_elem(), 4u);
  nvxlib_get_allocator()->free(fl);

  uint8_t *b = uszeros(5);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b[i], 0);
  nvxlib_get_allocator()->free(b);
  EXPECT_EQ(uszeros(-1), nullptr);
  expect_balanced();
}

TEST_F(MatrixAlloc, EyeHasOnesOnTheDiagonalOnly) {
  double *e1 = eye(1);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1[0], 1.0);
  double *e3 = eye(3);
  ASSERT_NE(e3, nullptr);
  // Element (i, i) of an order 3 matrix sits at i + 3*i, which gives 0, 4 and 8.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(e3[i], (i == 0 || i == 4 || i == 8) ? 1.0 : 0.0) << i;
  EXPECT_EQ(general_.last_calloc_count(), 8u);
  EXPECT_EQ(general_.last_calloc_elem(), 9u);
  nvxlib_get_allocator()->free(e1);
  nvxlib_get_allocator()->free(e3);
  // Deleting null must not reach the table's free, or the balance at the end would show one
  // release too many.
  nvxlib_delete_mat(nullptr);
  nvxlib_delete_mat(nvxlib_newmat_i(2, 2));
  expect_balanced();
}

// One row per allocating function. Casting each result to void * lets lambdas without captures
// share a single plain function pointer type.
struct FailureText {
  const char *what;
  void *(*call)();
  const char *text;
};

TEST_F(MatrixAlloc, FailingGeneralTablePrintsTheFixedTexts) {
  refuse(general_);
  // The texts are compared whole, newline included. eye reports under the name of zeros with
  // n=m=4, imat16 shares the text of imat, and the last three functions return null without
  // printing.
  const FailureText cases[] = {
      {"mat", [] { return static_cast<void *>(mat(3, 4)); }, "mat:matrix memory allocation error: n=3,m=4\n"},
      {"imat", [] { return static_cast<void *>(imat(2, 5)); }, "integer matrix memory allocation error: n=2,m=5\n"},
      {"imat16", [] { return static_cast<void *>(imat16(6, 1)); }, "integer matrix memory allocation error: n=6,m=1\n"},
      {"zeros", [] { return static_cast<void *>(zeros(7, 2)); }, "zeros:matrix memory allocation error: n=7,m=2\n"},
      {"zeros_float", [] { return static_cast<void *>(zeros_float(1, 9)); },
       "zeros_float:matrix memory allocation error: n=1,m=9\n"},
      {"eye", [] { return static_cast<void *>(eye(4)); }, "zeros:matrix memory allocation error: n=4,m=4\n"},
      {"uszeros", [] { return static_cast<void *>(uszeros(8)); }, ""},
      {"nvxlib_newmat_d", [] { return static_cast<void *>(nvxlib_newmat_d(2, 2)); }, ""},
      {"nvxlib_newmat_i", [] { return static_cast<void *>(nvxlib_newmat_i(2, 2)); }, ""},
  };
  for (const auto &c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), nullptr) << c.what;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.text) << c.what;
  }
}

TEST_F(MatrixAlloc, FastFormsFailSilentlyAndDoNotFallBack) {
  refuse(fast_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(mat_fast(3, 3), nullptr);
  EXPECT_EQ(imat_fast(3, 3), nullptr);
  EXPECT_EQ(zeros_fast(3, 3), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The general table would still have served here, so a count of zero proves that it was not
  // tried.
  EXPECT_EQ(calls(general_), 0);
}

TEST_F(MatrixAlloc, ScratchFallsBackAndReleasesToTheServingTable) {
  {
    // The flag tells which table served the buffer: 1 for the fast one, 0 for the general one. The
    // inner block ends the object's life before the releases are counted.
    auto s = orbilink::Scratch<double>::fast_or_general(10);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.flag(), 1);
  }
  EXPECT_EQ(fast_.free_calls(), 1);
  refuse(fast_);
  {
    auto s = orbilink::Scratch<double>::fast_or_general(10);
    ASSERT_TRUE(s);
    EXPECT_EQ(s.flag(), 0);
    // Moving hands over the buffer and empties the source. Two objects leave scope below, yet the
    // general table must see exactly one free.
    auto moved = std::move(s);
    EXPECT_FALSE(s);
    EXPECT_TRUE(moved);
  }
  EXPECT_EQ(general_.free_calls(), 1);
  EXPECT_EQ(fast_.free_calls(), 1);
  EXPECT_FALSE(orbilink::Scratch<double>::fast_or_general(0));
  EXPECT_FALSE(orbilink::Scratch<double>::fast_or_general(0, 4));
  EXPECT_EQ(fast_.mallocs(), 2);  // one granted, one refused; none for the empty requests
}

// Order 25, the smallest whose work comes from the tables: [4 2; 2 3] at the top left, the
// identity on the rest of the diagonal.
std::vector<double> order_25_matrix() {
  // Column-major and symmetric: indices 1 and 25 are the mirrored off-diagonal pair, and 26 is
  // element (1, 1).
  std::vector<double> A(25 * 25, 0.0);
  for (int i = 0; i < 25; i++) A[i + i * 25] = 1.0;
  A[0] = 4;
  A[1] = A[25] = 2;
  A[26] = 3;
  return A;
}

TEST_F(MatrixAlloc, SymmetricInverseFallsBackToTheGeneralTable) {
  refuse(fast_);
  std::vector<double> A = order_25_matrix();
  EXPECT_EQ(matinv_sym_fast(A.data(), 25), 0);
  // The top left block has determinant 4*3 - 2*2 = 8, so the first element of its inverse is 3/8.
  // The identity part does not mix with it.
  EXPECT_NEAR(A[0], 0.375, 1e-15);
  EXPECT_GE(general_.mallocs(), 1);
  expect_balanced();

  // The fast table is still refusing, so from here neither can serve. The message shows that the
  // last attempt was a 25x25 general request, and the input must survive it.
  refuse(general_);
  std::vector<double> B = order_25_matrix();
  ::testing::internal::CaptureStderr();
  EXPECT_NE(matinv_sym_fast(B.data(), 25), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mat:matrix memory allocation error: n=25,m=25\n");
  EXPECT_EQ(B[0], 4.0);
}

TEST_F(MatrixAlloc, HotPathSymmetricInverseUsesTheFastTableOnly) {
  std::vector<double> A = order_25_matrix();
  EXPECT_EQ(matinv_sym(A.data(), 25), 0);
  EXPECT_EQ(calls(general_), 0);
  EXPECT_EQ(calls(fast_), 1);
  expect_balanced();
  // Small orders take no table at all, even with both refusing.
  refuse(fast_);
  refuse(general_);
  double S[4] = {4, 2, 2, 3};
  EXPECT_EQ(matinv_sym(S, 2), 0);
  EXPECT_NEAR(S[0], 0.375, 1e-15);
  EXPECT_EQ(calls(general_), 0);
  // The single call counted is the earlier one of order 25; the order 2 inversion added none.
  EXPECT_EQ(calls(fast_), 1);
}

TEST_F(MatrixAlloc, InversionFailuresLeaveTheMatrixAndReleaseEverything) {
  refuse(general_);
  double A[4] = {2, 0, 0, 4};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(matinv(A, 2), -1);
  // The text identifies the request that failed: an integer array of n by 1, asked for before the
  // matrix is changed. nvxlib_matinv below fails with the same code but prints nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "integer matrix memory allocation error: n=2,m=1\n");
  EXPECT_EQ(A[0], 2.0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(nvxlib_matinv(A, 2), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(A[3], 4.0);
}

TEST_F(MatrixAlloc, KernelsReleaseEveryWorkArray) {
  double A[6] = {1, 0, 0, 1, 1, 1};  // 2 states, 3 measurements, column per measurement
  double y[3] = {1, 2, 3.5};
  double x[2], Q[4];
  EXPECT_EQ(lsq(A, y, 2, 3, x, Q), 0);
  double xs[2] = {1, 2}, P[4] = {1, 0, 0, 1}, R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double v[3] = {0.1, 0.2, 0.3};
  int flags[2] = {1, 1};
  EXPECT_EQ(filter(xs, P, A, v, R, 2, 3), 0);
  EXPECT_EQ(filter_eee(xs, P, A, v, R, 2, 3, flags), 0);
  // Three rows of two hold the same numbers in the same order as A with one column per
  // measurement. nvxlib_lsq takes the measurement count before the state count, hence 3, 2, and
  // accepts a null last argument here.
  double Ar[6] = {1, 0, 0, 1, 1, 1};
  EXPECT_EQ(nvxlib_lsq(Ar, y, y, 3, 2, x, nullptr), 0);
  expect_balanced();
  EXPECT_EQ(calls(fast_), 0);  // their symmetric inversions of order 2 work on the stack
}

TEST_F(MatrixAlloc, OldProductLeavesZWhenItsTemporaryFails) {
  refuse(general_);
  double A[4] = {1, 2, 3, 4}, B[2] = {1, 1}, Z[2] = {7, 8};
  ::testing::internal::CaptureStderr();
  // A successful call would give 1+3 = 4 and 2+4 = 6, so finding 7 and 8 afterwards shows that Z
  // was not written, even with beta 0.
  matmul_old("NN", 2, 1, 2, 1.0, A, B, 0.0, Z);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "mat:matrix memory allocation error: n=2,m=1\n");
  EXPECT_EQ(Z[0], 7.0);
  EXPECT_EQ(Z[1], 8.0);
}

TEST_F(MatrixAlloc, KernelsFailCleanlyWithoutMemory) {
  refuse(general_);
  refuse(fast_);
  double x[2] = {1, 2}, P[4] = {1, 0, 0, 1}, H[2] = {1, 1}, v[1] = {1}, R[1] = {1};
  ::testing::internal::CaptureStderr();
  // The failure codes differ by family: the filters return 1, the least squares functions -1. In
  // both cases the caller's state, covariance and solution must keep their old values.
  EXPECT_EQ(filter(x, P, H, v, R, 2, 1), 1);
  EXPECT_EQ(filter_ee(x, P, H, v, R, 2, 1), 1);
  double y[1] = {1}, xo[1] = {9}, Q[1];
  double A[1] = {1};
  EXPECT_EQ(lsq(A, y, 1, 1, xo, Q), -1);
  EXPECT_EQ(nvxlib_lsq(A, y, y, 1, 1, xo, Q), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(P[0], 1.0);
  EXPECT_EQ(xo[0], 9.0);
}

TEST(MatrixVector, DotNormCrossAndNormalise) {
  const double a[2] = {3, 4};
  EXPECT_EQ(norm(a, 2), 5.0);
  EXPECT_EQ(nvxlib_norm_d(a, 2), 5.0);
  EXPECT_EQ(norm(a, 0), 0.0);
  // A length below one leaves an empty sum, so the result is 0 and the vectors are not read.
  EXPECT_EQ(dot(a, a, -1), 0.0);
  const double u[5] = {1, 2, 3, 4, 5}, w[5] = {5, 4, 3, 2, 1};
  EXPECT_EQ(dot(u, w, 5), 35.0);
  EXPECT_EQ(nvxlib_vecdot_d(u, w, 5), 35.0);

  const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0};
  double c[3];
  cross3(ex, ey, c);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(c[2], 1.0);
  const double p[3] = {2, -1, 3}, q[3] = {-4, 5, 1};
  cross3(p, q, c);  // (-1*1 - 3*5, 3*-4 - 2*1, 2*5 - (-1)(-4))
  EXPECT_EQ(c[0], -16.0);
  EXPECT_EQ(c[1], -14.0);
  EXPECT_EQ(c[2], 6.0);

  const double zero[3] = {0, 0, 0};
  double b[3] = {7, 7, 7};
  EXPECT_EQ(normv3(zero, b), 0);
  EXPECT_EQ(b[0], 7.0);
  const double nan3[3] = {NAN, 0, 0};
  // A not-a-number length fails every ordered comparison, so normv3 must accept only a length
  // proved positive, not merely reject one that is zero or less.
  EXPECT_EQ(normv3(nan3, b), 0);
  EXPECT_EQ(b[0], 7.0);
  double z2[3] = {0, 0, 2};
  // Input and output are the same array, so the length has to be taken before the first element is
  // overwritten.
  EXPECT_EQ(normv3(z2, z2), 1);
  EXPECT_EQ(z2[2], 1.0);
  EXPECT_EQ(z2[0], 0.0);

  double dst[6] = {};
  const double src[6] = {1, 2, 3, 4, 5, 6};
  matcpy(dst, src, 2, 3);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(dst[i], src[i]);
}

}  // namespace
