// Checks the validations call that are built beside this folder: the fall-back chain, the
// fix-history rule and the wide-lane model validation (their headers), and the satellite-subset
// test, not yet merged, whose placeholder (pending_history_checks.cpp) refuses, the honest
// answer of a check that cannot run.
#pragma once

#include <stdint.h>

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/fallback/hist_rule.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/validation.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

ORBILINK_API int ultimateAllSatsOri(const ArCtrl *ctrl, const Armidinfo *mid, const ddobs *dd, const ArContext *ctx,
                                    const double *ints, void *p1, void *p2, const double *cmppos, uint8_t flag2,
                                    ArCand *cand, ftrprocinfo *info);

ORBILINK_C_END
