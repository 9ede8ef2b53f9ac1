// Placeholder processor objects (see pending_processors.h): records that hold what the
// controller reads, and process operations that answer "not available".
#include "control/rtktc/pending_processors.h"

#include "base/platform/platform.h"

namespace {

// Gives the controller processor handles it can create, wire together, query and release, while
// the process calls compute nothing. Handles come zeroed from the common allocator through zeroed
// and go back through release_handle, which also clears the caller's pointer. The fast processor
// is the one with real state: its options, solution and satellite list live in an RTKFast made at
// creation. The spp and rtd processors merely keep pointers to options and a solution owned
// elsewhere, and the fix processor keeps a pointer to a filter view.
template <class T>
T *zeroed(int n = 1) {
  return static_cast<T *>(nvxlib_get_allocator()->calloc(static_cast<uint64_t>(n), sizeof(T)));
}
void release(void *p) {
  if (p) nvxlib_get_allocator()->free(p);
}
// Frees the handle record alone; whatever it points to must be freed before this call or belong to
// someone else.
template <class T>
int release_handle(T **h) {
  if (!h || !*h) return -1;
  release(*h);
  *h = nullptr;
  return 0;
}

}  // namespace

extern "C" {

nvxlib_fast_processor *nvxlib_create_fast_processor(int nsys, int nfreq) {
  nvxlib_fast_processor *h = zeroed<nvxlib_fast_processor>();
  if (!h) return nullptr;
  // The three parts are allocated without a check in between; the single test below covers them,
  // and the release function skips those that are null.
  h->state = zeroed<RTKFast>();
  h->inner = zeroed<nvxlib_innerbuff>();
  h->queue = zeroed<uint8_t>(16 * NVX_MIDINFO_MAXSZ);
  // InitRTKFast runs only when the three allocations succeeded. On failure the release clears h as
  // well, hence the explicit null return.
  if (!h->state || !h->inner || !h->queue || !InitRTKFast(h->state, nsys, nfreq)) {
    nvxlib_release_fast_processor(&h);
    return nullptr;
  }
  h->inner->capacity = NVX_INNERBUFF_SIZE;
  // Needs the list, its size and the options that InitRTKFast has set up, so it comes last.
  InitOnePseuObs(h->state->psr.obs, h->state->psr.nmax, &h->state->opt);
  return h;
}

int nvxlib_release_fast_processor(nvxlib_fast_processor **h) {
  if (!h || !*h) return -1;
  // EndRTKFast can meet a state that is still all zero, for instance when the queue allocation
  // failed before InitRTKFast ran.
  if ((*h)->state) {
    EndRTKFast((*h)->state);
    release((*h)->state);
  }
  release((*h)->inner);
  release((*h)->queue);
  return release_handle(h);
}

// Copies the options into the state, so the address given by nvxlib_fast_getopt stays the same and
// its holders see the new values.
int nvxlib_fast_setopt(nvxlib_fast_processor *h, const prcopt *opt) {
  if (!h || !opt) return -1;
  h->state->opt = *opt;
  return 0;
}
// This and the getters below test the handle but not its state: creation does not return a handle
// without one.
prcopt *nvxlib_fast_getopt(nvxlib_fast_processor *h) { return h ? &h->state->opt : nullptr; }
RTKFast *nvxlib_fast_getfast(nvxlib_fast_processor *h) { return h ? h->state : nullptr; }
int nvxlib_fast_process(nvxlib_fast_processor *, rtk_ex *, prcstep *, FRTControl *, const navt *,
                        const nvxlib_ekf_state *) {
  return -1;
}
sol *nvxlib_fast_getsol(nvxlib_fast_processor *h) { return h ? &h->state->psr.sol : nullptr; }
Ssatlist *nvxlib_fast_getssatlist(nvxlib_fast_processor *h) { return h ? &h->state->ssatlist : nullptr; }
// Mode 1 selects stsim1; any other value, 0 included, selects stsim2.
StSim *nvxlib_fast_getstsim(nvxlib_fast_processor *h, int mode) {
  if (!h) return nullptr;
  return mode == 1 ? &h->state->stsim1 : &h->state->stsim2;
}
OnePseuResult *nvxlib_fast_getonepseuresult(nvxlib_fast_processor *h) { return h ? &h->state->psr : nullptr; }
nvxlib_innerbuff *nvxlib_fast_getinnerbuff(nvxlib_fast_processor *h) { return h ? h->inner : nullptr; }
// Empties the queue count and reports 0 with buf untouched.
int nvxlib_fast_getmidinfo(nvxlib_fast_processor *h, uint8_t *, int) {
  if (h) h->queued = 0;
  return 0;
}
int nvxlib_fast_addmidinfo(nvxlib_fast_processor *, const uint8_t *) { return 0; }

// faster.cpp and pending_faster.cpp define the same C functions, so only one of the three sets may
// be linked into a program.
nvxlib_faster_processor *nvxlib_create_faster_processor(void) { return zeroed<nvxlib_faster_processor>(); }
int nvxlib_release_faster_processor(nvxlib_faster_processor **h) { return release_handle(h); }
int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt) { return h && opt ? 0 : -1; }
sol *nvxlib_faster_getsol(nvxlib_faster_processor *) { return nullptr; }
Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *) { return nullptr; }
prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *) { return nullptr; }
int nvxlib_faster_process(nvxlib_faster_processor *, rtk_ex *, FRTControl *, const navt *, const orbsol_alm *,
                          const nvxlib_ekf_state *) {
  return -1;
}

// rtk is required but not stored. The view stays null, so nvxlib_filter_getrtksingle gives null
// for a handle made here.
nvxlib_filter_processor *nvxlib_create_filter_processor(rtk_ex *rtk, int index) {
  if (!rtk) return nullptr;
  nvxlib_filter_processor *h = zeroed<nvxlib_filter_processor>();
  if (h) h->index = index;
  return h;
}
int nvxlib_release_filter_processor(nvxlib_filter_processor **h) { return release_handle(h); }
int nvxlib_filter_setopt(nvxlib_filter_processor *h, const prcopt *opt) { return h && opt ? 0 : -1; }
rtk_single_ex *nvxlib_filter_getrtksingle(nvxlib_filter_processor *h) { return h ? h->view : nullptr; }
int nvxlib_filter_process(nvxlib_filter_processor *, FRTControl *, prcstep *, const navt *, nvxlib_ekf_state *,
                          nvxlib_rtkmsg *) {
  return -1;
}
// Checks both pointers and stores neither.
int nvxlib_filter_setfixsingle(nvxlib_filter_processor *h, rtk_single_ex *v) { return h && v ? 0 : -1; }
int nvxlib_filter_recordfix(nvxlib_filter_processor *h) { return h ? 0 : -1; }
int nvxlib_filter_updatefix(nvxlib_filter_processor *h) { return h ? 0 : -1; }
int nvxlib_filter_getmidinfo(nvxlib_filter_processor *, uint8_t *, int) { return 0; }
int nvxlib_filter_addmidinfo(nvxlib_filter_processor *, const uint8_t *) { return 0; }

// The view is borrowed and may be null; the handle is made either way, and the getters that look
// through it then give null.
nvxlib_fix_processor *nvxlib_create_fix_processor(rtk_single_ex *view) {
  nvxlib_fix_processor *h = zeroed<nvxlib_fix_processor>();
  if (h) h->view = view;
  return h;
}
// Marks the handle as owning but makes no view, so its options and solution read as null.
nvxlib_fix_processor *nvxlib_create_malloc_fix_processor(const rtk_create_opt *copt, int) {
  if (!copt) return nullptr;
  nvxlib_fix_processor *h = zeroed<nvxlib_fix_processor>();
  if (h) h->owns = 1;
  return h;
}
int nvxlib_release_fix_processor(nvxlib_fix_processor **h) { return release_handle(h); }
int nvxlib_fix_setopt(nvxlib_fix_processor *h, const prcopt *opt) { return h && opt ? 0 : -1; }
// Gives the options inside the borrowed view, so writing through the pointer changes the view's
// owner too.
prcopt *nvxlib_fix_getopt(nvxlib_fix_processor *h) { return h && h->view ? &h->view->opt : nullptr; }
rtk_single_ex *nvxlib_fix_getrtksingle(nvxlib_fix_processor *h) { return h ? h->view : nullptr; }
int nvxlib_fix_process(nvxlib_fix_processor *, FRTControl *, prcstep *, nvxlib_ekf_state *) { return -1; }
sol *nvxlib_fix_getsol(nvxlib_fix_processor *h) {
  return h && h->view && h->view->rtk ? h->view->rtk->sol : nullptr;
}
int nvxlib_fix_getmidinfo(nvxlib_fix_processor *, uint8_t *, int) { return 0; }

nvxlib_spp_processor *nvxlib_create_spp_processor(int, int) { return zeroed<nvxlib_spp_processor>(); }
int nvxlib_release_spp_processor(nvxlib_spp_processor **h) { return release_handle(h); }
// Keeps the caller's pointer instead of a copy, so the option record must outlive the handle and
// later changes to it show here at once.
int nvxlib_spp_setopt(nvxlib_spp_processor *h, const prcopt *opt) {
  if (!h || !opt) return -1;
  h->opt = const_cast<prcopt *>(opt);
  return 0;
}
// The solution is borrowed in the same way, and release leaves it alone.
int nvxlib_spp_setsol(nvxlib_spp_processor *h, sol *s) {
  if (!h || !s) return -1;
  h->sol = s;
  return 0;
}
int nvxlib_spp_process(nvxlib_spp_processor *, const obs *, const navt *, const orbsol *, RTKFast *, prcstep *,
                       const nvxlib_ekf_state *) {
  return -1;
}

// Both arguments are ignored; options and solution come later through the two setters, which keep
// pointers as the spp ones do.
nvxlib_rtd_processor *nvxlib_create_rtd_processor(int, int) { return zeroed<nvxlib_rtd_processor>(); }
int nvxlib_release_rtd_processor(nvxlib_rtd_processor **h) { return release_handle(h); }
int nvxlib_rtd_setopt(nvxlib_rtd_processor *h, const prcopt *opt) {
  if (!h || !opt) return -1;
  h->opt = const_cast<prcopt *>(opt);
  return 0;
}
int nvxlib_rtd_input_sol(nvxlib_rtd_processor *h, sol *s) {
  if (!h || !s) return -1;
  h->sol = s;
  return 0;
}
int nvxlib_rtd_process(nvxlib_rtd_processor *, const obs *, const obs *, const nvxlib_dgnsscorrdata *, const navt *,
                       const orbsol *, const orbsol *, RTKFast *, const nvxlib_ekf_state *) {
  return -1;
}

nvxlib_tdf_processor *nvxlib_create_tdf_processor(void) { return zeroed<nvxlib_tdf_processor>(); }
int nvxlib_release_tdf_processor(nvxlib_tdf_processor **h) { return release_handle(h); }

}  // extern "C"
