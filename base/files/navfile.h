// Navigation data files and upkeep of the navigation store: the comma-separated ephemeris file
// (one line per stored Kepler ephemeris and a closing "IONUTC" line), removal of duplicate
// ephemerides, release of the store's arrays, and release of an observation list.
#pragma once

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Array selection bits of freenav.
#define NVXLIB_FREENAV_EPH 0x01   // both Kepler ephemeris arrays
#define NVXLIB_FREENAV_GEPH 0x02  // GLONASS ephemerides
#define NVXLIB_FREENAV_SBS 0x04   // SBAS records
#define NVXLIB_FREENAV_ALM 0x20   // almanacs

// Reads the file's ephemerides into the store's Kepler array (one entry per satellite, within
// the array's capacity): 1 after reading, 0 when the file cannot be opened.
ORBILINK_API int readnav(const char *file, navt *nav);
// Writes every stored Kepler ephemeris with a transmission time: 1, 0 when the file cannot be
// created.
ORBILINK_API int savenav(const char *file, const navt *nav);
// Sorts the ephemeris arrays and removes duplicates; capacities shrink to the counts.
ORBILINK_API void uniqnav(navt *nav);
// Releases the arrays selected by the option bits; their counts and capacities become 0.
ORBILINK_API void freenav(navt *nav, int opt);
// Empties the list: count and capacity 0. The records are not released and `data` is left as it
// is, for the caller to release through the general allocator table (nvxlib_free_obs releases
// them).
ORBILINK_API void nvxlib_freeobs(obs *list);

ORBILINK_C_END
