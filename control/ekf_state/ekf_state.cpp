// Creation and release of EKF-state snapshots.
#include "control/ekf_state/ekf_state.h"

#include <string.h>

#include "base/platform/platform.h"

namespace {

void *zeroed(uint64_t count, uint64_t size) {
  if (count == 0) return nullptr;
  return nvxlib_get_allocator()->calloc(count, size);
}

}  // namespace

extern "C" {

nvxlib_ekf_state *nvxlib_ekf_state_create(int maxnx, int maxind) {
  if (maxnx < 0 || maxind < 0) return nullptr;
  auto *s = static_cast<nvxlib_ekf_state *>(zeroed(1, sizeof(nvxlib_ekf_state)));
  if (!s) return nullptr;
  s->maxnx = maxnx;
  s->maxind = maxind;
  // Widened before squaring: at maxnx 50000, n * n is 2500000000, beyond a 32-bit int.
  const uint64_t n = static_cast<uint64_t>(maxnx);
  if (maxnx > 0) {
    s->x = static_cast<double *>(zeroed(n, sizeof(double)));
    s->P = static_cast<double *>(zeroed(n * n, sizeof(double)));
    s->P2 = static_cast<double *>(zeroed(n * n, sizeof(double)));
  }
  // Zeroed entries read as position 0, not as the absent mark -1, so the map means nothing until
  // filled.
  if (maxind > 0) s->index = static_cast<int16_t *>(zeroed(static_cast<uint64_t>(maxind), sizeof(int16_t)));
  // A null array is a failure only when its capacity is above zero.
  if ((maxnx > 0 && (!s->x || !s->P || !s->P2)) || (maxind > 0 && !s->index)) {
    nvxlib_ekf_state_release(s);
    return nullptr;
  }
  return s;
}

// Also takes a half-built record from create, where calloc left unset pointers null. The arrays go
// first, as the record holds their addresses.
void nvxlib_ekf_state_release(nvxlib_ekf_state *s) {
  if (!s) return;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (s->x) a->free(s->x);
  if (s->P) a->free(s->P);
  if (s->P2) a->free(s->P2);
  if (s->index) a->free(s->index);
  a->free(s);
}

}  // extern "C"
