// Attitude representations of the inertial navigation mathematics: Euler angles
// [roll, pitch, yaw] (yaw about z, then pitch about y, then roll about x), direction-cosine
// matrices (nine doubles, column-major), quaternions [q0, q1, q2, q3] (scalar first, Hamilton
// algebra) and rotation vectors. `cbn` is C_b^n, the body-to-NED rotation; `cbe` C_b^e, body to
// ECEF; the four `euler` forms work with the transpose C_n^b. Converted angles come back with
// roll in (-pi, pi], pitch in [-pi/2, pi/2] and yaw in [0, 2pi). Positions are geodetic
// [lat, lon, h]. Outputs must not overlap inputs except for the in-place quaternion operations.
// Unless stated otherwise every operation returns 0.
#pragma once

#include "orbilink_export.h"

ORBILINK_C_BEGIN

ORBILINK_API int ins_rpy2cbn(const double *rpy, double *M);
ORBILINK_API int ins_cbn2rpy(const double *M, double *rpy);
ORBILINK_API int ins_rpy2qbn(const double *rpy, double *q);
ORBILINK_API int ins_qbn2rpy(const double *q, double *rpy);
ORBILINK_API int ins_euler2dcm(const double *rpy, double *M);
ORBILINK_API int ins_dcm2euler(const double *M, double *rpy);
ORBILINK_API int ins_euler2quat(const double *rpy, double *q);
ORBILINK_API int ins_quat2euler(const double *q, double *rpy);
ORBILINK_API int ins_quat2dcm(const double *q, double *M);
// Quaternion (q0 >= 0, unit norm) of a rotation matrix.
ORBILINK_API int ins_dcm2quat(const double *M, double *q);
// C_b^e = C_n^e(pos) C_b^n(rpy) and back; pos is required.
ORBILINK_API int ins_rpy2cbe(const double *pos, const double *rpy, double *M);
ORBILINK_API int ins_cbe2rpy(const double *pos, const double *M, double *rpy);
ORBILINK_API int ins_rpy2qbe(const double *pos, const double *rpy, double *q);
ORBILINK_API int ins_qbe2rpy(const double *pos, const double *q, double *rpy);
// Rotation vector <-> DCM and quaternion (series forms near zero angle).
ORBILINK_API int ins_rv2dcm(const double *rv, double *M);
ORBILINK_API int ins_dcm2rv(const double *M, double *rv);
ORBILINK_API int ins_rv2quat(const double *rv, double *q);
ORBILINK_API int ins_quat2rv(const double *q, double *rv);
// out = p (x) q; out = R(q) v.
ORBILINK_API int ins_quat_mul(const double *p, const double *q, double *out);
ORBILINK_API int ins_quat_mul_v3(const double *q, const double *v, double *out);
// In place: unit norm with q0 >= 0; conjugate; inverse q* / |q|^2. ins_quat_inv returns 1 and
// leaves q unchanged for a zero, too large or not-a-number quaternion, else 0.
ORBILINK_API int ins_quat_normalize(double *q);
ORBILINK_API double ins_quat_norm(const double *q);
ORBILINK_API int ins_quat_conj(double *q);
ORBILINK_API int ins_quat_inv(double *q);
ORBILINK_API double ins_quat_dot(const double *p, const double *q);
// Cross product of the vector parts into the 3-vector out.
ORBILINK_API int ins_quat_cross(const double *p, const double *q, double *out);
// 1 when every component differs by at most tol, else 0.
ORBILINK_API int ins_quat_equal(const double *p, const double *q, double tol);
// M with [roll, pitch, yaw] rates = M times the body rate relative to the navigation frame; -1
// (logged, M untouched) at pitch +-90 degrees.
ORBILINK_API int ins_dotrpy(const double *rpy, double *M);
// Rotation that maps u1 onto w1 and the plane (u1, u2) onto (w1, w2); -1 (logged, M untouched)
// for short or parallel vectors.
ORBILINK_API int ins_dualvec2att(const double *u1, const double *u2, const double *w1, const double *w2,
                                 double *M);

ORBILINK_C_END
