// Internals shared by the run-time-state filter's sources: id lookup, logged INS-table arrays,
// the transition-block bookkeeping and the covariance kernels of the updates.
#pragma once

#include <stdint.h>

#include "base/platform/logger.h"
#include "estimation/ekf/ekf.h"

namespace orbilink::ekf {

inline constexpr const char *kMatError = "ERROR[%s] matrix memory allocation error: n=%d,m=%d\r\n";

inline int64_t at(int64_t i, int64_t j, int64_t rows) { return i + j * rows; }

// A message on the inertial channel (0) at the level its text begins with.
template <typename... A>
void log_ins(int level, const char *fmt, A... args) {
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, level, fmt, args...);
}

// rows x cols elements of T from the INS table (zero-filled when asked), logged under "ins_mat"
// when memory is short; null for an empty shape.
void *ins_array(int rows, int cols, int64_t elem_size, bool zeroed);
template <typename T>
T *ins_array(int rows, int cols, bool zeroed = false) {
  return static_cast<T *>(ins_array(rows, cols, sizeof(T), zeroed));
}

// True when id names a logical id of the record.
inline bool id_valid(const ins_ekf *e, int id) { return e && e->ind && id >= 0 && id < e->maxind; }
// Position of a present id, -1 when the id is absent or out of range.
inline int pos_of(const ins_ekf *e, int id) { return id_valid(e, id) ? e->ind[id] : -1; }

// Number of present ids below `bound`.
int count_below(const ins_ekf *e, int bound);
// Recounts nF; when it grows past the block's allocation, F and its two work areas are
// re-allocated (F is then the identity). False when that allocation fails.
bool refresh_block(ins_ekf *e);
// Position of id inside the transition block, -1 when the id is not covered by it.
int block_pos(const ins_ekf *e, int id);

// True when the measurement arrays and work areas of an update are there.
bool update_ready(const ins_ekf *e);
// z := z - H x over the nz rows.
void innovation(ins_ekf *e);
// Inverts the nz x nz S in place with the record's work; 0 or -1 (singular, or no work).
int invert_S(ins_ekf *e, double *S);
// K := P H^T S^-1 from the record's PHt and the inverted S.
void gain(ins_ekf *e, const double *Sinv);
// x := x + K v (v = z after innovation).
void add_correction(ins_ekf *e, double *x);
// P := P - K (H P), the lower triangle computed and mirrored onto the upper one.
void subtract_khp(ins_ekf *e);

}  // namespace orbilink::ekf
