// Orbit polynomials: one record per satellite holds 11 samples of the broadcast orbit over a
// window (7800 s, BeiDou 4200 s, GLONASS 2400 s), the degree-10 interpolating polynomial of each
// coordinate and the constants that rebuild the clock and its relativistic term. The fitting
// runs on the orbit thread; the epoch path evaluates the polynomials (see satpos.h).
//
// `fitting` and `reading` are hand-over flags between the two threads; C++ code reads and
// writes them only with acquire/release atomics (std::atomic_ref).
#pragma once

#include <stdint.h>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define NVX_IPT_NSAMPLE 11  // samples of one fit
#define NVX_IPT_NCOEF 11    // coefficients per coordinate
#define NVX_IPT_NSAT 174    // main records, index satellite - 1
#define NVX_IPT_NBD3 64     // BeiDou-3 records, index PRN - 1

typedef struct SatIptInfo {
  uint8_t sat;          // satellite of the last ephemeris fit
  uint8_t ephvalid;     // 1 while the ephemeris polynomial is valid
  uint8_t ephsvh;       // Kepler: svh != 0; GLONASS: svh
  uint8_t almvalid;     // 1 while the almanac polynomial is valid
  uint8_t almsvh;       // almanac svh != 0
  uint8_t fitting;      // set while a fit works on the record
  uint8_t reading;      // set while a position is evaluated from the record
  nvxlib_time toc;      // clock reference of the fitted ephemeris
  nvxlib_time toe;      // reference time (GLONASS toe, almanac toa)
  int32_t iode, iodc;
  nvxlib_time *times;   // nsample sample epochs
  double *samples;      // nsample x 3 sampled ECEF positions (m)
  double *coef;         // 3 x ncoef coefficients: x, then y, then z
  double meanmotion;    // sqrt(mu / a^3) + delta_n (almanac without delta_n)
  double ndot;          // rate of the mean motion difference
  double omgetoes;      // Earth rotation rate x reference seconds of week
  double sqrt1mecc2;    // sqrt(1 - e^2)
  double relfactor;     // 2/c^2 x e x sqrt(a mu)
  double var;           // orbit variance (m^2)
  double m0, ecc;
  double af0, af1, af2; // clock polynomial (GLONASS: taun, gamn)
  uint8_t ncoef;
  uint8_t nsample;
  nvxlib_time lastobstime;  // observation the record last served
  double lastpr;            // its pseudorange (m)
} SatIptInfo;

// 1 when all n records were initialised, 0 for a null array, -1 when an allocation failed (the
// records initialised so far are released again).
ORBILINK_API int InitSatIptInfo(SatIptInfo *info, int n);
ORBILINK_API int initonesatiptinfo(SatIptInfo *info);
ORBILINK_API void EndSatIptInfo(SatIptInfo *info, int n);
ORBILINK_API void endonesatiptinfo(SatIptInfo *info);

// Array of n initialised records through the general table; n, or 0 for a null pointer or a
// failed allocation (nothing is left allocated then).
ORBILINK_API int nvxlib_create_satinfo_array(SatIptInfo **info, int n);
// 0, -1 for a null pointer or array.
ORBILINK_API int nvxlib_release_satinfo_array(SatIptInfo **info, int n);

// Fitting pass over the main records (direction 1: samples backward from t0 + 10 s, else
// forward from t0 - 10 s). The flag arrays may be null. Returns the number of fits made.
ORBILINK_API int udintersatposinfo(int sysmask, int direction, const obsd *obs, int n,
                                   SatIptInfo *info, const navt *nav, int budget, uint8_t *fitreq,
                                   uint8_t *fitfail, uint8_t *almreq);
ORBILINK_API int udintersatposinfo_bd3(int direction, const obsd *obs, int n, SatIptInfo *info,
                                       const navt *nav, int budget, uint8_t *fitreq,
                                       uint8_t *fitfail);
ORBILINK_API int nvxlib_orbit_fitting(int sysmask, int direction, const obsd *obs, int n,
                                      SatIptInfo *info, const navt *nav, int budget,
                                      uint8_t *fitreq, uint8_t *fitfail, uint8_t *almreq,
                                      int bd3);

// One fit starting at ts; 1 when the record now holds a valid polynomial.
ORBILINK_API int getephpolyinfo(int direction, nvxlib_time ts, const eph *e, SatIptInfo *info);
ORBILINK_API int getgephpolyinfo(int direction, nvxlib_time ts, const geph *g, SatIptInfo *info);
ORBILINK_API int getalmpolyinfo(int direction, nvxlib_time ts, const alm *a, SatIptInfo *info);

// 1 when the record was fitted from this ephemeris (almanac) and its span covers t.
ORBILINK_API int satinterpolationstat(int sys, nvxlib_time t, const eph *e, const geph *g,
                                      const SatIptInfo *info);
ORBILINK_API int satinterpolationstat_alm(int sys, nvxlib_time t, const alm *a,
                                          const SatIptInfo *info);

// Ephemeris of the satellite to fit at t (main or BeiDou-3 store), or null.
ORBILINK_API const eph *selfiteph(nvxlib_time t, int sat, const navt *nav);
ORBILINK_API const eph *selfiteph_bd3(nvxlib_time t, int sat, const navt *nav);
// 1 plausible, 0 rejected.
ORBILINK_API int ephplausible(const eph *e);

// Clock offset (s) from the record's clock and orbit constants; rel (optional) receives the
// relativistic term, which is then subtracted.
ORBILINK_API void polysatclk(nvxlib_time t, const SatIptInfo *info, double *dts, double *rel);

ORBILINK_C_END
