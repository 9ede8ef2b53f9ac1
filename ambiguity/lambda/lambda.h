// Integer least-squares estimation of float ambiguities by the LAMBDA method: L'DL factorisation
// of the covariance, decorrelating integer reduction Z, bootstrapped success rate and ADOP from
// the decorrelated conditional variances, depth-first search for the m best integer vectors and
// back-transformation. Matrices are column-major (element (i, j) of an n x n matrix at i + j n).
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Optional extra output of pslambda; every array is the caller's and may be null.
typedef struct nvxlib_lambda_extra {
  float *cand;   // n x m decorrelated candidates
  double *Z;     // n x n decorrelating transformation
  float *zf;     // n decorrelated float ambiguities z = Z'a
  double *Qz;    // n x n decorrelated covariance Z'QZ
} nvxlib_lambda_extra;

// m best integer vectors F (n x m) with squared distances s (m, ascending), success rate and
// ADOP. 0 on success; -1 for n or m below 1, a failed factorisation or a search that hit its
// iteration limit (F then untouched); 2 when its work block (fast table first, then the general
// table) cannot be made. `unused` is not read.
ORBILINK_API int pslambda(int n, int m, const double *a, const double *Q, double *F, double *s, float *psucc,
                          float *adop, void *unused, nvxlib_lambda_extra *extra);
// Factorisation, reduction (on the caller's Z, identity on entry), success rate and ADOP; L must
// be zero on entry. 0, or -1 when the factorisation failed. n below 1 reports 1 and 1.
ORBILINK_API int prelambda(int n, const double *Q, double *L, double *D, double *Z, float *psucc, float *adop);
// Search and back-transformation with the results of prelambda and the inverse of Z:
// F = iZ' E. 0; -1 when the search hit its limit; -2 for n or m below 1 or no work memory.
ORBILINK_API int golambda(int n, int m, const double *a, const double *L, const double *D, const double *Z,
                          const double *iZ, double *F, double *s);

// Q = L'DL with L unit lower triangular; 0, or -1 for a pivot that is not positive (or no work
// memory).
ORBILINK_API int lambdald(int n, const double *Q, double *L, double *D);
// Integer Gauss transformations and permutations on L, D and Z.
ORBILINK_API void lambdareduction(int n, double *L, double *D, double *Z);
// m best integer vectors zn (n x m) of the decorrelated float vector zs with squared
// distances s; 0, -1 when the iteration limit was reached (or no work memory).
ORBILINK_API int lambdasearch(int n, int m, const double *L, const double *D, const double *zs, double *zn,
                              double *s);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// Lt[i + k n] = L[k + i n] for an n x n L.
void lower_transpose(int n, const double *L, double *Lt);
// golambda with the transpose Lt of L made once (lower_transpose) for the searches of many float
// vectors on one factorisation; Lt null: made here from L.
int golambda_given(int n, int m, const double *a, const double *L, const double *Lt, const double *D,
                   const double *Z, const double *iZ, double *F, double *s);
}  // namespace orbilink::detail
#endif
