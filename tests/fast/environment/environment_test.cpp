// Environment of the rover-only propagation: the coarse-gate decision by unslipped satellites
// per system and slipped share, the sky class by strong phases, the motion state by displacement
// and motion-model match with its counters and transitions, and the factor table.
#include "fast/environment/environment.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "fast/tdf/motion_model.h"

namespace {

class Sky : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitSsatlist(&list_, 60), 1); }
  void TearDown() override { EndSsatlist(&list_); }
  // One observation of satellite sat with phases on nf frequencies; the status list gets its
  // elevation and the rover slip marks of the first `slipped` frequencies.
  void add(int sat, int nf, int slipped = 0, double el = 0.5, uint8_t snr = 45) {
    obsd o;
    memset(&o, 0, sizeof o);
    o.sat = static_cast<uint8_t>(sat);
    for (int b = 0; b < NVX_OBS_NBAND; b++) o.bandidx[b] = -1;
    for (int f = 0; f < nf; f++) {
      o.bandidx[f] = static_cast<int16_t>(f);
      o.L[f] = 1.0e7 + f;
      o.SNR[f] = snr;
    }
    obs_.push_back(o);
    ssat &e = list_.ssat[list_.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(sat);
    e.el = el;
    for (int f = 0; f < slipped; f++) e.slip_rov[f] = 1;
    list_.satidx[sat - 1] = static_cast<int16_t>(list_.n++);
  }
  int strategy(double mask = 0.2) { return StrategyA(obs_.data(), static_cast<int>(obs_.size()), &list_, mask); }
  std::vector<obsd> obs_;
  Ssatlist list_{};
};

TEST_F(Sky, CoarseGatesBySatellitesAndSlips) {
  EXPECT_EQ(strategy(), 1);  // no phase at all
  for (int s : {1, 2}) add(s, 1);
  for (int s : {111, 112, 113, 114}) add(s, 1);
  EXPECT_EQ(strategy(), 1);  // max(2-1,0) + max(4-1,0) = 4 < 5
  add(115, 1);
  EXPECT_EQ(strategy(), 0);  // 1 + 4 = 5
  add(116, 1, 1, 0.1);       // below the mask: not counted
  EXPECT_EQ(strategy(), 0);
  EXPECT_EQ(strategy(0.05), 0);  // counted now, but slipped: 1 of 8 phases
}

TEST_F(Sky, CoarseGatesWhenMostPhasesSlipped) {
  // Ten phases on five GPS satellites, six of them slipped.
  for (int s : {1, 2, 3, 4, 5}) add(s, 2, s <= 3 ? 2 : 0);
  EXPECT_EQ(strategy(), 1);  // 6 / 10 > 0.5
  obs_.clear();
  list_.n = 0;
  for (int s : {1, 2, 3, 4, 5, 6, 7}) add(s, 2, s <= 2 ? 2 : 0);
  for (int s : {40, 41}) add(s, 2);
  EXPECT_EQ(strategy(), 0);  // 4 / 18, and (5 - 1) + (2 - 1) = 5 unslipped beyond one per system
}

struct Env {
  StSim cur{};
  OnePseuResult res{};
  std::vector<obsd> obs;
  Env() { memset(&res, 0, sizeof res); }
  void phases(int n, int strong) {
    obs.assign(static_cast<size_t>((n + 1) / 2), obsd{});
    int made = 0;
    for (obsd &o : obs) {
      for (int b = 0; b < NVX_OBS_NBAND; b++) o.bandidx[b] = -1;
      for (int f = 0; f < 2 && made < n; f++, made++) {
        o.bandidx[f] = static_cast<int16_t>(f);
        o.L[f] = 2.0e7;
        o.SNR[f] = made < strong ? 45 : 35;
      }
    }
    cur.obs = obs.data();
    cur.n = cur.nmax = static_cast<int>(obs.size());
  }
  void move(double d, int model_slot = -1, float dev = 0.0f) {
    cur.adj.dx[0] = d;
    cur.adj.dx[1] = cur.adj.dx[2] = 0.0;
    memset(cur.adj.codes, 0, sizeof cur.adj.codes);
    if (model_slot >= 0) {
      cur.adj.codes[model_slot] = static_cast<uint8_t>(DIFFMOVTYPELIST[model_slot] + 1);
      cur.adj.dev[model_slot] = dev;
    }
  }
  const EnviromentInfo &run(uint8_t stat, uint8_t coarse = 0) {
    cur.adj.stat = stat;
    EXPECT_EQ(DetectEnviromentInfo(&cur, &res, coarse), 1);
    return res.sol.env;
  }
};

TEST(Environment, SkyClass) {
  Env e;
  e.phases(40, 33);
  e.move(0.0);
  EXPECT_EQ(e.run(1).sky, 3);  // 33 strong of 40
  e.phases(12, 9);
  EXPECT_EQ(e.run(1).sky, 2);  // 9 of 12 = 0.75
  e.phases(10, 10);
  EXPECT_EQ(e.run(1).sky, 3);  // all strong, h > 8
  e.phases(8, 8);
  EXPECT_EQ(e.run(1).sky, 2);  // h = 8 is not enough
  EXPECT_EQ(e.run(2).sky, 1);
  EXPECT_EQ(e.run(0, 1).sky, 4);
  EXPECT_EQ(e.res.sol.env.coarse, 1);
}

TEST(Environment, MotionStateAndCounters) {
  Env e;
  e.phases(12, 0);
  struct Step {
    uint8_t stat;
    double d;
    int slot;
    float dev;
    uint8_t motion, nstatic, nunmatched, nmatched;
  } steps[] = {
      {1, 0.01, -1, 0, 1, 1, 0, 0},     // still
      {1, 0.005, -1, 0, 1, 2, 0, 0},
      {1, 0.03, 1, 0.01f, 2, 1, 0, 1},  // moved 3 cm as model slot 1 predicted: counter down one
      {1, 0.03, 2, 0.05f, 3, 0, 1, 0},  // model too far off
      {1, 0.05, -1, 0, 3, 0, 2, 0},     // 5 cm, no model: static count restarts
      {0, 0.0, -1, 0, 3, 0, 3, 0},      // no adjustment: unmatched motion goes on
      {1, 0.05, 0, 0.02f, 2, 0, 0, 1},
      {0, 0.0, -1, 0, 2, 0, 0, 2},      // no adjustment after matched motion: state kept, counted
  };
  for (const Step &s : steps) {
    e.res.sol.env_prev = e.res.sol.env;
    e.move(s.d, s.slot, s.dev);
    const EnviromentInfo &v = e.run(s.stat);
    EXPECT_EQ(v.motion, s.motion) << s.d;
    EXPECT_EQ(v.nstatic, s.nstatic) << s.d;
    EXPECT_EQ(v.nunmatched, s.nunmatched) << s.d;
    EXPECT_EQ(v.nmatched, s.nmatched) << s.d;
  }
  e.res.sol.env.nstatic = 255;
  e.move(0.0);
  EXPECT_EQ(e.run(1).nstatic, 255);  // saturates
}

TEST(Environment, Transitions) {
  Env e;
  e.phases(12, 0);
  e.cur.adj.tdftime.time = 1700000100;
  e.res.sol.env_prev.motion = 3;
  e.move(0.01);
  const EnviromentInfo &rest = e.run(1);
  EXPECT_EQ(rest.transition, 3);
  EXPECT_EQ(rest.ttrans.time, 1700000100);
  e.move(0.03, 0, 0.01f);
  EXPECT_EQ(e.run(1).transition, 2);
  e.res.sol.env_prev.motion = 1;
  EXPECT_EQ(e.run(1).transition, 0);
}

TEST(Environment, FactorBySatelliteCount) {
  const struct {
    int n;
    double f;
  } table[] = {{0, 1.1},   {2, 1.1},   {3, 0.999}, {4, 0.999}, {5, 0.87}, {6, 0.87}, {7, 0.8},
               {8, 0.8},   {9, 0.7},   {10, 0.7},  {11, 0.68}, {12, 0.68}, {13, 0.65}, {14, 0.65},
               {15, 0.62}, {16, 0.62}, {17, 0.6},  {40, 0.6}};
  for (const auto &c : table) EXPECT_EQ(StrategyB(c.n), c.f) << c.n;
}

}  // namespace
