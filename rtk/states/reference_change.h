// Change of a float filter's reference satellites: the double-difference ambiguity and
// ionosphere states of a group are re-expressed against the new reference of the epoch's set
// (DD(k, new) = DD(k, old) - DD(new, old)), with their covariance, the GLONASS reference bias
// and the per-ambiguity bookkeeping; the entry of the new reference then carries the old one.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// OR over the four groups: 0 for a system outside navsys, 1 when the filter has no reference
// for the group or it is unchanged, else the result of chftrfixrefsat. 0 for a null argument.
ORBILINK_API int chrefsat(FtrFixInfo *ftr, ddobs *dd);
// Re-expresses the states of the group of system bit `sys` against the reference of `dd`:
// 1 done or nothing to do, 0 when the new reference has no entry (the group's states are then
// dropped) or for a null argument or a system outside the four groups.
ORBILINK_API int chftrfixrefsat(FtrFixInfo *ftr, int sys, ddobs *dd);

ORBILINK_C_END
