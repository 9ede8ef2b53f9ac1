// The fix-history acceptance rules 11 and 12: a candidate that continues the previous fix of
// its family (integers agree with the per-satellite history, position agrees with the last
// fixed position once the float motion is taken out, residual statistics no worse) is
// accepted although the other rules refused it.
#pragma once

#include <stdint.h>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// companion: the wide-lane family's second context, or null. fixed: ctx->nsel integers per
// candidate. 1 accepted (isel and fixcode 11 or 12 written), 0 refused.
ORBILINK_API int ARManualFix_Hist(const ArCtrl *ar, ArContext *ctx, ArContext *companion, const AlterInfo *alt,
                                  const ArCand *cands, int32_t *isel, const double *fixed, const ddobs *dd);

ORBILINK_C_END
