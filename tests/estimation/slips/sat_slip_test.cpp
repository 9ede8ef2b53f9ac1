// Per-satellite slip detection on synthetic phases built from ranges, a common receiver clock
// and known slips: the geometry-free test, the confirmation rule, the high-rate comparison
// between satellites, the signal-drop test, the buffers, and the lock bookkeeping.
#include "estimation/slips/sat_slip.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>

#include "base/models/wavelengths.h"
#include "slip_fixture.h"

namespace {

using slip_test::List;
using slip_test::make_obs;

constexpr double kC = 299792458.0;
const double kL1 = kC / 1575.42e6, kL2 = kC / 1227.60e6;

// Ranges of eight GPS satellites: cubic in time (so their fourth differences vanish), with a
// shared receiver clock that wanders by hundreds of metres from epoch to epoch.
struct Sky {
  std::mt19937 rng{7};
  std::vector<double> clk;
  double range(int s, int e) const {
    const double t = e;
    return 2.0e7 + 1.0e5 * s + (300.0 + 40.0 * s) * t + 0.3 * s * t * t - 0.001 * t * t * t;
  }
  double clock(int e) {
    while (static_cast<int>(clk.size()) <= e) clk.push_back(std::uniform_real_distribution<double>(-500, 500)(rng));
    return clk[e];
  }
  double noise() { return std::normal_distribution<double>(0.0, 0.003)(rng); }  // cycles
};

nvxlib_time epoch_time(int e) { return gpst2time(2021, 391000.0 + e); }

// One epoch of satellites 1..8 with bands (0) or (0, 1); slip[s][k] cycles added from the
// given epoch on.
struct Slip {
  int sat, band, from;
  double cycles;
};
std::vector<obsd> epoch(Sky &sky, int e, bool dual, const std::vector<Slip> &slips, int rcv = 1) {
  std::vector<obsd> out;
  const double clk = sky.clock(e);
  for (int s = 1; s <= 8; s++) {
    double L1 = (sky.range(s, e) + clk) / kL1 + sky.noise(), L2 = (sky.range(s, e) + clk) / kL2 + sky.noise();
    for (const Slip &sl : slips)
      if (sl.sat == s && e >= sl.from) (sl.band == 0 ? L1 : L2) += sl.cycles;
    out.push_back(dual ? make_obs(s, epoch_time(e), {0, 1}, {L1, L2}, rcv) : make_obs(s, epoch_time(e), {0}, {L1}, rcv));
  }
  return out;
}

// Runs epochs 0..n-1 and returns, per epoch, the (sat, slot) pairs flagged on the rover.
std::vector<std::vector<std::pair<int, int>>> run(int n, bool dual, const std::vector<Slip> &slips) {
  List list;
  Sky sky;
  const prcopt opt = slip_test::options(dual ? 2 : 1);
  std::vector<std::vector<std::pair<int, int>>> flagged;
  for (int e = 0; e < n; e++) {
    std::vector<obsd> obs = epoch(sky, e, dual, slips);
    list.enter(obs, 1);
    EXPECT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), static_cast<int>(obs.size()), nullptr, 1, 0), 1);
    flagged.emplace_back();
    for (int s = 1; s <= 8; s++)
      for (int k = 0; k < 5; k++)
        if (list.entry(s)->slip_rov[k]) flagged.back().emplace_back(s, k);
  }
  return flagged;
}

using Flags = std::vector<std::pair<int, int>>;

TEST(HighRateSlip, SingleFrequencySlipsAreFlaggedOnTheirSatelliteOnly) {
  for (double cycles : {1.0, 0.5, -1.0}) {
    auto f = run(16, false, {{5, 0, 9, cycles}});
    for (int e = 0; e < 4; e++) EXPECT_EQ(f[e].size(), 8u) << "epoch " << e;  // buffers filling
    for (int e = 4; e < 9; e++) EXPECT_TRUE(f[e].empty()) << "epoch " << e;
    // The slip and the three epochs whose five-sample window still straddles it.
    for (int e = 9; e < 13; e++) EXPECT_EQ(f[e], (Flags{{5, 0}})) << "epoch " << e << " slip " << cycles;
    for (int e = 13; e < 16; e++) EXPECT_TRUE(f[e].empty()) << "epoch " << e;
  }
}

TEST(GeometryFreeSlip, SlipOnOneFrequencyIsFlaggedOnThatSlot) {
  auto f = run(12, true, {{3, 1, 7, 1.0}});
  for (int e = 5; e < 7; e++) EXPECT_TRUE(f[e].empty()) << "epoch " << e;
  // The geometry-free jump flags both slots; the high-rate test clears the clean slot 0.
  EXPECT_EQ(f[7], (Flags{{3, 1}}));
  for (int e = 8; e < 12; e++) EXPECT_TRUE(f[e].empty() || f[e] == (Flags{{3, 1}})) << "epoch " << e;
  EXPECT_TRUE(f[8].empty());  // the geometry-free test passes again one epoch later
}

TEST(GeometryFreeSlip, LastSlipTimeIsTheEpochTime) {
  List list;
  Sky sky;
  const prcopt opt = slip_test::options(2);
  for (int e = 0; e < 8; e++) {
    std::vector<obsd> obs = epoch(sky, e, true, {{2, 0, 6, 3.0}}, 2);
    list.enter(obs, 2);
    ASSERT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 8, nullptr, 2, 0), 1);
  }
  const ssat *s = list.entry(2);
  EXPECT_EQ(timediff(s->sliptime_base[0], epoch_time(6)), 0.0);
  EXPECT_EQ(s->slip_rov[0], 0);  // base epochs write the base side only
  // Dual-frequency: only the priming epoch 0 was a candidate that stayed flagged.
  EXPECT_EQ(timediff(list.entry(4)->sliptime_base[0], epoch_time(0)), 0.0);
}

// D = 1.2 J after K = 1.0 J passes the relaxed rover rule; after K = 0.5 J it is a slip.
TEST(GeometryFreeSlip, RelaxedRuleOfStrongRoverSignals) {
  struct Case {
    double D_over_J, K_over_J;
    uint8_t snr;
    int want;
  };
  const Case cases[] = {{1.2, 1.0, 45, 1}, {1.2, 0.5, 45, 2}, {3.1, 2.5, 45, 2}, {1.2, 1.0, 38, 2}, {0.9, 0.0, 30, 1}};
  for (const Case &c : cases) {
    List list;
    const double J = 0.2 * 0.5 * (kL1 + kL2);
    const double F = 0.7, G = F + c.D_over_J * J;
    std::vector<obsd> obs = {make_obs(4, epoch_time(0), {0, 1}, {(G + kL2 * 1000.0) / kL1, 1000.0}, 1, c.snr)};
    list.enter(obs, 1);
    ssat *s = list.entry(4);
    s->gf_rov[0] = F;
    s->gfok_rov[0] = 1;
    s->dgf_rov[0] = c.K_over_J * J;
    EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 2, obs.data(), 0, -1, nullptr, 0), c.want) << c.D_over_J << " " << c.K_over_J;
    EXPECT_NEAR(s->gf_rov[0], G, 1e-9);
    EXPECT_EQ(s->slip_rov[0], c.want == 2 ? 1 : 0);
    EXPECT_NEAR(s->dgf_rov[0], c.want == 2 ? 0.0 : fabs(G - F), 1e-9);
  }
}

TEST(GeometryFreeSlip, NoTestCases) {
  List list;
  std::vector<obsd> obs = {make_obs(4, epoch_time(0), {0, 1}, {1000.0, 1000.0})};
  list.enter(obs, 1);
  EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 1, obs.data(), 0, -1, nullptr, 0), 0);   // one frequency
  EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 2, obs.data(), -1, -1, nullptr, 0), 0);  // no observation
  EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 2, obs.data(), 0, -1, nullptr, 5), 0);   // kind
  EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 2, obs.data(), 0, -1, nullptr, 0), 0);   // primes
  EXPECT_EQ(get_gf_vflg(list.get(), 4, 0, 1), 1);
  EXPECT_EQ(get_gf_vflg(list.get(), 4, 0, 0), 0);
  EXPECT_EQ(reset_gf_LCM(list.get(), 4, 0, 1), list.entry(4));
  EXPECT_EQ(get_gf_vflg(list.get(), 4, 0, 1), 0);
  EXPECT_EQ(reset_gf_LCM(list.get(), 0, 0, 1), nullptr);
  EXPECT_EQ(get_gf_vflg(list.get(), 4, 5, 1), 0);
  // GLONASS without an ephemeris has no wavelength: no test.
  std::vector<obsd> glo = {make_obs(45, epoch_time(0), {0, 1}, {1000.0, 1000.0})};
  list.enter(glo, 1);
  EXPECT_EQ(detslp_gf_LCM_ee(list.get(), 2, glo.data(), 0, -1, nullptr, 0), 0);
}

TEST(SFHigh, BufferAndDifferences) {
  SFHighObs b{};
  for (int i = 0; i < 5; i++) EXPECT_EQ(AddSFHighObs(&b, 40, 1, 10.0 * (i + 1) * (i + 1), 100.0 + i), 1);
  EXPECT_EQ(AddSFHighObs(&b, 40, 1, 1.0, 104.0 + 5e-7), 0);  // same time
  double d = 0.0;
  ASSERT_EQ(SFHighDiff(&b, 5, &d), 1);
  EXPECT_EQ(d, 0.0);  // quadratic
  EXPECT_EQ(SFHighDiff(&b, 4, &d), 0);
  // Sixth sample drops the oldest; a_0 - 4a_1 + 6a_2 - 4a_3 + a_4 of {40, 90, 160, 250, 7}.
  ASSERT_EQ(AddSFHighObs(&b, 41, 2, 7.0, 105.0), 1);
  EXPECT_EQ(b.n, 5);
  EXPECT_EQ(b.L[0], 40.0);
  EXPECT_EQ(b.snr[4], 41);
  ASSERT_EQ(SFHighDiff(&b, 5, &d), 1);
  EXPECT_EQ(d, 40.0 - 4 * 90 + 6 * 160 - 4 * 250 + 7);
  SFHighObs one{};
  ASSERT_EQ(AddSFHighObs(&one, 40, 1, 3.5, 0.0), 1);
  ASSERT_EQ(SFHighDiff(&one, 1, &d), 1);
  EXPECT_EQ(d, 3.5);
  // Times keep full precision: epochs 0.01 s apart late in the week are distinct.
  SFHighObs late{};
  EXPECT_EQ(AddSFHighObs(&late, 40, 1, 1.0, 604799.98), 1);
  EXPECT_EQ(AddSFHighObs(&late, 40, 1, 1.0, 604799.99), 1);
}

// The epoch a repeated time is fed twice: not a candidate, flags as before.
TEST(HighRateSlip, RepeatedEpochIsNoCandidate) {
  List list;
  Sky sky;
  const prcopt opt = slip_test::options(1);
  std::vector<obsd> obs;
  for (int e = 0; e < 6; e++) {
    obs = epoch(sky, e, false, {});
    list.enter(obs, 1);
    cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 8, nullptr, 1, 0);
  }
  obs[2].L[0] += 1.0;  // would be a slip if it were a new sample
  ASSERT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 8, nullptr, 1, 0), 1);
  for (int s = 1; s <= 8; s++) EXPECT_EQ(list.entry(s)->slip_rov[0], 0);
  EXPECT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 0, nullptr, 1, 0), 0);
}

TEST(SignalDrop, LastSnrTwelveBelowTheMean) {
  struct Case {
    uint8_t last;
    int want;
  };
  for (const Case c : {Case{30, 1}, Case{33, 0}}) {
    List list;
    Sky sky;
    const prcopt opt = slip_test::options(1);
    for (int e = 0; e < 9; e++) {
      std::vector<obsd> obs = epoch(sky, e, false, {});
      for (obsd &o : obs) o.SNR[0] = 44;
      if (e == 8) obs[0].SNR[0] = c.last;
      list.enter(obs, 1);
      cycleslipdetect_ee_st(&opt, list.get(), obs.data(), 8, nullptr, 1, 1);
    }
    EXPECT_EQ(list.entry(1)->slip_rov[0], c.want) << int(c.last);
    EXPECT_EQ(list.entry(2)->slip_rov[0], 0);
  }
}

// The receivers' own marks in the bookkeeping: a lost lock is a slip of that slot at that
// epoch; a half cycle left unresolved marks nothing while it lasts, and the phase's return with
// the half cycle resolved is a slip. Each receiver keeps its own; the single difference takes
// the rover's slip time, or the given epoch time for the base.
TEST(ReceiverMarks, LostLockAndTheReturnOfAnUnresolvedHalfCycle) {
  for (int rcv : {1, 2}) {
    List list;
    // Epoch -> LLI of satellite 6: bit 0 on slot 1 at 8; bit 1 on slot 0 at 10 and 11.
    auto lli = [](int e, int slot) -> uint8_t {
      if (slot == 1 && e == 8) return NVX_LLI_SLIP;
      if (slot == 0 && (e == 10 || e == 11)) return NVX_LLI_HALFCYC;
      return 0;
    };
    for (int e = 0; e < 15; e++) {
      std::vector<obsd> obs;
      for (int s = 1; s <= 8; s++) obs.push_back(make_obs(s, epoch_time(e), {0, 1}, {1.0e8 + e, 0.8e8 + e}, rcv));
      for (int k = 0; k < 2; k++) obs[5].LLI[obs[5].bandidx[k]] = lli(e, k);
      obs[2].LLI[0] = NVX_LLI_SLIP;  // on a slot without a phase: nothing
      obs[2].L[0] = 0.0;
      list.enter(obs, rcv);
      const nvxlib_time te = epoch_time(e), tgiven = epoch_time(e + 100);
      ASSERT_EQ(getcsinfo_ee_fs(rcv == 1 ? te : tgiven, list.get(), obs.data(), 8, rcv == 1), 1);
      const ssat *s = list.entry(6);
      SCOPED_TRACE(testing::Message() << "receiver " << rcv << " epoch " << e);
      const nvxlib_time *t = rcv == 1 ? s->sliptime_rov : s->sliptime_base;
      const bool slip1 = e == 8, slip0 = e == 12;
      if (rcv == 1) {  // the base pass leaves earlier flags (no reset)
        EXPECT_EQ(s->slip_sd[1], slip1 ? 1 : 0);
        EXPECT_EQ(s->slip_sd[0], slip0 ? 1 : 0);
      } else {
        EXPECT_EQ(s->slip_sd[1], e >= 8 ? 1 : 0);
        EXPECT_EQ(s->slip_sd[0], e >= 12 ? 1 : 0);
      }
      if (slip1) {
        EXPECT_EQ(timediff(t[1], te), 0.0);
        EXPECT_EQ(timediff(s->sliptime_sd[1], rcv == 1 ? te : tgiven), 0.0);
        EXPECT_EQ(timediff(obs[5].sliptime[obs[5].bandidx[1]], s->sliptime_sd[1]), 0.0);
      }
      if (slip0) {
        EXPECT_EQ(timediff(t[0], te), 0.0);
      }
      EXPECT_EQ((rcv == 1 ? s->halfcyc_rov : s->halfcyc_base)[0], (e == 10 || e == 11) ? 1 : 0);
      EXPECT_EQ(list.entry(3)->slip_sd[0], 0);
      EXPECT_EQ(list.entry(4)->slip_sd[0] | list.entry(4)->slip_sd[1], 0);
    }
  }
}

TEST(SlipBookkeeping, SingleDifferenceFlagsFromReceiverTimes) {
  List list;
  std::vector<obsd> rov = {make_obs(3, epoch_time(5), {0, 1}, {1.0, 1.0}, 1)};
  std::vector<obsd> base = {make_obs(3, epoch_time(5), {0, 1}, {1.0, 1.0}, 2)};
  list.enter(rov, 1);
  list.enter(base, 2);
  ssat *s = list.entry(3);
  s->sliptime_rov[0] = epoch_time(4);
  s->sliptime_base[1] = epoch_time(3);
  const nvxlib_time t = epoch_time(5);
  ASSERT_EQ(getcsinfo_ee_fs(t, list.get(), rov.data(), 1, 1), 1);
  ASSERT_EQ(getcsinfo_ee_fs(t, list.get(), base.data(), 1, 0), 1);
  EXPECT_EQ(s->slip_sd[0], 1);
  EXPECT_EQ(s->slip_sd[1], 1);
  EXPECT_EQ(timediff(s->sliptime_sd[0], epoch_time(4)), 0.0);
  EXPECT_EQ(timediff(s->sliptime_sd[1], t), 0.0);  // base slip: the given epoch time
  EXPECT_EQ(timediff(base[0].sliptime[1], t), 0.0);
  EXPECT_EQ(timediff(rov[0].sliptime[0], epoch_time(4)), 0.0);
  // A second pass without new slips raises nothing.
  ASSERT_EQ(getcsinfo_ee_fs(t, list.get(), rov.data(), 1, 1), 1);
  EXPECT_EQ(s->slip_sd[0], 0);

  // The filter: flags from the observations' slip times, lock counts.
  std::vector<obsd> both = {rov[0], base[0]};
  both[0].sliptime[0] = epoch_time(6);
  const int iv[1] = {0}, ib[1] = {1}, sats[1] = {3};
  ASSERT_EQ(getcsinfo_ee_ff(list.get(), both.data(), iv, ib, sats, 1, 2), 1);
  EXPECT_EQ(s->slip_sd[0], 1);
  EXPECT_EQ(s->lock_ftr[0], 0);
  EXPECT_EQ(s->lock_ftr[1], 1);
  EXPECT_EQ(s->phasecnt[1], 1);
  s->phasecnt[1] = 10000;
  s->lock_ftr[1] = 250;
  ASSERT_EQ(getcsinfo_ee_ff(list.get(), both.data(), iv, ib, sats, 1, 2), 1);
  EXPECT_EQ(s->phasecnt[1], 10000);
  EXPECT_EQ(s->lock_ftr[1], 250);
  EXPECT_EQ(s->lock_ftr[0], 1);  // the slip time did not move again
  // Satellites the filter does not use lose their counts.
  ASSERT_EQ(getcsinfo_ee_ff(list.get(), both.data(), iv, ib, sats, 0, 2), 1);
  EXPECT_EQ(s->lock_ftr[1], 0);
  EXPECT_EQ(s->phasecnt[1], 0);
  ASSERT_EQ(getcsinfo_ee_fs_dd(list.get(), both.data(), iv, ib, sats, 1), 1);
  EXPECT_EQ(s->lock_ftr[1], 1);
  s->slip_sd[1] = 1;
  ASSERT_EQ(getcsinfo_ee_fs_dd(list.get(), both.data(), iv, ib, sats, 1), 1);
  EXPECT_EQ(s->lock_ftr[1], 0);
}

TEST(SlipBookkeeping, LockInfoGapsAndLimits) {
  struct Case {
    double interval, gap;
    bool restart;
  };
  const Case cases[] = {{1.0, 1.0, false}, {1.0, 1.01, true}, {0.0, 0.04, false}, {0.0, 0.05, true},
                        {100.0, 59.9, false}, {100.0, 60.0, true}};
  for (const Case &c : cases) {
    List list;
    std::vector<obsd> a = {make_obs(6, epoch_time(0), {0}, {1.0})};
    list.enter(a, 1);
    ssat *s = list.entry(6);
    ASSERT_EQ(getlockinfo(list.get(), a.data(), 1, c.interval), 1);  // first epoch: restart
    EXPECT_EQ(s->phasecnt[0], 0);
    std::vector<obsd> b = {make_obs(6, timeadd(epoch_time(0), c.gap), {0}, {1.0})};
    s->lock_rov[0] = 249;
    ASSERT_EQ(getlockinfo(list.get(), b.data(), 1, c.interval), 1);
    EXPECT_EQ(s->phasecnt[0], c.restart ? 0 : 1) << c.interval << " " << c.gap;
    EXPECT_EQ(s->lock_rov[0], c.restart ? 0 : 250);
    EXPECT_EQ(timediff(s->lastphase[0], b[0].time), 0.0);
  }
  // A satellite missing from the epoch loses its counts.
  List list;
  std::vector<obsd> a = {make_obs(6, epoch_time(0), {0}, {1.0})};
  list.enter(a, 1);
  list.entry(6)->lock_rov[0] = 9;
  std::vector<obsd> other = {make_obs(7, epoch_time(1), {0}, {1.0})};
  ASSERT_EQ(getlockinfo(list.get(), other.data(), 1, 1.0), 1);
  EXPECT_EQ(list.entry(6)->lock_rov[0], 0);
}


// The lock counts of the satellites of the status list that the filter's list does not name
// start again; the named ones count on (once for each time they are named). Against "named" written out as a search of the list,
// on lists that are empty, repeat a satellite, name the lowest and highest satellite numbers,
// and hold numbers that name no satellite (0, negative, one beyond the highest, large).
TEST(SlipBookkeeping, UnusedSatellitesLoseTheirLockCounts) {
  const std::vector<int> present = {1, 2, 3, 7, 40, 90, 120, NVX_MAXSAT};
  const std::vector<std::vector<int>> named = {
      {}, {3}, {3, 3, 7}, {1, NVX_MAXSAT}, {0, -1, NVX_MAXSAT + 1, 1000, 7}, present, {2, 40, 2, 90, 120}};
  for (size_t c = 0; c < named.size(); ++c)
    for (const bool filter : {false, true}) {
      List list;
      std::vector<obsd> obs;
      for (int sat : present) {
        obs.push_back(make_obs(sat, epoch_time(1), {0}, {1.0}, 1));
        obs.push_back(make_obs(sat, epoch_time(1), {0}, {1.0}, 2));
      }
      list.enter(std::vector<obsd>(obs.begin(), obs.end()), 1);
      for (int sat : present) {
        ssat *s = list.entry(sat);
        ASSERT_NE(s, nullptr) << sat;
        s->lock_ftr[0] = 5;
        s->phasecnt[0] = 9;
      }
      const std::vector<int> &sats = named[c];
      std::vector<int> iv(sats.size(), -1), ib(sats.size(), -1);
      for (size_t i = 0; i < sats.size(); ++i)
        for (size_t k = 0; k < present.size(); ++k)
          if (present[k] == sats[i]) {
            iv[i] = static_cast<int>(2 * k);
            ib[i] = static_cast<int>(2 * k + 1);
          }
      const int n = static_cast<int>(sats.size());
      if (filter)
        ASSERT_EQ(getcsinfo_ee_ff(list.get(), obs.data(), iv.data(), ib.data(), sats.data(), n,
                                  static_cast<int>(obs.size())), 1);
      else
        ASSERT_EQ(getcsinfo_ee_fs_dd(list.get(), obs.data(), iv.data(), ib.data(), sats.data(), n), 1);
      // A named satellite counts once for each time it is named.
      for (int sat : present) {
        int times = 0;
        for (int x : sats) times += x == sat;
        const ssat *s = list.entry(sat);
        EXPECT_EQ(s->lock_ftr[0], times ? 5 + times : 0) << "case " << c << ", satellite " << sat;
        EXPECT_EQ(s->phasecnt[0], filter ? (times ? 9 + times : 0) : 9) << "case " << c << ", satellite " << sat;
      }
    }
}

// One pass of the single-difference bookkeeping over a long list (beyond the status entries it
// keeps at hand), with numbers that name no satellite among the observations, leaves the status
// list and the observations as one pass per observation does.
TEST(SlipBookkeeping, OnePassOverALongListEqualsOnePerObservation) {
  for (const int reset : {0, 1}) {
    List whole, single;
    std::vector<obsd> obs;
    for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
      obs.push_back(make_obs(sat, epoch_time(2), {0, 1}, {1.0, 2.0}, 1));
      if (!reset && sat % 3 == 0) obs.push_back(make_obs(sat, epoch_time(2), {0, 1}, {1.0, 2.0}, 2));
      if (sat % 11 == 0) obs.back().LLI[sat % 2] = NVX_LLI_SLIP;
      if (sat == 60 || sat == 130) obs.push_back(make_obs(0, epoch_time(2), {0}, {1.0}, 1));
    }
    ASSERT_GT(obs.size(), 150u);
    for (List *l : {&whole, &single}) {
      l->enter(obs, 1);
      for (int sat = 1; sat <= NVX_MAXSAT; sat += 4)
        if (ssat *s = l->entry(sat)) s->sliptime_rov[sat % 2] = epoch_time(1);
    }
    std::vector<obsd> a = obs, b = obs;
    const nvxlib_time t = epoch_time(2);
    ASSERT_EQ(getcsinfo_ee_fs(t, whole.get(), a.data(), static_cast<int>(a.size()), reset), 1);
    for (obsd &o : b) ASSERT_EQ(getcsinfo_ee_fs(t, single.get(), &o, 1, reset), 1);
    ASSERT_EQ(whole.get()->n, single.get()->n);
    EXPECT_EQ(memcmp(whole.get()->ssat, single.get()->ssat, sizeof(ssat) * whole.get()->n), 0) << reset;
    EXPECT_EQ(memcmp(a.data(), b.data(), sizeof(obsd) * a.size()), 0) << reset;
    int flagged = 0;
    for (int i = 0; i < whole.get()->n; ++i) flagged += whole.get()->ssat[i].slip_sd[0] | whole.get()->ssat[i].slip_sd[1];
    EXPECT_GT(flagged, 0) << reset;
  }
}


// The lock counts follow each satellite's first observation in the list: a later one of the same
// satellite is not read, a satellite without one restarts, the highest satellite number counts.
TEST(SlipBookkeeping, LockInfoReadsEachSatellitesFirstObservation) {
  List list;
  const std::vector<int> sats = {1, 5, 9, NVX_MAXSAT};
  std::vector<obsd> first;
  for (int sat : sats) first.push_back(make_obs(sat, epoch_time(0), {0, 1}, {1.0, 2.0}));
  list.enter(first, 1);
  ASSERT_EQ(getlockinfo(list.get(), first.data(), static_cast<int>(first.size()), 1.0), 1);
  // Next epoch (the first restarts every count at 0): satellite 5 first without a phase on band
  // 0, then with one; satellite 1 with both phases, then again without any; satellite 9 and the
  // highest with band 0 only.
  std::vector<obsd> next = {make_obs(5, epoch_time(1), {0, 1}, {0.0, 2.0}), make_obs(NVX_MAXSAT, epoch_time(1), {0}, {1.0}),
                            make_obs(1, epoch_time(1), {0, 1}, {1.0, 2.0}), make_obs(9, epoch_time(1), {0}, {1.0}),
                            make_obs(5, epoch_time(1), {0, 1}, {1.0, 2.0}), make_obs(1, epoch_time(1), {0, 1}, {0.0, 0.0})};
  ASSERT_EQ(getlockinfo(list.get(), next.data(), static_cast<int>(next.size()), 1.0), 1);
  struct Want {
    int sat, band, phasecnt;
  };
  for (const Want w : {Want{5, 0, 0}, Want{5, 1, 1}, Want{1, 0, 1}, Want{1, 1, 1}, Want{9, 0, 1}, Want{9, 1, 0},
                       Want{NVX_MAXSAT, 0, 1}, Want{NVX_MAXSAT, 1, 0}})
    EXPECT_EQ(list.entry(w.sat)->phasecnt[w.band], w.phasecnt) << w.sat << " " << w.band;
}

}  // namespace
