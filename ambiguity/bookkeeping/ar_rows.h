// The rows of one fix attempt: the sparse transformation from the filter states to the
// double-difference ambiguities and parameters that the attempt tries to fix.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

typedef struct SparseEntry {
  int32_t col;  // state position
  int32_t row;
  double val;
} SparseEntry;

// The caller provides the entries. `capacity` (when above 0) bounds what a fill writes: a fill
// that would need more entries writes none and only counts.
typedef struct SparseEntryList {
  int32_t count;
  SparseEntry *entries;
  int32_t capacity;
} SparseEntryList;

// Counts (output arrays null) or fills the rows: the global parameters 0..8, then per
// satellite entry its base-frequency ambiguity, its wide-lane combinations and its ionosphere
// state. Returns the number of ambiguity rows (single-frequency and wide-lane) and writes the
// number of all rows to *nrow; -1 when the list already holds entries (reset `count` to 0
// between the counting and the filling call).
ORBILINK_API int cbmat_sparse(const ftrinfo *sats, const int16_t *ix, int nx, int nsat, int idbase,
                              SparseEntryList *list, uint8_t *types, uint8_t *satsout, uint8_t *fixable,
                              int *nrow);

ORBILINK_C_END
