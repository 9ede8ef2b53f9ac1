// The ECEF strapdown state against the test-side simulator: a stationary IMU on the rotating
// earth, the first-order convergence of the integration with the sampling rate, and the edge
// cases of one update.
#include "ins/mech/insecef.h"

#include <gtest/gtest.h>
#include <math.h>

#include "../ins_fixture.h"
#include "../ins_sim.h"

namespace {

using ins_sim::M3;
using ins_sim::V3;

struct MechRun {
  double pos_err, vel_err, att_err;
};

// Runs the mechanization from the truth at 0 over `seconds` at `hz` with perfect sensors.
MechRun run(const ins_sim::Motion &m, double hz, double seconds) {
  const inscfg c = ins_fix::internal_cfg(static_cast<int>(hz));
  insecef *e = nvxlib_create_insecef();
  const ins_sim::Truth t0 = ins_sim::truth(m, 0.0);
  nvxlib_insecef_init(e, ins_sim::epoch0(), t0.r.data(), t0.v.data(), t0.C.data(), &c);
  ins_sim::Imu imu(m, hz);
  const long n = static_cast<long>(seconds * hz + 0.5);
  for (long k = 1; k <= n; ++k) {
    const ins_imud u = imu.sample(k);
    EXPECT_EQ(nvxlib_insecef_update(e, &u), 0);
  }
  const ins_sim::Truth t = ins_sim::truth(m, n / hz);
  V3 dr, dv;
  for (int k = 0; k < 3; ++k) {
    dr[k] = e->pos[k] - t.r[k];
    dv[k] = e->vel[k] - t.v[k];
  }
  M3 C;
  for (int i = 0; i < 9; ++i) C[i] = e->cbe[i];
  const V3 phi = ins_sim::dcm2rv(ins_sim::mul(C, ins_sim::transpose(t.C)));
  nvxlib_release_insecef(e);
  return {ins_sim::norm(dr), ins_sim::norm(dv), ins_sim::norm(phi)};
}

// Stationary at 53.28 deg N in several attitudes: the sensed specific force is the J2 gravity
// with its centrifugal part, the sensed rate the earth rate in body axes.
TEST(InsEcef, StationaryOnRotatingEarthHoldsPositionAndAttitude) {
  struct Case {
    double roll, pitch, yaw;
  } cases[] = {{0, 0, 0}, {10, -5, 45}, {-30, 20, 200}, {90, 0, 300}, {3, 60, 135}};
  for (const Case &c : cases) {
    ins_sim::Motion m;
    m.roll0 = c.roll * ins_sim::kDeg;
    m.pitch0 = c.pitch * ins_sim::kDeg;
    m.yaw0 = c.yaw * ins_sim::kDeg;
    const MechRun r = run(m, 100.0, 300.0);
    EXPECT_LT(r.pos_err, 0.01) << c.roll << " " << c.pitch << " " << c.yaw;
    EXPECT_LT(r.att_err, 1e-6) << c.roll << " " << c.pitch << " " << c.yaw;
    printf("stationary rpy (%g %g %g): pos %.3e m vel %.3e m/s att %.3e rad\n", c.roll, c.pitch, c.yaw, r.pos_err,
           r.vel_err, r.att_err);
  }
}

// An accelerating, climbing and rolling turn with perfect sensors: the rectangular use of the
// samples makes the integration first order, so doubling the rate halves the 60 s error.
TEST(InsEcef, ErrorHalvesFromHundredToTwoHundredHertz) {
  ins_sim::Motion m;
  m.s0 = 5.0;
  m.acc = 0.3;
  m.turn = 0.05;
  m.vert_amp = 2.0;
  m.vert_freq = 0.2;
  m.roll_amp = 0.05;
  m.roll_freq = 0.5;
  m.pitch_amp = 0.03;
  m.pitch_freq = 0.3;
  const MechRun a = run(m, 100.0, 60.0), b = run(m, 200.0, 60.0);
  printf("60 s: 100 Hz pos %.4f m att %.3e rad; 200 Hz pos %.4f m att %.3e rad; ratios %.3f %.3f\n", a.pos_err,
         a.att_err, b.pos_err, b.att_err, a.pos_err / b.pos_err, a.att_err / b.att_err);
  EXPECT_NEAR(a.pos_err / b.pos_err, 2.0, 0.2);
  EXPECT_NEAR(a.att_err / b.att_err, 2.0, 0.2);
}

struct InsEcefEdge : ::testing::Test {
  inscfg c = ins_fix::internal_cfg();
  insecef *e = nvxlib_create_insecef();
  ins_sim::Motion m;
  ins_sim::Truth t0 = ins_sim::truth(m, 0.0);
  void init() { nvxlib_insecef_init(e, ins_sim::epoch0(), t0.r.data(), t0.v.data(), t0.C.data(), &c); }
  ~InsEcefEdge() override { nvxlib_release_insecef(e); }
};

TEST_F(InsEcefEdge, SampleCloserThanFiveMillisecondsIsRefused) {
  init();
  ins_imud u = ins_sim::Imu(m, 250.0).sample(1);  // 4 ms
  EXPECT_EQ(nvxlib_insecef_update(e, &u), -1);
  nvxlib_time start = ins_sim::epoch0();
  EXPECT_EQ(nvxlib_time_diff(&e->time, &start), 0.0);
  EXPECT_EQ(e->dt, 0.0);
  // Exactly 5 ms (200 Hz) is taken, though the time difference rounds a little below it.
  for (long k = 1; k <= 400; ++k) {
    const ins_imud v = ins_sim::Imu(m, 200.0).sample(k);
    ASSERT_EQ(nvxlib_insecef_update(e, &v), 0) << k;
  }
}

TEST_F(InsEcefEdge, ZeroLeverPutsAntennaOnImuAndNonzeroLeverOffsetsIt) {
  init();
  for (int k = 0; k < 3; ++k) EXPECT_EQ(e->ant_pos[k], e->pos[k]);
  c.lever_imu2gnss[0] = 1.0;
  c.lever_imu2gnss[2] = -0.5;
  init();
  // The antenna is where it was given; the IMU sits C l below it.
  const V3 l = ins_sim::mulv(t0.C, V3{1.0, 0.0, -0.5});
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(e->ant_pos[k], t0.r[k]);
    EXPECT_NEAR(e->pos[k], t0.r[k] - l[k], 1e-9);
  }
  EXPECT_EQ(nvxlib_insecef_lever(e, 2), -1);
  EXPECT_EQ(nvxlib_insecef_lever(e, 1), 0);
}

TEST_F(InsEcefEdge, FirstUpdateSetsReferenceAndCorrectsNothingWithUnitModel) {
  init();
  const ins_imud u = ins_sim::Imu(m, 100.0).sample(1);
  ASSERT_EQ(nvxlib_insecef_update(e, &u), 0);
  nvxlib_time start = ins_sim::epoch0();
  EXPECT_EQ(nvxlib_time_diff(&e->dreg_time, &start), 0.0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(e->force_b[k], u.acc[k]);
    EXPECT_EQ(e->rate_b[k], u.gyro[k]);
  }
  // The attitude change is this update's body rotation with the earth rotation on the left.
  M3 D;
  for (int i = 0; i < 9; ++i) D[i] = e->dreg_att[i];
  const M3 expect = ins_sim::mul(ins_sim::rv2dcm(V3{0, 0, -ins_sim::kWie * 0.01}),
                                 ins_sim::rv2dcm(V3{u.gyro[0] * 0.01, u.gyro[1] * 0.01, u.gyro[2] * 0.01}));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(D[i], expect[i], 1e-15);
  // A reset of the reference takes the next update's start time.
  nvxlib_insecef_reset_dreg_e(e);
  const ins_imud u2 = ins_sim::Imu(m, 100.0).sample(2);
  nvxlib_insecef_update(e, &u2);
  EXPECT_EQ(nvxlib_time_diff(&e->dreg_time, &u.time), 0.0);
  nvxlib_insecef_reset(e);
  EXPECT_EQ(e->init, 0);
}

}  // namespace
