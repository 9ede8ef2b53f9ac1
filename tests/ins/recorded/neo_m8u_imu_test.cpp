// The raw IMU records of a recorded u-blox NEO-M8U log (a dead-reckoning receiver at rest on a
// desk): decoded from the UBX frames (the shared frame collector, the Fletcher checksum and the
// ESF-RAW field layout written out here), checked against the log's independent decode (.chk),
// then levelled by the fast alignment and watched by the standstill detector.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "../ins_fixture.h"
#include "esf_raw.h"
#include "ins/align/insalign.h"
#include "ins/kinestate/kinestate.h"

namespace {
using esf_raw::Raw;
using esf_raw::decode;
using esf_raw::path;
using esf_raw::read_file;

double field(const std::string &line, const char *key) {
  const size_t p = line.find(std::string("\"") + key + "\":");
  return p == std::string::npos ? NAN : atof(line.c_str() + p + strlen(key) + 3);
}

// Engine input of a sample as the intake would make it: specific force in g and rate in deg/s
// in sensor axes, then the axis map (x, -y, -z: the sensor's z points up) into internal units.
ins_imud engine_sample(const Raw &r, long k) {
  ins_imud u{};
  u.time = timeadd(ins_sim::epoch0(), k * 0.01);
  u.valid = 1;
  const int shift[3] = {1, -2, -3};
  for (int i = 0; i < 3; ++i) {
    const int a = abs(shift[i]) - 1;
    const double s = shift[i] > 0 ? 1.0 : -1.0;
    u.acc[i] = s * 9.80665 * (r.acc[a] / 9.80665);
    u.gyro[i] = s * 0.0174532925199433 * r.gyro[a];
  }
  return u;
}

class NeoM8u : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = read_file(path("ublox-neo-m8u.log"));
    ASSERT_FALSE(bytes_.empty()) << "bundled NEO-M8U log missing";
    frames_ = decode(bytes_, &raw_);
    for (const auto &kv : raw_)
      if (kv.second.have == 63) samples_.push_back(kv.second);
  }
  std::vector<uint8_t> bytes_;
  std::map<uint32_t, Raw> raw_;
  std::vector<Raw> samples_;
  int frames_ = 0;
};

TEST_F(NeoM8u, RawImuMatchesTheIndependentDecode) {
  printf("ESF-RAW: %d frames, %zu time tags, %zu complete samples = %.2f s at 100 Hz\n", frames_, raw_.size(),
         samples_.size(), samples_.size() / 100.0);
  EXPECT_NEAR(samples_.size() / 100.0, 2.9, 0.1);
  FILE *f = fopen(path("ublox-neo-m8u.log.chk").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[1024];
  int compared = 0;
  std::map<uint32_t, int> listed;
  while (fgets(line, sizeof line, f)) {
    const std::string l(line);
    if (l.find("UBX-ESF-RAW") == std::string::npos) continue;
    ++listed[static_cast<uint32_t>(field(l, "timeTag"))];
    const auto it = raw_.find(static_cast<uint32_t>(field(l, "timeTag")));
    ASSERT_NE(it, raw_.end()) << l;
    const char *acc[3] = {"acc_x", "acc_y", "acc_z"}, *gyr[3] = {"gyro_x", "gyro_y", "gyro_z"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(it->second.acc[i], field(l, acc[i]), 5.001e-6) << l;
      EXPECT_NEAR(it->second.gyro[i], field(l, gyr[i]), 5.001e-6) << l;
    }
    ++compared;
  }
  fclose(f);
  // The independent decode lists overlapping groups: deduplicated by time tag it holds the
  // same samples.
  printf("independent decode: %d ESF-RAW lines, %zu distinct time tags\n", compared, listed.size());
  EXPECT_EQ(listed.size(), samples_.size());
}

// Roll and pitch of the fast alignment equal a levelling of the mean specific force of the
// window it was given, computed here by the arcsine form.
TEST_F(NeoM8u, FastAlignmentLevelsLikeTheMeanSpecificForce) {
  ASSERT_GE(samples_.size(), 100u);
  inscfg c = ins_fix::internal_cfg(100);
  insecef *mech = nvxlib_create_insecef();
  ins_kinestate *ks = nvxlib_create_ins_kinestate(mech, &c);
  insalign *al = nvxlib_create_insalign(&c, ks);
  ins_vector *window = ins_vector_create(sizeof(ins_imud));
  double mean[3] = {0, 0, 0};
  const size_t first = samples_.size() - 100;
  for (size_t k = first; k < samples_.size(); ++k) {
    const ins_imud u = engine_sample(samples_[k], static_cast<long>(k));
    ins_vector_push_back(window, &u);
    for (int i = 0; i < 3; ++i) mean[i] += u.acc[i] / 100.0;
  }
  ins_sim::Motion desk;
  desk.lat = 51.5910173 * ins_sim::kDeg;
  desk.lon = -0.024636 * ins_sim::kDeg;
  const navsol s = ins_sim::solution(desk, samples_.size() * 0.01);
  ASSERT_EQ(nvxlib_insalign_fast(al, &s, window), 0);
  const double g = sqrt(mean[0] * mean[0] + mean[1] * mean[1] + mean[2] * mean[2]);
  const double pitch = asin(mean[0] / g), roll = atan2(-mean[1], -mean[2]);
  printf("fast alignment: roll %.4f deg pitch %.4f deg (levelling %.4f, %.4f), |f| %.4f m/s^2\n",
         al->result.att[0] / ins_sim::kDeg, al->result.att[1] / ins_sim::kDeg, roll / ins_sim::kDeg,
         pitch / ins_sim::kDeg, g);
  EXPECT_NEAR(al->result.att[0] / ins_sim::kDeg, roll / ins_sim::kDeg, 0.01);
  EXPECT_NEAR(al->result.att[1] / ins_sim::kDeg, pitch / ins_sim::kDeg, 0.01);
  ins_vector_release(window);
  nvxlib_release_insalign(al);
  nvxlib_release_ins_kinestate(ks);
  nvxlib_release_insecef(mech);
}

// The detector over the log and over a 30 s loop of it: the low-pass filter's settling outlasts
// the 2.9 s log, the loop reaches standstill.
TEST_F(NeoM8u, StandstillOverTheLogAndOverALoop) {
  inscfg c = ins_fix::internal_cfg(100);
  insecef *mech = nvxlib_create_insecef();
  ins_kinestate *ks = nvxlib_create_ins_kinestate(mech, &c);
  long entered = -1, left = -1;
  const long n = 3000;
  for (long k = 0; k < n; ++k) {
    const ins_imud u = engine_sample(samples_[k % samples_.size()], k);
    nvxlib_ins_kinestate_prc(ks, &u, nullptr, nullptr);
    if (ks->is_static && entered < 0) entered = k;
    if (!ks->is_static && entered >= 0 && left < 0) left = k;
  }
  printf("standstill: %s within the log (%zu samples); loop: entered at %.2f s, %s\n",
         entered >= 0 && entered < static_cast<long>(samples_.size()) ? "entered" : "not entered", samples_.size(),
         entered / 100.0, left < 0 ? "held to 30 s" : ("left at " + std::to_string(left / 100.0) + " s").c_str());
  EXPECT_GE(entered, static_cast<long>(samples_.size()));
  EXPECT_GT(entered, 0);
  EXPECT_LT(entered, 800);
  nvxlib_release_ins_kinestate(ks);
  nvxlib_release_insecef(mech);
}

}  // namespace
