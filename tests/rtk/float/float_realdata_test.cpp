// The float filter on real baselines, once a second as the filter processor runs it:
//  - 6 m, single-frequency (GPS L1): two u-blox M8P receivers, base RTCM 3 with its 1005
//    position, rover RXM-RAWX with GPS ephemerides from its own RXM-SFRBX subframes; truth is the
//    mean of the rover's own fixed RTK solutions. The float converges slowly on one frequency.
//  - 5.4 km, dual-frequency: a geodetic rover and a national CORS base (GPS, Galileo, QZSS),
//    with ionosphere states; the rover stands on a surveyed point, drives five laps and stands
//    still again.
// The printed figures are the run's statistics; the bounds are what the run meets with margin.
#include <gtest/gtest.h>

#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"
#include "tests/replay/figures.h"

#if defined(__aarch64__)
constexpr bool kOnAarch64 = true;
#else
constexpr bool kOnAarch64 = false;
#endif

namespace {

using float_replay::Point;
using float_replay::Replay;
using replay_inputs::RawEpoch;

// ---- M8P short baseline -------------------------------------------------------------------------

void print_curve(const std::vector<Point> &p, const double *marks, int nmarks) {
  for (int i = 0; i < nmarks; ++i) {
    const Point *x = float_replay::at(p, marks[i]);
    if (x) printf("  t %6.0f s: H %.3f m  V %+.3f m\n", marks[i], x->h(), x->enu[2]);
  }
  if (!p.empty()) printf("  end %5.0f s: H %.3f m  V %+.3f m\n", p.back().t, p.back().h(), p.back().enu[2]);
}

TEST(FloatRealData, M8pStaticShortBaselineConverges) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  const double *rover = run.rover, *base = run.base;
  ASSERT_GT(norm(base, 3), 6.3e6);
  const std::vector<mqcodec_eph> &eph = run.eph;
  ASSERT_GE(eph.size(), 6u);
  std::vector<RawEpoch> &rover_epochs = run.rovers;
  ASSERT_GE(rover_epochs.size(), 1000u);

  Replay rp(eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), base, rover);
  const int paired = float_replay::feed_once_a_second(rp, run);
  const std::vector<Point> fl = float_replay::floats(rp.points);
  printf("M8P run 1: %d paired epochs, %d filter epochs, %zu float solutions\n", paired, rp.calls, fl.size());
  printf("  output digest %016llx, rounded %016llx\n", float_replay::digest(rp.points), float_replay::rounded_digest(rp.points));
  // Pinned: a change of the filter's results by 0.1 mm or more changes it (set it anew, and say why).
  // x86-64 and aarch64 results differ in the last bits, and the filter carries that over
  // hundreds of epochs across some 0.1 mm roundings, so each target has its own value.
  EXPECT_EQ(float_replay::rounded_digest(rp.points), kOnAarch64 ? 0x34e373c0395204a1ull : 0x7382838f4ab78396ull);
  const double marks[] = {60, 120, 300, 600, 900};
  print_curve(rp.points, marks, 5);
  std::vector<double> h300, h900, v900;
  for (const Point &p : fl) {
    if (p.t >= 300) h300.push_back(p.h());
    if (p.t >= 900) {
      h900.push_back(p.h());
      v900.push_back(p.enu[2]);
    }
  }
  printf("  after 300 s: H max %.3f p95 %.3f; after 900 s: H rms %.3f p95 %.3f max %.3f, V rms %.3f (n %zu)\n",
         h300.empty() ? 0 : *std::max_element(h300.begin(), h300.end()), float_replay::quantile(h300, 0.95),
         float_replay::rms(h900), float_replay::quantile(h900, 0.95),
         h900.empty() ? 0 : *std::max_element(h900.begin(), h900.end()), float_replay::rms(v900), h900.size());
  ASSERT_GT(fl.size(), 500u);
  EXPECT_LT(float_replay::quantile(h300, 1.0), replay_figures::bound("float.m8p.h300"));
  EXPECT_LT(float_replay::quantile(h900, 1.0), replay_figures::bound("float.m8p.h900"));
  EXPECT_LT(float_replay::rms(v900), replay_figures::bound("float.m8p.v900"));
}

// The same run with the filter started fresh 600 s in from a solution 5 m off the rover (the
// pseudorange solution of its first epoch moved by 3 m, -4 m in ECEF x and y). Goal: below 1 m
// (3D) within 60 s. Measured: first float 3.73 m, below 1 m from +29 s, 0.47 m at +60 s; from
// +60 to +300 s mean 0.44 m, max 1.34 m (bounds: the goal, and 30 % above the figures).
TEST(FloatRealData, M8pStartFiveMetresOffConverges) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) GTEST_SKIP() << "shared data absent";
  constexpr double kStart = 600.0;
  const double t_first = run.rovers.front().time.time + run.rovers.front().time.sec;
  run.rovers.erase(run.rovers.begin(), std::find_if(run.rovers.begin(), run.rovers.end(), [&](const RawEpoch &r) {
                     return r.time.time + r.time.sec - t_first >= kStart;
                   }));
  ASSERT_FALSE(run.rovers.empty());
  Replay rp(run.eph, {}, float_replay::filter_options(NVX_SYS_GPS, 1), run.base, run.rover);
  bool moved = false;
  rp.before_filter = [&](rtkfilterfix &f) {
    if (moved) return;
    moved = true;
    f.sol->posvel[0] += 3.0;
    f.sol->posvel[1] -= 4.0;
  };
  float_replay::feed_once_a_second(rp, run);
  double at60 = NAN, after60 = 0, first = NAN, below1 = NAN, sum = 0;
  int n = 0;
  for (const Point &p : float_replay::floats(rp.points)) {
    if (p.t > 300.0) break;
    const double d = norm(p.enu, 3);
    if (std::isnan(first)) first = d;
    if (std::isnan(below1) && d < 1.0) below1 = p.t;
    if (p.t >= 60.0) {
      if (std::isnan(at60)) at60 = d;
      after60 = std::max(after60, d);
      sum += d;
      ++n;
    }
  }
  printf("M8P run 1, fresh start 5 m off at %.0f s: first float %.3f m, below 1 m from +%.0f s, at +60 s %.3f m, "
         "from +60 to +300 s mean %.3f max %.3f m (n %d)\n",
         kStart, first, below1, at60, n ? sum / n : NAN, after60, n);
  ASSERT_GE(n, 50);
  EXPECT_GT(first, 1.0);  // the start did stand off the rover
  EXPECT_LE(below1, 60.0);
  EXPECT_LT(at60, 1.0);
  EXPECT_LT(sum / n, 0.58);
  EXPECT_LT(after60, 1.75);
}

// ---- 5.4 km dual-frequency baseline ---------------------------------------------------------------

TEST(FloatRealData, DualFrequency5kmBaselineWithIonosphere) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 360u);

  prcopt opt = float_replay::filter_options(NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, 2);
  Replay rp(nav.ephs, nav.gephs, opt, base, rover);
  // Restarts of the filter and slip-flagged ambiguities of the filter's set during the laps.
  int lap_restarts = 0, lap_slips = 0, lap_epochs = 0;
  nvxlib_time last_reset{};
  for (RawEpoch &r : re) {
    auto it = bidx.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    if (it == bidx.end()) continue;
    if (!rp.epoch(r, be[it->second])) continue;
    const double t = rp.points.empty() ? 0.0 : rp.points.back().t;
    const rtkfilterfix &f = rp.filter();
    const bool restarted = timediff(f.resettime, last_reset) != 0.0;
    last_reset = f.resettime;
    if (t <= 35 || t >= 305) continue;
    ++lap_epochs;
    lap_restarts += restarted;
    const ddobs &d = f.ftr->dd;
    for (int i = 0; i < d.n && i < NVX_DD_MAXSAT; ++i)
      for (int k = 0; k < NVX_SD_NFREQ; ++k) lap_slips += d.sd[i].slip[k] != 0;
  }
  printf("  laps: %d filter epochs, %d restarts, %d slip-flagged ambiguities\n", lap_epochs, lap_restarts, lap_slips);
  const std::vector<Point> fl = float_replay::floats(rp.points);
  printf("GEONET 3034 baseline: %d filter epochs, %zu float solutions\n", rp.calls, fl.size());
  printf("  output digest %016llx, rounded %016llx\n", float_replay::digest(rp.points), float_replay::rounded_digest(rp.points));
  // Pinned: a change of the filter's results by 0.1 mm or more changes it (set it anew, and say why).
  // x86-64 and aarch64 agree on this run.
  EXPECT_EQ(float_replay::rounded_digest(rp.points), 0x1b2fab7f8bfad37full);

  // First static segment: on the surveyed point until about 35 s.
  std::vector<double> h1, v1;
  for (const Point &p : fl)
    if (p.t <= 34) {
      h1.push_back(p.h());
      v1.push_back(p.enu[2]);
    }
  printf("  first static segment: H rms %.3f max %.3f  V rms %.3f m (n %zu)\n", float_replay::rms(h1),
         float_replay::quantile(h1, 1.0), float_replay::rms(v1), h1.size());

  // Last static segment from 312 s: the carrier-phase displacement shows the rover still moving
  // until about 311.5 s. Spread about its own mean.
  std::vector<const Point *> last;
  for (const Point &p : fl)
    if (p.t >= 312) last.push_back(&p);
  double mean[3] = {0, 0, 0};
  for (const Point *p : last)
    for (int i = 0; i < 3; ++i) mean[i] += p->enu[i] / last.size();
  std::vector<double> spread;
  for (const Point *p : last) spread.push_back(hypot(p->enu[0] - mean[0], p->enu[1] - mean[1]));
  printf("  last static segment: H spread rms %.3f max %.3f m (n %zu)\n", float_replay::rms(spread),
         float_replay::quantile(spread, 1.0), spread.size());

  // Continuity of the laps: the change of the float position between consecutive float epochs
  // against the rover's displacement measured by epoch-differenced carrier phase over the same
  // second (cm-level; the vehicle moves some 7 m a second on the loop).
  std::vector<double> jump, laps;  // static segments (the first converging), laps
  for (size_t k = 1; k < fl.size(); ++k) {
    if (!fl[k].hasdx || fl[k].t - fl[k - 1].t > 1.5) continue;
    double s = 0;
    for (int i = 0; i < 3; ++i) {
      const double d = fl[k].xyz[i] - fl[k - 1].xyz[i] - fl[k].dx[i];
      s += d * d;
    }
    (fl[k].t > 35 && fl[k].t < 305 ? laps : jump).push_back(sqrt(s));
  }
  printf("  laps: step minus carrier-phase displacement rms %.3f p95 %.3f max %.3f m (n %zu)\n", float_replay::rms(laps),
         float_replay::quantile(laps, 0.95), float_replay::quantile(laps, 1.0), laps.size());
  printf("  static segments: the same rms %.3f p95 %.3f max %.3f m (n %zu)\n", float_replay::rms(jump),
         float_replay::quantile(jump, 0.95), float_replay::quantile(jump, 1.0), jump.size());

  ASSERT_GT(fl.size(), 300u);
  ASSERT_GT(h1.size(), 20u);
  // A float started cold on the point: decimetres from the first epochs (code and phase rows).
  EXPECT_LT(float_replay::rms(h1), replay_figures::bound("float.3034.h"));
  EXPECT_LT(float_replay::rms(v1), replay_figures::bound("float.3034.v"));
  ASSERT_GT(spread.size(), 30u);
  EXPECT_LT(float_replay::quantile(spread, 1.0), replay_figures::bound("float.3034.spread"));
  ASSERT_GT(lap_epochs, 250);
  EXPECT_EQ(lap_restarts, 0);  // a moving rover keeps its filter
  ASSERT_GT(laps.size(), 250u);
  EXPECT_LT(float_replay::quantile(laps, 1.0), replay_figures::bound("float.3034.laps"));
}

}  // namespace
