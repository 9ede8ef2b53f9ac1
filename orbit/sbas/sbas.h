// SBAS corrections after RTCA DO-229 (MOPS): the ionospheric delay interpolated from the
// broadcast grid, the MOPS tropospheric model and the fast and long-term satellite corrections.
// Positions are geodetic {lat, lon, h} (rad, rad, m), azel {azimuth, elevation} (rad).
#pragma once

#include "base/records/sbas.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Slant L1 delay and its variance from the grid; 1 when interpolated, else 0 (both 0).
ORBILINK_API int sbsioncorr(nvxlib_time time, const navt *nav, const double *pos, const double *azel,
                            double *delay, double *var);
// MOPS slant tropospheric delay (m) and variance; 0 (variance 0) for el <= 0 or a height outside
// [-100, 10000] m. The zenith delays are kept for the last position (per thread) and reused
// while the position stays within 1e-7 rad and 1 m, whatever the day; not re-entrant.
ORBILINK_API double sbstropcorr(nvxlib_time time, const double *pos, const double *azel, double *var);
// Applies the long-term and fast corrections of the satellite to rs (position, velocity) and dts
// (clock, drift); *var receives the fast-correction variance. 1 when applied, else 0 (inputs
// unchanged).
ORBILINK_API int sbssatcorr(nvxlib_time time, int sat, const navt *nav, double *rs, double *dts, double *var);

ORBILINK_C_END
