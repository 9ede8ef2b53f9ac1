// Rover-only propagation on real data: M8P run 1 (single frequency GPS, static rover; read in
// place from the shared data, skipped when absent). Every 31 s the epoch becomes a datum placed
// at the truth (the mean of the rover's own RTK-fixed solutions); the following 30 s of rover
// epochs are propagated from it with the rover's own carrier phases, and the propagated position
// is compared with the truth by lag, and the slip marks with the phase jumps seen at the truth.
#include <math.h>
#include <stdio.h>

#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "fast/rover_only/rover_only.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/general_alloc_counter.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using chain_replay::Chain;
using replay_figures::bound;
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

// Rover phase of one satellite at the datum epoch, with the orbit it was modelled with.
struct DatumPhase {
  double l;      // cycles
  double rs[3];  // satellite position (ECEF, m)
  double dts;    // satellite clock (s)
};

// Carrier range change since the datum minus the geometric change at the truth, with the
// satellite clock change put back (m); the receiver clock change is common to all satellites.
double phase_misfit(const DatumPhase &d, double l, const double *rs, double dts, const double *truth) {
  const double lam = NVX_CLIGHT / 1575.42e6;
  double e[3];
  const double geo = geodist(rs, truth, e) - geodist(d.rs, truth, e);
  return lam * (l - d.l) - geo + NVX_CLIGHT * (dts - d.dts);
}

// Slip marks of the accepted propagations against the truth: a satellite has slipped since the
// datum once its misfit, less the median over the epoch's satellites, jumped by more than 0.1 m
// between two accepted epochs of the datum (a slow drift of low satellites is no slip).
struct SlipTally {
  int checked = 0, slipped = 0, flagged = 0, missed = 0, wrong = 0;
  int events = 0, caught = 0;  // slips since the datum, counted once, and those marked at once
  std::map<int, double> last;  // by satellite: misfit less the median at the last accepted epoch
  std::map<int, bool> gone;    // by satellite: slipped since the datum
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
  SlipTally slips;
  std::map<int, DatumPhase> phases;  // by satellite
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
      phases.clear();
      slips.last.clear();
      slips.gone.clear();
      for (int i = 0; i < mine.nrov; ++i)
        if (mine.obs[i].L[0] != 0.0)
          phases[mine.obs[i].sat] = {mine.obs[i].L[0], {mine.rs[6 * i], mine.rs[6 * i + 1], mine.rs[6 * i + 2]},
                                     mine.dts[2 * i]};
      return;
    }
    copy_list(f.ssatlist, list);
    for (int i = 0; i < list.n; ++i) list.ssat[i].slip_rov[0] = 0;
    const uint8_t cap = static_cast<uint8_t>(o.maxsat);
    ddtdf out{};
    ++lags.tried;
    GeneralAllocCounter count;
    const int st = AdvStX(&el, &list, &mine, &datum, nullptr, 1, 0, 0, nullptr, &f.opt, nullptr, &cap, &out, 0);
    allocs += count.calls();
    if (st == 0) return;
    ++lags.solved;
    if (st == ST_STAT_OK) {
      ++lags.accepted;
      std::vector<std::pair<int, double>> misfit;
      for (int i = 0; i < mine.nrov; ++i) {
        const auto p = phases.find(mine.obs[i].sat);
        if (p == phases.end() || mine.obs[i].L[0] == 0.0 || mine.obs[i].sat > 32) continue;  // GPS
        misfit.push_back({mine.obs[i].sat, phase_misfit(p->second, mine.obs[i].L[0], &mine.rs[6 * i],
                                                       mine.dts[2 * i], run.rover)});
      }
      std::vector<double> values;
      for (auto &m : misfit) values.push_back(m.second);
      const double mid = values.empty() ? 0.0 : chain_replay::quantile(values, 0.5);
      for (auto &[sat, m] : misfit) {
        const int k = list.satidx[sat - 1];
        const bool flag = k >= 0 && list.ssat[k].slip_rov[0] != 0;
        const auto before = slips.last.find(sat);  // none: the datum's own zero
        const double jump = m - mid - (before == slips.last.end() ? 0.0 : before->second);
        if (fabs(jump) > 0.1 && !slips.gone[sat]) {
          slips.gone[sat] = true;
          ++slips.events;
          slips.caught += k >= 0 && list.ssat[k].slip_rov[0] != 0;
        }
        slips.last[sat] = m - mid;
        const bool slip = slips.gone[sat];
        ++slips.checked;
        slips.slipped += slip;
        slips.flagged += flag && slip;
        slips.missed += slip && !flag;
        slips.wrong += flag && !slip;
      }
    }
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
  printf("  slip marks of accepted propagations: %d satellite checks, %d slipped at the truth, %d of them marked, "
         "%d missed, %d marked without a slip; %d slips since a datum, %d marked at once\n",
         slips.checked, slips.slipped, slips.flagged, slips.missed, slips.wrong, slips.events, slips.caught);
  ASSERT_GT(h1.size(), 20u);
  ASSERT_GT(hall.size(), 600u);
  EXPECT_GT(lags.solved, 0.95 * lags.tried);
  // The figure: the 1 s displacement of the static rover within 2 cm in 95 % of epochs
  // (measured 6.1 mm horizontal, 7.6 mm vertical); over 1..30 s 4.8 / 4.9 cm.
  EXPECT_LT(chain_replay::quantile(h1, 0.95), bound("rover.m8p.h1_95"));
  EXPECT_LT(chain_replay::quantile(v1, 0.95), bound("rover.m8p.v1_95"));
  EXPECT_LT(chain_replay::rms(h1), bound("rover.m8p.h1"));
  EXPECT_LT(chain_replay::quantile(hall, 0.95), bound("rover.m8p.h95"));
  EXPECT_LT(chain_replay::quantile(vall, 0.95), bound("rover.m8p.v95"));
  EXPECT_LT(chain_replay::rms(hall), bound("rover.m8p.h"));
  EXPECT_LT(chain_replay::rms(vall), bound("rover.m8p.v"));
  EXPECT_EQ(allocs, 0);
  // Slip marks against the truth (measured: 27 slips since a datum, 24 marked at their epoch;
  // 299 of 332 slipped satellite checks marked; 50 of 13613 marked without a jump, nearly all
  // on G12, whose phase drifts away from the truth by up to 0.5 m in 30 s without a jump).
  // Nearly all marks come from the check of missing and inconsistent phases before the solve;
  // the vote after an accepted solution adds a few.
  EXPECT_GT(slips.events, 15);
  EXPECT_GE(slips.caught, 0.8 * slips.events);
  EXPECT_GE(slips.flagged, 0.85 * slips.slipped);
  EXPECT_LT(slips.wrong, 0.006 * slips.checked);

  end_tdf_cmnsolve_element(&el);
  EndSsatlist(&list);
  EndStSim(&datum);
  EndOnePseuResult(&mine);
}

}  // namespace
