// Least squares, Kalman measurement updates and the forward/backward smoother on column-major
// matrices, with transposed design matrices (one column per measurement, one row per state);
// the nvxlib_ pair works on row-major arrays with an ordinary design matrix.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// x = (A*A^T)^-1*A*y and Q = (A*A^T)^-1 for A n x m; 0, 1 when A*A^T is not positive definite
// (x untouched, Q = A*A^T), -1 when m < n or a work array cannot be had.
ORBILINK_API int lsq(const double *A, const double *y, int n, int m, double *x, double *Q);

// Kalman measurement update into xp, Pp (x, P unchanged); 0, or 1 when H^T*P*H + R is not
// positive definite (xp = x, Pp not written) or a work array cannot be had.
ORBILINK_API int filter_core(const double *x, const double *P, const double *H, const double *v,
                             const double *R, int n, int m, double *xp, double *Pp);
// In place over the states with x[i] != 0 and P(i, i) > 0; the others keep their values.
ORBILINK_API int filter(double *x, double *P, const double *H, const double *v, const double *R,
                        int n, int m);
// In place over all n states.
ORBILINK_API int filter_ee(double *x, double *P, const double *H, const double *v, const double *R,
                           int n, int m);
// In place over the states whose flag is exactly 1.
ORBILINK_API int filter_dsp(double *x, double *P, const double *H, const double *v, const double *R,
                            int n, int m, const int *flags);
// As filter_dsp with a sparse design matrix (entries of magnitude 1e-12 or less are zero) and
// the symmetric products formed on one triangle.
ORBILINK_API int filter_eee(double *x, double *P, const double *H, const double *v, const double *R,
                            int n, int m, const int *flags);

// One non-zero design entry of filter_eee: compact state index, measurement index, value.
typedef struct nvxlib_design_entry {
  int32_t state;
  int32_t meas;
  double value;
} nvxlib_design_entry;

// Combination of a forward (xf, Qf) and a backward (xb, Qb) solution; 0, or -1 when an
// inversion fails (xs, Qs untouched, except that Qs holds Qf^-1 + Qb^-1 when its own fails).
ORBILINK_API int smoother(const double *xf, const double *Qf, const double *xb, const double *Qb,
                          int n, double *xs, double *Qs);

// Text form of a matrix, one line a row: " %*.*f" then ",%*.*f" per column, ';' after every row
// but the last and ' ' after the last.
ORBILINK_API void matprint(const double *A, int n, int m, int width, int precision);
ORBILINK_API void matfprint(const double *A, int n, int m, int width, int precision, FILE *fp);

// Row-major weighted least squares, A m x n, w (m) the weights or null; 0, or -1 for m < n, a
// singular normal matrix or a failed allocation. Q (or null) receives (A^T*W*A)^-1.
ORBILINK_API int nvxlib_lsq(const double *A, const double *w, const double *y, int m, int n,
                            double *x, double *Q);
// out[j] = 1/w[j] (1 without weights) - (A*Q*A^T)(j, j); 1, or -1.
ORBILINK_API int nvxlib_lsq_rescov(const double *A, const double *w, int m, int n, const double *Q,
                                   double *out);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_design_entry) == 16, "design entry is 16 bytes");
#endif
