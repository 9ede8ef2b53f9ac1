// Upkeep of a float filter state around its updates: one state's value and variance, a
// covariance inflation, the re-initialisation of one double-difference ambiguity, the stamping
// of the satellite entries after an update, and a mean with its standard deviation.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_AVGSTD_NONE 99999.9  // avg_std of no values

// x[i] = value; when the record keeps covariances and nx > 0, row and column i of P become 0
// and P(i,i) = var. 0, or -1 for a null record or i outside the state vector (nothing
// written; P is touched only for i < nx).
ORBILINK_API int initx_ex(FtrFixInfo *ftr, int i, double value, double var);
// Multiplies the n x n elements of M by factor.
ORBILINK_API void adaptQ(double *M, int n, double factor);
// Re-initialises the ambiguity of frequency slot `slot` of satellite entry `entry` to `amb`
// cycles (integer part into the entry's base, state 0 with variance var). 1 done; 0 when the
// entry or slot is outside the record or the slot has no stored frequency.
ORBILINK_API int reintddamb(FtrFixInfo *ftr, int entry, int slot, double amb, double var);
// Stamps the entries and the troposphere and bias records after an update at time t; 1, or 0
// for a null record.
ORBILINK_API int UpdateFtrTimeAndFlag(nvxlib_time t, FtrFixInfo *ftr);
// Mean of n values; the sample standard deviation (divisor n-1, 0 for n < 2) into *std when
// given. n = 0 (or no values) gives NVX_AVGSTD_NONE and leaves *std as it was; n < 0 gives 0
// and 0.
ORBILINK_API double avg_std(const double *values, int n, double *std);

ORBILINK_C_END
