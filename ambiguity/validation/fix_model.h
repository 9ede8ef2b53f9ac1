// Wide-lane fix acceptance: the per-candidate model record and its feature builder, the input
// packer and the small fully connected fix-probability network, the alternative-score tracker,
// the model-only rule, the hand-tuned acceptance rules, the integrity test with the model
// probability, the robust error check of an accepted fix and the acceptance chain that runs them.
#pragma once

#include <stdint.h>

#include "ambiguity/fallback/model_record.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "ambiguity/validation/validation.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_ARMODEL_NSLOT 170   // feature slots: 0..84 group 1, 85..169 group 2 (85 + k)
#define NVX_ARMODEL_GROUP2 85   // first slot of group 2
#define NVX_ARMODEL_NSCORE 12   // summary scores S0..S11, three per slot in slots 170..173
#define NVX_ARMODEL_NINPUT 89   // network inputs
#define NVX_ARMODEL_NHIDDEN 16  // neurons of each of the three hidden layers

// Zeroes a model record and marks slots 1..6, 9, 10 and 33 used (count 9); 1, 0 for null.
ORBILINK_API int InitARModelRec(ARModelRec *rec);

// Acceptance of a wide-lane (AR mode 2) fix by the model and its chain; 1 accepted (candidate
// *isel, code in ctx->fixcode), 0 refused. The integer vectors, fixed parameters, second size
// and flag are the caller's and not read; stat (may be null) gets the integrity step's entry at
// the context's filter id.
ORBILINK_API int vktarnw_adv_bp(ArContext *ctx, ArContext *companion, const fixopt *fopt, const AlterInfo *alt,
                                ArCand *cands, Armidinfo *mid, ddobs *dd, ArCtrl *ctrl, double *cands_in,
                                double *fixed, double *ints2, int n2, int flag2, int32_t *isel,
                                ArFixStatBlock *stat);

// Raw features, normalised values and summary scores of every candidate (ctx->ncand records); 1.
ORBILINK_API int GetModel(const ArContext *ctx, const ArContext *companion, const fixopt *opt, const AlterInfo *alt,
                          const ArCand *cands, ARModelRec **recs);
// Packs the 89 network inputs of one record; returns 89 (0 for a null argument).
ORBILINK_API int Convert2ARData(double *input, const ArContext *ctx, const ArContext *companion,
                                const ARModelRec *rec);
// The network on n inputs (zeros beyond n): out[0], out[1] the two class probabilities, out[1]
// the fix probability. 1, or 0 (out untouched) when n > 89, nout > 89, nout != 2 or the
// exponential sum is not positive.
ORBILINK_API int RunARBP(const double *input, int n, double *out, int nout);
// Best and second-best summary scores S0, S1, S2 and S4 over the candidates into alt's first
// eight slots (the block has the size of an AlterInfo); 1.
ORBILINK_API int GetArAlterInfo(const ArContext *ctx, AlterInfo *alt, ARModelRec **recs);
// 89.
ORBILINK_API int GetArmelementN(void);
// Model-only acceptance: the candidate with the best S4 when S4 > 0.9, S4 - second > 0.5 and
// S5 > 0.9 (isel, code 90); the four middle arguments are not read. 1 accepted, 0 refused.
ORBILINK_API int ARmkByModel(ArContext *ctx, const void *unused1, const void *unused2, const void *unused3,
                             const void *unused4, ARModelRec **recs, int32_t *isel);

// The ten hand-tuned acceptance rules over the candidates that passed the rough screen; writes
// every candidate's manualok. 1 accepted (candidate *isel), 0 refused.
ORBILINK_API int ARManualFix(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, ArCand *cands,
                             int32_t *isel, const ArCtrl *ar);

// Picks the candidate with the highest model probability into *isel (always written), checks
// it against the probability-weighted running mean of the candidates' positions and its
// neighbours, then the prediction and plausibility checks. Non-zero accepts.
ORBILINK_API int ARIntegrityTest(ArContext *ctx, const ArContext *companion, const fixopt *opt, ArCand *cands,
                                 ARModelRec **recs, const AlterInfo *alt, int32_t *isel);
// Robust error check of an accepted candidate k: 1 keep, 0 refuse.
ORBILINK_API int FinRobustErrorFix(const ArContext *ctx, const ArContext *companion, const AlterInfo *alt,
                                   const ArCand *cands, int k);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(NVX_ARMODEL_NSLOT + NVX_ARMODEL_NSCORE / 3 == NVX_MODEL_NSLOT, "scores fill the last four slots");
static_assert(NVX_ARMODEL_GROUP2 == NVX_MODEL_GROUP2, "one second-group start");
#endif
