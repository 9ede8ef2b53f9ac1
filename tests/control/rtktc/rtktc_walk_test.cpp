// The M8P walking capture (the rover walked for 34 min, the base stood still) through the RTK
// controller in the server's order, GPS only, against the receiver's own RTK-fixed position of
// each second. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

Result replay(walk_pairs::Run &run, const Options &o) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o);
  for (replay_inputs::RawEpoch &rov : run.rovers) ctl.epoch(rov, run.base_of(rov), run.truth_of(rov), &r);
  return r;
}

class RtktcWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = walk_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 9};
  walk_pairs::Run run_;
};

// The capture and its truth as the data notes give them: 2072 rover epochs, 621 fixed rows.
TEST_F(RtktcWalk, CaptureAndTruth) {
  EXPECT_EQ(run_.rovers.size(), 2072u);
  EXPECT_EQ(run_.truth.size(), 621u);
  int with_truth = 0;
  for (const replay_inputs::RawEpoch &r : run_.rovers) with_truth += run_.truth_of(r) != nullptr;
  EXPECT_EQ(with_truth, 621);  // every fixed row meets a rover epoch of its GPS second
  // The base's 1005 position as the data notes give it.
  const double arp[3] = {3774696.5547, -596647.9083, 5089485.6511};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(run_.base[i], arp[i], 1e-3);
}

TEST_F(RtktcWalk, FiltersEverySecond) {
  Options o;
  o.rtdsol = true;
  const Result r = replay(run_, o);
  r.print("M8P walk, GPS, filters every epoch");
  EXPECT_EQ(r.epochs, 2072);
  EXPECT_EQ(r.truth_epochs, 621);
  ASSERT_FALSE(r.h_nonfix.empty());
}

}  // namespace
