// Direction of a satellite from a receiver and the dilution of precision of a constellation.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_DOPS_MAXSAT 174  // satellites examined by dops

// Elevation (rad) of line-of-sight unit vector e (ECEF) seen from geodetic position pos; the
// azimuth in [0, 2 pi) and the elevation into azel (may be null). A receiver height of -6378137 m
// or below gives azimuth 0 and elevation pi/2.
ORBILINK_API double satazel(const double *pos, const double *e, double *azel);
// GDOP, PDOP, HDOP, VDOP, TDOP of the satellites of azel[2 ns] at or above the elevation mask
// (the first 174 are examined); all 0 with fewer than four or a singular geometry.
ORBILINK_API void dops(int ns, const double *azel, double elmin, double *dop);

ORBILINK_C_END
