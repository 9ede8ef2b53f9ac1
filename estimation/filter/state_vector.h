// Growth and shrinking of a float filter's state vector: adding and removing parameters by id
// through the id map of `FtrFixInfo`, with the covariances `P` and `Pp` kept compact
// (column-major, leading dimension nx) and every element of the kept states in place; setting
// one state's value and variance; and the small matrix helpers behind them.
#pragma once

#include <stdint.h>

#include "base/records/solution.h"
#include "orbilink_export.h"
#include "base/records/dd_filter.h"

ORBILINK_C_BEGIN

#define NVX_FTR_GROW 20        // slots added when a full state vector grows
#define NVX_SHRINK_MAXIDS 259  // ids one ShrinkParamList call handles

// Adds parameter id as the last state (value 0, zero row and column in P and Pp); 0 added or
// already present, -1 for a null record, an id outside 0..maxind-1 or a failed growth (the
// record then keeps its previous arrays and capacity).
ORBILINK_API int expandx(FtrFixInfo *ftr, int id);
// As expandx without re-laying the covariances; follow a batch with one expandx_P call.
ORBILINK_API int expandx_index(FtrFixInfo *ftr, int id);
// Re-lays P and Pp from leading dimension nx_before to the current nx, new rows and columns
// zero. -1 null record, 0 nothing to do (nx_before >= nx), 1 re-laid.
ORBILINK_API int expandx_P(FtrFixInfo *ftr, int nx_before);
// Removes parameter id; x, the optional per-state flags, the map and both covariances are
// compacted, the vacated slot of x (and of flags) becomes 0. 0 removed or absent, -1 for a
// null record or an id outside 0..maxind-1.
ORBILINK_API int shrinkx(FtrFixInfo *ftr, int id, uint8_t *flags);
// Removes the states of `count` ids at once. The whole list is checked before anything
// changes: 1 empty list, 2 fewer than one state would remain, 3 an id outside 0..map_len-1,
// absent or beyond the state count (or more than NVX_SHRINK_MAXIDS ids), 4 an id named twice;
// 0 done, *nx lowered by count. P (nx x nx, may be null) is left compact with the new nx.
ORBILINK_API int ShrinkParamList(const int *ids, int count, int map_len, int16_t *map, double *x, double *P,
                                 uint8_t *flags, int *nx);
// x[i] = value; for n >= 1 and 0 <= i < n row and column i of the n x n P become 0 and
// P(i,i) = var.
ORBILINK_API void initx_excar(double *P, double *x, int n, int i, double value, double var);
// Deletes row k of the rows x cols column-major M in place, leaving leading dimension rows-1.
// The work buffer is not needed (may be null). 1, or -1 for a null M or k outside 0..rows-1.
ORBILINK_API int delmatrow(double *M, int rows, int cols, int k, double *work);
// Deletes column k in place (later columns move down). 1, or -1 for a null M or k outside
// 0..cols-1.
ORBILINK_API int delmatcolumn(double *M, int rows, int cols, int k);
// Re-lays the n x n M (which holds m x m doubles) as m x m with zero new rows and columns.
// 0 done or m = n; -1 for a null M or m < n.
ORBILINK_API int adjustp_expand(double *M, int n, int m);
ORBILINK_API int adjustp_shrink(void);
// Writes the solution's ECEF position into the states of ids 0, 1, 2 (found through ind) and,
// for n >= 1, resets their rows and columns of P with variance 100 m^2 for a DGPS solution
// (status 4) and 900 m^2 otherwise.
ORBILINK_API void udposstatic_geoexcar(const int16_t *ind, double *P, double *x, int n, const sol *solution);

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::filter {
// Gives the state vector and covariances room for at least `capacity` states (kept states in
// place); false, with the record at its old capacity, when an allocation fails.
bool reserve_states(FtrFixInfo *ftr, int capacity);
}  // namespace orbilink::filter
#endif
