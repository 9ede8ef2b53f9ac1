// Frames of the inertial navigation mathematics: ECEF positions, geodetic [lat, lon, h] (WGS84,
// radians and metres), NED vectors, the rotation C_n^e between NED and ECEF axes, covariance
// rotations and lever-arm transfers. 3 x 3 matrices are column-major; `cbe` is C_b^e and `cbn`
// C_b^n. Outputs must not overlap inputs; nothing allocates or logs.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Geodetic position of an ECEF position and back (the coordinate conversions of the engine).
ORBILINK_API void ins_ecef2pos(const double *r_e, double *pos);
ORBILINK_API void ins_pos2ecef(const double *pos, double *r_e);
// M = C_n^e (columns north, east, down in ECEF) and its transpose C_e^n at pos. Return 0.
ORBILINK_API int ins_pos2cne(const double *pos, double *M);
ORBILINK_API int ins_pos2cen(const double *pos, double *M);
// Q = M P M^T for a symmetric 3 x 3 P, formed on the lower triangle and mirrored.
ORBILINK_API void ins_covvar(const double *M, const double *P, double *Q);
// NED covariance to ECEF and back at pos.
ORBILINK_API void ins_covecef(const double *pos, const double *P_n, double *P_e);
ORBILINK_API void ins_covned(const double *pos, const double *P_e, double *P_n);
// In place: standard deviations s rotated by M (square roots of diag(M diag(s^2) M^T)).
ORBILINK_API void ins_covstd(const double *M, double *s);
// Vector rotation between ECEF and NED axes at the geodetic position of the ECEF point r_e;
// -1 when r_e is null, else 0.
ORBILINK_API int ins_ecef2ned(const double *r_e, const double *x_e, double *x_n);
ORBILINK_API int ins_ned2ecef(const double *r_e, const double *x_n, double *x_e);
// Position, velocity and attitude between ECEF and geodetic/NED. Each of the outputs (and the
// velocity and attitude pairs) may be null; -1 when r_e (pos) is null, else 0.
ORBILINK_API int ins_pva_ecef2ned(const double *r_e, const double *v_e, const double *cbe, double *pos,
                                  double *v_n, double *cbn);
ORBILINK_API int ins_pva_ned2ecef(const double *pos, const double *v_n, const double *cbn, double *r_e,
                                  double *v_e, double *cbe);
// Across a lever arm l (body axes) with the body rate w (ECEF axes): r_a = r + C_b^e l,
// v_a = v + w x (C_b^e l), and the reverse. Return 0.
ORBILINK_API int ins_pva_lever(const double *r, const double *v, const double *cbe, const double *w,
                               const double *l, double *r_a, double *v_a);
ORBILINK_API int ins_pva_lever_back(const double *r_a, const double *v_a, const double *cbe, const double *w,
                                    const double *l, double *r, double *v);
// 1 when |lat| < pi/2 + pi 1e-4, |lon| < 2pi + pi 1e-3 and |h| < 1000 km, else 0.
ORBILINK_API int ins_isvalid_pos(const double *pos);

ORBILINK_C_END
