// Slip accumulators of filter satellite entries.
#pragma once

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Clears the two slip sums of every used phase slot (slipn, slipresn) and of every used
// combination slot (combsum2, nwfixq) of n entries; 0, or -1 for a null array.
ORBILINK_API int initslip(ftrinfo *sats, int n);

ORBILINK_C_END
