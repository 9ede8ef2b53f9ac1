// Satellite states of one epoch as the orbit processor hands them on (`orbsol`, and
// `orbsol_alm` from almanacs), with their allocation; merged in base/records/solution.h.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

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

ORBILINK_C_END
