// WGS84 coordinates and geometry: ECEF <-> geodetic, local east/north/up frames and the
// rotation of covariances into and out of them, geometric ranges with the Earth-rotation
// term, the inertial-to-earth rotation (IAU 1976 precession, IAU 1980 nutation) with its
// cache, and a few small helpers of the positioning modes. Angles in radians, lengths in m,
// 3 x 3 matrices column-major (element (i, j) at i + 3 j).
#pragma once

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Geodetic {lat, lon, h} of an ECEF position (iterative; the origin gives {-pi/2, 0, -a}).
ORBILINK_API void ecef2pos(const double *r, double *pos);
// ECEF position of a geodetic one.
ORBILINK_API void pos2ecef(const double *pos, double *r);
// Rotation E whose rows are the east, north and up unit vectors at pos.
ORBILINK_API void xyz2enu(const double *pos, double *E);
// e = E r, r = E' e.
ORBILINK_API void ecef2enu(const double *pos, const double *r, double *e);
ORBILINK_API void enu2ecef(const double *pos, const double *e, double *r);
// Q = E P E' (ECEF covariance to local), P = E' Q E (local to ECEF), and Q = E P E' for a given E.
ORBILINK_API void covenu(const double *pos, const double *P, double *Q);
ORBILINK_API void covecef(const double *pos, const double *Q, double *P);
ORBILINK_API void covenu_e(const double *E, const double *P, double *Q);
// dr = ra - rb (dr may be null); returns |ra - rb|.
ORBILINK_API double baseline_ex(const double *ra, const double *rb, double *dr);
// Geometric range from rr to rs with the Sagnac term; unit vector into e. -1 (e untouched)
// when the satellite position lies inside the Earth.
ORBILINK_API double geodist(const double *rs, const double *rr, double *e);
// Full symmetric 3 x 3 position (soltocov) or velocity (solVeltocov) covariance of a solution
// from its six terms xx, yy, zz, xy, yz, zx. 0, or -1 for a null argument.
ORBILINK_API int soltocov(const sol *s, double *P);
ORBILINK_API int solVeltocov(const sol *s, double *P);

// SNR history of a satellite entry, slot 0..9 (rover frequency index 0..4, base 5..9), whole
// dB-Hz; the two int arguments are unused. addsnr appends (dropping the oldest of ten) and
// refreshes the truncated average: 1, or 0 for a null entry or a slot outside 0..9.
// testsnrvalid gives 0 when the slot holds at least five values and the SNR lies 10 dB-Hz or
// more below their average, else 1 (also for a null entry or an invalid slot).
ORBILINK_API int addsnr(ssat *s, int unused1, int unused2, uint8_t snr, int slot);
ORBILINK_API int testsnrvalid(const ssat *s, int unused1, int unused2, uint8_t snr, int slot);

// Whole milliseconds of a pseudorange, as a range by system bit and kind (1 or 2).
ORBILINK_API double getrtcmintms(int sys, int kind, double P);
// Group index of a system bit: GPS 0, BeiDou 1, GLONASS 2, Galileo 3, anything else -1.
ORBILINK_API int getsysm(int sys);

// New rover position rr for a double-difference set: each entry's geometric distance and line
// of sight are recomputed and its single-difference distance moves by the change; then rr and
// the status byte are stored (only the status when rr did not move). 0, or -1 for null.
ORBILINK_API int udddist(ddobs *dd, const double *rr, uint8_t stat);
// The same for a datum record (defined with the solver work records).
struct StSim;
ORBILINK_API int udstdist(struct StSim *st, const double *rr, uint8_t stat);
// Sorts by time (within 5e-10 s), receiver and satellite, drops exact repeats; returns the
// number of epochs (0 for an empty or null list).
ORBILINK_API int sortobs(obs *list);

// Rotation U (3 x 3) from the inertial to the earth-fixed frame at UTC time t with earth
// rotation parameters erp = {xp, yp (rad), UT1-UTC (s)} (null: all zero), and the Greenwich
// mean sidereal time (rad) when gmst is not null. Results of calls within 0.01 s of the
// previous one on the same thread come from a cache. 0, or -1 for a null U.
ORBILINK_API int nvxlib_eci2ecef(nvxlib_time tutc, const double *erp, double *U, double *gmst);

// The geoid is not modelled: heights above the geoid equal ellipsoidal heights.
ORBILINK_API int opengeoid(int model, const char *file);
ORBILINK_API void closegeoid(void);
ORBILINK_API double geoidh(const double *pos);

ORBILINK_C_END
