// Epochs renumbered for the writers of the kyvo and RTCM 3 tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "codec/common/satellite.h"
#include "codec/records/obs_records.h"

namespace kyvo_test {

// An epoch whose satellites carry codec satellite numbers, as the RTCM family's encode copy
// holds them for the writers; the signal arrays are shared with the original.
class CodecNumbered {
 public:
  explicit CodecNumbered(const nvxlib_gnss_obs &in) : sats_(in.sat, in.sat + in.nsat) {
    for (gnss_obs_per_sat &s : sats_) {
      const int sys = s.sys >= 1 && s.sys <= 6 ? 1 << (s.sys - 1) : 0;
      s.prn = static_cast<uint8_t>(mqcodec_satno(sys, s.prn));
    }
    obs_ = in;
    obs_.sat = sats_.data();
  }
  nvxlib_gnss_obs *get() { return &obs_; }

 private:
  std::vector<gnss_obs_per_sat> sats_;
  nvxlib_gnss_obs obs_{};
};

}  // namespace kyvo_test
