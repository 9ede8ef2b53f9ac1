// Kalman updates in information form over a byte mask of active states: the normal-equation
// builder `ata` and three update forms (allocating, and two over caller-owned contiguous work
// records of 40 and 160 active states). Matrices are column-major; design matrices are held
// transposed (one column per measurement, one row per state).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

enum { FILTER_LSQ_FAST_MAXK = 40, FILTER_LSQ_FUSION_MAXK = 160 };

// Work record of `filter_lsq_fast`: one contiguous block, no gaps. Compact k x k matrices use
// the leading k*k doubles of their area with column length k.
typedef struct FilterLsqWork {
  int32_t ix[FILTER_LSQ_FAST_MAXK];                            // active-state list
  double N[FILTER_LSQ_FAST_MAXK * FILTER_LSQ_FAST_MAXK];       // compact normal matrix
  double b[FILTER_LSQ_FAST_MAXK];                              // compact normal vector
  double x[FILTER_LSQ_FAST_MAXK];                              // compact prior state
  double P[FILTER_LSQ_FAST_MAXK * FILTER_LSQ_FAST_MAXK];       // compact prior covariance
  double W[FILTER_LSQ_FAST_MAXK * FILTER_LSQ_FAST_MAXK];       // inverse of P
  double M[FILTER_LSQ_FAST_MAXK * FILTER_LSQ_FAST_MAXK];       // updated covariance
  double u[FILTER_LSQ_FAST_MAXK];                              // combined normal vector
  double t[FILTER_LSQ_FAST_MAXK];                              // W x
} FilterLsqWork;

// Work record of `filter_lsq_FUSIONFTR`: the same layout with room for 160 active states.
typedef struct FilterLsqWorkFusion {
  int32_t ix[FILTER_LSQ_FUSION_MAXK];
  double N[FILTER_LSQ_FUSION_MAXK * FILTER_LSQ_FUSION_MAXK];
  double b[FILTER_LSQ_FUSION_MAXK];
  double x[FILTER_LSQ_FUSION_MAXK];
  double P[FILTER_LSQ_FUSION_MAXK * FILTER_LSQ_FUSION_MAXK];
  double W[FILTER_LSQ_FUSION_MAXK * FILTER_LSQ_FUSION_MAXK];
  double M[FILTER_LSQ_FUSION_MAXK * FILTER_LSQ_FUSION_MAXK];
  double u[FILTER_LSQ_FUSION_MAXK];
  double t[FILTER_LSQ_FUSION_MAXK];
} FilterLsqWorkFusion;

#ifdef __cplusplus
static_assert(sizeof(FilterLsqWork) == 52640, "FilterLsqWork is 52640 bytes");
static_assert(sizeof(FilterLsqWorkFusion) == 824960, "FilterLsqWorkFusion is 824960 bytes");
#endif

// Normal equations of the active states: b(ix) = H_ Wt l, N(ix, ix) = H_ Wt H_' (overwritten,
// not accumulated; other elements untouched). H is n x m, Wt m x m, l m. Always returns 1.
ORBILINK_API int ata(double *N, double *b, const double *H, const double *l, const double *Wt,
                     int n, int m, const char *mask);

// x+ = (P^-1 + N)^-1 (P^-1 x + b), P+ = (P^-1 + N)^-1 at the active positions. 0 updated,
// 1 not updated (nothing changed). `id` names the caller in log lines.
ORBILINK_API int filter_lsq(double *x, double *P, const double *N, const double *b, int n,
                            const char *mask, int id);
// The same within a caller-owned work record; active states beyond its capacity are dropped
// from the update and cleared in the mask (logged at WARN and counted). The two arguments after
// the work record are not read.
ORBILINK_API int filter_lsq_fast(FilterLsqWork *work, void *unused1, void *unused2, double *x,
                                 double *P, const double *N, const double *b, int n, char *mask,
                                 int id);
ORBILINK_API int filter_lsq_FUSIONFTR(FilterLsqWorkFusion *work, void *unused1, void *unused2,
                                      double *x, double *P, const double *N, const double *b,
                                      int n, char *mask, int id);

// Ellipsoidal height of r1 minus that of r2 (ECEF positions), m.
ORBILINK_API double baselinedh_ex(const double *r1, const double *r2);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// Active states dropped by the capacity of the work records since the process started.
uint64_t filter_lsq_dropped_states();
// ata's normal equations; false when nothing was written (no active state, a missing argument
// or no scratch).
// With wlo and whi, Wt is read only at rows wlo[j] to whi[j] - 1 of each column j (both m long):
// outside them it stands for exact zeros, whatever it holds.
// With support, column x of H is zero outside rows pos[x * width] .. pos[x * width + count[x] - 1]
// (increasing, each at most once): the pattern is read there instead of being searched for.
// With compact, N (k x k) and b (k) receive the normal equations of the k active states listed in
// compact->ix (room for n) instead of being written at their rows and columns of the n x n ones;
// with compact->upper, for a caller that reads N's upper triangle only, the products form that
// triangle (with the diagonal) alone where they can (the same values there; zeros below it).
struct DesignSupport {
  const uint8_t *count = nullptr;
  const uint8_t *pos = nullptr;
  int width = 0;
};
struct CompactNormals {
  int *ix = nullptr;
  int k = 0;
  bool upper = false;
};
bool normal_equations(double *N, double *b, const double *H, const double *l, const double *Wt, int n, int m,
                      const char *mask, const int *wlo = nullptr, const int *whi = nullptr,
                      const DesignSupport *support = nullptr, CompactNormals *compact = nullptr);
// B = H W (k x m) and N = B H' (k x k), column-major, from the non-zero elements of H only: the
// same values as the general products. work holds sparse_products_work_bytes(k, m) bytes, aligned
// for int. False for a value that is not finite (B may then hold partial sums, N is untouched),
// k above 256, m above 256 or no work; the caller then forms the general products.
size_t sparse_products_work_bytes(int k, int m);
// With wlo and whi (m long each), column j of W is read only at rows wlo[j] to whi[j] - 1: the
// others must be zeros.
// With pattern_given, work already holds H's pattern from gather_design_pattern.
// With l and b (m and k long), b = B l as well, the same values as the general product; with the
// bounds and every element of l finite, B is then written only where it can hold non-zeros (the
// rows of the design columns its weights reach) and the rest of it is left as it was.
// With upper, N is formed in its upper triangle and diagonal only; below the diagonal it is zero.
bool sparse_weighted_products(int k, int m, const double *H, const double *W, double *B, double *N, void *work,
                              const int *wlo = nullptr, const int *whi = nullptr, bool pattern_given = false,
                              const double *l = nullptr, double *b = nullptr, bool upper = false);
// Hc (k x m) = rows ix[0..k-1] of the n x m design H, and the pattern of Hc in work (as for
// sparse_weighted_products). Hc is written whole in every case; false when a value is not finite
// or the sizes do not suit the sparse products (no pattern then).
bool gather_design_pattern(int k, int m, const double *H, int n, const int *ix, double *Hc, void *work);
}  // namespace orbilink::detail
#endif
