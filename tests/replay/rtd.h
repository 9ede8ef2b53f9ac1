// RTD layer of the real-data replays: code-differential replay of real rover/base epoch pairs: the rover's single point solution,
// the double differences formed there and rtdpos; beside it the DGNSS solve with range
// corrections made from the base's observations at its known position.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "rtk/rtd/rtd.h"
#include "orbit/spp/spp.h"
#include "tests/replay/differencing.h"
#include "tests/replay/spp.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace rtd_replay {

using replay_inputs::RawEpoch;

// Rover epochs paired with base epochs through SPP, RTD and DGNSS.
class RtdRun {
 public:
  RtdRun(const std::vector<mqcodec_eph> &eph, int nfreq, int sysmask, const double *rb)
      : rp_(eph, 2, nfreq), popt_(spp_test::spp_options(sysmask)) {
    memcpy(rb_, rb, sizeof rb_);
    memcpy(approx_, rb, sizeof approx_);
    initial_opt_default(&opt_);
    opt_.navsys = sysmask;
    opt_.elmask = 10.0 * M_PI / 180.0;
    opt_.maxtdiff = 30.0;
    rtd_.basepos[0] = rb[0];
    rtd_.basepos[1] = rb[1];
    rtd_.basepos[2] = rb[2];
  }

  // One epoch pair; the RTD and DGNSS positions (when made) go into rtd_pos and dgnss_pos.
  void epoch(RawEpoch &rov, RawEpoch &base) {
    has_rtd = has_dgnss = false;
    if (!rp_.epoch(rov, base, approx_, rb_)) return;
    ++epochs;
    const obs &list = rp_.joined();
    const orbsol &os = rp_.orbits();
    const int nr = rp_.rover_count();
    char msg[64];
    pntpos_ex_new(list.data, nr, rp_.nav(), &popt_, &spp_, msg, os.rs, os.dts, os.var, os.svh, nullptr, nullptr);
    if (spp_.stat == 5) memcpy(approx_, spp_.posvel, sizeof approx_);
    ddobs &dd = rp_.dd();
    udddist(&dd, approx_, dd.diststat);
    rtd_.time = dd.time;
    // rtdpos returns 4 both for a solve of the epoch's set and for the last position carried by
    // the rover datum; the carried one is the datum's last position plus its displacement, bit
    // for bit, which a solve meets only by chance.
    const StSim &d = fast_.datum();
    const bool could_carry = d.valid && d.nsat != 0;
    double carried[3];
    for (int k = 0; k < 3; ++k) carried[k] = d.last_rtd_pos[k] + d.dtm_dpos[k];
    propagated = false;
    if (rtdpos(fast_.get(), rp_.ssats(), &dd, nullptr, nullptr, 0, 0) == 4) {
      has_rtd = true;
      memcpy(rtd_pos, rtd_.posvel, sizeof rtd_pos);
      propagated = could_carry && memcmp(carried, rtd_pos, sizeof carried) == 0;
      ++(propagated ? propagated_epochs : solved_epochs);
    }
    dgnss(list, os, nr);
  }

  int epochs = 0;
  int solved_epochs = 0, propagated_epochs = 0;  // RTD positions solved / carried by the datum
  bool has_rtd = false, has_dgnss = false;
  bool propagated = false;  // this epoch's RTD position is the datum's carried one
  double rtd_pos[3], dgnss_pos[3];
  const sol &rtd() const { return rtd_; }

 private:
  // Corrections from the base's observations at its known position (time of the base epoch),
  // then the rover's DGNSS solve from its single point position.
  void dgnss(const obs &list, const orbsol &os, int nr) {
    memset(corr_.get(), 0, sizeof(nvxlib_dgnsscorrdata));
    for (int j = nr; j < list.n; ++j) {
      const obsd &b = list.data[j];
      const int slot = b.bandidx[0];
      if (slot < 0 || b.P[slot] == 0.0 || os.rs[6 * j] == 0.0) continue;
      double e[3];
      const double r = geodist(os.rs + 6 * j, rb_, e);
      if (r <= 0.0) continue;
      nvxlib_dgnsscorr &c = corr_->corr[b.sat - 1][0];
      c.time = b.time;
      c.dprc = r - NVX_CLIGHT * os.dts[2 * j] - b.P[slot];
      c.diod = os.iode[j];
      corr_->n[b.sat - 1] = 1;
    }
    std::vector<int> iode(nr), sats(nr), oi(nr), ci(nr);
    for (int i = 0; i < nr; ++i) iode[i] = os.iode[i];
    const int ns = selcorrsats(&opt_, rp_.nav(), list.data, nr, iode.data(), corr_.get(), sats.data(), oi.data(),
                               ci.data(), nullptr);
    if (ns < 4) return;
    sol s{};
    memcpy(s.posvel, approx_, sizeof approx_);
    if (rtdpos_corr(&s, &opt_, rp_.ssats(), list.data, nr, rp_.nav(), os.svh, os.dts, os.rs, sats.data(), oi.data(),
                    ci.data(), ns, corr_.get()) == 4) {
      has_dgnss = true;
      memcpy(dgnss_pos, s.posvel, sizeof dgnss_pos);
    }
  }

  rtkdiff_replay::Replay rp_;
  prcopt popt_;
  rtd_synth::FastState fast_;  // rtdpos works in the fast processor's state
  prcopt &opt_ = fast_.opt();
  sol &rtd_ = fast_.s();
  sol spp_{};
  double rb_[3], approx_[3];
  std::unique_ptr<nvxlib_dgnsscorrdata> corr_ = std::make_unique<nvxlib_dgnsscorrdata>();
};

}  // namespace rtd_replay
