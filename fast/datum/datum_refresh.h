// The fast epoch's steps before the fast result: the epoch's double differences from the
// code-differential pairs (`GetDDObsFast`), the adjustment of a new datum against a reference
// solution (`seldatum`), the datum refresh that decides whether the newest filter or fix result
// replaces the fast processor's datum (`UpdateFastFilterFixInfoSimple`), the propagation of a
// datum to the current epoch (`PropagateSimDatum`, `GetSimCmprsol`), the restart and save of the
// time-differenced filter from the datum (`ReinitTdfFromDatum`) and the exported datum check
// `chkftrdtm`. `fast_epoch_datum_steps` runs them in the fast operation's order.
//
// Per-epoch work memory (the single differences, the two working double-difference sets) comes
// from the fast scratch table; nothing here allocates from the general table per epoch.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "fast/tdf/motion_model.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct nvxlib_innerbuff;

// Flags of the fast step record's `flags` word set by the datum steps.
#define NVX_FASTF_NOPAIR 0x10u    // no common rover/base pair
#define NVX_FASTF_NOTDGPS 0x20u   // the code-differential status is not DGPS
#define NVX_FASTF_NODD 0x80u      // differencing gave no double difference

// Forms the epoch's double differences of fast->psr into dd (zeroed first; entries and header
// only are written). Returns their number, or 0 with a flag in info->flags (info may be null).
ORBILINK_API int GetDDObsFast(RTKFast *fast, const navt *nav, ddobs *dd, prcstep *info);

// Adjusts the new datum sim against the reference solution ref of its epoch (mode 1: the datum
// first, mode 0: the reference first). 1 when sim was adjusted; 0 for a null sim or ref or when
// the times disagree by more than 1e-6 s (sim untouched).
ORBILINK_API int seldatum(RTKFast *fast, FtrFixInfo_Sim *sim, const solinpt *ref, int mode);

// The datum refresh: 1 when the new datum sim replaced fast->datum, else 0. dd (the epoch's
// double differences) is overwritten by the adopted or kept propagation. innerbuf (may be null)
// is the fast processor's inner buffer; ekf may be null.
ORBILINK_API int UpdateFastFilterFixInfoSimple(FtrFixInfo_Sim *sim, ddobs *dd, RTKFast *fast,
                                               struct nvxlib_innerbuff *innerbuf,
                                               const nvxlib_ekf_state *ekf);

// Marks and checks a datum against the prediction and the last quality evaluation (exported,
// not called inside the engine).
ORBILINK_API void chkftrdtm(RTKFast *fast, FtrFixInfo_Sim *sim);

// Carries the datum sim to the epoch of dd (a whole set with its TDF block, which receives the
// epoch-difference result) and fills sim->cmprsol. sim->dd keeps its content but for its
// weight-type byte (the step works on it and puts back what it changes there). off: the
// position offset handed to the comparison solution in rover mode 3 (may be null). pred, model
// may be null. Returns dd's TDF status after the step (1 accepted), or -1 for a null sim, set or
// missing datum records.
ORBILINK_API int PropagateSimDatum(FtrFixInfo_Sim *sim, ddobs *dd, Ssatlist *ssatlist, const double *off,
                                   ftrpred *pred, const DiffMovModel *model, int mode, int iterations);

// Builds sim->cmprsol from the datum and the TDF block of dd; pure non-zero for the datum
// epoch itself. 1, or 0 for null records.
ORBILINK_API int GetSimCmprsol(FtrFixInfo_Sim *sim, int mode, const double *off, const ddobs *dd, int pure);

// Restarts the time-differenced filter from fast->datum when it is fixed and its double
// differences are at most 30 s old, and saves the filter as block 63 into innerbuf when that is
// idle. 1 when the filter was restarted, else 0.
ORBILINK_API int ReinitTdfFromDatum(RTKFast *fast, struct nvxlib_innerbuff *innerbuf);

// The inner buffer's restore: with status 4 and a time-differenced filter that never started
// (datum epoch at least 30 days before now) block 63 is played back from at most the buffer's
// capacity and a restored filter (result 7) starts again at now; with a younger datum the buffer
// is dropped. The buffer is left idle and empty. Returns the playback result, 0 when none ran.
ORBILINK_API int TakeOutFastInnerBuff(RTKFast *fast, struct nvxlib_innerbuff *innerbuf, nvxlib_time now);

// The fast operation's steps from the double differences to the datum refresh, in order:
// GetDDObsFast into dd; with none, the failed-epoch count (qual.nonfix_cnt, held at 250; pred_cnt
// cleared above 6) and return 0; otherwise the EKF aid marks of dd, and, when ctl->datum_ready
// is 1, refcmp_flag cleared, the reference-solution strategies of fast_datum_mode with the
// distance history, the datum refresh and datum_ready = 0. Returns the number of double differences; *taken (may be
// null) = 1 when a ready datum was taken. -1 for a null fast, ctl, nav or dd.
// fast_take_ready_datum is the last of these steps alone: 1 when ctl->datum_ready was 1 and the
// datum was handled (datum_ready is then 0), else 0.
ORBILINK_API int fast_take_ready_datum(RTKFast *fast, FRTControl *ctl, ddobs *dd, struct nvxlib_innerbuff *innerbuf,
                                       const nvxlib_ekf_state *ekf);
ORBILINK_API int fast_epoch_datum_steps(RTKFast *fast, FRTControl *ctl, const navt *nav, ddobs *dd,
                                        prcstep *info, struct nvxlib_innerbuff *innerbuf,
                                        const nvxlib_ekf_state *ekf, uint8_t *taken);

ORBILINK_C_END
