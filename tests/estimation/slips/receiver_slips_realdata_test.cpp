// The receivers' slip steps on real data, run by the processors as the controller drives them
// (M8P run 1: 6 m, GPS L1 only, both static; read in place from the shared data, skipped when
// absent): SPP and RTD on every rover epoch with the base epoch held (the base's epochs come 1 to
// 13 s apart), the float filter once a second on the DGPS epochs. The float filter's
// single-difference slip flags of each filter epoch are compared with the slips seen at the
// truth: per satellite, the single-difference L1 phase minus the geometry at the known rover and
// base positions, changed by more than 0.1 m since the previous filter epoch once the median
// change over the epoch's satellites (both receivers' clocks) is taken out. By default the flags
// come from the receivers' own lost-lock and half-cycle marks; the per-satellite detectors are
// switched on in the second test to show what they flag.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "tests/control/processors/chain_replay.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using chain_replay::Chain;
using replay_inputs::RawEpoch;

constexpr double kJump = 0.1;  // m: a slip visible at the truth

// L1 phase of an observation in cycles, 0 when absent or invalid.
double l1_phase(const obsd &o) {
  const int k = o.bandidx[0];
  return k >= 0 && isvalidphase(o.L[k]) ? o.L[k] : 0.0;
}

// Per satellite: single-difference L1 phase minus geometry at the truth (m); the key is the
// satellite number.
std::map<int, double> truth_misfits(const OnePseuResult &r, const double *rover, const double *base) {
  std::map<int, double> out;
  const double lam = lam_CDMA(NVX_SYS_GPS, 0);
  for (int i = 0; i < r.npair; ++i) {
    const obsd &u = r.obs[r.pair_a[i]], &b = r.obs[r.pair_b[i]];
    if (satsys(u.sat, nullptr) != NVX_SYS_GPS) continue;
    const double lu = l1_phase(u), lb = l1_phase(b);
    if (lu == 0.0 || lb == 0.0) continue;
    double e[3];
    const double geo = geodist(r.rs + 6 * r.pair_a[i], rover, e) - geodist(r.rs + 6 * r.pair_b[i], base, e);
    out[u.sat] = lam * (lu - lb) - geo;
  }
  return out;
}

// Changes of the misfits since the previous epoch for the satellites of both, less their
// median (the change of the receiver clocks).
std::map<int, double> changes(const std::map<int, double> &now, const std::map<int, double> &before) {
  std::map<int, double> d;
  for (const auto &[sat, x] : now) {
    auto it = before.find(sat);
    if (it != before.end()) d[sat] = x - it->second;
  }
  std::vector<double> v;
  for (const auto &[sat, x] : d) v.push_back(x);
  if (v.size() < 3) return {};
  std::sort(v.begin(), v.end());
  const double mid = v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
  for (auto &[sat, x] : d) x -= mid;
  return d;
}

struct Comparison {
  int checks = 0, slips = 0, detected = 0, missed = 0, false_flags = 0;
  int half = 0;  // flags on a change of 0.07..0.1 m: a half cycle (0.095 m), not counted false
  int restarts = 0, flagged_ambiguities = 0, filter_epochs = 0;
  std::vector<double> h300, h900;  // float H after 300 s and after 900 s
};

constexpr double kHalf = 0.07;  // m: lower edge of a half-cycle change

// The processors on the run with the given receiver slip steps switched on, the float filter's
// flags of every filter epoch against the truth.
Comparison compare(real_pairs::Run &run, uint8_t steps) {
  const GnssUltimateStrategyRec saved = GnssUltimateStrategy;
  prcopt opt = float_replay::filter_options(NVX_SYS_GPS, 1);
  opt.maxtdiff = 30.0;
  Comparison c;
  {
    Chain ch(run.eph, {}, opt, run.base, run.rover);
    GnssUltimateStrategy.rcvslip_steps = steps;  // after the processors wrote their defaults
    std::map<int, double> last;
    nvxlib_time last_reset{};
    ch.after_filter = [&](rtkfilterfix &flt) {
      ++c.filter_epochs;
      if (timediff(flt.resettime, last_reset) != 0.0) {
        ++c.restarts;
        last_reset = flt.resettime;
      }
      const ddobs &d = flt.ftr->dd;
      for (int i = 0; i < d.n && i < NVX_DD_MAXSAT; ++i)
        for (int k = 0; k < NVX_SD_NFREQ; ++k) c.flagged_ambiguities += d.sd[i].slip[k] != 0;
      Ssatlist *ssats = nvxlib_filter_getrtksingle(ch.flt_)->ssats;
      const std::map<int, double> now = truth_misfits(ch.ctl_.psr, run.rover, run.base);
      for (const auto &[sat, x] : changes(now, last)) {
        const int idx = ssats->satidx[sat - 1];
        const bool flag = idx >= 0 && idx < ssats->n && (ssats->ssat[idx].slip_sd[0] & 1);
        const bool jump = fabs(x) > kJump;
        ++c.checks;
        c.slips += jump;
        c.detected += jump && flag;
        c.missed += jump && !flag;
        c.half += !jump && flag && fabs(x) > kHalf;
        c.false_flags += !jump && flag && fabs(x) <= kHalf;
        if (jump && !flag) printf("  missed: t %.0f s, G%02d %+.3f m\n", time2gpst(ch.ctl_.psr.obs[0].time, nullptr),
                                  sat, x);
      }
      last = now;
    };
    chain_replay::feed_held_base(run, [&](RawEpoch &r, RawEpoch *held, bool filters) { ch.epoch(r, held, filters); });
    for (const chain_replay::Point &p : ch.floats) {
      if (p.t >= 300) c.h300.push_back(p.h());
      if (p.t >= 900) c.h900.push_back(p.h());
    }
  }
  GnssUltimateStrategy = saved;
  printf("steps %d: %d filter epochs, %d satellite checks, %d slips at the truth: %d flagged, %d missed; "
         "%d false flags, %d half-cycle flags\n",
         steps, c.filter_epochs, c.checks, c.slips, c.detected, c.missed, c.false_flags, c.half);
  printf("  filter restarts %d, slip-flagged ambiguities %d; float H max after 300 s %.3f, after 900 s %.3f m\n",
         c.restarts, c.flagged_ambiguities, chain_replay::quantile(c.h300, 1.0), chain_replay::quantile(c.h900, 1.0));
  return c;
}

TEST(ReceiverSlipsRealData, M8pRun1FloatFlagsAgainstTheTruth) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const Comparison c = compare(run, 0);
  ASSERT_GT(c.checks, 5000);
  ASSERT_GT(c.slips, 0);  // a statistic over no slips proves nothing
  // Measured: the 8 slips at the truth flagged, 5 false flags and 8 flags on half cycles (the
  // receivers' own lost-lock and half-cycle marks), 1 filter start; float bars 0.5 m and 0.2 m.
  EXPECT_EQ(c.missed, 0);
  EXPECT_EQ(c.detected, c.slips);
  EXPECT_LE(c.false_flags, 6);
  EXPECT_LE(c.restarts, 1);
  EXPECT_LT(chain_replay::quantile(c.h300, 1.0), 0.5);
  EXPECT_LT(chain_replay::quantile(c.h900, 1.0), 0.2);
}

// The receivers' slip steps switched on, as the processors' steps are written: the detectors
// miss no slip of the truth, but flag far more than slipped (see the figures printed), which is
// why they are off by default.
TEST(ReceiverSlipsRealData, M8pRun1DetectorsSwitchedOn) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  for (uint8_t steps : {1, 4, 5, 2, 7}) {
    const Comparison c = compare(run, steps);
    ASSERT_GT(c.checks, 5000);
    ASSERT_GT(c.slips, 0);
    EXPECT_EQ(c.missed, 0) << "steps " << int(steps);
  }
}

}  // namespace
