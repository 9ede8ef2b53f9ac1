// The processor objects: creation, release, options, getters, packet queues and the tables.
#include <string.h>

#include "base/platform/platform.h"
#include "control/processors/midinfo_queue.hpp"
#include "control/processors/processors.h"
#include "estimation/filter/refsat.h"
#include "estimation/slips/ins_repair.h"
#include "fast/tdf/slip_sums.h"
#include "rtk/rtd/rtd.h"
#include "rtk/states/reference_change.h"

namespace {

using orbilink::processors::drain_queue;

// Builds, configures and frees the fast, float-filter, fix, RTD, SPP and TDF processors and hands
// out a function table for each kind. A create call allocates a zeroed record and runs its
// construct; a construct that fails frees whatever it had already made, so the create then frees
// only the record. Release runs the matching destruct, frees the record and clears the caller's
// handle. Ownership differs by kind: some records belong to the processor, others are borrowed
// pointers that destruct merely forgets. Getters return pointers into the processor's records, so
// these end with the processor.
template <class T>
T *alloc_zero(size_t n = 1) {
  return static_cast<T *>(nvxlib_get_allocator()->calloc(n, sizeof(T)));
}

// Frees the block alone and runs no destructor, so whatever the record itself owns must be freed
// first. The pointer is taken by reference and nulled, which lets a destruct run on a half-built
// or already destructed record.
template <class T>
void release(T *&p) {
  if (p) nvxlib_get_allocator()->free(p);
  p = nullptr;
}

// The queue is one flat block of equal slots: packet k starts at byte k * NVX_MIDINFO_MAXSZ, the
// same stride that queue_packet and drain_queue use. A capacity passed to queue_packet must not
// exceed the packet count given here.
uint8_t *alloc_queue(int packets) { return alloc_zero<uint8_t>(static_cast<size_t>(packets) * NVX_MIDINFO_MAXSZ); }

// Release of any kind: destruct, free the object, clear the handle.
template <class P, class D>
int release_handle(P **handle, D destruct) {
  // Only a null handle address is an error. A handle that is already null gives 0, so releasing
  // the same handle twice does nothing the second time.
  if (!handle) return -1;
  if (*handle) {
    // The destruct frees the parts and leaves the record itself, so it has to run before the
    // record is freed.
    destruct(*handle);
    nvxlib_get_allocator()->free(*handle);
    *handle = nullptr;
  }
  return 0;
}

// Create of any kind: a zeroed record made by its construct, or null.
template <class P, class C>
P *create_with(C construct) {
  P *p = alloc_zero<P>();
  if (!p) return nullptr;
  // On failure only the record is freed here, so a construct has to release its own parts before
  // it reports failure.
  if (!construct(p)) {
    nvxlib_get_allocator()->free(p);
    return nullptr;
  }
  return p;
}

// Checks the chain down to the fix information only; the solution pointer is not covered, since
// the callers here do not read it.
bool valid_fix_view(const rtk_single_ex *v) { return v && v->rtk && v->rtk->ftr; }

}  // namespace

extern "C" {

// ---------------------------------------------------------------- fast processor

int nvxlib_fast_construct(nvxlib_fast_processor *p, int nsys, int nfreq) {
  if (!p) return 0;
  // Zeroing comes before any allocation because the failure path hands the record to destruct,
  // which tells what exists by non-null pointers. It also means that constructing over a live
  // record would lose its pointers; destruct it first.
  memset(p, 0, sizeof *p);
  p->state = alloc_zero<RTKFast>();
  // From here each step runs only if all earlier ones succeeded, so one failure skips the rest and
  // reaches the single cleanup below.
  bool ok = p->state && InitRTKFast(p->state, nsys, nfreq);
  // Must follow InitRTKFast: the state was zeroed, so the observation array and its size nmax can
  // only have been set by that call.
  if (ok) ok = InitOnePseuObs(p->state->psr.obs, p->state->psr.nmax, &p->state->opt) == 1;
  if (ok) ok = (p->inner = alloc_zero<nvxlib_innerbuff>()) != nullptr;
  if (ok) ok = (p->queue = alloc_queue(NVX_FAST_MIDQ)) != nullptr;
  if (!ok) {
    nvxlib_fast_destruct(p);
    return 0;
  }
  // Set only after the checks, when the inner buffer is known to exist.
  p->inner->capacity = NVX_INNERBUFF_SIZE;
  return 1;
}

int nvxlib_fast_destruct(nvxlib_fast_processor *p) {
  if (!p) return 0;
  // The state's inner parts are ended while the state still exists; releasing it first would leave
  // EndRTKFast nothing valid to work on.
  if (p->state) EndRTKFast(p->state);
  release(p->state);
  release(p->inner);
  release(p->queue);
  p->queued = 0;
  return 1;
}

nvxlib_fast_processor *nvxlib_create_fast_processor(int nsys, int nfreq) {
  return create_with<nvxlib_fast_processor>(
      [&](nvxlib_fast_processor *p) { return nvxlib_fast_construct(p, nsys, nfreq) == 1; });
}

int nvxlib_release_fast_processor(nvxlib_fast_processor **handle) {
  return release_handle(handle, nvxlib_fast_destruct);
}

int nvxlib_fast_setopt(nvxlib_fast_processor *p, const prcopt *opt) {
  if (!p || !p->state || !opt) return -1;
  // The whole option record is copied, so later changes to the caller's record have no effect
  // here. To change one option in place, write through the pointer from the getter.
  p->state->opt = *opt;
  return 0;
}

prcopt *nvxlib_fast_getopt(nvxlib_fast_processor *p) { return p && p->state ? &p->state->opt : nullptr; }
RTKFast *nvxlib_fast_getfast(nvxlib_fast_processor *p) { return p ? p->state : nullptr; }
sol *nvxlib_fast_getsol(nvxlib_fast_processor *p) { return p && p->state ? &p->state->psr.sol : nullptr; }
Ssatlist *nvxlib_fast_getssatlist(nvxlib_fast_processor *p) { return p && p->state ? &p->state->ssatlist : nullptr; }

StSim *nvxlib_fast_getstsim(nvxlib_fast_processor *p, int mode) {
  if (!p || !p->state) return nullptr;
  // Any mode other than 1 selects the second record; no value is rejected.
  return mode == 1 ? &p->state->stsim1 : &p->state->stsim2;
}

OnePseuResult *nvxlib_fast_getonepseuresult(nvxlib_fast_processor *p) {
  return p && p->state ? &p->state->psr : nullptr;
}

nvxlib_innerbuff *nvxlib_fast_getinnerbuff(nvxlib_fast_processor *p) { return p ? p->inner : nullptr; }

int nvxlib_fast_getmidinfo(nvxlib_fast_processor *p, uint8_t *buff, int len) {
  // Packets that do not fit into len stay queued for the next call. A result of 0 can therefore
  // mean an empty queue, a null processor or a buffer too small for the first packet.
  return p ? drain_queue(p->queue, p->queued, buff, len) : 0;
}

int nvxlib_fast_addmidinfo(nvxlib_fast_processor *, const uint8_t *) { return 0; }

// ---------------------------------------------------------------- float-filter processor

int nvxlib_filter_construct(nvxlib_filter_processor *p, rtk_ex *rtk, int index) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  // Checked after the zeroing, so a refused call still leaves a record that destruct accepts. With
  // nflt = 3 the valid indexes are 0 to 2.
  if (!rtk || index < 0 || index >= rtk->nflt || !rtk->flt) return 0;
  p->index = index;
  bool ok = (p->view = alloc_zero<rtk_single_ex>()) != nullptr;
  if (ok) rtkinit_single_ex(p->view, rtk, index);
  if (ok) ok = (p->rtd = alloc_zero<rtdtc>()) != nullptr;
  // Needs the view to be initialised first: the view was zeroed, so its rtk pointer is there only
  // after rtkinit_single_ex.
  if (ok) rtdtc_init_byrtkfilterfix(p->rtd, p->view->rtk);
  // Only filter 0 gets a packet queue. The others keep a null queue, for which
  // nvxlib_filter_process passes a capacity of 0 and the drain returns 0 bytes.
  if (ok && index == 0) ok = (p->queue = alloc_queue(NVX_FILTER_MIDQ)) != nullptr;
  if (!ok) {
    nvxlib_filter_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_filter_destruct(nvxlib_filter_processor *p) {
  if (!p) return 0;
  // Two steps: the view's contents are given up first, then the view record that this processor
  // allocated.
  if (p->view) rtkfree_single_ex(p->view);
  release(p->view);
  release(p->rtd);
  release(p->queue);
  // Borrowed through nvxlib_filter_setfixsingle, so it is forgotten and not freed.
  p->fixview = nullptr;
  p->queued = 0;
  return 1;
}

nvxlib_filter_processor *nvxlib_create_filter_processor(rtk_ex *rtk, int index) {
  return create_with<nvxlib_filter_processor>(
      [&](nvxlib_filter_processor *p) { return nvxlib_filter_construct(p, rtk, index) == 1; });
}

int nvxlib_release_filter_processor(nvxlib_filter_processor **handle) {
  return release_handle(handle, nvxlib_filter_destruct);
}

int nvxlib_filter_setopt(nvxlib_filter_processor *p, const prcopt *opt) {
  if (!p || !p->view || !opt) return -1;
  // Changes the options of this processor's view alone; the rtk_ex it was constructed from is not
  // written here.
  p->view->opt = *opt;
  return 0;
}

prcopt *nvxlib_filter_getopt(nvxlib_filter_processor *p) { return p && p->view ? &p->view->opt : nullptr; }
rtk_single_ex *nvxlib_filter_getrtksingle(nvxlib_filter_processor *p) { return p ? p->view : nullptr; }

sol *nvxlib_filter_getsol(nvxlib_filter_processor *p) {
  return p && p->view && p->view->rtk ? p->view->rtk->sol : nullptr;
}

int nvxlib_filter_setfixsingle(nvxlib_filter_processor *p, rtk_single_ex *fixview) {
  if (!p || !fixview) return -1;
  // The pointer is stored, not copied: the fix view must stay alive until it is replaced or this
  // processor is destructed, because nvxlib_filter_updatefix reads and changes it.
  p->fixview = fixview;
  return 0;
}

int nvxlib_filter_recordfix(nvxlib_filter_processor *p) {
  if (!p || !valid_fix_view(p->view)) return -1;
  // Works on this filter's own ambiguity records only, so no fix view has to be set beforehand.
  initholdslip(p->view->rtk->ftr->ftrinfo, p->view->rtk->ftr->nftr);
  return 0;
}

int nvxlib_filter_updatefix(nvxlib_filter_processor *p) {
  // Both views are needed, so this returns -1 until nvxlib_filter_setfixsingle has supplied a fix
  // view.
  if (!p || !valid_fix_view(p->view) || !valid_fix_view(p->fixview)) return -1;
  FtrFixInfo *flt = p->view->rtk->ftr, *fix = p->fixview->rtk->ftr;
  // The two double-difference sets are brought to common reference satellites before anything is
  // exchanged, since double-difference ambiguities compare only against the same reference. With
  // single-difference values 10 for a satellite and 4 and 7 for two references, the same satellite
  // gives 6 against one and 3 against the other.
  unifyrefsat2to1(&flt->dd, &fix->dd, p->view->ssats, 1, 1);
  // The fix record then follows its own set's references; this has to come before the repair,
  // which works on both records together.
  chrefsat(fix, &fix->dd);
  repairfix2filter(fix, flt);
  // The filter takes over the fix's time, so both records name the same fix epoch.
  flt->fixtime = fix->fixtime;
  return 0;
}

int nvxlib_filter_getmidinfo(nvxlib_filter_processor *p, uint8_t *buff, int len) {
  return p ? drain_queue(p->queue, p->queued, buff, len) : 0;
}

int nvxlib_filter_addmidinfo(nvxlib_filter_processor *, const uint8_t *) { return 0; }

// ---------------------------------------------------------------- fix processor

int nvxlib_fix_construct(nvxlib_fix_processor *p, rtk_single_ex *view) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  // The view is borrowed: owns stays 0 from the zeroing, so destruct leaves it alone and it must
  // outlive this processor. A null view is accepted here, but nvxlib_fix_process then returns -1
  // and the getters return null.
  p->view = view;
  p->queue = alloc_queue(NVX_FILTER_MIDQ);
  // The queue is the only allocation, so a failure leaves nothing to clean up.
  return p->queue ? 1 : 0;
}

int nvxlib_fix_construct_malloc(nvxlib_fix_processor *p, const rtk_create_opt *copt, int index) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  if (!copt) return 0;
  // Set before the first allocation, so that destruct also frees a view that was only partly
  // built.
  p->owns = 1;
  bool ok = (p->queue = alloc_queue(NVX_FILTER_MIDQ)) != nullptr;
  if (ok) ok = (p->view = alloc_zero<rtk_single_ex>()) != nullptr;
  if (ok) ok = (p->view->rtk = alloc_zero<rtkfilterfix>()) != nullptr;
  if (ok)
    ok = initrtkfilterfix(p->view->rtk, NVX_FIX_OWN_NSAT, static_cast<uint8_t>(index), copt->nsys, copt->nfreq) == 1;
  if (!ok) {
    // A null ftr marks a filter record without initialised parts. Releasing it here nulls the
    // pointer, so the destruct below skips endrtkfilterfix and frees just the view and the queue.
    if (p->view && p->view->rtk && !p->view->rtk->ftr) release(p->view->rtk);  // init freed its parts
    nvxlib_fix_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_fix_destruct(nvxlib_fix_processor *p) {
  if (!p) return 0;
  // Only a view made by nvxlib_fix_construct_malloc is freed, from the inside out: the filter's
  // parts, the filter record, then the view that points to it.
  if (p->owns && p->view) {
    if (p->view->rtk) endrtkfilterfix(p->view->rtk);
    release(p->view->rtk);
    release(p->view);
  }
  p->view = nullptr;
  // The queue belongs to the processor in both forms, whether or not the view does.
  release(p->queue);
  p->queued = 0;
  p->owns = 0;
  return 1;
}

nvxlib_fix_processor *nvxlib_create_fix_processor(rtk_single_ex *view) {
  return create_with<nvxlib_fix_processor>([&](nvxlib_fix_processor *p) { return nvxlib_fix_construct(p, view) == 1; });
}

nvxlib_fix_processor *nvxlib_create_malloc_fix_processor(const rtk_create_opt *copt, int index) {
  return create_with<nvxlib_fix_processor>(
      [&](nvxlib_fix_processor *p) { return nvxlib_fix_construct_malloc(p, copt, index) == 1; });
}

int nvxlib_release_fix_processor(nvxlib_fix_processor **handle) { return release_handle(handle, nvxlib_fix_destruct); }

int nvxlib_fix_setopt(nvxlib_fix_processor *p, const prcopt *opt) {
  if (!p || !p->view || !opt) return -1;
  // With a borrowed view this writes into the lender's record: if a float-filter processor owns
  // the view, its options change as well.
  p->view->opt = *opt;
  return 0;
}

prcopt *nvxlib_fix_getopt(nvxlib_fix_processor *p) { return p && p->view ? &p->view->opt : nullptr; }
rtk_single_ex *nvxlib_fix_getrtksingle(nvxlib_fix_processor *p) { return p ? p->view : nullptr; }
sol *nvxlib_fix_getsol(nvxlib_fix_processor *p) { return p && p->view && p->view->rtk ? p->view->rtk->sol : nullptr; }

int nvxlib_fix_getmidinfo(nvxlib_fix_processor *p, uint8_t *buff, int len) {
  return p ? drain_queue(p->queue, p->queued, buff, len) : 0;
}

// ---------------------------------------------------------------- SPP and RTD processors

}  // extern "C"

namespace {

// Own records: a default option copy and a zeroed solution; otherwise the pointers given later.
template <class P>
bool construct_code(P *p, int ownopt, int ownsol) {
  // Any non-zero argument counts as a request for an own record. The flags are stored before
  // allocating because destruct_code decides by them what to free.
  p->ownopt = ownopt ? 1 : 0;
  p->ownsol = ownsol ? 1 : 0;
  if (p->ownopt) {
    if (!(p->opt = alloc_zero<prcopt>())) return false;
    initial_opt_default(p->opt);
  }
  // Without ownership the pointers stay null until setopt_code and setsol_code supply them. A
  // false result may leave the options already allocated; the caller's destruct frees them.
  if (p->ownsol && !(p->sol = alloc_zero<sol>())) return false;
  return true;
}

template <class P>
void destruct_code(P *p) {
  // Own records are freed, borrowed ones stay with their owner; the assignments below clear the
  // pointers in both cases.
  if (p->ownopt) release(p->opt);
  if (p->ownsol) release(p->sol);
  p->opt = nullptr;
  p->sol = nullptr;
}

template <class P>
int setopt_code(P *p, prcopt *opt) {
  if (!p || !opt) return -1;
  if (p->ownopt) {
    // The getter hands out this very record, so a caller may edit it and pass it back; the copy
    // onto itself is then skipped.
    if (p->opt != opt) *p->opt = *opt;
  } else {
    // Borrowed: the processor keeps the caller's pointer, so later edits by the caller are seen at
    // once and the record must outlive its use here.
    p->opt = opt;
  }
  return 0;
}

template <class P>
int setsol_code(P *p, sol *s) {
  if (!p || !s) return -1;
  // Same rule as for the options: an own solution receives a copy, otherwise the caller's record
  // itself becomes the processor's solution and the getter returns it.
  if (p->ownsol) {
    if (p->sol != s) *p->sol = *s;
  } else {
    p->sol = s;
  }
  return 0;
}

// The RTD epoch's work records.
bool make_rtd_work(nvxlib_rtd_work *w) {
  // Stops at the first failure and frees nothing; the work record came zeroed, so parts not
  // reached are still null or zero when free_rtd_work goes through them.
  if (!(w->merged = alloc_zero<obsd>(NVX_PSR_NMAX))) return false;
  for (int i = 0; i < NVX_PSR_NMAX; ++i) nvxlib_init_obsd(&w->merged[i]);
  // Success is 0 here, unlike the constructs in this file, which return 1.
  if (nvxlib_malloc_orbsol(&w->states, NVX_PSR_NMAX) != 0) return false;
  if (!(w->sd = alloc_zero<sdobs>(NVX_DD_MAXSAT))) return false;
  if (!(w->dd = alloc_zero<ddobs>())) return false;
  return true;
}

void free_rtd_work(nvxlib_rtd_work *w) {
  release(w->merged);
  // May be reached with the states still zeroed, when the allocation of the merged observations
  // failed before them.
  nvxlib_free_orbsol(&w->states);
  release(w->sd);
  release(w->dd);
}

}  // namespace

extern "C" {

int nvxlib_rtd_construct(nvxlib_rtd_processor *p, int ownopt, int ownsol) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  bool ok = construct_code(p, ownopt, ownsol);
  // The work record is attached to the processor before it is filled, so a failure inside
  // make_rtd_work still lets destruct find and free the parts made so far.
  if (ok) ok = (p->work = alloc_zero<nvxlib_rtd_work>()) != nullptr && make_rtd_work(p->work);
  if (!ok) {
    nvxlib_rtd_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_rtd_destruct(nvxlib_rtd_processor *p) {
  if (!p) return 0;
  destruct_code(p);
  // The parts go before the record that holds their pointers; reversing the two lines would read
  // freed memory.
  if (p->work) free_rtd_work(p->work);
  release(p->work);
  return 1;
}

nvxlib_rtd_processor *nvxlib_create_rtd_processor(int ownopt, int ownsol) {
  return create_with<nvxlib_rtd_processor>(
      [&](nvxlib_rtd_processor *p) { return nvxlib_rtd_construct(p, ownopt, ownsol) == 1; });
}

int nvxlib_release_rtd_processor(nvxlib_rtd_processor **handle) { return release_handle(handle, nvxlib_rtd_destruct); }
int nvxlib_rtd_setopt(nvxlib_rtd_processor *p, prcopt *opt) { return setopt_code(p, opt); }
prcopt *nvxlib_rtd_getopt(nvxlib_rtd_processor *p) { return p ? p->opt : nullptr; }
// Despite the different name this does the same as nvxlib_spp_setsol: copy into an own solution,
// or adopt the caller's pointer.
int nvxlib_rtd_input_sol(nvxlib_rtd_processor *p, sol *s) { return setsol_code(p, s); }
sol *nvxlib_rtd_getsol(nvxlib_rtd_processor *p) { return p ? p->sol : nullptr; }

int nvxlib_spp_construct(nvxlib_spp_processor *p, int ownopt, int ownsol) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  // Options and solution are all this processor holds, so unlike the RTD one it has no work
  // records to build or free.
  if (!construct_code(p, ownopt, ownsol)) {
    nvxlib_spp_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_spp_destruct(nvxlib_spp_processor *p) {
  if (!p) return 0;
  destruct_code(p);
  return 1;
}

nvxlib_spp_processor *nvxlib_create_spp_processor(int ownopt, int ownsol) {
  return create_with<nvxlib_spp_processor>(
      [&](nvxlib_spp_processor *p) { return nvxlib_spp_construct(p, ownopt, ownsol) == 1; });
}

int nvxlib_release_spp_processor(nvxlib_spp_processor **handle) { return release_handle(handle, nvxlib_spp_destruct); }
int nvxlib_spp_setopt(nvxlib_spp_processor *p, prcopt *opt) { return setopt_code(p, opt); }
prcopt *nvxlib_spp_getopt(nvxlib_spp_processor *p) { return p ? p->opt : nullptr; }
int nvxlib_spp_setsol(nvxlib_spp_processor *p, sol *s) { return setsol_code(p, s); }
sol *nvxlib_spp_getsol(nvxlib_spp_processor *p) { return p ? p->sol : nullptr; }

// ---------------------------------------------------------------- TDF processor

int nvxlib_tdf_construct(nvxlib_tdf_processor *p) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  p->optcell = alloc_zero<int32_t>();
  p->solcell = alloc_zero<int32_t>();
  // Both cells are tried before the check; if just one was obtained, destruct frees it and passes
  // over the null one.
  if (!p->optcell || !p->solcell) {
    nvxlib_tdf_destruct(p);
    return 0;
  }
  return 1;
}

int nvxlib_tdf_destruct(nvxlib_tdf_processor *p) {
  if (!p) return 0;
  release(p->optcell);
  release(p->solcell);
  return 1;
}

nvxlib_tdf_processor *nvxlib_create_tdf_processor(void) {
  return create_with<nvxlib_tdf_processor>([](nvxlib_tdf_processor *p) { return nvxlib_tdf_construct(p) == 1; });
}

int nvxlib_release_tdf_processor(nvxlib_tdf_processor **handle) { return release_handle(handle, nvxlib_tdf_destruct); }
int nvxlib_tdf_setopt(nvxlib_tdf_processor *p, const prcopt *) { return p ? 0 : -1; }
// Returns the cell itself, zero after creation and valid until the processor is released.
int32_t *nvxlib_tdf_getopt(nvxlib_tdf_processor *p) { return p ? p->optcell : nullptr; }
int nvxlib_tdf_process(nvxlib_tdf_processor *p) { return p ? 0 : -1; }
int32_t *nvxlib_tdf_getsol(nvxlib_tdf_processor *p) { return p ? p->solcell : nullptr; }

// ---------------------------------------------------------------- tables

const nvxlib_fast_ifx *nvxlib_get_fast_ifx(void) {
  // The entries are matched to the table's fields by position, so their order must follow the
  // declaration of nvxlib_fast_ifx; swapping two of the same signature would compile and call the
  // wrong function. The table is static: each call returns the same pointer, which the caller must
  // not free.
  static const nvxlib_fast_ifx t = {
      nvxlib_create_fast_processor, nvxlib_release_fast_processor, nvxlib_fast_setopt,
      nvxlib_fast_getopt,           nvxlib_fast_getfast,           nvxlib_fast_process,
      nvxlib_fast_getsol,           nvxlib_fast_getssatlist,       nvxlib_fast_getstsim,
      nvxlib_fast_getonepseuresult, nvxlib_fast_getinnerbuff,      nvxlib_fast_getmidinfo,
      nvxlib_fast_addmidinfo};
  return &t;
}

const nvxlib_filter_ifx *nvxlib_get_filter_ifx(void) {
  // Filled by position as well. Construct and destruct are not in the table, so its users get
  // processors through create and release.
  static const nvxlib_filter_ifx t = {
      nvxlib_create_filter_processor, nvxlib_release_filter_processor, nvxlib_filter_setopt,
      nvxlib_filter_getopt,           nvxlib_filter_getrtksingle,      nvxlib_filter_process,
      nvxlib_filter_getsol,           nvxlib_filter_setfixsingle,      nvxlib_filter_recordfix,
      nvxlib_filter_updatefix,        nvxlib_filter_getmidinfo,        nvxlib_filter_addmidinfo};
  return &t;
}

const nvxlib_fix_ifx *nvxlib_get_fix_ifx(void) {
  // Two creators share one release: the owns flag in the processor tells destruct whether the view
  // goes with it. The creator with its own view stands after the solution getter, not beside the
  // first one.
  static const nvxlib_fix_ifx t = {
      nvxlib_create_fix_processor, nvxlib_release_fix_processor,       nvxlib_fix_setopt,
      nvxlib_fix_getopt,           nvxlib_fix_process,                 nvxlib_fix_getsol,
      nvxlib_create_malloc_fix_processor, nvxlib_fix_getrtksingle,     nvxlib_fix_getmidinfo};
  return &t;
}

const nvxlib_rtd_ifx *nvxlib_get_rtd_ifx(void) {
  // The fifth entry, nvxlib_rtd_input_sol, fills the place that nvxlib_spp_setsol takes at the end
  // of the SPP table; the two tables are ordered differently.
  static const nvxlib_rtd_ifx t = {nvxlib_create_rtd_processor, nvxlib_release_rtd_processor, nvxlib_rtd_setopt,
                                   nvxlib_rtd_getopt,           nvxlib_rtd_input_sol,         nvxlib_rtd_process,
                                   nvxlib_rtd_getsol};
  return &t;
}

const nvxlib_spp_ifx *nvxlib_get_spp_ifx(void) {
  // Here the process call comes before the solution setter, the reverse of the RTD table, so
  // entries cannot be carried over by position.
  static const nvxlib_spp_ifx t = {nvxlib_create_spp_processor, nvxlib_release_spp_processor, nvxlib_spp_setopt,
                                   nvxlib_spp_getopt,           nvxlib_spp_process,           nvxlib_spp_setsol,
                                   nvxlib_spp_getsol};
  return &t;
}

const nvxlib_tdf_ifx *nvxlib_get_tdf_ifx(void) {
  static const nvxlib_tdf_ifx t = {nvxlib_create_tdf_processor, nvxlib_release_tdf_processor, nvxlib_tdf_setopt,
                                   nvxlib_tdf_getopt,           nvxlib_tdf_process,           nvxlib_tdf_getsol};
  return &t;
}

}  // extern "C"
