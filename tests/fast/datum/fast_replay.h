// Replay of real data through the fast path's datum steps as the controller drives them: the
// code steps of the processors on every rover epoch (tests/control/processors/chain_replay.h),
// the float filter and its fix on every k-th epoch, whose result the final choice of one filter
// hands to the fast processor as its next datum (`ExtractFtrFixInfo2Sim` into `FRTControl`,
// datum-ready byte 1), and per epoch the fast operation's steps up to the datum refresh
// (`fast_epoch_datum_steps`). On epochs without a new datum the current datum is carried to the
// epoch as the fast result does (`PropagateSimDatum` on a working copy of the epoch's set), so C
// exists on every epoch with double differences.
#pragma once

#include <math.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/option_roles.hpp"
#include "base/records/strategy_roles.hpp"
#include "control/blocks/tdf_block.h"
#include "fast/datum/datum_refresh.h"
#include "fast/tdf/motion_model.h"
#include "rtk/differencing/common_sats.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/general_alloc_counter.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace fast_replay {

// C of one epoch against the truth.
struct CPoint {
  double t = 0;          // s since the first epoch
  int stat = 0;          // C's status (0 none)
  int tdfstat = 0;       // its TDF status
  bool refreshed = false;  // a new datum was handled on this epoch
  int datum_stat = 0;    // the datum's status
  double enu[3] = {0, 0, 0};
  double denu[3] = {0, 0, 0};  // C minus the datum position (a static rover: the carried drift)
  double h() const { return sqrt(enu[0] * enu[0] + enu[1] * enu[1]); }
};

inline prcopt options() {
  prcopt o = float_replay::filter_options(NVX_SYS_GPS, 1);
  o.maxtdiff = 30.0;
  return o;
}

class FastReplay {
 public:
  // every: the filter cycle runs on every `every`-th second of a DGPS epoch with a base epoch.
  FastReplay(const real_pairs::Run &run, int every = 5)
      : ch(run.eph, {}, options(), run.base, run.rover), every_(every) {
    memcpy(truth_, run.rover, sizeof truth_);
    ecef2pos(truth_, tpos_);
    inner_ = nvxlib_fast_getinnerbuff(ch.fast_processor());
    ch.after_code = [this](RTKFast &f) { fast_steps(f); };
    ch.after_fix = [this](rtk_ex &rtk, rtk_single_ex &v) { hand_over(rtk, v); };
  }

  // The whole run, rover epoch after rover epoch, each with the base epoch of its second.
  void run(real_pairs::Run &data) {
    replay_inputs::RawEpoch *held = nullptr;
    long long last = 0;
    int seconds = 0;
    for (replay_inputs::RawEpoch &r : data.rovers) {
      replay_inputs::RawEpoch *b = data.base_of(r);
      const long long sec = static_cast<long long>(llround(r.time.time + r.time.sec));
      bool filters = false;
      if (b && sec != last) {
        last = sec;
        filters = seconds++ % every_ == 0;
      }
      if (b) held = b;
      ch.epoch(r, held, filters);
    }
  }

  chain_replay::Chain ch;
  std::vector<CPoint> points;   // every epoch with double differences and a datum
  int handed = 0;               // datums handed over by the filter cycle
  int handed_fixed = 0;
  int taken = 0;                // of them taken by the fast steps
  int adopted = 0;              // of them adopted as the datum
  int dd_epochs = 0, dd_failed = 0;
  double first_fix_t = -1;      // first epoch whose datum was fixed
  int step_allocs = 0;          // general-table requests of the fast steps (after warm-up)
  double steps_us = 0, refresh_us = 0;  // time in the steps (all epochs; refresh epochs)
  int refresh_n = 0;
  // Called with the hand-over record just before the fast steps take a ready datum.
  std::function<void(RTKFast &, FRTControl &, const ddobs &)> before_take;
  // Called after the steps of every epoch with double differences (after C is carried).
  std::function<void(RTKFast &, ddobs &)> after_steps;
  // Called before the steps of every epoch.
  std::function<void(RTKFast &)> before_steps;

  double seconds_of(nvxlib_time t) const { return static_cast<double>(t.time) + t.sec - t0_; }
  const double *truth() const { return truth_; }
  nvxlib_innerbuff *inner() { return inner_; }

  // C's offset from the truth, east-north-up (m).
  void enu_of(const double *rr, double *enu) const {
    const double d[3] = {rr[0] - truth_[0], rr[1] - truth_[1], rr[2] - truth_[2]};
    ecef2enu(tpos_, d, enu);
  }

 private:
  // The fast operation's steps up to the refresh, then C carried to the epoch.
  void fast_steps(RTKFast &f) {
    if (t0_ == 0) t0_ = static_cast<double>(f.psr.sol.time.time) + f.psr.sol.time.sec;
    if (f.obs_interval <= 0.0) f.obs_interval = 1.0;
    if (before_steps) before_steps(f);
    ddobs &dd = *dd_;
    ++epochs_;
    const bool ready = ch.ctl_.datum_ready == 1;
    if (ready && before_take) before_take(f, ch.ctl_, dd);
    std::unique_ptr<GeneralAllocCounter> count;
    if (epochs_ > 20) count = std::make_unique<GeneralAllocCounter>();
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t took = 0;
    const int n = fast_epoch_datum_steps(&f, &ch.ctl_, ch.nav(), &dd, &ch.step_fast_, inner_, nullptr, &took);
    const auto t1 = std::chrono::steady_clock::now();
    steps_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
    if (took) {
      ++taken;
      ++refresh_n;
      refresh_us += std::chrono::duration<double, std::micro>(t1 - t0).count();
      if (timediff(f.datum.time, ch.ctl_.sim.time) == 0.0 && f.datum.id == ch.ctl_.sim.id) ++adopted;
    }
    if (f.psr.sol.stat == 4) {
      ++dd_epochs;
      if (n <= 0) ++dd_failed;
    }
    if (n > 0 && !took && (f.datum.stat == 1 || f.datum.stat == 2)) carry(f, dd);
    if (count) step_allocs += count->calls();
    if (n <= 0 || !(f.datum.stat == 1 || f.datum.stat == 2)) return;
    CPoint p;
    p.t = seconds_of(f.psr.sol.time);
    p.stat = f.datum.cmprsol->stat;
    p.tdfstat = f.datum.cmprsol->stat2;
    p.refreshed = took != 0;
    p.datum_stat = f.datum.stat;
    enu_of(f.datum.cmprsol->rr, p.enu);
    double de[3];
    enu_of(f.datum.dpos, de);
    for (int a = 0; a < 3; ++a) p.denu[a] = p.enu[a] - de[a];
    if (first_fix_t < 0 && f.datum.stat == 1) first_fix_t = p.t;
    points.push_back(p);
    if (after_steps) after_steps(f, dd);
  }

  // The current datum carried to the epoch on a working copy of its set.
  void carry(RTKFast &f, const ddobs &dd) {
    ddobs &w = *work_;
    gettdf(&dd, &w);
    if (fabs(timediff(w.tdf.tdftime, f.datum.cmprsol->time)) < 1e-12) return;
    DiffMovModel model{};
    nvxlib_diffmovmodel_from_track(&f.psr.sol.lite.track, &model);
    PropagateSimDatum(&f.datum, &w, &f.ssatlist, w.rb, &f.pred, &model, orbilink::position_mode(f.opt),
                      orbilink::tdf_iter_datum());
  }

  // The final choice of one filter and the hand-over of its result as the next datum.
  void hand_over(rtk_ex &rtk, rtk_single_ex &v) {
    if (v.fixstate != 3 || ch.ctl_.datum_ready != 0 || !v.rtk || !v.rtk->sol) return;
    const sol &s = *v.rtk->sol;
    if (s.stat != 1 && s.stat != 2) return;
    rtk.final = s;
    rtk.finalidx = 0;
    if (ExtractFtrFixInfo2Sim(&rtk, &ch.ctl_.sim) != 1) return;
    ch.ctl_.datum_ready = 1;
    ++handed;
    if (s.stat == 1) ++handed_fixed;
  }

  int every_;
  int epochs_ = 0;
  double truth_[3] = {0, 0, 0}, tpos_[3] = {0, 0, 0};
  double t0_ = 0;
  nvxlib_innerbuff *inner_ = nullptr;
  std::unique_ptr<ddobs> dd_{new ddobs()}, work_{new ddobs()};
};

}  // namespace fast_replay
