// The faster engine: datum take-over from the fast result, the epoch refresh and the rover-only
// propagation of every epoch, behind the faster processor's operation table.
#include "control/rtktc/faster.h"

#include <math.h>
#include <string.h>

#include "base/platform/platform.h"
#include "base/records/compare.h"
#include "base/records/option_roles.hpp"
#include "base/records/option_views.h"
#include "base/records/satinfo.h"
#include "estimation/slips/sat_slip.h"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "fast/tdf/adjust_records.h"
#include "rtk/differencing/double_diff.h"

namespace {

// Carries a fast solution forward to later rover epochs without base data.
// ExtractFastResultAsFasterDatum puts an accepted fast solution in psr.sol and its epoch in the
// datum, and UpdateOnePseuResultObs fills an epoch record with observations and satellite states.
// GetFaster_Result reads psr and the datum, propagates with carrier phase or else code, and writes
// the outcome back to psr.sol, so the datum and the observations must be in place first. The
// nvxlib_faster functions wrap one RTKFaster in a handle.
constexpr double kSameEpoch = 1e-6;  // s
constexpr double kLockGap = 30.0;    // s: gap of the lock bookkeeping
constexpr int kResults = 4;          // robust solutions kept: 3 iterations

// Times up to a microsecond apart, in either order, count as one epoch, so rounding does not split
// it.
bool same_epoch(nvxlib_time a, nvxlib_time b) { return fabs(timediff(a, b)) <= kSameEpoch; }

// Step 2 of the take-over: a non-fixed result less than 1 s after a fixed datum waits.
bool must_wait(const OnePseuResult &fast, const RTKFaster &f) {
  // With a datum fixed at 100.0 s, a result of status 2 at 100.8 s waits and one at 101.5 s does
  // not; a result of status 1 passes at once.
  return fast.sol.stat != 1 && f.datum.stat == 1 && fabs(timediff(fast.sol.time, f.datum.time)) < 1.0;
}

// Clock, satellite output and double-difference output bookkeeping of an epoch.
void bookkeeping(RTKFaster &f, const navt *nav, const orbsol_alm *alm) {
  OnePseuResult &r = f.psr;
  sol &s = r.sol;
  // Cleared first, because getClkBk is skipped without rover observations or navigation data and
  // the last epoch's clock terms would remain.
  memset(s.dtr, 0, sizeof s.dtr);
  uint8_t svh[NVX_FASTER_NSAT];
  // The cap keeps the writes to svh within its 71 entries.
  const int n = r.nrov < NVX_FASTER_NSAT ? r.nrov : NVX_FASTER_NSAT;
  for (int i = 0; i < n; ++i) svh[i] = static_cast<uint8_t>(r.svh[i]);
  if (n > 0 && nav) {
    getClkBk(&f.opt, &s, r.obs, r.rs, r.dts, n, svh, nav);
    getsatoutinfo(&f.opt, &s, &f.ssatlist, r.obs, r.rs, r.dts, n, svh, nav, alm);
  }
  // The recount takes a list of the satellites the double differences used; the rover-only path
  // forms none and no list is named for it, so it passes none and the recount leaves the
  // solution's count and the use marks as they are.
  if (s.stat == 1 || s.stat == 2 || s.stat == 4) udddsatoutinfo(&s, &f.ssatlist, nullptr);
}

// An epoch of status 0 restarts the count; at INT32_MAX it stays put, since adding one would
// overflow.
void count_epoch(RTKFaster &f) {
  f.nconsec = f.psr.sol.stat != 0 ? (f.nconsec < INT32_MAX ? f.nconsec + 1 : f.nconsec) : 0;
}

}  // namespace

extern "C" {

int InitRTKFaster(RTKFaster *f) {
  if (!f) return 0;
  // Zeroing precedes the first allocation so that EndRTKFaster, called on failure, finds null
  // pointers in parts not yet made. On a record already in use it would lose the allocations.
  memset(f, 0, sizeof *f);
  initial_opt_default(&prcopt_default);
  f->opt = prcopt_default;
  nvxlib_allocator *a = nvxlib_get_allocator();
  f->tdfce = static_cast<tdf_cmnsolve_element *>(a->calloc(1, sizeof(tdf_cmnsolve_element)));
  // The chain stops at the first failure, and tdfce is tested before init_tdf_cmnsolve_element
  // works on it.
  const bool ok = InitOnePseuResult(&f->psr, NVX_FASTER_NSAT) && InitStSim(&f->datum, NVX_FASTER_NSAT) &&
                  InitSsatlist(&f->ssatlist, NVX_FASTER_NSAT) && f->tdfce &&
                  init_tdf_cmnsolve_element(f->tdfce, 200, NVX_FASTER_NSAT, kResults, 3);
  if (!ok) {
    EndRTKFaster(f);
    return 0;
  }
  return 1;
}

// After a failed InitRTKFaster, nvxlib_create_faster_processor calls this a second time on the
// same record, so ending twice has to work; clearing tdfce covers that for the solve element.
int EndRTKFaster(RTKFaster *f) {
  if (!f) return 0;
  EndOnePseuResult(&f->psr);
  EndStSim(&f->datum);
  EndSsatlist(&f->ssatlist);
  if (f->tdfce) {
    end_tdf_cmnsolve_element(f->tdfce);
    nvxlib_get_allocator()->free(f->tdfce);
    f->tdfce = nullptr;
  }
  return 1;
}

// Applies the waiting rule of the take-over but not its status and epoch checks, so a 1 here does
// not promise that ExtractFastResultAsFasterDatum accepts the result.
int CheckUpdateFastDatum(const OnePseuResult *fast, const RTKFaster *f) {
  if (!fast || !f) return 0;
  return must_wait(*fast, *f) ? 0 : 1;
}

int ExtractFastResultAsFasterDatum(OnePseuResult *fast, RTKFaster *f) {
  if (!fast || !f || !fast->obs) return 0;
  // 1. A solution of its own observations' epoch.
  if (fast->sol.stat == 0 || fast->nrov < 1 || !same_epoch(fast->sol.time, fast->obs[0].time)) return 0;
  // 2. A fixed datum is not replaced by a non-fixed result within 1 s.
  if (must_wait(*fast, *f)) return 0;
  // 3. The fast solution becomes the faster solution and its epoch the datum.
  f->psr.sol = fast->sol;
  // extra lies outside sol, so the assignment above does not carry it over.
  memcpy(f->psr.extra, fast->extra, sizeof f->psr.extra);
  UpdateStSim(fast, &f->datum);
  return 1;
}

int UpdateOnePseuResultObs(OnePseuResult *r, const obs *set, const orbsol *states) {
  if (!r || !set || !states || !r->obs) return 1;
  // Old entries are reset first: after 40 observations a set of 30 would otherwise leave ten stale
  // ones behind it.
  for (int i = 0; i < r->nobs && i < r->nmax; ++i) nvxlib_init_obsd(&r->obs[i]);
  r->nobs = r->nrov = r->nbase = 0;
  const int n = set->n < r->nmax ? (set->n < states->n ? set->n : states->n) : r->nmax;
  for (int i = 0; i < n && set->data; ++i) {
    r->obs[i] = set->data[i];
    if (states->rs) memcpy(r->rs + 6 * i, states->rs + 6 * i, 6 * sizeof(double));
    if (states->dts) memcpy(r->dts + 2 * i, states->dts + 2 * i, 2 * sizeof(double));
    r->var[i] = states->var ? states->var[i] : 0.0;
    r->svh[i] = states->svh ? states->svh[i] : 0;
    r->obsflag[i] = states->iode ? states->iode[i] : 0;
    const int sat = set->data[i].sat;
    // excl is indexed by satellite number from 1, not by list position: satellite 5 reads excl[4].
    // A number outside 1 to NVX_MAXSAT gives 0.
    r->exclude[i] = states->excl && sat >= 1 && sat <= NVX_MAXSAT ? states->excl[sat - 1] : 0;
    // GetFaster_Result takes the first nrov entries as the rover's, so the set has to list
    // receiver 1 before other receivers.
    r->nrov += set->data[i].rcv == 1;
  }
  r->nobs = n > 0 ? n : 0;
  return 1;
}

int GetFaster_Result(RTKFaster *f, const navt *nav, const orbsol_alm *alm, const nvxlib_ekf_state *) {
  if (!f || !f->psr.obs) return 0;
  OnePseuResult &r = f->psr;
  sol &s = r.sol;
  // 1. Nothing observed.
  if (r.nrov < 1) {
    bookkeeping(*f, nav, alm);
    return 0;
  }
  const nvxlib_time t = r.obs[0].time;
  // 2. The epoch is already solved.
  if (same_epoch(t, s.time)) {
    // Reached, for one, when the take-over has just put the fast solution of this very epoch in
    // psr.sol.
    bookkeeping(*f, nav, alm);
    count_epoch(*f);
    return 1;
  }
  // 3. Something to start from.
  s.stat = 0;
  s.time = t;
  // prev_stat comes with the fast solution at the take-over or from the last propagated epoch
  // below.
  if (f->datum.stat == 0 || s.prev_stat == 0) {
    bookkeeping(*f, nav, alm);
    f->nconsec = 0;
    return 0;
  }
  // 4. Receiver bookkeeping of the rover.
  settleobs(r.obs, r.nrov);
  getlockinfo(&f->ssatlist, r.obs, r.nrov, kLockGap);
  cycleslipdetect_ee_st(&f->opt, &f->ssatlist, r.obs, r.nrov, nav, 1,
                        orbilink::slip_snr_test(f->opt));
  // 5. Carrier phase, else code.
  const uint8_t cap = orbilink::rover::cap_byte(f->opt);
  ddtdf out{};
  // AdvStX answers with a solution type, 0 for none. The 1 after nav asks for carrier phase; the
  // retry passes 0 for code.
  int type = AdvStX(f->tdfce, &f->ssatlist, &r, &f->datum, nav, 1, 0, 0, nullptr, &f->opt, nullptr, &cap, &out, 0);
  if (type == 0)
    type = AdvStX(f->tdfce, &f->ssatlist, &r, &f->datum, nav, 0, 0, 0, nullptr, &f->opt, nullptr, &cap, &out, 0);
  // 6. The propagated solution.
  if (type != 0) {
    const StSim &d = f->datum;
    orbilink::rover::carry_solution(s, d.rr, out, d);
    int stype = type;
    // Type 5 from a datum of status 1 is reported as 4; from a datum of status 3 it stays 5.
    if (stype == 5 && (d.stat == 1 || d.stat == 2 || d.stat == 4)) stype = 4;
    s.type = static_cast<uint8_t>(stype);
    s.stat = static_cast<uint8_t>(GetLowerState(d.stat, stype));
    // Without the clamp a count of 300 would wrap to 44 in the byte.
    s.ns = static_cast<uint8_t>(out.ns > 255 ? 255 : out.ns);
    // A failed epoch leaves the prev_ fields alone, so the next epoch still passes the prev_stat
    // test of step 3.
    if (s.stat != 0) {
      memcpy(s.prev_rr, s.posvel, sizeof s.prev_rr);
      s.prev_time = s.time;
      s.prev_stat = s.stat;
      s.prev_vstat = s.type;
    }
  }
  // 7-8. Bookkeeping and the consecutive count.
  bookkeeping(*f, nav, alm);
  count_epoch(*f);
  return type != 0 ? 1 : 0;
}

nvxlib_faster_processor *nvxlib_create_faster_processor(void) {
  nvxlib_allocator *a = nvxlib_get_allocator();
  nvxlib_faster_processor *p = static_cast<nvxlib_faster_processor *>(a->calloc(1, sizeof(nvxlib_faster_processor)));
  if (!p) return nullptr;
  p->state = static_cast<RTKFaster *>(a->calloc(1, sizeof(RTKFaster)));
  // InitOnePseuObs takes the engine's options, so it has to follow InitRTKFaster, which fills
  // them.
  if (!p->state || !InitRTKFaster(p->state) || !InitOnePseuObs(p->state->psr.obs, p->state->psr.nmax, &p->state->opt)) {
    if (p->state) {
      EndRTKFaster(p->state);
      a->free(p->state);
    }
    a->free(p);
    return nullptr;
  }
  return p;
}

int nvxlib_release_faster_processor(nvxlib_faster_processor **h) {
  if (!h || !*h) return -1;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if ((*h)->state) {
    // The observations are ended while psr still holds them; EndRTKFaster then ends psr itself.
    EndOnePseuObs((*h)->state->psr.obs, (*h)->state->psr.nmax);
    EndRTKFaster((*h)->state);
    a->free((*h)->state);
  }
  a->free(*h);
  *h = nullptr;
  return 0;
}

int nvxlib_faster_setopt(nvxlib_faster_processor *h, const prcopt *opt) {
  if (!h || !h->state || !opt) return -1;
  h->state->opt = *opt;
  return 0;
}

// The getters return addresses inside the state: writes through them change the engine, and they
// end with the handle's release.
prcopt *nvxlib_faster_getopt(nvxlib_faster_processor *h) { return h && h->state ? &h->state->opt : nullptr; }
RTKFaster *nvxlib_faster_getfaster(nvxlib_faster_processor *h) { return h ? h->state : nullptr; }
sol *nvxlib_faster_getsol(nvxlib_faster_processor *h) { return h && h->state ? &h->state->psr.sol : nullptr; }
Ssatlist *nvxlib_faster_getssatlist(nvxlib_faster_processor *h) {
  return h && h->state ? &h->state->ssatlist : nullptr;
}
StSim *nvxlib_faster_getstsim(nvxlib_faster_processor *h) { return h && h->state ? &h->state->datum : nullptr; }
OnePseuResult *nvxlib_faster_getonepseuresult(nvxlib_faster_processor *h) {
  return h && h->state ? &h->state->psr : nullptr;
}

// A 0 says only that the handle was usable; whether the epoch was solved is read from the
// solution's status.
int nvxlib_faster_process(nvxlib_faster_processor *h, rtk_ex *, FRTControl *, const navt *nav, const orbsol_alm *alm,
                          const nvxlib_ekf_state *ekf) {
  if (!h || !h->state) return -1;
  GetFaster_Result(h->state, nav, alm, ekf);
  return 0;
}

const nvxlib_faster_ifx *nvxlib_get_faster_ifx(void) {
  static const nvxlib_faster_ifx t = {
      nvxlib_create_faster_processor, nvxlib_release_faster_processor, nvxlib_faster_setopt,
      nvxlib_faster_getopt,           nvxlib_faster_getfaster,         nvxlib_faster_process,
      nvxlib_faster_getsol,           nvxlib_faster_getssatlist,       nvxlib_faster_getstsim,
      nvxlib_faster_getonepseuresult};
  return &t;
}

// out is not filled from in either, so a caller must already have its coordinates there.
int nvxlib_coorframetrans_geo(int, double *, const double *) { return 0; }
int nvxlib_coorframepara(int, double *) { return 0; }

}  // extern "C"
