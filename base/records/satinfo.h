// Per-satellite output of a single-point solution: what the host-facing outputs need of every
// satellite (observed, used, azimuth, elevation, SNR, pseudorange residual, the pseudorange and
// range rate used, almanac predictions), the missing per-system receiver clock biases from the
// median pseudorange residual, and the wavelengths of a system's five band entries.
//
// Satellite positions are 6 doubles per observation (ECEF position and velocity), clocks 2
// (bias in s, drift in s/s), health bytes one per observation; the receiver position is the
// solution's. Receiver clock biases of the solution are in seconds.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/orbsol.h"

ORBILINK_C_BEGIN

#define NVX_SYSLAM_NBAND 5  // band entries of getsyslam

// Wavelengths (m) of the five band entries of system `sys` (a system bit) into lam, 0 for an
// entry without one (GLONASS needs an ephemeris of the satellite in nav). 1, or 0 for a system
// without a table (lam untouched).
ORBILINK_API int getsyslam(int sys, int sat, double *lam, const navt *nav);
// Fills each per-system receiver clock bias of the solution that is 0 with the median
// pseudorange residual / c of that system's satellites. 0 when the solution has no status
// (or an argument is null), else 1.
ORBILINK_API int getClkBk(const prcopt *opt, sol *s, const obsd *obs, const double *rs, const double *dts,
                          int n, const uint8_t *svh, const navt *nav);
// The per-satellite output step into the state list and the solution's satellite list; alm may
// be null. 0 when the solution has no status (or an argument is null), else 1.
ORBILINK_API int getsatoutinfo(const prcopt *opt, sol *s, Ssatlist *list, const obsd *obs, const double *rs,
                               const double *dts, int n, const uint8_t *svh, const navt *nav,
                               const orbsol_alm *alm);

// Static averaging of fixed positions: with the static switch 1 and a history of at least 9
// fixes within 0.04 m of their mean, a fixed solution joins the running average (weight
// 1/(count + 1), at most 1/36000); any other condition zeroes the average. The caller advances
// the count. Returns 1.
ORBILINK_API int augstaticresult(const sol *s, int *count, double *avg, int isstatic);

ORBILINK_C_END
