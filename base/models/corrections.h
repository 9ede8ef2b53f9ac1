// Corrections of the carrier-phase models: Sun and Moon positions (low-precision series), the
// carrier-phase wind-up and carrier smoothing of pseudoranges (Hatch filter).
#pragma once

#include "base/records/obs.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Sun and Moon ECEF positions (m) and Greenwich mean sidereal time (rad) at UTC time tutc;
// erpv = {xp, yp (rad), UT1-UTC, LOD (s)} or null for zeros. Outputs may be null.
ORBILINK_API void sunmoonpos(nvxlib_time tutc, const double *erpv, double *rsun, double *rmoon, double *gmst);
// Carrier-phase wind-up (cycles) of satellite rs seen from receiver rr (ECEF) at GPS time t,
// kept continuous with the previous value in *phw.
ORBILINK_API void windupcorr(nvxlib_time time, const double *rs, const double *rr, double *phw);
// Replaces the pseudoranges of the set by values smoothed over ns epochs with the carrier
// phase (0 while a slot has fewer than ns epochs since its start or last loss of lock).
ORBILINK_API void csmooth(obs *set, int ns);

ORBILINK_C_END
