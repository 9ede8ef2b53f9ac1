// Antenna phase-centre files: ANTEX (".atx") and NGS antenna calibration files read into a
// growable set of `pcv` records, and the search of a satellite or receiver antenna in the set.
#pragma once

#include <stdint.h>

#include "base/records/prcopt.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Growable set of antenna records; grows by 256 records through the general allocator table.
typedef struct pcvset {
  int32_t n, nmax;
  pcv *pcv;
} pcvset;

// Appends the file's antennas to the set: 1 after reading, 0 when the file cannot be opened.
// A name ending in ".atx" or ".ATX" is read as ANTEX, any other as an NGS calibration file.
ORBILINK_API int readpcv(const char *file, pcvset *set);
// Satellite antenna (sat != 0) valid at time, or receiver antenna (sat 0) of the type text
// "ANTENNA RADOME"; null when none matches.
ORBILINK_API pcv *searchpcv(int sat, const char *type, nvxlib_time time, const pcvset *set);
// Releases the set's records; count and capacity 0.
ORBILINK_API void nvxlib_free_pcvset(pcvset *set);

ORBILINK_C_END
