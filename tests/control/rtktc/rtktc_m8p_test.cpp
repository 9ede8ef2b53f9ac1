// The M8P short-baseline capture (run 1, both receivers static, base RTCM 3, rover RXM-RAWX)
// through the RTK controller in the server's order, against the mean of the rover's own fixed
// solutions. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

Result replay(real_pairs::Run &run, const Options &o, const double *truth = nullptr) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o);
  for (replay_inputs::RawEpoch &rov : run.rovers) ctl.epoch(rov, run.base_of(rov), truth ? truth : run.rover, &r);
  return r;
}

// What every run delivers: a final solution for nearly every epoch, no refusal, and the
// solutions' accuracy. No fix reaches the final solution yet (the fast result and the fixing are
// not built), so the milestone's 3 cm / 5 cm after the first fix is not asserted; the run prints
// the shares and the figures by status.
void check(const Result &r) {
  ASSERT_EQ(r.epochs, 1205);
  EXPECT_EQ(r.refused, 0);
  EXPECT_EQ(r.dropped, 0);
  EXPECT_GE(r.solutions(), 1175);  // measured 1177
  EXPECT_LE(Result::rms(r.all(r.h)), replay_figures::bound("rtktc.m8p.h"));
  EXPECT_LE(Result::rms(r.all(r.v)), replay_figures::bound("rtktc.m8p.v"));
  EXPECT_GE(r.navsol_ok, r.solutions());
}

class RtktcM8p : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = real_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 4};
  real_pairs::Run run_;
};

TEST_F(RtktcM8p, FiltersEverySecond) {
  const Result r = replay(run_, Options{});
  r.print("M8P, filters every epoch");
  check(r);
}

// The same run against the receiver's unrounded solutions: the steady -3 cm vertical offset
// against the GGA mean is that mean's rounding (the two truths agree within 1 mm horizontally
// and are 3.9 cm apart vertically). After the first fix 95 % of the solutions within 3 cm
// horizontally and 5 cm vertically (the goals; measured H p95 0.020, V p95 0.024 m).
TEST_F(RtktcM8p, FiltersEverySecondAgainstTheReceiversOwnEcefSolution) {
  const real_pairs::Navsol ns = real_pairs::navsol(run_.rover);
  ASSERT_TRUE(ns.ok);
  const double *truth = ns.ecef, *enu = ns.enu;
  printf("NAV-SOL mean minus GGA mean: E %.4f N %.4f U %.4f m\n", enu[0], enu[1], enu[2]);
  EXPECT_LT(hypot(enu[0], enu[1]), 0.005);
  const Result r = replay(run_, Options{}, truth);
  r.print("M8P, filters every epoch, against NAV-SOL");
  ASSERT_GE(r.h_after.size(), 1000u);
  EXPECT_LE(Result::p95(r.h_after), replay_figures::bound("rtktc.m8p.navsol.h95"));
  EXPECT_LE(Result::p95(r.v_after), replay_figures::bound("rtktc.m8p.navsol.v95"));
}

TEST_F(RtktcM8p, FiltersEveryFifthEpoch) {
  Options o;
  o.filter_every = 5;
  const Result r = replay(run_, o);
  r.print("M8P, filters every 5th epoch");
  check(r);
}

TEST_F(RtktcM8p, PushMode) {
  Options o;
  o.push = true;
  const Result r = replay(run_, o);
  r.print("M8P, push mode");
  check(r);
}

}  // namespace
