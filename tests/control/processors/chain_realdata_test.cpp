// The processors on real data, driven as the controller drives them:
//  - M8P run 1 (6 m, single frequency, GPS, both static; read in place from the shared data,
//    skipped when absent): truth = the mean of the rover's own RTK-fixed solutions. SPP then RTD
//    on every rover epoch; the float filter once a second on the captured DGPS epochs.
//  - the bundled 5.4 km dual-frequency set (GPS, Galileo, QZSS): the rover stands on a surveyed
//    point for its first 35 s.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include <gtest/gtest.h>

#include "tests/control/processors/chain_replay.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"
#include "tests/replay/figures.h"

namespace {

using chain_replay::Chain;
using chain_replay::Point;
using replay_inputs::RawEpoch;

std::vector<double> horizontal(const std::vector<Point> &p, double from = -1.0, double to = 1e99) {
  std::vector<double> h;
  for (const Point &x : p)
    if (x.t >= from && x.t <= to) h.push_back(x.h());
  return h;
}

std::vector<double> vertical(const std::vector<Point> &p, double from = -1.0, double to = 1e99) {
  std::vector<double> v;
  for (const Point &x : p)
    if (x.t >= from && x.t <= to) v.push_back(x.enu[2]);
  return v;
}

prcopt chain_options(int navsys, int nfreq) {
  prcopt o = float_replay::filter_options(navsys, nfreq);
  o.maxtdiff = 30.0;
  return o;
}

// Satellites both raw epochs hold (the engine numbers no SBAS satellite).
int common_sats(const RawEpoch &r, const RawEpoch &b) {
  int n = 0;
  for (const gnss_obs_per_sat &x : r.sats)
    for (const gnss_obs_per_sat &y : b.sats)
      if (x.sys == y.sys && x.prn == y.prn && x.sys != 2) ++n;
  return n;
}

TEST(ChainRealData, M8pRun1CodeChainAndFloatFilter) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  Chain ch(run.eph, {}, chain_options(NVX_SYS_GPS, 1), run.base, run.rover);
  int pair_mismatch = 0, pair_checked = 0;
  int resets = 0;
  nvxlib_time last_reset{};
  ch.after_filter = [&](rtkfilterfix &flt) {
    if (timediff(flt.resettime, last_reset) != 0.0) {
      ++resets;
      last_reset = flt.resettime;
    }
  };
  chain_replay::feed_held_base(run, [&](RawEpoch &r, RawEpoch *held, bool filters) {
    ch.epoch(r, held, filters);
    // The pairs of a DGPS epoch are the satellites both receivers hold.
    const RTKFast &f = ch.fast();
    if (f.psr.sol.stat == 4 && held) {
      ++pair_checked;
      if (f.psr.npair != common_sats(r, *held)) ++pair_mismatch;
    }
  });
  const std::vector<double> h = horizontal(ch.dgps), v = vertical(ch.dgps);
  printf("M8P run 1: %d epochs, %zu DGPS (H rms %.3f p95 %.3f, V rms %.3f m), %zu single\n", ch.epochs,
         ch.dgps.size(), chain_replay::rms(h), chain_replay::quantile(h, 0.95), chain_replay::rms(v),
         ch.single.size());
  ASSERT_GT(ch.dgps.size(), 800u);
  EXPECT_LT(chain_replay::rms(h), replay_figures::bound("chain.m8p.dgps.h"));
  EXPECT_LT(chain_replay::rms(v), replay_figures::bound("chain.m8p.dgps.v"));
  EXPECT_EQ(pair_mismatch, 0) << pair_checked;
  EXPECT_EQ(ch.code_allocs, 0);  // no general-table allocation per epoch

  const std::vector<double> h300 = horizontal(ch.floats, 300.0), h900 = horizontal(ch.floats, 900.0);
  printf("  filter restarts %d\n", resets);
  EXPECT_LT(resets, 10);
  printf("  float filter: %d runs, %zu float; after 300 s H max %.3f, after 900 s H max %.3f rms %.3f m\n",
         ch.filter_runs, ch.floats.size(), chain_replay::quantile(h300, 1.0), chain_replay::quantile(h900, 1.0),
         chain_replay::rms(h900));
  ASSERT_GT(ch.floats.size(), 500u);
  EXPECT_LT(chain_replay::quantile(h300, 1.0), replay_figures::bound("chain.m8p.float300"));
  EXPECT_LT(chain_replay::quantile(h900, 1.0), replay_figures::bound("chain.m8p.float900"));
}

TEST(ChainRealData, DualFrequency5kmCodeChain) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  Chain ch(nav.ephs, nav.gephs, chain_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2), base, rover);
  RawEpoch *held = nullptr;
  for (RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    if (it != bidx.end()) held = &be[it->second];
    ch.epoch(r, held, false);
  }
  const std::vector<double> h = horizontal(ch.dgps, -1.0, 35.0), v = vertical(ch.dgps, -1.0, 35.0);
  printf("GEONET 3034: %d epochs, %zu DGPS; first static segment H rms %.3f max %.3f V rms %.3f m (n %zu)\n",
         ch.epochs, ch.dgps.size(), chain_replay::rms(h), chain_replay::quantile(h, 1.0), chain_replay::rms(v),
         h.size());
  ASSERT_GT(h.size(), 20u);
  EXPECT_EQ(ch.code_allocs, 0);
  printf("  SPP + RTD: %.1f us per epoch at %.1f rover satellites\n", ch.code_us / ch.epochs,
         static_cast<double>(ch.code_sats) / ch.epochs);
  EXPECT_LT(chain_replay::rms(h), replay_figures::bound("chain.3034.dgps.h"));
  EXPECT_LT(chain_replay::rms(v), replay_figures::bound("chain.3034.dgps.v"));
}

// The walking capture through the code chain and float filter 0: the rover-only propagation of
// the code step classifies each epoch (motion, static count, sky) in the code solution; the
// filter epoch takes the captured code solution, and its own solution carries that block, which
// the fix rules read. Counted over the filter epochs whose captured block is filled.
TEST(ChainRealData, WalkFilterSolutionCarriesTheCodeSolutionsEnvironment) {
  const rtcm3_test::ClockGuard clock(2018, 10, 9);
  walk_pairs::Run run = walk_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const double *truth = run.truth.begin()->second.data();
  Chain ch(run.eph, run.geph, chain_options(NVX_SYS_GPS, 1), run.base, truth);
  int epochs = 0, filled = 0, same = 0, moving = 0, resting = 0;
  std::map<int, int> motion;
  ch.after_filter = [&](rtkfilterfix &flt) {
    ++epochs;
    const EnviromentInfo &code = ch.ctl_.psr.sol.env, &mine = flt.sol->env;
    if (code.motion == 0 && code.nstatic == 0) return;
    ++filled;
    motion[code.motion]++;
    moving += code.motion >= 2;
    resting += code.nstatic > 0;
    same += memcmp(&code, &mine, sizeof code) == 0 && memcmp(&ch.ctl_.psr.sol.env_prev, &flt.sol->env_prev,
                                                              sizeof code) == 0;
  };
  chain_replay::feed_held_base(run, [&](RawEpoch &r, RawEpoch *held, bool filters) { ch.epoch(r, held, filters); });
  printf("walk: %d filter epochs, %d with the code solution's environment filled (%d moving, %d with a static "
         "count), %d carried whole; motion classes",
         epochs, filled, moving, resting, same);
  for (const auto &[m, n] : motion) printf(" %d:%d", m, n);
  printf("\n");
  ASSERT_GT(epochs, 500);
  EXPECT_GT(filled, epochs / 2);
  EXPECT_GT(moving, 0);
  EXPECT_GT(resting, 0);
  EXPECT_EQ(same, filled);
}

}  // namespace
