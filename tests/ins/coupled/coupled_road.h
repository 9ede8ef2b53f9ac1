// Pieces the coupled roads share: the MEMS sensor model of their simulated IMU samples and the
// statistics of their errors.
#pragma once

#include <math.h>

#include <algorithm>
#include <vector>

#include "base/models/coords.h"
#include "control/rtktc/rtktc_replay.h"
#include "ins/ins_sim.h"

namespace coupled_road {

// A MEMS unit: gyro white noise 0.3 deg/sqrt(h), constant bias 10 deg/h, bias instability as a
// random walk of 3 deg/h per sqrt(h); accelerometer white noise 0.1 m/s/sqrt(h), bias 5 mg, bias
// random walk 0.01 mg per sqrt(s).
inline ins_sim::Errors mems() {
  constexpr double kDeg = ins_sim::kDeg;
  ins_sim::Errors e;
  const double h = 3600.0;
  for (int k = 0; k < 3; ++k) {
    e.arw[k] = 0.3 * kDeg / sqrt(h);
    e.gyro_bias[k] = (k == 2 ? -10.0 : 10.0) * kDeg / h;
    e.gyro_walk[k] = 3.0 * kDeg / h / sqrt(h);
    e.vrw[k] = 0.1 / sqrt(h);
    e.acc_bias[k] = (k == 1 ? -5e-3 : 5e-3) * 9.80665;
    e.acc_walk[k] = 1e-5 * 9.80665;
  }
  return e;
}

using rtktc_replay::enu_error;

inline double horizontal(const double *x, const double *truth) {
  double enu[3];
  enu_error(x, truth, enu);
  return hypot(enu[0], enu[1]);
}

// Order statistics and rms over the magnitudes (those of the replay results); NaN over none, so
// that no bound holds.
inline double p95(const std::vector<double> &x) { return rtktc_replay::Result::p95(x); }
inline double rms(const std::vector<double> &x) { return rtktc_replay::Result::rms(x); }
inline double max_of(const std::vector<double> &x) {
  if (x.empty()) return NAN;
  double m = 0.0;
  for (double e : x) m = std::max(m, fabs(e));
  return m;
}

}  // namespace coupled_road
