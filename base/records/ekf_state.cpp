// EKF-state snapshots and their ring queue.
#include "base/records/ekf_state.h"

#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"

namespace {

// A zero count gives null without asking the allocator, so callers test the size before they read
// null as a failed allocation.
void *zeroed(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  return nvxlib_get_allocator()->calloc(count, size);
}

bool has_state(const nvxlib_ekf_state *s) { return s && s->time.time != 0; }

}  // namespace

extern "C" {

nvxlib_ekf_state *nvxlib_ekf_state_create(int maxnx, int maxind) {
  if (maxnx < 0 || maxind < 0) return nullptr;
  auto *s = static_cast<nvxlib_ekf_state *>(zeroed(1, sizeof(nvxlib_ekf_state)));
  if (!s) return nullptr;
  s->maxnx = maxnx;
  s->maxind = maxind;
  const uint64_t n = static_cast<uint64_t>(maxnx);
  if (maxnx > 0) {
    s->x = static_cast<double *>(zeroed(n, sizeof(double)));
    s->P = static_cast<double *>(zeroed(n * n, sizeof(double)));
    s->P2 = static_cast<double *>(zeroed(n * n, sizeof(double)));
  }
  if (maxind > 0) s->index = static_cast<int16_t *>(zeroed(static_cast<uint64_t>(maxind), sizeof(int16_t)));
  // A null array means failure only where its size is above zero. The record came zeroed, so
  // release can take it half built and frees just the arrays that exist.
  if ((maxnx > 0 && (!s->x || !s->P || !s->P2)) || (maxind > 0 && !s->index)) {
    nvxlib_ekf_state_release(s);
    return nullptr;
  }
  return s;
}

void nvxlib_ekf_state_release(nvxlib_ekf_state *s) {
  if (!s) return;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (s->x) a->free(s->x);
  if (s->P) a->free(s->P);
  if (s->P2) a->free(s->P2);
  if (s->index) a->free(s->index);
  a->free(s);
}

int nvxlib_ekf_state_copy(nvxlib_ekf_state *dst, const nvxlib_ekf_state *src) {
  if (!has_state(src)) return -1;
  // The capacities are compared, not the states in use: a source with nx 10 but maxnx 120 is
  // refused by a destination of maxnx 60.
  if (!dst || dst->maxnx < src->maxnx || dst->maxind < src->maxind || src->nx < 0 || src->nx > src->maxnx ||
      (src->nx > 0 && (!src->x || !src->P || !src->P2)) || (src->maxind > 0 && !src->index)) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] dst == NULL or dst memory to small\r\n",
                       "nvxlib_ekf_state_copy");
    return -1;
  }
  dst->valid = 0;
  // The whole map is reset because the source may have fewer ids: with 287 here and 100 there,
  // entries 100..286 stay -1. Since this precedes reading the source, dst and src must be
  // different records.
  for (int i = 0; i < dst->maxind; i++) dst->index[i] = -1;

  // Members by value, keeping the destination's arrays, capacities and navigation triple.
  double *x = dst->x, *P = dst->P, *P2 = dst->P2;
  int16_t *index = dst->index;
  const int32_t maxnx = dst->maxnx, maxind = dst->maxind;
  double triple[3];
  memcpy(triple, dst->nav_triple, sizeof triple);
  memcpy(dst, src, sizeof *dst);
  // The block copy has just put the source's pointers into dst. Without these restores both
  // records would own the same arrays, and the destination's own would be lost.
  dst->x = x;
  dst->P = P;
  dst->P2 = P2;
  dst->index = index;
  dst->maxnx = maxnx;
  dst->maxind = maxind;
  memcpy(dst->nav_triple, triple, sizeof triple);
  dst->valid = 0;

  // Each covariance is copied as one run of nx * nx values, so its columns must lie nx apart, not
  // maxnx: nx = 15 moves the first 225. Entries beyond the run keep their former content.
  const size_t n = static_cast<size_t>(src->nx);
  if (n > 0) {
    memcpy(dst->x, src->x, n * sizeof(double));
    memcpy(dst->P, src->P, n * n * sizeof(double));
    memcpy(dst->P2, src->P2, n * n * sizeof(double));
  }
  if (src->maxind > 0) memcpy(dst->index, src->index, static_cast<size_t>(src->maxind) * sizeof(int16_t));
  dst->valid = src->valid;
  return 0;
}

nvxlib_rq_ekf_state *nvxlib_rq_ekf_state_create(int n, int maxnx, int maxind) {
  if (n <= 0) return nullptr;
  auto *q = static_cast<nvxlib_rq_ekf_state *>(zeroed(1, sizeof(nvxlib_rq_ekf_state)));
  if (!q) return nullptr;
  q->slots = static_cast<nvxlib_ekf_state **>(zeroed(static_cast<uint64_t>(n), sizeof(nvxlib_ekf_state *)));
  if (!q->slots) {
    nvxlib_get_allocator()->free(q);
    return nullptr;
  }
  // Set before the slots are filled, so that a release after a failed slot walks the full array;
  // slots not yet made are null and are skipped.
  q->capacity = n;
  for (int i = 0; i < n; i++) {
    q->slots[i] = nvxlib_ekf_state_create(maxnx, maxind);
    if (!q->slots[i]) {
      nvxlib_rq_ekf_state_release(q);
      return nullptr;
    }
  }
  q->pushes = 0;
  // The difference pops - pushes is the number of free slots. With n = 4 it starts at 4 (empty),
  // and four pushes bring it to 0 (full).
  q->pops = static_cast<uint32_t>(n);
  return q;
}

int nvxlib_rq_ekf_state_release(nvxlib_rq_ekf_state *q) {
  if (!q) return 0;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (q->slots) {
    for (int i = 0; i < q->capacity; i++) nvxlib_ekf_state_release(q->slots[i]);
    a->free(q->slots);
  }
  a->free(q);
  return 0;
}

int nvxlib_rq_ekf_state_isfull(const nvxlib_rq_ekf_state *q) { return q && q->pushes == q->pops; }

int nvxlib_rq_ekf_state_isempty(const nvxlib_rq_ekf_state *q) {
  return !q || q->pops - q->pushes == static_cast<uint32_t>(q->capacity);
}

int nvxlib_rq_ekf_state_push(nvxlib_rq_ekf_state *q, const nvxlib_ekf_state *state) {
  if (!q || q->capacity <= 0 || nvxlib_rq_ekf_state_isfull(q)) return -1;
  // A refused copy must not advance the queue: the slot would hand out an older snapshot.
  if (nvxlib_ekf_state_copy(q->slots[q->pushes % static_cast<uint32_t>(q->capacity)], state) != 0) return -1;
  q->pushes++;
  return 0;
}

int nvxlib_rq_ekf_state_pop(nvxlib_rq_ekf_state *q, nvxlib_ekf_state *dst) {
  if (!q || q->capacity <= 0 || nvxlib_rq_ekf_state_isempty(q)) return -1;
  // The capacity offset in pops vanishes in the remainder: with capacity 4 the first pop has pops
  // = 4 and reads slot 0, where the first push wrote.
  nvxlib_ekf_state *slot = q->slots[q->pops % static_cast<uint32_t>(q->capacity)];
  // A refused copy leaves the snapshot queued, so the pop can be repeated with a large enough
  // destination.
  if (nvxlib_ekf_state_copy(dst, slot) != 0) return -1;
  // Cleared only after the copy, which carries the slot's valid value to dst.
  slot->valid = 0;
  q->pops++;
  return 0;
}

}  // extern "C"
