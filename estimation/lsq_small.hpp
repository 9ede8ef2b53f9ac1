// Weighted least squares of a small problem with its work on the stack.
#pragma once

#include <stdint.h>

namespace orbilink {

// Doubles of work the stack holds: n + n * m + 2 * m of them (right-hand side, weighted design,
// residuals and A' x); a larger problem takes its work from the tables.
constexpr int64_t kLsqSmallWork = 1024;

// lsq_p_fast_spt (the same operations and results) without taking its work from the tables when
// the problem fits kLsqSmallWork (lsq_p does the same).
int lsq_small(const double *A, const double *w, const double *y, int n, int m, double *x, double *Q, double *s0,
              double *rms, double *v, const double *prior);

}  // namespace orbilink
