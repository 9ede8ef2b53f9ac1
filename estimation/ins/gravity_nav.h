// Earth models and the strapdown update of the inertial navigation in the ECEF frame: gravity
// (gravitation with the J2 term plus centrifugal) in ECEF, normal gravity in NED, one IMU
// interval integrated into attitude, velocity and position (DCM and quaternion forms), and the
// combination of IMU sub-samples (the angle increments' plain sum).
// dtheta is the body's angle increment relative to inertial space over the interval (rad, body
// axes), dv the integrated specific force (m/s, body axes), r and v the ECEF position and
// velocity, cbe (qbe) the body-to-ECEF attitude. Nothing allocates or keeps state.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// g = gravity at ECEF position r (zero within 1e-32 m of the centre). Returns 0.
ORBILINK_API int ins_gravity_ecef(const double *r, double *g);
// g = normal gravity [north, east, down] at the geodetic latitude (rad) and height (m). Returns 0.
ORBILINK_API int ins_gravity_ned(double *g, double lat, double h);
// Updates cbe, v and r in place over one interval of dt seconds; with dv, r or v null only cbe
// is updated. Returns 0.
ORBILINK_API int ins_nav_ecef_dcm(const double *dtheta, const double *dv, double *r, double *v, double *cbe,
                                  double dt);
// The same update with a quaternion attitude (kept unit, scalar part >= 0); every pointer is
// required. Returns 0.
ORBILINK_API int ins_nav_ecef_quat(const double *dtheta, const double *dv, double *r, double *v, double *qbe,
                                   double dt);
// out = the combined angle increment of n consecutive sub-sample increments (n = 1, 2 or 3):
// their plain sum, no coning term. Any other n is logged and leaves out untouched. Returns 0.
ORBILINK_API int ins_multisample_cone(double *out, int n, const double *dtheta);
// An interface entry without an effect: its arguments are ignored and out is not written.
// Returns 0.
ORBILINK_API int ins_multisample_scull(double *out, int n, const double *dtheta, const double *dv);

ORBILINK_C_END
