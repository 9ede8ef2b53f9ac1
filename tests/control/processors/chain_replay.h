// Replay of real rover and base epochs through the processors as the controller drives them:
// per rover epoch the satellite states of both receivers, the fast satellite list, SPP then RTD
// in the fast processor's state; on DGPS epochs the pseudorange result is captured into the
// hand-over record and, once a second, float filter 0 and its fix run on it.
#pragma once

#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/records/convert.h"
#include "base/records/fast_records.h"
#include "base/records/filter_context.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "base/records/ssat_list.h"
#include "control/processors/processors.h"
#include "control/processors/view_roles.hpp"
#include "orbit/processor/orbit_processor.h"
#include "tests/general_alloc_counter.h"
#include "tests/replay/inputs.h"
#include "tests/replay/spp.h"

namespace chain_replay {

using replay_inputs::RawEpoch;

// One receiver's epoch: its sorted observations and their satellite states.
class Receiver {
 public:
  explicit Receiver(int rcv) : rcv_(rcv) {
    nvxlib_malloc_obs(&list_, 80);
    nvxlib_malloc_orbsol(&os_, 80);
  }
  ~Receiver() {
    nvxlib_free_obs(&list_);
    nvxlib_free_orbsol(&os_);
  }
  Receiver(const Receiver &) = delete;
  Receiver &operator=(const Receiver &) = delete;

  bool take(const nvxlib_rtktc_opt &copt, RawEpoch *e, nvxlib_orbit_processor *p) {
    list_.n = 0;
    if (!e) return true;
    nvxlib_gnss_obs v = e->view();
    if (nvxlib_convert_obs(&copt, &v, &list_, rcv_) != 0) return false;
    std::sort(list_.data, list_.data + list_.n, [](const obsd &x, const obsd &y) { return x.sat < y.sat; });
    if (list_.n > 0) list_.time = list_.data[0].time;
    if (list_.n < 1) return true;
    nvxlib_orbit_set_selephtime(p, list_.data[0].time);
    return nvxlib_orbit_satpos(p, &list_, &os_, 0) == 0;
  }
  obs &list() { return list_; }
  orbsol &states() { return os_; }

 private:
  int rcv_;
  obs list_{};
  orbsol os_{};
};

// One DGPS or float output point: seconds since the first epoch, status, ENU error.
struct Point {
  double t = 0;
  int stat = 0;
  double enu[3] = {0, 0, 0};
  double h() const { return sqrt(enu[0] * enu[0] + enu[1] * enu[1]); }
};

class Chain {
 public:
  // opt: the fast state's options; base: reference position; truth: rover truth.
  Chain(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const prcopt &opt,
        const double *base, const double *truth)
      : feed_(eph, geph) {
    // The per-epoch log lines of the code steps are not shown.
    nvxlib_log_open(NVXLIB_LOG_CH_GNSS, [](const char *) {}, nullptr);
    p_ = spp_test::empty_processor();
    nvxlib_orbit_getopt(p_, &copt_);
    copt_.navsys = NVX_SYS_ALL;
    fast_ = nvxlib_get_fast_ifx()->create(1, 3);
    spp_ = nvxlib_get_spp_ifx()->create(0, 0);
    rtd_ = nvxlib_get_rtd_ifx()->create(0, 0);
    prcopt o = opt;
    memcpy(o.basepos, base, 3 * sizeof(double));
    nvxlib_fast_setopt(fast_, &o);
    RTKFast *f = nvxlib_fast_getfast(fast_);
    nvxlib_get_spp_ifx()->setopt(spp_, &f->opt);
    nvxlib_get_rtd_ifx()->setopt(rtd_, &f->opt);
    nvxlib_get_spp_ifx()->setsol(spp_, &f->psr.sol);
    nvxlib_get_rtd_ifx()->input_sol(rtd_, &f->psr.sol);
    rtkinit_ex(&rtk_, 0, 1, 1, 3);
    rtk_.opt = o;
    memcpy(rtk_.rb, base, 3 * sizeof(double));
    flt_ = nvxlib_get_filter_ifx()->create(&rtk_, 0);
    nvxlib_filter_setopt(flt_, &o);
    fix_ = nvxlib_get_fix_ifx()->create(nvxlib_filter_getrtksingle(flt_));
    InitFRTControl(&ctl_);
    memcpy(truth_, truth, sizeof truth_);
    ecef2pos(truth_, tpos_);
  }
  ~Chain() {
    EndFRTControl(&ctl_);
    nvxlib_release_fix_processor(&fix_);
    nvxlib_release_filter_processor(&flt_);
    rtkfree_ex(&rtk_);
    nvxlib_release_rtd_processor(&rtd_);
    nvxlib_release_spp_processor(&spp_);
    nvxlib_release_fast_processor(&fast_);
    nvxlib_release_orbit_processor(p_);
    nvxlib_log_open(NVXLIB_LOG_CH_GNSS, nullptr, nullptr);
  }
  Chain(const Chain &) = delete;
  Chain &operator=(const Chain &) = delete;

  RTKFast &fast() { return *nvxlib_fast_getfast(fast_); }
  nvxlib_fast_processor *fast_processor() { return fast_; }
  rtk_ex &filters() { return rtk_; }
  const navt *nav() { return nvxlib_get_nav(p_); }
  orbsol &rover_states() { return rover_.states(); }

  // One rover epoch with the base epoch of its second (or none); filters: run the float filter
  // and its fix on this epoch's capture.
  void epoch(RawEpoch &rov, RawEpoch *base, bool filters) {
    if (!rover_.take(copt_, &rov, p_)) return;
    if (rover_.list().n < 1) return;
    feed_.deliver(p_, rover_.list().data[0].time);
    if (!rover_.take(copt_, &rov, p_) || !base_.take(copt_, base, p_)) return;
    RTKFast &f = fast();
    obs &r = rover_.list(), &b = base_.list();
    update_ssatlist_simple(&f.ssatlist, r.data, r.n, b.data, b.n, nullptr);
    ++epochs;
    if (before_code) before_code(r, b, f);
    {
      // General-table requests of the two code steps (counted from the 20th epoch on).
      std::unique_ptr<GeneralAllocCounter> count;
      if (epochs > 20) count = std::make_unique<GeneralAllocCounter>();
      const auto t0 = std::chrono::steady_clock::now();
      spp_rc = nvxlib_spp_process(spp_, &r, nvxlib_get_nav(p_), &rover_.states(), pass, &f, &step_fast_, ekf);
      rtd_rc = nvxlib_rtd_process(rtd_, &r, &b, nullptr, nvxlib_get_nav(p_), &rover_.states(), &base_.states(), &f,
                                  ekf);
      code_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      code_sats += r.n;
      if (count) code_allocs += count->calls();
    }
    const sol &s = f.psr.sol;
    if (t0_ == 0) t0_ = static_cast<double>(s.time.time) + s.time.sec;
    if (s.stat == 4 || s.stat == 5) {
      Point pt = point(s);
      (s.stat == 4 ? dgps : single).push_back(pt);
    }
    // The code step hands a DGPS result to the filter cycle before the fast step runs on it.
    const bool dgps = s.stat == 4;
    if (dgps && filters) CopyOnePseuResult(&ctl_.psr, &f.psr, 0);
    if (after_code) after_code(f);
    if (dgps && filters) run_filters();
  }

  int epochs = 0, spp_rc = 0, rtd_rc = 0;
  int code_allocs = 0;  // general-table requests of SPP and RTD after warm-up
  double code_us = 0;   // time spent in SPP and RTD (microseconds, all epochs)
  long code_sats = 0;   // rover satellites of those epochs
  int filter_runs = 0, fix_runs = 0;
  std::vector<int> filter_rcs, fix_rcs;
  std::vector<Point> dgps, single, floats, fixes;
  // Before the code steps: the rover and base lists (with their satellite states) as they go in.
  std::function<void(obs &, obs &, RTKFast &)> before_code;
  std::function<void(RTKFast &)> after_code;
  nvxlib_ekf_state *ekf = nullptr;  // the code steps' EKF state
  void *pass = nullptr;             // the single-point step's pass-through (almanac states)
  std::function<void(rtkfilterfix &)> after_filter;
  // After the fix step, before the cycle ends: the filter set and filter 0's view.
  std::function<void(rtk_ex &, rtk_single_ex &)> after_fix;
  prcstep step_filter_{}, step_fix_{}, step_fast_{};
  FRTControl ctl_{};
  nvxlib_filter_processor *flt_ = nullptr;
  nvxlib_fix_processor *fix_ = nullptr;

 private:
  Point point(const sol &s) const {
    Point pt;
    pt.t = static_cast<double>(s.time.time) + s.time.sec - t0_;
    pt.stat = s.stat;
    const double d[3] = {s.posvel[0] - truth_[0], s.posvel[1] - truth_[1], s.posvel[2] - truth_[2]};
    ecef2enu(tpos_, d, pt.enu);
    return pt;
  }

  // The capture and the once-a-second filter cycle as the controller runs them.
  void run_filters() {
    const int rc = nvxlib_filter_process(flt_, &ctl_, &step_filter_, nvxlib_get_nav(p_), nullptr, &msg_);
    filter_rcs.push_back(rc);
    if (rc != 0) return;
    ++filter_runs;
    rtkfilterfix &flt = *nvxlib_filter_getrtksingle(flt_)->rtk;
    if (after_filter) after_filter(flt);
    if (flt.sol->stat == 2) floats.push_back(point(*flt.sol));
    const int fr = nvxlib_fix_process(fix_, &ctl_, &step_fix_, nullptr);
    fix_rcs.push_back(fr);
    if (fr == 3 || fr == 4) {
      ++fix_runs;
      if (flt.sol->stat == 1) fixes.push_back(point(*flt.sol));
    }
    // The controller ends the cycle after the final selection.
    rtk_single_ex *v = nvxlib_filter_getrtksingle(flt_);
    if (after_fix) after_fix(rtk_, *v);
    if (v->fixstate == 3) v->fixstate = 0;
  }

  spp_test::NavFeed feed_;
  nvxlib_orbit_processor *p_ = nullptr;
  nvxlib_rtktc_opt copt_{};
  nvxlib_fast_processor *fast_ = nullptr;
  nvxlib_spp_processor *spp_ = nullptr;
  nvxlib_rtd_processor *rtd_ = nullptr;
  rtk_ex rtk_{};
  nvxlib_rtkmsg msg_{};
  Receiver rover_{1}, base_{2};
  double truth_[3] = {0, 0, 0}, tpos_[3] = {0, 0, 0};
  double t0_ = 0;
};

// Feeds a capture's rover epochs as the controller does: each with the last base epoch received
// (held over the rover epochs without one of their own second); `fresh` is true once for each
// second that brought a base epoch (the epochs the filter cycle runs on). step(rover, held, fresh).
template <class Run, class Step>
void feed_held_base(Run &run, Step step) {
  long long last = 0;
  RawEpoch *held = nullptr;
  for (RawEpoch &r : run.rovers) {
    RawEpoch *b = run.base_of(r);
    const long long sec = static_cast<long long>(llround(r.time.time + r.time.sec));
    const bool fresh = b && sec != last;
    if (fresh) last = sec;
    if (b) held = b;
    step(r, held, fresh);
  }
}

inline double rms(const std::vector<double> &a) {
  double s = 0;
  for (double x : a) s += x * x;
  return a.empty() ? NAN : sqrt(s / a.size());
}

inline double quantile(std::vector<double> a, double q) {
  if (a.empty()) return NAN;
  for (double &x : a) x = fabs(x);
  std::sort(a.begin(), a.end());
  return a[static_cast<size_t>(q * (a.size() - 1))];
}

}  // namespace chain_replay
