// Slip detection on real carrier phase: the M8P base station's RTCM 3 stream (GPS and GLONASS
// L1, MSM7, 1 Hz, gappy) run through the per-satellite detector as base epochs, clean and with
// slips of known size injected at known epochs and satellites. The capture may not be copied
// into the project, so the test reads it from the shared data folder and skips without it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "base/records/convert.h"
#include "base/records/rtktc_opt.h"
#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/common/time.h"
#include "codec/object/object.h"
#include "estimation/slips/sat_slip.h"
#include "slip_fixture.h"

namespace {

using slip_test::List;

const char *kCapture = ORBILINK_SHARED_DATA_DIR "/jdesbonnet-m8p-rtk/run1-static/base-20181004-1236.rtcm3";

mqcodec_time g_clock{};
mqcodec_time fixed_clock() { return g_clock; }

// Base epochs as delivered, merged by time (a later delivery of a satellite replaces it).
struct Collector {
  nvxlib_rtktc_opt opt{};
  std::map<int64_t, std::map<int, obsd>> epochs;  // key: time in ms
  static void callback(void *user, int32_t, int32_t kind, void *record, void *) {
    if (kind != MQCODEC_KIND_OBS || !record) return;
    Collector *c = static_cast<Collector *>(user);
    obsd buf[64];
    obs list{0, 64, {}, buf};
    if (nvxlib_convert_obs(&c->opt, static_cast<nvxlib_gnss_obs *>(record), &list, 2) != 0) return;
    for (int i = 0; i < list.n; i++) {
      const obsd &o = buf[i];
      const int64_t key = o.time.time * 1000 + llround(o.time.sec * 1000.0);
      c->epochs[key][o.sat] = o;
    }
  }
};

std::vector<std::vector<obsd>> load_epochs() {
  std::ifstream f(kCapture, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return {};
  const double ep[6] = {2018, 10, 4, 12, 0, 0};
  g_clock = mqcodec_epoch2time(ep);
  mqcodec_replace_timeget(&fixed_clock);
  Collector c;
  nvxlib_init_rtktc_opt_default(&c.opt);
  c.opt.navsys = NVX_SYS_GPS | NVX_SYS_GLO;
  mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(nullptr);
  obj->ops.decode(obj, bytes.data(), static_cast<int32_t>(bytes.size()), &c, &Collector::callback);
  mqcodec_get_rtcm_allocator()->free(obj);
  mqcodec_replace_timeget(nullptr);
  std::vector<std::vector<obsd>> out;
  for (auto &[key, sats] : c.epochs) {
    out.emplace_back();
    for (auto &[sat, o] : sats) out.back().push_back(o);
  }
  return out;
}

struct Injection {
  int epoch, sat;
  double cycles;
};

// The high-rate test compares fourth differences of samples taken at equal steps; across the
// capture's gaps (and its 1 ms time-tag steps) the sample spacing is uneven and no satellite
// can be cleared. A window of five samples exactly 1 s apart is testable.
bool even_window(const double *tow) {
  for (int i = 1; i < NVX_SFHIGH_LEN; i++)
    if (fabs(tow[i] - tow[i - 1] - 1.0) > 1e-4) return false;
  return true;
}

// (epoch index, satellite, slot) of every flag raised, and per epoch the satellites whose
// buffers held a testable window.
struct Flagged {
  std::set<std::tuple<int, int, int>> flags;
  std::vector<std::set<int>> testable;
};

Flagged run(const std::vector<std::vector<obsd>> &epochs, const std::vector<Injection> &inj) {
  List list;
  const prcopt opt = slip_test::options(1);
  Flagged r;
  for (size_t e = 0; e < epochs.size(); e++) {
    std::vector<obsd> obs = epochs[e];
    for (obsd &o : obs)
      for (const Injection &in : inj)
        if (o.sat == in.sat && static_cast<int>(e) >= in.epoch && o.bandidx[0] >= 0) o.L[o.bandidx[0]] += in.cycles;
    list.enter(obs, 2);
    EXPECT_EQ(cycleslipdetect_ee_st(&opt, list.get(), obs.data(), static_cast<int>(obs.size()), nullptr, 2, 0), 1);
    r.testable.emplace_back();
    for (const obsd &o : obs) {
      const ssat *s = list.entry(o.sat);
      for (int k = 0; k < 5; k++)
        if (s->slip_base[k]) r.flags.emplace(static_cast<int>(e), o.sat, k);
      if (s->sfhigh_base[0].n == 5 && even_window(s->sfhigh_base[0].tow)) r.testable.back().insert(o.sat);
    }
  }
  return r;
}

// Epoch indices and times of week at which a satellite is observed.
std::vector<std::pair<int, double>> appearances(const std::vector<std::vector<obsd>> &epochs, int sat) {
  std::vector<std::pair<int, double>> out;
  for (size_t e = 0; e < epochs.size(); e++)
    for (const obsd &o : epochs[e])
      if (o.sat == sat) out.emplace_back(static_cast<int>(e), time2gpst(o.time, nullptr));
  return out;
}

// From epoch `from` on, the first epoch at which a satellite of the system closes an even
// window of its own samples and is seen four more times; the satellite into *sat.
int pick(const std::vector<std::vector<obsd>> &epochs, int from, int sys, int skip, int *sat) {
  std::set<int> sats;
  for (const auto &ep : epochs)
    for (const obsd &o : ep)
      if (satsys(o.sat, nullptr) == sys && o.sat != skip) sats.insert(o.sat);
  int best = -1;
  for (int s : sats) {
    const auto a = appearances(epochs, s);
    for (size_t i = 4; i + 4 < a.size(); i++) {
      if (a[i].first < from) continue;
      double tow[NVX_SFHIGH_LEN];
      for (int q = 0; q < NVX_SFHIGH_LEN; q++) tow[q] = a[i - 4 + q].second;
      if (!even_window(tow)) continue;
      if (best < 0 || a[i].first < best) {
        best = a[i].first;
        *sat = s;
      }
      break;
    }
  }
  return best;
}

TEST(RealSlip, BaseStationCarrierPhase) {
  const std::vector<std::vector<obsd>> epochs = load_epochs();
  if (epochs.empty()) GTEST_SKIP() << "capture not available: " << kCapture;
  ASSERT_GT(epochs.size(), 300u);

  // Clean data: flags on satellites whose buffers are full are false alarms.
  const Flagged clean = run(epochs, {});
  int false_alarms[2] = {0, 0}, tested[2] = {0, 0};  // GPS, GLONASS
  for (size_t e = 0; e < epochs.size(); e++)
    for (int sat : clean.testable[e]) tested[satsys(sat, nullptr) == NVX_SYS_GLO]++;
  for (const auto &[e, sat, k] : clean.flags) {
    if (!clean.testable[e].count(sat)) continue;
    false_alarms[satsys(sat, nullptr) == NVX_SYS_GLO]++;
    printf("clean flag: epoch %d sat %d slot %d\n", e, sat, k);
  }
  printf("epochs %zu; satellite-epochs tested GPS %d, GLONASS %d; false alarms GPS %d, GLONASS %d\n", epochs.size(),
         tested[0], tested[1], false_alarms[0], false_alarms[1]);

  // Injected slips: each must be flagged at its epoch on its satellite and slot 0, and the
  // only new flags are on that satellite in the four epochs whose windows hold the step.
  const int n = static_cast<int>(epochs.size());
  int s1 = 0, s2 = 0, s3 = 0;
  const int e1 = pick(epochs, n / 4, NVX_SYS_GPS, 0, &s1);
  const int e2 = pick(epochs, n / 2, NVX_SYS_GPS, s1, &s2);
  const int e3 = pick(epochs, 3 * n / 4, NVX_SYS_GLO, 0, &s3);
  ASSERT_TRUE(e1 > 0 && e2 > 0 && e3 > 0);
  const std::vector<Injection> inj = {{e1, s1, 1.0}, {e2, s2, 0.5}, {e3, s3, 1.0}};
  const Flagged slipped = run(epochs, inj);
  int detected = 0;
  for (const Injection &in : inj) {
    // Flagged with the slip, and cleared at that epoch in the clean data.
    const bool clean_there = clean.flags.count({in.epoch, in.sat, 0}) != 0;
    EXPECT_FALSE(clean_there) << "sat " << in.sat << " epoch " << in.epoch;
    const bool hit = !clean_there && slipped.flags.count({in.epoch, in.sat, 0}) != 0;
    detected += hit;
    printf("injected %.1f cycle on sat %d at epoch %d: %s\n", in.cycles, in.sat, in.epoch, hit ? "flagged" : "missed");
    EXPECT_TRUE(hit) << "sat " << in.sat << " epoch " << in.epoch;
  }
  int extra[2] = {0, 0}, lost = 0;  // GPS, GLONASS
  for (const auto &f : slipped.flags) {
    if (clean.flags.count(f)) continue;
    const auto &[e, sat, k] = f;
    bool explained = false;
    for (const Injection &in : inj) explained |= sat == in.sat && k == 0 && e >= in.epoch && e <= in.epoch + 3;
    if (!explained) {
      extra[satsys(sat, nullptr) == NVX_SYS_GLO]++;
      printf("unexplained flag: epoch %d sat %d slot %d\n", e, sat, k);
    }
  }
  for (const auto &f : clean.flags) lost += !slipped.flags.count(f);
  printf("detected %d of %zu; new flags on other satellites GPS %d, GLONASS %d; clean flags lost %d\n", detected,
         inj.size(), extra[0], extra[1], lost);
  // A slipped satellite drops out of its neighbours' agreeing comparisons: with the capture's
  // few GLONASS satellites per even window that can leave one neighbour uncleared.
  EXPECT_EQ(extra[0], 0);
  EXPECT_LE(extra[1], 2);
  // Whole base epochs (every multi-message epoch delivered): 8 of 317 GPS satellite-epochs
  // flagged on the clean stream, listed above.
  EXPECT_LE(false_alarms[0], tested[0] / 25);
  EXPECT_LE(false_alarms[1], tested[1] / 10);
}

}  // namespace
