// Whether a candidate's fixed position agrees with the six predicted rover positions: tests on
// the candidate's east, north, up differences to each prediction (1000.0 marks an axis without
// a prediction), and the final alternative check that folds the candidate statistics into one
// verdict. Set 0 reads `dpred`, any other value `dpred2`.
#pragma once

#include <stdint.h>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Selector 0..5 tests that prediction, 6 or more searches all six; limit level 0, 1, other.
ORBILINK_API int GetPredictValid(const ArCand *cand, uint8_t set, uint8_t level, uint8_t selector);
// 1 when a prediction of the mask (bit k = prediction k) is inside the level's limits.
ORBILINK_API int GetPredictValid_SIM(const ArCand *cand, uint8_t set, uint8_t level, uint8_t mask);
// One axis (0 east, 1 north, 2 up) against the five-level single-axis limits.
ORBILINK_API int GetPredictValid_ENUX(const ArCand *cand, uint8_t set, uint8_t level, uint8_t selector,
                                      uint8_t axis);
ORBILINK_API int GetPredictValid_ENUX_SIM(const ArCand *cand, uint8_t set, uint8_t level, uint8_t mask,
                                          uint8_t axis);
// 1 when the selection holds at least one value other than 1000.0.
ORBILINK_API int CheckPredictEnuValid(const ArCand *cand, uint8_t set, uint8_t selector);
// Vertical difference of prediction 3 of candidate i: 0 none, 1 within the bound, 2 beyond it;
// the bound (m) is written when asked and a vertical difference exists.
ORBILINK_API int GetBehaviorStat_U(const ArCand *cands, int i, uint8_t set, double *bound);
// 1 accept, 0 refuse; companion may be null.
ORBILINK_API int FinalAltCheck(const ArContext *ctx, const ArContext *companion, const ArCand *c, int refuse,
                               const AlterInfo *alt);

ORBILINK_C_END
