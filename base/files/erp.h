// Earth rotation parameters from IGS ERP files and their interpolation at a time.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct erprow {
  double mjd;       // modified Julian date (days, UTC)
  double xp, yp;    // pole offsets (rad)
  double xpr, ypr;  // pole rates (rad/day)
  double ut1_utc;   // UT1 - UTC (s)
  double lod;       // length of day excess (s)
} erprow;

// Growable set of rows (capacity starts at 128 and doubles).
typedef struct erp {
  int32_t n, nmax;
  erprow *data;
} erp;

// Appends the rows of an IGS ERP file: 1 after reading, 0 when the file cannot be opened or an
// allocation fails (the set is then released and emptied).
ORBILINK_API int readerp(const char *file, erp *set);
// {xp, yp (rad), UT1-UTC (s), LOD (s)} at GPS time t: 1, or 0 for an empty set.
ORBILINK_API int geterp(const erp *set, nvxlib_time t, double *erpv);
// Releases the rows; count and capacity 0.
ORBILINK_API void nvxlib_free_erp(erp *set);

ORBILINK_C_END
