// A synthetic float-filter run: the differencing fixture's rover and base 1 km apart with chosen
// satellites on two frequencies, one filter context, and one relpos_single call per epoch with
// the epoch time moving on by one second.
#pragma once

#include <string.h>

#include <vector>

#include "estimation/kalman_update.h"
#include "tests/rtk/differencing/diff_fixture.h"
#include "rtk/float/relpos.h"
#include "base/records/filter_context.h"

namespace float_test {

// Twenty GPS satellites over the sky on two frequencies.
inline std::vector<rtkdiff_test::SatSpec> twenty_sats() {
  std::vector<rtkdiff_test::SatSpec> sats;
  for (int i = 0; i < 20; ++i) sats.push_back({i + 1, 18.0 * i, 15.0 + 3.5 * i});
  return sats;
}

class Run {
 public:
  explicit Run(const std::vector<rtkdiff_test::SatSpec> &sats) {
    ep.build(sats);
    ep.continuous(50);
    ep.opt.mode = 2;
    ep.opt.nfreq = 2;
    ep.opt.navsys = NVX_SYS_GPS;
    ep.opt.maxsat = 44;
    rtkinit_ex(&rtk_, 0, 1, 1, 3);
    rtk_.opt = ep.opt;
    memcpy(rtk_.rb, ep.rb, sizeof ep.rb);
    // The satellite list of the controller holds the fixture's satellites.
    for (int i = 0; i < ep.ssats.n; ++i) {
      rtk_.ssats.ssat[i] = ep.ssats.ssat[i];
      rtk_.ssats.satidx[ep.ssats.ssat[i].sat - 1] = static_cast<int16_t>(i);
    }
    rtk_.ssats.n = ep.ssats.n;
  }
  ~Run() { rtkfree_ex(&rtk_); }
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;

  // One epoch one second after the previous one (gap seconds when given).
  int epoch(double gap = 1.0, const nvxlib_ekf_state *ins = nullptr, const nvxlib_fixaid *aid = nullptr) {
    for (obsd &o : ep.obs) o.time.time += static_cast<int64_t>(gap);
    sol &s = *rtk_.flt[0].sol;
    s.time = ep.obs[0].time;
    double handed[3];
    for (int i = 0; i < 3; ++i) handed[i] = ep.rr[i] + offset[i];
    memcpy(s.posvel, handed, 3 * sizeof(double));
    for (int i = 0; i < 3; ++i) s.poscov[i] = 4.0f;
    s.stat = 5;
    s.baselen = baseline_ex(handed, ep.rb, nullptr);
    s.hgtdiff = baselinedh_ex(handed, ep.rb);
    rtk_single_ex view;
    rtkinit_single_ex(&view, &rtk_, 0);
    view.fixstate = 0;
    return relpos_single(&view, handed, ep.obs.data(), ep.sat.data(), static_cast<int>(ep.sat.size()), ep.iu.data(),
                         ep.ib.data(), &ep.nav, ep.rs.data(), ep.dts.data(), nullptr, nullptr, ins, aid, nullptr,
                         nullptr);
  }

  rtkfilterfix &filter() { return rtk_.flt[0]; }
  rtk_ex &controller() { return rtk_; }
  rtkdiff_test::Epoch ep;
  // ECEF offset (m) of the position handed to the filter (its solution and linearisation
  // point) from the rover the observations were made at.
  double offset[3] = {0, 0, 0};

 private:
  rtk_ex rtk_{};
};

}  // namespace float_test
