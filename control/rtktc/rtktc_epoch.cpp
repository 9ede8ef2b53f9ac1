// RTK controller: epoch sequencing. Rover and base input, start (satellite states), SPP and
// RTD, the fast step, and the once-a-second filter and fix steps with the final selection.
#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/records/epoch_join.hpp"
#include "base/records/satellite.h"
#include "base/records/solinfo_dops.hpp"
#include "base/records/sort.h"
#include "base/records/strategy.h"
#include "control/blocks/option_blocks.h"
#include "control/blocks/record_blocks.h"
#include "control/final_choice/final_choice.h"
#include "control/rtktc/rtktc_record.hpp"
#include "base/records/option_roles.hpp"
#include "control/services/services.h"
#include "rtk/outputs/outputs.h"

namespace {

using namespace orbilink::rtktc;

constexpr double kDropGap = 0.0099;   // s: a rover epoch this close to the last result is dropped
constexpr double kSolTol = 1e-6;      // s: equal solution times
constexpr double kBaseRestart = 60.0; // s: a base epoch this far behind the held one starts over
constexpr int kBlockBuf = 20480;      // bytes of the engine-state block buffer of start
constexpr int kSysGlo = 4;

// Last entry of the fast processor's solution-input history that matched an epoch.
int g_solin_index = -1;

nvxlib_time to_time(const mqcodec_time &t) {
  nvxlib_time r;
  memcpy(&r, &t, sizeof r);
  return r;
}

const navt *nav_of(const nvxlib_rtktc *c) { return nvxlib_get_nav(c->orbit); }

bool push_mode(const nvxlib_rtktc *c) { return orbilink::push_switch(c->opt) != 0; }
bool faster_on(const nvxlib_rtktc *c) { return c->faster && orbilink::faster_switch(c->opt) != 0; }
// Least time between two processing epochs with the faster path on (s).
double faster_gap(const nvxlib_rtktc *c) { return c->opt.maxfixdelay; }
// Interval of the float filters (s).
double filter_interval(const prcopt &o) { return orbilink::filter_interval(o); }

// Options of filter i: filter 0 takes the controller's, the others four strategy overrides.
void filter_options(const nvxlib_rtktc *c, int i, prcopt *p) {
  *p = c->rtk->opt;
  nvxlib_convert_rtktc_opt(&c->opt, p);
  if (i == 0) return;
  const GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  if (s.ctrl_1)
    p->navsys |= kSysGlo;
  else
    p->navsys &= ~kSysGlo;
  p->resultver = s.ctrl_2 ? 1 : 0;
  p->armode_glo = s.ctrl_3;
  p->armode_bds = s.ctrl_4;
}

void write_block(nvxlib_rtktc *c, const uint8_t *buf, int n) {
  if (n > 0 && c->opt.fp_midinfo) fwrite(buf, 1, static_cast<size_t>(n), c->opt.fp_midinfo);
}

// Raw epoch copy kept only while an engine-state block file is set.
void keep_raw(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch, int slot) {
  if (!has_blockfile(c) || !c->raw[slot]) return;
  nvxlib_free_nvxlib_gnss_obs(c->raw[slot]);
  nvxlib_copy_gnss_obs(epoch, c->raw[slot]);
}

void move_raw(nvxlib_rtktc *c, int from, int to) {
  nvxlib_free_nvxlib_gnss_obs(c->raw[to]);
  *c->raw[to] = *c->raw[from];
  memset(c->raw[from], 0, sizeof *c->raw[from]);
}

// Engine-state blocks of a started epoch: the create counts, the options and the fast path's
// entry record.
void write_start_blocks(nvxlib_rtktc *c) {
  uint8_t *buf = zeroed<uint8_t>(kBlockBuf);
  if (!buf) return;
  // The option blocks carry no epoch: week 0, milliseconds 0.
  int n = Encode_rtk_create_opt(buf, kBlockBuf, 0, &c->copt, 0.0);
  n += Encode_rtk_set_opt(buf + n, kBlockBuf - n, 0, &c->opt, 0.0);
  write_block(c, buf, n);
  nvxlib_log_printfp(1, 4, "INFO[%s] \r\nnbytes1=%d\r\n", "output_midinfo_obs_opt", n);
  memset(buf, 0, static_cast<size_t>(kBlockBuf));
  n = Encode_GetFastResultHp_Ent(0, c->rtk->opt.basepos, c->raw[0], c->raw[1], buf, kBlockBuf);
  write_block(c, buf, n);
  nvxlib_log_printfp(1, 4, "INFO[%s] \r\nnbytes2=%d\r\n", "output_midinfo_obs_opt", n);
  release(buf);
}

// Almanac states for satellites without an ephemeris position, at most once a second.
void update_almanac_states(nvxlib_rtktc *c) {
  const nvxlib_time t = c->rov_cur->time;
  if (c->alm.sat && fabs(timediff(t, c->alm.time)) <= 0.999) return;
  if (!reserve_obs(c->alm_set, NVX_MAXSAT)) return;
  obs *set = c->alm_set;
  set->n = 0;
  // The epoch's last observation of each satellite, found once instead of once per satellite.
  int last[NVX_MAXSAT + 1];
  for (int &k : last) k = -1;
  for (int i = 0; i < c->rov_cur->n; ++i) {
    const int s = c->rov_cur->data[i].sat;
    if (s >= 1 && s <= NVX_MAXSAT) last[s] = i;
  }
  for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
    const int k = last[sat];
    if (k >= 0 && c->orb_cur.rs) {
      const double *rs = c->orb_cur.rs + 6 * k;
      if (sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) > 1e-12) continue;
    }
    if (nvxlib_orbit_getsatinfovalid(c->orbit, sat, t) <= 0) continue;
    obsd &o = set->data[set->n++];
    memset(&o, 0, sizeof o);
    o.time = t;
    o.sat = static_cast<uint8_t>(sat);
  }
  // The states hold no count of their own (n is their room): the satellite numbers behind this
  // pass's entries are cleared, so that no satellite of an earlier pass is carried on with its old
  // position into the satellite outputs.
  if (c->alm.sat) memset(c->alm.sat, 0, static_cast<size_t>(c->alm.n));
  if (set->n == 0) return;
  set->time = t;
  if (!c->alm.sat || c->alm.n < set->n) {
    nvxlib_free_orbsol_alm(&c->alm);
    if (nvxlib_malloc_orbsol_alm(&c->alm, NVX_MAXSAT) != 0) return;
  }
  nvxlib_orbit_satpos_alm(c->orbit, set, &c->alm);
  c->alm.time = t;
}

// The fast solution copied, vetoed by the correction service and converted into the final one.
void publish_final(nvxlib_rtktc *c, const sol *s, const Ssatlist *list) {
  if (!s) return;
  sol copy = *s;
  orbilink::rtktc::code_in_place_of_float(&copy, c->code);
  if (nvxlib_zvsi_checksol(c->zvsi, &copy) != 0) copy.stat = 0;
  nvxlib_convert_sol_to_solinfo(&copy, list, &c->final);
  // The epoch's dilution figures are those of its single solution, whichever solution is final.
  orbilink::soldops::put(&c->final, c->spp_dop);
}

// A base epoch is taken only when it is later than every base epoch the controller holds
// (pending or current): while rover epochs pause, the newest base epoch replaces the pending one,
// so the next rover epoch pairs with it at its true age; a repeated or late (out of order) base
// epoch is ignored. One far behind what is held (a restarted receiver or replay) starts over.
// A joined epoch (`joined`) also replaces the pending one of its own time, which held its
// earlier parts.
bool newest_base(const nvxlib_rtktc *c, nvxlib_time t, bool joined) {
  auto behind = [&](const obs *held) {
    const double dt = timediff(t, held->time);
    return dt <= kSolTol && dt > -kBaseRestart;
  };
  const bool same_as_pending = fabs(timediff(t, c->base_pend->time)) <= kSolTol;
  if (c->base_pend_flag && behind(c->base_pend) && !(joined && same_as_pending)) return false;
  return c->base_cur->n == 0 || !behind(c->base_cur);
}

// The base delivery to take: the delivery itself, or, when it is a later part of the last
// delivery's time, the epoch joined from all parts of that time so far. A link that reorders
// the messages of one epoch makes the reader hand the epoch over in system parts of the same
// time; taken one by one, the first part would be the engine's epoch (short of the other
// systems) or be refused as worse than the epoch before it, and the later ones ignored.
// A part holds satellites the earlier parts do not: a delivery of that time that repeats a
// held satellite (the same epoch again, or another station's epoch of the same second after a
// change of station) is not joined, so that no epoch mixes two deliveries of one satellite. A
// late delivery (older than the held epoch, not a restart) leaves the held epoch as it is. Parts
// that come after a rover epoch has taken their epoch are not joined into it.
const nvxlib_gnss_obs *base_delivery(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch, bool *joined) {
  *joined = false;
  nvxlib_gnss_obs *held = c->base_parts;
  if (epoch->reject || epoch->nsat == 0 || !epoch->sat) return epoch;
  if (orbilink::epoch_join_same_time(held, epoch)) {
    if (orbilink::epoch_join_shares_satellite(held, epoch)) return epoch;
    orbilink::epoch_join_merge(held, epoch);
    *joined = true;
    return held;
  }
  if (orbilink::epoch_join_begins_anew(held, epoch)) orbilink::epoch_join_start(held, epoch);
  return epoch;
}

bool valid_index(const nvxlib_rtktc *c, int i) { return i >= 0 && i < NVX_RTK_MAXFLT && i < c->copt.nfilter; }

// True when every filter has taken the staged pseudorange result in (or refused it) and none
// handed a float epoch to its fix (their double differences were refused). Such a pass has
// nothing to select: the filters are then marked as having refused the result, so that it is
// released now. Held, the next pass would meet the same result, refuse it as already taken, and
// no newer DGPS epoch would have been staged in between: a pass of fresh data lost. When one
// filter did hand an epoch over, the selection waits for the others as before.
bool no_float_epoch(nvxlib_rtktc *c) {
  const nvxlib_time t = c->frt->psr.sol.time;
  for (int k = 0; k < c->copt.nfilter; ++k) {
    rtk_single_ex *v = nvxlib_filter_getrtksingle(c->filter[k]);
    if (!v || v->fixstate != 0 || !v->rtk || !v->rtk->sol) return false;
    if (orbilink::skip_byte(*v) != 1 && fabs(timediff(v->rtk->sol->time, t)) > kSolTol) return false;
  }
  return true;
}

// Selection of the final solution among the fix views, once a fix far from another filter's
// float is refused; extracts a datum for the fast path when the chosen filter fixed or floated.
void select_final(nvxlib_rtktc *c, bool push, int found) {
  rtk_single_ex *views[NVX_RTK_MAXFLT] = {};
  const int n = c->copt.nfilter;
  for (int k = 0; k < n; ++k) views[k] = nvxlib_fix_getrtksingle(c->fix[k]);
  RefuseFixFarFromOtherFloat(views, n);
  // A selection that finds no filter of the staged epoch (both refused it as too close to their
  // last one, e.g. time tags a few microseconds short of the filter interval) chooses nothing,
  // but the views are still reset and the result released below: kept, no newer result would
  // ever be staged and the filters would not run again.
  const bool selected = SelectOneFilterAsFinalSol(views, n, &c->rtk->finalidx, &c->rtk->final) == 1;
  const int sel = c->rtk->finalidx;
  rtk_single_ex *chosen = selected && sel < n ? views[sel] : nullptr;
  if (chosen) rtkcpy_from_single_sim(chosen, c->rtk, sel);
  if (push) {
    if (!selected) return;
    rtk_single_ex *v = found >= 0 && found < n ? views[found] : nullptr;
    if (v && v->fixstate == 3 && c->frt->datum_ready == 0 && v->rtk && v->rtk->sol &&
        (v->rtk->sol->stat == 1 || v->rtk->sol->stat == 2)) {
      rtkfilterfix *flts[NVX_RTK_MAXFLT] = {};
      for (int k = 0; k < n; ++k) flts[k] = views[k] ? views[k]->rtk : nullptr;
      if (ExtractFtrFixInfo2SimSingle(flts, n, found, &c->frt->sim)) c->frt->datum_ready = 1;
    }
    return;
  }
  const uint8_t pstat = c->rtk->final.stat;
  if (chosen && chosen->fixstate == 3 && c->frt->datum_ready == 0 && (pstat == 1 || pstat == 2)) {
    if (ExtractFtrFixInfo2Sim(c->rtk, &c->frt->sim)) c->frt->datum_ready = 1;
  }
  for (int k = 0; k < n; ++k) {
    if (!views[k]) continue;
    views[k]->fixstate = 0;
    orbilink::skip_byte(*views[k]) = 0;
    orbilink::setup_byte(*views[k]) = 0;
  }
  c->frt->state = 0;
}

}  // namespace

extern "C" {

int nvxlib_rtktc_addobs_rov(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch) {
  if (!c || !epoch || epoch->reject || epoch->nsat < 1 || epoch->nsat > kMaxSat) return -1;
  const nvxlib_time t = to_time(epoch->time);
  nvxlib_log_set_time(1, &t);
  const sol *last = c->fastp ? nvxlib_fast_getsol(c->fastp) : nullptr;
  // Dropped (an epoch already waits, or one too close to the last result): 0, as for a taken one.
  if (c->rov_pend_flag || (last && fabs(timediff(t, last->time)) < kDropGap)) return 0;
  if (!reserve_obs(c->rov_pend, epoch->nsat)) return -1;
  c->rov_pend->n = 0;
  nvxlib_convert_obs(&c->opt, epoch, c->rov_pend, 1);
  c->rov_pend->time = t;
  nvxlib_rtktc_opt copy = c->opt;
  const double *fastpos = last ? last->posvel : nullptr;
  nvxlib_get_zvsi_ifx()->process(c->zvsi, c->rov_pend, nav_of(c), fastpos, c->base_cur, copy.basepos);
  nvxlib_get_kolv_ifx()->process(c->kolv, c->rov_pend, nav_of(c), fastpos, c->base_cur, copy.basepos);
  nvxlib_rtktc_setopt(c, &copy, 3);
  keep_raw(c, epoch, 3);
  if (c->rov_pend->n >= 1) c->rov_pend_flag = 1;
  return 0;
}

int nvxlib_rtktc_addobs_ref(nvxlib_rtktc *c, const nvxlib_gnss_obs *epoch, const mqcodec_sta *sta) {
  if (!c) return -1;
  if (epoch) {
    bool joined = false;
    epoch = base_delivery(c, epoch, &joined);
    if (nvxlib_check_obssys(epoch, c->base_pend, c->opt.navsys) == 1) return -1;
    if (newest_base(c, to_time(epoch->time), joined) && !epoch->reject && epoch->nsat > 0) {
      const int n = epoch->nsat < kMaxSat ? epoch->nsat : kMaxSat;
      if (!reserve_obs(c->base_pend, n)) return -1;
      c->base_pend->n = 0;
      const int keep = c->base_pend->nmax;
      c->base_pend->nmax = n;  // at most 71 satellites are kept
      nvxlib_convert_obs(&c->opt, epoch, c->base_pend, 2);
      c->base_pend->time = to_time(epoch->time);
      c->base_pend->nmax = keep;
      keep_raw(c, epoch, 2);
      c->base_pend_flag = c->base_pend->n > 0 ? 1 : 0;
    }
  }
  if (sta && !c->ref_pend_flag) {
    const double *x = sta->arp;
    if (fabs(x[0]) > 1e-12 || fabs(x[1]) > 1e-12 || fabs(x[2]) > 1e-12) {
      memcpy(c->refpos, x, sizeof c->refpos);
      // The station record carries no identifier of its own: the configured one stays.
      c->refid = c->opt.opt94;
      c->ref_pend_flag = 1;
    }
  }
  return 0;
}

int nvxlib_rtktc_addvrs_integrity(nvxlib_rtktc *c, const mqcodec_vrs_integrity *vrs) {
  if (!c) return -1;
  if (!vrs || c->vrs_pend_flag || vrs->nitem <= 0) return 0;
  NvxlibVrsIntegrityConvert(&c->opt, vrs, c->vrs_pend);
  if (c->vrs_pend->n > 0) c->vrs_pend_flag = 1;
  return 0;
}

int nvxlib_rtktc_input_ekfstate(nvxlib_rtktc *c, const nvxlib_ekf_state *state) {
  if (!c || !state) return -1;
  if (!c->ekf_in) {
    c->ekf_in = nvxlib_ekf_state_create(state->maxnx, state->maxind);
    c->ekf_filter = nvxlib_ekf_state_create(state->maxnx, state->maxind);
    if (push_mode(c)) c->ekf_push = nvxlib_ekf_state_create(state->maxnx, state->maxind);
    if (!c->ekf_in) return -1;
  }
  if (timediff(state->time, c->ekf_in->time) >= 1e-6) nvxlib_ekf_state_copy(c->ekf_in, state);
  return 0;
}

nvxlib_ekf_state *nvxlib_rtktc_output_ekfstate(nvxlib_rtktc *c) { return c ? c->ekf_in : nullptr; }
nvxlib_ekf_state *nvxlib_rtktc_output_ekfstate_filter(nvxlib_rtktc *c) { return c ? c->ekf_filter : nullptr; }

int nvxlib_rtktc_start(nvxlib_rtktc *c) {
  if (!c) return -1;
  nvxlib_clear_solinfo(&c->final);
  c->final.soltime->time = c->rov_pend->time;
  if (c->copt.nsppsol) nvxlib_clear_solinfo(&c->sppsol);
  if (c->copt.nrtdsol) nvxlib_clear_solinfo(&c->rtdsol);
  if (!c->rov_pend_flag) return -1;
  if (c->rov_pend->n < 1) {
    c->rov_pend_flag = 0;
    return -1;
  }
  if (!copy_obs_into(c->rov_pend, c->rov_cur)) return -1;
  if (has_blockfile(c)) move_raw(c, 3, 1);
  c->rov_pend_flag = 0;
  rtk_ex_set_epochtime(c->rtk, c->rov_cur->data[0].time);
  if (has_blockfile(c)) {
    if (c->base_pend_flag) move_raw(c, 2, 0);
    write_start_blocks(c);
  }

  sortobs_ex(c->rov_cur->data, c->rov_cur->n);
  if (!reserve_orbsol(&c->orb_cur, &c->orb_room[0], c->rov_cur->n)) return -1;
  nvxlib_orbit_set_selephtime(c->orbit, c->rov_cur->time);
  nvxlib_orbit_satpos(c->orbit, c->rov_cur, &c->orb_cur, 0);
  update_almanac_states(c);

  FRTControl *f = c->frt;
  if (faster_on(c)) {
    // The faster engine takes the fast result as its datum; it keeps the epoch until then.
    RTKFaster *fs = nvxlib_faster_getfaster(c->faster);
    if (f->stage == 3) {
      ExtractFastResultAsFasterDatum(nvxlib_fast_getonepseuresult(c->fastp), fs);
      f->stage = 0;
    }
    UpdateOnePseuResultObs(&fs->psr, c->rov_cur, &c->orb_cur);
    nvxlib_orbit_satpos_func_UpdatePreObsRs(c->orbit, c->rov_cur, &c->orb_cur, &fs->datum);
    update_ssatlist_simple(&fs->ssatlist, c->rov_cur->data, c->rov_cur->n, nullptr, 0, &c->alm);
    if (f->stage != 0) return 0;
  } else {
    f->stage = 0;
  }
  if (c->rov_cur->n == 0) return 0;
  if (faster_on(c) && c->rov_proc->n > 0 && fabs(timediff(c->rov_cur->time, c->rov_proc->time)) <= faster_gap(c))
    return 0;

  if (!copy_obs_into(c->rov_cur, c->rov_proc)) return -1;
  if (!reserve_orbsol(&c->orb_proc, &c->orb_room[1], c->orb_cur.n)) return -1;
  nvxlib_merge_orbsol(&c->orb_cur, nullptr, &c->orb_proc);
  c->orb_proc.time = c->orb_cur.time;
  if (c->base_pend_flag) {
    if (copy_obs_into(c->base_pend, c->base_cur)) sortobs_ex(c->base_cur->data, c->base_cur->n);
    c->base_pend_flag = 0;
  }
  if (c->ref_pend_flag) {
    nvxlib_rtktc_opt copy = c->opt;
    memcpy(copy.basepos, c->refpos, sizeof copy.basepos);
    copy.opt94 = c->refid;
    c->final.solstatus->refid = static_cast<int16_t>(c->refid);
    nvxlib_rtktc_setopt(c, &copy, 3);
    nvxlib_rtktc_setopt(c, &copy, 94);
    c->ref_pend_flag = 0;
  }
  if (c->vrs_pend_flag) {
    NvxlibVrsIntegrityCopy(c->vrs_pend, c->vrs_cur);
    c->vrs_pend_flag = 0;
  }
  f->stage = 1;
  return 0;
}

int nvxlib_rtktc_spprtd(nvxlib_rtktc *c) {
  if (!c || c->frt->stage != 1) return -1;
  FRTControl *f = c->frt;
  nvxlib_orbit_satpos_func_UpdatePreObsRs(c->orbit, c->rov_proc, &c->orb_proc, nvxlib_fast_getstsim(c->fastp, 1));
  if (c->base_cur->n > 0) {
    StSim *bdatum = nvxlib_fast_getstsim(c->fastp, 2);
    const int nb = c->base_cur->n;
    const bool reuse = c->orb_base.sat && fabs(timediff(c->base_cur->time, c->orb_base.time)) < kSolTol &&
                       c->orb_base.n == nb && (!bdatum || nb >= bdatum->n);
    if (reuse) {
      nvxlib_orbit_satpos(c->orbit, c->base_cur, &c->orb_base, 1);
    } else if (reserve_orbsol(&c->orb_base, &c->orb_room[2], nb)) {
      nvxlib_orbit_satpos(c->orbit, c->base_cur, &c->orb_base, 0);
    }
    nvxlib_orbit_satpos_func_UpdatePreObsRs(c->orbit, c->base_cur, &c->orb_base, bdatum);
  }
  f->stage = 2;
  RTKFast *fast = nvxlib_fast_getfast(c->fastp);
  if (!fast) return 0;
  update_ssatlist_simple(&fast->ssatlist, c->rov_proc->data, c->rov_proc->n, c->base_cur->data, c->base_cur->n,
                         nullptr);
  sol *fsol = nvxlib_fast_getsol(c->fastp);
  // The almanac states pass through to the satellite outputs, which predict the satellites that
  // have no ephemeris position.
  nvxlib_spp_process(c->spp, c->rov_proc, nav_of(c), &c->orb_proc, c->alm.sat ? &c->alm : nullptr, fast, c->step_fast,
                     c->ekf_in);
  if (fsol->stat == 5) {
    orbilink::soldops::of_single(*fsol, c->spp_dop);
  } else {
    memset(c->spp_dop, 0, sizeof c->spp_dop);
  }
  if (c->copt.nsppsol) nvxlib_convert_sol_to_solinfo(fsol, &fast->ssatlist, &c->sppsol);
  nvxlib_rtd_process(c->rtd, c->rov_proc, c->base_cur, c->dgnss, nav_of(c), &c->orb_proc, &c->orb_base, fast,
                     c->ekf_in);
  if (c->copt.nrtdsol) nvxlib_convert_sol_to_solinfo(fsol, &fast->ssatlist, &c->rtdsol);
  orbilink::rtktc::keep_code(*fsol, &c->code);

  if (fsol->stat == 4 && f->state == 0) {
    CopyOnePseuResult(&f->psr, &fast->psr, 0);
    if (c->ekf_in && f->ekf) nvxlib_ekf_state_copy(f->ekf, c->ekf_in);
    solinpt *entry = getsolinput(fsol->time, fast, g_solin_index);
    if (!entry) getrefsol(fsol->time, fast, &entry, &g_solin_index);
    if (entry) {
      f->refsol = *entry;
      f->refsol.ddobs = nullptr;
    }
    NvxlibVrsIntegrityCopy(c->vrs_cur, &f->vrs);
    const nvxlib_time dtm = fast->qual.dtm_time;
    const bool unset = dtm.time == 0 && dtm.sec == 0.0;
    fast->qual.filter_due =
        unset || timediff(fsol->time, dtm) >= filter_interval(fast->opt) - 1e-6 ? 1 : 0;
    f->state = 1;
  } else {
    fast->qual.filter_due = 0;
  }
  return 0;
}

int nvxlib_rtktc_fast(nvxlib_rtktc *c) {
  if (!c || c->frt->stage != 2) return -1;
  nvxlib_fast_process(c->fastp, c->rtk, c->step_fast, c->frt, nav_of(c), c->ekf_in);
  const sol *fsol = nvxlib_fast_getsol(c->fastp);
  if (!faster_on(c)) {
    publish_final(c, fsol, nvxlib_fast_getssatlist(c->fastp));
    c->frt->stage = 0;
  } else {
    c->frt->stage = fsol && fsol->stat != 0 ? 3 : 0;
  }
  return 0;
}

int nvxlib_rtktc_faster(nvxlib_rtktc *c) {
  if (!c || !faster_on(c)) return -1;
  RTKFaster *fs = nvxlib_faster_getfaster(c->faster);
  if (c->frt->stage == 3) {
    ExtractFastResultAsFasterDatum(nvxlib_fast_getonepseuresult(c->fastp), fs);
    c->frt->stage = 0;
  }
  UpdateOnePseuResultObs(&fs->psr, c->rov_cur, &c->orb_cur);
  nvxlib_faster_process(c->faster, c->rtk, c->frt, nav_of(c), &c->alm, c->ekf_in);
  publish_final(c, nvxlib_faster_getsol(c->faster), nvxlib_faster_getssatlist(c->faster));
  memset(fs->psr.sol.dtr, 0, sizeof fs->psr.sol.dtr);
  return 0;
}

int nvxlib_rtktc_filter_only(nvxlib_rtktc *c, int i) {
  if (!c || !valid_index(c, i)) return -1;
  FRTControl *f = c->frt;
  const bool push = push_mode(c);
  if (push ? f->filter_done[i] == 1 : f->datum_ready == 1) return -1;
  if (f->state == 0) return 1;
  prcopt local, plain;
  filter_options(c, i, &local);
  filter_options(c, 0, &plain);
  prcstep *step = c->step_filter;
  if (i != 0) {
    const sol *s0 = nvxlib_fix_getsol(c->fix[0]);
    step->stat0 = s0 ? s0->stat : 0;
  }
  c->rtk->opt = local;
  rtk_single_ex *view = nvxlib_filter_getrtksingle(c->filter[i]);
  if (view && !orbilink::setup_byte(*view)) {
    nvxlib_filter_setopt(c->filter[i], &local);
    if (!push || i == 0) rtkcpy_from_rtk_sim(c->rtk, view, push ? 0 : i);
    orbilink::setup_byte(*view) = 1;
  }
  int result = 0;
  int found = 0;
  if (f->state == 1) {
    if (fabs(timediff(f->psr.sol.time, c->rtk->final.time)) > kSolTol) {
      extractpseusol(&c->rtk->final, &f->psr.sol);
      if (f->ekf && c->ekf_filter) nvxlib_ekf_state_copy(c->ekf_filter, f->ekf);
    }
    result = nvxlib_filter_process(c->filter[i], f, step, nav_of(c), i == 0 ? c->ekf_filter : nullptr, c->rtkmsg);
    if (result == 0 && i == c->copt.nfilter - 1 && no_float_epoch(c)) {
      for (int k = 0; k < c->copt.nfilter; ++k) {
        rtk_single_ex *v = nvxlib_filter_getrtksingle(c->filter[k]);
        if (v) orbilink::skip_byte(*v) = 1;
      }
    }
    if (push) {
      found = -1;
      for (int k = 0; k < c->copt.nfilter; ++k) {
        rtk_single_ex *v = nvxlib_filter_getrtksingle(c->filter[k]);
        if (v && v->fixstate != 1 && orbilink::skip_byte(*v) != 1) {
          found = k;
          break;
        }
      }
      if (found < 0) f->state = 0;
      if (view) orbilink::setup_byte(*view) = 0;
      f->filter_done[i] = 1;
    }
  }
  if (found >= 0) nvxlib_filter_setopt(c->filter[found], &plain);
  return 10 * result;
}

int nvxlib_rtktc_fix_only(nvxlib_rtktc *c, int i) {
  if (!c || !valid_index(c, i)) return -1;
  FRTControl *f = c->frt;
  const bool push = push_mode(c);
  if (f->datum_ready == 1) return -1;
  if (push ? f->filter_done[i] != 1 : f->state == 0) return push ? -1 : 1;
  prcopt local, plain;
  filter_options(c, i, &local);
  filter_options(c, 0, &plain);
  c->rtk->opt = local;
  prcstep *step = push ? c->step_fix : c->step_filter;
  const int last = c->copt.nfilter - 1;
  int waiting = 0;
  if (!push) {
    if (f->state == 1) {
      nvxlib_fix_process(c->fix[i], f, step, i == 0 ? c->ekf_filter : nullptr);
      rtk_single_ex *v = nvxlib_fix_getrtksingle(c->fix[i]);
      if (v && v->fixstate == 3) nvxlib_filter_recordfix(c->filter[i]);
    }
    waiting = -1;
    for (int k = 0; k < c->copt.nfilter && waiting < 0; ++k) {
      rtk_single_ex *v = nvxlib_fix_getrtksingle(c->fix[k]);
      if (v && v->fixstate != 3 && orbilink::skip_byte(*v) != 1) waiting = k;
    }
    if (waiting >= 0) {
      nvxlib_filter_setopt(c->filter[waiting], &plain);
      return 0;
    }
    if (i == last) select_final(c, false, -1);
    return 0;
  }
  // Push mode: each filter is fixed and released on its own.
  rtk_single_ex *fv = nvxlib_fix_getrtksingle(c->fix[i]);
  rtk_single_ex *lv = nvxlib_filter_getrtksingle(c->filter[i]);
  const bool views = fv && lv && lv->rtk && lv->rtk->sol && lv->rtk->ftr && fv->rtk && fv->rtk->sol && fv->rtk->ftr;
  // The fix takes the filter's newest state only when that state lies at least the least fix gap
  // after the fix's last fix.
  if (views && (fv->fixstate == 3 || fv->fixstate == 0)) {
    const double gap = timediff(lv->rtk->sol->time, fv->rtk->ftr->fixtime);
    if (gap >= 0.009999 && gap >= orbilink::least_fix_gap(local) - 1e-6) {
      copyrtksingle(lv, fv);
      nvxlib_filter_recordfix(c->filter[i]);
      if (c->ekf_filter && c->ekf_push) nvxlib_ekf_state_copy(c->ekf_push, c->ekf_filter);
    }
  }
  if (i == last) {
    for (int k = 0; k < c->copt.nfilter; ++k) {
      rtk_single_ex *v = nvxlib_filter_getrtksingle(c->filter[k]);
      if (v) v->fixstate = 0;
      f->filter_done[k] = 0;
    }
  }
  const int r = nvxlib_fix_process(c->fix[i], f, step, i == 0 ? c->ekf_push : nullptr);
  if (r > 0 && fv && fv->fixstate == 3) {
    // A fix of the filter's own epoch hands its double differences, solution and options to the
    // filter (a fix processor with its own state; one sharing the filter's has nothing to hand).
    if (views && fv->rtk != lv->rtk && fabs(timediff(fv->rtk->ftr->fixtime, lv->rtk->sol->time)) < 1e-12) {
      lv->rtk->ftr->dd = fv->rtk->ftr->dd;
      *lv->rtk->sol = *fv->rtk->sol;
      lv->rtk->ftr->opt = fv->rtk->ftr->opt;
    }
    nvxlib_filter_updatefix(c->filter[i]);
    nvxlib_filter_recordfix(c->filter[i]);
  }
  if (i == last) {
    int found = -1;
    for (int k = 0; k < c->copt.nfilter && found < 0; ++k) {
      rtk_single_ex *v = nvxlib_fix_getrtksingle(c->fix[k]);
      if (v && v->fixstate == 3 && orbilink::skip_byte(*v) != 1) found = k;
    }
    if (found >= 0) {
      select_final(c, true, found);
      return 0;
    }
  }
  nvxlib_filter_setopt(c->filter[0], &plain);
  return 0;
}

int nvxlib_rtktc_filter(nvxlib_rtktc *c, int i) {
  nvxlib_rtktc_filter_only(c, i);
  return nvxlib_rtktc_fix_only(c, i);
}

solinfo *nvxlib_rtktc_getsol(nvxlib_rtktc *c) { return c ? &c->final : nullptr; }
solinfo *nvxlib_rtktc_getsppsol(nvxlib_rtktc *c) { return c && c->copt.nsppsol ? &c->sppsol : nullptr; }
solinfo *nvxlib_rtktc_getrtdsol(nvxlib_rtktc *c) { return c && c->copt.nrtdsol ? &c->rtdsol : nullptr; }

}  // extern "C"
