// The last step of a filter epoch: the epoch's float or fixed result goes into the solution
// record, the filter's compact solution and, for a float result, the filter's datum set.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"
#include "base/records/filter_context.h"

ORBILINK_C_BEGIN

// Writes a solution of status 1 (fixed) or 2 (float); any other status changes nothing. The
// baseline length and height difference are taken against `rb` (ECEF), the compact solution
// `prevsol` of the fix working block of `rtk` takes the solution (the baseline vector with
// posmode 3); a float result copies `dd` into the datum set of `ftr` (its entries below the
// count and its header; the datum's entries beyond stay as they were), a fixed one enters the
// lite-solution history and refits the track. 1 written; 0 otherwise or for a missing argument
// (`dd` may be null for a fixed solution).
ORBILINK_API int setsolresult_single(FtrFixInfo *ftr, rtkfilterfix *rtk, int posmode, sol *solution,
                                     const ddobs *dd, const double *rb);

ORBILINK_C_END
