// The single-point step's rover-only fallback on real data (M8P run 1, static rover, read in
// place from the shared data, skipped when absent): single-point positioning is held off for
// 10 s windows, and the datum carried forward with the rover's carrier phases stands in for it.
// Its solutions keep status 5 and stay near the datum position at the start of the window; the
// error against the truth (the mean of the rover's own RTK-fixed solutions) is the single-point
// error of that datum.
#include <math.h>
#include <stdio.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/models/coords.h"
#include "base/records/option_roles.hpp"
#include "tests/control/processors/chain_replay.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"
#include "tests/replay/figures.h"

namespace {

using chain_replay::Chain;
using replay_inputs::RawEpoch;

TEST(SppOutageRealData, M8pRun1DatumCarriedThroughTenSecondOutages) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  prcopt o = float_replay::filter_options(NVX_SYS_GPS, 1);
  o.maxtdiff = 30.0;
  Chain ch(run.eph, {}, o, run.base, run.rover);
  double tpos[3];
  ecef2pos(run.rover, tpos);

  constexpr double kPeriod = 60.0, kOutage = 10.0, kStart = 120.0;
  double t0 = 0, start_pos[3] = {0, 0, 0};
  bool in_outage = false;
  int outage_epochs = 0, kept5 = 0;
  std::map<int, std::vector<double>> drift, herr, verr;  // by age (s)
  ch.after_code = [&](RTKFast &f) {
    const sol &s = f.psr.sol;
    const double t = static_cast<double>(s.time.time) + s.time.sec;
    if (t0 == 0) t0 = t;
    const double rel = t - t0;
    const double phase = fmod(rel - kStart + kPeriod, kPeriod);
    if (in_outage) {
      // The epoch just processed had no single-point solution of its own.
      ++outage_epochs;
      const bool from_datum = s.prev_stat == 5 && fabs(timediff(s.prev_time, s.time)) < 1e-9;
      if (from_datum) {
        ++kept5;
        const int age = static_cast<int>(lround(phase)) + 1;  // s since the last single-point epoch
        double d[3], enu[3];
        for (int a = 0; a < 3; ++a) d[a] = s.prev_rr[a] - start_pos[a];
        drift[age].push_back(sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
        for (int a = 0; a < 3; ++a) d[a] = s.prev_rr[a] - run.rover[a];
        ecef2enu(tpos, d, enu);
        herr[age].push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
        verr[age].push_back(enu[2]);
      }
    }
    // The next epoch (1 Hz): inside a window single-point positioning is held off.
    auto window = [&](double r) { return r >= kStart && fmod(r - kStart, kPeriod) < kOutage; };
    const bool next_in = window(rel + 1.0);
    if (next_in && !in_outage) memcpy(start_pos, s.prev_rr, sizeof start_pos);
    in_outage = next_in;
    orbilink::least_spp_interval(f.opt) = next_in ? 1e9 : 0.0;
  };
  RawEpoch *held = nullptr;
  for (RawEpoch &r : run.rovers) {
    RawEpoch *b = run.base_of(r);
    if (b) held = b;
    ch.epoch(r, held, false);
  }
  std::vector<double> all_drift, all_h, all_v;
  printf("M8P run 1, SPP held off for 10 s every 60 s: %d outage epochs, %d carried with status 5\n", outage_epochs,
         kept5);
  printf("  age   n  drift rms  drift max   H rms   V rms (m, against the truth)\n");
  for (auto &[age, d] : drift) {
    all_drift.insert(all_drift.end(), d.begin(), d.end());
    all_h.insert(all_h.end(), herr[age].begin(), herr[age].end());
    all_v.insert(all_v.end(), verr[age].begin(), verr[age].end());
    printf("  %3d %3zu  %.4f     %.4f     %.3f   %.3f\n", age, d.size(), chain_replay::rms(d),
           chain_replay::quantile(d, 1.0), chain_replay::rms(herr[age]), chain_replay::rms(verr[age]));
  }
  printf("  all: drift rms %.4f p95 %.4f max %.4f; H rms %.3f, V rms %.3f m\n", chain_replay::rms(all_drift),
         chain_replay::quantile(all_drift, 0.95), chain_replay::quantile(all_drift, 1.0), chain_replay::rms(all_h),
         chain_replay::rms(all_v));
  ASSERT_GT(outage_epochs, 100);
  EXPECT_GT(kept5, 0.95 * outage_epochs);
  // Near the datum: 1.6 cm RMS (the 5 cm holds for the p95); one accepted 8 cm jump
  // (t = 124 s, 9 satellites) stays in the window that follows it.
  EXPECT_LT(chain_replay::rms(all_drift), replay_figures::bound("outage.m8p.drift"));
  EXPECT_LT(chain_replay::quantile(all_drift, 0.95), replay_figures::bound("outage.m8p.drift95"));
  EXPECT_LT(chain_replay::quantile(all_drift, 1.0), replay_figures::bound("outage.m8p.driftmax"));
  // Against the truth the single-point error of the datum remains.
  EXPECT_LT(chain_replay::rms(all_h), replay_figures::bound("outage.m8p.h"));
  EXPECT_LT(chain_replay::rms(all_v), replay_figures::bound("outage.m8p.v"));
}

}  // namespace
