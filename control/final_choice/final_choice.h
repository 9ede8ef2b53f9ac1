// Final-solution choice among the float filters: a weight that says how much better a second
// position explains the epoch's double differences than a first, the comparison of a fix with
// the fast solution of the same epoch, the choice or blend between two fixed solutions, and the
// selection of one filter's solution as the final one.
//
// The distances of a double-difference set moved to a candidate position are put back (position
// and distance flag) before each function returns. Work memory comes from the fast scratch table.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/records/solution.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Weight in [0, 1] of position q (ECEF, 3 doubles) against position p on the set `dd`, whose
// variance model takes the baseline length `baseline` (m); 0 when there is nothing to weigh.
ORBILINK_API double GetWeightFromTwoSol(const double *p, const double *q, ddobs *dd, double baseline);
// Checks the candidate summary `mine` against the fast summary of the epoch t; 1 when the
// candidate was replaced or moved toward the fast one, 0 when it was kept.
ORBILINK_API int robustcmprsolwithfast(nvxlib_time t, cmpsol *mine, const cmpsol *fast, ddobs *dd,
                                       double baseline);
// Choice or blend of two fixed solutions a and b into out; `flag` (in and out) 0 the first, 1
// the second. 1 when out is a blend, 0 when it is a copy of a.
ORBILINK_API int RobustMultiFixSolutionFrom2(const sol *a, const sol *b, uint8_t *flag, sol *out, ddobs *dd);
// Picks the final solution among n filter views for the target's epoch: 1 with the target filled
// and the selection byte set, -1 when refused or no filter matches. The target holds the epoch's
// code-differential solution on entry; of two floats metres apart, neither fixed, it decides
// which one is taken.
ORBILINK_API int SelectOneFilterAsFinalSol(rtk_single_ex **views, int n, uint8_t *selection, sol *target);
// Refuses the fix of a filter when another filter's float solution of the same epoch lies more
// than the larger of 3 m and three times that float's 3D sigma from it: the filter goes back to
// its float solution (its compact solution too) and its next fix starts a run. The filters float
// on the same data with their own models, so a fix metres from another filter's float rests on
// integers fitted to its own biased float. When the refused filter's comparison solution of the
// epoch was its own fix and a refusing float's 3D sigma is below 1 m, the refused filter's
// ambiguities are re-opened (rtk/float/relpos_steps.hpp, reopen_ambiguities). Returns the number
// of fixes refused.
ORBILINK_API int RefuseFixFarFromOtherFloat(rtk_single_ex **views, int n);

ORBILINK_C_END
