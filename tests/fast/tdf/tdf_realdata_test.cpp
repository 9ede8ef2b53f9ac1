// The epoch-differenced adjustment on the static 6 m M8P baseline (GPS L1): double-difference
// sets of real rover and base epochs, each current set linearised 0.5 m away from the rover's
// known position, against datum sets 1 to 30 s older. The rover stood still, so every
// delivered displacement should be zero; the statistics printed are this run's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "fast/tdf/tdfprocess.h"
#include "tests/replay/differencing.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"
#include "tests/rtk/float/float_replay.h"

namespace {

using replay_figures::bound;
using replay_inputs::RawEpoch;


double quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}

TEST(TdfRealData, M8pStaticRoverStaysPut) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok)
    GTEST_SKIP() << "shared data absent";
  auto &[rover, base, bases, rover_epochs, eph, ok] = run;
  ASSERT_GE(rover_epochs.size(), 1000u);

  rtkdiff_replay::Replay rp(eph, 2, 1);
  struct Held {
    long long sec;
    std::unique_ptr<ddobs> dd;
  };
  std::vector<Held> history;  // the last 31 s of sets, oldest first
  const int lags[5] = {1, 5, 10, 20, 30};
  const double offset_enu[3] = {0.3, -0.35, 0.2};
  double pos[3], off[3], lin[3];
  ecef2pos(rover, pos);
  enu2ecef(pos, offset_enu, off);
  for (int a = 0; a < 3; ++a) lin[a] = rover[a] + off[a];

  int pairs = 0, delivered = 0;
  uint64_t digest = 1469598103934665603ull;  // of every call's outputs, to pin them across speed work
  auto fold = [&digest](const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) digest = (digest ^ b[i]) * 1099511628211ull;
  };
  std::vector<float_replay::Point> calls;  // status and displacement of every call, for the pinned digest
  std::vector<double> err, errh, erru;
  std::map<int, std::vector<double>> by_lag;
  auto cur = std::make_unique<ddobs>(), dat = std::make_unique<ddobs>();
  for (RawEpoch &r : rover_epochs) {
    const long long sec = llround(r.time.time + r.time.sec);
    auto it = bases.find(sec);
    if (it == bases.end()) {
      rp.rover_epoch(r);  // the rover's own slip bookkeeping still runs
      continue;
    }
    if (!rp.epoch(r, it->second, rover, base)) continue;
    for (const Held &h : history) {
      const int lag = static_cast<int>(sec - h.sec);
      if (std::find(lags, lags + 5, lag) == lags + 5) continue;
      *dat = *h.dd;
      *cur = rp.dd();
      cur->tdf.tdftime = cur->time;
      udddist(cur.get(), lin, 1);
      ++pairs;
      const int status = tdfprocess(rp.ssats(), nullptr, nullptr, 0, dat.get(), cur.get(), 10, 0, 0, 0, 0, 0, 0);
      fold(&status, sizeof status);
      fold(cur.get(), sizeof(ddobs));
      fold(dat.get(), sizeof(ddobs));
      float_replay::Point c;
      c.t = static_cast<double>(sec) + 1e-3 * lag;
      c.stat = status;
      if (status == 1) memcpy(c.xyz, cur->tdf.dx, sizeof c.xyz);
      calls.push_back(c);
      if (status != 1) continue;
      ++delivered;
      double enu[3];
      ecef2enu(pos, cur->tdf.dx, enu);
      const double e3 = sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
      err.push_back(e3);
      errh.push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
      erru.push_back(fabs(enu[2]));
      by_lag[lag].push_back(e3);
    }
    Held h{sec, std::make_unique<ddobs>(rp.dd())};
    h.dd->tdf.tdftime = h.dd->time;
    h.dd->diststat = 1;
    history.push_back(std::move(h));
    while (!history.empty() && history.front().sec < sec - 31) history.erase(history.begin());
  }
  double ss = 0;
  for (double e : err) ss += e * e;
  const double rms = err.empty() ? NAN : sqrt(ss / err.size());
  int below = 0;
  for (double e : err) below += e < 0.02;
  printf("M8P static, epoch pairs 1-30 s apart: %d pairs, %d delivered (%.1f %%)\n", pairs, delivered,
         pairs ? 100.0 * delivered / pairs : 0.0);
  printf("  |displacement| rms %.4f m, p50 %.4f m, p95 %.4f m, max %.4f m; horizontal p95 %.4f m, up p95 %.4f m\n",
         rms, quantile(err, 0.5), quantile(err, 0.95), quantile(err, 1.0), quantile(errh, 0.95),
         quantile(erru, 0.95));
  printf("  below 2 cm: %.1f %% of delivered, %.1f %% of all pairs\n", err.empty() ? 0 : 100.0 * below / err.size(),
         pairs ? 100.0 * below / pairs : 0.0);
  printf("  output digest %016llx, rounded %016llx\n", static_cast<unsigned long long>(digest),
         float_replay::rounded_digest(calls));
  for (auto &[lag, v] : by_lag)
    printf("  lag %2d s: %zu delivered, p50 %.4f m, p95 %.4f m\n", lag, v.size(), quantile(v, 0.5), quantile(v, 0.95));
  std::vector<double> short_lags = by_lag[1];
  short_lags.insert(short_lags.end(), by_lag[5].begin(), by_lag[5].end());
  printf("  lags 1 and 5 s: %zu delivered, p95 %.4f m\n", short_lags.size(), quantile(short_lags, 0.95));
  // Pinned: a change of any call's status or of a displacement by 0.1 mm or more changes it
  // (set it anew, and say why). Each call starts from copies of stored sets, so last-bit
  // differences between machines do not build up across the run.
  EXPECT_EQ(float_replay::rounded_digest(calls), 0x5c08fb8be1bda192ull);
  EXPECT_GE(pairs, 1000);
  EXPECT_GE(delivered, pairs * 95 / 100);
  // Single-frequency patch-antenna phase: a few millimetres per double difference, up to 2 cm
  // on the lowest satellite, growing with the interval.
  EXPECT_LT(quantile(short_lags, 0.95), bound("tdfd.m8p.short95"));
  EXPECT_LT(quantile(err, 0.95), bound("tdfd.m8p.p95"));
  EXPECT_GE(below, static_cast<int>(err.size() * 93 / 100));
  // The receiver's lock and half-cycle marks reach the sets: no displacement of a decimetre.
  EXPECT_LT(quantile(err, 1.0), bound("tdfd.m8p.max"));
}

}  // namespace
