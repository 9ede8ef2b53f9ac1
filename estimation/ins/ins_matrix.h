// General matrix library of the inertial code: every buffer it allocates, for the caller or for
// its own work, comes from the INS allocator table (nvxlib_get_allocator_ins) and every failure is
// logged on logger channel 0. Matrices are column-major (element (i, j) of an n-row matrix at
// i + j n); design matrices are transposed (n states x m measurements). A matrix from ins_mat,
// ins_imat, ins_zeros or ins_eye belongs to the caller and is released with ins_free.
#pragma once

#include <stddef.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Slots 0 and 3 of the INS table.
ORBILINK_API void *ins_malloc(size_t size);
ORBILINK_API void ins_free(void *p);
// n x m double (uninitialised), int (uninitialised) and zero-filled matrices, the n x n identity;
// null without a message for a dimension <= 0, null with a logged message when memory is short.
ORBILINK_API double *ins_mat(int n, int m);
ORBILINK_API int *ins_imat(int n, int m);
ORBILINK_API double *ins_zeros(int n, int m);
ORBILINK_API double *ins_eye(int n);
// Copies the n x m matrix B into A; returns A.
ORBILINK_API double *ins_matcpy(double *A, const double *B, int n, int m);
// Z = alpha op(A) op(B) + beta Z, Z n x k, inner dimension m; tr's first letter 'N' takes A as
// stored (n x m), any other its transpose (stored m x n), the second letter likewise for B. Z is
// cleared first when beta is 0. Exact zeros of the walked operand add nothing (ins_matmul walks
// op(B) for "NN", "NT", "TN"; ins_matmul_Asparse always walks op(A), for sparse A).
ORBILINK_API void ins_matmul(const char *tr, int n, int k, int m, double alpha, const double *A,
                             const double *B, double beta, double *Z);
ORBILINK_API void ins_matmul_Asparse(const char *tr, int n, int k, int m, double alpha, const double *A,
                                     const double *B, double beta, double *Z);
// Inverse in place (LU with scaled partial pivoting); 0, or -1 (A unchanged) when A is singular
// or work memory is short. Returns 0 for n < 1.
ORBILINK_API int ins_matinv(double *A, int n);
// Inverse of a real symmetric A in place, the result exactly symmetric; 0 or -1 as ins_matinv.
ORBILINK_API int ins_matinv_realsym(double *A, int n);
// X = A^-1 Y ('N' first) or A^-T Y, Y and X n x m, A unchanged; 0 or -1.
ORBILINK_API int ins_solve(const char *tr, const double *A, const double *Y, int n, int m, double *X);
// Least squares with A n x m (one column per observation): x = (A A^T)^-1 A y and Q = (A A^T)^-1;
// -1 when m < n, A A^T is singular (Q = A A^T, x untouched) or memory is short.
ORBILINK_API int ins_lsq(const double *A, const double *y, int n, int m, double *x, double *Q);
// Kalman update into xp, Pp (x, P unchanged); H n x m, v the m innovations, R m x m. 0, or -1
// when H^T P H + R cannot be inverted (xp = x, Pp not written) or memory is short.
ORBILINK_API int ins_filter_(const double *x, const double *P, const double *H, const double *v,
                             const double *R, int n, int m, double *xp, double *Pp);
// The same in place over the states with x_i != 0 and P(i, i) > 0; the others are left alone,
// and x, P keep their values when the update fails.
ORBILINK_API int ins_filter(double *x, double *P, const double *H, const double *v, const double *R, int n,
                            int m);
// Combination of a forward and a backward solution: Qs = (Qf^-1 + Qb^-1)^-1,
// xs = Qs (Qf^-1 xf + Qb^-1 xb); 0, or -1 when an inversion fails.
ORBILINK_API int ins_smoother(const double *xf, const double *Qf, const double *xb, const double *Qb, int n,
                              double *xs, double *Qs);
// A = U diag(s) V^T for a 3 x 3 A (m = n = 3) by one-sided Jacobi rotations; singular values
// unsorted. 0, or -1 (logged) for other sizes or a zero singular value.
ORBILINK_API int ins_mat_svddcmp(const double *A, int m, int n, double *U, double *s, double *V);
// Copies the upper triangle onto the lower one. Returns 0.
ORBILINK_API int ins_mat_symmetry(double *A, int n);
// Prints "(i, j) maxd : d" for the first pair with the largest asymmetry, when it is not 0.
ORBILINK_API int ins_mat_symcheck(const double *A, int n);
// Replaces the n x m matrix A by its m x n transpose in the same storage; 0, or -1 (logged, A
// unchanged) when the work copy cannot be had.
ORBILINK_API int ins_mat_transpose(double *A, int n, int m);
// Each row as elements " %*.*G" (width p, precision q) and a newline, on standard output.
ORBILINK_API void ins_matprint(const double *A, int n, int m, int p, int q);
// The same text into buf of `size` bytes; returns the characters stored (the text is cut, and
// stays terminated, when it does not fit), or -1 for a null buffer or a zero size.
ORBILINK_API int ins_matsprintf(char *buf, size_t size, const double *A, int n, int m, int p, int q);
// vsnprintf into buf of `size` bytes; returns the characters stored, not counting the
// terminating NUL (at most size - 1), or -1 for a null buffer, a zero size or a format error.
ORBILINK_API int ins_sprintf(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

ORBILINK_C_END
