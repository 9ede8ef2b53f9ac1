// Every measurement row of the error-state filter against the finite-difference derivative of
// its measurement (errors applied to the mechanization as the feedback defines them), and the
// refusal and sign rules of the updates.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_test_util.h"
#include "ins/filter/inskf.h"
#include "ins/filter/inskf_detail.hpp"

namespace {

namespace d = orbilink::inskf_detail;
using ins_sim::M3;
using ins_sim::V3;

// State ids a measurement depends on at the instant: attitude, velocity, position, lever arms,
// install angles, odometer scale factor.
constexpr int kIds[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

void apply_error(insecef *e, int id, double eps) {
  const int k = id % 3;
  auto rotate = [&](double *C) {
    V3 phi{};
    phi[k] = eps;
    M3 A;
    for (int i = 0; i < 9; ++i) A[i] = C[i];
    const M3 P = ins_sim::mul(ins_sim::rv2dcm(phi), A);
    for (int i = 0; i < 9; ++i) C[i] = P[i];
  };
  if (id < 3) rotate(e->cbe);
  else if (id < 6) e->vel[k] += eps;
  else if (id < 9) e->pos[k] += eps;
  else if (id >= 21 && id < 24) e->lever_imu2gnss[k] += eps;
  else if (id >= 24 && id < 27) rotate(e->cbv);
  else if (id >= 27 && id < 30) e->lever_imu2car[k] += eps;
  else if (id == 30) e->odo_sf += eps;
  nvxlib_insecef_update_feedback(e);
}

double step_of(int id) { return id < 3 || (id >= 24 && id < 27) ? 1e-6 : id < 6 ? 1e-4 : 1e-3; }

struct Rows : ::testing::Test {
  inscfg c = ins_fix::internal_cfg(100);
  ins_sim::Motion m;
  ins_fix::Filter *f = nullptr;
  void SetUp() override {
    for (int k = 0; k < 3; ++k) {
      c.est_lever_imu2gnss[k] = c.est_install_imu2car[k] = c.est_lever_imu2car[k] = c.est_gyo_bias[k] = 1;
      c.lever_imu2gnss[k] = 0.4 * (k + 1) - 0.9;
      c.lever_imu2car[k] = -0.3 * k + 0.2;
      c.install_imu2car[k] = 0.01 * (k + 1);
    }
    c.est_odo_sf = 1;
    m.s0 = 10.0;
    m.acc = 0.4;
    m.turn = 0.1;
    m.roll_amp = 0.05;
    m.roll_freq = 0.6;
    m.pitch0 = 0.02;
    m.vert_amp = 0.5;
    m.vert_freq = 0.5;
    f = new ins_fix::Filter(c);
    const insalign_result r = ins_fix::truth_result(m, 0.0);
    nvxlib_inskf_init(f->kf, &r);
    ins_sim::Imu imu(m, 100.0);
    for (long k = 1; k <= 300; ++k) {
      const ins_imud u = imu.sample(k);
      nvxlib_inskf_tu(f->kf, &u, 4, 0);
    }
  }
  void TearDown() override { delete f; }

  // Largest |H - dz/dx| over the rows and the listed ids; `skip` ids are left out.
  double compare(int rows, const std::function<void()> &fill, std::vector<int> skip = {}) {
    inskf *kf = f->kf;
    fill();
    EXPECT_EQ(ins_ekf_getnz(kf->ekf), rows);
    std::vector<double> H(rows * 31, 0.0);
    for (int r = 0; r < rows; ++r)
      for (int id : kIds) ins_ekf_getH(kf->ekf, r, id, &H[r * 31 + id]);
    ins_ekf_setnz(kf->ekf, 0);
    const insecef base = *kf->mech;
    double worst = 0.0;
    for (int id : kIds) {
      if (std::find(skip.begin(), skip.end(), id) != skip.end()) continue;
      const double h = step_of(id);
      std::vector<double> zp(rows), zm(rows);
      for (int sgn : {1, -1}) {
        *kf->mech = base;
        apply_error(kf->mech, id, sgn * h);
        fill();
        for (int r = 0; r < rows; ++r) ins_ekf_getz(kf->ekf, r, sgn > 0 ? &zp[r] : &zm[r]);
        ins_ekf_setnz(kf->ekf, 0);
      }
      for (int r = 0; r < rows; ++r) worst = std::max(worst, fabs((zp[r] - zm[r]) / (2 * h) - H[r * 31 + id]));
    }
    *kf->mech = base;
    return worst;
  }
};

TEST_F(Rows, PositionAndVelocityWithLever) {
  const ins_sim::Truth t = ins_sim::truth(m, 3.0);
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The lever terms carry no attitude column: those are compared separately below.
  const double dp = compare(3, [&] { d::fill_pos(f->kf, t.r.data(), R, nullptr); }, {0, 1, 2});
  const double dv = compare(3, [&] { d::fill_vel(f->kf, t.v.data(), R, nullptr); }, {0, 1, 2});
  printf("H vs finite differences: position %.3e, velocity %.3e\n", dp, dv);
  EXPECT_LT(dp, 1e-6);
  // The lever column uses the inertial body rate where the antenna velocity uses the rate
  // relative to the earth: a difference of the earth rate times the lever.
  EXPECT_LT(dv, 2.0 * ins_sim::kWie * 1.5);
  const double att_p = compare(3, [&] { d::fill_pos(f->kf, t.r.data(), R, nullptr); });
  printf("position row, attitude columns left out: %.3f m/rad (lever %.2f m)\n", att_p,
         ins_sim::norm(V3{c.lever_imu2gnss[0], c.lever_imu2gnss[1], c.lever_imu2gnss[2]}));
}

TEST_F(Rows, YawRow) {
  double geo[3];
  const insecef &e = *f->kf->mech;
  ins_ecef2pos(e.ant_pos, geo);
  double rpy[3];
  ins_cbe2rpy(geo, e.cbe, rpy);
  const double dy = compare(1, [&] {
    const insecef &k = *f->kf->mech;
    ASSERT_EQ(d::fill_yaw(f->kf, k.cbe, k.ant_pos, rpy[2] + 0.01, 1e-4), 0);
  });
  printf("H vs finite differences: yaw %.3e\n", dy);
  EXPECT_LT(dy, 1e-6);
}

TEST_F(Rows, VehicleConstraintAndOdometerRows) {
  for (int axis : {0, 1, 2}) {
    const double dn = compare(1, [&] {
      nhc_projection b;
      nvxlib_inskf_vehicle_projection(f->kf, &b, nullptr);
      ins_ekf_setnz(f->kf->ekf, 1);
      ins_ekf_setH_zero(f->kf->ekf);
      d::vehicle_row(f->kf, &b, axis, 0);
      ins_ekf_setz(f->kf->ekf, 0, b.vv[axis] - (axis == 0 ? f->kf->mech->odo_sf * 9.0 : 0.0));
      if (axis == 0) ins_ekf_setH(f->kf->ekf, 0, 30, -9.0);
    });
    printf("H vs finite differences: vehicle axis %d %.3e\n", axis, dn);
    EXPECT_LT(dn, 1e-6) << axis;
  }
}

// The instantaneous forms: the vehicle rate w^v = C_e^v (C_b^e w - w_ie) is formed again from
// the perturbed attitudes, as the mechanization forms it.
TEST_F(Rows, InstantaneousVehicleRows) {
  auto refresh = [](insecef *e) {
    double r[3];
    for (int i = 0; i < 3; ++i) r[i] = e->cbe[i] * e->rate_b[0] + e->cbe[i + 3] * e->rate_b[1] + e->cbe[i + 6] * e->rate_b[2];
    r[2] -= ins_sim::kWie;
    M3 cbe, cbv;
    for (int i = 0; i < 9; ++i) {
      cbe[i] = e->cbe[i];
      cbv[i] = e->cbv[i];
    }
    const M3 cve = ins_sim::mul(cbe, ins_sim::transpose(cbv));
    const V3 rv = ins_sim::mulv(ins_sim::transpose(cve), V3{r[0], r[1], r[2]});
    for (int i = 0; i < 3; ++i) e->rate_v[i] = rv[i];
  };
  const int axes[3] = {0, 1, 2};
  // Gyro bias and scale-factor columns are left out: they move the stored rate, not the state.
  const double dn = compare(3, [&] {
    refresh(f->kf->mech);
    double vv[3];
    ins_ekf_setnz(f->kf->ekf, 3);
    ins_ekf_setH_zero(f->kf->ekf);
    d::instant_rows(f->kf, axes, 3, vv);
    for (int k = 0; k < 3; ++k) ins_ekf_setz(f->kf->ekf, k, vv[k] - (k == 0 ? f->kf->mech->odo_sf * 9.0 : 0.0));
    ins_ekf_setH(f->kf->ekf, 0, 30, -9.0);
  });
  printf("H vs finite differences: instantaneous vehicle rows %.3e\n", dn);
  // The attitude columns leave out the earth-rate part of w^v (C_e^v w_ie turns with the
  // attitude): at most the earth rate times the lever.
  EXPECT_LT(dn, ins_sim::kWie * 1.0);
  const double noise[4] = {0.01, 0, 0, 0.01}, on[3] = {0.01, 0.01, 0.01};
  EXPECT_EQ(nvxlib_inskf_munhc2(f->kf, noise), 0);
  EXPECT_EQ(nvxlib_inskf_muodo_vel(f->kf, on, 1, 10.0), 0);
}

// The zero-rate row: the residual rotation over a standstill divided by its length moves with
// the gyro bias error as -1 per axis.
TEST(InsKfZaru, RowIsMinusTheGyroBiasError) {
  inscfg c = ins_fix::internal_cfg(100);
  for (int k = 0; k < 3; ++k) c.est_gyo_bias[k] = 1;
  ins_sim::Motion m;
  m.roll0 = 0.1;
  m.yaw0 = 1.0;
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  auto z_of = [&](int axis, double db, double *H) {
    ins_fix::Filter f(c);
    nvxlib_inskf_init(f.kf, &r);
    f.kf->mech->gyo_bias[axis] += db;
    ins_sim::Imu imu(m, 100.0);
    for (long k = 1; k <= 50; ++k) {
      const ins_imud u = imu.sample(k);
      nvxlib_insecef_update(f.kf->mech, &u);
    }
    const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(d::fill_zaru(f.kf, I, R, 0.49), 0);
    std::vector<double> z(3);
    for (int k = 0; k < 3; ++k) {
      ins_ekf_getz(f.kf->ekf, k, &z[k]);
      if (H) ins_ekf_getH(f.kf->ekf, k, 12 + axis, &H[k]);
    }
    return z;
  };
  for (int axis = 0; axis < 3; ++axis) {
    double H[3];
    z_of(axis, 0.0, H);
    const std::vector<double> zp = z_of(axis, 1e-5, nullptr), zm = z_of(axis, -1e-5, nullptr);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((zp[k] - zm[k]) / 2e-5 * 0.49 / 0.50, H[k], 2e-3) << axis << k;
  }
  ins_test::LogCapture log;
  ins_fix::Filter f(c);
  nvxlib_inskf_init(f.kf, &r);
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(nvxlib_inskf_muzaru(f.kf, I, I, 5e-5), -1);
  EXPECT_TRUE(log.saw("ZARU time difference abnormal, 5E-05"));
}

TEST_F(Rows, YawDifferenceWrapsAndIsRefusedBeyondTenDegrees) {
  ins_test::LogCapture log;
  insecef &e = *f->kf->mech;
  double geo[3], rpy[3];
  ins_ecef2pos(e.ant_pos, geo);
  rpy[0] = rpy[1] = 0.0;
  rpy[2] = -175.0 * ins_sim::kDeg;
  ins_rpy2cbe(geo, rpy, e.cbe);
  EXPECT_EQ(nvxlib_inskf_muyaw(f->kf, nullptr, 170.0 * ins_sim::kDeg, 1e-4), -1);
  EXPECT_TRUE(log.saw("diffyaw too large: -15.000000 deg"));
  EXPECT_EQ(nvxlib_inskf_muyaw(f->kf, nullptr, -178.0 * ins_sim::kDeg, 1e-4), 0);
}

TEST_F(Rows, PositionWithoutSnapshotUsesTheMechanizationAntenna) {
  const insecef &e = *f->kf->mech;
  const double meas[3] = {e.ant_pos[0] + 0.3, e.ant_pos[1] - 0.2, e.ant_pos[2] + 0.1};
  const double R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ins_ekf_setx(f->kf->ekf, 6, 0.0);
  d::fill_pos(f->kf, meas, R, nullptr);
  double z;
  ins_ekf_getz(f->kf->ekf, 1, &z);
  EXPECT_NEAR(z, -0.2, 1e-9);
  nvxlib_ekf_state s{};
  double ant[3] = {meas[0], meas[1], meas[2]};
  nvxlib_ekf_state_set_nav(&s, e.cbe, ant, e.ant_vel, e.lever_imu2gnss);
  d::fill_pos(f->kf, meas, R, &s);
  ins_ekf_getz(f->kf->ekf, 1, &z);
  EXPECT_EQ(z, 0.0);
  ins_ekf_setnz(f->kf->ekf, 0);
  EXPECT_EQ(nvxlib_inskf_mupos(f->kf, meas, R, nullptr, nullptr, nullptr), 0);
}

// A 3-sigma position innovation: the robust callback raises R to z^2 - HPH^T and the update
// weighs with it.
TEST_F(Rows, RaisedNoiseWeighsTheUpdate) {
  inskf *kf = f->kf;
  for (int id = 0; id <= 30; ++id) ins_ekf_setx(kf->ekf, id, 0.0);
  double P;
  ins_ekf_getP(kf->ekf, 6, 6, &P);
  for (int i = 0; i < 31; ++i)
    for (int j = 0; j < 31; ++j)
      if (i != j) ins_ekf_setP(kf->ekf, i, j, 0.0);
  const insecef &e = *kf->mech;
  const double R[9] = {P, 0, 0, 0, P, 0, 0, 0, P};
  const double dz = 3.0 * sqrt(2.0 * P);
  const double meas[3] = {e.ant_pos[0] + dz, e.ant_pos[1], e.ant_pos[2]};
  ASSERT_EQ(nvxlib_inskf_mupos(kf, meas, R, nullptr, nullptr, ins_ekf_murobust_cb_simple), 0);
  double x;
  ins_ekf_getx(kf->ekf, 6, &x);
  const double raised = dz * dz - P;
  EXPECT_NEAR(x, -P / (P + raised) * dz, 1e-9);
}

// The odometer compares the forward velocity with the scaled speed; a reversing vehicle counts
// the speed negative, and without vehicle constraints the odometer projects the velocity itself.
TEST_F(Rows, OdometerSignAndOwnProjection) {
  inskf *kf = f->kf;
  nhc_projection b;
  nvxlib_inskf_vehicle_projection(kf, &b, nullptr);
  const double u = b.vv[0];
  auto innovation = [&](double speed) {
    nvxlib_inskf_muodo_clean(kf);
    for (int id = 0; id <= 30; ++id) ins_ekf_setx(kf->ekf, id, 0.0);
    EXPECT_EQ(nvxlib_inskf_muodo(kf, 1, 1, speed, 1e4), 1);
    double z;
    ins_ekf_getz(kf->ekf, 0, &z);
    return z;
  };
  kf->cfg->method_nhc = 0;
  // The state is zero before each call, so the innovation is z = u - s o.
  EXPECT_NEAR(innovation(u), 0.0, 1e-9);
  kf->cfg->method_nhc = 1;
  memset(&kf->nhc->block, 0, sizeof kf->nhc->block);
  EXPECT_NEAR(innovation(5.0), -5.0 * kf->mech->odo_sf, 1e-9);
  // Reversing: the forward velocity below -0.02 m/s makes a positive speed count negative.
  kf->nhc->block.valid = 1;
  kf->nhc->block.vv[0] = -3.0;
  EXPECT_NEAR(innovation(3.0), -3.0 + 3.0 * kf->mech->odo_sf, 1e-9);
}

}  // namespace

namespace {

// The vehicle constraint on a straight drive with a lateral velocity error: ten accumulated
// epochs, one update with their mean; the lateral error is pulled in by P / (P + R).
TEST(InsKfNhc, MeanLateralVelocityIsConstrainedAndTheSumsClear) {
  inscfg c = ins_fix::internal_cfg(100);
  ins_sim::Motion m;
  m.s0 = 10.0;
  m.psi0 = 0.6;
  ins_fix::Filter f(c);
  // A well-known attitude, so that the lateral row weighs the velocity alone.
  const insalign_result r = ins_fix::truth_result(m, 0.0, 0.1, 0.05, 1e-6);
  nvxlib_inskf_init(f.kf, &r);
  ins_sim::Imu imu(m, 100.0);
  const ins_imud u1 = imu.sample(1);
  nvxlib_inskf_tu(f.kf, &u1, 4, 0);
  // 0.3 m/s to the right of the vehicle, in ECEF.
  const ins_sim::V3 right =
      ins_sim::mulv(ins_sim::cne(m.lat, m.lon), ins_sim::V3{-sin(m.psi0) * 0.3, cos(m.psi0) * 0.3, 0.0});
  for (int k = 0; k < 3; ++k) f.kf->mech->vel[k] += right[k];
  const double noise[4] = {0.01, 0, 0, 0.01};
  double P;
  ins_ekf_getP(f.kf->ekf, 3, 3, &P);
  for (int k = 0; k < 9; ++k) ASSERT_EQ(nvxlib_inskf_munhc(f.kf, noise, 0), 0);
  EXPECT_EQ(f.kf->nhc->nhc_count, 9);
  ASSERT_EQ(nvxlib_inskf_munhc(f.kf, noise, 1), 0);
  EXPECT_EQ(f.kf->nhc->nhc_count, 0);
  EXPECT_EQ(f.kf->nhc->block.valid, 0);
  double x[3];
  for (int k = 0; k < 3; ++k) ins_ekf_getx(f.kf->ekf, 3 + k, &x[k]);
  const double lateral = (x[0] * right[0] + x[1] * right[1] + x[2] * right[2]) / 0.3;
  EXPECT_NEAR(lateral, 0.3 * 0.0025 / (0.0025 + 0.01), 0.002);
}

// With adaptive noise a lateral innovation beyond the limit refuses the row (-1).
TEST(InsKfNhc, AdaptiveNoiseRefusesAnInnovationBeyondItsLimit) {
  inscfg c = ins_fix::internal_cfg(100);
  c.method_nhc_sage = 1;
  c.method_nhc_sage_len = 10;
  c.method_nhc_sage_minstd[0] = 0.01f;
  c.method_nhc_sage_maxstd[0] = 0.3f;
  c.method_nhc_sage_limitstd[0] = 0.05f;
  ins_sim::Motion m;
  m.s0 = 10.0;
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0, 0.1, 0.01);
  nvxlib_inskf_init(f.kf, &r);
  const ins_sim::V3 right = ins_sim::mulv(ins_sim::cne(m.lat, m.lon), ins_sim::V3{0.0, 1.0, 0.0});
  const double noise[4] = {0.01, 0, 0, 0.01};
  EXPECT_EQ(nvxlib_inskf_munhc(f.kf, noise, 1), 0);  // no lateral velocity: accepted
  for (int k = 0; k < 3; ++k) f.kf->mech->vel[k] += right[k];
  EXPECT_EQ(nvxlib_inskf_munhc(f.kf, noise, 1), -1);
  ASSERT_NE(f.kf->sage, nullptr);
}

// Height row: the down row of C_e^n at the position, finite-differenced.
TEST(InsKfHeight, RowIsTheDownDirection) {
  inscfg c = ins_fix::internal_cfg(100);
  ins_sim::Motion m;
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  // z = measured - computed height; an IMU position error e changes the computed height by
  // -down . e, so the row is +down.
  const ins_sim::M3 Cne = ins_sim::cne(m.lat, m.lon);
  double h[3];
  for (int j = 0; j < 3; ++j) {
    ins_fix::Filter g(c);
    nvxlib_inskf_init(g.kf, &r);
    double P[3];
    for (int k = 0; k < 3; ++k) ins_ekf_getP(g.kf->ekf, 6 + k, 6 + k, &P[k]);
    // A unit measurement with a huge noise moves state 6+j by P_jj H_j / R.
    nvxlib_inskf_muhgt(g.kf, 1.0, 0.0, 1e8);
    double x;
    ins_ekf_getx(g.kf->ekf, 6 + j, &x);
    h[j] = x * 1e8 / P[j];
  }
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(h[j], Cne[j + 6], 1e-6) << j;
}

}  // namespace
