// Once-a-second processing of one float filter and its ambiguity fix on the pseudorange result
// the controller captured on a DGPS epoch.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/records/option_roles.hpp"
#include "base/records/ssat_list.h"
#include "control/processors/fix_driver.hpp"
#include "control/processors/midinfo_queue.hpp"
#include "control/processors/processors.h"
#include "control/processors/view_roles.hpp"
#include "estimation/kalman_update.h"
#include "estimation/slips/sat_slip.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/float/relpos.h"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/outputs/outputs.h"
#include "rtk/rtd/rtd.h"

namespace {

using orbilink::processors::queue_packet;

// Reads the start tick and the gap since the previous step's end; true when the gap reaches the
// least tick interval.
bool start_ticks(prcstep *step, const prcopt &opt) {
  step->tick_start = static_cast<int32_t>(tickget());
  step->tick_gap = step->tick_start - step->tick_end;
  return step->tick_gap >= orbilink::least_tick_interval(opt);
}

bool has_filter(const rtk_single_ex *v) { return v && v->rtk && v->rtk->ftr && v->rtk->sol; }

}  // namespace

extern "C" {

int nvxlib_filter_process(nvxlib_filter_processor *p, FRTControl *ctl, prcstep *step, const navt *nav,
                          nvxlib_ekf_state *ekf, nvxlib_rtkmsg *msg) {
  if (!p || !ctl || !step || !nav || !msg || !has_filter(p->view)) return -1;
  rtk_single_ex &v = *p->view;
  rtkfilterfix &flt = *v.rtk;
  const prcopt &o = v.opt;
  uint8_t &skip = orbilink::skip_byte(v);
  if (!orbilink::push_switch(o) && (v.fixstate == 1 || v.fixstate == 2)) return -9;
  if (!start_ticks(step, o)) return -8;

  OnePseuResult &r = ctl->psr;
  // A result without base observations (a code-differential solution from corrections alone)
  // can never be processed: the filter is marked as having skipped it, so that the selection
  // does not wait for it and the result is released for the next one.
  if (!r.obs || r.nrov < 1 || r.nbase < 1) {
    skip = 1;
    return -3;
  }
  if (r.sol.stat == 0 || o.mode < 2) return -1;
  sol &fs = *flt.sol;
  const nvxlib_time t0 = r.obs[0].time;
  int week = 0;
  const double tow = time2gpst(t0, &week);
  const double dt = timediff(t0, fs.time);
  if (week < 1) {
    skip = 1;
    return -1;
  }
  if (fabs(dt) < 0.009999 || fabs(dt) < orbilink::filter_interval(o) - 1e-6) {
    skip = 1;
    return -2;
  }

  // Reference items of the result: its station identifier and position; a reference that moved
  // by more than 1 cm is noted. (The code solution carries no station description, and nothing
  // reads one from the view, so the view keeps none.)
  v.refid = r.sol.refid;
  const double zero[3] = {0, 0, 0};
  if (baseline_ex(r.sol.refpos, zero, nullptr) > 0.0) {
    orbilink::ref_moved_byte(v) = baseline_ex(r.sol.refpos, v.rb, nullptr) > 0.01 ? 1 : 0;
    memcpy(v.rb, r.sol.refpos, sizeof r.sol.refpos);
  } else {
    orbilink::ref_moved_byte(v) = 0;
  }
  extractpseusol(&fs, &r.sol);
  fs.inproc = 1;
  if (r.sol.age > o.maxtdiff) {
    fs.inproc = 0;
    skip = 1;
    return -5;
  }

  // The pairs of the result: rover index, base index, satellite. With the filter's TDF switch set
  // the slip, SNR and INS-aiding steps and the epoch's packet are left out.
  const int n = r.npair;
  const int *iu = r.pair_a, *ib = r.pair_b, *sat = r.pair_c;
  const bool steps_on = flt.tdfswitch == 0;
  if (steps_on && v.ssats) {
    update_ssatlist_simple(v.ssats, r.obs, r.nrov, r.obs + r.nrov, r.nbase, nullptr);
    if (n > 0) getcsinfo_ee_ff(v.ssats, r.obs, iu, ib, sat, n, r.nobs);
    recordsnr(v.ssats, r.obs, r.nobs);
  }
  fs.baselen = baseline_ex(fs.posvel, v.rb, nullptr);
  fs.hgtdiff = baselinedh_ex(fs.posvel, v.rb);
  ++step->nepoch;
  skip = 0;

  // INS aiding: an EKF state of this epoch whose aiding bit is set is imported.
  bool ekf_used = false;
  if (steps_on && ekf && cannvx(ekf) && (ekf->aid_flags & NVX_EKF_AID_POS)) {
    if (fabs(timediff(t0, ekf->time)) < 0.001) {
      msg->msg = 1;
      const int reinit = ekf->update_time.time != 0 && fabs(timediff(ekf->update_time, flt.instime)) > 0.001;
      if (extract_ekf_state(&flt, ekf, reinit) > 0) {
        ekf_used = true;
        queue_packet(p->queue, p->queued, p->queue ? NVX_FILTER_MIDQ : 0, 21, &t0, &ekf->time);
      }
    }
  }
  if (steps_on) queue_packet(p->queue, p->queued, p->queue ? NVX_FILTER_MIDQ : 0, 20, &t0, &t0);

  uint8_t svh[NVX_PSR_NMAX];
  for (int i = 0; i < r.nobs && i < NVX_PSR_NMAX; ++i) svh[i] = static_cast<uint8_t>(r.svh ? r.svh[i] : 0);
  // The controller's reference solution of the epoch (an outside solution matched to it) aids the
  // float update; one of another epoch aids nothing.
  nvxlib_fixaid aid{};
  const solinpt &ref = ctl->refsol;
  const bool aided = ref.stat != 0 && fabs(timediff(ref.time, t0)) < 0.01;
  if (aided) {
    aid.time = ref.time;
    aid.stat = ref.stat;
    memcpy(aid.pos, ref.pos, sizeof aid.pos);
  }
  if (n > 0)
    relpos_single(&v, r.sol.posvel, r.obs, sat, n, iu, ib, nav, r.rs, r.dts, svh, nullptr, ekf,
                  aided ? &aid : nullptr, p->rtd, orbilink::vrs_switch(o) == 1 ? &ctl->vrs : nullptr);

  step->tow = tow;
  step->dt = dt;
  step->fixstate = v.fixstate;
  step->tick_end = static_cast<int32_t>(tickget());

  // The filter's state goes back to the INS after a float update, or after the code update has
  // coupled it to the INS state of this epoch (a flag left from an earlier epoch says nothing).
  const bool coupled = p->rtd && p->rtd->updated && fabs(timediff(p->rtd->time, t0)) < 0.001;
  if (ekf_used && (fs.stat == 2 || coupled)) {
    generate_ekf_state(&flt, ekf, fs.stat == 2 ? 2 : 4);
    msg->msg = 2;
    memcpy(flt.insout, fs.posvel, sizeof flt.insout);
  }
  return 0;
}

int nvxlib_fix_process(nvxlib_fix_processor *p, FRTControl *ctl, prcstep *step, nvxlib_ekf_state *ekf) {
  if (!p || !ctl || !step || !has_filter(p->view)) return -1;
  rtk_single_ex &v = *p->view;
  rtkfilterfix &flt = *v.rtk;
  const prcopt &o = v.opt;
  if (v.fixstate == 0 || v.fixstate == 3) return -8;
  const bool push = orbilink::push_switch(o) != 0;
  sol &fs = *flt.sol;
  int week = 0;
  double tow = 0.0, dt = 0.0;
  if (push) {
    dt = timediff(fs.time, flt.ftr->fixtime);
    if (fabs(dt) < 0.009999 || fabs(dt) < orbilink::least_fix_gap(o) - 1e-6) return -8;
    tow = time2gpst(fs.time, &week);
  }
  if (!start_ticks(step, o)) return -7;
  const OnePseuResult &r = ctl->psr;
  if (!push) {
    if (!r.obs || r.nrov < 1 || r.nbase < 1) return -3;
    if (r.sol.stat == 0 || o.mode < 2) return -1;
    tow = time2gpst(r.obs[0].time, &week);
    dt = timediff(r.obs[0].time, fs.time);
  } else if (o.mode < 2) {
    return -1;
  }

  const int res = orbilink::processors::run_fix(&v, step, ekf);

  step->tow = tow;
  step->dt = dt;
  step->fixstate = v.fixstate;
  step->tick_end = static_cast<int32_t>(tickget());
  step->tick_dur = step->tick_end - step->tick_start;
  if (v.fixstate == 3) {
    if (push) flt.ftr->fixtime = fs.time;
    const uint16_t extras[2] = {flt.filterid, static_cast<uint16_t>(fs.stat)};
    queue_packet(p->queue, p->queued, NVX_FILTER_MIDQ, 30, &fs.time, &fs.time, extras);
  }
  return res == 1 ? 3 : res == 2 ? 4 : -6;
}

}  // extern "C"
