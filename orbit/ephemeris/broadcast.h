// Satellite positions and clocks from one broadcast ephemeris: the Kepler model of GPS, Galileo,
// BeiDou (GEO included) and QZSS, and the numerically integrated GLONASS orbit. All functions
// are stateless; optional outputs may be null.
#pragma once

#include "base/records/convert.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Position (ECEF, m) at GPS time t; dts clock offset (s), var orbit variance (m^2), dtrel
// relativistic term (s, subtracted from dts when asked for). A record with A <= 0 gives zeros.
ORBILINK_API void eph2pos(nvxlib_time time, const eph *e, double *rs, double *dts, double *var,
                          double *dtrel);
// Clock offset (s) of the ephemeris at t, from two fixed-point steps of the clock polynomial.
ORBILINK_API double eph2clk(nvxlib_time time, const eph *e);
// GLONASS position (ECEF, m; ephemerides before 20 September 2007 go through the old PZ-90
// transform, later ones are taken as they stand), clock offset (s) and variance (m^2).
ORBILINK_API void geph2pos(nvxlib_time time, const geph *g, double *rs, double *dts, double *var);
ORBILINK_API double geph2clk(nvxlib_time time, const geph *g);
// Integrates the caller's state {x, y, z, vx, vy, vz} from *state_time to time, advancing
// *state_time by the span integrated, and writes the transformed position to rs.
ORBILINK_API void geph2pos_op(nvxlib_time time, const geph *g, double *rs, double *state,
                              nvxlib_time *state_time);
// One fourth-order Runge-Kutta step of length h (s) of the GLONASS equations of motion.
ORBILINK_API void gephrk4step(double *state, const double *acc, double h);

ORBILINK_C_END
