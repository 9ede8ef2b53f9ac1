// Whether an integer candidate of a fix attempt becomes the fixed solution: the evaluation of
// every candidate of a LAMBDA search (fixed solution, position differences, residual and
// ionosphere statistics, the second-context search) with the dispatch by ambiguity family, the
// rule chains of the single-frequency family (`vktarn`) and of the slot-2/slot-1 family
// (`vktarenw`), and the simplified twins of the time-differenced filter's fixing.
//
// Acceptance functions return 1 (accepted) or 0 (refused). A full-path acceptance writes the
// chosen candidate through `best` and the accepting rule's number into the context's `fixcode`;
// a refusal writes nothing of the solution, and `fixcode` keeps the code of a rule that accepted
// provisionally before a later step refused (0 when none did). The result, not the code, says
// whether the fix stands.
#pragma once

#include <stdint.h>

#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Statistics of the model validation of one filter (one entry per filter id).
typedef struct ArFixStat {
  uint8_t integ;            // integrity result
  int32_t isel;             // chosen candidate, -1 none
  float ratio;
  float prob;
  float fr25;
  float fr25ng;
} ArFixStat;

#define NVX_AR_NFIXSTAT 5   // filter ids of one controller
typedef struct ArFixStatBlock {
  ArFixStat entry[NVX_AR_NFIXSTAT];
} ArFixStatBlock;

// The time-differenced filter's control as its simplified validations read it: the satellite
// count and the TDF solution of the epoch.
typedef struct ArTdfCtrl {
  int32_t nsat;             // satellites of the TDF filter (n)
  uint8_t valid;            // 1 when the TDF solution is valid
  int32_t count;            // its count (compared with 2 and 3)
  int32_t count2;           // its second count (compared with count: "second over first")
  double value;             // its quality value (compared with 10)
  double pos[3];            // its position (ECEF, m)
  uint8_t flag;             // its flag byte
} ArTdfCtrl;

// Evaluates the ncand candidates (na = cook->na values each) and returns the decision of the
// validation of ctx->armode. norms: the candidates' residual norms. cook2, ctx2, ints2 and
// flag2: the second (base-frequency) partition, context and integers in AR mode 2. bigdiff
// (2 bytes a pair, NVX_AR_MAXBIGDIFF pairs) and nbig receive the chosen candidate's far
// ambiguities. ekf may be null.
ORBILINK_API int VKTARSdcs(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx,
                           ddobs *dd, const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2,
                           double *ints2, uint8_t flag2, uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info,
                           nvxlib_ekf_state *ekf);
// The evaluation behind VKTARSdcs, with the conditioning matrix G (nb x na) of the partition,
// that of the second partition (G2) and the second partition's decomposition (ldz2, inverse Z
// in its W); G2 and ldz2 are read only with flag2 in AR mode 2.
ORBILINK_API int EvaluateFixCandidates(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook,
                                       ArContext *ctx, ddobs *dd, const double *cands, const double *norms,
                                       Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2,
                                       uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf,
                                       const double *G, const double *G2, const ArLDZ *ldz2);
// The time-differenced filter's evaluation: candidates of ctx with the simplified checks and
// validations. ctx2 is the main filter's context (read in AR mode 2 only, may be null); tdf the
// TDF control of the simplified validations.
ORBILINK_API int VKTARSdcs_sim(ArCtrl_Sim *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx,
                               ddobs *dd, const double *cands, const double *norms, Arcook *cook2,
                               ArContext *ctx2, double *ints2, uint8_t flag2, uint8_t *bigdiff, int32_t *nbig,
                               ftrprocinfo *info, const ArTdfCtrl *tdf);

// Family 1: the rule chain (codes 150..153). cands: the candidates' integers (nsel each),
// fixb: the first candidate's fixed other parameters (nb, first three the position). ruleword
// is not read.
ORBILINK_API int vktarn(ArContext *ctx, const fixopt *fopt, const AlterInfo *alt, ArCand *cands, Armidinfo *mid,
                        ddobs *dd, ArCtrl *ctrl, const double *candints, const double *fixb, int nb, int32_t *best,
                        ftrprocinfo *info, const void *ruleword, nvxlib_ekf_state *ekf);
// Extra DOP and prediction check of vktarn on candidate k; 1 pass, 0 refuse.
ORBILINK_API int chkFixDopPredict(const ArContext *ctx, const ArCtrl *ctrl, const ArCand *cands, int k);
// Family 3: the short rule set (codes 1..3).
ORBILINK_API int vktarenw(ArContext *ctx, const ArCtrl *ctrl, const fixopt *fopt, const AlterInfo *alt,
                          ArCand *cands, int32_t *best);

// The simplified twins; they judge candidate 0 of cands and write index 0 on acceptance.
ORBILINK_API int vktarn_sim(const ArContext *ctx, const ddobs *dd, const ArTdfCtrl *tdf, const fixopt *fopt,
                            const AlterInfo *alt, const ArCand *cands, int32_t *best);
// main: the main filter's context (its success rate), may be null.
ORBILINK_API int vktarnw_sim(const ArContext *ctx, const ArContext *main, const ArTdfCtrl *tdf, const fixopt *fopt,
                             const void *unused, const ArCand *cands, int32_t *best);
ORBILINK_API int vktarenw_sim(const ArContext *ctx, const ArTdfCtrl *tdf, const fixopt *fopt, const void *unused,
                              const ArCand *cands, const void *unused2);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ArFixStat) == 24, "integrity byte, index and four floats");
static_assert(sizeof(ArFixStatBlock) == 120, "five filter entries");
static_assert(sizeof(ArTdfCtrl) == 56, "TDF control");
#endif
