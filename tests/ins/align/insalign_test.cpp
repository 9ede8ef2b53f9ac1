// Alignment on simulated IMUs and solutions: levelling, the velocity-aided Wahba solution on an
// accelerating turn, the proper rotation where U V^T is a reflection, the standstill give-up,
// and the rules of the track and dual-antenna methods.
#include "ins/align/insalign.h"

#include <gtest/gtest.h>
#include <math.h>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "estimation/ins/ins_test_util.h"
#include "estimation/ins/ins_utils.h"
#include "ins/align/wahba.hpp"

namespace {

using ins_sim::kDeg;
using ins_sim::M3;
using ins_sim::V3;

struct Align {
  inscfg c = ins_fix::internal_cfg(100);
  insecef *mech = nvxlib_create_insecef();
  ins_kinestate *ks = nullptr;
  insalign *al = nullptr;
  explicit Align(void (*setup)(inscfg *) = nullptr) {
    if (setup) setup(&c);
    ks = nvxlib_create_ins_kinestate(mech, &c);
    al = nvxlib_create_insalign(&c, ks);
  }
  ~Align() {
    nvxlib_release_insalign(al);
    nvxlib_release_ins_kinestate(ks);
    nvxlib_release_insecef(mech);
  }
};

double wrap_deg(double a) { return remainder(a, 360.0); }

// Roll and pitch of static IMUs up to +-30 degrees from the mean specific force, within 0.01
// degrees of the simulator's attitude against the local level.
TEST(InsAlign, LevellingOfStaticImus) {
  const double cases[][2] = {{30, 0}, {-30, 0}, {0, 30}, {0, -30}, {30, 30}, {-30, -30}, {30, -30}, {-12, 25}};
  for (const auto &cs : cases) {
    ins_sim::Motion m;
    m.roll0 = cs[0] * kDeg;
    m.pitch0 = cs[1] * kDeg;
    m.yaw0 = 1.3;
    ins_sim::Errors e;
    e.vrw = {5e-4, 5e-4, 5e-4};
    ins_sim::Imu imu(m, 100.0, e, 3);
    ins_vector *v = ins_vector_create(sizeof(ins_imud));
    for (long k = 1; k <= 100; ++k) {
      const ins_imud u = imu.sample(k);
      ins_vector_push_back(v, &u);
    }
    Align a;
    const navsol s = ins_sim::solution(m, 1.0);
    ASSERT_EQ(nvxlib_insalign_fast(a.al, &s, v), 0);
    ASSERT_EQ(a.al->aligned, 1);
    EXPECT_NEAR(a.al->result.att[0] / kDeg, cs[0], 0.01);
    EXPECT_NEAR(a.al->result.att[1] / kDeg, cs[1], 0.01);
    ins_vector_release(v);
  }
}

// Velocity-aided Wahba alignment on an accelerating turn: 100 Hz samples, 1 Hz solutions.
TEST(InsAlign, WahbaOnAnAcceleratingTurnFindsTheYaw) {
  ins_test::LogCapture log;
  Align a([](inscfg *c) { c->method_align_velaid = 1; });
  ins_sim::Motion m;
  m.s0 = 2.0;
  m.acc = 0.4;
  m.turn = 0.12;
  m.psi0 = 0.7;
  m.yaw0 = 0.05;  // a small crab angle between heading and track
  ins_sim::Errors e;
  e.vrw = {1e-3, 1e-3, 1e-3};
  e.arw = {5e-5, 5e-5, 5e-5};
  ins_sim::Imu imu(m, 100.0, e, 11);
  int done_at = -1;
  for (long k = 0; k <= 3000 && done_at < 0; ++k) {
    const ins_imud u = imu.sample(k);
    const navsol s = ins_sim::solution(m, k / 100.0);
    const bool with_sol = k % 100 == 0;
    if (nvxlib_insalign_prc(a.al, &u, with_sol ? &s : nullptr, nullptr)) done_at = static_cast<int>(k / 100);
  }
  ASSERT_GT(done_at, 0);
  EXPECT_TRUE(log.saw("finish align by velocity aid wuhba method"));
  const insalign_result truth = ins_fix::truth_result(m, done_at);
  const double err = wrap_deg((a.al->result.att[2] - truth.att[2]) / kDeg);
  printf("Wahba alignment after %d solutions: yaw error %.3f deg\n", done_at, err);
  EXPECT_LT(fabs(err), 1.0);
}

// B = C diag(1, 0.5, -0.01): U V^T is a reflection; the answer is the proper rotation C.
TEST(InsAlign, WahbaReturnsTheProperRotationWhereUVtReflects) {
  const M3 C = ins_sim::mul(ins_sim::cbn(0.3, -0.2, 1.1), ins_sim::rv2dcm(V3{0.1, 0.0, 0.0}));
  const M3 S = {1, 0, 0, 0, 0.5, 0, 0, 0, -0.01};
  const M3 B = ins_sim::mul(C, S);
  double out[9], smin;
  ASSERT_TRUE(orbilink::align::wahba_solve(B.data(), out, &smin));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], C[i], 1e-9) << i;
  EXPECT_NEAR(smin, 0.01, 1e-9);
  // trace(C^T B) beats the reflection's.
  double tr = 0.0;
  for (int i = 0; i < 9; ++i) tr += out[i] * B[i];
  EXPECT_NEAR(tr, 1.49, 1e-9);
}

// At standstill the vectors are all vertical: the method keeps collecting and gives up at 25.
TEST(InsAlign, WahbaAtStandstillGivesUpAtTwentyFivePairs) {
  ins_test::LogCapture log;
  Align a([](inscfg *c) { c->method_align_velaid = 1; });
  ins_sim::Motion m;
  ins_sim::Imu imu(m, 100.0);
  int gave_up = -1;
  for (long k = 0; k <= 3000 && gave_up < 0; ++k) {
    const ins_imud u = imu.sample(k);
    navsol s = ins_sim::solution(m, k / 100.0);
    nvxlib_insalign_prc(a.al, &u, k % 100 == 0 ? &s : nullptr, nullptr);
    if (log.saw("failed to align(most because of static)")) gave_up = static_cast<int>(k / 100);
  }
  EXPECT_EQ(gave_up, 25);  // the start solution, then 25 pairs
  EXPECT_EQ(a.al->aligned, 0);
}

// The track method: 10 km/h unless set, 15 candidates within 10 degrees, the install yaw added;
// a solution without position is passed over and leaves the window usable.
TEST(InsAlign, TrackMethodThresholdAndZeroPosition) {
  Align a([](inscfg *c) {
    c->method_align_velyaw = 1;
    c->install_imu2car[2] = 0.1;
  });
  ins_sim::Motion slow;
  slow.s0 = 2.7;  // below 10 km/h
  slow.psi0 = 1.0;
  ins_sim::Imu imu(slow, 100.0);
  for (int k = 1; k <= 30; ++k) {
    const ins_imud u = imu.sample(k);
    const navsol s = ins_sim::solution(slow, k / 100.0);
    EXPECT_EQ(nvxlib_insalign_prc(a.al, &u, &s, nullptr), 0);
  }
  ins_sim::Motion fast = slow;
  fast.s0 = 3.0;
  int n = 0;
  for (int k = 31; k <= 60 && !a.al->aligned; ++k, ++n) {
    const ins_imud u = imu.sample(k);
    navsol s = ins_sim::solution(fast, k / 100.0);
    if (n == 5) s.pos[0] = s.pos[1] = s.pos[2] = 0.0;
    nvxlib_insalign_prc(a.al, &u, &s, nullptr);
  }
  ASSERT_EQ(a.al->aligned, 1);
  EXPECT_EQ(n, 17);  // 16 candidates, one solution passed over
  EXPECT_NEAR(a.al->result.att[2], 1.0 + 0.1, 1e-3);
  EXPECT_NEAR(a.al->result.std_att[2], 5.0 * kDeg, 1e-12);
}

TEST(InsAlign, DualAntennaZeroStdClearsTheWindow) {
  ins_test::LogCapture log;
  Align a([](inscfg *c) { c->method_align_2ant = 1; });
  ins_sim::Motion m;
  ins_sim::Imu imu(m, 100.0);
  for (int k = 1; k <= 60; ++k) {
    const ins_imud u = imu.sample(k);
    navsol s = ins_sim::solution(m, k / 100.0);
    s.att[2] = 0.5;
    s.std_att[2] = k == 40 ? 0.0 : 0.01;
    nvxlib_insalign_prc(a.al, &u, &s, nullptr);
  }
  EXPECT_TRUE(log.saw("navsol ant2 yaw std is zero or more than 10 deg!"));
  EXPECT_EQ(a.al->aligned, 0);  // 20 headings since the clearing
  for (int k = 61; k <= 100 && !a.al->aligned; ++k) {
    const ins_imud u = imu.sample(k);
    navsol s = ins_sim::solution(m, k / 100.0);
    s.att[2] = 0.5;
    s.std_att[2] = 0.01;
    nvxlib_insalign_prc(a.al, &u, &s, nullptr);
  }
  EXPECT_EQ(a.al->aligned, 1);
  EXPECT_TRUE(log.saw("finish align by 2ant method"));
}

// An all-zero solution position cancels an alignment found in the same pass.
TEST(InsAlign, ZeroPositionCancelsTheAlignmentOfThePass) {
  Align a([](inscfg *c) { c->method_align_2ant = 1; });
  ins_sim::Motion m;
  ins_sim::Imu imu(m, 100.0);
  for (int k = 1; k <= 51; ++k) {
    const ins_imud u = imu.sample(k);
    navsol s = ins_sim::solution(m, k / 100.0);
    s.att[2] = 0.5;
    s.std_att[2] = 0.01;
    if (k == 51) s.pos[0] = s.pos[1] = s.pos[2] = 0.0;
    EXPECT_EQ(nvxlib_insalign_prc(a.al, &u, &s, nullptr), 0) << k;
  }
  const ins_imud u = imu.sample(52);
  navsol s = ins_sim::solution(m, 0.52);
  s.att[2] = 0.5;
  s.std_att[2] = 0.01;
  EXPECT_EQ(nvxlib_insalign_prc(a.al, &u, &s, nullptr), 1);
}

}  // namespace

namespace {

// The rough yaw: gyro integration between 5 Hz GNSS tracks of a turning drive, the track
// correction's refusals, and the fast alignment's yaw from it.
TEST(InsAlignRoughYaw, GyroIntegrationCorrectedByTheTrack) {
  Align a;
  ins_sim::Motion m;
  m.s0 = 6.0;
  m.turn = 0.05;
  m.psi0 = 0.4;
  ins_sim::Errors e;
  e.arw = {1e-4, 1e-4, 1e-4};
  e.gyro_bias = {0.0, 0.0, 2e-4};
  ins_sim::Imu imu(m, 100.0, e, 5);
  navsol s = ins_sim::solution(m, 0.0);
  s.ns = 5;
  EXPECT_EQ(nvxlib_insalign_murough_yaw(a.al, &s), -2);
  s.ns = 12;
  s.std_vel[0] = 1.5;
  EXPECT_EQ(nvxlib_insalign_murough_yaw(a.al, &s), -3);
  ins_sim::Motion still;
  const navsol slow = ins_sim::solution(still, 0.0);
  EXPECT_EQ(nvxlib_insalign_murough_yaw(a.al, &slow), -1);
  ins_vector *window = ins_vector_create(sizeof(ins_imud));
  int valid_from = -1;
  for (long k = 1; k <= 3000; ++k) {
    const ins_imud u = imu.sample(k);
    nvxlib_insalign_turough_yaw(a.al, u.time, 0, u.gyro[2], 0.0);
    if (window->size == 100) ins_vector_pop_front(window);
    ins_vector_push_back(window, &u);
    if (k % 20 != 0) continue;
    const navsol g = ins_sim::solution(m, k / 100.0);
    const int rc = nvxlib_insalign_murough_yaw(a.al, &g);
    if (k == 20) {
      EXPECT_EQ(rc, -4);  // the first track is only stored
    }
    if (rc == 0 && valid_from < 0) valid_from = static_cast<int>(k);
  }
  EXPECT_EQ(valid_from, 40);
  ASSERT_EQ(a.al->rough_valid, 1);
  // The body yaw rate the gyro sees is the turn rate plus the earth rate's vertical part.
  const double truth = ins_limit_rad_2pi(m.psi0 + m.turn * 30.0);
  const double err = wrap_deg((a.al->rough_yaw - truth) / kDeg);
  printf("rough yaw after 30 s: error %.3f deg, variance %.2e rad^2, confidence %d\n", err, a.al->rough_var,
         a.al->confidence);
  EXPECT_LT(fabs(err), 1.0);
  const navsol last = ins_sim::solution(m, 30.0);
  ASSERT_EQ(nvxlib_insalign_fast(a.al, &last, window), 0);
  EXPECT_LT(fabs(wrap_deg((a.al->result.att[2] - truth) / kDeg)), 1.0);
  ins_vector_release(window);
}

// The memory method: a stored position and attitude are taken after more than 500 passes.
TEST(InsAlignMemory, StoredAlignmentIsTakenAfterFiveHundredPasses) {
  ins_test::LogCapture log;
  Align a([](inscfg *c) { c->method_align_memory = 1; });
  ins_sim::Motion m;
  ins_sim::Imu imu(m, 100.0);
  const ins_sim::Truth t = ins_sim::truth(m, 0.0);
  ins_alignmemory mem{};
  for (int k = 0; k < 3; ++k) {
    mem.pos[k] = t.r[k];
    mem.att[k] = 0.1 * (k + 1);
    mem.std_pos[k] = 0.5;
    mem.std_att[k] = 0.01;
  }
  int at = -1;
  for (long k = 1; k <= 600 && at < 0; ++k) {
    const ins_imud u = imu.sample(k);
    if (nvxlib_insalign_prc(a.al, &u, nullptr, &mem)) at = static_cast<int>(k);
  }
  EXPECT_EQ(at, 501);
  EXPECT_EQ(a.al->aligned_memory, 1);
  EXPECT_DOUBLE_EQ(a.al->result.att[2], 0.1 * 3);
  EXPECT_TRUE(log.saw("finish align by location memory method"));
  // A memory with a zero coordinate is refused with a warning.
  Align b([](inscfg *c) { c->method_align_memory = 1; });
  mem.pos[1] = 0.0;
  const ins_imud u = imu.sample(1);
  nvxlib_insalign_prc(b.al, &u, nullptr, &mem);
  EXPECT_TRUE(log.saw("aligninfo pos may include zero!"));
}

// The reversing method adds half a turn to the track while the carrier drives backward.
TEST(InsAlignReversing, BackwardTrackIsTurnedAround) {
  Align a([](inscfg *c) { c->method_align_velyaw2 = 1; });
  a.ks->advance = -1;
  ins_sim::Motion m;
  m.s0 = 1.0;  // above the 0.5 m/s default of this method
  m.psi0 = 0.3;
  ins_sim::Imu imu(m, 100.0);
  for (long k = 1; k <= 16; ++k) {
    const ins_imud u = imu.sample(k);
    const navsol s = ins_sim::solution(m, k / 100.0);
    nvxlib_insalign_prc(a.al, &u, &s, nullptr);
  }
  ASSERT_EQ(a.al->aligned, 1);
  EXPECT_NEAR(a.al->result.att[2], 0.3 + ins_sim::kPi, 1e-6);
}

}  // namespace
