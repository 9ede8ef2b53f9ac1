// Calibrations and position robustness: static levelling of a simulated IMU, the dynamic
// calibration's progress weights and jump, the reweighting callback against a direct update
// with the raised noise, the vertical noise widening and the INS position jump.
#include "ins/calib/ins_calib.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "estimation/ekf/ekf_update.h"
#include "estimation/ins/frames.h"

namespace {

constexpr double kD2R = 0.017453292519943295;

TEST(InsScalib, LevellingRecoversTheMountingRollAndPitch) {
  InsLogCapture log;
  const struct {
    double roll, pitch;  // deg
  } cases[] = {{0.0, 0.0}, {3.0, -2.0}, {-12.5, 7.25}, {25.0, 15.0}, {-40.0, -30.0}};
  std::mt19937 rng(7);
  // White noise of 0.005 m/s^2 per sample: the filter starts at the first sample, which still
  // weighs 0.999^1000 = 37 % after 1000 updates.
  std::normal_distribution<double> noise(0.0, 0.005);
  for (const auto &c : cases) {
    inscfg cfg = ins_fix::internal_cfg();
    cfg.ins_mode = 3;
    cfg.install_imu[0] = 0.3;  // reset by the static calibration
    cfg.install_imu[2] = 0.7;
    cfg.acc_bias[0] = 0.05f;
    cfg.acc_bias[1] = -0.03f;
    cfg.acc_bias[2] = 0.02f;
    ins_scalib *s = nvxlib_ins_scalib_create(&cfg);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(cfg.install_imu[0], 0.0);
    // A level vehicle: the IMU senses -g along the vehicle's down axis, seen in sensor axes
    // rotated by roll then pitch (f_b = (g sin p, -g sin r cos p, -g cos r cos p)), plus bias.
    const double r = c.roll * kD2R, p = c.pitch * kD2R, g = 9.80665;
    const double f[3] = {g * sin(p) + cfg.acc_bias[0], -g * sin(r) * cos(p) + cfg.acc_bias[1],
                         -g * cos(r) * cos(p) + cfg.acc_bias[2]};
    int result = 0, n = 0;
    while (result == 0 && n < 5000) {
      ins_imud u{};
      u.time = timeadd(ins_sim::epoch0(), n++ * 0.01);
      for (int k = 0; k < 3; ++k) u.acc[k] = f[k] + noise(rng);
      result = nvxlib_ins_scalib_prc(s, &u, 1);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(n, 1001);
    EXPECT_NEAR(s->roll / kD2R, c.roll, 0.05) << c.roll;
    EXPECT_NEAR(s->pitch / kD2R, c.pitch, 0.05) << c.pitch;
    EXPECT_EQ(s->yaw, 0.7);
    EXPECT_EQ(cfg.ins_mode, 1);
    EXPECT_EQ(s->progress, 100);
    ins_imud u{};
    EXPECT_EQ(nvxlib_ins_scalib_prc(s, &u, 1), -1);  // finished
    nvxlib_ins_scalib_release(s);
  }
  EXPECT_EQ(InsLogCapture::count("finsih scalib, install_imu:"), 5);
}

TEST(InsScalib, OnlyAtStandstill) {
  inscfg cfg = ins_fix::internal_cfg();
  cfg.ins_mode = 3;
  ins_scalib *s = nvxlib_ins_scalib_create(&cfg);
  ins_imud u{};
  u.acc[2] = -9.8;
  for (int k = 0; k < 2000; ++k) EXPECT_EQ(nvxlib_ins_scalib_prc(s, &u, 0), 0);
  EXPECT_EQ(s->progress, 0);
  cfg.ins_mode = 1;
  nvxlib_ins_scalib_reset(s);
  EXPECT_EQ(nvxlib_ins_scalib_prc(s, &u, 1), -1);  // not enabled
  nvxlib_ins_scalib_release(s);
}

// Common update of three position-like rows on a filter of 6 states.
struct Update {
  ins_ekf *ekf = ins_ekf_create(40, 12, 6);
  Update(const double *P_diag, const double *z, const double *R) {
    for (int i = 0; i < 6; ++i) ins_ekf_addx(ekf, i, 0.0, P_diag[i]);
    ins_ekf_setP(ekf, 0, 3, 0.3 * sqrt(P_diag[0] * P_diag[3]));
    ins_ekf_setP(ekf, 3, 0, 0.3 * sqrt(P_diag[0] * P_diag[3]));
    ins_ekf_setnz(ekf, 3);
    for (int i = 0; i < 3; ++i) {
      ins_ekf_setH(ekf, i, i, 1.0);
      ins_ekf_setz(ekf, i, z[i]);
      ins_ekf_setR(ekf, i, i, R[i]);
    }
  }
  ~Update() { ins_ekf_release(ekf); }
};

TEST(InsPosrobust, ReweightedUpdateEqualsADirectUpdateWithTheRaisedNoise) {
  InsLogCapture log;
  ins_fix::Processor P;
  const double Pd[6] = {0.04, 0.09, 0.25, 0.01, 0.01, 0.01}, R[3] = {0.01, 0.01, 0.04};
  const struct {
    double z[3];
    int result;
  } cases[] = {{{0.1, -0.2, 0.3}, 1}, {{0.02, 0.01, -0.03}, 0}, {{0.3, 0.1, 0.5}, 1}, {{1.0, 0.0, 0.0}, -1}};
  for (const auto &c : cases) {
    // Largest normalised innovation, worked out here from P and R.
    double a = 0.0;
    for (int i = 0; i < 3; ++i) a = fmax(a, fabs(c.z[i]) / sqrt(Pd[i] + R[i]));
    Update robust(Pd, c.z, R);
    const int r = ins_ekf_mucmn(robust.ekf, P.p->posrobust, nvxlib_ins_posrobust_ekf_cb);
    EXPECT_EQ(r, c.result < 0 ? -1 : 0) << a;
    if (c.result < 0) {
      EXPECT_EQ(P.p->posrobust->work->rejected, 1);
      EXPECT_EQ(P.p->posrobust->work->reject_count, 1);
      continue;
    }
    const double f = c.result == 1 ? (a / 0.3) * (a / 0.3) : 1.0;
    const double Rr[3] = {R[0] * f, R[1] * f, R[2] * f};
    Update direct(Pd, c.z, Rr);
    ASSERT_EQ(ins_ekf_mucmn(direct.ekf, nullptr, nullptr), 0);
    for (int i = 0; i < 6; ++i) {
      double x1, x2;
      ins_ekf_getx(robust.ekf, i, &x1);
      ins_ekf_getx(direct.ekf, i, &x2);
      EXPECT_NEAR(x1, x2, 1e-12) << a;
      for (int j = 0; j < 6; ++j) {
        double p1, p2;
        ins_ekf_getP(robust.ekf, i, j, &p1);
        ins_ekf_getP(direct.ekf, i, j, &p2);
        EXPECT_NEAR(p1, p2, 1e-12) << a;
      }
    }
  }
  EXPECT_EQ(InsLogCapture::count("measurement update, large innov("), 1);
}

TEST(InsPosrobust, VerticalNoiseIsWidenedNineTimes) {
  ins_fix::Processor P;
  P.p->sol = ins_fix::fixed_at(0.0);
  double geo[3];
  ins_ecef2pos(P.p->sol.pos, geo);
  const double Pn[9] = {0.01, 0.002, 0.0, 0.002, 0.02, 0.0, 0.0, 0.0, 0.03};
  double R[9];
  ins_covecef(geo, Pn, R);
  EXPECT_EQ(nvxlib_ins_posrobust_prcpre(P.p->posrobust, R), 1);
  EXPECT_EQ(P.p->posrobust->pre, 1);
  double back[9];
  ins_covned(geo, R, back);
  const double want[9] = {0.01, 0.002, 0.0, 0.002, 0.02, 0.0, 0.0, 0.0, 0.27};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], want[k], 1e-12) << k;
}

TEST(InsPosrobust, ConsistentRejectedPositionsMoveTheInsByTheirMeanOffset) {
  InsLogCapture log;
  ins_fix::Processor P;
  P.p->kf->mech->pos[0] = 3800000.0;
  const double ant[3] = {3800000.0, -600000.0, 5090000.0};
  nvxlib_ekf_state_set_nav(P.p->tsync, nullptr, ant, nullptr, nullptr);
  const double offset[3] = {1.2, -0.7, 2.5};
  std::mt19937 rng(3);
  std::normal_distribution<double> scatter(0.0, 0.05);
  double sum[3] = {0, 0, 0};
  const double before[3] = {P.p->kf->mech->pos[0], P.p->kf->mech->pos[1], P.p->kf->mech->pos[2]};
  P.p->posrobust->work->rejected = 1;
  for (int k = 0; k < 10; ++k) {
    navsol s = ins_fix::fixed_at(k * 0.2);
    for (int i = 0; i < 3; ++i) {
      const double d = offset[i] + scatter(rng);
      s.pos[i] = ant[i] + d;
      sum[i] += d;
    }
    P.p->sol = s;
    const int r = nvxlib_ins_posrobust_prcpost(P.p->posrobust, -1);
    if (k < 9) {
      EXPECT_EQ(r, 0) << k;  // rejected: the position type follows the solution (fixed as float)
      EXPECT_EQ(P.p->monitor->postype, 5);
    } else {
      EXPECT_EQ(r, 1);  // the jump clears the rejected flag
    }
  }
  EXPECT_EQ(InsLogCapture::count("WARN[posrobust_posjump] ins jump"), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(P.p->kf->mech->pos[i] - before[i], sum[i] / 10.0, 1e-9) << i;
  EXPECT_EQ(P.p->monitor->msg2, 1);
  EXPECT_EQ(P.p->posrobust->work->n, 0);
  // An accepted update after a prepared one clears the windows.
  P.p->posrobust->pre = 1;
  P.p->posrobust->work->n = 4;
  EXPECT_EQ(nvxlib_ins_posrobust_prcpost(P.p->posrobust, 0), 0);
  EXPECT_EQ(P.p->posrobust->work->n, 0);
}

TEST(InsCalib, ProgressWeightsByDrivingState) {
  inscfg cfg = ins_fix::internal_cfg();
  cfg.ins_mode = 1;
  ins_fix::Processor P(cfg);
  ins_calib *c = nvxlib_ins_calib_create(P.p);
  ASSERT_EQ(c->enabled, 1);
  P.p->align->aligned = 1;
  P.p->monitor->postype = 4;
  P.p->monitor->export_ns[0] = 25;
  insecef *m = P.p->kf->mech;
  m->init = 1;
  const struct {
    double speed;  // m/s, straight and steady
    double weight;
  } cases[] = {{20.0, 4.0}, {5.0, 1.0}, {3.0, 0.0}, {12.0, 2.0}};
  double t = 100.0, seconds = 0.0;
  m->time = timeadd(ins_sim::epoch0(), t);
  nvxlib_ins_calib_prc(c);  // first pass: no interval yet
  for (const auto &cs : cases) {
    m->vel[0] = cs.speed;
    for (int k = 0; k < 10; ++k) {
      t += 1.0;
      m->time = timeadd(ins_sim::epoch0(), t);
      EXPECT_EQ(nvxlib_ins_calib_prc(c), 0);
    }
    seconds += 10.0 * cs.weight;
    EXPECT_NEAR(c->work->progress_sec, seconds, 1e-9) << cs.speed;
    EXPECT_EQ(c->progress, static_cast<int>(seconds * 0.5555555555555556)) << cs.speed;
  }
  nvxlib_ins_calib_release(c);
}

// A mode-1 calibration of an aligned processor following fixed solutions at 10 m/s, at 10 s.
struct ModeOne {
  inscfg cfg;
  ins_fix::Processor P;
  ins_calib *c;
  insecef *m;
  static inscfg with_mode(inscfg cfg) {
    cfg.ins_mode = 1;
    cfg.calib_mode = 1;
    return cfg;
  }
  explicit ModeOne(const inscfg &base) : cfg(with_mode(base)), P(cfg), c(nvxlib_ins_calib_create(P.p)), m(P.p->kf->mech) {
    P.p->align->aligned = 1;
    P.p->monitor->postype = 4;
    m->vel[0] = 10.0;
    m->time = timeadd(ins_sim::epoch0(), 10.0);
  }
  ~ModeOne() { nvxlib_ins_calib_release(c); }
};

TEST(InsCalib, LongGapJumpsToFullProgressAndModeOneFinishes) {
  InsLogCapture log;
  inscfg base = ins_fix::internal_cfg();
  // Roll configured tighter than 0.05 deg: published as configured.
  base.install_imu2car[0] = 0.01f;
  base.install_imu2car_std[0] = 5e-4f;
  ModeOne M(base);
  ins_calib *c = M.c;
  insecef *m = M.m;
  const inscfg &cfg = M.cfg;
  ins_fix::Processor &P = M.P;
  nvxlib_ins_calib_prc(c);
  m->time = timeadd(ins_sim::epoch0(), 190.0);
  EXPECT_EQ(nvxlib_ins_calib_prc(c), 0);
  EXPECT_EQ(c->progress, 100);
  EXPECT_EQ(P.p->kf->cfg->ins_mode, 0);
  EXPECT_EQ(InsLogCapture::count("finish ins calibrate!"), 1);
  EXPECT_EQ(nvxlib_ins_calib_prc(c), -1);  // finished
  // Suggested standard deviations: floors where the estimate is small.
  EXPECT_NEAR(c->gyo_bias_std[0], fmax(0.2 * cfg.gyo_bias_std[0], 0.00349065850398866), 1e-12);
  EXPECT_NEAR(c->lever_imu2gnss_std[0], cfg.lever_imu2gnss_std[0], 1e-7);
  EXPECT_NEAR(c->install_imu2car[0], cfg.install_imu2car[0], 1e-9);
  EXPECT_NEAR(c->install_imu2car_std[0], cfg.install_imu2car_std[0], 1e-9);
}

// A recalibration restarts the period and the progress but not the total period time, which
// keeps counting towards the 1800 s flag across recalibrations.
TEST(InsCalib, RecalibrationKeepsTheTotalPeriodTime) {
  InsLogCapture log;
  ModeOne M(ins_fix::internal_cfg());
  ins_calib *c = M.c;
  c->work->total_time = 1500.0;
  c->work->progress_sec = 50.0;
  c->progress = 27;
  c->work->recalib = 1;
  EXPECT_EQ(nvxlib_ins_calib_prc(c), 0);
  EXPECT_EQ(c->work->recalib, 0);
  EXPECT_EQ(c->work->recalib_count, 1);
  EXPECT_EQ(c->progress, 0);
  EXPECT_GE(c->work->total_time, 1500.0);
}

}  // namespace
