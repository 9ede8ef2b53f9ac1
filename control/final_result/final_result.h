// The last step of the fast processor's epoch: the choice between the fast solution and the
// host's reference solution of the same epoch, the carrier-phase grade of that final candidate,
// the agreement of the older reference solutions carried to the epoch by the epoch-differenced
// adjustment, the check against the INS position, the covariance shaping that makes the
// reported sigmas follow the doubt, and the 300-second history of fixed positions.
#pragma once

#include "base/records/ekf_state.h"
#include "base/records/fast_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// fast: the fast state (psr.sol is rewritten); dd: the epoch's double differences as the fast
// result left them (their distances are moved for the grade and put back); info: not read; ekf:
// the EKF state handed to the fast step (may be null). 1 when an output candidate existed,
// else 0 (also for a null state). The mode comes from the strategy's final-result mode.
ORBILINK_API int RobustFinResult2_UBMini(RTKFast *fast, ddobs *dd, prcstep *info, const nvxlib_ekf_state *ekf);

ORBILINK_C_END
