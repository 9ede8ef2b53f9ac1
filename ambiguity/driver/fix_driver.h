// The fix step of one RTK float filter: the unfix marks of the float ambiguities before an
// attempt, the reduction strategies that choose what to leave out of the next try, the partial
// ambiguity fixing over passes, system subsets and strategies (`GoToFix`, which may spread over
// several calls when a tick budget runs out), and the once-a-second driver `relfix_single` that
// times an attempt out and writes the fixed result.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Unfix reason codes of the screening (0: the state may be fixed).
#define NVX_UNFIX_EXCLUDED 1   // GLONASS off, no DD entry, low lock, combination of unfixable parts
#define NVX_UNFIX_RESET 2      // state re-initialised
#define NVX_UNFIX_NOSTATE 3    // the filter holds no state
#define NVX_UNFIX_AMBVAL 4     // ambiguity check value too large; GLONASS left out
#define NVX_UNFIX_PHRES 5      // post-fit phase residual too large; SNR below the screening level
#define NVX_UNFIX_CODERES 6    // DD code residual too large
#define NVX_UNFIX_NOCODE 7     // no DD code on the frequency
#define NVX_UNFIX_WEAKSNR 8    // weak SNR at high elevation
#define NVX_UNFIX_FREQVAL 9    // per-frequency check value too large
#define NVX_UNFIX_FRAC1 10     // fractional offset above twice the set's first mean
#define NVX_UNFIX_FRAC2 11     // fractional offset above three times the set's second mean

// Figures the screening derives from the filter state before applying its rules (written when
// `out` is given): per satellite entry and frequency slot the ambiguity check value (standard
// deviation of the float ambiguity, cycles) and the distance of the float ambiguity from its
// nearest integer (cycles); the set's phase-noise scale (cycles) and the two mean distances.
typedef struct ArScreenFigures {
  float ambval[NVX_DD_MAXSAT][5];
  float frac[NVX_DD_MAXSAT][5];
  float phnoise;
  float fracmean[2];
} ArScreenFigures;

// Gives every ambiguity state of the filter its unfix mark. `ix` is the parameter index map
// (the filter's own when null). 1; 0 for a missing filter state or DD set.
ORBILINK_API int ScreenFixAmb(FtrFixInfo *ftr, const ddobs *dd, const int16_t *ix, const fixopt *fopt,
                              ArScreenFigures *out);

// Leaves ambiguities of the context's selection out of the next try by strategy `stg` (0
// unstable, 1 young, 2 lowest elevation, 3 lowest SNR). `F` holds the best then the second
// integer vector of the last search (nsel each), `Q` its conditioned covariance (nsel x nsel);
// strategies 0 and 1 need them (and 1 the control record) and return 0 without. 1 when at
// least one ambiguity was appended to the left-out list, else 0.
ORBILINK_API int setfixstgamb(ArContext *ctx, int stg, const ddobs *dd, const double *F, const double *Q,
                              const SeltofixRecord *tried, const ArCtrl *ctrl);

// Partial ambiguity fixing of one filter/fix state; `ekf` may be null. Returns the engine state
// after the call (0 idle, 1 start, 2 in progress, 3 finished).
ORBILINK_API int GoToFix(rtkfilterfix *rtk, ftrprocinfo *info, const nvxlib_ekf_state *ekf);

// The once-a-second fix step of one filter view: 0 when its fix state is neither 1 nor 2; the
// solution status when the epoch is not to be fixed; else 1 when the solution is fixed after
// the step and 2 when it is not. `ekf` may be null.
ORBILINK_API int relfix_single(rtk_single_ex *rtk, ftrprocinfo *info, const nvxlib_ekf_state *ekf);

ORBILINK_C_END
