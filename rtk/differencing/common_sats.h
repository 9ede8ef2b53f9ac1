// Per-epoch services around the differencing: satellites common to rover and base with the
// repair of base ranges missing their whole milliseconds, the SNR histories and low-SNR
// counters of the satellite list, the copy of a double-difference set as a time-differenced
// datum and the rule that keeps GPS and GLONASS to their first three frequency slots.
#pragma once

#include <stdint.h>

#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/ssat.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

// Satellites common to obs[0..nr) (rover) and obs[nr..nr+nb) (base), both sorted by satellite
// number and known to the satellite list; their numbers and rover and base indices go to sat,
// iu, ib (capacity NVX_MAXSAT). A flagged base observation gets the whole milliseconds of the
// rover's range; one that cannot be repaired loses its ranges. Returns the count; 0 for
// nr < 1 or nb < 1. `opt` is not read.
ORBILINK_API int selsat_ee(Ssatlist *ssats, obsd *obs, int nr, int nb, const prcopt *opt, int *sat, int *iu, int *ib,
                           const navt *nav);
// SNR histories: rover frequency f into history f, base into f + 5. Returns 1.
ORBILINK_API int recordsnr(Ssatlist *ssats, const obsd *obs, int n);
// Rough screening of an epoch's common ranges against the base position: a hook that rejects
// nothing yet (always 0, nothing changed).
ORBILINK_API int roughrobust(const double *basepos, nvxlib_time t, const obsd *obs, const int *iu, const int *ib,
                             const int *sat, int n);
// Low-SNR flags and counters of the observations of receiver rcv (1 rover, 2 base). Returns 1.
ORBILINK_API int detectSNRAbnormalByEmprical(Ssatlist *ssats, const obsd *obs, int n, int rcv);
// Clears dst, copies the per-epoch part of src and stores src's epoch as dst's datum time.
ORBILINK_API ddobs *gettdf(const ddobs *src, ddobs *dst);
// 1 when equation type `type` may be used for system bit `sys`.
ORBILINK_API int ishighfreqok(int sys, int type);

ORBILINK_C_END
