// Slip accumulators of filter satellite entries.
#pragma once

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Clears the two slip sums of every used phase slot (slipn, slipresn) and of every used
// combination slot (combsum2, nwfixq) of n entries; 0, or -1 for a null array.
ORBILINK_API int initslip(ftrinfo *sats, int n);
// Clears the hold-slip sum of every used phase slot (amb_repair_total) and of every used
// combination slot (comb_repair_sum); 0, or -1 for a null array.
ORBILINK_API int initholdslip(ftrinfo *sats, int n);
// The first-epoch slip sum of every used phase slot becomes its slip sum (amb_repair_since_fix
// := amb_repair_last); 0, or -1 for a null array.
ORBILINK_API int firstslipsum(ftrinfo *sats, int n);

ORBILINK_C_END
