// The engine's per-epoch observation records (`obsd`, the counted list `obs`) and the small
// functions that initialise, allocate, copy, merge and free them, the codec epoch
// (`nvxlib_gnss_obs`, defined with the codec records), time values, and the initialisation and
// copies of the float filter's records.
//
// Results: 0 success, -1 for a null pointer (or a failed allocation), unless noted.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "codec/records/obs_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_OBS_NSLOT 4   // signal slots of one obsd
#define NVX_OBS_NBAND 7   // band entries of one obsd

// Loss-of-lock bits of a slot, as the receiver's decoder gives them.
#define NVX_LLI_SLIP 0x01     // lock lost (u-blox: also a change of the half-cycle correction)
#define NVX_LLI_HALFCYC 0x02  // half cycle of the phase unresolved

// Integer-millisecond marks of a base observation (`flag`): whole milliseconds missing from
// its ranges, to be restored from the rover's range before differencing.
#define NVX_INTMS_SYSTEM 1  // whole units of the system's range ambiguity (two ms for GLONASS)
#define NVX_INTMS_ANY 2     // whole milliseconds, any system

// Observations of one satellite at one epoch.
typedef struct obsd {
  nvxlib_time time;                  // epoch time
  uint8_t sat;                       // satellite number 1..174
  uint8_t rcv;                       // 1 rover, 2 base, 0 a record that only names a satellite
  uint8_t flag;                      // integer-millisecond mark (NVX_INTMS_*), 0 none
  uint8_t nsig;                      // signal slots in use
  uint8_t maxsig;                    // signal slots available (4; 0 in a name-only record)
  int16_t bandidx[NVX_OBS_NBAND];    // slot of each band entry, -1 none
  uint8_t SNR[NVX_OBS_NSLOT];        // dB-Hz
  uint8_t LLI[NVX_OBS_NSLOT];
  uint8_t code[NVX_OBS_NSLOT];       // observation code number
  double L[NVX_OBS_NSLOT];           // carrier phase (cycles), 0 when absent
  double P[NVX_OBS_NSLOT];           // pseudorange (m), 0 when absent
  float D[NVX_OBS_NSLOT];            // Doppler (Hz)
  float aux[NVX_OBS_NSLOT];
  nvxlib_time sliptime[NVX_OBS_NSLOT];  // last single-difference cycle slip
} obsd;

// Counted list of obsd; `data` belongs to the list (general allocator table).
typedef struct obs {
  int32_t n;
  int32_t nmax;
  nvxlib_time time;
  obsd *data;
} obs;

ORBILINK_API int nvxlib_init_time(nvxlib_time *t);
ORBILINK_API int nvxlib_init_time_rtk(nvxlib_time *t);
ORBILINK_API int nvxlib_copy_time(const nvxlib_time *src, nvxlib_time *dst);
ORBILINK_API int nvxlib_copy_time_rtk(const nvxlib_time *src, nvxlib_time *dst);
ORBILINK_API int nvxlib_copy_time_to_rtk(const nvxlib_time *src, nvxlib_time *dst);
ORBILINK_API int nvxlib_copy_time_from_rtk(const nvxlib_time *src, nvxlib_time *dst);

ORBILINK_API int nvxlib_init_obsd(obsd *o);
ORBILINK_API int nvxlib_copy_obsd(const obsd *src, obsd *dst);
// Initialises the first n records (when data exists) and sets n and nmax to 0; data stays.
ORBILINK_API int nvxlib_init_obs(obs *list);
// Allocates count initialised records; does not free an existing array. -1 also for count < 1.
ORBILINK_API int nvxlib_malloc_obs(obs *list, int count);
ORBILINK_API int nvxlib_free_obs(obs *list);
// Mode 0 always rebuilds the target; other modes reuse a target array large enough.
ORBILINK_API int nvxlib_copy_obs(const obs *src, obs *dst, int mode);
// First list's records, then the second's, into a caller array of the given capacity.
ORBILINK_API int nvxlib_merge_obsd_sim(const obs *first, const obs *second, obsd *out, int capacity);

// 1 allocated, 0 for a null record or a count <= 0 (nsat 0); -1 when the allocation failed.
ORBILINK_API int nvxlib_malloc_nvxlib_gnss_obs(nvxlib_gnss_obs *epoch, int count);
// 1 freed, 0 for null.
ORBILINK_API int nvxlib_free_nvxlib_gnss_obs(nvxlib_gnss_obs *epoch);
// 1 copied; 0 for a null record or an empty source (target unchanged); -1 when an allocation
// failed (target left empty).
ORBILINK_API int nvxlib_copy_gnss_obs(const nvxlib_gnss_obs *src, nvxlib_gnss_obs *dst);

ORBILINK_API int nvxlib_init_empty_sdobs(sdobs *sd);
ORBILINK_API int nvxlib_init_ftrinfo(ftrinfo *entry);
ORBILINK_API int nvxlib_copy_ftrinfo_rtk(const ftrinfo *src, ftrinfo *dst);
// Copies a filter state into an already created one; -1 also when the target's capacities
// are smaller than the source's (nothing is copied then).
ORBILINK_API int nvxlib_copy_deep_ftrfixinfo(const FtrFixInfo *src, FtrFixInfo *dst);

ORBILINK_C_END
