// Helpers shared by the code-differential solvers.
#pragma once

#include <math.h>

#include "base/records/satellite.h"
#include "base/records/solution.h"
#include "base/records/dd_filter.h"
#include "base/records/dd_groups.hpp"

namespace orbilink::rtd {

// Groups of a double-difference set, in their order, with their system bits.
using orbilink::kGroupSys;

using orbilink::sys_group;

// Valid reference entry of group g, or -1.
inline int group_ref(const ddobs &dd, int g) {
  const int r = dd.refidx[g];
  return r >= 0 && r < dd.n && r < NVX_DD_MAXSAT && dd.sd[r].sys == kGroupSys[g] ? r : -1;
}

// Code slot of band f in an entry, or -1.
inline int code_slot(const sdobs &sd, int f) {
  const int s = sd.fslot[f];
  return s >= 0 && s < NVX_SD_NFREQ ? s : -1;
}

// Modelled single-difference range at the set's current rover position: the range formed with
// the differences plus the distance change accumulated since.
inline double model_range(const sdobs &sd) { return sd.rho + sd.dist; }

// Double-differenced code residual of entry k on band f against reference r (slots given).
inline double dd_code_residual(const sdobs &r, int sr, const sdobs &k, int sk) {
  return (r.P[sr] - model_range(r)) - (k.P[sk] - model_range(k));
}

// Indices 0..n-1 ordered by |a| descending; equal magnitudes keep their order.
inline void order_desc(const double *a, int n, int *ord) {
  for (int i = 0; i < n; ++i) ord[i] = i;
  for (int i = 1; i < n; ++i) {
    const int t = ord[i];
    int j = i - 1;
    while (j >= 0 && fabs(a[ord[j]]) < fabs(a[t])) {
      ord[j + 1] = ord[j];
      --j;
    }
    ord[j + 1] = t;
  }
}

// The solution's six position covariance terms from the leading 3 x 3 block of a column-major
// matrix with leading dimension ld.
inline void set_poscov(sol &s, const double *Q, int ld) {
  const int at[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {2, 0}};
  for (int k = 0; k < 6; ++k) s.poscov[k] = static_cast<float>(Q[at[k][0] + ld * at[k][1]]);
}

inline double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace orbilink::rtd
