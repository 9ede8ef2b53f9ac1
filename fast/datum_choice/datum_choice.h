// Datum choice between filter results: when a new filter or fix result arrives, decide whether
// it or the current datum carries the fast solution, and keep the comparison solution C, the
// TDF filter's solution T and the inferred solution I consistent.
//
// The common instrument is the time-differenced test: the epoch's double differences are
// differenced in time against a datum's, and at a trial position the time-differenced carrier
// phases must fall close to whole cycles. Every function that moves the distances of a set to a
// trial position puts them back before it returns. Work memory comes from the fast scratch
// table (the general table only when the fast one is empty); nothing is allocated for good.
//
// Records: C is the datum's `cmprsol` (a `cmpsol`: `stat` the lower of datum and TDF status,
// `stat2` the TDF status alone, `acc` the error figure, `dt` the time span, `n` the equation
// count), T the TDF filter's `solb`, I the fast solution's inferred brief `psr.sol.infsol`.
// A datum's alternatives (`alt`, `alt_n`) hold in `pos` their offset from the datum position.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Values one residual list can hold: five frequency slots of every entry of a set.
#define NVX_TDF_RESMAX (NVX_DD_MAXSAT * 5)

// Time-differenced residuals of `dd` against the datum set `datumdd`, both with their distances
// at the trial positions: phase residuals (cycles from the nearest integer, 0..0.5) into `phase`
// with their count in `nphase`, code residuals (m) into `code` with their count in `ncode`;
// either pair may be null, each array holds NVX_TDF_RESMAX values. 1 when both sets held double
// differences and the time-differenced set could be formed, else 0 (counts 0).
ORBILINK_API int GetTdfDDResiduals(const ddobs *dd, const ddobs *datumdd, double *phase, int *nphase,
                                   double *code, int *ncode);
// Residuals of a time-differenced set: phase (phase != 0) or code; at most NVX_TDF_RESMAX
// values. Returns the count (0 for a null set or array).
ORBILINK_API int TdfDDResidualList(const ddobs *tdd, double *values, int phase);

// Weight in [0, 1] of position B against position A (comparison records) on the epoch's set
// `dd`; `datumdd` (may be null) adds the time-differenced test; `hold` (may be null) is the
// new-datum counter; `dist_on` adds the time-span and equation-count terms; `param` is the fast
// solution's weighting parameter. The distances of `dd` are restored on every path.
ORBILINK_API double getWgtXN(const cmpsol *A, const cmpsol *B, ddobs *dd, const ddobs *datumdd,
                             const uint8_t *hold, int dist_on, double param);

// 1 adopt the new datum N (possibly blended toward the current datum D), 0 reject. `Nw` is the
// epoch's set carried from N; the running means and the hold counter are the fast state's.
ORBILINK_API int SelectNewOldFilterFixInfoByWeight(RTKFast *fast, FtrFixInfo *tdf, FtrFixInfo_Sim *D,
                                                   FtrFixInfo_Sim *N, ddobs *Nw, double *meandist,
                                                   int32_t *ndist, double *meansig, double param,
                                                   int32_t *nsig, uint8_t *hold, nvxlib_time t_ref);
// 1 when one of N's alternatives agrees with D and N was rewritten onto it, else 0. `tdf` is the
// TDF filter (its datum set is the time-differenced reference); `mode` the rover mode byte.
ORBILINK_API int UnifySelectAlterFilterSol(FtrFixInfo *tdf, FtrFixInfo_Sim *D, FtrFixInfo_Sim *N, int mode);
// Adoption kind 0..4 of the new datum N against the fast state's datum (-1 for null records).
ORBILINK_API int UpdateFFType(const FtrFixInfo_Sim *N, const RTKFast *fast);

// Carries I to the epoch and refreshes d_ci, d_ct, d_it (d_ie to unknown). 1 (0 for null).
ORBILINK_API int SetTermSolDeltaPos(RTKFast *fast);
// Replaces or merges C from I and T and sets the TDF doubt level. 1 when C was replaced or
// merged, 0 otherwise. `ignored` is not read; `ekf` may be null.
ORBILINK_API int RobustSolFixInfer(RTKFast *fast, ddobs *dd, int ignored, const nvxlib_ekf_state *ekf);
// 1 when C took or moved toward the fixed solution S, weighed on the epoch's set `dd`.
ORBILINK_API int MergeSolIntoCmprsol(RTKFast *fast, const cmpsol *S, ddobs *dd);

// Reconciles the last displacement of dx_cur with the chains through dx_fix and dx_infer; 1 when
// it was replaced. Exported; the fast path does not call it.
ORBILINK_API int AdjIncrement2_by13(RTKFast *fast);
// The displacement of L2 up to the start of Lx's last item plus that item (3 doubles into out);
// 1 when found, else 0.
ORBILINK_API int SumSimDxIncrement(const SimDxList *L2, const SimDxList *Lx, double *out);

ORBILINK_C_END
