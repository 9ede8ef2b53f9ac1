// State-vector growth and shrinking over the id map of a float filter state.
#include "estimation/filter/state_vector.h"

#include <string.h>

#include <algorithm>

#include "base/platform/platform.h"
#include "estimation/filter/matrix_layout.hpp"

using orbilink::filter::relay_grow;
using orbilink::filter::remove_row_col;
using orbilink::filter::reset_row_col;

namespace {

// Keeps a packed state vector x, its covariances P and Pp and the id-to-position map ix in step
// while parameters come and go. A new id takes position nx, after which both covariances are
// re-laid from the old leading dimension to the new one. expandx does both halves; expandx_index
// does only the first, so the matrices keep their old layout until expandx_P runs. Removal closes
// the gap in x, map and covariances together, and ShrinkParamList does so for many ids on bare
// arrays.
bool valid_id(const FtrFixInfo *ftr, int id) { return ftr && ftr->ix && id >= 0 && id < ftr->maxind; }

// Reallocates one array to `count` doubles; false (the old block kept) on failure.
bool realloc_doubles(double **p, uint64_t count) {
  void *q = nvxlib_get_allocator()->realloc(*p, count * sizeof(double));
  if (!q) return false;
  *p = static_cast<double *>(q);
  return true;
}

// Sets the capacity to `cap` slots. The capacity moves only when every array has been
// reallocated, so a failure leaves the record consistent at its old capacity.
bool grow_to(FtrFixInfo *ftr, int64_t cap) {
  const uint64_t sq = static_cast<uint64_t>(cap) * static_cast<uint64_t>(cap);
  if (!realloc_doubles(&ftr->x, static_cast<uint64_t>(cap))) return false;
  // Slots from nx up are zeroed here because realloc leaves the added memory undefined.
  for (int64_t i = ftr->nx; i < cap; i++) ftr->x[i] = 0.0;
  // A null P or Pp stays null; realloc on it would allocate an uninitialised matrix.
  if (ftr->P && !realloc_doubles(&ftr->P, sq)) return false;
  if (ftr->Pp && !realloc_doubles(&ftr->Pp, sq)) return false;
  ftr->maxnx = static_cast<int32_t>(cap);
  return true;
}

// Adds NVX_FTR_GROW slots.
bool grow(FtrFixInfo *ftr) { return grow_to(ftr, static_cast<int64_t>(ftr->maxnx) + NVX_FTR_GROW); }

// Steps 1-3 of adding an id: -1 refused, 0 already present, 1 appended.
int append_id(FtrFixInfo *ftr, int id) {
  if (!valid_id(ftr, id)) return -1;
  if (ftr->ix[id] >= 0) return 0;
  // Growth comes before the map is written, so a failed allocation leaves the id without a
  // position.
  if (ftr->nx >= ftr->maxnx && !grow(ftr)) return -1;
  if (!ftr->x) return -1;
  ftr->ix[id] = static_cast<int16_t>(ftr->nx);
  ftr->x[ftr->nx] = 0.0;
  ftr->nx++;
  return 1;
}

// Both arrays need room for nx x nx doubles by now; relay_grow passes over a null one.
void relay_covariances(FtrFixInfo *ftr, int nx_before) {
  relay_grow(ftr->P, nx_before, ftr->nx);
  relay_grow(ftr->Pp, nx_before, ftr->nx);
}

// Removed positions of ShrinkParamList, sorted; false when an id is refused (code 3) or named
// twice (code 4, in *code).
bool removed_positions(const int *ids, int count, int map_len, const int16_t *map, int nx, int16_t *pos,
                       int *code) {
  *code = 3;
  if (count > NVX_SHRINK_MAXIDS) return false;
  for (int i = 0; i < count; i++) {
    if (ids[i] < 0 || ids[i] >= map_len) return false;
    const int p = map[ids[i]];
    if (p < 0 || p >= nx) return false;
    pos[i] = static_cast<int16_t>(p);
  }
  // Sorted order is what the duplicate test, the binary search and the merge-like walks in
  // ShrinkParamList rely on.
  std::sort(pos, pos + count);
  *code = 4;
  // Positions are compared, not ids, so two ids mapped to one position also give code 4.
  return std::adjacent_find(pos, pos + count) == pos + count;
}

}  // namespace

extern "C" {

int expandx(FtrFixInfo *ftr, int id) {
  const int r = append_id(ftr, id);
  if (r <= 0) return r;
  // append_id has already raised nx by one, so nx - 1 is the dimension the matrices still have.
  relay_covariances(ftr, ftr->nx - 1);
  return 0;
}

int expandx_index(FtrFixInfo *ftr, int id) { return append_id(ftr, id) < 0 ? -1 : 0; }

int expandx_P(FtrFixInfo *ftr, int nx_before) {
  if (!ftr) return -1;
  if (nx_before >= ftr->nx) return 0;
  // With three ids added to 5 states, nx_before is 5 and the 5 x 5 block becomes 8 x 8. A negative
  // value counts as 0, which zeroes the whole matrix.
  relay_covariances(ftr, std::max(nx_before, 0));
  return 1;
}

int shrinkx(FtrFixInfo *ftr, int id, uint8_t *flags) {
  if (!valid_id(ftr, id)) return -1;
  const int nx = ftr->nx, pos = ftr->ix[id];
  if (pos < 0 || pos >= nx) return 0;
  if (ftr->x) {
    memmove(ftr->x + pos, ftr->x + pos + 1, sizeof(double) * static_cast<size_t>(nx - 1 - pos));
    ftr->x[nx - 1] = 0.0;
  }
  if (flags) {
    memmove(flags + pos, flags + pos + 1, static_cast<size_t>(nx - 1 - pos));
    flags[nx - 1] = 0;
  }
  ftr->ix[id] = -1;
  // Removing position 2 of 5 turns positions 3 and 4 into 2 and 3; absent ids hold negative values
  // and are left alone.
  for (int k = 0; k < ftr->maxind; k++)
    if (ftr->ix[k] > pos) ftr->ix[k]--;
  // The matrices are still laid out with the old nx, so the saved count is passed here.
  remove_row_col(ftr->P, nx, pos);
  remove_row_col(ftr->Pp, nx, pos);
  ftr->nx = nx - 1;
  return 0;
}

int ShrinkParamList(const int *ids, int count, int map_len, int16_t *map, double *x, double *P, uint8_t *flags,
                    int *nx) {
  if (count <= 0) return 1;
  if (!ids || !map || !nx || *nx - count < 1) return 2;
  const int n = *nx, m = n - count;
  int16_t pos[NVX_SHRINK_MAXIDS];
  int code = 0;
  if (!removed_positions(ids, count, map_len, map, n, pos, &code)) return code;
  const int16_t *end = pos + count;
  // Map: removed ids become -1, kept ones drop by the number of removed positions below them.
  for (int k = 0; k < map_len; k++) {
    const int16_t v = map[k];
    if (v < 0 || v >= n) continue;
    // With positions 1 and 4 removed, v = 5 has two below it and becomes 3, v = 2 becomes 1, and v
    // = 4 is found and becomes -1.
    const int16_t *lo = std::lower_bound(static_cast<const int16_t *>(pos), end, v);
    map[k] = (lo != end && *lo == v) ? static_cast<int16_t>(-1) : static_cast<int16_t>(v - (lo - pos));
  }
  // Forward compaction of x, flags and the kept block of P.
  int j = 0;
  const int16_t *r = pos;
  int64_t t = 0;
  for (int i = 0; i < n; i++) {
    if (r != end && *r == i) {
      r++;
      continue;
    }
    if (x) x[j] = x[i];
    if (flags) flags[j] = flags[i];
    if (P) {
      // The row cursor starts again for each kept column, while t runs on through all of them.
      const int16_t *rr = pos;
      for (int q = 0; q < n; q++) {
        if (rr != end && *rr == q) {
          rr++;
          continue;
        }
        // t never passes the read index, so the forward copy overwrites only elements already read
        // or dropped.
        P[t++] = P[q + static_cast<int64_t>(i) * n];
      }
    }
    j++;
  }
  *nx = m;
  return 0;
}

void initx_excar(double *P, double *x, int n, int i, double value, double var) {
  if (!x || i < 0) return;
  // x is written even for i at or beyond n, so it must reach index i; n bounds only the work on P.
  x[i] = value;
  if (P && n >= 1 && i < n) reset_row_col(P, n, i, var);
}

int delmatrow(double *M, int rows, int cols, int k, double *work) {
  (void)work;
  if (!M || k < 0 || k >= rows || cols < 0) return -1;
  int64_t t = 0;
  // For 3 x 2 and k = 1, elements 0, 2, 3 and 5 move to 0..3; writing never overtakes reading.
  for (int j = 0; j < cols; j++)
    for (int i = 0; i < rows; i++)
      if (i != k) M[t++] = M[i + static_cast<int64_t>(j) * rows];
  return 1;
}

int delmatcolumn(double *M, int rows, int cols, int k) {
  if (!M || k < 0 || k >= cols || rows < 0) return -1;
  // Source and target can overlap, hence memmove; for the last column the length is zero.
  memmove(M + static_cast<int64_t>(k) * rows, M + static_cast<int64_t>(k + 1) * rows,
          sizeof(double) * static_cast<size_t>(rows) * static_cast<size_t>(cols - 1 - k));
  return 1;
}

int adjustp_expand(double *M, int n, int m) {
  if (!M || m < n || n < 0) return -1;
  relay_grow(M, n, m);
  return 0;
}

int adjustp_shrink(void) { return 0; }

void udposstatic_geoexcar(const int16_t *ind, double *P, double *x, int n, const sol *solution) {
  if (!ind || !x || !solution) return;
  // Standard deviations of 10 m and 30 m per axis.
  const double var = solution->stat == 4 ? 100.0 : 900.0;
  for (int k = 0; k < 3; k++) {
    const int i = ind[k];
    if (i < 0) continue;
    x[i] = solution->posvel[k];
    // Each reset clears just its own row and column, so variances set for earlier axes survive.
    if (P && n >= 1 && i < n) reset_row_col(P, n, i, var);
  }
}

}  // extern "C"

bool orbilink::filter::reserve_states(FtrFixInfo *ftr, int capacity) {
  if (!ftr || !ftr->x) return false;
  // Growth goes to exactly the requested capacity, without the extra slots that grow adds.
  return capacity <= ftr->maxnx || grow_to(ftr, capacity);
}
