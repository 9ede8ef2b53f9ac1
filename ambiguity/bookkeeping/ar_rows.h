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

#ifdef __cplusplus
namespace orbilink::detail {
// The float ambiguities and their covariance through the rows D of the list: a += D x (a as the
// caller has it, zeros for the sums from zero), DP = D P (nrow x nx, column-major) and
// Q = DP D' (nrow x nrow), P being nx x nx. DP and Q are written whole, each element the sum from
// zero of its terms in the list's order: a row's first term is added onto 0.0 in place of a
// clearing pass first.
void dd_products(const SparseEntryList &list, const double *x, const double *P, int nx, int nrow, double *a,
                 double *Q, double *DP);
}  // namespace orbilink::detail
#endif
