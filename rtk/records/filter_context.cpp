// Creation, release and copies of the float-filter records.
#include "base/records/filter_context.h"

#include <string.h>

#include <atomic>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "base/records/obs.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "estimation/filter/state_vector.h"

extern "C" {

const fixopt fixopt_default = {
    0.13962634015954636,  // arelmask: 8 degrees
    1, 1,                 // GLONASS admitted, retry
    1.414, 0.95, 0.6, 0.6,
    3.0, 0.95, 1.414,
    50000.0,
    0.6, 20.0,
};

// Value-initialised first, so the fields not set here stay zero. InitFtrFixInfo copies this record
// and then overwrites nsatmax with the capacity of its caller.
const ftropt ftropt_default = [] {
  ftropt o{};
  o.nsatmax = NVX_FTR_NSAT0;
  o.maxres = 30.0;
  return o;
}();

}  // extern "C"

namespace {

// One entry per fix state. InitFtrFixInfo copies the whole table into fixkind, so its length must
// stay equal to that allocation.
constexpr uint8_t kFixKind[NVX_FTR_NXFIX] = {1, 2, 3, 7, 19, 20};

// Zeroed memory matters here: the cleanup paths decide by null pointers what is left to release,
// so a half-built record can be torn down.
void *alloc_zero(uint64_t count, uint64_t size) { return nvxlib_get_allocator()->calloc(count, size); }

// Nulls the caller's pointer as well, which makes a second release of the same field do nothing.
template <typename T>
void release(T *&p) {
  if (p) nvxlib_get_allocator()->free(p);
  p = nullptr;
}

void free_ftr_arrays(FtrFixInfo *f) {
  release(f->x);
  release(f->P);
  release(f->Pp);
  release(f->xfix);
  release(f->Pfix);
  release(f->fixkind);
  release(f->ix);
  release(f->arcand);
  release(f->ftrinfo);
}

// The fix working block: from dtlast up to and including inflatetime.
constexpr size_t kWorkBegin = offsetof(rtkfilterfix, dtlast);
// The range follows the declaration order in rtkfilterfix. A field placed between dtlast and
// inflatetime is zeroed and copied bytewise with the block, so an owning pointer there would be
// lost by the one and shared by the other.
constexpr size_t kWorkEnd = offsetof(rtkfilterfix, inflatetime) + sizeof(nvxlib_time);

void zero_fix_working(rtkfilterfix *r) { memset(reinterpret_cast<char *>(r) + kWorkBegin, 0, kWorkEnd - kWorkBegin); }

void copy_fix_working(const rtkfilterfix *s, rtkfilterfix *d) {
  memcpy(reinterpret_cast<char *>(d) + kWorkBegin, reinterpret_cast<const char *>(s) + kWorkBegin,
         kWorkEnd - kWorkBegin);
}

// The marker stays a plain byte, so the record can still be cleared with memset. Accesses that may
// run concurrently have to go through this wrapper.
std::atomic_ref<uint8_t> busy_marker(uint8_t &b) { return std::atomic_ref<uint8_t>(b); }

// The per-epoch fields that a view and the multi-filter record share, copied either way.
template <typename Src, typename Dst>
void copy_shared(const Src &s, Dst &d) {
  memcpy(d.rb, s.rb, sizeof d.rb);
  d.refid = s.refid;
  d.epochval = s.epochval;
  d.eflag1 = s.eflag1;
  d.resetreq = s.resetreq;
  memcpy(d.satexcl, s.satexcl, sizeof d.satexcl);
  d.vflag = s.vflag;
}

// opt travels only from the record to the view; rtkcpy_from_single_sim does not write it back.
void copy_shared_to_view(const rtk_ex *r, rtk_single_ex *v) {
  v->opt = r->opt;
  copy_shared(*r, *v);
}

// Values of epochtimebusy: 0 is free, and each side may only enter from 0 and puts 0 back when
// done.
constexpr uint8_t kMarkerWriter = 1;  // the start operation writes the epoch time
constexpr uint8_t kMarkerView = 2;    // a view copies it

bool index_ok(const rtk_ex *r, int32_t i) { return i >= 0 && i < r->nflt && r->flt; }

// One filter context. With `work` given the context borrows that block (the filters of one
// multi-filter record run one after another and use the block only within one update) and does
// not free it on failure; otherwise it makes its own.
int init_filter(rtkfilterfix *rtk, int32_t nsatmax, uint8_t filterid, int32_t nb, int32_t nf, uint8_t *work) {
  if (!rtk) return 0;
  rtk->filterid = filterid;
  // Filter 0 keeps the holdfac it came with, which is zero when rtkinit_ex has just allocated it.
  if (filterid >= 1) rtk->holdfac = static_cast<double>(GnssUltimateStrategy.ftr_holdfact);
  rtk->fixstate = 0;
  rtk->ftr = static_cast<FtrFixInfo *>(alloc_zero(1, sizeof(FtrFixInfo)));
  rtk->sol = static_cast<sol *>(alloc_zero(1, sizeof(sol)));
  rtk->ultar = static_cast<UltAR *>(alloc_zero(1, sizeof(UltAR)));
  rtk->armid = static_cast<Armidinfo *>(alloc_zero(1, sizeof(Armidinfo)));
  rtk->work = work ? work : static_cast<uint8_t *>(alloc_zero(1, NVX_RTK_WORKSIZE));
  const bool made = rtk->ftr && rtk->sol && rtk->ultar && rtk->armid && rtk->work;
  // made is tested first, so InitFtrFixInfo runs only when all five blocks exist. The filter is
  // created with its covariances kept (keepP 1).
  if (made && InitFtrFixInfo(rtk->ftr, nsatmax, filterid, 1, nb, nf, 0)) {
    zero_fix_working(rtk);
    return 1;
  }
  // The inner arrays go before the block that holds their pointers. After a failed InitFtrFixInfo
  // they are already null and this changes nothing.
  if (rtk->ftr) EndFtrFixInfo(rtk->ftr);
  release(rtk->ftr);
  release(rtk->sol);
  release(rtk->ultar);
  release(rtk->armid);
  // A borrowed block is detached before the release below, otherwise the failure of one filter
  // would free the memory filter 0 still uses.
  if (work) rtk->work = nullptr;
  release(rtk->work);
  return 0;
}

}  // namespace

extern "C" {

int InitFtrFixInfo(FtrFixInfo *ftr, int32_t nsatmax, uint8_t filterid, uint8_t keepP, int32_t nb, int32_t nf,
                   uint8_t createarg) {
  if (!ftr || nsatmax < 1) return 0;
  // Old pointers are overwritten without being freed, so a record in use must pass through
  // EndFtrFixInfo first.
  memset(ftr, 0, sizeof *ftr);
  ftr->createarg = createarg;
  ftr->filterid = filterid;
  ftr->opt = ftropt_default;
  // The option field is one byte wide. For nsatmax 300 it holds 255, while ftrinfo and maxnx are
  // still sized for 300.
  ftr->opt.nsatmax = static_cast<uint8_t>(nsatmax > 255 ? 255 : nsatmax);
  ftr->ftrinfo = static_cast<ftrinfo *>(alloc_zero(static_cast<uint64_t>(nsatmax), sizeof(ftrinfo)));

  // Upper bound of the state count, fixed for the life of the record. With nsatmax 40, nf 2 and nb
  // 3 it is 40 * 3 + 6 + 9 = 135, so P and Pp take 135 x 135 doubles each.
  ftr->maxnx = nsatmax * (nf + 1) + 2 * nb + 9;
  ftr->x = zeros(ftr->maxnx, 1);
  ftr->keepP = keepP;
  if (keepP) {
    ftr->P = zeros(ftr->maxnx, ftr->maxnx);
    ftr->Pp = zeros(ftr->maxnx, ftr->maxnx);
  }
  ftr->nx = 0;
  ftr->idbase = NVX_FTR_IDBASE;
  ftr->maxind = NVX_FTR_MAXIND;
  // Maps a state id to its index in x. The entries start at -1 because 0 is a valid index and
  // would make an absent state look present.
  ftr->ix = imat16(NVX_FTR_MAXIND, 1);
  if (ftr->ix)
    for (int i = 0; i < NVX_FTR_MAXIND; ++i) ftr->ix[i] = -1;
  ftr->nxfix = NVX_FTR_NXFIX;
  ftr->xfix = zeros(NVX_FTR_NXFIX, 1);
  ftr->Pfix = zeros(NVX_FTR_NXFIX, NVX_FTR_NXFIX);
  ftr->fixkind = uszeros(NVX_FTR_NXFIX);
  if (ftr->fixkind) memcpy(ftr->fixkind, kFixKind, sizeof kFixKind);
  ftr->narcandmax = NVX_FTR_NARCAND;
  ftr->narcand = 0;
  ftr->arcand = static_cast<ftrarcand *>(alloc_zero(NVX_FTR_NARCAND, sizeof(ftrarcand)));

  // The allocations are checked together; P and Pp may be null only when keepP is 0.
  const bool ok = ftr->x && (!keepP || (ftr->P && ftr->Pp)) && ftr->xfix && ftr->Pfix && ftr->fixkind && ftr->ix &&
                  ftr->arcand && ftr->ftrinfo;
  if (ok) {
    // The position states, ids 0..2, are entered at once, so a successfully created filter holds
    // them before its first epoch. A refusal by expandx undoes the whole creation.
    for (int id = 0; id < 3; ++id) {
      if (expandx(ftr, id) != 0) {
        free_ftr_arrays(ftr);
        return 0;
      }
    }
    return 1;
  }
  free_ftr_arrays(ftr);
  return 0;
}

// Releases the arrays but not the record itself. Scalars such as nx and maxnx keep their values,
// so the record needs InitFtrFixInfo before it is used again.
int EndFtrFixInfo(FtrFixInfo *ftr) {
  if (!ftr) return 0;
  free_ftr_arrays(ftr);
  memset(&ftr->solb, 0, sizeof ftr->solb);
  memset(ftr->tfixfam, 0, sizeof ftr->tfixfam);
  memset(&ftr->opt, 0, sizeof ftr->opt);
  return 1;
}

int InitFtrFixInfo_Sim(FtrFixInfo_Sim *sim) {
  if (!sim) return 0;
  memset(sim, 0, sizeof *sim);
  sim->npos = sim->ndpos = 3;
  sim->pos = zeros(3, 1);
  sim->cov = zeros(3, 3);
  sim->dpos = zeros(3, 1);
  sim->dcov = zeros(3, 3);
  sim->dd = static_cast<ddobs *>(alloc_zero(1, sizeof(ddobs)));
  sim->cmprsol = static_cast<cmpsol *>(alloc_zero(1, sizeof(cmpsol)));
  sim->alt_max = NVX_SIM_ALTMAX;
  sim->alt = static_cast<ftrarcand *>(alloc_zero(NVX_SIM_ALTMAX, sizeof(ftrarcand)));
  if (sim->pos && sim->cov && sim->dpos && sim->dcov && sim->dd && sim->cmprsol && sim->alt) return 1;
  // Works on a partly built record, since the memset above left each pointer not yet assigned
  // null.
  EndFtrFixInfo_Sim(sim);
  return 0;
}

int EndFtrFixInfo_Sim(FtrFixInfo_Sim *sim) {
  if (!sim) return 0;
  release(sim->pos);
  release(sim->cov);
  release(sim->dpos);
  release(sim->dcov);
  release(sim->dd);
  release(sim->cmprsol);
  release(sim->alt);
  return 1;
}

int initrtkfilterfix(rtkfilterfix *rtk, int32_t nsatmax, uint8_t filterid, int32_t nb, int32_t nf) {
  return init_filter(rtk, nsatmax, filterid, nb, nf, nullptr);
}

// Contents are ended before their containers are released. The work block is freed
// unconditionally, so a filter that borrows it must have its pointer cleared beforehand, as
// rtkfree_ex does.
int endrtkfilterfix(rtkfilterfix *rtk) {
  if (!rtk) return 0;
  if (rtk->ftr) EndFtrFixInfo(rtk->ftr);
  release(rtk->ftr);
  zero_fix_working(rtk);
  release(rtk->sol);
  if (rtk->ultar) EndUltAR(rtk->ultar, 1);
  release(rtk->ultar);
  if (rtk->armid) EndArmidinfo(rtk->armid);
  release(rtk->armid);
  release(rtk->work);
  return 1;
}

int rtkinit_ex(rtk_ex *rtk, int32_t finalsel, uint32_t nflt, int32_t nb, int32_t nf) {
  // Refused before the memset, so a record with too large a filter count is left untouched.
  if (!rtk || nflt > NVX_RTK_MAXFLT) return 0;
  memset(rtk, 0, sizeof *rtk);
  rtk->finalsel = finalsel;
  rtk->nflt = static_cast<int32_t>(nflt);
  bool all = true;
  if (nflt > 0) {
    rtk->flt = static_cast<rtkfilterfix *>(alloc_zero(nflt, sizeof(rtkfilterfix)));
    if (!rtk->flt) return 0;
    for (uint32_t i = 0; i < nflt; ++i) {
      const int32_t cap = i == 0 ? NVX_FTR_NSAT0 : NVX_FTR_NSATN;
      // Filter 0 makes the work block; the others share it.
      uint8_t *work = i == 0 ? nullptr : rtk->flt[0].work;
      if (!init_filter(&rtk->flt[i], cap, static_cast<uint8_t>(i), nb, nf, work)) {
        // Earlier filters stay built, the failed one has cleaned up after itself and later ones
        // are still zero. If filter 2 of 4 fails, filters 0 and 1 remain for rtkfree_ex to
        // release.
        all = false;
        break;
      }
    }
  }
  InitSsatlist(&rtk->ssats, NVX_RTK_NSSAT);
  return all && nflt >= 1 ? 1 : 0;
}

int rtkfree_ex(rtk_ex *rtk) {
  if (!rtk) return 0;
  if (rtk->flt) {
    // The shared work block goes with filter 0.
    for (int32_t i = 1; i < rtk->nflt; ++i)
      if (rtk->flt[i].work == rtk->flt[0].work) rtk->flt[i].work = nullptr;
    for (int32_t i = 0; i < rtk->nflt; ++i) endrtkfilterfix(&rtk->flt[i]);
  }
  // nflt is not reset, but the null flt makes index_ok refuse any later view of this record.
  release(rtk->flt);
  return EndSsatlist(&rtk->ssats);
}

int rtkinit_single_ex(rtk_single_ex *view, rtk_ex *rtk, int32_t index) {
  if (!view || !rtk || !index_ok(rtk, index)) return 0;
  memset(view, 0, sizeof *view);
  copy_shared_to_view(rtk, view);
  // The view borrows the satellite list and the filter, so the record must outlive it.
  view->ssats = &rtk->ssats;
  view->fixstate = rtk->finalstat;
  view->epochtime = rtk->epochtime;
  view->rtk = &rtk->flt[index];
  return 0;
}

void rtkfree_single_ex(rtk_single_ex *view) {
  if (view) memset(view, 0, sizeof *view);
}

int rtkcpy_from_rtk_sim(const rtk_ex *rtk, rtk_single_ex *view, int32_t index) {
  if (!rtk || !view || !index_ok(rtk, index)) return -1;
  copy_shared_to_view(rtk, view);
  view->ssats = const_cast<Ssatlist *>(&rtk->ssats);
  view->rtk = &rtk->flt[index];
  view->vtime = rtk->vtime;
  // Take the epoch time only while the start operation is not writing it: the view holds the
  // marker (value 2) for the copy, so the writer waits for it and no torn time is read.
  uint8_t &marker = const_cast<uint8_t &>(rtk->epochtimebusy);
  uint8_t expected = 0;
  // A single attempt: if the writer or another view holds the marker, the view keeps the epoch
  // time it had and the call still returns 0.
  if (busy_marker(marker).compare_exchange_strong(expected, kMarkerView, std::memory_order_acquire)) {
    view->epochtime = rtk->epochtime;
    busy_marker(marker).store(0, std::memory_order_release);
  }
  return 0;
}

// Filter states need no copy back, because a view made from this record points straight at its
// filter. Only the shared fields, vtime and the fix state return.
int rtkcpy_from_single_sim(const rtk_single_ex *view, rtk_ex *rtk, int32_t index) {
  if (!view || !rtk || !index_ok(rtk, index)) return -1;
  copy_shared(*view, *rtk);
  rtk->vtime = view->vtime;
  rtk->finalstat = view->fixstate;
  return 0;
}

int copyrtksingle(const rtk_single_ex *src, rtk_single_ex *dst) {
  if (!src || !dst) return -1;
  if (src == dst) return 0;
  const rtkfilterfix *s = src->rtk;
  rtkfilterfix *d = dst->rtk;
  // Two views of the same filter have nothing to copy here; only their own fields are transferred
  // below. dst keeps its own filter and satellite-list pointers in either case.
  if (s && d && s != d) {
    // The deep copy refuses a target created smaller than the source; nothing is copied then.
    if (s->ftr && d->ftr && nvxlib_copy_deep_ftrfixinfo(s->ftr, d->ftr) != 0) return -1;
    copy_fix_working(s, d);
    if (s->sol && d->sol) *d->sol = *s->sol;
    if (s->armid && d->armid) nvxlib_copy_deep_armidinfo(s->armid, d->armid);
    d->fopt = s->fopt;
    d->holdfac = s->holdfac;
    d->fixstate = s->fixstate;
    d->filterid = s->filterid;
  }
  dst->opt = src->opt;
  copy_shared(*src, *dst);
  dst->fixstate = src->fixstate;
  dst->flag2 = src->flag2;
  dst->flag3 = src->flag3;
  dst->epochtime = src->epochtime;
  dst->vtime = src->vtime;
  return 0;
}

int rtk_ex_set_epochtime(rtk_ex *rtk, nvxlib_time t) {
  if (!rtk) return 0;
  for (;;) {
    // Reset on each turn, because a failed exchange stores the value it found. Left at 2, the next
    // exchange would match the view's marker and take it while the copy is still running.
    uint8_t expected = 0;
    if (busy_marker(rtk->epochtimebusy).compare_exchange_weak(expected, kMarkerWriter, std::memory_order_acquire))
      break;
    if (expected == kMarkerWriter) return 0;  // a write is already under way
    // A view is copying the time (a few bytes): wait for it.
  }
  rtk->epochtime = t;
  // Publishes the time: the acquire exchange of a view that then finds 0 sees the complete new
  // value.
  busy_marker(rtk->epochtimebusy).store(0, std::memory_order_release);
  return 1;
}

}  // extern "C"
