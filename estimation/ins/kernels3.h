// Fixed-size kernels of the inertial navigation mathematics: 3 x 3 matrix and 3-vector
// products in every transposition, the cross-product matrix, dot and cross products, norms,
// extremes, a baseline length and the linear extension of short vectors. 3 x 3 matrices are
// nine doubles in column-major order (element (r, c) at r + 3c). No kernel allocates, checks
// its pointers or keeps state; outputs must not overlap inputs unless a kernel says otherwise.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// M = A B, A^T B, A B^T, A^T B^T. Return 0.
ORBILINK_API int ins_m3_mul(const double *A, const double *B, double *M);
ORBILINK_API int ins_m3_mulTN(const double *A, const double *B, double *M);
ORBILINK_API int ins_m3_mulNT(const double *A, const double *B, double *M);
ORBILINK_API int ins_m3_mulTT(const double *A, const double *B, double *M);
// out = A v, A^T v; v^T A (= A^T v) and v^T A^T (= A v) as rows. Return 0.
ORBILINK_API int ins_m3_mul_v3(const double *A, const double *v, double *out);
ORBILINK_API int ins_m3T_mul_v3(const double *A, const double *v, double *out);
ORBILINK_API int ins_v3_mul_m3(const double *v, const double *A, double *out);
ORBILINK_API int ins_v3_mul_m3T(const double *v, const double *A, double *out);
// Outer product M = a b^T. Returns 0.
ORBILINK_API int ins_v3_mul(const double *a, const double *b, double *M);
// Transposes A in place. Returns 0.
ORBILINK_API int ins_m3_transpose(double *A);
// Writes the identity into M and returns M.
ORBILINK_API double *ins_I3(double *M);
// Determinant (rule of Sarrus).
ORBILINK_API double ins_m3_det(const double *A);
// M = [v x], so that M w = v x w. Returns 0.
ORBILINK_API int ins_askew(const double *v, double *M);
// out = a x b.
ORBILINK_API void ins_cross3(const double *a, const double *b, double *out);
// Dot product and Euclidean norm of n-vectors; 0 for n <= 0.
ORBILINK_API double ins_dot(const double *a, const double *b, int n);
ORBILINK_API double ins_norm(const double *v, int n);
// v / |v| in place when |v| > 0; otherwise (zero or not-a-number norm) v is unchanged. Returns 0.
ORBILINK_API int ins_normalize(double *v, int n);
// Largest / smallest element, not-a-numbers passed over (IEEE maxNum / minNum); 0 for n <= 0.
ORBILINK_API double ins_max(const double *v, int n);
ORBILINK_API double ins_min(const double *v, int n);
// |a - b| of 3-vectors; d (may be null) receives a - b.
ORBILINK_API double ins_baseline(const double *a, const double *b, double *d);
// Values x1, x2 known dt seconds apart (x2 the later): out = the value tau seconds after x2,
// out_i = x2_i + (x2_i - x1_i) tau / dt, result 0. When |dt| < 0.001 s the n elements of x2 are
// copied and the result is 1. out may be x1 or x2; nothing is written for n <= 0.
ORBILINK_API int ins_linear_interp(const double *x1, const double *x2, double *out, int n, double dt,
                                   double tau);

ORBILINK_C_END
