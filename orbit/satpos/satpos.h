// Satellite positions of an epoch: for every observation the satellite's ECEF position and
// velocity at signal transmission, clock offset and drift, orbit variance, health and the
// identity of the ephemeris used, from broadcast ephemerides or from the orbit polynomials.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/orbsol.h"
#include "base/time/time.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "orbit/fit/satiptinfo.h"

ORBILINK_C_BEGIN

#define NVX_SATPOS_MAXOBS 142  // observations one call positions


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
