// Wide-lane fix acceptance: the per-candidate model record and its feature builder, the input
// packer and the small fully connected fix-probability network, the alternative-score tracker,
// the model-only rule, the hand-tuned acceptance rules, the integrity test with the model
// probability, the robust error check of an accepted fix and the acceptance chain that runs them.
#pragma once

#include <stdint.h>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_ARMODEL_NSLOT 170   // feature slots: 0..84 group 1, 85..169 group 2 (85 + k)
#define NVX_ARMODEL_GROUP2 85   // first slot of group 2
#define NVX_ARMODEL_NSCORE 12   // summary scores S0..S11
#define NVX_ARMODEL_NINPUT 89   // network inputs
#define NVX_ARMODEL_NHIDDEN 16  // neurons of each of the three hidden layers

// One feature slot: raw value, normalised value, used flag in the first byte of the third double.
typedef struct ARModelSlot {
  double raw;
  double norm;
  uint8_t used;
  uint8_t pad[7];
} ARModelSlot;

// The model record of one candidate: 170 feature slots, the twelve summary scores (the doubles
// of slots 170..173) and the count of used slots in the last double; 523 doubles in all.
typedef struct ARModelRec {
  ARModelSlot slot[NVX_ARMODEL_NSLOT];
  double score[NVX_ARMODEL_NSCORE];
  int32_t nused;
  int32_t pad;
} ARModelRec;

// Per-filter record of what the model's integrity step decided in the last attempt.
typedef struct ArBpStatEntry {
  int32_t integ;   // integrity test result
  int32_t isel;    // candidate it selected
  float ratio;     // search ratio of the attempt
  float prob;      // model probability of the selected candidate (when isel >= 0)
  float fr25;
  float fr25ng;
} ArBpStatEntry;

#define NVX_ARBP_NFILTER 5
typedef struct ArBpStat {
  ArBpStatEntry filter[NVX_ARBP_NFILTER];
} ArBpStat;

// Zeroes a model record and marks slots 1..6, 9, 10 and 33 used (count 9); 1, 0 for null.
ORBILINK_API int InitARModelRec(ARModelRec *rec);

// Acceptance of a wide-lane (AR mode 2) fix by the model and its chain; 1 accepted (candidate
// *isel, code in ctx->fixcode), 0 refused. The integer vectors, fixed parameters, second size
// and flag are the caller's and not read; stats (may be null) gets the integrity step's entry.
ORBILINK_API int vktarnw_adv_bp(ArContext *ctx, ArContext *companion, const fixopt *opt, AlterInfo *alt,
                                ArCand *cands, const Armidinfo *info, const ddobs *dd, ArCtrl *ar,
                                const double *cand_ints, const double *fixed_params, const double *second_ints,
                                int nsecond, int flag, int32_t *isel, ArBpStat *stats);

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
static_assert(sizeof(ARModelSlot) == 24, "a feature slot is three doubles");
static_assert(sizeof(ARModelRec) == 523 * 8, "a model record is 523 doubles");
static_assert(sizeof(ArBpStatEntry) == 24, "statistics entry");
#endif
