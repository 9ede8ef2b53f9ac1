// Geodetic coordinates on WGS84, local east-north-up rotations, degree forms, and the
// inertial-to-Earth-fixed rotation (IAU 1976 precession, IAU 1980 nutation) of the codec
// library. Positions in metres, angles in radians; matrices column-major (codec/vectors.h).
#pragma once

#include <stddef.h>

#include "codec/common/time.h"
#include "orbilink_export.h"

#ifdef __cplusplus
#include <span>
#endif

ORBILINK_C_BEGIN

// ECEF {x, y, z} to geodetic {latitude, longitude, ellipsoidal height}.
ORBILINK_API void mqcodec_ecef2pos(const double *r, double *pos);
// Geodetic {latitude, longitude, height} to ECEF.
ORBILINK_API void mqcodec_pos2ecef(const double *pos, double *r);
// E (3x3): rotation from ECEF to local east, north, up at pos.
ORBILINK_API void mqcodec_xyz2enu(const double *pos, double *E);
// e = E * r and r = E^T * e.
ORBILINK_API void mqcodec_ecef2enu(const double *pos, const double *r, double *e);
ORBILINK_API void mqcodec_enu2ecef(const double *pos, const double *e, double *r);
// Q = E * P * E^T (ECEF covariance to ENU) and P = E^T * Q * E.
ORBILINK_API void mqcodec_covenu(const double *pos, const double *P, double *Q);
ORBILINK_API void mqcodec_covecef(const double *pos, const double *Q, double *P);
// Degrees to {degrees, minutes, seconds} (sign on the degrees) and back.
ORBILINK_API void mqcodec_deg2dms(double deg, double *dms);
ORBILINK_API double mqcodec_dms2deg(const double *dms);

// U (3x3): rotation from ECI (J2000 mean equator and equinox) to ECEF at UTC time tutc,
// with erp = {xp, yp (rad), UT1 - UTC (s)} (null: zeros) and leaps for UTC -> GPS (0: the
// leap-second table). gmst (optional) receives the Greenwich mean sidereal time (rad).
// Returns 0 after computing; -1 when the calling thread's previous call was within 0.01 s
// with the same erp and leaps (U and gmst are then that call's), and -1 for a null U.
ORBILINK_API int eci2ecef(mqcodec_time tutc, const double *erp, double *U, double *gmst, int leaps);

ORBILINK_C_END

#ifdef __cplusplus
namespace mqcodec {

// WGS84 ellipsoid.
inline constexpr double kWgs84A = 6378137.0;                  // semi-major axis (m)
inline constexpr double kWgs84E2 = 0.0066943799901413165;     // first eccentricity squared

// One term of the IAU 1980 nutation series: multipliers of l, l', F, D, Omega and the
// coefficients in 0.0001 arcsec (rates per Julian century of TT).
struct NutationTerm {
  int mult[5];
  double a, a_dot, b, b_dot;
};

// The 106 terms, in the order of the IERS table.
std::span<const NutationTerm> nutation_terms();

// Nutation in longitude and obliquity (rad) at t Julian centuries of TT from J2000.
void nutation_iau1980(double t, double *dpsi, double *deps);

}  // namespace mqcodec
#endif
