// Rover-only propagation on real data: M8P run 1 (single frequency GPS, static rover; read in
// place from the shared data, skipped when absent). Every 31 s the epoch becomes a datum placed
// at the truth (the mean of the rover's own RTK-fixed solutions); the following 30 s of rover
// epochs are propagated from it with the rover's own carrier phases, and the propagated position
// is compared with the truth by lag.
#include <math.h>
#include <stdio.h>

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "base/models/coords.h"
#include "fast/rover_only/rover_only.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/general_alloc_counter.h"
#include "tests/rtk/differencing/real_pairs.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using chain_replay::Chain;
using replay_inputs::RawEpoch;

// A copy of a status list into one of the same capacity.
void copy_list(const Ssatlist &src, Ssatlist &dst) {
  dst.n = src.n;
  memcpy(dst.satidx, src.satidx, sizeof dst.satidx);
  memcpy(dst.ssat, src.ssat, sizeof(ssat) * src.n);
}

struct Lags {
  std::map<int, std::vector<double>> h, v;  // by lag (s)
  int tried = 0, solved = 0, accepted = 0;
};

TEST(AdvStXRealData, M8pRun1PropagationFromADatumAtTheTruth) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  prcopt o = float_replay::filter_options(NVX_SYS_GPS, 1);
  o.maxtdiff = 30.0;
  Chain ch(run.eph, {}, o, run.base, run.rover);
  double tpos[3];
  ecef2pos(run.rover, tpos);

  OnePseuResult mine{};
  StSim datum{};
  Ssatlist list{};
  tdf_cmnsolve_element el{};
  InitOnePseuResult(&mine, NVX_PSR_NMAX);
  InitStSim(&datum, NVX_FAST_NSAT);
  InitSsatlist(&list, NVX_FAST_NSAT);
  init_tdf_cmnsolve_element(&el, 200, NVX_FAST_NSAT, 11, 3);
  Lags lags;
  bool have = false;
  int allocs = 0;
  ch.after_code = [&](RTKFast &f) {
    if (f.psr.nrov < 5 || f.psr.sol.prev_stat == 0) return;
    if (CopyOnePseuResult(&mine, &f.psr, 1) != 1) return;
    const nvxlib_time t = mine.obs[0].time;
    const double age = have ? timediff(t, datum.time) : 1e9;
    if (age > 30.5) {
      // A new datum at the truth.
      mine.sol.stat = 1;
      memcpy(mine.sol.posvel, run.rover, sizeof run.rover);
      UpdateStSim(&mine, &datum);
      have = datum.n >= 5;
      return;
    }
    copy_list(f.ssatlist, list);
    const uint8_t cap = static_cast<uint8_t>(o.maxsat);
    ddtdf out{};
    ++lags.tried;
    GeneralAllocCounter count;
    const int st = AdvStX(&el, &list, &mine, &datum, nullptr, 1, 0, 0, nullptr, &f.opt, nullptr, &cap, &out, 0);
    allocs += count.calls();
    if (st == 0) return;
    ++lags.solved;
    if (st == ST_STAT_OK) ++lags.accepted;
    double d[3], enu[3];
    for (int a = 0; a < 3; ++a) d[a] = datum.rr[a] + out.dx[a] - run.rover[a];
    ecef2enu(tpos, d, enu);
    const int lag = static_cast<int>(lround(out.tt));
    lags.h[lag].push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    lags.v[lag].push_back(enu[2]);
  };
  RawEpoch *held = nullptr;
  for (RawEpoch &r : run.rovers) {
    RawEpoch *b = run.base_of(r);
    if (b) held = b;
    ch.epoch(r, held, false);
  }
  std::vector<double> h1, v1, hall, vall;
  printf("M8P run 1, rover-only from a datum at the truth: %d tried, %d solved, %d accepted\n", lags.tried,
         lags.solved, lags.accepted);
  printf("  lag   n   H rms   H p95   V rms   V p95 (m)\n");
  for (auto &[lag, h] : lags.h) {
    const std::vector<double> &v = lags.v[lag];
    if (lag <= 1) {
      h1.insert(h1.end(), h.begin(), h.end());
      v1.insert(v1.end(), v.begin(), v.end());
    }
    hall.insert(hall.end(), h.begin(), h.end());
    vall.insert(vall.end(), v.begin(), v.end());
    printf("  %3d %3zu  %.4f  %.4f  %.4f  %.4f\n", lag, h.size(), chain_replay::rms(h), chain_replay::quantile(h, 0.95),
           chain_replay::rms(v), chain_replay::quantile(v, 0.95));
  }
  printf("  1 s: H rms %.4f p95 %.4f, V rms %.4f p95 %.4f; all: H rms %.4f p95 %.4f, V rms %.4f p95 %.4f\n",
         chain_replay::rms(h1), chain_replay::quantile(h1, 0.95), chain_replay::rms(v1),
         chain_replay::quantile(v1, 0.95), chain_replay::rms(hall), chain_replay::quantile(hall, 0.95),
         chain_replay::rms(vall), chain_replay::quantile(vall, 0.95));
  ASSERT_GT(h1.size(), 20u);
  ASSERT_GT(hall.size(), 600u);
  EXPECT_GT(lags.solved, 0.95 * lags.tried);
  // The figure: the 1 s displacement of the static rover within 2 cm in 95 % of epochs
  // (measured 6.1 mm horizontal, 7.6 mm vertical); over 1..30 s 4.8 / 4.9 cm.
  EXPECT_LT(chain_replay::quantile(h1, 0.95), 0.008);
  EXPECT_LT(chain_replay::quantile(v1, 0.95), 0.010);
  EXPECT_LT(chain_replay::rms(h1), 0.005);
  EXPECT_LT(chain_replay::quantile(hall, 0.95), 0.063);
  EXPECT_LT(chain_replay::quantile(vall, 0.95), 0.063);
  EXPECT_LT(chain_replay::rms(hall), 0.036);
  EXPECT_LT(chain_replay::rms(vall), 0.036);
  EXPECT_EQ(allocs, 0);

  end_tdf_cmnsolve_element(&el);
  EndSsatlist(&list);
  EndStSim(&datum);
  EndOnePseuResult(&mine);
}

}  // namespace
