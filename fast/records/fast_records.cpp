// Records of the fast solution: creation, release, copies and the datum extraction.
#include "base/records/fast_records.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/ssat_list.h"
#include "base/time/time.h"
#include "estimation/filter/dd_distances.hpp"
#include "fast/tdf/adjust_records.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "estimation/filter/state_vector.h"

namespace {

constexpr double kDistUnknown = 1000.0;   // distance of the datum not yet measured (m)
constexpr double kSameEpoch = 1e-12;      // s: two double-difference sets of one epoch

void *alloc_zero(uint64_t count, uint64_t size) { return nvxlib_get_allocator()->calloc(count, size); }

template <typename T>
T *alloc_array(int n) {
  return static_cast<T *>(alloc_zero(static_cast<uint64_t>(n), sizeof(T)));
}

template <typename T>
void release(T *&p) {
  if (p) nvxlib_get_allocator()->free(p);
  p = nullptr;
}

// Largest per-group frequency count of the options, as a slot capacity of an observation.
uint8_t slot_capacity(const prcopt &opt) {
  uint8_t m = 0;
  for (uint8_t n : opt.nfreq_sys) m = std::max(m, n);
  // Options not filled yet (all counts 0) keep the full capacity of the record.
  if (m == 0 || m > NVX_OBS_NSLOT) m = NVX_OBS_NSLOT;
  return m;
}

void free_psr_arrays(OnePseuResult *r) {
  release(r->obs);
  release(r->rs);
  release(r->dts);
  release(r->var);
  release(r->svh);
  release(r->exclude);
  release(r->pair_a);
  release(r->pair_b);
  release(r->pair_c);
  release(r->obsflag);
}

bool psr_arrays(const OnePseuResult &r) {
  return r.obs && r.rs && r.dts && r.var && r.svh && r.exclude && r.pair_a && r.pair_b && r.pair_c &&
         r.obsflag;
}

template <typename T>
void copy_n(T *dst, const T *src, int n) {
  memcpy(dst, src, static_cast<size_t>(n) * sizeof(T));
}

// Root of the trace of the datum covariance (m), 0 without one.
double datum_sigma(const FtrFixInfo_Sim &sim) {
  if (!sim.dcov || sim.ndpos < 1) return 0.0;
  double t = 0.0;
  for (int i = 0; i < sim.ndpos; ++i) t += sim.dcov[i + i * sim.ndpos];
  return t > 0.0 ? sqrt(t) : 0.0;
}

// Steps common to both extractions; `pos` and `env` come from the solution the caller names.
int extract(rtkfilterfix *const *filters, int index, const FtrFixInfo &f, const sol &timesol, const sol &possol,
            bool both_err, FtrFixInfo_Sim *sim) {
  sim->id = f.filterid;
  sim->time = timesol.time;
  if (sim->cmprsol) *sim->cmprsol = f.solb;

  // A later filter with fewer double differences than filter 0 at the same epoch takes filter 0's.
  const ddobs *dd = &f.dd;
  if (index != 0 && filters[0] && filters[0]->ftr) {
    const ddobs &d0 = filters[0]->ftr->dd;
    if (d0.n > f.dd.n && fabs(timediff(d0.time, f.dd.time)) < kSameEpoch) dd = &d0;
  }
  // The entries in use and the header (the entries beyond the count are read by no one).
  if (sim->dd && sim->dd != dd) orbilink::filter::copy_in_use(*dd, *sim->dd);

  if (sim->dpos) {
    for (int i = 0; i < 3 && i < sim->ndpos; ++i) sim->dpos[i] = possol.posvel[i];
  }
  if (sim->dcov && f.Pfix && sim->ndpos <= f.nxfix) {
    for (int j = 0; j < sim->ndpos; ++j) {
      for (int i = 0; i < sim->ndpos; ++i) sim->dcov[i + j * sim->ndpos] = f.Pfix[i + j * f.nxfix];
    }
  }

  sim->fixed = f.fixstat;
  sim->stat = f.fixmode;
  if (sim->dd && sim->dpos) udddist(sim->dd, sim->dpos, sim->stat);

  sim->nsat = static_cast<uint32_t>(f.nftr > 0 ? f.nftr : 0);
  sim->err = f.fixval;
  if (both_err) sim->err0 = f.fixval;
  // The four floats the fast path reads: the fix's ratio, its prediction figure, its error
  // figure and the datum sigma (root of the datum covariance's trace), all written as floats.
  const bool fixed = f.fixstat == 1;
  sim->fsum[0] = fixed ? static_cast<float>(f.fixratio) : 0.0f;
  sim->fsum[1] = fixed ? f.fixpred2 : 0.0f;
  sim->fsum[2] = static_cast<float>(f.fixval);
  sim->sigma = static_cast<float>(datum_sigma(*sim));
  // Alternatives: the candidates the fix step kept, as offsets from the datum position.
  int nalt = std::min(sim->alt_max, f.narcand);
  if (!sim->alt || !f.arcand || !sim->dpos) nalt = 0;
  nalt = std::max(nalt, 0);
  nalt = std::min(nalt, f.narcandmax);
  for (int i = 0; i < nalt; ++i) {
    sim->alt[i] = f.arcand[i];
    for (int a = 0; a < 3; ++a) sim->alt[i].pos[a] = f.arcand[i].pos[a] - sim->dpos[a];
  }
  sim->alt_n = nalt;
  memset(&sim->env, 0, sizeof sim->env);
  sim->far_cnt = 0;
  // The engine solution carries no environment block yet: the source block stays clear.
  memset(&sim->env_src, 0, sizeof sim->env_src);
  sim->fixfig_f = fixed ? static_cast<float>(f.fixratio) : 0.0f;
  sim->ibyte = f.fixsum_flag;
  sim->d_ci = sim->d_ct = sim->d_it = sim->d_ie = kDistUnknown;
  sim->prev_d_ci = sim->prev_d_ct = sim->prev_d_it = sim->prev_d_ie = kDistUnknown;
  sim->last_stat = 0;
  return 1;
}

}  // namespace

extern "C" {

int InitOnePseuResult(OnePseuResult *r, int n) {
  if (!r || n <= 0) return 0;
  memset(r, 0, sizeof *r);
  r->obs = alloc_array<obsd>(n);
  r->rs = zeros(6, n);
  r->dts = zeros(2, n);
  r->var = zeros(1, n);
  r->svh = alloc_array<int32_t>(n);
  r->exclude = alloc_array<uint8_t>(n);
  r->pair_a = alloc_array<int32_t>(n);
  r->pair_b = alloc_array<int32_t>(n);
  r->pair_c = alloc_array<int32_t>(n);
  r->obsflag = alloc_array<int32_t>(n);
  r->nmax = n;
  return psr_arrays(*r) ? 1 : 0;
}

int InitOnePseuObs(obsd *obs, int count, const prcopt *opt) {
  if (!obs || !opt) return 0;
  const uint8_t cap = slot_capacity(*opt);
  for (int i = 0; i < count; ++i) {
    nvxlib_init_obsd(&obs[i]);
    obs[i].maxsig = cap;
  }
  return 1;
}

int EndOnePseuObs(obsd *obs, int count) {
  if (!obs) return 0;
  // The records hold their signals inline: releasing them is a reset.
  for (int i = 0; i < count; ++i) nvxlib_init_obsd(&obs[i]);
  return 1;
}

int EndOnePseuResult(OnePseuResult *r) {
  if (!r) return 0;
  free_psr_arrays(r);
  r->nobs = r->nrov = r->nbase = r->npair = r->nmax = 0;
  return 1;
}

int CopyOnePseuResult(OnePseuResult *dst, const OnePseuResult *src, int type) {
  if (!dst || !src) return 0;
  int n;
  switch (type) {
    case 0: n = src->nobs; break;
    case 1: n = src->nrov; break;
    case 2: n = src->nbase; break;
    default: return 0;
  }
  if (n < 1 || n > dst->nmax || n > src->nmax) return 0;
  if (!psr_arrays(*dst) || !psr_arrays(*src)) return 0;
  for (int i = 0; i < n; ++i) {
    nvxlib_init_obsd(&dst->obs[i]);
    nvxlib_copy_obsd(&src->obs[i], &dst->obs[i]);
  }
  // The count is taken as it stands, bounded by what the target holds.
  dst->nobs = std::min(src->nobs, dst->nmax);
  copy_n(dst->rs, src->rs, 6 * n);
  copy_n(dst->dts, src->dts, 2 * n);
  copy_n(dst->var, src->var, n);
  copy_n(dst->svh, src->svh, n);
  copy_n(dst->exclude, src->exclude, n);
  copy_n(dst->pair_a, src->pair_a, n);
  copy_n(dst->pair_b, src->pair_b, n);
  copy_n(dst->pair_c, src->pair_c, n);
  copy_n(dst->obsflag, src->obsflag, n);
  dst->nrov = src->nrov;
  dst->nbase = src->nbase;
  dst->npair = src->npair;
  dst->sol = src->sol;
  dst->nused = src->nused;
  memcpy(dst->satidx, src->satidx, sizeof dst->satidx);
  dst->satidx_n = src->satidx_n;
  memcpy(dst->extra, src->extra, sizeof dst->extra);
  return 1;
}

int InitFRTControl(FRTControl *c) {
  if (!c) return 0;
  memset(c, 0, sizeof *c);
  int ok = InitOnePseuResult(&c->psr, NVX_PSR_NMAX);
  if (c->psr.obs) InitOnePseuObs(c->psr.obs, NVX_PSR_NMAX, &prcopt_default);
  ok &= InitFtrFixInfo_Sim(&c->sim);
  c->ekf = nvxlib_ekf_state_create(NVX_FRT_EKFNX, NVX_FRT_EKFNID);
  if (!c->ekf) ok = 0;
  c->state = 0;
  memset(c->filter_done, 0, sizeof c->filter_done);
  c->datum_ready = 0;
  if (NvxlibVrsIntegrityMalloc(&c->vrs, NVX_FAST_NSAT) != 0) ok = 0;
  return ok;
}

int EndFRTControl(FRTControl *c) {
  if (!c) return 0;
  c->state = 2;
  c->datum_ready = 2;
  if (c->psr.obs) EndOnePseuObs(c->psr.obs, c->psr.nmax);
  EndOnePseuResult(&c->psr);
  EndFtrFixInfo_Sim(&c->sim);
  nvxlib_ekf_state_release(c->ekf);
  c->ekf = nullptr;
  release(c->refsol.ddobs);
  NvxlibVrsIntegrityFree(&c->vrs);
  return 1;
}

int InitTdfFilterExt(TdfFilterExt *ext) {
  if (!ext) return 0;
  memset(ext, 0, sizeof *ext);
  return 1;
}

int clearddobsslip(ddobs *dd) {
  if (!dd) return 0;
  const int n = std::clamp(dd->n, 0, NVX_DD_MAXSAT);
  for (int i = 0; i < n; ++i) memset(dd->sd[i].slip, 0, sizeof dd->sd[i].slip);
  return 1;
}

TdfFilterExt *GetTdfFilterExt(FtrFixInfo *tdf) {
  if (!tdf) return nullptr;
  constexpr size_t kGap = offsetof(RTKFast, tdfext) - offsetof(RTKFast, tdf);
  return reinterpret_cast<TdfFilterExt *>(reinterpret_cast<char *>(tdf) + kGap);
}

int InitRTKFast(RTKFast *fast, int size1, int size2) {
  if (!fast) return 0;
  memset(fast, 0, sizeof *fast);
  int ok = InitOnePseuResult(&fast->psr, NVX_PSR_NMAX);
  ok &= InitFtrFixInfo(&fast->tdf, NVX_FAST_TDFNSAT, NVX_FAST_TDFID, 1, size1, size2, 1);
  // Room for the filter's largest state whatever the two sizing values give.
  if (!orbilink::filter::reserve_states(&fast->tdf, NVX_TDF_MAXNX)) ok = 0;
  ok &= InitFtrFixInfo_Sim(&fast->datum);
  ok &= InitStSim(&fast->stsim1, NVX_FAST_NSAT);
  ok &= InitStSim(&fast->stsim2, NVX_FAST_NSAT);
  ok &= InitSsatlist(&fast->ssatlist, NVX_FAST_NSAT);
  initial_opt_default(&prcopt_default);
  fast->opt = prcopt_default;
  InitTdfFilterExt(&fast->tdfext);
  fast->tdfce = alloc_array<tdf_cmnsolve_element>(1);
  if (fast->tdfce && !init_tdf_cmnsolve_element(fast->tdfce, 200, NVX_FAST_NSAT, 11, 3)) release(fast->tdfce);
  if (!fast->tdfce) ok = 0;
  fast->solin_max = NVX_FAST_SOLIN;
  fast->solin = alloc_array<solinpt>(NVX_FAST_SOLIN);
  if (fast->solin) {
    for (int i = 1; i < NVX_FAST_SOLIN; ++i) {
      fast->solin[i].ddobs = alloc_array<ddobs>(1);
      if (!fast->solin[i].ddobs) ok = 0;
    }
  } else {
    ok = 0;
  }
  fast->fast_err = 0.0;
  SimDxList *lists[4] = {&fast->dx_infer, &fast->dx_cur, &fast->dx_fix, &fast->dx_tdf};
  for (SimDxList *l : lists) {
    l->count = 0;
    l->capacity = NVX_FAST_NDX;
    l->items = alloc_array<SimDxItem>(NVX_FAST_NDX);
    if (!l->items) {
      l->capacity = 0;
      ok = 0;
    }
  }
  return ok ? 1 : 0;
}

int EndRTKFast(RTKFast *fast) {
  if (!fast) return 0;
  if (fast->psr.obs) EndOnePseuObs(fast->psr.obs, fast->psr.nmax);
  EndOnePseuResult(&fast->psr);
  EndFtrFixInfo_Sim(&fast->datum);
  EndStSim(&fast->stsim1);
  EndStSim(&fast->stsim2);
  EndFtrFixInfo(&fast->tdf);
  EndSsatlist(&fast->ssatlist);
  if (fast->tdfce) end_tdf_cmnsolve_element(fast->tdfce);
  release(fast->tdfce);
  if (fast->solin) {
    for (int i = 0; i < fast->solin_max; ++i) release(fast->solin[i].ddobs);
  }
  release(fast->solin);
  fast->solin_n = fast->solin_max = 0;
  SimDxList *lists[4] = {&fast->dx_infer, &fast->dx_cur, &fast->dx_fix, &fast->dx_tdf};
  for (SimDxList *l : lists) {
    release(l->items);
    l->count = l->capacity = 0;
  }
  return 1;
}

int CopyFtrFixInfo_Sim(FtrFixInfo_Sim *dst, const FtrFixInfo_Sim *src) {
  if (!dst || !src) return 0;
  dst->id = src->id;
  dst->time = src->time;
  if (dst->cmprsol && src->cmprsol) *dst->cmprsol = *src->cmprsol;
  // The set's entries in use and its header (the entries beyond the count are read by no one).
  if (dst->dd && src->dd && dst->dd != src->dd) orbilink::filter::copy_in_use(*src->dd, *dst->dd);
  // Matrices by content, as far as the target was made for them.
  if (dst->pos && src->pos && src->npos >= 0 && src->npos <= dst->npos) {
    copy_n(dst->pos, src->pos, src->npos);
    if (dst->cov && src->cov) copy_n(dst->cov, src->cov, src->npos * src->npos);
    dst->npos = src->npos;
  }
  if (dst->dpos && src->dpos && src->ndpos >= 0 && src->ndpos <= dst->ndpos) {
    copy_n(dst->dpos, src->dpos, src->ndpos);
    if (dst->dcov && src->dcov) copy_n(dst->dcov, src->dcov, src->ndpos * src->ndpos);
    dst->ndpos = src->ndpos;
  }
  int nalt = std::min(src->alt_n, dst->alt_max);
  if (!dst->alt || !src->alt) nalt = 0;
  nalt = std::max(std::min(nalt, src->alt_max), 0);
  if (nalt > 0) copy_n(dst->alt, src->alt, nalt);
  dst->alt_n = nalt;
  dst->fixed = src->fixed;
  dst->stat = src->stat;
  dst->nsat = src->nsat;
  dst->err = src->err;
  dst->err0 = src->err0;
  memcpy(dst->fsum, src->fsum, sizeof dst->fsum);
  dst->sigma = src->sigma;
  dst->d_ci = src->d_ci;
  dst->d_ct = src->d_ct;
  dst->d_it = src->d_it;
  dst->d_ie = src->d_ie;
  dst->prev_d_ci = src->prev_d_ci;
  dst->prev_d_ct = src->prev_d_ct;
  dst->prev_d_it = src->prev_d_it;
  dst->prev_d_ie = src->prev_d_ie;
  dst->env = src->env;
  dst->far_cnt = src->far_cnt;
  dst->env_src = src->env_src;
  dst->fixfig_f = src->fixfig_f;
  dst->ibyte = src->ibyte;
  dst->last_stat = src->fixed;
  return 1;
}

int ExtractFtrFixInfo2SimSingle(rtkfilterfix *const *filters, int unused, int index, FtrFixInfo_Sim *sim) {
  (void)unused;
  if (!filters || !sim || index < 0) return 0;
  const rtkfilterfix *flt = filters[index];
  if (!flt || !flt->ftr || !flt->sol) return 0;
  return extract(filters, index, *flt->ftr, *flt->sol, *flt->sol, false, sim);
}

int ExtractFtrFixInfo2Sim(const rtk_ex *rtk, FtrFixInfo_Sim *sim) {
  if (!rtk || !sim || !rtk->flt) return 0;
  const int index = rtk->finalidx;
  if (index >= rtk->nflt) return 0;
  const rtkfilterfix &flt = rtk->flt[index];
  if (!flt.ftr || !flt.sol) return 0;
  // The contexts lie in one array; the common steps take pointers to them.
  rtkfilterfix *ptrs[NVX_RTK_MAXFLT] = {};
  for (int i = 0; i < rtk->nflt && i < NVX_RTK_MAXFLT; ++i) ptrs[i] = &rtk->flt[i];
  if (index >= NVX_RTK_MAXFLT) return 0;
  return extract(ptrs, index, *flt.ftr, *flt.sol, rtk->final, true, sim);
}

}  // extern "C"
