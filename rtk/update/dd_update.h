// Measurement update of one RTK float filter for one epoch: the double-difference equation
// blocks linearised at the filter state, an information-form update with post-fit residual
// tests and exclusions, the grading of the result and the write-back of state, covariance and
// float solution.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/ekf_state.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

// mode bit 0 adds the code-index rows of the uncombined block (mode exactly 1: fixed-ambiguity
// phase rows), bit 1 the Melbourne-Wuebbena block. ins and vrs may be null. The DD set's geometry
// is moved to the filter's position. 2 accepted (float solution written), 0 otherwise; a refused
// update leaves the filter's states as they were.
ORBILINK_API int32_t FusionDDSolve(rtkfilterfix *rtk, ddobs *dd, const nvxlib_ekf_state *ins, int32_t mode,
                                   const NvxlibVrsIntegrity *vrs);

ORBILINK_C_END
