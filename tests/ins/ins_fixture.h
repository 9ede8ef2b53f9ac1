// Shared set-up of the INS engine tests: an internal (converted) configuration with unit scale
// factors and no estimated extras, and a filter started from the simulator's truth.
#pragma once

#include <string.h>

#include "ins/filter/inskf.h"
#include "ins_sim.h"

namespace ins_fix {

// Internal units; densities per root second. Only attitude, velocity and position are
// estimated unless a test switches more on.
inline inscfg internal_cfg(int imu_freq = 100) {
  inscfg c;
  memset(&c, 0, sizeof c);
  c.cfg_type = 0;
  c.carrier = 1;
  c.imu_freq = imu_freq;
  for (int k = 0; k < 3; ++k) {
    c.acc_sf[k] = c.gyo_sf[k] = 1.0f;
    c.acc_bias_std[k] = 0.01f;
    c.gyo_bias_std[k] = 1e-4f;
    c.acc_cortime[k] = c.gyo_cortime[k] = 200.0f;
    c.acc_sf_std[k] = c.gyo_sf_std[k] = 1e-3f;
    c.lever_imu2gnss_std[k] = c.lever_imu2car_std[k] = 0.1f;
    c.install_imu2car_std[k] = 0.01f;
  }
  c.odo_sf[0] = 1.0f;
  c.odo_sf_std[0] = 0.01f;
  return c;
}

// Alignment result at time t of the simulated motion, with the given standard deviations.
inline insalign_result truth_result(const ins_sim::Motion &m, double t, double sp = 0.1, double sv = 0.05,
                                    double sa = 0.01) {
  const ins_sim::Truth tr = ins_sim::truth(m, t);
  insalign_result r{};
  r.time = timeadd(ins_sim::epoch0(), t);
  r.stat = 4;
  for (int k = 0; k < 3; ++k) {
    r.pos[k] = tr.r[k];
    r.vel[k] = tr.v[k];
    r.std_pos[k] = sp;
    r.std_vel[k] = sv;
    r.std_att[k] = sa;
  }
  // Roll, pitch, yaw against the local north-east-down frame of the position.
  const ins_sim::V3 g = ins_sim::ecef2geo(tr.r);
  const ins_sim::V3 a = ins_sim::rpy_of(ins_sim::mul(ins_sim::transpose(ins_sim::cne(g[0], g[1])), tr.C));
  for (int k = 0; k < 3; ++k) r.att[k] = a[k];
  return r;
}

// A filter configured with c and initialised from the truth at time 0 (lever arms zero).
struct Filter {
  inskf *kf = nullptr;
  explicit Filter(const inscfg &c) {
    kf = nvxlib_create_inskf();
    *kf->cfg = c;
  }
  ~Filter() { nvxlib_release_inskf(kf); }
  Filter(const Filter &) = delete;
  Filter &operator=(const Filter &) = delete;
};

}  // namespace ins_fix
