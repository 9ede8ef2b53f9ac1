// Steps shared by the epoch-difference adjustments (double-difference and rover-only): the
// solve into the element's current result, the bounded result list, keeping the unexcluded
// equations and the robust buffer taken for the iterations.
#pragma once

#include <math.h>
#include <string.h>

#include "estimation/adjust_buffers.h"
#include "estimation/robust_lsq.h"
#include "fast/tdf/adjust_records.h"

namespace orbilink::tdf {

// Solves the working set into mid.cur; false when the solve fails.
inline bool solve_set(tdf_cmnsolve_element &e) {
  const int m = e.eq.n;
  adj_result &r = e.mid.cur;
  memset(&r, 0, sizeof r);
  if (lsq_p_fast_spt(e.eq.A, e.eq.w, e.eq.y, 3, m, r.x, r.Q, &r.s0, &r.rms, e.mid.res, nullptr) != 0) return false;
  if (!isfinite(r.x[0]) || !isfinite(r.x[1]) || !isfinite(r.x[2]) || !isfinite(r.rms)) return false;
  if (m <= 3) r.s0 = 100000.0;
  e.mid.used = m;
  return true;
}

// Appends the result; a full list drops its oldest.
inline void append_result(adj_result_list &l, const adj_result &r) {
  if (l.capacity < 1) return;
  if (l.count >= l.capacity) {
    memmove(l.res, l.res + 1, static_cast<size_t>(l.capacity - 1) * sizeof(adj_result));
    l.count = l.capacity - 1;
  }
  l.res[l.count++] = r;
}

// Keeps the unexcluded equations of the working set.
inline void keep_left(tdf_cmnsolve_element &e, const int32_t *order) {
  if (getLeftEqAfterRobust(&e, order, &e.mid, &e.eq2) > 0) copy_eqcmn(&e.eq2, &e.eq);
  else e.eq.n = 0;
}

inline void clear_excl(tdf_cmnsolve_element &e) {
  for (int i = 0; i < e.mid.capacity; ++i) e.mid.excl[i] = 0;
}

// Robust buffer for the iterations, returned to its table by endAdjRobustBuffer.
struct RobustBuffer {
  AdjRobustBuffer b{};
  explicit RobustBuffer(int m) { initAdjRobustBuffer(&b, m, 3); }
  ~RobustBuffer() { endAdjRobustBuffer(&b); }
  RobustBuffer(const RobustBuffer &) = delete;
  RobustBuffer &operator=(const RobustBuffer &) = delete;
  AdjRobustBuffer *get() { return b.R ? &b : nullptr; }
};

}  // namespace orbilink::tdf
