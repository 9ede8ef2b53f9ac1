// Placeholder faster processor (see pending_faster.h).
#include "control/rtktc/pending_faster.h"

#include "base/platform/platform.h"

extern "C" {

// Supplies the faster processor's functions with no engine behind them: creation allocates a
// zeroed handle, release frees it and clears the caller's pointer, and the process call does no
// work.
nvxlib_faster_processor *nvxlib_create_faster_processor(void) {
  return static_cast<nvxlib_faster_processor *>(nvxlib_get_allocator()->calloc(1, sizeof(nvxlib_faster_processor)));
}

int nvxlib_release_faster_processor(nvxlib_faster_processor **h) {
  if (!h || !*h) return -1;
  nvxlib_get_allocator()->free(*h);
  *h = nullptr;
  return 0;
}

// Accepts options without keeping them, so getopt still gives null afterwards.
int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt) { return h && opt ? 0 : -1; }
prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *) { return nullptr; }
sol *nvxlib_faster_getsol(nvxlib_faster_processor *) { return nullptr; }
Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *) { return nullptr; }
int nvxlib_faster_process(nvxlib_faster_processor *, rtk_ex *, FRTControl *, const navt *, const orbsol_alm *,
                          const nvxlib_ekf_state *) {
  return -1;
}

}  // extern "C"
