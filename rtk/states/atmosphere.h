// Ionosphere, troposphere and GLONASS inter-frequency bias states of a float filter and the
// process noise added before every measurement update, with the ionosphere activity
// statistics of a VRS integrity block and two lookups.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/time/time.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Activity statistics of the block's items at time t (mean, active share, three sigma and the
// four variance scales); 1 when they were computed, 0 otherwise.
ORBILINK_API int iono_active_anlysis(NvxlibVrsIntegrity *vrs, nvxlib_time t);
// Ionosphere-state time update (estimated ionosphere only): states added for new entries and
// re-initialised after more than 120 s without an update. L baseline length (m), rr the set's
// rover position, brief the epoch's brief block (base position first). vrs may be null.
// 1, or 0 when nothing was done.
ORBILINK_API int udion(double L, nvxlib_time t, FtrFixInfo *ftr, const ddobs *dd, const NvxlibVrsIntegrity *vrs,
                       const double *rr, const double *brief);
// Adds or re-initialises the zenith troposphere state (estimated troposphere only); 1 done.
ORBILINK_API int udtrop_ex(FtrFixInfo *ftr, double L, double dh);
// GLONASS inter-frequency bias state: 0 when not estimated or GLONASS is not navigated, else
// the state is added if absent, re-initialised after more than 120 s without an update, and 1.
ORBILINK_API int udifb_ex(nvxlib_time t, FtrFixInfo *ftr);
// Adds the process noise of dt seconds to the nx x nx covariance P; 1 (0 for a null argument).
ORBILINK_API int prcnoise(const FtrFixInfo *ftr, const ddobs *dd, double *P, const NvxlibVrsIntegrity *vrs,
                          double dt, double L);
// Ionosphere correlation distance (m) of the latitude of an ECEF position, and its band (the
// upper |latitude| bound of the band, degrees) into *band when given.
ORBILINK_API double getestiondis(const double *rr, int *band);
// State position of the ionosphere of entry k (-1 none or outside the id map).
ORBILINK_API int GetIionIndex(const int16_t *ix, int k, int idbase);

ORBILINK_C_END
