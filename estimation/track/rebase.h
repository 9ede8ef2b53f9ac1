// Re-expressing a lite solution's east, north, up offset at a new origin.
#pragma once

#include "base/records/solution.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Re-expresses the item's offset at the new origin; the cached origin (geodetic and ECEF)
// speeds up runs of items that share an origin.
ORBILINK_API void rebaselitesol(const double *orgxyz, const double *orgpos, double *cachepos,
                                double *cachexyz, litesol *item);

ORBILINK_C_END
