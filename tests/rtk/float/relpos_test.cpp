// The float driver end to end on synthetic epochs: refusals, the fix-in-progress switch, the
// epoch with too few satellites, the restart after a long gap and the float solution itself.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/records/option_roles.hpp"

#include "tests/rtk/float/float_fixture.h"

namespace {

std::vector<rtkdiff_test::SatSpec> gps(int n) {
  std::vector<rtkdiff_test::SatSpec> s = float_test::twenty_sats();
  s.resize(n);
  return s;
}

TEST(FloatDriver, RefusesMissingInputsAndAFixInProgress) {
  float_test::Run run(gps(8));
  rtk_single_ex view;
  rtkinit_single_ex(&view, &run.controller(), 0);
  rtkdiff_test::Epoch &ep = run.ep;
  auto call = [&](rtk_single_ex *v, int n) {
    return relpos_single(v, ep.rr, ep.obs.data(), ep.sat.data(), n, ep.iu.data(), ep.ib.data(), &ep.nav,
                         ep.rs.data(), ep.dts.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  EXPECT_EQ(call(&view, 0), 0);
  EXPECT_EQ(call(nullptr, 8), 0);
  rtk_single_ex empty{};
  EXPECT_EQ(call(&empty, 8), 0);
  view.fixstate = 2;
  EXPECT_EQ(call(&view, 8), 0);
  EXPECT_EQ(view.fixstate, 2);  // untouched by a refusal
  orbilink::fltwhilefix(view.opt) = 1;
  EXPECT_EQ(call(&view, 8), 1);
  EXPECT_NE(view.fixstate, 2);
}

// Each epoch the filter takes its options from the view's processing options.
TEST(FloatDriver, FilterOptionsFollowTheProcessingOptions) {
  float_test::Run run(gps(8));
  prcopt &o = run.controller().opt;
  o.maxinnov = 4.5;
  o.slipthres = 0.07;
  o.roverpos[0] = 1.0;
  o.opt65 = 77;
  o.opt66 = 180;
  o.armode = 0;
  orbilink::ar_switch(o) = 0x80;
  orbilink::glonass_bias_coef0(o) = 0.125;
  orbilink::glonass_bias_coef1(o) = 0.5;
  ASSERT_EQ(run.epoch(), 1);
  const ftropt &f = run.filter().ftr->opt;
  EXPECT_EQ(f.arsw, 0x80);
  EXPECT_EQ(f.glocoef[0], 0.125);
  EXPECT_EQ(f.glocoef[1], 0.5);
  EXPECT_EQ(f.maxres, 4.5);
  EXPECT_EQ(f.maxres2, 0.07);
  EXPECT_EQ(f.ru[0], 1.0);
  EXPECT_EQ(f.optint, 77);
  EXPECT_EQ(f.fixticks, 180);
  EXPECT_EQ(f.nofix, 1);
  o.armode = 1;
  o.maxinnov = 30.0;
  ASSERT_EQ(run.epoch(), 1);
  EXPECT_EQ(f.nofix, 0);
  EXPECT_EQ(f.maxres, 30.0);
}

TEST(FloatDriver, ThreeEntriesUpdateStatesButGiveNoSolution) {
  float_test::Run run(gps(4));  // one reference and three entries
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run.epoch(), 1);
  const FtrFixInfo &f = *run.filter().ftr;
  EXPECT_EQ(f.nftr, 3);
  int amb = 0;
  for (int k = 0; k < f.nftr; ++k)
    for (int s = 0; s < 2; ++s) amb += f.ix[f.idbase + 6 * k + 2 + s] >= 0;
  EXPECT_EQ(amb, 6);
  EXPECT_EQ(run.filter().sol->stat, 5);
  EXPECT_EQ(run.filter().fixstate, 0);
}

TEST(FloatDriver, FloatSolutionOfAStaticRover) {
  float_test::Run run(gps(10));
  for (int i = 0; i < 20; ++i) ASSERT_EQ(run.epoch(), 1);
  const sol &s = *run.filter().sol;
  EXPECT_EQ(s.stat, 2);
  EXPECT_EQ(run.filter().fixstate, 1);
  // Observations built from the geometry: the float lies on the rover.
  EXPECT_LT(baseline_ex(s.posvel, run.ep.rr, nullptr), 0.05);
}

// The filter handed a position 5.4 m off the rover (solution and linearisation point): only
// its double differences can bring it back. The satellites of the fixture do not move, so the
// phase alone cannot separate position from new ambiguities; the exact code double differences
// of the update can, from the first epoch on. A filter that takes no code rows stays 4-5 m off.
TEST(FloatDriver, FloatSolutionFromAPositionMetresOff) {
  float_test::Run run(gps(10));
  const double off[3] = {3.0, -4.0, 2.0};
  memcpy(run.offset, off, sizeof off);
  std::vector<double> dist;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(run.epoch(), 1);
    ASSERT_EQ(run.filter().sol->stat, 2);
    dist.push_back(baseline_ex(run.filter().sol->posvel, run.ep.rr, nullptr));
  }
  printf("float distance from the rover: epoch 1 %.4f m, epoch 5 %.4f m, epoch 20 %.4f m\n", dist[0], dist[4],
         dist[19]);
  // Measured 0.49 m at epoch 1 and 0.45 m from epoch 5 on (4.1 and 4.8 m without code rows).
  EXPECT_LT(dist[0], 0.63);
  EXPECT_LT(*std::max_element(dist.begin() + 4, dist.end()), 0.58);
}

// The 180 s rule itself is tested with the driver's steps; here a gap of more than 120 s
// already restarts through the ambiguities (re-initialised, so no entry stays locked).
TEST(FloatDriver, ShortGapContinuesAndLongGapRestarts) {
  float_test::Run run(gps(10));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  const nvxlib_time first_reset = run.filter().resettime;
  ASSERT_EQ(run.epoch(100.0), 1);
  EXPECT_EQ(run.filter().dtlast, 100.0);
  EXPECT_EQ(timediff(run.filter().resettime, first_reset), 0.0);
  EXPECT_EQ(run.filter().sol->stat, 2);
  ASSERT_EQ(run.epoch(181.0), 1);
  EXPECT_EQ(timediff(run.filter().resettime, run.filter().sol->time), 0.0);
  EXPECT_EQ(run.filter().sol->stat, 2);
  EXPECT_LT(baseline_ex(run.filter().sol->posvel, run.ep.rr, nullptr), 0.05);
}

TEST(FloatDriver, OutsideFixAidOfTheEpochReachesTheDatumSet) {
  float_test::Run run(gps(10));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run.epoch(), 1);
  nvxlib_fixaid aid{};
  aid.stat = 1;
  aid.time = run.ep.obs[0].time;
  aid.time.time += 1;  // the coming epoch
  for (int i = 0; i < 3; ++i) aid.pos[i] = run.ep.rr[i] + 0.01 * (i + 1);
  ASSERT_EQ(run.epoch(1.0, nullptr, &aid), 1);
  const ddobs &datum = run.filter().ftr->dd;
  EXPECT_EQ(datum.priorkind, 1);
  EXPECT_EQ(datum.xprior[2], aid.pos[2]);
  // An aid older than the epoch is not taken (one from a later time is, the test being signed).
  aid.time.time -= 1;
  ASSERT_EQ(run.epoch(1.0, nullptr, &aid), 1);
  EXPECT_EQ(run.filter().ftr->dd.priorkind, 0);
}

TEST(FloatDriver, InvalidInsStateWithATimeRestartsTheFilter) {
  float_test::Run run(gps(10));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(run.epoch(), 1);
  const nvxlib_time first_reset = run.filter().resettime;
  nvxlib_ekf_state ins{};
  ins.time = run.ep.obs[0].time;  // a state that is not valid
  ASSERT_EQ(run.epoch(1.0, &ins), 1);
  EXPECT_EQ(run.filter().sol->stat, 2);
  EXPECT_EQ(run.filter().ftr->time.time, 0);  // cleared: the next epoch starts afresh
  ASSERT_EQ(run.epoch(), 1);
  EXPECT_EQ(timediff(run.filter().resettime, run.filter().sol->time), 0.0);
  EXPECT_GT(timediff(run.filter().resettime, first_reset), 0.0);
  // Without a time the invalid state changes nothing.
  ins.time = nvxlib_time{};
  ASSERT_EQ(run.epoch(1.0, &ins), 1);
  EXPECT_NE(run.filter().ftr->time.time, 0);
}

}  // namespace
