// Weighted least squares with a transposed design matrix (n parameters x m observations,
// column-major), and the helpers of robust reweighting around them: the IGG-III weight factor,
// a median, a sorted index and matrix scalings.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Work matrices of the fast solvers; each flag is 1 when its matrix came from the fast table,
// 0 from the general one, and the matrix goes back to that table.
typedef struct LsqFastBuffer {
  double *Ay;  // n x 1, right-hand side
  uint8_t Ay_fast;
  double *AP;  // n x m, weighted design (zero-filled)
  uint8_t AP_fast;
  double *v;   // m x 1, residuals
  uint8_t v_fast;
  double *Ax;  // m x 1, A' x
  uint8_t Ax_fast;
  double *wv;  // 1 x m, weighted residuals
  uint8_t wv_fast;
} LsqFastBuffer;

// All solvers: 0 success; 1 when m < n (nothing written); otherwise the non-zero result of the
// symmetric inversion. x and Q are required; s0, rms and v may be null. -1 for a refused null
// argument.
ORBILINK_API int lsq_p(const double *A, const double *P, const double *y, int n, int m, double *x,
                       double *Q, double *s0, double *rms, double *v, int diag, const double *prior);
ORBILINK_API int lsq_p_fast(const double *A, const double *P, const double *y, int n, int m,
                            double *x, double *Q, double *s0, double *rms, double *v, int diag);
ORBILINK_API int lsq_p_fast_spt(const double *A, const double *w, const double *y, int n, int m,
                                double *x, double *Q, double *s0, double *rms, double *v,
                                const double *prior);
ORBILINK_API int lsq_p_constr(const double *A, const double *P, const double *y, int n, int m,
                              double *x, double *Q, double *s0, double lambda, double *rms,
                              double *v, int diag, double *Nc, double *Ay);

// IGG-III factor of |residual| with thresholds k0 < k1; `floor` keeps it at 0.0011111 or above.
ORBILINK_API double getpxsy(int floor, double residual, double k0, double k1);
// Median of n values (input unchanged); -1 for n < 1 or null.
ORBILINK_API double getmedian(int n, const double *values);
// qsort comparison of two doubles.
ORBILINK_API int cmparr(const void *a, const void *b);
// Positions of the values in sorted order (exchange sort; ties never swapped).
ORBILINK_API void getndingindex(const double *values, int n, int *idx, uint8_t ascending,
                                uint8_t by_abs);
// D = s Q (n x n); M *= s (rows x cols) in place.
ORBILINK_API void getdbyq(const double *Q, int n, double *D, double s);
ORBILINK_API void matmulnum(double *M, int rows, int cols, double s);

// 1 on success, 0 on failure (everything obtained is released) or null; end returns 1 (0 for null).
ORBILINK_API int initLsqFastBuffer(LsqFastBuffer *buffer, int n, int m);
ORBILINK_API int endLsqFastBuffer(LsqFastBuffer *buffer);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// A zero-filled rows x cols matrix from the fast table, or the general one when the fast table
// has nothing; *fast tells which. Null for empty sizes or when both fail.
double *zeros_fast_or_general(int rows, int cols, uint8_t *fast);
// Frees a matrix through the table its flag names (null ignored).
void free_fast_or_general(double *p, uint8_t fast);
}  // namespace orbilink::detail
#endif
