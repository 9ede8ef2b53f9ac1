// The M8P short-baseline capture (run 1, both receivers static, base RTCM 3, rover RXM-RAWX)
// through the RTK controller in the server's order, against the mean of the rover's own fixed
// solutions. Read from the shared data folder; skipped without it.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "control/rtktc/rtktc_replay.h"
#include "tests/replay/figures.h"
#include "tests/replay/sets.h"

namespace {

using rtktc_replay::Options;
using rtktc_replay::Result;

Result replay(real_pairs::Run &run, const Options &o, const double *truth = nullptr) {
  Result r;
  rtktc_replay::Run ctl(run.eph, run.base, o);
  for (replay_inputs::RawEpoch &rov : run.rovers) ctl.epoch(rov, run.base_of(rov), truth ? truth : run.rover, &r);
  return r;
}

// A second truth of the same receiver: the mean of its own navigation solutions (UBX NAV-SOL,
// ECEF in whole centimetres) over the epochs its GGA reports RTK-fixed. The GGA heights are
// rounded to 0.1 m (1110 of 1121 fixed rows read 11.8 m above the geoid, the separation
// 56.0 m), which leaves the GGA mean's height some centimetres off; NAV-SOL is not rounded so.
bool navsol_fixed_mean(double *ecef) {
  const std::vector<uint8_t> b = replay_inputs::gunzip(real_pairs::folder() + "rover-20181004-1237.ubx.gz");
  std::map<long long, std::array<double, 3>> sol;  // by UTC second of the day
  for (size_t i = 0; i + 8 <= b.size();) {
    if (b[i] != 0xb5 || b[i + 1] != 0x62) { ++i; continue; }
    const size_t len = b[i + 4] | static_cast<size_t>(b[i + 5]) << 8;
    if (i + 8 + len > b.size()) break;
    uint8_t ca = 0, cb = 0;
    for (size_t k = i + 2; k < i + 6 + len; ++k) ca = static_cast<uint8_t>(ca + b[k]), cb = static_cast<uint8_t>(cb + ca);
    if (ca != b[i + 6 + len] || cb != b[i + 7 + len]) { ++i; continue; }
    if (b[i + 2] == 0x01 && b[i + 3] == 0x06 && len == 52) {
      auto i4 = [&](size_t o) {
        const uint8_t *q = &b[i + 6 + o];
        return static_cast<int32_t>(q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24);
      };
      const long long tow = static_cast<uint32_t>(i4(0)) / 1000;
      const long long utc = ((tow - 18) % 86400 + 86400) % 86400;  // GPS-UTC 18 s in 2018
      sol[utc] = {i4(12) / 100.0, i4(16) / 100.0, i4(20) / 100.0};
    }
    i += 8 + len;
  }
  std::ifstream in(real_pairs::folder() + "rover-gga-solution.csv");
  std::string line;
  double s[3] = {0, 0, 0};
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::stringstream ss(line);
    std::string f[6];
    for (int k = 0; k < 6 && std::getline(ss, f[k], ','); ++k) {
    }
    if (f[5] != "4" || f[0].size() < 6) continue;
    const long long hms = std::stoll(f[0].substr(0, 6));
    auto it = sol.find(hms / 10000 * 3600 + hms / 100 % 100 * 60 + hms % 100);
    if (it == sol.end()) continue;
    for (int k = 0; k < 3; ++k) s[k] += it->second[k];
    ++n;
  }
  if (n < 1000) return false;  // the capture has 1121 fixed rows
  for (int k = 0; k < 3; ++k) ecef[k] = s[k] / n;
  return true;
}

// What every run delivers: a final solution for nearly every epoch, no refusal, and the
// solutions' accuracy. No fix reaches the final solution yet (the fast result and the fixing are
// not built), so the milestone's 3 cm / 5 cm after the first fix is not asserted; the run prints
// the shares and the figures by status.
void check(const Result &r) {
  ASSERT_EQ(r.epochs, 1205);
  EXPECT_EQ(r.refused, 0);
  EXPECT_EQ(r.dropped, 0);
  EXPECT_GE(r.solutions(), 1175);  // measured 1177
  EXPECT_LE(Result::rms(r.all(r.h)), replay_figures::bound("rtktc.m8p.h"));
  EXPECT_LE(Result::rms(r.all(r.v)), replay_figures::bound("rtktc.m8p.v"));
  EXPECT_GE(r.navsol_ok, r.solutions());
}

class RtktcM8p : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = real_pairs::load();
    if (!run_.ok) GTEST_SKIP() << "shared data absent";
  }
  const rtcm3_test::ClockGuard clock_{2018, 10, 4};
  real_pairs::Run run_;
};

TEST_F(RtktcM8p, FiltersEverySecond) {
  const Result r = replay(run_, Options{});
  r.print("M8P, filters every epoch");
  check(r);
}

// The same run against the receiver's unrounded solutions: the steady -3 cm vertical offset
// against the GGA mean is that mean's rounding (the two truths agree within 1 mm horizontally
// and are 3.9 cm apart vertically). After the first fix 95 % of the solutions within 3 cm
// horizontally and 5 cm vertically (the goals; measured H p95 0.020, V p95 0.024 m).
TEST_F(RtktcM8p, FiltersEverySecondAgainstTheReceiversOwnEcefSolution) {
  double truth[3];
  ASSERT_TRUE(navsol_fixed_mean(truth));
  double pos[3], d[3], enu[3];
  ecef2pos(run_.rover, pos);
  for (int i = 0; i < 3; ++i) d[i] = truth[i] - run_.rover[i];
  ecef2enu(pos, d, enu);
  printf("NAV-SOL mean minus GGA mean: E %.4f N %.4f U %.4f m\n", enu[0], enu[1], enu[2]);
  EXPECT_LT(hypot(enu[0], enu[1]), 0.005);
  const Result r = replay(run_, Options{}, truth);
  r.print("M8P, filters every epoch, against NAV-SOL");
  ASSERT_GE(r.h_after.size(), 1000u);
  EXPECT_LE(Result::p95(r.h_after), replay_figures::bound("rtktc.m8p.navsol.h95"));
  EXPECT_LE(Result::p95(r.v_after), replay_figures::bound("rtktc.m8p.navsol.v95"));
}

TEST_F(RtktcM8p, FiltersEveryFifthEpoch) {
  Options o;
  o.filter_every = 5;
  const Result r = replay(run_, o);
  r.print("M8P, filters every 5th epoch");
  check(r);
}

TEST_F(RtktcM8p, PushMode) {
  Options o;
  o.push = true;
  const Result r = replay(run_, o);
  r.print("M8P, push mode");
  check(r);
}

}  // namespace
