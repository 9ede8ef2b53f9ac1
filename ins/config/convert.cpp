// Conversion of a user INS configuration (user units; north-east-down or east-north-up axes)
// into the internal configuration: SI units, scale factors as factors, lever arms in the IMU
// body frame.
#include <math.h>
#include <stddef.h>

#include <initializer_list>

#include "base/platform/logger.h"
#include "ins/config/inscfg.h"
#include "estimation/ins/attitude.h"

namespace {

constexpr const char *kConvert = "nvxlib_inscfg_convert";

// Unit factors. Degree = pi/180; standard gravity g = 9.80665 m/s^2 (CGPM 1901).
constexpr float kDeg = 0.017453292f;                // deg -> rad
constexpr double kDeg64 = 0.0174532925199433;       // deg -> rad, f64 fields
constexpr float kMilliG = 0.00980665f;              // mg -> m/s^2
constexpr float kMicroG = 9.80665e-06f;             // ug -> m/s^2
constexpr float kDegPerHour = 4.848137e-06f;        // deg/h -> rad/s (pi/180/3600)
constexpr float kDegPerRootHour = 0.00029088822f;   // deg/sqrt(h) -> rad/sqrt(s) (pi/180/60)
constexpr float kDegPerSecPerG = 0.0017797406f;     // (deg/s)/g -> (rad/s)/(m/s^2) (pi/180/g)
constexpr float kPercent = 0.01f;

template <typename T>
void swap01(T *v) {
  const T t = v[0];
  v[0] = v[1];
  v[1] = t;
}
template <typename T>
void swap01_negate2(T *v) {
  swap01(v);
  v[2] = -v[2];
}
template <typename T, typename F>
void scale(T *v, int n, F factor) {
  for (int i = 0; i < n; ++i) v[i] *= factor;
}

// East-north-up to north-east-down: vectors swap x and y and negate z, angles negate z,
// standard deviations and per-axis switches swap x and y.
void enu_to_ned(inscfg *c) {
  swap01_negate2(c->lever_imu2gnss);
  swap01_negate2(c->lever_imu2car);
  swap01_negate2(c->lever_gnss2car);
  swap01_negate2(c->gyo_shift);
  swap01_negate2(c->acc_shift);
  swap01_negate2(c->gyo_bias);
  swap01_negate2(c->acc_bias);
  for (double *a : {c->install_imu2car, c->install_gnss2car, c->install_imu}) a[2] = -a[2];
  for (float *s : {c->lever_imu2gnss_std, c->lever_imu2car_std, c->lever_gnss2car_std, c->gyo_bias_std,
                   c->acc_bias_std, c->gyo_repeat, c->acc_repeat, c->gyo_stability, c->acc_stability, c->gyo_cortime,
                   c->acc_cortime, c->gyo_arw, c->acc_vrw, c->gyo_sf, c->gyo_sf_std, c->acc_sf, c->acc_sf_std,
                   c->acc_aux, c->ang_aux})
    swap01(s);
  for (int32_t *e : {c->est_gyo_bias, c->est_acc_bias, c->est_gyo_sf, c->est_acc_sf}) swap01(e);
}

void to_internal_units(inscfg *c) {
  for (float *a : {c->gyo_bias, c->gyo_bias_std, c->gyo_repeat, c->install_imu2car_std, c->install_gnss2car_std,
                   c->install_imu_std, c->gyo_orthogonal, c->ang_aux})
    scale(a, 3, kDeg);
  scale(c->acc_orthogonal, 6, kDeg);
  c->method_zau_std *= kDeg;
  for (double *a : {c->install_imu2car, c->install_gnss2car, c->install_imu}) scale(a, 3, kDeg64);
  for (float *a : {c->acc_bias, c->acc_bias_std, c->acc_repeat}) scale(a, 3, kMilliG);
  scale(c->gyo_stability, 3, kDegPerHour);
  for (float *a : {c->acc_stability, c->acc_vrw, c->acc_aux}) scale(a, 3, kMicroG);
  scale(c->gyo_arw, 3, kDegPerRootHour);
  scale(c->gyo_gbias, 3, kDegPerSecPerG);
  for (int i = 0; i < 3; ++i) {
    c->gyo_sf[i] = c->gyo_sf[i] * kPercent + 1.0f;
    c->acc_sf[i] = c->acc_sf[i] * kPercent + 1.0f;
  }
  c->odo_sf[0] = c->odo_sf[0] * kPercent + 1.0f;
  scale(c->gyo_sf_std, 3, kPercent);
  scale(c->acc_sf_std, 3, kPercent);
  c->odo_sf_std[0] *= kPercent;
}

// Bias priors default to the repeatability; installation priors add up; a missing IMU-to-car
// lever arm is the sum of the other two.
void derive_priors(inscfg *c) {
  for (int i = 0; i < 3; ++i) {
    if (c->gyo_bias_std[i] == 0.0f) c->gyo_bias_std[i] = c->gyo_repeat[i];
    if (c->acc_bias_std[i] == 0.0f) c->acc_bias_std[i] = c->acc_repeat[i];
    c->install_imu2car_std[i] += c->install_imu_std[i];
  }
  if (c->lever_imu2car_std[0] == 0.0f && c->lever_imu2car_std[1] == 0.0f && c->lever_imu2car_std[2] == 0.0f) {
    for (int i = 0; i < 3; ++i) {
      c->lever_imu2car[i] = c->lever_gnss2car[i] + c->lever_imu2gnss[i];
      c->lever_imu2car_std[i] = c->lever_gnss2car_std[i] + c->lever_imu2gnss_std[i];
    }
  }
}

// v = M^T v for M stored row by row.
void rotate_transposed(const double *m, double *v) {
  const double a = v[0], b = v[1], c = v[2];
  for (int i = 0; i < 3; ++i) v[i] = m[i] * a + m[i + 3] * b + m[i + 6] * c;
}

// Lever arms from the vehicle frame into the IMU body frame.
void levers_to_body(inscfg *c) {
  double m[9];
  // C_n^b column by column is Rz(yaw) Ry(pitch) Rx(roll) row by row.
  ins_euler2dcm(c->install_imu2car, m);
  for (double *lever : {c->lever_imu2gnss, c->lever_imu2car, c->lever_gnss2car}) rotate_transposed(m, lever);
}

}  // namespace

extern "C" void nvxlib_inscfg_convert(inscfg *cfg, int32_t target) {
  if (cfg == nullptr) return;
  if (target != 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] NOT support convert: %i -> %i\r\n", kConvert,
                       cfg->cfg_type, target);
    return;
  }
  if (cfg->cfg_type == 2) {
    enu_to_ned(cfg);
    cfg->cfg_type = 1;
  }
  if (cfg->cfg_type != 1) return;
  to_internal_units(cfg);
  derive_priors(cfg);
  cfg->cfg_type = 0;
  levers_to_body(cfg);
}
