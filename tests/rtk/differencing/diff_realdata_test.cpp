// Single and double differences of real baselines at known positions:
//  - 5.4 km, dual-frequency: a geodetic rover on its surveyed point and a national CORS base at
//    its published coordinate (36 s at 1 Hz, GPS and Galileo, RINEX 3);
//  - 6 m, single-frequency: two u-blox M8P receivers (base RTCM 3 MSM7, rover RXM-RAWX; GPS
//    ephemerides from the rover's own RXM-SFRBX subframes), the rover at the mean of its own
//    fixed RTK solutions and the base at its 1005 position.
// Double-differenced code minus geometry is noise and multipath (decimetres to a metre);
// double-differenced carrier phase minus geometry stays constant per satellite pair between
// slips (the integer ambiguity) up to millimetres. The printed statistics are the run's figures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/matrix/matrix.h"
#include "base/models/coords.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/common/navmsg.h"
#include "codec/object/object.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "rtk/differencing/diff_replay.h"
#include "rtk/differencing/real_pairs.h"

namespace {

using rtkdiff_replay::RawEpoch;
using rtkdiff_replay::Replay;

std::string data(const std::string &name) { return std::string(ORBILINK_TEST_DATA_DIR) + "/rtk_diff/" + name; }

using rtkdiff_replay::rinex_epochs;

void print(const Replay &rp, const char *name) {
  printf("%s: %d epochs, %d double differences\n", name, rp.epochs, rp.entries);
  const char *fname[3] = {"f0", "f1", "f2"};
  for (int f = 0; f < 3; ++f) {
    if (rp.code[f].dev.empty()) continue;
    const std::string n = std::string("  DD code ") + fname[f] + " minus geometry";
    rp.code[f].print(n.c_str());
  }
  for (int f = 0; f < 3; ++f) {
    if (rp.phase[f].dev.empty()) continue;
    const std::string n = std::string("  DD phase ") + fname[f] + " minus geometry, about pair mean";
    rp.phase[f].print(n.c_str());
  }
  if (!rp.wl.dev.empty()) rp.wl.print("  DD wide lane (0,1), about pair mean");
  if (!rp.lif.dev.empty()) rp.lif.print("  DD ionosphere-free (0,1), about pair mean");
}

TEST(DifferencingRealData, Geonet3034BaselineOnTheSurveyedPoint) {
  const double base[3] = {-3959400.631, 3385704.533, 3667523.111};
  const double rover[3] = {-3961953.019, 3381199.022, 3668915.417};
  const rinex_test::Result nav = rinex_test::decode_path(data("SEPT2650.21P"));
  std::vector<RawEpoch> re = rinex_epochs(rinex_test::decode_path(data("SEPT265G.21O")));
  std::vector<RawEpoch> be = rinex_epochs(rinex_test::decode_path(data("3034265G.21O")));
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 36u);
  ASSERT_EQ(be.size(), 36u);
  Replay rp(nav.ephs, 2, 3);
  for (size_t k = 0; k < re.size(); ++k) EXPECT_TRUE(rp.epoch(re[k], be[k], rover, base)) << k;
  rp.finish();
  print(rp, "5.4 km GEONET 3034 baseline");
  EXPECT_EQ(rp.epochs, 36);
  EXPECT_GE(rp.entries, 36 * 8);
  for (int f = 0; f < 2; ++f) {
    EXPECT_GT(rp.code[f].dev.size(), 200u);
    EXPECT_LT(rp.code[f].rms(), 1.5) << f;
    // The rover's GPS L1 band arrives with its C1W code (no phase), so L1 phase is Galileo's.
    EXPECT_GT(rp.phase[f].dev.size(), f == 0 ? 100u : 200u);
    EXPECT_LT(rp.phase[f].rms(), 0.006) << f;
    EXPECT_LT(rp.phase[f].p95(), 0.012) << f;
  }
  EXPECT_LT(rp.wl.rms(), 0.03);
  EXPECT_LT(rp.lif.rms(), 0.02);
}

// ---- M8P short baseline -------------------------------------------------------------------------

TEST(DifferencingRealData, M8pShortBaseline) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const double *rover = run.rover, *base = run.base;
  ASSERT_GT(norm(base, 3), 6.3e6);
  ASSERT_GT(run.bases.size(), 200u);
  const std::vector<mqcodec_eph> &eph = run.eph;
  ASSERT_GE(eph.size(), 6u);

  std::vector<RawEpoch> &rover_epochs = run.rovers;
  ASSERT_GE(rover_epochs.size(), 1000u);

  Replay rp(eph, 2, 1);
  int paired = 0;
  for (RawEpoch &r : rover_epochs) {
    RawEpoch *b = run.base_of(r);
    if (!b) continue;
    ++paired;
    rp.epoch(r, *b, rover, base);
  }
  rp.finish();
  printf("M8P run 1: %d paired epochs, baseline %.2f m\n", paired,
         sqrt((rover[0] - base[0]) * (rover[0] - base[0]) + (rover[1] - base[1]) * (rover[1] - base[1]) +
              (rover[2] - base[2]) * (rover[2] - base[2])));
  print(rp, "M8P short baseline (GPS L1)");
  // Base epochs that carry GLONASS alone (no GLONASS ephemerides here) give no set.
  EXPECT_GE(rp.epochs, 500);
  EXPECT_GT(rp.code[0].dev.size(), 1000u);
  // Single-frequency u-blox code: metre-level noise and multipath with a tail of a few metres.
  EXPECT_LT(rp.code[0].median(), 1.5);
  EXPECT_LT(rp.code[0].p95(), 6.0);
  EXPECT_GT(rp.phase[0].dev.size(), 1000u);
  EXPECT_LT(rp.phase[0].rms(), 0.01);
}

}  // namespace
