// A controller made the way the host's server makes it (1, 1, 1, 2, 1 and zeros) on a fresh
// orbit processor, and synthetic codec epochs of n satellites (GPS, then Galileo, then BeiDou,
// each with one L1/E1/B1 signal).
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/records/satellite.h"
#include "control/rtktc/rtktc.h"
#include "control/rtktc/rtktc_replay.h"
#include "control/rtktc/rtktc_record.hpp"
#include "orbit/processor/orbit_processor.h"

namespace rtktctest {

class SyntheticEpoch {
 public:
  SyntheticEpoch(int n, double t, double sec = 0.0) : sats_(n), sigs_(n) {
    for (int i = 0; i < n; ++i) {
      gnss_obs_per_sat &s = sats_[i];
      s = gnss_obs_per_sat{};
      const bool gps = i < 32, gal = !gps && i < 68;
      s.sys = gps ? 1 : gal ? 4 : 6;
      s.prn = static_cast<uint8_t>(gps ? i + 1 : gal ? i - 31 : i - 67);
      gnss_obs_per_sig &g = sigs_[i];
      g = gnss_obs_per_sig{};
      g.code = obs2code(s.sys == 6 ? "2I" : "1C", nullptr);
      g.pr = 2.2e7 + 1000.0 * i;
      g.cp = 1.15e8 + 5000.0 * i;
      g.snr = 180;
      s.nsig = 1;
      s.sig = &sigs_[i];
    }
    e_.time = mqcodec_time{static_cast<int64_t>(t), sec};
    e_.nsat = static_cast<uint16_t>(n);
    e_.sat = sats_.data();
  }
  nvxlib_gnss_obs *get() { return &e_; }

 private:
  nvxlib_gnss_obs e_{};
  std::vector<gnss_obs_per_sat> sats_;
  std::vector<gnss_obs_per_sig> sigs_;
};

using rtktc_replay::server_counts;

class Controller : public ::testing::Test {
 protected:
  void SetUp() override {
    orbit_ = nvxlib_create_orbit_processor();
    ASSERT_NE(orbit_, nullptr);
    const rtk_create_opt o = server_counts();
    c_ = ifx_->create(&o, orbit_);
    ASSERT_NE(c_, nullptr);
  }
  void TearDown() override {
    if (c_) {
      EXPECT_EQ(ifx_->release(c_), 0);
    }
    nvxlib_release_orbit_processor(orbit_);
  }
  const nvxlib_rtktc_ifx *ifx_ = nvxlib_get_rtktc_ifx();
  nvxlib_orbit_processor *orbit_ = nullptr;
  nvxlib_rtktc *c_ = nullptr;
};

}  // namespace rtktctest
