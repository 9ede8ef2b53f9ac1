// Checks the validations call that are built beside this folder and not yet merged: the
// satellite-subset test, the fix-history fall-back rule, the closing TDF, DPP and weak-DOP
// checks and the wide-lane family's model validation. Until they land, their placeholders
// (pending_*.cpp) refuse, which is the honest answer of a check that cannot run.
#pragma once

#include <stdint.h>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "ambiguity/validation/validation.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

ORBILINK_API int ultimateAllSatsOri(const ArCtrl *ctrl, const Armidinfo *mid, const ddobs *dd, const ArContext *ctx,
                                    const double *ints, void *p1, void *p2, const double *cmppos, uint8_t flag2,
                                    ArCand *cand, ftrprocinfo *info);
ORBILINK_API int ARManualFix_Hist(const ArCtrl *ctrl, ArContext *ctx, ArContext *companion, const AlterInfo *alt,
                                  ArCand *cands, int32_t *isel, const double *rows, const ddobs *dd);
ORBILINK_API int chkTDFx_Adv(const ArCtrl *ctrl, const ArContext *ctx, const ArContext *companion,
                             const ArCand *cands, int k);
ORBILINK_API int chkDPP_Adv(const ArCtrl *ctrl, const ArContext *ctx, const ArContext *companion,
                            const ArCand *cands, int k);
ORBILINK_API int RobustWeakDop(const ArCtrl *ctrl, const ArContext *ctx, const ArContext *companion,
                               const ArCand *cands, int k);
ORBILINK_API int vktarnw_adv_bp(ArContext *ctx, ArContext *companion, const fixopt *fopt, const AlterInfo *alt,
                                ArCand *cands, Armidinfo *mid, ddobs *dd, ArCtrl *ctrl, double *cands_in,
                                double *fixed, double *ints2, int n2, int flag2, int32_t *isel,
                                ArFixStatBlock *stat);

ORBILINK_C_END
