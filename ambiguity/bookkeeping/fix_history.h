// Fix history of one float filter: the per-satellite run counts of fixed integers kept in the
// filter's satellite entries, the per-family history of accepted fixes, and the unfix marks.
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "base/records/work_records.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_FIXRUN_MAX 34  // largest run count of a fixed integer

// Records the integers of an accepted fix of the context's family (one double per `sel`
// entry) into the satellite entries and the family's fix epoch; 0 when `armode` is not 1..3.
ORBILINK_API int recordamb(ftrinfo *sats, int nsat, ArFixHistory *hist, const ArContext *ctx,
                           const double *fixed, const ddobs *dd);
// Epoch bookkeeping after an attempt; `bits`: 4 an N-level fix was accepted, 2 together with 4
// through the wide-lane context. The AR side of the holder is its `block` (ArUltState). 0 when
// `armode` is not 1..3 or the AR side is missing.
ORBILINK_API int updatefixinfo(ftrinfo *sats, int nsat, UltAR *ult, const ddobs *dd, uint32_t bits);
// Clears every unfix mark that an existing slot points to; 1.
ORBILINK_API int restunfixmark(ftrinfo *sats, int nsat);
// The candidate's epoch and fixed position; 1.
ORBILINK_API int udhisambbaseinfo(int64_t time, double sec, const double *pos, ArCand *cand);

ORBILINK_C_END
