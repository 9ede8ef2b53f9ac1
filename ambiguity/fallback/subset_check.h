// Stability of a chosen integer candidate: the fixed position is recomputed from subsets of
// the fixed ambiguities (each leaves some out) and the scatter of these positions, about the
// comparison position and about the carrier-residual position of each subset, decides.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// info: the float state of the fix (values, covariance, per-entry type, satellite and fixable
// flags; the position leads). amb: ctx->nsel integers. fixed and fixedval are used only with
// second != 0 in AR mode 2 (the fixed base-frequency context and its integers). cmppos: ECEF.
// Writes subsetmin, subset4, subsetchk, subset80 and spread80 of cand; 1 the fix passes, 0 not.
ORBILINK_API int ultimateAllSatsOri(const ArCtrl *ar, const Armidinfo *info, const ddobs *dd, const ArContext *ctx,
                                    const double *amb, const ArContext *fixed, const double *fixedval,
                                    const double *cmppos, int second, ArCand *cand, ftrprocinfo *proc);

ORBILINK_C_END
