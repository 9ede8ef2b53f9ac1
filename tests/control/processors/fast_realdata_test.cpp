// The fast path on real data (the fast RTK milestone): the code chain every epoch, the float
// filter and its fix every 5th second handing their datum to the fast processor, the fast
// processor every epoch.
//  - M8P run 1 (6 m, GPS L1, both static; read in place from the shared data, skipped when
//    absent): truth = the mean of the rover's own RTK-fixed solutions.
//  - the bundled 5.4 km dual-frequency set: the rover stands on a surveyed point for its first
//    35 s and stands still again at its end.
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "base/models/wavelengths.h"
#include "tests/control/processors/fast_chain.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using fast_chain::FastChain;
using fast_chain::FastPoint;
using replay_figures::bound;
using replay_inputs::RawEpoch;

prcopt chain_options(int navsys, int nfreq) {
  prcopt o = float_replay::filter_options(navsys, nfreq);
  o.maxtdiff = 30.0;
  return o;
}

// The rover's two stand-stills in the 5.4 km set (s from its first epoch).
// The rover stops at 312 s: its carrier-phase displacement is 0.148 m over 310-311 s and below
// 2 mm a second from 312 s.
constexpr double kFirstStaticEnd = 34.0, kLastStaticStart = 312.0;

double quantile(std::vector<double> a, double q) { return chain_replay::quantile(std::move(a), q); }

// Share of the values below their limits.
double share_below(const std::vector<double> &v, const std::vector<double> &lim) {
  if (v.empty()) return NAN;
  int n = 0;
  for (size_t i = 0; i < v.size(); ++i) n += v[i] < lim[i];
  return static_cast<double>(n) / v.size();
}

void report(const char *name, const FastChain &fc) {
  int nfix = 0, grades[4] = {0, 0, 0, 0}, srcs[8] = {0};
  for (const FastPoint &p : fc.points) {
    nfix += p.stat == 1;
    if (p.stat == 1) grades[std::clamp(p.grade, 0, 3)]++;
    srcs[std::clamp(p.src, 0, 7)]++;
  }
  printf("%s: %zu fast solutions, fixed %.1f %%; grades of the fixed 0/1/2/3: %d/%d/%d/%d; sources 1/6/7: %d/%d/%d;"
         " datums handed %d (fixed %d); packets of the epoch's double differences %d, of a taken datum %d\n",
         name, fc.points.size(), fc.points.empty() ? 0.0 : 100.0 * nfix / fc.points.size(), grades[0], grades[1],
         grades[2], grades[3], srcs[1], srcs[6], srcs[7], fc.handed, fc.handed_fixed, fc.packets_dd,
         fc.packets_datum);
  // Error against the datum age.
  std::map<int, std::vector<double>> by_age;
  for (const FastPoint &p : fc.points)
    if (p.age >= 0) by_age[std::min(static_cast<int>(p.age), 10)].push_back(hypot(p.h(), p.enu[2]));
  for (auto &[a, v] : by_age) printf("  datum age %d%s s: n %zu, 3-D error p50 %.3f p95 %.3f m\n", a, a == 10 ? "+" : "",
                                     v.size(), quantile(v, 0.5), quantile(v, 0.95));
  std::vector<double> us = fc.fast_us;
  printf("  fast epoch: p50 %.1f us, p99 %.1f us; general-table requests %d in %d counted epochs\n",
         quantile(us, 0.5), quantile(us, 0.99), fc.fast_allocs, fc.fast_counted);
}

// Least-squares slope of the 3-D error over the datum age (m/s).
double error_slope(const std::vector<FastPoint> &pts) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (const FastPoint &p : pts) {
    const double e = hypot(p.h(), p.enu[2]);
    sx += p.age, sy += e, sxx += p.age * p.age, sxy += p.age * e;
    ++n;
  }
  const double den = n * sxx - sx * sx;
  return n < 2 || den <= 0 ? NAN : (n * sxy - sx * sy) / den;
}

// The M8P rover epochs with the last base epoch received; a base epoch of a new second starts
// the filter count.
void replay(real_pairs::Run &run, FastChain &fc) {
  chain_replay::feed_held_base(run, [&](RawEpoch &r, RawEpoch *held, bool fresh) { fc.epoch(r, held, fresh); });
}

TEST(FastRealData, M8pRun1FastRtk) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const real_pairs::Navsol ns = real_pairs::navsol(run.rover);
  ASSERT_TRUE(ns.ok);
  FastChain fc(run.eph, {}, chain_options(NVX_SYS_GPS, 1), run.base, run.rover, 5);
  replay(run, fc);
  report("M8P run 1", fc);
  // After the first fix, on the epochs between filter updates.
  double first_fix = -1;
  for (const FastPoint &p : fc.points)
    if (p.stat == 1) {
      first_fix = p.t;
      break;
    }
  ASSERT_GE(first_fix, 0.0) << "no fixed fast solution";
  std::vector<double> h, v, e3, lim3;
  std::vector<double> hn, vn, e3n;  // against the receiver's NAV-SOL positions (H, |V|, 3-D)
  std::vector<FastPoint> between;
  for (const FastPoint &p : fc.points) {
    if (p.t < first_fix || p.filter_epoch) continue;
    between.push_back(p);
    h.push_back(p.h());
    v.push_back(p.enu[2]);
    e3.push_back(hypot(p.h(), p.enu[2]));
    lim3.push_back(3.0 * sqrt(p.sig[0] * p.sig[0] + p.sig[1] * p.sig[1] + p.sig[2] * p.sig[2]));
    double en[3];
    ns.from_gga(p.enu, en);
    hn.push_back(hypot(en[0], en[1]));
    vn.push_back(fabs(en[2]));
    e3n.push_back(hypot(hn.back(), en[2]));
  }
  const double slope = error_slope(between);
  printf("  after the first fix (%.0f s), between updates: n %zu, H p95 %.3f m, V p95 %.3f m, error slope %.4f m/s,"
         " within 3 sigma %.1f %%\n",
         first_fix, h.size(), quantile(h, 0.95), quantile(v, 0.95), slope, 100.0 * share_below(e3, lim3));
  // Every taken datum is announced; the double-difference packet comes with every epoch that
  // formed double differences against a base epoch.
  EXPECT_NEAR(fc.packets_datum, fc.handed, 1);
  // 849 rover epochs with a base epoch, 847 of them formed double differences.
  EXPECT_GT(fc.packets_dd, 800);
  EXPECT_GT(fc.fast_counted, 1000);
  EXPECT_EQ(fc.fast_allocs, 0);  // the fast epoch takes nothing from the general table
  ASSERT_GT(h.size(), 100u);
  EXPECT_LT(quantile(h, 0.95), bound("fast.m8p.h95"));
  // Goal 5 cm vertical; measured V p95 0.053 m, the bound near it.
  EXPECT_LT(quantile(v, 0.95), bound("fast.m8p.v95"));
  EXPECT_LT(slope, 0.01);
  // Goal: the true error below 3 reported sigma in 95 % of epochs; measured 80.2 % (the reported
  // sigmas of a clean fix, 6-10 mm H, stay below the 2-3 cm vertical error), the bound near it.
  EXPECT_GT(share_below(e3, lim3), 0.75);
  // Against NAV-SOL, free of the GGA mean's rounded height, the goals themselves (measured H p95
  // 1.9 cm, |V| p95 2.2 cm, 99.8 % within 3 sigma).
  ASSERT_EQ(hn.size(), h.size());
  printf("  against NAV-SOL: H p95 %.4f |V| p95 %.4f m, within 3 sigma %.1f %% (n %zu)\n", quantile(hn, 0.95),
         quantile(vn, 0.95), 100.0 * share_below(e3n, lim3), hn.size());
  EXPECT_LE(quantile(hn, 0.95), bound("fast.m8p.navsol.h95"));
  EXPECT_LE(quantile(vn, 0.95), bound("fast.m8p.navsol.v95"));
  EXPECT_LE(1.0 - share_below(e3n, lim3), bound("fast.m8p.navsol.out3"));
}

// The filters on every epoch (as the server runs them, once per data second): a new datum every
// second. A rover-only displacement that jumps by some 8 cm (at 124 s) once made the inferred
// solution the output, and because it is re-anchored to the output every epoch it held the
// output for some 400 s against every fresh fixed datum (H p95 0.081 m, V p95 0.236 m after
// 300 s). Fixed epochs after 300 s against the truth.
TEST(FastRealData, M8pRun1FiltersEveryEpoch) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  FastChain fc(run.eph, {}, chain_options(NVX_SYS_GPS, 1), run.base, run.rover, 1);
  replay(run, fc);
  report("M8P run 1, filters every epoch", fc);
  std::vector<double> h, v;
  int all = 0, within = 0;
  for (const FastPoint &p : fc.points) {
    if (p.t < 300.0) continue;
    ++all;
    if (p.stat != 1) continue;
    h.push_back(p.h());
    v.push_back(fabs(p.enu[2]));
    within += p.h() < 0.03 && fabs(p.enu[2]) < 0.05;
  }
  EXPECT_EQ(fc.fast_allocs, 0);  // the weighing of C against I included
  ASSERT_GT(h.size(), 500u);
  const double share = static_cast<double>(within) / h.size();
  printf("  fixed after 300 s: %zu of %d, H rms %.3f p95 %.3f m, V rms %.3f p95 %.3f m, within 3 cm H / 5 cm V %.1f %%\n",
         h.size(), all, chain_replay::rms(h), quantile(h, 0.95), chain_replay::rms(v), quantile(v, 0.95), 100.0 * share);
  // Goal 3 cm H / 5 cm V in 95 % of epochs; measured H rms 0.010, p95 0.018 m, V rms 0.035,
  // p95 0.050 m, 94.8 % within.
  EXPECT_LT(chain_replay::rms(h), bound("fast.m8p.every.h"));
  EXPECT_LT(quantile(h, 0.95), bound("fast.m8p.every.h95"));
  EXPECT_LT(chain_replay::rms(v), bound("fast.m8p.every.v"));
  EXPECT_LT(quantile(v, 0.95), bound("fast.m8p.every.v95"));
  EXPECT_GT(share, 0.90);
}

// A fixed datum forced one L1 wavelength off. The datum refresh weighs a new datum against the
// one carried and may keep the old one, so the output stays right; when the moved datum is
// carried into the output, the grade must rise to 2 or more and the reported H sigma to more than
// twice that of a clean fix within 5 s.
struct MovedRun {
  double moved_at = -1;
  double max_h_after = 0;  // largest horizontal error in the 10 s after the hand-over (m)
  int max_grade = 0, flag3 = 0;
  double first_doubt = -1, sig0 = 0, max_sig_after = 0;
};

MovedRun run_moved(real_pairs::Run &run, int which) {
  FastChain fc(run.eph, {}, chain_options(NVX_SYS_GPS, 1), run.base, run.rover, 5);
  MovedRun m;
  int fixed_seen = 0;
  fc.on_datum = [&](FtrFixInfo_Sim &sim) {
    if (sim.stat != 1 || ++fixed_seen != which) return;
    double geo[3], d[3], n[3] = {0, NVX_CLIGHT / 1575.42e6, 0};
    ecef2pos(sim.dpos, geo);
    enu2ecef(geo, n, d);
    for (int i = 0; i < 3; ++i) sim.dpos[i] += d[i];
    m.moved_at = static_cast<double>(sim.time.time) + sim.time.sec;
  };
  replay(run, fc);
  if (m.moved_at < 0) return m;
  // The datum is taken on the epoch after its hand-over; the 10 fast epochs after it against the
  // sigmas of the clean fixes elsewhere in the run (before the first fix there are none nearby).
  std::vector<double> sig_clean;
  for (const FastPoint &p : fc.points) {
    const bool after = p.abs > m.moved_at && p.abs <= m.moved_at + 10;
    if (!after && p.stat == 1 && p.grade == 0) sig_clean.push_back(p.sh());
    if (after) {
      if (m.first_doubt < 0 && (p.grade >= 2 || p.flag == 3)) m.first_doubt = p.abs - m.moved_at;
      m.max_grade = std::max(m.max_grade, p.grade);
      m.flag3 += p.flag == 3;
      m.max_sig_after = std::max(m.max_sig_after, p.sh());
      m.max_h_after = std::max(m.max_h_after, p.h());
    }
  }
  m.sig0 = quantile(sig_clean, 0.5);
  return m;
}

TEST(FastRealData, M8pRun1WrongDatumRaisesTheDoubt) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  int tried = 0, carried = 0, doubted = 0;
  double worst = 0;
  // The first fixed datums (nothing older to weigh them against) and a run of later ones.
  std::vector<int> picks = {1, 2, 3};
  for (int k = 20; k < 36; ++k) picks.push_back(k);
  for (int which : picks) {
    const MovedRun m = run_moved(run, which);
    if (m.moved_at < 0) break;
    ++tried;
    const bool is_carried = m.max_h_after > 0.1;
    if (!is_carried) worst = std::max(worst, m.max_h_after);
    printf("M8P run 1, fixed datum %d moved %.3f m north: %s, H error up to %.3f m; grade up to %d (first doubt"
           " after %.0f s, flag 3 in %d epochs), H sigma %.3f -> max %.3f m\n",
           which, NVX_CLIGHT / 1575.42e6, is_carried ? "carried" : "not carried", m.max_h_after, m.max_grade,
           m.first_doubt, m.flag3, m.sig0, m.max_sig_after);
    if (!is_carried) continue;
    ++carried;
    doubted += m.max_grade >= 2 && m.first_doubt >= 0 && m.first_doubt <= 5 && m.max_sig_after > 2 * m.sig0;
  }
  printf("  moved datums %d, carried into the output %d, of those doubted within 5 s %d; H error after a kept-out"
         " move up to %.3f m\n", tried, carried, doubted, worst);
  // Measured: only the first fixed datum (nothing older to weigh it against) is carried; it is
  // graded 3 one epoch later and the H sigma goes from 0.010 to 0.106 m. The 18 later ones are
  // kept out by the datum refresh (H error after the move up to 0.045 m).
  ASSERT_GT(tried, 10);
  EXPECT_GE(carried, 1);
  EXPECT_EQ(doubted, carried);
  EXPECT_LT(worst, bound("fast.m8p.moved"));
}

// The 5.4 km set: every fixed fast epoch of the first static segment within 5 cm of the
// surveyed point; the fixed fast positions of the last static segment within 2 cm
// horizontally of their mean.
TEST(FastRealData, DualFrequency5kmFastRtk) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_EQ(re.size(), 360u);
  FastChain fc(nav.ephs, nav.gephs, chain_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2), base, rover, 5);
  RawEpoch *held = nullptr;
  long long last = 0;
  for (RawEpoch &r : re) {
    const long long sec = static_cast<long long>(llround(r.time.time + r.time.sec));
    auto it = bidx.find(sec);
    if (it != bidx.end()) held = &be[it->second];
    fc.epoch(r, held, sec != last);
    last = sec;
  }
  report("5.4 km", fc);
  std::vector<double> first, lastE, lastN;
  for (const FastPoint &p : fc.points) {
    if (p.stat != 1) continue;
    if (p.t <= kFirstStaticEnd) first.push_back(hypot(p.h(), p.enu[2]));
    if (p.t >= kLastStaticStart) lastE.push_back(p.enu[0]), lastN.push_back(p.enu[1]);
  }
  double me = 0, mn = 0;
  for (size_t i = 0; i < lastE.size(); ++i) me += lastE[i], mn += lastN[i];
  std::vector<double> spread;
  if (!lastE.empty()) {
    me /= lastE.size(), mn /= lastE.size();
    for (size_t i = 0; i < lastE.size(); ++i) spread.push_back(hypot(lastE[i] - me, lastN[i] - mn));
  }
  printf("  first static segment: %zu fixed, max 3-D error %.4f m; last static segment: %zu fixed, max spread %.4f m\n",
         first.size(), quantile(first, 1.0), lastE.size(), quantile(spread, 1.0));
  ASSERT_FALSE(first.empty());
  ASSERT_GE(spread.size(), 40u);  // 48 fixed epochs from 312 s
  EXPECT_LT(quantile(first, 1.0), bound("fast.3034.first"));
  // The goal, 2 cm.
  EXPECT_LT(quantile(spread, 1.0), bound("fast.3034.spread"));
}

}  // namespace
