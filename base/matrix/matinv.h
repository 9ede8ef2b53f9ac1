// Inversion and linear solving of square column-major n x n matrices. Every inversion leaves the
// caller's array unchanged when it fails. For n < 1 the inversions and solve return 0.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// LU decomposition with scaled partial pivoting (ties go to the later row); 0, or -1 when A is
// singular (an all-zero row, a zero pivot, or a pivot column of not-a-numbers).
ORBILINK_API int matinv(double *A, int n);
// As matinv; work arrays from the general table without messages.
ORBILINK_API int nvxlib_matinv(double *A, int n);

// Symmetric positive-definite inverse through the Cholesky factor, reading only the diagonal and
// the upper triangle and writing both triangles; 0, or 1 when A is not positive definite.
ORBILINK_API int matinv_sym(double *A, int n);
// Its work on the stack up to order 24, above that from the fast table, falling back to the
// general table.
ORBILINK_API int matinv_sym_fast(double *A, int n);
// Its work copy from the general table only.
ORBILINK_API int matinv_sym_PCRAM(double *A, int n);

// X (n x m) = A^-1 * Y when tr[0] is 'N', else A^-T * Y; the result of matinv.
ORBILINK_API int solve(const char *tr, const double *A, const double *Y, int n, int m, double *X);

// Inversion by a coprocessor behind a file descriptor: the 8*n*n bytes of A are written, and the
// reply of 8*n*n bytes replaces A only when it arrived in full. 0 on success, 1 on failure.
ORBILINK_API int matinv_dsp(double *A, int n, int fd);
// Writes all len bytes of data to fd; 0, or -1 when a write fails or makes no progress.
ORBILINK_API int write_array(const void *data, unsigned len, int unused, int fd);
// Reads exactly 8*n*n bytes into buf (up to 200 reads, 10 ms pause after an empty one);
// returns 8*n*n, or -1 for a failed read, a reply still short after the last read, or a size
// beyond the range of the result.
ORBILINK_API int read_array(void *buf, int n, int fd);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink {
// As matinv, its work arrays from the fast table first (for per-epoch paths); within the library.
int matinv_fast(double *A, int n);
// As matinv_sym_fast with the inverse written to out (n x n, not A): A is only read. On failure
// (1) out holds no result.
int matinv_sym_into(const double *A, double *out, int n);
namespace detail {
// matinv_sym_into without the diagonal-block form (every element summed in full): the result
// the block form must give bit for bit.
int matinv_sym_full_into(const double *A, double *out, int n);
// The block-wise part of matinv_sym_fast for an A whose upper-triangle elements outside its
// diagonal blocks are exact zeros, the blocks given: lo[i] and hi[i] (exclusive) bound the
// block of index i, at least as wide as the narrowest such blocks. Only the upper triangle
// within the blocks is read, from the even row at or above each block's start. 0: A holds
// matinv_sym_fast's result bit for bit within the blocks (where it is written; outside them,
// where that result is exactly zero, A keeps what it held); 2: nothing written,
// matinv_sym_fast must decide (order 2 or less, a value that is not finite, or a diagonal
// value that fails); 1: no work.
int matinv_sym_blocks_into(double *A, int n, const int *lo, const int *hi);
}  // namespace detail
}  // namespace orbilink
#endif
