// The fast path on real data, driven as the controller drives it: the code chain (SPP, RTD)
// every rover epoch, the float filter and its fix on every n-th DGPS epoch with the fix's
// result handed to the fast processor as the next datum (extraction into the hand-over record
// and its ready byte), and the fast processor's epoch after every rover epoch. Each delivered
// fast solution is kept with its error against the truth, its reported sigmas, the age of its
// datum, its grade and whether a filter update ran in its epoch.
#pragma once

#include <math.h>

#include <functional>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "control/processors/processors.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/general_alloc_counter.h"

namespace fast_chain {

using replay_inputs::RawEpoch;

struct FastPoint {
  double t = 0;            // s since the first rover epoch
  double abs = 0;          // the epoch (s of the time record)
  int stat = 0;
  double enu[3] = {0, 0, 0};  // error against the truth (m)
  double sig[3] = {0, 0, 0};  // reported sigmas east, north, up (m)
  double age = -1;         // current epoch minus the datum epoch (s), -1 without a datum
  int grade = 0;           // output grade (low bits of the quality state)
  int flag = 0;            // agreement flag
  int src = 0;             // fast source
  bool filter_epoch = false;
  double h() const { return hypot(enu[0], enu[1]); }
  double sh() const { return hypot(sig[0], sig[1]); }
};

class FastChain {
 public:
  FastChain(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const prcopt &opt,
            const double *base, const double *truth, int every)
      : ch_(eph, geph, opt, base, truth), every_(every) {
    // The strategy the controller's set-option gives these options (final-result mode and
    // datum strategy); the process-wide record is put back at the end.
    saved_ = GnssUltimateStrategy;
    ChangeVKTGnssUltimateStrategyByFamode(opt.fixaccmode, opt.resultver, opt.broadflag);
    memcpy(truth_, truth, sizeof truth_);
    ecef2pos(truth_, tpos_);
    ch_.after_fix = [this](rtk_ex &rtk, rtk_single_ex &v) { hand_datum(rtk, v); };
    ch_.after_code = [this](RTKFast &f) { fast_step(f); };
  }

  // One rover epoch; the filters run when the epoch is a new second and the n-th one. The fast
  // step follows the code steps, before the filter cycle of the epoch (the controller's order).
  void epoch(RawEpoch &rov, RawEpoch *base, bool new_second) {
    if (t0_ < 0) t0_ = static_cast<double>(rov.time.time) + rov.time.sec;
    filters_ = new_second && (seconds_++ % every_ == 0);
    ch_.epoch(rov, base, filters_);
  }

  ~FastChain() { GnssUltimateStrategy = saved_; }
  FastChain(const FastChain &) = delete;
  FastChain &operator=(const FastChain &) = delete;

  RTKFast &fast() { return ch_.fast(); }
  chain_replay::Chain &chain() { return ch_; }

  std::vector<FastPoint> points;
  std::vector<double> fast_us;  // time of each fast epoch (microseconds)
  int rc = 0;
  int fast_allocs = 0, fast_counted = 0;  // general-table requests of the counted fast epochs
  int handed = 0, handed_fixed = 0;
  int packets_dd = 0, packets_datum = 0;  // mid-info packets of types 10 and 11
  // Called with the hand-over datum before it is marked ready (e.g. to move it).
  std::function<void(FtrFixInfo_Sim &)> on_datum;

 private:
  // The controller's fix step with one filter: the final choice takes filter 0, and a finished
  // fix of a fixed or float solution becomes the next datum once the last one is taken.
  void hand_datum(rtk_ex &rtk, rtk_single_ex &v) {
    FRTControl &ctl = ch_.ctl_;
    if (v.fixstate != 3 || ctl.datum_ready != 0 || !v.rtk || !v.rtk->sol) return;
    const sol &s = *v.rtk->sol;
    if (s.stat != 1 && s.stat != 2) return;
    rtk.final = s;
    rtk.finalidx = 0;
    if (ExtractFtrFixInfo2Sim(&rtk, &ctl.sim) != 1) return;
    if (on_datum) on_datum(ctl.sim);
    ctl.datum_ready = 1;
    ++handed;
    handed_fixed += ctl.sim.stat == 1;
  }

  // The fast processor's epoch and what it delivered.
  void fast_step(RTKFast &f) {
    if (f.obs_interval <= 0.0) f.obs_interval = 1.0;  // the controller's rover interval (1 Hz)
    {
      // General-table requests of the fast epoch (counted from the 20th epoch on).
      std::unique_ptr<GeneralAllocCounter> count;
      if (ch_.epochs > 20) count = std::make_unique<GeneralAllocCounter>();
      const auto t0 = std::chrono::steady_clock::now();
      rc = nvxlib_fast_process(ch_.fast_processor(), &ch_.filters(), &ch_.step_fast_, &ch_.ctl_, ch_.nav(), nullptr);
      fast_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
      if (count) {
        fast_allocs += count->calls();
        ++fast_counted;
      }
    }
    count_packets();
    const sol &s = f.psr.sol;
    if (s.stat != 1 && s.stat != 2) return;
    FastPoint p;
    p.abs = static_cast<double>(s.time.time) + s.time.sec;
    p.t = p.abs - t0_;
    p.stat = s.stat;
    const double d[3] = {s.posvel[0] - truth_[0], s.posvel[1] - truth_[1], s.posvel[2] - truth_[2]};
    ecef2enu(tpos_, d, p.enu);
    double P[9], Q[9];
    soltocov(&s, P);
    covenu(tpos_, P, Q);
    for (int i = 0; i < 3; ++i) p.sig[i] = Q[i * 4] > 0.0 ? sqrt(Q[i * 4]) : 0.0;
    if (f.datum.time.time != 0) p.age = timediff(s.time, f.datum.time);
    p.grade = f.qual.state & 0x0F;
    p.flag = (f.qual.state >> 4) & 3;
    p.src = f.fast_src;
    p.filter_epoch = filters_;
    points.push_back(p);
  }

  // Counts the queued mid-info packets by type, then drains the queue as the host does.
  void count_packets() {
    nvxlib_fast_processor *h = ch_.fast_processor();
    for (int k = 0; k < h->queued; ++k) {
      const uint8_t *pk = h->queue + static_cast<size_t>(k) * NVX_MIDINFO_MAXSZ;
      const int type = pk[26] | (pk[27] << 8);
      packets_dd += type == 10;
      packets_datum += type == 11;
    }
    uint8_t buf[NVX_FAST_MIDQ * NVX_MIDINFO_MAXSZ];
    nvxlib_fast_getmidinfo(h, buf, sizeof buf);
  }

  GnssUltimateStrategyRec saved_;
  chain_replay::Chain ch_;
  int every_;
  long seconds_ = 0;
  bool filters_ = false;
  double truth_[3] = {0, 0, 0}, tpos_[3] = {0, 0, 0};
  double t0_ = -1;
};

}  // namespace fast_chain
