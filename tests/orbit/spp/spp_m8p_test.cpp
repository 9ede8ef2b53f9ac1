// Single point positions of the u-blox M8P base receiver (RXM-RAWX through the project's UBX
// reader) with GPS ephemerides decoded from its own RXM-SFRBX subframes (LNAV words through the
// codec's subframe decoder), against the base's survey-in position (RTCM 1005, good to about a
// metre). The capture carries no licence: it is read from the shared data folder and the test
// reports itself skipped without it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>

#include "base/matrix/matrix.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "tests/replay/spp.h"
#include "tests/replay/figures.h"

namespace {

using spp_test::RawEpoch;
using spp_test::Stats;

const std::string kDir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";

using replay_inputs::gunzip;
using replay_inputs::sfrbx_ephemerides;

TEST(SppM8p, BaseReceiverAgainstItsSurveyInPosition) {
  const std::vector<uint8_t> ubx = gunzip(kDir + "base-20181004-1236.ubx.gz");
  if (ubx.empty()) GTEST_SKIP() << "shared data absent";
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  // Truth: the base's own 1005.
  double truth[3] = {0, 0, 0};
  {
    rtcm3_test::Decoder d;
    d.feed_capture(rtcm3_test::read_file(kDir + "base-20181004-1236.rtcm3"));
    for (const rtcm3_test::Event &e : d.events) {
      if (e.kind == MQCODEC_KIND_STATION) memcpy(truth, e.sta.sta.arp, sizeof truth);
    }
  }
  ASSERT_GT(norm(truth, 3), 6.3e6);
  double iono[8] = {0};
  const std::vector<mqcodec_eph> eph = sfrbx_ephemerides(ubx, iono);
  ASSERT_GE(eph.size(), 6u);
  // Observation epochs through the UBX reader.
  std::vector<RawEpoch> epochs = replay_inputs::ubx_epochs(ubx);
  ASSERT_GE(epochs.size(), 250u);
  nvxlib_orbit_processor *p = spp_test::empty_processor();
  memcpy(nvxlib_get_nav(p)->ion_gps, iono, sizeof iono);
  spp_test::NavFeed feed(eph, {});
  const Stats st = spp_test::replay(p, epochs, truth, NVX_SYS_GPS, 2, nullptr, &feed);
  st.print("M8P base GPS");
  // The ephemerides come from the receiver's own subframes, so the first epochs wait for them:
  // 245 of 283 epochs solve.
  EXPECT_GE(st.fixes, 235);
  EXPECT_EQ(st.disagree, 0);
  EXPECT_LE(Stats::rms(st.h), replay_figures::bound("spp.m8p.gps.h"));
  EXPECT_LE(Stats::rms(st.v), replay_figures::bound("spp.m8p.gps.v"));
  EXPECT_LE(Stats::rms(st.vel), replay_figures::bound("spp.m8p.gps.vel"));
  nvxlib_release_orbit_processor(p);
}

}  // namespace
