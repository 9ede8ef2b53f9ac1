// Standstill detection and the static gyro-bias estimate on simulated IMUs.
#include "ins/kinestate/kinestate.h"

#include <gtest/gtest.h>
#include <math.h>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "estimation/ins/ins_test_util.h"

namespace {

struct Kine {
  inscfg c = ins_fix::internal_cfg(100);
  insecef *mech = nvxlib_create_insecef();
  ins_kinestate *ks = nullptr;
  Kine() {
    for (int k = 0; k < 3; ++k) {
      c.gyo_bias_std[k] = 0.01f;
      c.gyo_stability[k] = 1e-5f;
    }
    ks = nvxlib_create_ins_kinestate(mech, &c);
  }
  ~Kine() {
    nvxlib_release_ins_kinestate(ks);
    nvxlib_release_insecef(mech);
  }
};

// A stationary IMU with a gyro bias and white noise: standstill is entered after the filter
// window and the vote window, and the bias estimate converges to the injected bias plus the
// earth rate each gyro sees (C_e^b w_ie).
TEST(InsKinestate, StandstillIsEnteredAndGyroBiasConverges) {
  ins_test::LogCapture log;
  Kine k;
  ins_sim::Motion m;
  m.roll0 = 0.2;
  m.pitch0 = -0.1;
  m.yaw0 = 2.0;
  ins_sim::Errors e;
  e.gyro_bias = {2e-4, -1e-4, 3e-4};
  e.vrw = {2e-4, 2e-4, 2e-4};
  // Per-sample rate noise 1e-4 rad/s, below the estimator's noise floor of 3.5e-4 rad/s: every
  // sample then weighs the same. (Noisier samples are weighed by their own innovation.)
  e.arw = {1e-5, 1e-5, 1e-5};
  ins_sim::Imu imu(m, 100.0, e, 7);
  long entered = -1;
  for (long n = 1; n <= 6000; ++n) {
    const ins_imud u = imu.sample(n);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
    if (entered < 0 && k.ks->is_static) entered = n;
  }
  ASSERT_GT(entered, 0);
  // 100 filtered values give the first vote, and 99 % of the last 50 votes must be static.
  // The third-order low-pass filter (0.005 of the sampling rate) settles first.
  EXPECT_GE(entered, 149);
  EXPECT_LT(entered, 800);
  EXPECT_TRUE(log.saw("INFO[detect_static] ---in static by imu=1, gnss=-1 ---"));
  const ins_sim::Truth t = ins_sim::truth(m, 0.0);
  const ins_sim::V3 wie_b = ins_sim::mulv(ins_sim::transpose(t.C), ins_sim::V3{0, 0, ins_sim::kWie});
  double worst = 0.0;
  for (int a = 0; a < 3; ++a) worst = fmax(worst, fabs(k.ks->gyo_bias[a] - (e.gyro_bias[a] + wie_b[a])));
  printf("standstill entered at sample %ld; gyro bias error after 60 s %.2e rad/s (1 sigma of the mean %.1e)\n",
         entered, worst, 1e-5 / sqrt(0.01) / sqrt(6000 - entered));
  EXPECT_LT(worst, 1e-5);
}

// Fewer than 100 filtered values never vote static; an unknown carrier keeps its flag while a
// running bias estimation still grows its variance.
TEST(InsKinestate, ShortRecordsAndUnknownCarrier) {
  Kine k;
  ins_sim::Motion m;
  ins_sim::Imu imu(m, 100.0);
  for (long n = 1; n <= 99; ++n) {
    const ins_imud u = imu.sample(n);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
    ASSERT_EQ(k.ks->is_static, 0);
  }
  for (long n = 100; n <= 1000; ++n) {
    const ins_imud u = imu.sample(n);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
  }
  ASSERT_EQ(k.ks->is_static, 1);
  k.c.carrier = 3;
  const double var = k.ks->gyo_bias_var[0];
  // A moving IMU does not change the flag of an unknown carrier.
  ins_sim::Motion drive;
  drive.s0 = 5.0;
  drive.turn = 0.2;
  ins_sim::Imu moving(drive, 100.0);
  for (long n = 1001; n <= 1100; ++n) {
    const ins_imud u = moving.sample(n);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
  }
  EXPECT_EQ(k.ks->is_static, 1);
  EXPECT_NE(k.ks->gyo_bias_var[0], var);
}

// The y axis' measurement-noise floor is the x axis' measurement variance, z's is y's.
TEST(InsKinestate, NoiseFloorsChainAcrossAxes) {
  Kine k;
  k.ks->is_static = 1;
  k.c.carrier = 3;  // flag set by hand, detector out of the way
  ins_imud u{};
  u.valid = 1;
  u.time = ins_sim::epoch0();
  nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);  // starts the estimation: bias 0
  const double v0 = k.ks->gyo_bias_var[0];
  u.time = timeadd(u.time, 0.01);
  u.gyro[0] = 0.5;  // x sees a large innovation, y and z none
  const double vx = k.ks->gyo_bias_var[0] + 9.0 * 1e-10 * 0.01 / 200.0;
  nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
  const double rx = fmax(0.25 - vx, 1.218469679146835e-7);
  const double vy0 = vx;  // every axis has the same prior
  EXPECT_NEAR(k.ks->gyo_bias_var[1], vy0 - vy0 * vy0 / (vy0 + rx), 1e-12);
  EXPECT_NEAR(k.ks->gyo_bias_var[2], vy0 - vy0 * vy0 / (vy0 + rx), 1e-12);
  (void)v0;
}

}  // namespace

namespace {

// Drones: quiet mechanization motion for more than 3 s is standstill; twenty moving passes end
// it.
TEST(InsKinestateDrone, QuietMotionForThreeSecondsIsStandstill) {
  ins_test::LogCapture log;
  Kine k;
  k.c.carrier = 4;
  ins_sim::Motion m;
  const ins_sim::Truth t0 = ins_sim::truth(m, 0.0);
  nvxlib_insecef_init(k.mech, ins_sim::epoch0(), t0.r.data(), t0.v.data(), t0.C.data(), &k.c);
  ins_sim::Imu imu(m, 100.0);
  long entered = -1;
  for (long n = 1; n <= 400; ++n) {
    const ins_imud u = imu.sample(n);
    nvxlib_insecef_update(k.mech, &u);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
    if (k.ks->is_static && entered < 0) entered = n;
  }
  EXPECT_EQ(entered, 301);  // static time above 3 s
  EXPECT_TRUE(log.saw("INFO[kinestate_prc_uav] static begin"));
  // A climb: the velocity passes 0.1 m/s.
  for (int i = 0; i < 3; ++i) k.mech->vel[i] += 0.2 * t0.r[i] / ins_sim::norm(t0.r);
  ins_imud u = imu.sample(401);
  for (long n = 401; n <= 420; ++n) {
    u.time = timeadd(ins_sim::epoch0(), n * 0.01);
    nvxlib_ins_kinestate_prc(k.ks, &u, nullptr, nullptr);
  }
  EXPECT_EQ(k.ks->is_static, 0);
  EXPECT_TRUE(log.saw("static end, continue time"));
}

// Trains: the driving direction from the speed trend and the mean forward specific force.
TEST(InsKinestateTrain, DirectionFromSpeedTrendAndForwardForce) {
  auto drive = [&](double acc_x, double speed0, double dv) {
    Kine t;
    t.c.carrier = 7;
    int advance = 99;
    for (int n = 0; n < 220; ++n) {
      ins_imud u{};
      u.valid = 1;
      u.time = timeadd(ins_sim::epoch0(), n * 0.01);
      u.acc[0] = acc_x;
      u.acc[2] = -9.81;
      navsol s{};
      s.valid = 1;
      s.stat = 4;
      s.vel[0] = speed0 + dv * n / 220.0;
      nvxlib_ins_kinestate_prc(t.ks, &u, &s, nullptr);
      advance = t.ks->advance;
    }
    return advance;
  };
  EXPECT_EQ(drive(0.3, 2.0, 25.0), 1);
  EXPECT_EQ(drive(-0.3, 2.0, 25.0), -1);
  EXPECT_EQ(drive(0.0, 2.0, 25.0), -2);
  EXPECT_EQ(drive(0.3, 2.0, 0.0), -3);
  EXPECT_EQ(drive(0.3, 0.05, 0.0), 0);
}

}  // namespace
