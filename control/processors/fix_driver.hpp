// The ambiguity resolution of one filter as the fix processor runs it (the fix driver): 0 when
// the view's fix state is neither 1 nor 2; 1 when the solution ends fixed, 2 when it ends float
// (the fix state is then 3 once the fix is complete); other values for a solution that was not
// float.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "control/processors/processors.h"

namespace orbilink::processors {

int run_fix(rtk_single_ex *view, prcstep *step, const nvxlib_ekf_state *ekf);

}  // namespace orbilink::processors
