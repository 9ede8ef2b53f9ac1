// Sage-Husa estimate of the measurement-noise variances of one recurring update of an ins_ekf:
// before each run of the update the squared innovation of every row, less the part the state
// covariance explains, is smoothed into a running variance with weight 1 / window, bounded, and
// written into the diagonal of R; a row whose remainder passes the limit refuses the update.
#pragma once

#include <stdint.h>

#include "estimation/ekf/ekf.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct ins_ekf_sagehusa {
  ins_ekf *ekf;    // the filter whose R is set (not owned)
  float *r;        // running variance estimate per row
  float *r_max;    // largest variance per row (maximum std squared)
  float *r_min;    // smallest variance taken into the estimate (minimum std squared)
  float *r_limit;  // limit of the unexplained innovation variance (limit std squared)
  float weight;    // 1 / window
  int32_t n;       // rows
} ins_ekf_sagehusa;

// Estimator of n rows from the minimum, maximum and limit standard deviations (n entries each);
// the estimate starts at ((min + max) / 2)^2. Null (logged) for a null filter or array, n < 1,
// window < 1, or short memory.
ORBILINK_API ins_ekf_sagehusa *ins_ekf_sagehusa_create(ins_ekf *ekf, int32_t n, int32_t window, const float *min_std,
                                                       const float *max_std, const float *limit_std);
// Nothing for null.
ORBILINK_API void ins_ekf_sagehusa_release(ins_ekf_sagehusa *sh);
// Called once nz, H, z (and R) of the update are set and before the update runs: sets R to the
// diagonal of the new estimates and returns 0, or returns -1 (R and the estimate unchanged) when
// a row's unexplained variance passes its limit or the filter's nz exceeds n. The caller runs
// the update only for a result >= 0.
ORBILINK_API int ins_ekf_sagehusa_setR(ins_ekf_sagehusa *sh);

ORBILINK_C_END
