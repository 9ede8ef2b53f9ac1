#include "ins/mech/insecef.h"

#include <math.h>
#include <string.h>

#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/gravity_nav.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/kernels3.h"

namespace {

constexpr double kOmegaE = 7.292115e-05;  // earth rotation rate, rad/s
// Shortest IMU interval the state takes, s. The rounding allowance keeps the 5 ms steps of a
// 200 Hz IMU, whose time differences come out a few ulps short of 0.005.
constexpr double kMinInterval = 0.005 - 1e-9;

bool time_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

// Antenna position and velocity from the IMU ones across the IMU-to-antenna lever arm.
void antenna_from_imu(insecef *e) {
  ins_pva_lever(e->pos, e->vel, e->cbe, e->rate, e->lever_imu2gnss, e->ant_pos, e->ant_vel);
}

void imu_from_antenna(insecef *e) {
  ins_pva_lever_back(e->ant_pos, e->ant_vel, e->cbe, e->rate, e->lever_imu2gnss, e->pos, e->vel);
}

// Corrected specific force and rate of a sample (bias removed, then scaled), body axes.
void correct_sample(insecef *e, const ins_imud *imu) {
  for (int k = 0; k < 3; ++k) {
    e->force_b[k] = (imu->acc[k] - e->acc_bias[k]) * e->acc_sf[k];
    e->rate_b[k] = (imu->gyro[k] - e->gyo_bias[k]) * e->gyo_sf[k];
  }
}

// Rates, acceleration and specific force in ECEF and vehicle axes after the attitude changed.
void derived_quantities(insecef *e) {
  ins_m3_mul_v3(e->cbe, e->rate_b, e->rate);
  ins_m3_mulNT(e->cbe, e->cbv, e->cve);
  ins_m3T_mul_v3(e->cve, e->rate, e->irate_v);
  e->rate[2] -= kOmegaE;
  ins_m3T_mul_v3(e->cve, e->acc, e->acc_v);
  ins_m3T_mul_v3(e->cve, e->rate, e->rate_v);
  double f_e[3];
  ins_m3_mul_v3(e->cbe, e->force_b, f_e);
  ins_m3T_mul_v3(e->cve, f_e, e->force_v);
}

}  // namespace

extern "C" {

insecef *nvxlib_create_insecef(void) {
  auto *e = static_cast<insecef *>(ins_malloc(sizeof(insecef)));
  if (e) memset(e, 0, sizeof *e);
  return e;
}

int nvxlib_release_insecef(insecef *ecef) {
  ins_free(ecef);
  return 0;
}

int nvxlib_insecef_init(insecef *e, nvxlib_time time, const double *ant_pos, const double *ant_vel,
                        const double *cbe, const inscfg *cfg) {
  if (!e || !ant_pos || !ant_vel || !cbe || !cfg) return -1;
  memset(e, 0, sizeof *e);
  e->time = time;
  memcpy(e->cbe, cbe, sizeof e->cbe);
  memcpy(e->ant_pos, ant_pos, sizeof e->ant_pos);
  memcpy(e->ant_vel, ant_vel, sizeof e->ant_vel);
  for (int k = 0; k < 3; ++k) {
    e->acc_bias[k] = cfg->acc_bias[k];
    e->gyo_bias[k] = cfg->gyo_bias[k];
    e->acc_sf[k] = cfg->acc_sf[k];
    e->gyo_sf[k] = cfg->gyo_sf[k];
    e->lever_imu2gnss[k] = cfg->lever_imu2gnss[k];
    e->lever_imu2car[k] = cfg->lever_imu2car[k];
  }
  e->odo_sf = cfg->odo_sf[0];
  imu_from_antenna(e);
  ins_rpy2cbn(cfg->install_imu2car, e->cbv);
  antenna_from_imu(e);
  e->init = 1;
  return 0;
}

int nvxlib_insecef_update(insecef *e, const ins_imud *imu) {
  if (!e || !imu) return -1;
  // 1. Interval.
  const double dt = nvxlib_time_diff(&imu->time, &e->time);
  if (fabs(dt) < kMinInterval) return -1;
  e->dt = dt;
  // 2. Corrected sample and its increments.
  correct_sample(e, imu);
  double dv[3], dth[3];
  for (int k = 0; k < 3; ++k) {
    dv[k] = e->force_b[k] * dt;
    dth[k] = e->rate_b[k] * dt;
  }
  // 3-5. Old velocity, reference of the accumulated motion, new time.
  double v0[3], ant0[3];
  memcpy(v0, e->vel, sizeof v0);
  memcpy(ant0, e->ant_pos, sizeof ant0);
  if (time_zero(e->dreg_time)) {
    e->dreg_time = e->time;
    e->dreg_e[0] = e->dreg_e[1] = e->dreg_e[2] = 0.0;
    ins_I3(e->dreg_att);
  }
  e->time = imu->time;
  // 6. Attitude, velocity and position; the attitude change alone.
  ins_nav_ecef_dcm(dth, dv, e->pos, e->vel, e->cbe, dt);
  ins_nav_ecef_dcm(dth, nullptr, nullptr, nullptr, e->dreg_att, dt);
  // 7-9. Acceleration and the derived rates and forces.
  for (int k = 0; k < 3; ++k) e->acc[k] = (e->vel[k] - v0[k]) / dt;
  derived_quantities(e);
  // 10. Antenna and its displacement.
  antenna_from_imu(e);
  for (int k = 0; k < 3; ++k) e->dreg_e[k] += e->ant_pos[k] - ant0[k];
  return 0;
}

int nvxlib_insecef_update_feedback(insecef *e) {
  if (!e) return -1;
  antenna_from_imu(e);
  return 0;
}

int nvxlib_insecef_lever(insecef *e, int direction) {
  if (!e) return -1;
  if (direction == 1) {
    antenna_from_imu(e);
    return 0;
  }
  if (direction == -1) {
    imu_from_antenna(e);
    return 0;
  }
  return -1;
}

int nvxlib_insecef_reset(insecef *e) {
  if (e) e->init = 0;
  return 0;
}

int nvxlib_insecef_reset_dreg_e(insecef *e) {
  if (!e) return 0;
  e->dreg_time = nvxlib_time{};
  e->dreg_e[0] = e->dreg_e[1] = e->dreg_e[2] = 0.0;
  return 0;
}

int nvxlib_insecef_set_cbv(insecef *e, const double *rpy) {
  if (!e || !rpy) return -1;
  ins_rpy2cbn(rpy, e->cbv);
  return 0;
}

}  // extern "C"
