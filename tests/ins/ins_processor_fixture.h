// An INS processor for tests of its parts: created through the operation table, with the
// filter's converted configuration set directly (internal units) and helpers that stand in for
// the main step's pass flags.
#pragma once

#include <string.h>

#include "ins/processor/ins_processor.h"
#include "ins_fixture.h"

namespace ins_fix {

struct Processor {
  nvxlib_ins_processor *p = nullptr;
  explicit Processor(const inscfg &c = internal_cfg()) {
    p = static_cast<nvxlib_ins_processor *>(nvxlib_get_ins_ifx()->create());
    if (p) *p->kf->cfg = c;
  }
  ~Processor() { nvxlib_get_ins_ifx()->release(p); }
  Processor(const Processor &) = delete;
  Processor &operator=(const Processor &) = delete;

  // One pass of the monitor at IMU time t, with an optional solution of that pass.
  void pass(double t, const navsol *sol = nullptr) {
    p->imu.time = timeadd(ins_sim::epoch0(), t);
    p->state->has_navsol = sol != nullptr;
    if (sol) p->sol = *sol;
    nvxlib_ins_monitor_prc(p->monitor);
    nvxlib_ins_monitor_prc_post(p->monitor);
  }
};

// The RTK server's built-in INS configuration (north-east-down user units; every field not
// named is 0 or empty).
inline inscfg server_cfg() {
  inscfg c;
  memset(&c, 0, sizeof c);
  c.cfg_type = 1;
  c.carrier = 1;
  c.navsol_gnss_freq = 5;
  c.imu_freq = 100;
  const int32_t gs[3] = {-1, 2, -3};
  for (int k = 0; k < 3; ++k) {
    c.est_lever_imu2gnss[k] = c.est_gyo_bias[k] = c.est_acc_bias[k] = 1;
    c.lever_imu2gnss_std[k] = c.lever_imu2car_std[k] = 0.02f;
    c.gyo_shift[k] = c.acc_shift[k] = gs[k];
    c.gyo_repeat[k] = 0.05f;
    c.acc_repeat[k] = 5.0f;
    c.gyo_stability[k] = 3.5f;
    c.acc_stability[k] = 100.0f;
    c.gyo_cortime[k] = c.acc_cortime[k] = 100.0f;
    c.prw[k] = 0.01f;
    c.gyo_arw[k] = 1.5f;
    c.acc_vrw[k] = 200.0f;
    c.gyo_sf_std[k] = 0.1f;
    c.acc_sf_std[k] = 0.3f;
  }
  c.method_nhc_std[0] = c.method_nhc_std[1] = 0.3f;
  c.method_nhc_freq = 10;
  c.method_nhc_sage_len = 30;
  c.method_nhc_sage_minstd[0] = 0.03f;
  c.method_nhc_sage_minstd[1] = 0.05f;
  c.method_nhc_sage_limitstd[0] = c.method_nhc_sage_limitstd[1] = 1.0f;
  c.method_zau = 1;
  c.method_zau_std = 2.0f;
  c.method_zau_freq = 10;
  c.method_zaru_freq = 10;
  c.method_zaru_std[0] = c.method_zaru_std[1] = 1.0f;
  c.method_zaru_std[2] = 0.3f;
  c.method_zvu = 1;
  c.method_zvu_freq = 10;
  c.method_zvu_std = 0.01f;
  c.method_fbt = 1;
  c.method_align_velyaw_min = 0.5f;
  c.method_align_velaid = 1;
  c.install_imu2car_std[0] = 0.2f;
  c.install_imu2car_std[1] = c.install_imu2car_std[2] = 0.5f;
  return c;
}

// A car turning at 0.1 rad/s at 5 m/s and speeding up, on a road that lifts it by 0.5 m.
inline ins_sim::Motion bumpy_road() {
  ins_sim::Motion m;
  m.s0 = 5.0;
  m.acc = 0.05;
  m.psi0 = 0.7;
  m.turn = 0.1;
  m.vert_amp = 0.5;
  m.vert_freq = 1.0;
  // Body motion of a car on an uneven road: without it the standstill detector sees a still IMU.
  m.roll_amp = 0.03;
  m.roll_freq = 0.7;
  m.pitch_amp = 0.03;
  m.pitch_freq = 1.0;
  return m;
}

// The simulated drives' configuration: the server's with NHC and ZARU on (the check refuses
// ZAU beside ZARU).
inline inscfg drive_cfg() {
  inscfg c = server_cfg();
  c.method_nhc = 1;
  c.method_zaru = 1;
  c.method_zau = 0;
  return c;
}

// The simulated drives' sensor errors: constant biases and white noise.
inline ins_sim::Errors drive_errors() {
  ins_sim::Errors e;
  for (int k = 0; k < 3; ++k) {
    e.gyro_bias[k] = 2e-5;
    e.acc_bias[k] = 0.005;
    e.arw[k] = 1e-4;
    e.vrw[k] = 1e-3;
  }
  return e;
}

// A simulated sample (internal units, body axes) in the sensor's own axes of the server
// configuration: shifts (-1, 2, -3), g and deg/s.
inline ins_imud to_sensor(const ins_imud &u) {
  ins_imud s = u;
  const double g = 9.80665, d = 57.29577951308232;
  s.acc[0] = -u.acc[0] / g;
  s.acc[1] = u.acc[1] / g;
  s.acc[2] = -u.acc[2] / g;
  s.gyro[0] = -u.gyro[0] * d;
  s.gyro[1] = u.gyro[1] * d;
  s.gyro[2] = -u.gyro[2] * d;
  return s;
}

inline navsol fixed_at(double t, int stat = 4) {
  navsol s{};
  s.time = timeadd(ins_sim::epoch0(), t);
  s.valid = 1;
  s.stat = stat;
  s.ns = 25;
  s.pos[0] = 3800000.0;
  s.pos[1] = -600000.0;
  s.pos[2] = 5090000.0;
  return s;
}

}  // namespace ins_fix
