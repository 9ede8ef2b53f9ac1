// The LU inversion kernel of the matrix layer on caller-supplied work arrays, so that every
// allocator table (general, INS) can serve it with its own memory and messages.
#pragma once

namespace orbilink::detail {

// Inverts the n x n column-major A in place (Crout LU with scaled partial pivoting, ties to the
// later row) using index (n ints), lu (n x n) and scales (n). False, with A unchanged, for an
// all-zero row, a zero pivot or a pivot column of not-a-numbers.
bool lu_invert_with(double *A, int n, int *index, double *lu, double *scales);

}  // namespace orbilink::detail
