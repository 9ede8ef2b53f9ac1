// The calibration reports of the INS processor (operation slots 15 and 16): levers in vehicle
// and output axes, angles in degrees, biases in mg and deg/s, scale-factor errors in percent.
#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "ins/processor/ins_processor.h"

namespace {

constexpr double kR2D = 57.29577951308232, kG = 9.80665;

TEST(InsCalibReport, DynamicCalibrationInVehicleAndOutputAxes) {
  ins_fix::Processor P;
  const nvxlib_ins_ifx *t = nvxlib_get_ins_ifx();
  ins_calib_out out;
  // Disabled, then enabled without a result: refused.
  EXPECT_EQ(t->get_calib(P.p, &out), -1);
  ins_calib *c = P.p->calib;
  c->enabled = 1;
  EXPECT_EQ(t->get_calib(P.p, &out), -1);
  c->valid = 1;
  c->progress = 64;
  const double rpy[3] = {0.02, -0.04, 0.5};
  const double l1[3] = {0.3, -0.2, -0.9}, l2[3] = {1.5, 0.1, 0.4};
  for (int k = 0; k < 3; ++k) {
    c->install_imu2car[k] = rpy[k];
    c->install_imu2car_std[k] = 0.01 * (k + 1);
    c->lever_imu2gnss[k] = l1[k];
    c->lever_imu2car[k] = l2[k];
    c->lever_imu2gnss_std[k] = c->lever_imu2car_std[k] = 0.0;
    c->acc_bias[k] = 0.01 * (k + 1);
    c->acc_bias_std[k] = 0.001 * (k + 1);
    c->gyo_bias[k] = 1e-4 * (k + 1);
    c->gyo_bias_std[k] = 1e-5 * (k + 1);
    c->acc_sf[k] = 1.0 + 0.001 * (k + 1);
    c->gyo_sf[k] = 1.0 - 0.002 * (k + 1);
    c->acc_sf_std[k] = 1e-4 * (k + 1);
    c->gyo_sf_std[k] = 2e-4 * (k + 1);
  }
  c->lever_imu2gnss_std[2] = 0.05;  // on the body z axis only
  c->odo_sf = 1.013;
  c->odo_sf_std = 0.002;
  P.p->kf->cfg->install_imu[2] = 0.2;
  ASSERT_EQ(t->get_calib(P.p, &out), 0);
  EXPECT_EQ(out.state, 64);
  // C_b^v of roll, pitch, yaw written out (forward-right-down axes).
  const double cr = cos(rpy[0]), sr = sin(rpy[0]), cp = cos(rpy[1]), sp = sin(rpy[1]), cy = cos(rpy[2]), sy = sin(rpy[2]);
  const double C[3][3] = {{cp * cy, sr * sp * cy - cr * sy, cr * sp * cy + sr * sy},
                          {cp * sy, sr * sp * sy + cr * cy, cr * sp * sy - sr * cy},
                          {-sp, sr * cp, cr * cp}};
  auto vehicle = [&](const double *l, int i) { return C[i][0] * l[0] + C[i][1] * l[1] + C[i][2] * l[2]; };
  const double a[3] = {vehicle(l1, 1), vehicle(l1, 0), -vehicle(l1, 2)};
  const double b[3] = {vehicle(l2, 1), vehicle(l2, 0), -vehicle(l2, 2)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(out.lever_imu2gnss[k], a[k], 1e-12);
    EXPECT_NEAR(out.lever_imu2car[k], b[k], 1e-12);
    EXPECT_NEAR(out.lever_gnss2car[k], b[k] - a[k], 1e-12);
  }
  // A deviation on body z spreads over the vehicle axes by |C_iz|; output exchanges x and y.
  EXPECT_NEAR(out.lever_imu2gnss_std[0], 0.05 * fabs(C[1][2]), 1e-7);
  EXPECT_NEAR(out.lever_imu2gnss_std[1], 0.05 * fabs(C[0][2]), 1e-7);
  EXPECT_NEAR(out.lever_imu2gnss_std[2], 0.05 * fabs(C[2][2]), 1e-7);
  EXPECT_NEAR(out.lever_gnss2car_std[2], out.lever_imu2gnss_std[2], 1e-7);
  EXPECT_NEAR(out.install_imu2car[0], rpy[0] * kR2D, 1e-12);
  EXPECT_NEAR(out.install_imu2car[1], rpy[1] * kR2D, 1e-12);
  EXPECT_EQ(out.install_imu2car[2], 0.0);
  EXPECT_NEAR(out.install_imu2car_std[2], 0.03 * kR2D, 1e-5);
  EXPECT_NEAR(out.install_imu[2], -(0.5 + 0.2) * kR2D, 1e-9);
  EXPECT_FLOAT_EQ(out.install_imu_std[0], 0.1f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out.install_gnss2car[k], 0.0);
  // Biases: output axes (y, x, -z), deviations exchanged only.
  EXPECT_NEAR(out.acc_bias[0], 0.02 * 1000.0 / kG, 1e-4);
  EXPECT_NEAR(out.acc_bias[1], 0.01 * 1000.0 / kG, 1e-4);
  EXPECT_NEAR(out.acc_bias[2], -0.03 * 1000.0 / kG, 1e-4);
  EXPECT_NEAR(out.acc_bias_std[2], 0.003 * 1000.0 / kG, 1e-5);
  EXPECT_NEAR(out.gyo_bias[0], 2e-4 * kR2D, 1e-7);
  EXPECT_NEAR(out.gyo_bias[2], -3e-4 * kR2D, 1e-7);
  EXPECT_NEAR(out.gyo_bias_std[1], 1e-5 * kR2D, 1e-8);
  // Scale-factor errors in percent, x and y exchanged.
  EXPECT_NEAR(out.acc_sf[0], 0.2, 1e-5);
  EXPECT_NEAR(out.acc_sf[2], 0.3, 1e-5);
  EXPECT_NEAR(out.gyo_sf[1], -0.2, 1e-5);
  EXPECT_NEAR(out.gyo_sf_std[0], 0.04, 1e-6);
  EXPECT_NEAR(out.odo_sf[0], 1.3, 1e-5);
  EXPECT_NEAR(out.odo_sf_std[0], 0.2, 1e-6);
  EXPECT_EQ(t->get_calib(nullptr, &out), -1);
  EXPECT_EQ(t->get_calib(P.p, nullptr), -1);
}

TEST(InsCalibReport, StaticCalibration) {
  ins_fix::Processor P;
  const nvxlib_ins_ifx *t = nvxlib_get_ins_ifx();
  ins_scalib_out out;
  EXPECT_EQ(t->get_scalib(P.p, &out), -1);
  ins_scalib *s = P.p->scalib;
  s->enabled = 1;
  EXPECT_EQ(t->get_scalib(P.p, &out), -1);
  s->valid = 1;
  s->progress = 100;
  s->roll = 0.01;
  s->pitch = -0.02;
  s->yaw = 0.3;
  s->rp_std = 0.00872664625997165;
  s->yaw_std = 3.141592653589794;
  ASSERT_EQ(t->get_scalib(P.p, &out), 0);
  EXPECT_EQ(out.state, 100);
  EXPECT_NEAR(out.roll, 0.01 * kR2D, 1e-12);
  EXPECT_NEAR(out.pitch, -0.02 * kR2D, 1e-12);
  EXPECT_NEAR(out.yaw, -0.3 * kR2D, 1e-12);
  EXPECT_NEAR(out.roll_std, 0.5f, 1e-6);
  EXPECT_NEAR(out.pitch_std, 0.5f, 1e-6);
  EXPECT_NEAR(out.yaw_std, 180.0f, 1e-4);
}

// The INS solution's calibration rows (and the alignment memory's biases): from the dynamic
// calibration once it has a result, with the levers in vehicle output axes; a lever component
// configured tighter than 1 cm is reported as configured, whatever was estimated.
TEST(InsCalibReport, InsSolutionRowsFollowTheCalibrationAndTheConfiguredLevers) {
  ins_fix::Processor P;
  ins_sim::Motion m;
  m.s0 = 3.0;
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  ASSERT_EQ(nvxlib_inskf_init(P.p->kf, &r), 0);
  P.p->align->aligned = 1;
  P.p->monitor->ins_stat = 13;
  ins_calib *c = P.p->calib;
  c->enabled = c->valid = 1;
  const double yaw = 0.25, l1[3] = {0.4, 0.3, -1.1}, l2[3] = {-0.8, 0.2, 0.5};
  c->install_imu2car[2] = yaw;
  for (int k = 0; k < 3; ++k) {
    c->lever_imu2gnss[k] = l1[k];
    c->lever_imu2car[k] = l2[k];
    c->gyo_bias[k] = 1e-4 * (k + 1);
    c->gyo_sf[k] = c->acc_sf[k] = 1.0;
  }
  c->odo_sf = 1.0;
  // x of the IMU-to-antenna lever configured at 0.005 m deviation (raw, vehicle output axes).
  P.p->kf->cfg_raw->lever_imu2gnss[0] = 0.123;
  P.p->kf->cfg_raw->lever_imu2gnss_std[0] = 0.005f;
  for (int k = 0; k < 3; ++k) P.p->kf->cfg_raw->lever_imu2gnss_std[k] += k ? 0.02f : 0.0f;
  for (int k = 0; k < 3; ++k) P.p->kf->cfg_raw->lever_imu2car_std[k] = 0.05f;
  inssol o;
  ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
  // A yaw rotation only: vehicle = (cy x - sy y, sy x + cy y, z); output (y, x, -z).
  const double cy = cos(yaw), sy = sin(yaw);
  auto outv = [&](const double *l, double *v) {
    v[0] = sy * l[0] + cy * l[1];
    v[1] = cy * l[0] - sy * l[1];
    v[2] = -l[2];
  };
  double a[3], b[3];
  outv(l1, a);
  outv(l2, b);
  EXPECT_EQ(o.lever_imu2gnss[0], 0.123);
  EXPECT_NEAR(o.lever_imu2gnss_std[0], 0.005, 1e-9);
  EXPECT_NEAR(o.lever_imu2gnss[1], a[1], 1e-12);
  EXPECT_NEAR(o.lever_imu2gnss[2], a[2], 1e-12);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(o.lever_imu2car[k], b[k], 1e-12);
    EXPECT_NEAR(o.lever_gnss2car[k], o.lever_imu2car[k] - o.lever_imu2gnss[k], 1e-12);
  }
  EXPECT_NEAR(o.install_imu2car[2], -yaw * kR2D, 1e-12);
  EXPECT_NEAR(o.gyo_bias[0], 2e-4 * kR2D, 1e-12);
  EXPECT_NEAR(o.gyo_bias[2], -3e-4 * kR2D, 1e-12);
  // The alignment memory takes the calibrated biases too.
  ins_alignmemory mem;
  ASSERT_EQ(nvxlib_ins_get_alignmemory(P.p, &mem), 0);
  EXPECT_NEAR(mem.gyo_bias[0], 2e-4 * kR2D, 1e-12);
  EXPECT_NEAR(mem.gyo_bias[2], -3e-4 * kR2D, 1e-12);
}

// The static calibration through the main step: a platform standing still, tilted by a stated
// roll and pitch, its samples added as a host adds them. Until the calibration has levelled the
// IMU the solution's IMU installation rows are the configured angles (roll and pitch cleared by
// the static mode) and deviations; from then on its levelled roll and pitch, which are the
// platform's tilt, with its deviations of 0.5 deg for roll and pitch and 180 deg for the
// unobserved yaw.
TEST(InsCalibReport, StaticCalibrationRowsThroughTheMainStep) {
  InsLogCapture log;
  inscfg c = ins_fix::server_cfg();
  c.navsol_gnss_freq = 1;
  c.ins_mode = 3;
  c.install_imu[0] = 0.3;  // deg
  for (int k = 0; k < 3; ++k) c.install_imu_std[k] = k < 2 ? 0.2f : 1.0f;
  ins_fix::Processor P;
  ASSERT_EQ(nvxlib_set_inscfg(P.p, &c), 0);
  ins_sim::Motion m;
  m.roll0 = 1.5 * ins_sim::kDeg;
  m.pitch0 = -2.0 * ins_sim::kDeg;
  m.yaw0 = 40.0 * ins_sim::kDeg;
  ins_sim::Imu imu(m, 100.0, ins_fix::drive_errors(), 3);
  std::mt19937 rng(5);
  std::normal_distribution<double> noise(0.0, 1.0);
  inssol o;
  bool before = false;
  long k = 0;
  for (; k <= 3000 && !P.p->scalib->valid; ++k) {
    const ins_imud s = ins_fix::to_sensor(imu.sample(k));
    ASSERT_EQ(nvxlib_ins_add_imud(P.p, &s), 0) << k;
    if (k % 100 == 0) {
      // A still antenna's solutions with 2 cm of noise (the data check refuses a repeated one).
      navsol ns = ins_sim::solution(m, k / 100.0);
      for (double &x : ns.pos) x += 0.02 * noise(rng);
      ASSERT_EQ(nvxlib_ins_add_navsol(P.p, &ns), 0) << k;
    }
    nvxlib_ins_process(P.p, nullptr);
    if (k == 500) {
      ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
      EXPECT_EQ(o.install_imu[0], 0.0);
      EXPECT_EQ(o.install_imu[1], 0.0);
      EXPECT_NEAR(o.install_imu_std[0], 0.2, 1e-6);
      EXPECT_NEAR(o.install_imu_std[1], 0.2, 1e-6);
      EXPECT_NEAR(o.install_imu_std[2], 1.0, 1e-6);
      before = true;
    }
  }
  ASSERT_TRUE(before);
  ASSERT_EQ(P.p->scalib->valid, 1) << k;
  ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
  EXPECT_EQ(o.scalib_state, 100);
  // Levelling error: the accelerometer bias over g, 0.005 / 9.8 rad = 0.03 deg.
  EXPECT_NEAR(o.install_imu[0], 1.5, 0.05);
  EXPECT_NEAR(o.install_imu[1], -2.0, 0.05);
  EXPECT_NEAR(o.install_imu_std[0], 0.5, 1e-9);
  EXPECT_NEAR(o.install_imu_std[1], 0.5, 1e-9);
  EXPECT_NEAR(o.install_imu_std[2], 180.0, 1e-9);
}

}  // namespace
