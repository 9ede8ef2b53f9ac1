// Float-epoch driver: one update of one RTK float filter. `relpos_single` forms the epoch's
// single and double differences for the filter view, runs the RTD update of filter 0 and then
// `relpos_single_epoch`, which carries the filter state from its last epoch to this one
// (reference changes, slips, time update of the ambiguity, ionosphere, troposphere and bias
// states, prior position, process noise), runs the double-difference measurement update and
// hands the float result to the solution writer.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/obs.h"
#include "base/records/ssat.h"
#include "base/records/ekf_state.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

// An outside position that may aid the filter (a fix of another source).
typedef struct nvxlib_fixaid {
  nvxlib_time time;
  uint8_t stat;              // 0 none
  double pos[3];             // ECEF (m)
} nvxlib_fixaid;

struct rtdtc;

// Gap (s) between the filter state and the epoch beyond which the filter restarts.
#define NVX_FLOAT_MAXGAP 180.0

// The view's processing options carry the switch that lets the float update run while a fix of
// the same filter is in progress (view fixstate 2; fltwhilefix, base/records/option_roles.hpp):
// non-zero allows it; default 0 (the float epoch is refused, as the filter processor does before
// calling).

// One float epoch of the filter behind `rtk`. The arguments from `rr` to `list` are those of
// formsdobs (rtk/differencing/single_diff.h) in its order; `ins`, `aid`, `rtd` and `vrs` may be
// null (`rtd` is used by filter 0 only). Returns 1 when the epoch was processed; 0 when refused
// (n < 1, a null view, filter, observation or satellite array, or a fix in progress without
// fltwhilefix) or when memory ran out.
ORBILINK_API int relpos_single(rtk_single_ex *rtk, const double *rr, const obsd *obs, const int *sat, int n,
                               const int *iu, const int *ib, const navt *nav, const double *rs, const double *dts,
                               const uint8_t *svh, int *list, const nvxlib_ekf_state *ins, const nvxlib_fixaid *aid,
                               struct rtdtc *rtd, NvxlibVrsIntegrity *vrs);

// The epoch body on the filter context and the epoch's double-difference set (which takes the
// set as the epoch leaves it). Returns 1 when a measurement update ran, 0 otherwise.
ORBILINK_API int relpos_single_epoch(rtkfilterfix *rtk, ddobs *dd, Ssatlist *ssats, const nvxlib_ekf_state *ins,
                                     NvxlibVrsIntegrity *vrs);

ORBILINK_C_END
