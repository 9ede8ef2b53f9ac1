// Register-blocked product kernel of the matrix layer: Z += alpha*op(A)*op(B) on column-major
// blocks with leading dimensions. Tiles of 8 rows x 3 columns of Z are summed in two-lane
// registers; op(A) is first copied, scaled by alpha, into a small panel of interleaved rows (a
// transposed copy for the T forms), so every form reads A with unit stride.
#pragma once

#include <stdint.h>

namespace orbilink::detail {

// Inner-dimension slice of gemm_add: each slice's sums are formed apart and then added to Z.
constexpr int kGemmDepth = 256;

// Z(r, j) += alpha * sum over x of op(A)(r, x)*op(B)(x, j) for an n x k block of Z (leading
// dimension ldz) and inner dimension m. op(A)(r, x) is A[r + x*lda], or A[x + r*lda] when ta;
// op(B)(x, j) is B[x + j*ldb], or B[j + x*ldb] when tb. Every term is formed, zero or not.
void gemm_add(bool ta, bool tb, int n, int k, int m, double alpha, const double *A, int64_t lda,
              const double *B, int64_t ldb, double *Z, int64_t ldz);

// True when none of the count values is a not-a-number or an infinity.
bool all_finite(const double *a, int64_t count);

}  // namespace orbilink::detail
