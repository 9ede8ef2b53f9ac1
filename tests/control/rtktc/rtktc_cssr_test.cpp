// The bundled 5.4 km set (GEONET 3034 base, a geodetic rover on a surveyed point, five laps, a
// last static segment) through the RTK controller in the server's order, filters once a second.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "control/rtktc/rtktc_replay.h"
#include "general_alloc_counter.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;
using rtktc_replay::Result;

TEST(RtktcCssr, FiveKilometreBaselineInServerOrder) {
  const auto &base = cssr_pairs::kBase;
  const auto &point = cssr_pairs::kRover;  // surveyed rover point
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 360u);

  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  rtktc_replay::Run ctl(nav.ephs, base, o, nav.gephs);
  Result first, last, all;
  std::vector<double> lastpos[3];
  for (RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    const double t = r.time.time + r.time.sec - (re.front().time.time + re.front().time.sec);
    Result &seg = t <= 34 ? first : t >= 310 ? last : all;
    ctl.epoch(r, it == bidx.end() ? nullptr : &be[it->second], point, &seg);
    const solinfo *s = nvxlib_get_rtktc_ifx()->getsol(ctl.controller());
    if (t >= 310 && s->solstatus->quality != 0)
      for (int i = 0; i < 3; ++i) lastpos[i].push_back(s->solpos->xyz[i]);
  }
  first.print("5.4 km, first static segment (against the surveyed point)");
  all.print("5.4 km, laps (against the surveyed point, for the record only)");
  last.print("5.4 km, last static segment (against the surveyed point, for the record only)");
  // Last static segment: spread about its own mean.
  std::vector<double> spread;
  const size_t n = lastpos[0].size();
  if (n > 0) {
    double mean[3] = {0, 0, 0}, pos[3];
    for (int i = 0; i < 3; ++i)
      for (double x : lastpos[i]) mean[i] += x / n;
    ecef2pos(mean, pos);
    for (size_t k = 0; k < n; ++k) {
      const double d[3] = {lastpos[0][k] - mean[0], lastpos[1][k] - mean[1], lastpos[2][k] - mean[2]};
      double enu[3];
      ecef2enu(pos, d, enu);
      spread.push_back(hypot(enu[0], enu[1]));
    }
  }
  printf("5.4 km, last static segment: H spread rms %.3f p95 %.3f m (n %zu)\n", Result::rms(spread),
         Result::p95(spread), spread.size());
  printf("5.4 km, first static segment: final H rms %.4f V rms %.4f m\n", Result::rms(first.all(first.h)),
         Result::rms(first.all(first.v)));
  EXPECT_EQ(first.refused + all.refused + last.refused, 0);
  EXPECT_EQ(first.solutions(), 35);
  // Goal: the code-differential figure of the segment (H 0.36, V 0.75 m); measured H 0.064, V 0.228 m
  // (fix 34 epochs H 1.8 cm, one code-differential epoch H 0.36 m); last static spread 0.022 m.
  EXPECT_LE(Result::rms(first.all(first.h)), replay_figures::bound("rtktc.3034.h"));
  EXPECT_LE(Result::rms(first.all(first.v)), replay_figures::bound("rtktc.3034.v"));
  ASSERT_GE(spread.size(), 45u);
  EXPECT_LE(Result::rms(spread), replay_figures::bound("rtktc.3034.spread"));
}

}  // namespace

namespace {

// After a warm-up minute the controller's epochs (input, start, code solutions, fast step,
// outputs, filter calls) take nothing from the general table.
TEST(RtktcCssr, NoGeneralAllocationPerEpochAfterWarmUp) {
  const auto &base = cssr_pairs::kBase;
  const auto &point = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  ASSERT_EQ(be.size(), re.size());
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  // Every ephemeris in before the count starts, so that none is stored while counting.
  rtktc_replay::Run ctl(nav.ephs, base, o, nav.gephs);
  Result r;
  for (size_t k = 0; k < 60; ++k) ctl.epoch(re[k], &be[k], point, &r);
  std::vector<RawEpoch> later(re.begin() + 60, re.begin() + 120);
  int calls;
  {
    GeneralAllocCounter count;
    for (size_t k = 0; k < later.size(); ++k) ctl.epoch(later[k], &be[60 + k], point, &r);
    calls = count.calls();
  }
  EXPECT_EQ(r.solutions(), 120);
  EXPECT_EQ(calls, 0);
}

}  // namespace
