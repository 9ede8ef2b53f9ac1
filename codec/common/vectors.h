// Small vector and matrix operations of the codec library. Matrices are arrays of doubles in
// column-major order: element (i, j) of an n-row matrix is at i + j * n.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Inner product of two n-vectors (0 for n <= 0).
ORBILINK_API double mqcodec_dot(const double *a, const double *b, int n);
// Euclidean norm of an n-vector.
ORBILINK_API double mqcodec_norm(const double *a, int n);
// c = a x b (3-vectors; c may not alias a or b).
ORBILINK_API void mqcodec_cross3(const double *a, const double *b, double *c);
// b = a / |a| and 1; 0 with b untouched when |a| is not positive.
ORBILINK_API int mqcodec_normv3(const double *a, double *b);
// R (n x k) = alpha * op(A) * op(B) + beta * R. tr[0] is A's form and tr[1] B's: 'N' plain
// (A n x m, B m x k), anything else transposed (A stored m x n, B stored k x m). The old R
// is read only when |beta| > 1e-15.
ORBILINK_API void mqcodec_matmul(const char *tr, int n, int k, int m, const double *A, const double *B,
                                 double *R, double alpha, double beta);

ORBILINK_C_END
