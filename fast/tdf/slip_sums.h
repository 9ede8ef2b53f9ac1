// Slip accumulators of filter satellite entries.
#pragma once

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Clears the two slip sums of every used phase slot (slipsum, slipsum2) and of every used
// combination slot (nwslipsum, nwslipsum2) of n entries; 0, or -1 for a null array.
ORBILINK_API int initslip(ftrinfo *sats, int n);
// Clears the hold-slip sum of every used phase slot (holdslip) and of every used
// combination slot (nwholdslip); 0, or -1 for a null array.
ORBILINK_API int initholdslip(ftrinfo *sats, int n);
// The first-epoch slip sum of every used phase slot becomes its slip sum (slipsum0 :=
// slipsum); 0, or -1 for a null array.
ORBILINK_API int firstslipsum(ftrinfo *sats, int n);

ORBILINK_C_END
