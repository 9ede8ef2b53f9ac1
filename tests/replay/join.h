// Conversion layer of the real-data replays: rover and base epochs joined into one observation list for the orbit processor: each receiver
// converts into a list of its own (a list keeps one record per satellite), then the two join into
// one array, rover first, each part in satellite order. Holds the lists and the satellite
// positions of the joined list.
#pragma once

#include <algorithm>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "estimation/slips/sat_slip.h"
#include "orbit/processor/orbit_processor.h"
#include "orbit/satpos/satpos.h"
#include "tests/replay/inputs.h"

namespace rtkdiff_replay {

class EpochJoin {
 public:
  EpochJoin() {
    nvxlib_malloc_orbsol(&os_, 160);
    nvxlib_malloc_obs(&list_, 160);
    nvxlib_malloc_obs(&rlist_, 80);
    nvxlib_malloc_obs(&blist_, 80);
  }
  ~EpochJoin() {
    nvxlib_free_obs(&list_);
    nvxlib_free_obs(&rlist_);
    nvxlib_free_obs(&blist_);
    nvxlib_free_orbsol(&os_);
  }
  EpochJoin(const EpochJoin &) = delete;
  EpochJoin &operator=(const EpochJoin &) = delete;

  // Converts and joins one epoch pair; false when a conversion fails.
  bool join(const nvxlib_rtktc_opt &copt, replay_inputs::RawEpoch &rov, replay_inputs::RawEpoch &base) {
    rlist_.n = blist_.n = 0;
    nvxlib_gnss_obs r = rov.view(), b = base.view();
    if (nvxlib_convert_obs(&copt, &r, &rlist_, 1) != 0 || nvxlib_convert_obs(&copt, &b, &blist_, 2) != 0)
      return false;
    nrov_ = rlist_.n;
    nbase_ = blist_.n;
    auto by_sat = [](const obsd &x, const obsd &y) { return x.sat < y.sat; };
    std::sort(rlist_.data, rlist_.data + nrov_, by_sat);
    std::sort(blist_.data, blist_.data + nbase_, by_sat);
    std::copy(rlist_.data, rlist_.data + nrov_, list_.data);
    std::copy(blist_.data, blist_.data + nbase_, list_.data + nrov_);
    list_.n = nrov_ + nbase_;
    return true;
  }

  // Converts a rover epoch that has no base epoch (the joined list then holds the rover only);
  // false when the conversion fails.
  bool rover(const nvxlib_rtktc_opt &copt, replay_inputs::RawEpoch &rov) {
    list_.n = 0;
    nvxlib_gnss_obs r = rov.view();
    if (nvxlib_convert_obs(&copt, &r, &list_, 1) != 0) return false;
    std::sort(list_.data, list_.data + list_.n, [](const obsd &x, const obsd &y) { return x.sat < y.sat; });
    nrov_ = list_.n;
    nbase_ = 0;
    return nrov_ > 0;
  }

  // Satellite positions of the joined list, ephemerides chosen at its first record's time;
  // false when the orbit processor fails.
  bool satpos(nvxlib_orbit_processor *p) {
    nvxlib_orbit_set_selephtime(p, list_.data[0].time);
    return nvxlib_orbit_satpos(p, &list_, &os_, 0) == 0;
  }

  obs &list() { return list_; }
  const obs &list() const { return list_; }
  const orbsol &orbits() const { return os_; }
  int rovers() const { return nrov_; }
  int bases() const { return nbase_; }

 private:
  orbsol os_{};
  obs list_{}, rlist_{}, blist_{};
  int nrov_ = 0, nbase_ = 0;
};

// The slip bookkeeping of the single point processor on every rover epoch and of the
// code-differential processor on every base epoch: the receivers' own marks and slip times
// become single-difference slips and the observations' slip times. The receivers' detectors
// themselves are not run (their high-rate test expects regular epochs, which this base does
// not send), so every slip here is the receiver's own. Every satellite of the list must have an
// entry in `ssats`.
inline void receiver_slips(Ssatlist *ssats, obs &list, int nrov, int nbase) {
  if (nrov > 0) getcsinfo_ee_fs(list.data[0].time, ssats, list.data, nrov, 1);
  if (nbase > 0) getcsinfo_ee_fs(list.data[0].time, ssats, list.data + nrov, nbase, 0);
}

}  // namespace rtkdiff_replay
