// Per-epoch code processing in the fast processor's state: the single-point solution of the
// rover epoch with the receivers' slip bookkeeping, then the code-differential (DGPS) solution
// against the base epoch, with DGNSS corrections or SBAS as the fallback.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "base/records/option_roles.hpp"
#include "base/records/option_views.h"
#include "base/records/satinfo.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"
#include "control/processors/processors.h"
#include "estimation/kalman_update.h"
#include "estimation/slips/sat_slip.h"
#include "estimation/vector/error_ellipse.h"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "orbit/spp/range_estimates.hpp"
#include "orbit/spp/spp.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/rtd/rtd.h"

namespace {

// Satellite states of observation j of a set into record i of the result.
void put_states(OnePseuResult &r, int i, const orbsol &os, int j) {
  memcpy(r.rs + 6 * i, os.rs + 6 * j, 6 * sizeof(double));
  memcpy(r.dts + 2 * i, os.dts + 2 * j, 2 * sizeof(double));
  r.var[i] = os.var[j];
  r.svh[i] = os.svh[j];
  r.obsflag[i] = os.iode ? os.iode[j] : 0;
  r.exclude[i] = 0;
}

// Health bytes of the first n records of the result.
void health_bytes(const OnePseuResult &r, int n, uint8_t *svh) {
  for (int i = 0; i < n; ++i) svh[i] = static_cast<uint8_t>(r.svh[i]);
}

int count_rcv(const obsd *o, int n, int rcv) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += o[i].rcv == rcv;
  return c;
}

// Bits of the receiver slip steps switch (GnssUltimateStrategy.rcvslip_steps).
constexpr uint8_t kSlipStepsRover = 1, kSlipStepsBase = 2, kSlipStepsRoverOnly = 4;
uint8_t slip_steps() { return GnssUltimateStrategy.rcvslip_steps; }

// The rover's slip marks and slip times of a status list, put back when the holder goes. The
// marks the rover-only propagation sets or votes (missing phases, Doppler and vote decisions)
// serve its own equations only: handed on, their slip times restart the float filter's
// ambiguities (on M8P run 1 the float error after 300 s grew from 0.38 m to 5.6 m), so they
// stay out of the receivers' slip bookkeeping until checked against the slips of the truth.
class RoverSlipMarks {
 public:
  RoverSlipMarks(Ssatlist &l, bool on) : l_(l) {
    n_ = on && l.ssat ? (l.n < kMax ? l.n : kMax) : 0;
    for (int i = 0; i < n_; ++i) {
      const ssat &s = l.ssat[i];
      memcpy(m_[i], s.slip_rov, sizeof m_[i]);
      memcpy(t_[i], s.sliptime_rov, sizeof t_[i]);
      memcpy(p_[i], s.prevslip_rov, sizeof p_[i]);
    }
  }
  ~RoverSlipMarks() {
    for (int i = 0; i < n_ && i < l_.n; ++i) {
      ssat &s = l_.ssat[i];
      memcpy(s.slip_rov, m_[i], sizeof m_[i]);
      memcpy(s.sliptime_rov, t_[i], sizeof t_[i]);
      memcpy(s.prevslip_rov, p_[i], sizeof p_[i]);
    }
  }
  RoverSlipMarks(const RoverSlipMarks &) = delete;
  RoverSlipMarks &operator=(const RoverSlipMarks &) = delete;

 private:
  static constexpr int kMax = NVX_FAST_NSAT;
  Ssatlist &l_;
  int n_ = 0;
  uint8_t m_[kMax][NVX_SSAT_NFREQ];
  nvxlib_time t_[kMax][NVX_SSAT_NFREQ];
  nvxlib_time p_[kMax][NVX_SSAT_NFREQ];
};

// Propagates the rover datum to this epoch: carrier phase on the datum, else code on the copy of
// the datum taken before (which then becomes the datum). The status of the propagation. The
// epoch's record takes its geometry from sight (may be null) where it holds it.
int propagate_datum(RTKFast &fast, const navt *nav, StSim *copy, const orbilink::spp::SightTerms *sight) {
  const prcopt &o = fast.opt;
  const uint8_t cap = orbilink::rover::cap_byte(o);
  // The propagation's slip marks stay inside it (see RoverSlipMarks) unless the receiver slip
  // steps hand them on.
  const bool hand_on = (slip_steps() & kSlipStepsRoverOnly) != 0;
  const RoverSlipMarks keep(fast.ssatlist, !hand_on);
  int st = orbilink::rover::adv_stx(fast.tdfce, &fast.ssatlist, &fast.psr, &fast.stsim1, nav, 1, 1, 1,
                                    &fast.dx_infer, &o, &cap, nullptr, sight);
  if (st == 0 && copy && copy->n > 3) {
    const uint8_t cap8 = cap < 8 ? cap : 8;
    st = orbilink::rover::adv_stx(fast.tdfce, &fast.ssatlist, &fast.psr, copy, nav, 0, 1, 0, nullptr, &o, &cap8,
                                  nullptr, sight);
    if (st != 0) CopyStsim(&fast.stsim1, copy);
  }
  return st;
}

// The single-point items of the solution kept with the datum.
void save_spp_items(const sol &s, StSim &d) {
  memcpy(d.clk, s.dtr, sizeof d.clk);
  memcpy(d.qr, s.poscov, sizeof d.qr);
  d.err = s.rms;
  d.std3d = s.std3d;
}

// A failed single-point epoch rebuilt from the propagated datum.
void solution_from_datum(OnePseuResult &r, StSim &d, nvxlib_time t) {
  sol &s = r.sol;
  const ddtdf &a = d.adj;
  orbilink::rover::carry_solution(s, d.basepos, a, d);
  s.rms = d.err;
  s.std3d = d.std3d + sqrt(a.trace > 0.0 ? a.trace : 0.0);
  s.time = t;
  s.stat = 5;
  s.ns = static_cast<uint8_t>(d.n > 255 ? 255 : d.n);
  // The single-point history: the rebuilt solution with status 5.
  s.prev_time = s.time;
  memcpy(s.prev_rr, s.posvel, sizeof s.prev_rr);
  for (int k = 0; k < 6; ++k) {
    s.prev_q[k] = s.poscov[k];
    s.prev_q[6 + k] = s.velcov[k];
  }
  s.prev_stat = 5;
  // The datum stands where the propagation put it, so the next epoch starts from there (left
  // at the previous epoch's position, a moving rover's error would grow by its motion).
  const double dd[3] = {d.rr[0] - s.posvel[0], d.rr[1] - s.posvel[1], d.rr[2] - s.posvel[2]};
  if (sqrt(dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2]) > 1e-6) {
    memcpy(d.rr, s.posvel, sizeof d.rr);
    udsimdistinfo(&r, &d, nullptr, 1);
  }
}

// Pseudorange consistency threshold of the single solution's screen (m).
constexpr double kScreenThres = 100.0;

// INS feedback: an EKF state of another epoch is no longer valid; one of this epoch takes the
// solution and the INS aid captured on the previous epoch as its GNSS block.
void ins_feedback(const RTKFast &fast, nvxlib_time t, nvxlib_ekf_state *ekf) {
  if (!ekf || !cannvx(ekf)) return;
  if (fabs(timediff(t, ekf->time)) >= 0.001) {
    ekf->valid = 0;
    return;
  }
  if (!fast.insaid.flag) return;
  ekf->gnss_time = fast.psr.sol.time;
  ekf->gnss_stat = nvxlib_rtk2ins_stat(fast.insaid.stat);
  memcpy(ekf->gnss_pos_vel, fast.insaid.pos, sizeof fast.insaid.pos);
  memcpy(ekf->gnss_pos_vel + 3, fast.insaid.vel, sizeof fast.insaid.vel);
}

// INS aid of this epoch from a valid and usable EKF state.
void capture_ins_aid(RTKFast &fast, const nvxlib_ekf_state *ekf) {
  if (!ekf || !cannvx(ekf) || !canusenvx(ekf)) return;
  FastInsAid &a = fast.insaid;
  a.flag = 1;
  a.stat = nvxlib_ins2rtk_stat(ekf->ins_stat);
  memcpy(a.pos, ekf->aid_pos, sizeof a.pos);
  memcpy(a.vel, ekf->aid_vel, sizeof a.vel);
  memcpy(a.aux, ekf->aid_triple, sizeof a.aux);
}

void clear_screen(FastResBlock &res) {
  memset(res.mask, 0, sizeof res.mask);
  res.nok = 0;
  res.frac = 0.0;
}

// East-north-up covariance and error ellipse of the single solution.
void spp_enu_covariance(RTKFast &fast) {
  const sol &s = fast.psr.sol;
  double pos[3], P[9];
  ecef2pos(s.posvel, pos);
  soltocov(&s, P);
  covenu(pos, P, fast.spp_qenu);
  getErrorEllipse(fast.spp_qenu, fast.spp_ellipse, 1.0);
}

// The code-differential history: the DGPS solution just formed.
void keep_rtd_history(RTKFast &fast) {
  const sol &s = fast.psr.sol;
  FastRtdHist &h = fast.rtdhist;
  h.time = s.time;
  memcpy(h.pos, s.posvel, sizeof h.pos);
  memcpy(h.dtr, s.dtr, sizeof h.dtr);
  memcpy(h.qr, s.poscov, sizeof h.qr);
  h.stat = 4;
}

bool result_ready(const OnePseuResult &r) {
  return r.obs && r.rs && r.dts && r.var && r.svh && r.exclude && r.obsflag && r.pair_a && r.pair_b && r.pair_c;
}

}  // namespace

extern "C" {

int nvxlib_spp_process(nvxlib_spp_processor *p, const obs *rover, const navt *nav, const orbsol *rovsat, void *pass,
                       RTKFast *fast, prcstep *step, nvxlib_ekf_state *ekf) {
  if (!p || !rover || !fast || !rovsat || !nav || !rover->data || !result_ready(fast->psr)) return -1;
  OnePseuResult &r = fast->psr;
  sol &s = r.sol;
  prcopt &o = fast->opt;
  if (step) step->tick_start = static_cast<int32_t>(tickget());
  s.age = 0.0f;
  fast->diffage_ok = 1;
  if (rover->n < 1) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] No rover observation data!\r\n",
                       "nvxlib_spp_process");
    s.time = rover->time;
    return 0;
  }
  const nvxlib_time t = rover->data[0].time;
  ins_feedback(*fast, t, ekf);

  // Order: a repeated epoch, or one against the solution direction, is refused.
  if (s.stat != 0) {
    const double d = timediff(t, s.time);
    if (fabs(d) < 1e-12 || (d < 0.0 && o.soldir == 0) || (d > 0.0 && o.soldir == 1)) {
      s.stat = 0;
      s.ns = 0;
      s.time = t;
      return -1;
    }
  }

  // Reset of the epoch and the rover observations with their satellite states.
  const double gap = s.time.time != 0 ? fabs(timediff(t, s.time)) : 0.0;
  const nvxlib_time last_spp = s.time;
  fast->insaid.flag = 0;
  fast->insaid.stat = 0;
  clear_screen(fast->res);
  fast->res.weight = 1.0;
  fast->spp_gap = gap;
  s.stat = 0;
  s.ns = 0;
  memset(s.posvel, 0, sizeof s.posvel);
  const int n = rover->n < r.nmax ? rover->n : r.nmax;
  for (int i = 0; i < n; ++i) {
    r.obs[i] = rover->data[i];
    put_states(r, i, *rovsat, i);
  }
  r.nobs = n;
  r.nrov = count_rcv(r.obs, n, 1);
  r.nbase = 0;
  r.npair = 0;
  // The datum as it was before this epoch, for the code retry of the propagation; it holds the
  // datum's observations and, once the retry replaces it, this epoch's.
  const int copy_cap = fast->stsim1.n > r.nrov ? fast->stsim1.n : r.nrov;
  orbilink::rover::WorkStSim copy(copy_cap > 0 ? copy_cap : 1);
  const bool have_copy = fast->stsim1.n > 3 && copy.ok();
  if (have_copy) {
    CopyStsim(&copy.get(), &fast->stsim1);
    memcpy(copy.get().clk, fast->stsim1.clk, sizeof copy.get().clk);
  }
  StSim *local = have_copy ? &copy.get() : nullptr;
  settleobs(r.obs, n);

  uint8_t svh[NVX_PSR_NMAX];
  health_bytes(r, n, svh);
  // The screen below takes the consistency check's estimates when it runs at the same position:
  // nothing between them changes the observations or the satellite states. The propagation's
  // record of this epoch takes the line-of-sight terms of the estimates at its position.
  orbilink::spp::RangeEstimates estimates;
  if (last_spp.time == 0 || fabs(timediff(t, last_spp)) > orbilink::least_spp_interval(o)) {
    char msg[128];
    orbilink::spp::pntpos_keep(r.obs, n, nav, &o, &s, msg, r.rs, r.dts, r.var, svh, ekf, &fast->ssatlist,
                               &estimates);
  }
  // Receiver bookkeeping of the rover: SNR check, lock counts over the gap and, when switched on,
  // the per-satellite slip detector (off by default, as for the base in the RTD step: its false
  // slips break the float filter's continuity); its signal-strength test follows the slip option.
  detectSNRAbnormalByEmprical(&fast->ssatlist, r.obs, n, 1);
  getlockinfo(&fast->ssatlist, r.obs, n, gap);
  if (slip_steps() & kSlipStepsRover)
    cycleslipdetect_ee_st(&o, &fast->ssatlist, r.obs, n, nav, 1, orbilink::slip_snr_test(o));
  capture_ins_aid(*fast, ekf);

  if (s.stat == 5) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO, "INFO[%s] pntpos:%.4f %.4f %.4f\r\n",
                       "nvxlib_spp_process", s.posvel[0], s.posvel[1], s.posvel[2]);
    spp_enu_covariance(*fast);
    if (s.ns < 3) {
      s.stat = 0;
    } else {
      // Satellites whose pseudoranges disagree by 100 m or more with the single solution.
      clear_screen(fast->res);
      fast->res.nok = orbilink::spp::screen_by_estimates(r.obs, n, r.rs, r.dts, nav, s.posvel, kScreenThres,
                                                         fast->res.mask, &fast->res.frac, &estimates);
    }
  }
  if (s.stat == 5) {
    // Carrier-phase propagation of the datum pulls the single-point position toward it.
    if (propagate_datum(*fast, nav, local, estimates.sight_terms()) != 0) AdjustSPP(&r, &fast->stsim1, ekf);
    save_spp_items(s, fast->stsim1);
  } else if (have_copy && propagate_datum(*fast, nav, local, estimates.sight_terms()) != 0) {
    // No single-point solution: the datum carried forward stands in for it.
    solution_from_datum(r, fast->stsim1, t);
  }
  // Slip information of the rover into the observations (their slip times).
  getcsinfo_ee_fs(t, &fast->ssatlist, r.obs, n, 1);
  // Also on a failed epoch: the per-satellite outputs of the last one are cleared.
  if (orbilink::faster_switch(o) == 0) {
    getClkBk(&o, &s, r.obs, r.rs, r.dts, n, svh, nav);
    getsatoutinfo(&o, &s, &fast->ssatlist, r.obs, r.rs, r.dts, n, svh, nav, static_cast<const orbsol_alm *>(pass));
  }
  if (p->sol && p->sol != &s) *p->sol = s;
  return 0;
}

int nvxlib_rtd_process(nvxlib_rtd_processor *p, const obs *rover, const obs *base, const nvxlib_dgnsscorrdata *dgnss,
                       const navt *nav, const orbsol *rovsat, const orbsol *basesat, RTKFast *fast,
                       nvxlib_ekf_state *ekf) {
  if (!p || !p->work || !rover || !base || !nav || !rovsat || !basesat || !fast || !result_ready(fast->psr))
    return -1;
  OnePseuResult &r = fast->psr;
  sol &s = r.sol;
  prcopt &o = fast->opt;
  nvxlib_rtd_work &w = *p->work;
  if (rover->n < 1 || rover->n != r.nrov || o.mode == 0) return -1;
  if (base->n < 1)
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN, "WARN[%s] nr=%d, cannot do rtd.\r\n", "nvxlib_rtd_process",
                       base->n);
  if (s.stat != 5) return -1;
  const int nrov = r.nrov;
  const double age = base->n > 0 ? fabs(timediff(rover->data[0].time, base->data[0].time)) : 0.0;
  s.age = static_cast<float>(age);
  fast->diffage_ok = 1;
  uint8_t svh[NVX_PSR_NMAX];
  health_bytes(r, r.nobs, svh);

  if (base->n < 1 || age > o.maxtdiff) {
    fast->diffage_ok = 0;
    // No usable base epoch: DGNSS range corrections, else SBAS.
    int done = 0;
    if (dgnss) {
      int sats[NVX_PSR_NMAX], oi[NVX_PSR_NMAX], ci[NVX_PSR_NMAX];
      const int ns = selcorrsats(&o, nav, r.obs, nrov, r.obsflag, dgnss, sats, oi, ci, nullptr);
      if (ns >= 4)
        done = rtdpos_corr(&s, &o, &fast->ssatlist, r.obs, nrov, nav, svh, r.dts, r.rs, sats, oi, ci, ns, dgnss) == 4;
    }
    if (!done) solveBySbasCorr(&s, &o, nullptr, r.obs, nrov, nav, svh, r.dts, r.rs, r.obsflag, r.var);
    if (s.stat != 4) return -1;
    AdjustRTD(&s, &fast->stsim1, ekf);
    s.rtd_time = s.time;
    keep_rtd_history(*fast);
    s.baselen = 0.0;
    s.hgtdiff = 0.0;
    if (p->sol && p->sol != &s) *p->sol = s;
    return 0;
  }

  // Rover and base in one list; its epoch must be the solution's.
  if (nvxlib_merge_obsd_sim(rover, base, w.merged, NVX_PSR_NMAX) != 0) return -1;
  w.nmerged = rover->n + base->n < NVX_PSR_NMAX ? rover->n + base->n : NVX_PSR_NMAX;
  if (fabs(timediff(w.merged[0].time, s.time)) > 1e-12) return -1;

  // The reference position and station of the options, when they are its source; the solution
  // carries both to the filter pass.
  if (o.basepos_src < 4 && o.mode != 0) {
    memcpy(fast->rtd_refpos, o.basepos, sizeof fast->rtd_refpos);
    fast->rtd_refid = orbilink::reference_station_id(o);
  }
  double refpos[3];
  memcpy(refpos, fast->rtd_refpos, sizeof refpos);
  memcpy(s.refpos, refpos, sizeof refpos);
  s.refid = fast->rtd_refid;

  // The base observations with their satellite states behind the rover ones.
  int nb = 0;
  for (int j = 0; j < base->n && nrov + nb < r.nmax && j < basesat->n; ++j, ++nb) {
    r.obs[nrov + nb] = base->data[j];
    put_states(r, nrov + nb, *basesat, j);
  }
  r.nobs = nrov + nb;
  r.nbase = count_rcv(r.obs + nrov, nb, 2);
  settleobs(r.obs + nrov, nb);
  health_bytes(r, r.nobs, svh);

  int sat[NVX_MAXSAT], iu[NVX_MAXSAT], ib[NVX_MAXSAT];
  int n = selsat_ee(&fast->ssatlist, r.obs, nrov, nb, &o, sat, iu, ib, nav);
  if (n > r.nmax) n = r.nmax;
  r.npair = n;
  memcpy(r.pair_a, iu, sizeof(int) * static_cast<size_t>(n));
  memcpy(r.pair_b, ib, sizeof(int) * static_cast<size_t>(n));
  memcpy(r.pair_c, sat, sizeof(int) * static_cast<size_t>(n));
  s.age = static_cast<float>(age);
  fast->diffage_ok = 1;

  const int rtdmode = orbilink::rtd_mode(o);
  if (rtdmode == 3) {
    if (orbilink::rtd_mode3_switch(o) != 1) return -1;
    if (orbilink::rtd_spp_for_base(o) == 0) {
      sol b{};
      char msg[128];
      if (!pntpos_ex_new(r.obs + nrov, nb, nav, &o, &b, msg, r.rs + 6 * nrov, r.dts + 2 * nrov, r.var + nrov,
                         svh + nrov, nullptr, nullptr))
        return -1;
      memcpy(refpos, b.posvel, sizeof refpos);
    } else {
      memcpy(refpos, s.posvel, sizeof refpos);
    }
  }
  s.baselen = baseline_ex(s.posvel, refpos, nullptr);
  s.hgtdiff = baselinedh_ex(s.posvel, refpos);
  memcpy(s.basepos, refpos, sizeof refpos);

  if (n > 0) {
    // Receiver bookkeeping of the base: slip detection and slip times, SNR histories. The
    // per-satellite detector and the vote at the base's fixed coordinate run only when switched
    // on: on single-frequency data from a base whose epochs come 1 to 13 s apart the high-rate
    // test flags every satellite, the vote then has no unflagged reference, and the float filter
    // restarts at nearly every epoch. A held base epoch is no new sample for either.
    // The detector's SNR-test switch is 1 outside mode 3; in mode 3 it is the slip option.
    if (slip_steps() & kSlipStepsBase) {
      const uint8_t snrtest = rtdmode == 3 ? orbilink::slip_snr_test(o) : 1;
      cycleslipdetect_ee_st(&o, &fast->ssatlist, r.obs + nrov, nb, nav, 2, snrtest);
      if (rtdmode != 3) StEpdiff_csd_fixCoor(&fast->ssatlist, &r, &fast->stsim2, nav, &o, 2);
    }
    // The base's slip information, once per base epoch (the controller holds a base epoch over
    // several rover epochs).
    if (timediff(r.obs[nrov].time, w.last_base) != 0.0) {
      getcsinfo_ee_fs(r.obs[0].time, &fast->ssatlist, r.obs + nrov, nb, 0);
      w.last_base = r.obs[nrov].time;
    }
    roughrobust(refpos, r.obs[0].time, r.obs, iu, ib, sat, n);
    recordsnr(&fast->ssatlist, r.obs, r.nobs);
    if (!(rtdmode == 3 && orbilink::rtd_spp_for_base(o) == 1) && n > 3) {
      const int mode = o.mode;
      o.mode = 1;
      const double *rr = rtdmode == 2 ? o.roverpos : s.posvel;
      cmnfddopt cv{};
      getcmnfddoptfromrtkfast(fast, &cv, 16);
      ddopt_view dv{cv.opt, cv.ssatlist, nullptr, 0, cv.refsat, nullptr, 0.0, 16};
      const bool predict = s.rtd_time.time != 0 && timediff(s.time, s.rtd_time) > 0.0 &&
                           timediff(s.time, s.rtd_time) <= orbilink::rtd_predict_interval(o);
      if (predict) {
        int list[NVX_MAXSAT + 1] = {0};
        getoutputinfo_rtd_infer(&dv, rr, refpos, r.obs, sat, n, iu, ib, r.rs, svh, list);
        rtdpos(fast, &fast->ssatlist, w.dd, list, ekf, 1, 0);
      } else {
        sdopt_view sv{&o, &fast->ssatlist, refpos, nullptr};
        sdhdr hdr{};
        // formddobs clears the set it forms; nothing else of it is read before that.
        if (formsdobs(&sv, rr, r.obs, sat, n, iu, ib, nav, r.rs, r.dts, svh, &hdr, w.sd, nullptr) &&
            formddobs(&dv, w.dd, &hdr, w.sd, nullptr)) {
          memcpy(fast->qual.refsat, w.dd->refsatno, sizeof fast->qual.refsat);
          udddist(w.dd, s.posvel, w.dd->diststat);
          rtdpos(fast, &fast->ssatlist, w.dd, nullptr, ekf, 0, 0);
          if (s.stat == 4) keep_rtd_history(*fast);
        } else {
          nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN, "WARN[%s] fromddobs failed.\r\n",
                             "nvxlib_rtd_process");
        }
      }
      o.mode = mode;
    }
  }
  if (p->sol && p->sol != &s) *p->sol = s;
  return 0;
}

}  // extern "C"
