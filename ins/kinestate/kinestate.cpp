/*
 * Decides on each pass whether the carrier stands still, and refines the gyro biases while it
 * does. The entry point nvxlib_ins_kinestate_prc picks a route by carrier: vehicles and trains
 * turn specific-force windows into quiet votes counted with hysteresis, drones time how long the
 * mechanization stays calm. Either route sets is_static, which the bias filter reads last in the
 * same pass. Windows, votes and counters persist between calls and count samples or passes, not
 * seconds, so their time span follows the IMU rate.
 */
#include "ins/kinestate/kinestate.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/kernels3.h"

namespace {

constexpr double kDeg = 0.0174532925199433;

// Callers depend on the zero fill: ring indices start at 0, a zero time reads as unset, and a zero
// solution status reads as no solution yet. No constructor runs, so T must be plain data. Release
// the memory with ins_free.
template <typename T>
T *zeroed(const char *creator) {
  auto *p = static_cast<T *>(ins_malloc(sizeof(T)));
  if (!p) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] failed to allocate memory\r\n", creator);
    return nullptr;
  }
  memset(p, 0, sizeof(T));
  return p;
}

bool time_set(const nvxlib_time &t) { return t.time != 0 || t.sec != 0.0; }

// 1. Thresholds from the odometer speed.
void odometer_thresholds(ins_detect_static *d, const ins_odod *odo) {
  // Without a valid sample the last thresholds stay in force.
  if (!odo || !odo->valid) return;
  const double s = odo->speed;
  // The closer the wheels are to rest, the more variation still passes as quiet: 0.01 m/s gives
  // 0.015, 0.07 m/s gives 0.005.
  const double t = s < 0.02 ? 0.015 : s < 0.05 ? 0.008 : s < 0.1 ? 0.005 : 0.003;
  for (double &x : d->threshold) x = t;
  d->threshold_set = 1;
}

// 3-4. Filtered specific force into the windows; the vote of a full window.
bool window_vote(ins_detect_static *d, const ins_imud *imu, bool *vote) {
  for (int k = 0; k < 3; ++k) {
    // An axis without a filter falls back to the raw specific force.
    d->filtered[k] = d->lowpass[k] ? ins_filter_run(d->lowpass[k], imu->acc[k]) : imu->acc[k];
    d->window[k][d->window_head] = d->filtered[k];
  }
  d->window_head = (d->window_head + 1) % INS_STATIC_WINDOW;
  if (d->window_n < INS_STATIC_WINDOW) ++d->window_n;
  // No vote is cast until 100 samples are held, because the unfilled slots are zeros and would
  // distort the mean and the extremes.
  if (d->window_n < INS_STATIC_WINDOW) return false;
  bool quiet = true;
  for (int k = 0; k < 3; ++k) {
    const double t = d->threshold_set ? d->threshold[k] : 0.008;
    double sum = 0.0, mx = d->window[k][0], mn = mx;
    for (double x : d->window[k]) {
      sum += x;
      mx = fmax(mx, x);
      mn = fmin(mn, x);
    }
    const double mean = sum / INS_STATIC_WINDOW;
    // Both the spread and the peak above the mean are bounded, on all three axes. With the default
    // 0.008, the spread must stay under 0.016 and the peak under 0.008 above the mean, so a single
    // spike fails even when the spread passes.
    if (!(fabs(mx - mn) < 2.0 * t && fabs(mx - mean) < t)) quiet = false;
  }
  *vote = quiet;
  d->votes[d->vote_head] = quiet ? 1 : 0;
  d->vote_head = (d->vote_head + 1) % INS_STATIC_VOTES;
  return true;
}

// Counts the quiet votes among the newest n. n must not exceed INS_STATIC_VOTES, or the index
// turns negative; votes not yet cast count as moving.
int static_votes(const ins_detect_static *d, int n) {
  int s = 0;
  for (int i = 1; i <= n; ++i) s += d->votes[(d->vote_head - i + INS_STATIC_VOTES) % INS_STATIC_VOTES];
  return s;
}

double horizontal_speed(const navsol &s) {
  double geo[3], vn[3];
  ins_ecef2pos(s.pos, geo);
  double Cen[9];
  ins_pos2cen(geo, Cen);
  ins_m3_mul_v3(Cen, s.vel, vn);
  return ins_norm(vn, 3);
}

// 6. The GNSS opinion (diagnostic).
void gnss_vote(ins_detect_static *d, const navsol *sol) {
  // Rejected before the shift, so an unusable solution does not displace the stored pair.
  if (!sol || sol->valid != 1 || sol->stat == 0) return;
  d->sol_prev = d->sol;
  d->sol = *sol;
  const navsol &a = d->sol_prev, &b = d->sol;
  if (a.stat == 0) return;
  const double dt = nvxlib_time_diff(&b.time, &a.time);
  const double rate = fabs(dt) > 1e-6 ? ins_baseline(b.pos, a.pos, nullptr) / fabs(dt) : 0.0;
  const double sa = horizontal_speed(a), sb = horizontal_speed(b);
  bool moving;
  // When both solutions have status 4, the position change over time counts as well as the speeds.
  // Speeds of 0.3 with a rate of 0.2 mean moving, a rate under 0.05 means static, and 0.07 is
  // ambiguous and clears both counts. Other pairs go by speed alone: both above 0.5 or both below
  // 0.05.
  if (a.stat == 4 && b.stat == 4) {
    moving = sa > 0.15 && sb > 0.15 && rate > 0.1;
    if (!moving && rate >= 0.05) {
      d->gnss_moving_count = d->gnss_static_count = 0;
      return;
    }
  } else {
    moving = sa > 0.5 && sb > 0.5;
    if (!moving && (sa >= 0.05 || sb >= 0.05)) {
      d->gnss_moving_count = d->gnss_static_count = 0;
      return;
    }
  }
  if (moving) {
    ++d->gnss_moving_count;
    d->gnss_static_count = 0;
    // The opinion flips after five agreeing pairs in a row; until then the earlier one stands.
    if (d->gnss_moving_count >= 5) d->gnss_vote = 0;
  } else {
    ++d->gnss_static_count;
    d->gnss_moving_count = 0;
    if (d->gnss_static_count >= 5) d->gnss_vote = 1;
  }
}

void vehicle_flatness(ins_kinestate *ks) {
  const insecef *m = ks->mech;
  ks->flatness = 0;
  if (!m->init) return;
  double geo[3], rpy[3];
  ins_ecef2pos(m->pos, geo);
  ins_cbe2rpy(geo, m->cve, rpy);
  const double p = fabs(rpy[1]);
  // The limit is 1.5 degrees in radians. Below it the grade rises as pitch shrinks: 1.2 degrees
  // gives 1, 0.6 gives 3, 0.1 gives 5.
  if (p >= 0.02617993877991495) return;
  ks->flatness = p < 0.2 * kDeg ? 5 : p < 0.5 * kDeg ? 4 : p < 0.7 * kDeg ? 3 : p < 1.0 * kDeg ? 2 : 1;
}

// Carrier 7: direction from the speed trend and the mean forward specific force.
void driving_direction(ins_kinestate *ks, const ins_imud *imu, const navsol *sol) {
  if (!ks->advance_detect) ks->advance_detect = zeroed<ins_detect_advance>("detect_advance_create");
  ins_detect_advance *a = ks->advance_detect;
  if (!a) return;
  if (imu && imu->valid) {
    for (int k = 0; k < 3; ++k) a->acc[k][a->acc_head] = imu->acc[k];
    a->acc_head = (a->acc_head + 1) % 200;
    if (a->acc_n < 200) ++a->acc_n;
  }
  // The speed window holds solution speeds: a pass without a new solution adds none and keeps
  // the last decision (a zero speed there would reset the count on every IMU sample).
  if (!sol) return;
  const double speed = hypot(sol->vel[0], sol->vel[1]);
  a->speed[a->speed_head] = speed;
  a->speed_head = (a->speed_head + 1) % 5;
  if (a->speed_n < 5) ++a->speed_n;
  if (speed <= 0.1) {
    a->move_count = 0;
    ks->advance = 0;
    return;
  }
  const int had = a->move_count++;
  ks->advance = 0;
  // A decision needs five moving solutions in a row and a full specific-force window.
  if (had < 4 || a->speed_n < 5 || a->acc_n < 200) return;
  // The head has already advanced, so in a full ring it points at the oldest speed and the slot
  // before it holds the newest.
  const double newest = a->speed[(a->speed_head + 4) % 5], oldest = a->speed[a->speed_head];
  // Only a gain in speed makes the sign of the force usable, since braking while going forward
  // also pushes it negative. Speeds rising from 1.0 to 1.5 with a mean of 0.2 give 1; the same
  // gain with a mean of 0.02 gives -2.
  if (newest - oldest > 0.4) {
    double mean = 0.0;
    for (double x : a->acc[0]) mean += x;
    mean /= 200.0;
    ks->advance = mean > 0.05 ? 1 : mean < -0.05 ? -1 : -2;
  } else {
    ks->advance = -3;
  }
}

// Carrier 4: quiet motion of the mechanization for more than 3 s.
void drone_static(ins_kinestate *ks) {
  constexpr const char *name = "kinestate_prc_uav";
  const insecef *m = ks->mech;
  if (!time_set(m->time)) return;
  const bool moving = ins_norm(m->vel, 3) >= 0.1 || ins_norm(m->acc, 3) >= 0.6 || ins_norm(m->rate, 3) >= 0.1;
  if (moving) {
    ks->moving_count += 1.0;
    // Up to 19 moving passes in a row still count as quiet time, so a short disturbance does not
    // end a standstill.
    if (ks->moving_count < 20.0) ks->static_time += m->dt;
    if (ks->moving_count == 20.0 && ks->is_static) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] static end, continue time: %.3f\r\n", name,
                         ks->static_time);
      // The time must be cleared here, because is_static is recomputed from it below and would
      // return to 1 at once.
      ks->static_time = 0.0;
      ks->static_logged = 0;
      ks->is_static = 0;
    }
  } else {
    ks->moving_count = 0.0;
    ks->static_time += m->dt;
  }
  ks->is_static = ks->static_time > 3.0 ? 1 : 0;
  if (ks->is_static && !ks->static_logged) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] static begin\r\n", name);
    ks->static_logged = 1;
  }
}

bool run_detector(ins_kinestate *ks, const ins_imud *imu, const navsol *sol, const ins_odod *odo, double speed) {
  if (!ks->detect) ks->detect = detect_static_create();
  if (!ks->detect) return false;
  ks->is_static = detect_static(ks->detect, sol, imu, odo, speed);
  return true;
}

// Gyro biases at standstill: a scalar filter per axis with a floor on the measurement noise.
void estimate_bias(ins_kinestate *ks, const ins_imud *imu) {
  const inscfg *c = ks->cfg;
  if (!imu || !imu->valid) return;
  // The first standstill starts the filter with zero bias and a 3-sigma variance. Later
  // standstills continue from the stored estimate.
  if (ks->is_static && !time_set(ks->bias_time)) {
    for (int k = 0; k < 3; ++k) {
      ks->gyo_bias[k] = 0.0;
      const double s = 3.0 * c->gyo_bias_std[k];
      ks->gyo_bias_var[k] = s * s;
    }
    ks->bias_time = imu->time;
  }
  if (!time_set(ks->bias_time)) return;
  const double dt = fabs(nvxlib_time_diff(&imu->time, &ks->bias_time));
  for (int k = 0; k < 3; ++k) {
    const double s = 3.0 * c->gyo_stability[k], cap = 9.0 * c->gyo_bias_std[k] * c->gyo_bias_std[k];
    // Uncertainty grows with elapsed time, also while moving, so a new standstill can correct a
    // drifted bias. The cap equals the starting variance.
    if (c->gyo_cortime[k] > 0.0f) ks->gyo_bias_var[k] += s * s * dt / c->gyo_cortime[k];
    ks->gyo_bias_var[k] = fmin(ks->gyo_bias_var[k], cap);
  }
  ks->bias_time = imu->time;
  if (!ks->is_static) return;
  double floor = 1.218469679146835e-7;
  for (int k = 0; k < 3; ++k) {
    const double e = imu->gyro[k] - ks->gyo_bias[k];
    // Noise is taken from the squared residual beyond the variance, so outliers weigh little. With
    // variance 1e-6, a residual of 0.01 gives r = 9.9e-5 and gain 0.01, moving the bias by 0.0001.
    // The positive floor also keeps the divisor above zero.
    const double r = fmax(e * e - ks->gyo_bias_var[k], floor);
    // Each axis hands its noise on as the floor for the next, so a disturbance on x also lowers
    // the gain on y and z.
    floor = r;
    const double g = ks->gyo_bias_var[k] / (ks->gyo_bias_var[k] + r);
    ks->gyo_bias[k] += g * e;
    ks->gyo_bias_var[k] -= g * ks->gyo_bias_var[k];
  }
  ks->bias_update_time = imu->time;
}

}  // namespace

extern "C" {

ins_detect_static *detect_static_create(void) {
  auto *d = zeroed<ins_detect_static>("detect_static_create");
  if (!d) return nullptr;
  for (auto &f : d->lowpass) f = ins_filter_lowpass_create(3, 1.0, 200.0);
  // Zero would already mean moving, so undecided has to be set explicitly.
  d->gnss_vote = -1;
  return d;
}

void detect_static_release(ins_detect_static *d) {
  if (!d) return;
  for (auto *f : d->lowpass) ins_filter_release(f);
  ins_free(d);
}

int detect_static(ins_detect_static *d, const navsol *sol, const ins_imud *imu, const ins_odod *odo, double speed) {
  constexpr const char *name = "detect_static";
  if (!d) return 0;
  odometer_thresholds(d, odo);
  // Without a valid sample the previous answer is repeated, and neither the votes nor the GNSS
  // opinion advance.
  if (!imu || !imu->valid) return d->result;
  bool vote = false;
  window_vote(d, imu, &vote);
  bool result = false;
  if (vote || d->is_static) {
    // The faster the mechanization claims to move, the longer the quiet stretch demanded before
    // standstill is believed.
    const int n = speed > 2.0 ? 200 : speed > 1.0 ? 150 : speed > 0.5 ? 100 : 50;
    const int s = static_votes(d, n);
    // Entering is stricter than staying. With n = 50, all 50 votes must be quiet to enter, while
    // 41 suffice to remain and 40 end it. At low speed the earliest entry is the 149th sample: 100
    // fill the window and cast the first vote, 49 more complete the count.
    result = d->is_static ? s > 0.8 * n : s >= 0.99 * n;
  }
  d->is_static = result ? 1 : 0;
  gnss_vote(d, sol);
  // result still holds the previous pass here, so the log and the start time change only on a
  // transition.
  if (d->is_static != d->result) {
    if (d->is_static) {
      d->static_time = imu->time;
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] ---in static by imu=%i, gnss=%i ---\r\n", name,
                         d->is_static, d->gnss_vote);
    } else {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO,
                         "INFO[%s] ---out static by imu=%i,gnss=%i continue %.2fs---\r\n", name, d->is_static,
                         d->gnss_vote, nvxlib_time_diff(&imu->time, &d->static_time));
    }
  }
  d->result = d->is_static;
  return d->result;
}

// mech and cfg are kept as pointers, so both must outlive the returned object.
ins_kinestate *nvxlib_create_ins_kinestate(insecef *mech, const inscfg *cfg) {
  auto *ks = zeroed<ins_kinestate>("nvxlib_create_ins_kinestate");
  if (!ks) return nullptr;
  ks->mech = mech;
  ks->cfg = cfg;
  return ks;
}

int nvxlib_release_ins_kinestate(ins_kinestate *ks) {
  if (!ks) return 0;
  detect_static_release(ks->detect);
  ins_free(ks->advance_detect);
  ins_free(ks);
  return 0;
}

int nvxlib_ins_kinestate_prc(ins_kinestate *ks, const ins_imud *imu, const navsol *sol, const ins_odod *odo) {
  if (!ks || !ks->cfg || !ks->mech) return -1;
  const insecef *m = ks->mech;
  switch (ks->cfg->carrier) {
    case 1:
    case 2:
      run_detector(ks, imu, sol, odo, ins_norm(m->vel, 3));
      vehicle_flatness(ks);
      break;
    case 4:
      drone_static(ks);
      break;
    case 7:
      // No odometer is passed, so the default threshold of 0.008 applies. Before the mechanization
      // is initialised, speed counts as 0, which selects the shortest vote span.
      run_detector(ks, imu, sol, nullptr, m->init ? ins_norm(m->vel, 3) : 0.0);
      if (imu && imu->valid)
        ks->yaw_sign = imu->gyro[2] > 0.2 * kDeg ? 1 : imu->gyro[2] < -0.2 * kDeg ? -1 : 0;
      driving_direction(ks, imu, sol);
      break;
    default:
      break;
  }
  // Runs after the switch because it needs this pass's is_static.
  estimate_bias(ks, imu);
  return 0;
}

}  // extern "C"
