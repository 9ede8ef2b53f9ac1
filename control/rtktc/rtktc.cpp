// RTK controller: the operation table, creation, release and the option operations.
#include "control/rtktc/rtktc.h"

#include <stdio.h>
#include <string.h>

#include "base/platform/memory_counters.hpp"
#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "base/records/epoch_join.hpp"
#include "control/rtktc/rtktc_record.hpp"
#include "control/services/services.h"

namespace orbilink::rtktc {

// Builds, configures and takes down the RTK controller. Creation makes the filter set, then the
// processors, then the controller's own buffers; a failure in these stages goes to
// nvxlib_rtktc_release, which therefore has to handle a half-built record. A setopt call merges
// the caller's options into the controller's record, converts them for the filter set and copies
// them to the fast and faster processors. The observation and orbit helpers keep their arrays
// between calls and allocate again when room runs out. One global log file serves all controllers.
nvxlib_allocator *general() { return nvxlib_get_allocator(); }

void release(void *p) {
  if (p) general()->free(p);
}

// Makes room for n observations, at least one. A list that is large enough is left as it is, count
// included; growing it discards the old contents.
int reserve_obs(obs *list, int n) {
  if (!list) return 0;
  if (n < 1) n = 1;
  if (list->data && list->nmax >= n) return 1;
  nvxlib_free_obs(list);
  // Allocating for kMaxSat at least spares a new allocation when a few more satellites appear.
  const int room = n > kMaxSat ? n : kMaxSat;
  if (nvxlib_malloc_obs(list, room) != 0) return 0;
  list->nmax = room;
  list->n = 0;
  return 1;
}

// s->n is the length in use and *room the capacity, which the caller keeps beside the record. With
// room 100 and s->n 20, asking for 15 changes nothing, 40 resets the first 40 entries and sets the
// length to 40, and 120 frees the arrays and allocates new ones.
int reserve_orbsol(orbsol *s, int32_t *room, int n) {
  if (!s || !room) return 0;
  if (n < 1) n = 1;
  if (s->sat && s->n >= n) return 1;
  if (!s->sat || *room < n) {
    nvxlib_free_orbsol(s);
    *room = 0;
    const int r = n > kMaxSat ? n : kMaxSat;
    // *room is still 0 at this point, so after a failure the next call does not trust a stale
    // capacity.
    if (nvxlib_malloc_orbsol(s, r) != 0) return 0;
    *room = r;
  }
  // What a fresh allocation of n entries holds: zeros, toe seconds -1.
  const size_t m = static_cast<size_t>(n);
  s->time = nvxlib_time{};
  memset(s->sat, 0, m * sizeof *s->sat);
  memset(s->svh, 0, m * sizeof *s->svh);
  memset(s->bd3src, 0, m * sizeof *s->bd3src);
  // excl is indexed by satellite number, not by list position, so its full length is cleared
  // whatever n is.
  memset(s->excl, 0, NVX_MAXSAT * sizeof *s->excl);
  // rs holds six values per satellite and dts two, hence the factors.
  memset(s->rs, 0, 6 * m * sizeof *s->rs);
  memset(s->dts, 0, 2 * m * sizeof *s->dts);
  memset(s->var, 0, m * sizeof *s->var);
  memset(s->iode, 0, m * sizeof *s->iode);
  for (size_t i = 0; i < m; ++i) s->toesow[i] = -1;
  s->n = n;
  return 1;
}

// Copies the entries into dst's own array, so src may change afterwards. An empty src still leaves
// dst with an allocated array, with count 0.
int copy_obs_into(const obs *src, obs *dst) {
  if (!src || !dst) return 0;
  if (!reserve_obs(dst, src->n)) return 0;
  for (int i = 0; i < src->n; ++i) dst->data[i] = src->data[i];
  dst->n = src->n;
  dst->time = src->time;
  return 1;
}

}  // namespace orbilink::rtktc

namespace {

using namespace orbilink::rtktc;

// Target of nvxlib_outrtklog: the option record's log file of the newest setopt.
FILE *g_rtklog = nullptr;

obs *new_obs_set() {
  obs *o = zeroed<obs>();
  if (o && nvxlib_malloc_obs(o, 1) != 0) {
    release(o);
    return nullptr;
  }
  // The array has room for one entry, but the set starts out empty.
  if (o) o->n = 0;
  return o;
}

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
void free_obs_set(obs *&o) {
  if (!o) return;
  nvxlib_free_obs(o);
  release(o);
  o = nullptr;
}

void free_raw(nvxlib_gnss_obs *&r) {
  if (!r) return;
  nvxlib_free_nvxlib_gnss_obs(r);
  release(r);
  r = nullptr;
}

void free_vrs(NvxlibVrsIntegrity *&v) {
  if (!v) return;
  NvxlibVrsIntegrityFree(v);
  release(v);
  v = nullptr;
}

// Creation makes no ekf state, so a release can bring a null pointer here and
// nvxlib_ekf_state_release has to accept it.
void free_ekf(nvxlib_ekf_state *&e) {
  nvxlib_ekf_state_release(e);
  e = nullptr;
}

// The controller's own members, after the processors (step 13 onwards of creation); false when
// any allocation fails.
bool make_members(nvxlib_rtktc *c) {
  // A failure is noted instead of returned at once. Some later allocations still run and others
  // are skipped; both are fine, because untouched members stay null from the zeroed controller.
  bool ok = true;
  c->frt = zeroed<FRTControl>();
  if (!c->frt || !InitFRTControl(c->frt)) ok = false;
  obs **sets[5] = {&c->rov_cur, &c->rov_pend, &c->base_cur, &c->rov_proc, &c->base_pend};
  for (obs **s : sets) {
    *s = new_obs_set();
    ok = ok && *s;
  }
  c->step_filter = zeroed<prcstep>();
  c->step_fix = zeroed<prcstep>();
  c->step_fast = zeroed<prcstep>();
  c->dgnss = zeroed<nvxlib_dgnsscorrdata>();
  ok = ok && c->step_filter && c->step_fix && c->step_fast && c->dgnss;
  for (auto &r : c->raw) {
    r = zeroed<nvxlib_gnss_obs>();
    ok = ok && r;
  }
  c->alm_set = new_obs_set();
  ok = ok && c->alm_set;
  c->base_parts = orbilink::epoch_join_make();
  ok = ok && c->base_parts;
  ok = ok && nvxlib_malloc_solinfo(&c->final, NVX_MAXSAT) == 0;
  // nvxlib_rtktc_release tests the same two counts to decide whether to free these, so they must
  // not change during the controller's life.
  if (c->copt.nsppsol) ok = ok && nvxlib_malloc_solinfo(&c->sppsol, 0) == 0;
  if (c->copt.nrtdsol) ok = ok && nvxlib_malloc_solinfo(&c->rtdsol, 0) == 0;
  c->rtkmsg = nvxlib_rtkmsg_create();
  ok = ok && c->rtkmsg;
  c->vrs_cur = zeroed<NvxlibVrsIntegrity>();
  c->vrs_pend = zeroed<NvxlibVrsIntegrity>();
  ok = ok && c->vrs_cur && c->vrs_pend;
  // Failure is a negative answer here, while the solinfo calls above report success as exactly 0.
  ok = ok && NvxlibVrsIntegrityMalloc(c->vrs_cur, NVX_FAST_NSAT) >= 0 &&
       NvxlibVrsIntegrityMalloc(c->vrs_pend, NVX_FAST_NSAT) >= 0;
  return ok;
}

// Points the spp and rtd processors at the fast processor's own options and solution. The options
// are shared, not copied, so a later nvxlib_fast_setopt reaches both without another call. Without
// a fast processor they stay unwired.
void wire_code_processors(nvxlib_rtktc *c) {
  if (!c->fastp) return;
  prcopt *fopt = nvxlib_fast_getopt(c->fastp);
  sol *fsol = nvxlib_fast_getsol(c->fastp);
  if (c->spp) {
    nvxlib_spp_setopt(c->spp, fopt);
    nvxlib_spp_setsol(c->spp, fsol);
  }
  if (c->rtd) {
    nvxlib_rtd_setopt(c->rtd, fopt);
    nvxlib_rtd_input_sol(c->rtd, fsol);
  }
}

}  // namespace

extern "C" {

nvxlib_rtktc *nvxlib_rtktc_create(const rtk_create_opt *copt, nvxlib_orbit_processor *orbit) {
  if (!copt || !orbit) return nullptr;
  orbilink::call_memory_counters();
  const nvxlib_zvsi_ifx *zvsi = nvxlib_get_zvsi_ifx();
  const nvxlib_kolv_ifx *kolv = nvxlib_get_kolv_ifx();
  // The zeroed record is what lets a failed creation be released: members not yet made are null.
  nvxlib_rtktc *c = zeroed<nvxlib_rtktc>();
  if (!c) return nullptr;
  nvxlib_log_set_stfmt(1, 1);
  SetVKTGnssUltimateStrategy();
  nvxlib_init_rtktc_opt_default(&c->opt);
  c->copt = *copt;
  // The tdf, filter and fix arrays are indexed by these counts, so they are brought into 0 to
  // NVX_RTK_MAXFLT before the loops below use them.
  if (c->copt.ntdf > NVX_RTK_MAXFLT) c->copt.ntdf = NVX_RTK_MAXFLT;
  if (c->copt.nfilter > NVX_RTK_MAXFLT) c->copt.nfilter = NVX_RTK_MAXFLT;
  if (c->copt.ntdf < 0) c->copt.ntdf = 0;
  if (c->copt.nfilter < 0) c->copt.nfilter = 0;
  const int nflt = c->copt.nfilter;

  bool ok = true;
  c->rtk = zeroed<rtk_ex>();
  if (!c->rtk) ok = false;
  // An empty filter set is not a failure: a controller may run without filters.
  if (ok && !rtkinit_ex(c->rtk, 0, static_cast<uint32_t>(nflt), c->copt.nsys, c->copt.nfreq) && nflt > 0)
    ok = false;
  if (ok) {
    if (c->copt.nspp > 0) c->spp = nvxlib_create_spp_processor(0, 0);
    if (c->copt.nrtd > 0) c->rtd = nvxlib_create_rtd_processor(0, 0);
    for (int i = 0; i < c->copt.ntdf; ++i) c->tdf[i] = nvxlib_create_tdf_processor();
    for (int i = 0; i < nflt; ++i) {
      // The filter processor comes first because the fix processor may be built on the view read
      // from it.
      c->filter[i] = nvxlib_create_filter_processor(c->rtk, i);
      c->fix[i] = c->copt.isfixmalloc ? nvxlib_create_malloc_fix_processor(&c->copt, i)
                                      : nvxlib_create_fix_processor(nvxlib_filter_getrtksingle(c->filter[i]));
    }
    if (c->copt.nfast > 0) c->fastp = nvxlib_create_fast_processor(c->copt.nsys, c->copt.nfreq);
    if (c->copt.nfaster > 0) c->faster = nvxlib_create_faster_processor();
    // A processor asked for and not made fails the creation like any other member.
    ok = (c->copt.nspp <= 0 || c->spp) && (c->copt.nrtd <= 0 || c->rtd) && (c->copt.nfast <= 0 || c->fastp) &&
         (c->copt.nfaster <= 0 || c->faster);
    // The counts are checked entry by entry, so one missing processor is enough to fail the
    // creation.
    for (int i = 0; i < c->copt.ntdf; ++i) ok = ok && c->tdf[i];
    for (int i = 0; i < nflt; ++i) ok = ok && c->filter[i] && c->fix[i];
  }
  c->orbit = orbit;
  // Not run once an earlier stage has failed; the members then stay null for the release.
  ok = ok && make_members(c);
  if (!ok) {
    nvxlib_rtktc_release(c);
    return nullptr;
  }
  // Runs after the failure check, when the processors asked for are known to exist.
  wire_code_processors(c);
  // The file writer only while a log file is open: without one no line is formatted.
  nvxlib_log_open(1, nullptr, g_rtklog ? nvxlib_outrtklog : nullptr);
  nvxlib_log_set_level_stdout(1, 0);
  nvxlib_log_set_level_file(1, 6);
  c->zvsi = zvsi->create();
  c->kolv = kolv->create();
  // The orbit processor borrows both handles; the controller made them and releases them.
  orbit->zvsihandle = c->zvsi;
  orbit->kolvhandle = c->kolv;
  c->vrs_pend_flag = 0;
  orbilink::call_memory_counters();
  return c;
}

// Also the clean-up path of a failed creation, so members may be null. The controller comes by
// value: the caller's own pointer is not cleared and must not be used again.
int nvxlib_rtktc_release(nvxlib_rtktc *c) {
  if (!c) return -1;
  // Processors first: the filter and fix views point into the filter set.
  if (c->zvsi) nvxlib_get_zvsi_ifx()->release(&c->zvsi);
  if (c->kolv) nvxlib_get_kolv_ifx()->release(&c->kolv);
  if (c->orbit) {
    if (c->orbit->zvsihandle == c->zvsi) c->orbit->zvsihandle = nullptr;
    if (c->orbit->kolvhandle == c->kolv) c->orbit->kolvhandle = nullptr;
  }
  // The spp and rtd processors go before the fast one, whose options and solution they point to.
  nvxlib_release_spp_processor(&c->spp);
  nvxlib_release_rtd_processor(&c->rtd);
  for (auto &t : c->tdf) nvxlib_release_tdf_processor(&t);
  // Covers the whole arrays instead of the configured count; a null entry is simply answered with
  // -1.
  for (int i = 0; i < NVX_RTK_MAXFLT; ++i) {
    nvxlib_release_filter_processor(&c->filter[i]);
    nvxlib_release_fix_processor(&c->fix[i]);
  }
  nvxlib_release_fast_processor(&c->fastp);
  nvxlib_release_faster_processor(&c->faster);
  if (c->rtk) {
    rtkfree_ex(c->rtk);
    release(c->rtk);
    c->rtk = nullptr;
  }
  if (c->frt) {
    EndFRTControl(c->frt);
    release(c->frt);
    c->frt = nullptr;
  }
  free_obs_set(c->rov_cur);
  free_obs_set(c->rov_proc);
  free_obs_set(c->base_cur);
  free_obs_set(c->rov_pend);
  free_obs_set(c->base_pend);
  free_obs_set(c->alm_set);
  orbilink::epoch_join_release(c->base_parts);
  c->base_parts = nullptr;
  nvxlib_free_solinfo(&c->final);
  nvxlib_free_orbsol(&c->orb_cur);
  nvxlib_free_orbsol(&c->orb_proc);
  nvxlib_free_orbsol(&c->orb_base);
  nvxlib_free_orbsol_alm(&c->alm);
  free_ekf(c->ekf_in);
  free_ekf(c->ekf_filter);
  free_ekf(c->ekf_push);
  release(c->step_filter);
  release(c->step_fix);
  release(c->step_fast);
  release(c->dgnss);
  for (auto &r : c->raw) free_raw(r);
  if (c->copt.nsppsol) nvxlib_free_solinfo(&c->sppsol);
  if (c->copt.nrtdsol) nvxlib_free_solinfo(&c->rtdsol);
  nvxlib_rtkmsg_release(c->rtkmsg);
  free_vrs(c->vrs_cur);
  free_vrs(c->vrs_pend);
  // Last, since the steps above still read members and copt counts from the record.
  release(c);
  return 0;
}

void nvxlib_rtktc_setopt(nvxlib_rtktc *c, const nvxlib_rtktc_opt *opt, int selector) {
  if (!c || !opt) return;
  // The merged result stays in c->opt, which is what nvxlib_rtktc_getopt returns; the conversion
  // below starts from it, not from the caller's record.
  nvxlib_copy_rtktc_opt_ctrl(opt, &c->opt, selector);
  prcopt *p = &c->rtk->opt;
  nvxlib_convert_rtktc_opt(&c->opt, p);
  ChangeVKTGnssUltimateStrategyByFamode(p->fixaccmode, p->resultver, p->broadflag);
  // Both processors get the converted options. The spp and rtd processors need no call, as they
  // share the fast processor's record.
  if (c->fastp) nvxlib_fast_setopt(c->fastp, p);
  if (c->faster) nvxlib_faster_setopt(c->faster, p);
  const bool push = orbilink::push_switch(c->opt) != 0;
  // The per-group frequency counts reach each filter through its view's options (the filter
  // state keeps no copy of its own).
  for (int i = 0; i < c->rtk->nflt; ++i) {
    // Links filter i to the view of fix processor i; with the push switch off no link is made.
    if (push && c->filter[i] && c->fix[i]) nvxlib_filter_setfixsingle(c->filter[i], nvxlib_fix_getrtksingle(c->fix[i]));
  }
  // The newest call decides for all controllers, and a null file takes the writer away again. The
  // controller does not close the file, so the caller must keep it open while log lines can still
  // arrive.
  g_rtklog = c->opt.fp_rtklog;
  nvxlib_log_open(1, nullptr, g_rtklog ? nvxlib_outrtklog : nullptr);
}

int nvxlib_rtktc_getopt(nvxlib_rtktc *c, nvxlib_rtktc_opt *dst) {
  if (!c || !dst) return -1;
  *dst = c->opt;
  return 0;
}

// A plain assignment: pointers inside the record, such as fp_rtklog, are shared between the two
// afterwards.
int nvxlib_rtktc_copy_option(const nvxlib_rtktc_opt *src, nvxlib_rtktc_opt *dst) {
  if (!src || !dst) return -1;
  *dst = *src;
  return 0;
}

// Writes the text as it is; fputs adds no line end, so the text must bring its own.
void nvxlib_outrtklog(const char *text) {
  if (!g_rtklog || !text) return;
  fputs(text, g_rtklog);
}

const nvxlib_rtktc_ifx *nvxlib_get_rtktc_ifx(void) {
  // The entries are matched to the members by position, so a new operation must go in at the place
  // its member has in nvxlib_rtktc_ifx. Two neighbours of the same signature would swap without a
  // compile error.
  static const nvxlib_rtktc_ifx table = {
      nvxlib_rtktc_create,
      nvxlib_rtktc_release,
      nvxlib_rtktc_setopt,
      nvxlib_rtktc_getopt,
      nvxlib_rtktc_addobs_rov,
      nvxlib_rtktc_addobs_ref,
      nvxlib_rtktc_input_ekfstate,
      nvxlib_rtktc_output_ekfstate,
      nvxlib_rtktc_start,
      nvxlib_rtktc_spprtd,
      nvxlib_rtktc_filter,
      nvxlib_rtktc_fast,
      nvxlib_rtktc_getsol,
      nvxlib_rtktc_obsgen,
      nvxlib_rtktc_input_sol,
      nvxlib_rtktc_outplot_file,
      nvxlib_rtktc_adddgnssdata,
      nvxlib_rtktc_faster,
      nvxlib_rtktc_getfastinnerbuff,
      nvxlib_getnavsol,
      nvxlib_rtktc_getrtkmsg,
      nvxlib_rtktc_filter_only,
      nvxlib_rtktc_fix_only,
      nvxlib_rtktc_outnovatel_file,
      nvxlib_rtktc_output_ekfstate_filter,
      nvxlib_rtktc_getgga,
      nvxlib_rtktc_getsppsol,
      nvxlib_rtktc_getrtdsol,
      nvxlib_rtktc_outplot_filter_file,
      nvxlib_rtktc_getmidinfo,
      nvxlib_rtktc_addmidinfo,
      nvxlib_rtktc_convert_obs_qzsasgps,
      nvxlib_rtktc_addvrs_integrity,
  };
  return &table;
}

}  // extern "C"
