// The covariance side of a reference-satellite change: the transform T is the identity except
// T(e, e) = -1 for each state e of the entry that becomes the reference and T(k, e) = -1 for the
// same parameter k of every other entry of its group, so that x(k) -= x(e) and then x(e) changes
// sign. P := T P T^T is applied in place by row and column operations (no work matrix).
// A group whose satellites have wavelengths of their own (GLONASS) takes -lam_b / lam_k for
// T(k, e) and T(e, e) (b the new reference): its row of k carries lam_k x(k) + lam_b x(e) while the
// new reference's integer holds only the value of x(e), so its spread moves with that weight.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"

namespace orbilink::states {

struct RefTransform {
  static constexpr int kMaxDiag = 7;  // ambiguities of five frequencies, ionosphere, troposphere
  int diag[kMaxDiag];                 // states of the new reference's entry (sign change)
  int ndiag = 0;
  int pair[NVX_DD_MAXSAT * kMaxDiag][2];  // (state of entry k, state of the new reference's entry)
  int npair = 0;
  bool scaled = false;                       // weights below in use (else all 1)
  double pair_scale[NVX_DD_MAXSAT * kMaxDiag];
  double diag_scale[kMaxDiag];
};

// P (n x n, symmetric storage of either order) := T P T^T: rows then columns, the k rows before
// the sign change of the e rows.
inline void transform_covariance(double *P, int n, const RefTransform &T) {
  for (int j = 0; j < n; j++) {
    double *col = P + static_cast<int64_t>(j) * n;
    for (int p = 0; p < T.npair; p++) col[T.pair[p][0]] -= (T.scaled ? T.pair_scale[p] : 1.0) * col[T.pair[p][1]];
    for (int d = 0; d < T.ndiag; d++) col[T.diag[d]] = -(T.scaled ? T.diag_scale[d] : 1.0) * col[T.diag[d]];
  }
  for (int p = 0; p < T.npair; p++) {
    double *ck = P + static_cast<int64_t>(T.pair[p][0]) * n;
    const double *ce = P + static_cast<int64_t>(T.pair[p][1]) * n;
    const double a = T.scaled ? T.pair_scale[p] : 1.0;
    for (int i = 0; i < n; i++) ck[i] -= a * ce[i];
  }
  for (int d = 0; d < T.ndiag; d++) {
    double *ce = P + static_cast<int64_t>(T.diag[d]) * n;
    const double a = T.scaled ? T.diag_scale[d] : 1.0;
    for (int i = 0; i < n; i++) ce[i] = -a * ce[i];
  }
}

}  // namespace orbilink::states
