// The short members of the fix acceptance chain: the rough screen that decides which
// candidates the fix-probability model evaluates, two model-based acceptance rules, the
// environment and time-differenced adjustments and the closing checks. All return 1 (pass or
// accept) or 0 (refuse); k is the candidate index, isel the accepted candidate's index. The
// companion context is given for the wide-lane family and null for family 1.
#pragma once

#include <stdint.h>

#include "ambiguity/fallback/model_record.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// models: one record per candidate (models[k] is read).
ORBILINK_API int chkRoughAir(const ArContext *ctx, const ArContext *companion, const ArCand *cands,
                             const AlterInfo *alt, const ARModelRec *models, int k);
// Rules 20 and 21 on candidate 0 (fixcode 20 or 21).
ORBILINK_API int ARManualFix_Enough(ArContext *ctx, const ArContext *companion, const AlterInfo *alt,
                                    const ArCand *cands, int32_t *isel);
// Rule 30 on candidate 0.
ORBILINK_API int ARSpe(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, const ArCand *cands,
                       int32_t *isel);
ORBILINK_API int AdjFixByEnviromentInfo(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion,
                                        const AlterInfo *alt, const ArCand *cands, int k);
ORBILINK_API int AdjFixByTDFInfo(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion,
                                 const ArCand *cands, int k);
ORBILINK_API int chkTDFx_Adv(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion,
                             const ArCand *cands, int k);
ORBILINK_API int chkDPP_Adv(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion,
                            const ArCand *cands, int k);
ORBILINK_API int RobustWeakDop(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion,
                               const ArCand *cands, int k);

ORBILINK_C_END
