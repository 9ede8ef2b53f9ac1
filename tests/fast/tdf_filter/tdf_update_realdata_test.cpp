// The TDF filter update on real epochs: the static 6 m M8P baseline (GPS L1), truth = the mean
// of the rover's own fixed solutions. The filter restarts every 30 s from a datum at the truth
// and is updated every epoch from a rover position 0.5 m off; the handed-out position T is
// compared with the truth.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/strategy.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;


double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 1e9 : v[static_cast<size_t>(q * (v.size() - 1))];
}
double rms(const std::vector<double> &v) {
  double s = 0;
  for (double x : v) s += x * x;
  return v.empty() ? 1e9 : sqrt(s / v.size());
}

struct Result {
  std::vector<double> h, u, fh, fu;  // every accepted epoch; the epochs handed out fixed
  int perturbed = 0, epochs = 0, accepted = 0, failed = 0, restarts = 0, fixed = 0, fixed_far = 0;
};

// One update from a rover position 0.3 m off per axis, and its error against the truth (ENU at
// the truth) into the result.
void update_and_take(Result &res, FtrFixInfo *t, ddobs *cur, Ssatlist *ssats, const double *rover,
                     const double *pos) {
  const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  getnewslip_as(&t->dd, cur, ssats);
  const double prior[3] = {rover[0] + 0.3, rover[1] - 0.3, rover[2] + 0.3};
  cur->diststat = 2;
  udddist(cur, prior, 2);
  res.epochs++;
  if (tdffilter_tdf_pro(t, cur, nullptr, pcov, pcov, nullptr, nullptr, nullptr) != 1) {
    res.failed++;
    return;
  }
  res.accepted++;
  double d[3], enu[3];
  for (int a = 0; a < 3; a++) d[a] = t->solpos[a] - rover[a];
  ecef2enu(pos, d, enu);
  res.h.push_back(hypot(enu[0], enu[1]));
  res.u.push_back(fabs(enu[2]));
  if (t->stat == 1) {
    res.fh.push_back(res.h.back());
    res.fu.push_back(res.u.back());
    res.fixed++;
    res.fixed_far += sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]) > 0.1;
  }
}

// Replays run 1; `extra` cycles are added to the rover phase of satellite `bad_sat` (-1: a
// non-reference satellite of the first epoch) from 5 s after every restart, without a slip
// flag: every such update sees the jump against its datum.
Result replay(double extra, int bad_sat) {
  Result res;
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  real_pairs::Run run = real_pairs::load();
  if (!run.ok) return res;
  auto &[rover, base, bases, rover_epochs, eph, ok] = run;
  rtkdiff_replay::Replay rp(eph, 2, 1);
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<RTKFast> fast(new RTKFast{});
  if (InitRTKFast(fast.get(), 0, 0) != 1) return res;
  FtrFixInfo *t = &fast->tdf;
  std::unique_ptr<ddobs> datum(new ddobs), cur(new ddobs);
  long long datum_sec = -1, first = -1;
  double pos[3];
  ecef2pos(rover, pos);
  for (RawEpoch &r : rover_epochs) {
    const long long sec = llround(r.time.time + r.time.sec);
    auto it = bases.find(sec);
    if (it == bases.end() || !rp.epoch(r, it->second, rover, base)) continue;
    if (first < 0) first = sec;
    *cur = rp.dd();
    if (bad_sat < 0 && cur->n > 1) bad_sat = cur->sd[cur->refidx[0] == 0 ? 1 : 0].sat;
    if (datum_sec < 0 || sec - datum_sec >= 30) {
      *datum = *cur;
      datum->diststat = 1;
      FtrFixInfo_Sim sim{};
      sim.dd = datum.get();
      reinittdffilter(t, &sim);
      datum_sec = sec;
      res.restarts++;
      continue;
    }
    if (bad_sat > 0 && sec - datum_sec >= 5)
      for (int i = 0; i < cur->n; i++)
        if (cur->sd[i].sat == bad_sat && cur->sd[i].fslot[0] >= 0) {
          cur->sd[i].L[cur->sd[i].fslot[0]] += extra;
          res.perturbed++;
        }
    update_and_take(res, t, cur.get(), rp.ssats(), rover, pos);
  }
  EndRTKFast(fast.get());
  return res;
}

void print(const char *name, const Result &r) {
  printf("%s: %d perturbed phases, %d epochs, %d accepted, %d failed, %d restarts, %d fixed (%d more than 10 cm off)\n", name, r.perturbed, r.epochs,
         r.accepted, r.failed, r.restarts, r.fixed, r.fixed_far);
  printf("  horizontal rms %.4f p95 %.4f max %.4f m; vertical rms %.4f p95 %.4f max %.4f m\n", rms(r.h),
         pct(r.h, 0.95), pct(r.h, 1.0), rms(r.u), pct(r.u, 0.95), pct(r.u, 1.0));
  printf("  fixed share %.3f; fixed: horizontal rms %.4f p95 %.4f max %.4f m; vertical rms %.4f p95 %.4f max %.4f m\n",
         r.accepted > 0 ? static_cast<double>(r.fixed) / r.accepted : 0.0, rms(r.fh), pct(r.fh, 0.95), pct(r.fh, 1.0),
         rms(r.fu), pct(r.fu, 0.95), pct(r.fu, 1.0));
}

// The handed-out T includes the float epochs after a lite restart (two refused fixing attempts
// in a row: without a prediction record the validation refuses a candidate as soon as more than
// a tenth of its residuals lie beyond 0.1 cycle), which reach 0.3 m horizontally and 0.46 m
// vertically; the fixed epochs keep to the truth at the centimetre.
void expect_fixed(const Result &r) {
  ASSERT_GE(r.fh.size(), 400u);
  EXPECT_GE(static_cast<double>(r.fixed) / r.accepted, 0.85);  // 0.896 measured
  EXPECT_LT(rms(r.fh), 0.0072);                                // 0.0055
  EXPECT_LT(pct(r.fh, 0.95), 0.016);                           // 0.0125
  EXPECT_LT(rms(r.fu), 0.0077);                                // 0.0059
  EXPECT_LT(pct(r.fu, 0.95), 0.017);                           // 0.0131
}

TEST(TdfUpdateRealData, M8pRun1RestartedEvery30s) {
  const Result r = replay(0.0, 0);
  if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
  print("M8P run 1, TDF filter restarted every 30 s", r);
  ASSERT_GE(r.accepted, 450);  // of 520 updates (38 restarts)
  expect_fixed(r);
  EXPECT_LT(pct(r.h, 0.95), 0.33);  // 0.257 measured
  EXPECT_LT(pct(r.u, 0.95), 0.57);  // 0.437
  EXPECT_EQ(r.fixed_far, 0);
}

// An unflagged whole cycle on one satellite is caught (excluded, then the satellite restarts):
// no fixed epoch goes astray. An unflagged half cycle is not: after the lite restart the float
// jumps come from the code, and 20 epochs are fixed 0.2 to 0.96 m off (the goal is none; the
// candidate validation has no prediction record to refuse them here).
TEST(TdfUpdateRealData, M8pRun1UnflaggedCycleOnOneSatellite) {
  const Result r = replay(1.0, -1);
  if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
  print("M8P run 1, +1 cycle unflagged on one satellite", r);
  ASSERT_GE(r.accepted + r.failed, 450);
  expect_fixed(r);
  EXPECT_EQ(r.fixed_far, 0);
  const Result h = replay(0.5, -1);
  print("M8P run 1, +0.5 cycle unflagged on one satellite", h);
  ASSERT_GE(h.accepted + h.failed, 450);
  ASSERT_GE(h.fixed, 100);      // 147 measured
  EXPECT_LE(h.fixed_far, 26);  // 20 measured
}

// The 5.4 km GEONET baseline (GPS, Galileo, BeiDou, QZSS on two frequencies), first static
// segment (about 35 s on the surveyed point): the filter restarts once, at the first epoch, from
// a datum at the surveyed point and is updated every second from a rover position 0.5 m off;
// from 30 s after the datum the ionosphere-free rows join.
TEST(TdfUpdateRealData, Geonet5kmFirstStaticSegment) {
  const auto &base = cssr_pairs::kBase;
  const auto &rover = cssr_pairs::kRover;
  auto [nav, re, be, bidx] = cssr_pairs::load();
  ASSERT_GT(nav.ephs.size(), 50u);
  ASSERT_EQ(re.size(), 360u);
  rtkdiff_replay::Replay rp(nav.ephs, 2, 2);
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<RTKFast> fast(new RTKFast{});
  ASSERT_EQ(InitRTKFast(fast.get(), 0, 0), 1);
  FtrFixInfo *t = &fast->tdf;
  std::unique_ptr<ddobs> datum(new ddobs), cur(new ddobs);
  double pos[3];
  ecef2pos(rover, pos);
  Result res;
  std::vector<double> h_if, u_if;
  long long t0 = -1;
  for (RawEpoch &r : re) {
    const long long sec = llround(r.time.time + r.time.sec);
    if (t0 >= 0 && sec - t0 > 34) break;  // on the surveyed point until about 35 s
    auto it = bidx.find(sec);
    if (it == bidx.end() || !rp.epoch(r, be[it->second], rover, base)) continue;
    *cur = rp.dd();
    if (t0 < 0) {
      *datum = *cur;
      datum->diststat = 1;
      FtrFixInfo_Sim sim{};
      sim.dd = datum.get();
      ASSERT_EQ(reinittdffilter(t, &sim), 1);
      t0 = sec;
      res.restarts++;
      continue;
    }
    const size_t before = res.h.size();
    update_and_take(res, t, cur.get(), rp.ssats(), rover, pos);
    if (res.h.size() > before && sec - t0 >= 30) h_if.push_back(res.h.back()), u_if.push_back(res.u.back());
  }
  EndRTKFast(fast.get());
  print("GEONET 5.4 km, first static segment, one restart at the first epoch", res);
  printf("  with ionosphere-free rows (30 s on): %zu epochs, horizontal max %.4f m, vertical max %.4f m\n",
         h_if.size(), pct(h_if, 1.0), pct(u_if, 1.0));
  ASSERT_GE(res.accepted, 30);
  ASSERT_GE(h_if.size(), 3u);
  EXPECT_GE(res.fixed, 30);  // 34 of 34 measured
  EXPECT_LT(pct(res.h, 1.0), 0.02);
  EXPECT_LT(pct(res.u, 1.0), 0.04);
  // The epochs with ionosphere-free rows, bounded near the measured 2.8 and 9.0 mm (a 5 cm bias
  // on those rows takes the vertical to 14 mm).
  EXPECT_LT(pct(h_if, 1.0), 0.0037);
  EXPECT_LT(pct(u_if, 1.0), 0.0117);
  EXPECT_EQ(res.fixed_far, 0);
}

}  // namespace
