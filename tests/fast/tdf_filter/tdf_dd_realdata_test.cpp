// TDF double differences of real epochs: double-difference sets formed at the rover's known
// position, differenced 1 to 30 s apart after the slips since the datum are marked; wavelength x
// TDF DD phase minus the TDF geometric change (at the known position) over the pairs without a
// slip flag. On a static baseline this is carrier noise and multipath change only.
//   - static 6 m M8P baseline, GPS L1 (truth: the mean of the rover's own fixed solutions);
//   - 5.4 km GEONET 3034 baseline, first static segment on its surveyed point, L1 and L2.
// Also: a phase its receiver marks (loss of lock in the interval, or an unresolved half cycle)
// never enters a TDF set without a slip flag.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/replay/differencing.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using replay_figures::bound;
using replay_inputs::RawEpoch;

// A statistic over no samples fails the test and is NaN, so that no bound can pass on it.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) {
    ADD_FAILURE() << "quantile of no samples";
    return NAN;
  }
  for (double &x : v) x = fabs(x);
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}
double rms(const std::vector<double> &v) {
  if (v.empty()) {
    ADD_FAILURE() << "rms of no samples";
    return NAN;
  }
  double s = 0;
  for (double x : v) s += x * x;
  return sqrt(s / v.size());
}

// Receiver marks by (second, satellite, frequency): 1 loss of lock, 2 unresolved half cycle.
using Marks = std::map<std::tuple<long long, int, int>, int>;

void add_marks(const obs &list, long long sec, Marks &m) {
  for (int i = 0; i < list.n; i++) {
    const obsd &o = list.data[i];
    for (int f = 0; f < 5; f++) {
      const int s = o.bandidx[f];
      if (s < 0 || s >= NVX_OBS_NSLOT || !isvalidphase(o.L[s]) || (o.LLI[s] & 3) == 0) continue;
      m[{sec, o.sat, f}] |= o.LLI[s] & 3;
    }
  }
}

// The receiver marked satellite sat, frequency f between the two epochs.
bool marked(const Marks &m, long long t0, long long t1, int sat, int f) {
  for (long long t = t0; t <= t1; t++) {
    auto it = m.find({t, sat, f});
    if (it == m.end()) continue;
    if ((it->second & 1) && t > t0) return true;
    if (it->second & 2) return true;
  }
  return false;
}

struct Stats {
  std::map<int, std::vector<double>> by_freq_lag[2];  // [frequency][lag]
  std::vector<double> all[2];
  int sets = 0, marked_unflagged = 0, marked_seen = 0, slipped = 0;
  int jumps = 0;  // residuals above 5 cm
};

// One current set against the held datum sets.
void take(Ssatlist *ssats, const ddobs &cur0, long long sec, std::deque<std::pair<long long, ddobs>> &held,
          const Marks &marks, Stats &st, int nfreq) {
  static ddobs dat, cur, out;
  for (auto &[t0, d0] : held) {
    const int lag = static_cast<int>(sec - t0);
    if (lag < 1 || lag > 30) continue;
    dat = d0;
    cur = cur0;
    getnewslip_as(&dat, &cur, ssats);
    memset(&out, 0, sizeof out);
    for (int i = 0; i < NVX_DD_MAXSAT; i++) nvxlib_init_empty_sdobs(&out.sd[i]);
    if (formtdfddobs_as(&dat, &cur, &out) < 2) continue;
    st.sets++;
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      const int r = out.refidx[g];
      if (r < 0) continue;
      const sdobs &R = out.sd[r];
      for (int i = 0; i < out.n; i++) {
        if (i == r || out.sd[i].sys != R.sys) continue;
        const sdobs &E = out.sd[i];
        for (int f = 0; f < nfreq; f++) {
          const int se = E.fslot[f], sr = R.fslot[f];
          if (se < 0 || sr < 0 || !(out.ddflags[i] & (1u << f))) continue;
          const bool flagged = E.slip[se] != 0 || R.slip[sr] != 0;
          const bool mark = marked(marks, t0, sec, E.sat, f) || marked(marks, t0, sec, R.sat, f);
          st.marked_seen += mark;
          if (flagged) {
            st.slipped++;
            continue;
          }
          st.marked_unflagged += mark;
          const double v = (E.lam[se] * E.L[se] - R.lam[sr] * R.L[sr]) - ((E.rho + E.dist) - (R.rho + R.dist));
          if (fabs(v) > 0.05) st.jumps++;
          st.all[f].push_back(v);
          st.by_freq_lag[f][lag].push_back(v);
        }
      }
    }
  }
}

void report(const char *name, const Stats &st, int nfreq) {
  printf("%s: %d TDF sets, %d slip-flagged pairs, receiver-marked phases %d (unflagged %d), jumps above 5 cm %d\n",
         name, st.sets, st.slipped, st.marked_seen, st.marked_unflagged, st.jumps);
  for (int f = 0; f < nfreq; f++) {
    printf("  frequency %d: all lags n %zu rms %.4f m p95 %.4f m max %.4f m\n", f, st.all[f].size(), rms(st.all[f]),
           quantile(st.all[f], 0.95), quantile(st.all[f], 1.0));
    for (int lag : {1, 5, 10, 20, 30}) {
      auto it = st.by_freq_lag[f].find(lag);
      if (it == st.by_freq_lag[f].end()) continue;
      printf("    lag %2d s: n %5zu rms %.4f m p95 %.4f m\n", lag, it->second.size(), rms(it->second),
             quantile(it->second, 0.95));
    }
  }
}

TEST(TdfDdRealData, M8pStaticL1) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok)
    GTEST_SKIP() << "shared data absent";
  auto &[rover, base, bases, rover_epochs, eph, ok] = run;
  rtkdiff_replay::Replay rp(eph, 2, 1);
  nvxlib_rtktc_opt copt{};
  nvxlib_init_rtktc_opt_default(&copt);
  copt.navsys = NVX_SYS_ALL;
  obs one{};
  nvxlib_malloc_obs(&one, 80);
  Marks marks;
  Stats st;
  std::deque<std::pair<long long, ddobs>> held;
  for (RawEpoch &r : rover_epochs) {
    const long long sec = llround(r.time.time + r.time.sec);
    one.n = 0;
    nvxlib_gnss_obs v = r.view();
    if (nvxlib_convert_obs(&copt, &v, &one, 1) == 0) add_marks(one, sec, marks);
    auto it = bases.find(sec);
    if (it == bases.end()) continue;
    one.n = 0;
    nvxlib_gnss_obs b = it->second.view();
    if (nvxlib_convert_obs(&copt, &b, &one, 2) == 0) add_marks(one, sec, marks);
    if (!rp.epoch(r, it->second, rover, base)) continue;
    take(rp.ssats(), rp.dd(), sec, held, marks, st, 1);
    held.emplace_back(sec, rp.dd());
    while (!held.empty() && held.front().first < sec - 30) held.pop_front();
  }
  nvxlib_free_obs(&one);
  report("M8P static, GPS L1, TDF sets 1-30 s apart", st, 1);
  ASSERT_GE(st.all[0].size(), 10000u);
  // The receivers' marks reach the sets as slip flags; what is left above 5 cm (about 130 of
  // 70000 pairs, at most 9 cm) is satellite 23 at low elevation early in the run.
  EXPECT_LT(rms(st.all[0]), bound("tdfdd.m8p.rms"));
  EXPECT_LT(quantile(st.all[0], 0.95), bound("tdfdd.m8p.p95"));
  EXPECT_LE(st.jumps, bound("tdfdd.m8p.jumps"));
  EXPECT_GE(st.slipped, 1000);  // the marks are there and flagged
  for (int lag : {1, 5, 10, 20, 30}) {
    ASSERT_GE(st.by_freq_lag[0][lag].size(), 1000u) << lag;
    EXPECT_LT(rms(st.by_freq_lag[0][lag]), bound("tdfdd.m8p.lag")) << lag;
    EXPECT_LT(quantile(st.by_freq_lag[0][lag], 0.95), bound("tdfdd.m8p.lag95")) << lag;
  }
  EXPECT_EQ(st.marked_unflagged, 0);  // every receiver-marked phase carries a slip flag
}

TEST(TdfDdRealData, Geonet5kmFirstStaticSegmentL1L2) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 360u);
  rtkdiff_replay::Replay rp(nav.ephs, 2, 2);
  nvxlib_rtktc_opt copt{};
  nvxlib_init_rtktc_opt_default(&copt);
  copt.navsys = NVX_SYS_ALL;
  obs one{};
  nvxlib_malloc_obs(&one, 80);
  Marks marks;
  Stats st;
  std::deque<std::pair<long long, ddobs>> held;
  const long long t_start = llround(re.front().time.time + re.front().time.sec);
  for (RawEpoch &r : re) {
    const long long sec = llround(r.time.time + r.time.sec);
    if (sec - t_start > 34) break;  // on the surveyed point until about 35 s
    one.n = 0;
    nvxlib_gnss_obs v = r.view();
    if (nvxlib_convert_obs(&copt, &v, &one, 1) == 0) add_marks(one, sec, marks);
    auto it = bidx.find(sec);
    if (it == bidx.end()) continue;
    one.n = 0;
    nvxlib_gnss_obs b = be[it->second].view();
    if (nvxlib_convert_obs(&copt, &b, &one, 2) == 0) add_marks(one, sec, marks);
    if (!rp.epoch(r, be[it->second], rover, base)) continue;
    take(rp.ssats(), rp.dd(), sec, held, marks, st, 2);
    held.emplace_back(sec, rp.dd());
    while (!held.empty() && held.front().first < sec - 30) held.pop_front();
  }
  nvxlib_free_obs(&one);
  report("GEONET 3034 5.4 km, first static segment, TDF sets 1-30 s apart", st, 2);
  for (int f = 0; f < 2; f++) {
    ASSERT_GE(st.all[f].size(), 1000u) << f;
    EXPECT_LT(rms(st.all[f]), bound("tdfdd.3034.rms")) << f;
    EXPECT_LT(quantile(st.all[f], 0.95), bound("tdfdd.3034.p95")) << f;
    for (int lag : {1, 5, 10, 20, 30}) ASSERT_GE(st.by_freq_lag[f][lag].size(), 20u) << f << " " << lag;
  }
  EXPECT_EQ(st.marked_unflagged, 0);  // every receiver-marked phase carries a slip flag
}

}  // namespace
