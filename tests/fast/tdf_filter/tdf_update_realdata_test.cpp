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
#include "rtk/differencing/diff_replay.h"

namespace {

using replay_inputs::RawEpoch;

const std::string kM8p = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";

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
  std::vector<double> h, u;
  int perturbed = 0, epochs = 0, accepted = 0, failed = 0, restarts = 0, fixed = 0, fixed_far = 0;
};

// Replays run 1; `extra` cycles are added to the rover phase of satellite `bad_sat` (-1: a
// non-reference satellite of the first epoch) from 5 s after every restart, without a slip
// flag: every such update sees the jump against its datum.
Result replay(double extra, int bad_sat) {
  Result res;
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(kM8p + "rover-20181004-1237.ubx.gz");
  double rover[3];
  if (ubx.empty() || !rtkdiff_replay::fixed_mean(kM8p + "rover-gga-solution.csv", rover)) return res;
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  double base[3] = {0, 0, 0};
  std::map<long long, RawEpoch> bases = rtkdiff_replay::rtcm3_epochs(kM8p + "base-20181004-1236.rtcm3", base);
  const std::vector<mqcodec_eph> eph = replay_inputs::sfrbx_ephemerides(ubx);
  std::vector<RawEpoch> rover_epochs = replay_inputs::ubx_epochs(ubx);
  rtkdiff_replay::Replay rp(eph, 2, 1);
  SetVKTGnssUltimateStrategy();
  std::unique_ptr<RTKFast> fast(new RTKFast{});
  if (InitRTKFast(fast.get(), 0, 0) != 1) return res;
  FtrFixInfo *t = &fast->tdf;
  std::unique_ptr<ddobs> datum(new ddobs), cur(new ddobs);
  long long datum_sec = -1, first = -1;
  double pos[3];
  ecef2pos(rover, pos);
  const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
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
    getnewslip_as(&t->dd, cur.get(), rp.ssats());
    const double prior[3] = {rover[0] + 0.3, rover[1] - 0.3, rover[2] + 0.3};
    cur->diststat = 2;
    udddist(cur.get(), prior, 2);
    res.epochs++;
    if (tdffilter_tdf_pro(t, cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr) != 1) {
      res.failed++;
      continue;
    }
    res.accepted++;
    double d[3], enu[3];
    for (int a = 0; a < 3; a++) d[a] = t->solpos[a] - rover[a];
    ecef2enu(pos, d, enu);
    res.h.push_back(hypot(enu[0], enu[1]));
    res.u.push_back(fabs(enu[2]));
    if (t->stat == 1) {
      res.fixed++;
      res.fixed_far += sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]) > 0.1;
    }
  }
  EndRTKFast(fast.get());
  return res;
}

void print(const char *name, const Result &r) {
  printf("%s: %d perturbed phases, %d epochs, %d accepted, %d failed, %d restarts, %d fixed (%d more than 10 cm off)\n", name, r.perturbed, r.epochs,
         r.accepted, r.failed, r.restarts, r.fixed, r.fixed_far);
  printf("  horizontal rms %.4f p95 %.4f max %.4f m; vertical rms %.4f p95 %.4f max %.4f m\n", rms(r.h),
         pct(r.h, 0.95), pct(r.h, 1.0), rms(r.u), pct(r.u, 0.95), pct(r.u, 1.0));
}

TEST(TdfUpdateRealData, M8pRun1RestartedEvery30s) {
  const Result r = replay(0.0, 0);
  if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
  print("M8P run 1, TDF filter restarted every 30 s", r);
  ASSERT_GE(r.accepted, 450);  // of 520 updates (38 restarts)
  EXPECT_LT(pct(r.h, 0.95), 0.02);
  EXPECT_LT(pct(r.u, 0.95), 0.04);
  EXPECT_EQ(r.fixed_far, 0);
}

TEST(TdfUpdateRealData, M8pRun1UnflaggedCycleOnOneSatellite) {
  for (double extra : {1.0, 0.5}) {
    const Result r = replay(extra, -1);
    if (r.epochs == 0) GTEST_SKIP() << "shared data absent";
    print(extra == 1.0 ? "M8P run 1, +1 cycle unflagged on one satellite" : "M8P run 1, +0.5 cycle unflagged on one satellite", r);
    ASSERT_GE(r.accepted + r.failed, 450);
    EXPECT_EQ(r.fixed_far, 0);
    // The float T keeps to the truth in 95 % of the epochs (1.7 cm measured both ways); single
    // epochs take up to half a metre before the outlier passes catch the jump.
    EXPECT_LT(pct(r.h, 0.95), 0.022);
    EXPECT_LT(pct(r.u, 0.95), 0.023);
  }
}

}  // namespace
