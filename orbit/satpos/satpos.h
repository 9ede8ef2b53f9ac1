// Satellite positions of an epoch: for every observation the satellite's ECEF position and
// velocity at signal transmission, clock offset and drift, orbit variance, health and the
// identity of the ephemeris used, from broadcast ephemerides or from the orbit polynomials.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/time/time.h"
#include "estimation/work_records.h"
#include "orbilink_export.h"
#include "orbit/fit/satiptinfo.h"

ORBILINK_C_BEGIN

#define NVX_SATPOS_MAXOBS 142  // observations one call positions

// Satellite states of one epoch, index = position of the observation in its list.
typedef struct orbsol {
  nvxlib_time time;   // first observation's time
  int32_t n;          // capacity
  uint16_t *sat;      // satellite numbers
  uint8_t *svh;       // 0 healthy, 1 unhealthy, GLONASS health, 255 unsupported option
  uint8_t *bd3src;    // 1 when the BeiDou-3 pass produced the result
  uint8_t *excl;      // 174 bytes by satellite - 1, non-zero excludes
  double *rs;         // 6 per observation: position (m), velocity (m/s)
  double *dts;        // 2 per observation: clock offset (s), drift (s/s)
  double *var;        // orbit variance (m^2)
  int32_t *iode;
  int32_t *toesow;    // whole GPS seconds of week of the toe; -1 initially
} orbsol;

// Satellite states from almanacs.
typedef struct orbsol_alm {
  nvxlib_time time;
  int32_t n;
  uint8_t *sat;
  uint8_t *svh;
  double *rs;
  double *dts;
  uint8_t *fromalm;   // 1 when the ephemeris path gave no position
} orbsol_alm;

// 0, -1 for null or n < 1 (nothing left allocated on failure).
ORBILINK_API int nvxlib_malloc_orbsol(orbsol *sol, int n);
ORBILINK_API int nvxlib_free_orbsol(orbsol *sol);
ORBILINK_API int nvxlib_malloc_orbsol_alm(orbsol_alm *sol, int n);
ORBILINK_API int nvxlib_free_orbsol_alm(orbsol_alm *sol);

// Positions of the first min(n, 142) observations; pass bd3 = 1 takes BeiDou satellites from
// the BeiDou-3 store and fills only what the main pass left empty. toesow and excl may be null.
ORBILINK_API void satposs(SatIptInfo *info, nvxlib_time seltime, const obsd *obs, int n,
                          const navt *nav, int ephopt, double *rs, double *dts, double *var,
                          uint8_t *svh, uint8_t *bd3src, int32_t *iode, int32_t *toesow,
                          const uint8_t *excl, int usepoly, int bd3);
// One satellite at transmission time t; 1 when a position was produced.
ORBILINK_API int satposone(nvxlib_time t, nvxlib_time seltime, int sat, int ephopt, const navt *nav,
                           double *rs, double *dts, double *var, uint8_t *svh, SatIptInfo *info,
                           int32_t *iode, int32_t *toesow, int bd3);
// Broadcast clock of the satellite at t; 1 when found.
ORBILINK_API int satclkbyeph(nvxlib_time t, nvxlib_time seltime, int sat, const navt *nav,
                             double *dts, int bd3);
// 1 when the record's ephemeris polynomial is valid and its span contains t.
ORBILINK_API int getsatiptinfovalid(const SatIptInfo *info, nvxlib_time t);
// Positions from the polynomials, falling back to the almanac polynomial.
ORBILINK_API void satposs_eph_alm_mix(SatIptInfo *info, nvxlib_time t, const obsd *obs, int n,
                                      const navt *nav, uint8_t *sat, double *rs, uint8_t *svh,
                                      double *dts, uint8_t *fromalm);

ORBILINK_C_END
