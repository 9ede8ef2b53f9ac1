// Dynamic and static calibration and position robustness of the INS processor.
#include "ins/calib/ins_calib.h"
#include "ins/calib/ins_calib_detail.hpp"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/processor/ins_processor.h"

namespace {

// Runs three helpers around the INS filter: dynamic calibration, static levelling and a guard on
// position updates. Dynamic calibration copies the filter's estimates on each pass, turns driving
// time into progress, and in the strict mode repeats until three results agree. Static calibration
// averages accelerometer samples at rest and derives roll and pitch from gravity. The position
// guard works in a fixed order: prcpre shapes the noise, the filter callback rejects or reweights
// the update, and prcpost watches refused updates for a steady offset. Each object owns its work
// block and borrows the processor or configuration it was created with.
constexpr double kR2D = 57.29577951308232;

bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }
double tsec(const nvxlib_time &t) { return static_cast<double>(t.time) + t.sec; }
double norm3(const double *v) { return sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Standard deviation of filter id `id`, or the configured one when the state is absent.
double state_std(const inskf *kf, int id, double configured) {
  double v = 0.0;
  // An absent state has a negative index, and the maxind test must come first to keep the lookup
  // in range. fabs guards the root against a variance that rounding made slightly negative.
  if (kf && kf->ekf && id < kf->ekf->maxind && kf->ekf->ind[id] >= 0 && ins_ekf_getP(kf->ekf, id, id, &v) == 0)
    return sqrt(fabs(v));
  return configured;
}

// Resets only what belongs to one period; progress_sec, total_time, recalib_count and the held
// angles survive. A start_epoch of 0 makes the next pass open a new period.
void clear_period(ins_calib_work *w) {
  w->turn_angle = 0.0;
  w->start_epoch = 0.0;
  w->nonfix_time = w->lowsat_time = w->slow_time = w->acc_time = w->turn_time = w->single_time = 0.0;
}

// Progress seconds earned per second of driving. Full progress needs 180, so state 2 gets there in
// 45 s and state 0 in 180 s; state -3 falls to the default and stands still, while -4 and -5 take
// progress away.
double weight(int state) {
  switch (state) {
    case 0: return 1.0;
    case 1: return 2.0;
    case 2: return 4.0;
    case -1: return 0.5;
    case -2: return 0.25;
    case -4: return -0.5;
    case -5: return -1.0;
    default: return 0.0;
  }
}

void recalibrate(ins_calib *c) {
  // Only places the request: the filter is restarted at the top of the next nvxlib_ins_calib_prc.
  // Setting progress to 0 also tells the end of the strict check that this period did not pass.
  c->work->recalib = 1;
  c->progress = 0;
  if (c->work->recalib_count > 4) c->flags |= 0x2000;
}

// Published standard deviation: the configured one when the estimate is at least `floor`
// (or `share` of the configured one), else the floor.
double suggest(double est, double cfg, double floor) { return est >= floor ? cfg : floor; }

void finish(ins_calib *c, inscfg *cfg, inskf *kf) {
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] finish ins calibrate!\r\n", "nvxlib_ins_calib_prc");
  // The mode is changed in the shared configuration, so other users of it see that calibration has
  // ended.
  cfg->ins_mode = 0;
  for (int k = 0; k < 3; ++k) {
    const double gb = cfg->gyo_bias_std[k], ab = cfg->acc_bias_std[k];
    // With a configured 0.01, an estimate of 0.003 publishes 0.01, while 0.001 falls below the 20
    // % share, gives 0.002 and is then raised to the fixed minimum of 0.0035.
    c->gyo_bias_std[k] = fmax(c->gyo_bias_std[k] >= 0.2 * gb ? gb : 0.2 * gb, 0.00349065850398866);
    c->acc_bias_std[k] = fmax(c->acc_bias_std[k] >= 0.2 * ab ? ab : 0.2 * ab, 0.00980665);
    c->gyo_sf_std[k] = suggest(c->gyo_sf_std[k], cfg->gyo_sf_std[k], 5e-4);
    c->acc_sf_std[k] = suggest(c->acc_sf_std[k], cfg->acc_sf_std[k], 0.001);
    // An estimated deviation of 0.03 publishes the configured value, and one of 0.01 publishes
    // 0.02, so a very small filter deviation is not passed on.
    c->lever_imu2gnss_std[k] = suggest(c->lever_imu2gnss_std[k], cfg->lever_imu2gnss_std[k], 0.02);
    c->lever_imu2car_std[k] = suggest(c->lever_imu2car_std[k], cfg->lever_imu2car_std[k], 0.05);
    // An install angle configured tighter than 0.05 deg is published as configured, value and
    // deviation.
    if (cfg->install_imu2car_std[k] < 0.000872664625997165) {
      c->install_imu2car[k] = cfg->install_imu2car[k];
      c->install_imu2car_std[k] = cfg->install_imu2car_std[k];
    } else {
      c->install_imu2car_std[k] = suggest(c->install_imu2car_std[k], cfg->install_imu2car_std[k], 0.00174532925199433);
    }
  }
  c->odo_sf_std = suggest(c->odo_sf_std, cfg->odo_sf_std[0], 0.02);
  if (kf && kf->ekf) {
    // These are the ids from which from_filter reads the lever_imu2gnss deviations, so the states
    // may go only after the results have been taken.
    int32_t ids[3] = {21, 22, 23};
    ins_ekf_delnx(kf->ekf, ids, 3);
  }
  c->progress = 100;
}

void take_results(ins_calib *c, const inskf *kf, const inscfg *cfg) {
  orbilink::calib::from_filter(c, kf, cfg, true);
  c->valid = 1;
}

// Period rules: a share above 30 % of the period sets its flag.
void share_flags(ins_calib *c, double T, bool lowsat) {
  ins_calib_work *w = c->work;
  if (w->nonfix_time > 0.3 * T) c->flags |= 0x20;
  if (w->single_time > 0.3 * T) c->flags |= 0x10;
  // The mode 1 branch does not accumulate lowsat_time and passes false here.
  if (lowsat && w->lowsat_time > 0.3 * T) c->flags |= 0x80;
  if (w->slow_time > 0.3 * T) c->flags |= 0x40;
}

}  // namespace

namespace orbilink::calib {

// Values come from the mechanisation and deviations from the filter covariance, in blocks of three
// ids that start at 9 and end before the single odometer id 30. kf->mech must exist, whereas a
// missing filter falls back to the configured deviations. With bias_std_configured false, absent
// bias states report 0 instead.
void from_filter(ins_calib *c, const inskf *kf, const inscfg *cfg, bool bias_std_configured) {
  const insecef *m = kf->mech;
  double rpy[3];
  ins_cbn2rpy(m->cbv, rpy);
  for (int k = 0; k < 3; ++k) {
    c->lever_imu2gnss[k] = m->lever_imu2gnss[k];
    c->lever_imu2gnss_std[k] = state_std(kf, 21 + k, cfg->lever_imu2gnss_std[k]);
    c->lever_imu2car[k] = m->lever_imu2car[k];
    c->lever_imu2car_std[k] = state_std(kf, 27 + k, cfg->lever_imu2car_std[k]);
    c->install_imu2car[k] = rpy[k];
    c->install_imu2car_std[k] = state_std(kf, 24 + k, cfg->install_imu2car_std[k]);
    c->acc_bias[k] = m->acc_bias[k];
    c->acc_bias_std[k] = state_std(kf, 9 + k, bias_std_configured ? cfg->acc_bias_std[k] : 0.0);
    c->gyo_bias[k] = m->gyo_bias[k];
    c->gyo_bias_std[k] = state_std(kf, 12 + k, bias_std_configured ? cfg->gyo_bias_std[k] : 0.0);
    c->acc_sf[k] = m->acc_sf[k];
    c->acc_sf_std[k] = state_std(kf, 15 + k, cfg->acc_sf_std[k]);
    c->gyo_sf[k] = m->gyo_sf[k];
    c->gyo_sf_std[k] = state_std(kf, 18 + k, cfg->gyo_sf_std[k]);
  }
  c->odo_sf = m->odo_sf;
  c->odo_sf_std = state_std(kf, 30, cfg->odo_sf_std[0]);
}

}  // namespace orbilink::calib

extern "C" {

// ---- dynamic calibration -----------------------------------------------------------------

ins_calib *nvxlib_ins_calib_create(nvxlib_ins_processor *prc) {
  auto *c = static_cast<ins_calib *>(ins_malloc(sizeof(ins_calib)));
  auto *w = static_cast<ins_calib_work *>(ins_malloc(sizeof(ins_calib_work)));
  ins_vector *angles = ins_vector_create(3 * sizeof(double));
  // All three allocations are tested together, so a failure frees whatever was obtained and leaves
  // no half-built object.
  if (!c || !w || !angles || ins_vector_reserve(angles, 3) != 0) {
    ins_free(c);
    ins_free(w);
    if (angles) ins_vector_release(angles);
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to create nvxlib_ins_calib!\r\n",
                       "nvxlib_ins_calib_create");
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  memset(w, 0, sizeof *w);
  w->angles = angles;
  c->work = w;
  c->prc = prc;
  const inscfg *cfg = (prc && prc->kf) ? prc->kf->cfg : nullptr;
  if (cfg) {
    // Read once, at creation: nvxlib_ins_calib_prc tests only this copy, so a later change of
    // ins_mode does not enable the object.
    c->enabled = cfg->ins_mode == 1;
    c->mode = cfg->calib_mode;
    c->calib_mode = cfg->calib_mode;
  }
  return c;
}

int nvxlib_ins_calib_release(ins_calib *c) {
  if (!c) return -1;
  if (c->work) {
    // The vector is reachable only through the work block, so it has to go first.
    if (c->work->angles) ins_vector_release(c->work->angles);
    ins_free(c->work);
  }
  ins_free(c);
  return 0;
}

int nvxlib_ins_calib_prc(ins_calib *c) {
  // Returns -1 when there is nothing to do: not enabled, already finished, or not yet aligned. A
  // return of 0 means the pass was processed.
  if (!c || !c->enabled || c->progress >= 100 || !c->prc || !c->prc->kf) return -1;
  nvxlib_ins_processor *p = c->prc;
  if (!p->align || !p->align->aligned) return -1;
  ins_calib_work *w = c->work;
  inskf *kf = p->kf;
  inscfg *cfg = kf->cfg;
  const insecef *m = kf->mech;
  // 1. Recalibration.
  if (w->recalib) {
    // Carries out the request left by recalibrate. The held angles are kept on purpose, since the
    // strict check compares results across restarts.
    c->flags = 0;
    clear_period(w);
    nvxlib_inskf_init_recalib(kf);
    w->progress_sec = 0.0;
    c->progress = 0;
    w->recalib = 0;
    ++w->recalib_count;
  }
  // 2. Pass interval and period.
  const double dt = is_zero(w->last_time) ? 0.0 : timediff(m->time, w->last_time);
  w->last_time = m->time;
  w->state = 0;
  // Flags last for one pass. Any flag raised by the previous pass also ends its period, so the
  // time shares start from zero while the progress stays.
  if (c->flags) {
    c->flags = 0;
    clear_period(w);
  }
  if (w->start_epoch == 0.0) w->start_epoch = tsec(m->time);
  const double T = tsec(m->time) - w->start_epoch;
  const double speed = norm3(m->vel);
  const int postype = p->monitor ? p->monitor->postype : 0;
  if (c->mode == 1) {
    // 3.
    if (speed < 0.5) {
      w->state = -3;
      w->slow_time += dt;
    }
    // Later tests override earlier ones, so a status other than 4 wins over the speed result, and
    // its negative weight takes progress back.
    if (postype != 4) {
      if (postype == 1) w->single_time += dt;
      w->state = -4;
      w->nonfix_time += dt;
    }
    if (T > 300.0) {
      share_flags(c, T, false);
      w->total_time += T;
      if (w->total_time > 1800.0) c->flags |= 0x1000;
    }
  } else {
    // 4.
    if (speed < 4.166666666666667) {
      w->state = -3;
      w->slow_time += dt;
    } else if (speed > 16.666666666666668) {
      w->state = 2;
    } else if (speed > 11.11111111111111) {
      w->state = 1;
    }
    // Turning above 5 deg/s or accelerating above 1 m/s² sets state 1 whatever the speed test
    // chose, so a slow turn still earns progress and a fast one earns less than state 2.
    if (norm3(m->rate_v) > 0.08726646259971649) {
      w->state = 1;
      w->turn_time += dt;
    }
    if (norm3(m->acc_v) > 1.0) {
      w->state = 1;
      w->acc_time += dt;
    }
    if (p->monitor && p->monitor->export_ns[0] < 20) {
      w->state = -3;
      w->lowsat_time += dt;
    }
    if (postype != 4) {
      if (postype == 1) w->single_time += dt;
      w->state = -4;
      w->nonfix_time += dt;
    }
    if (m->init) {
      // Adds up heading change in either direction while moving and turning faster than 1 deg/s.
      // At 10 deg/s, 6 s reach the 60 deg that the 0x100 test below asks for.
      if (speed > 0.5 && fabs(m->rate_v[2]) > 0.0174532925199433) w->turn_angle += dt * fabs(m->rate_v[2]);
    } else {
      w->turn_angle = 0.0;
    }
    if (T > 300.0) {
      share_flags(c, T, true);
      // These flags report too little excitation within the period: under 5 s of acceleration,
      // under 5 s of turning, or under 60 deg turned.
      if (w->acc_time < 5.0) c->flags |= 0x400;
      if (w->turn_time < 5.0) c->flags |= 0x200;
      if (w->turn_angle < 1.0471975511965979) c->flags |= 0x100;
      if (!(p->state && p->state->has_odo)) c->flags |= 0x800;
      if (w->recalib_count > 4) c->flags |= 0x2000;
      w->total_time += T;
      if (w->total_time > 1800.0) c->flags |= 0x1000;
    }
  }
  // 5. Results.
  take_results(c, kf, cfg);
  // 6. Progress.
  const double dt2 = is_zero(w->progress_time) ? 0.0 : timediff(m->time, w->progress_time);
  w->progress_sec += dt2 * weight(w->state);
  // Without this limit a long stretch with negative weight would build up a debt to be driven off
  // first.
  if (w->progress_sec < 0.0) w->progress_sec = 0.0;
  w->progress_time = m->time;
  // The factor is 100 / 180: 90 weighted seconds give 50 percent.
  int percent = static_cast<int>(w->progress_sec * 0.5555555555555556);
  if (dt2 >= 180.0 || percent > 100) percent = 100;
  c->progress = percent;
  if (c->mode == 1) {
    // 8.
    if (percent >= 100) finish(c, cfg, kf);
    return 0;
  }
  if (percent >= 100) {
    // 7. Strict check.
    bool again = false;
    for (int k = 0; k < 3 && !again; ++k) {
      // Tests the configured deviation, not the estimated one: an axis above 5 deg asks for
      // another run whatever the filter reached.
      if (cfg->install_imu2car_std[k] > 0.08726646259971649) {
        nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] recalib,install_imu2car_std=%.3f,large\r\n",
                           "ins_calib_strict_check", cfg->install_imu2car_std[k] * kR2D);
        c->flags |= 0x4;
        again = true;
      }
    }
    for (int k = 0; k < 3 && !again; ++k) {
      const double d = fabs(c->install_imu2car[k] - cfg->install_imu2car[k]);
      // With 2 deg configured and a deviation of 1 deg, a result of 3.5 deg differs by 1.5 and is
      // refused.
      if (d > cfg->install_imu2car_std[k]) {
        nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] recalib,dangle(%.3f) large than std(%.3f)\r\n",
                           "ins_calib_strict_check", d * kR2D, cfg->install_imu2car_std[k] * kR2D);
        c->flags |= 0x2;
        again = true;
      }
    }
    if (again) {
      recalibrate(c);
    } else {
      ins_vector *v = w->angles;
      // Keeps a sliding window of three results by removing the oldest before the push. Results
      // refused by the two tests above do not enter it.
      if (v->size >= 3) ins_vector_pop_front(v);
      ins_vector_push_back(v, c->install_imu2car);
      if (v->size >= 3) {
        w->recalib = 0;
        const double *a = static_cast<const double *>(ins_vector_data(v));
        for (int k = 0; k < 3 && !again; ++k) {
          // The values lie oldest first, three per result, and the newest is compared with both
          // others against 0.3 deg. Yaws of 1.0, 1.1 and 1.2 deg pass; 1.0, 1.2 and 1.4 fail with
          // a difference of 0.4.
          const double d0 = fabs(a[6 + k] - a[k]), d1 = fabs(a[6 + k] - a[3 + k]);
          if (d0 > 0.00523598775598299 || d1 > 0.00523598775598299) {
            nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] recalib, diff angel(%.3f, %.3f) to large\r\n",
                               "ins_calib_strict_check", d0 * kR2D, d1 * kR2D);
            c->flags |= 0x1;
            again = true;
          }
        }
        if (again) recalibrate(c);
      } else {
        recalibrate(c);  // too few results yet: collect another period
      }
    }
    // Progress is still 100 only if no check called recalibrate, so this is where the strict mode
    // finishes.
    if (c->progress >= 100) {
      finish(c, cfg, kf);
      return 0;
    }
  }
  // 8. Reported percent over the held results.
  int n = static_cast<int>(w->angles->size);
  // A full window that has not passed still waits for one more result, so it counts as two.
  if (n == 3) n = 2;
  // Averages the held results, each worth 100, with the current period: one held result and 50
  // percent report 75.
  const int reported = (n * 100 + percent) / (n + 1);
  // Capped at 99 because 100 would make the next call return -1 although finish has not run.
  c->progress = reported < 99 ? reported : 99;
  return 0;
}

// ---- static calibration ------------------------------------------------------------------

ins_scalib *nvxlib_ins_scalib_create(inscfg *cfg) {
  auto *s = static_cast<ins_scalib *>(ins_malloc(sizeof(ins_scalib)));
  auto *w = static_cast<ins_scalib_work *>(ins_malloc(sizeof(ins_scalib_work)));
  if (!s || !w) {
    ins_free(s);
    ins_free(w);
    return nullptr;
  }
  memset(w, 0, sizeof *w);
  w->cfg = cfg;
  s->work = w;
  // Reset reads the work pointer and the configuration inside it, so both must be set beforehand.
  nvxlib_ins_scalib_reset(s);
  return s;
}

int nvxlib_ins_scalib_reset(ins_scalib *s) {
  if (!s) return -1;
  ins_scalib_work *w = s->work;
  // The configuration pointer lives in the block about to be cleared, so it is saved and put back,
  // as is the work pointer.
  inscfg *cfg = w ? w->cfg : nullptr;
  memset(s, 0, sizeof *s);
  s->work = w;
  if (w) {
    memset(w, 0, sizeof *w);
    w->cfg = cfg;
  }
  // Only mode 3 enables static calibration. Configured roll and pitch are zeroed because they are
  // to be measured; the yaw is kept and published later.
  if (cfg && cfg->ins_mode == 3) {
    s->enabled = 1;
    cfg->install_imu[0] = 0.0;
    cfg->install_imu[1] = 0.0;
  }
  return 0;
}

int nvxlib_ins_scalib_release(ins_scalib *s) {
  if (!s) return -1;
  ins_free(s->work);
  ins_free(s);
  return 0;
}

int nvxlib_ins_scalib_prc(ins_scalib *s, const ins_imud *imu, int is_static) {
  if (!s || !s->work || !imu || !s->enabled || s->progress >= 100) return -1;
  // Samples taken in motion are skipped without clearing the average or the count.
  if (!is_static) return 0;
  ins_scalib_work *w = s->work;
  if (w->count == 0) {
    w->first_time = imu->time;
    // Starting from the first sample avoids a ramp from zero: after 1000 more steps at 0.999 the
    // start value still weighs about 37 %.
    for (int k = 0; k < 3; ++k) w->acc[k] = imu->acc[k];
  } else {
    for (int k = 0; k < 3; ++k) w->acc[k] = 0.999 * w->acc[k] + 0.001 * imu->acc[k];
  }
  ++w->count;
  // The result comes with the 1001st static sample; that call returns 1, earlier ones return 0.
  if (w->count <= 1000) return 0;
  inscfg *cfg = w->cfg;
  const double x = w->acc[0] - (cfg ? cfg->acc_bias[0] : 0.0);
  const double y = w->acc[1] - (cfg ? cfg->acc_bias[1] : 0.0);
  const double z = w->acc[2] - (cfg ? cfg->acc_bias[2] : 0.0);
  // Expects z near -9.8 when level, which gives zero roll and pitch. An average of (0.17, 0, -9.8)
  // yields a pitch of about 1 deg.
  s->roll = atan2(-y, -z);
  s->pitch = atan2(x, sqrt(y * y + z * z));
  // Gravity says nothing about yaw, so the configured value is passed on with a deviation of 180
  // deg.
  s->yaw = cfg ? cfg->install_imu[2] : 0.0;
  s->rp_std = 0.00872664625997165;
  s->yaw_std = 3.141592653589794;
  s->progress = 100;
  s->valid = 1;
  // Mode 1 is the value for which nvxlib_ins_calib_create enables dynamic calibration.
  if (cfg) cfg->ins_mode = 1;
  nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] finsih scalib, install_imu:%.3f,%.3f,%.3f\r\n",
                     "nvxlib_ins_scalib_prc", s->roll * kR2D, s->pitch * kR2D, s->yaw * kR2D);
  return 1;
}

// ---- position robustness -----------------------------------------------------------------

ins_posrobust *nvxlib_ins_posrobust_create(nvxlib_ins_processor *prc) {
  auto *r = static_cast<ins_posrobust *>(ins_malloc(sizeof(ins_posrobust)));
  auto *w = static_cast<ins_posrobust_work *>(ins_malloc(sizeof(ins_posrobust_work)));
  if (!r || !w) {
    ins_free(r);
    ins_free(w);
    return nullptr;
  }
  memset(r, 0, sizeof *r);
  memset(w, 0, sizeof *w);
  w->prc = prc;
  // Both gates apply to the innovation divided by its predicted deviation, so they have no unit.
  w->reject_gate = 3.0;
  w->reweight_gate = 0.3;
  r->work = w;
  return r;
}

int nvxlib_ins_posrobust_release(ins_posrobust *r) {
  if (!r) return -1;
  ins_free(r->work);
  ins_free(r);
  return 0;
}

int nvxlib_ins_posrobust_prcpre(ins_posrobust *r, double *R) {
  if (!r || !R) return 1;
  r->pre = 1;
  const nvxlib_ins_processor *p = r->work ? r->work->prc : nullptr;
  if (!p) return 1;
  double geo[3], Pn[9], Pe[9];
  // The rotation to local axes needs a geodetic position, taken from the current solution.
  ins_ecef2pos(p->sol.pos, geo);
  ins_covned(geo, R, Pn);  // R is symmetric, so row and column order agree
  // Nine times the vertical variance triples its deviation, so 0.04 m becomes 0.12 m; the
  // horizontal terms are unchanged.
  Pn[8] *= 9.0;
  ins_covecef(geo, Pn, Pe);
  memcpy(R, Pe, sizeof Pe);
  return 1;
}

// Returns -1 to refuse the update, 1 when R and S were changed, and 0 to leave the update as it
// is.
int nvxlib_ins_posrobust_ekf_cb(void *user, ins_ekf *ekf) {
  auto *r = static_cast<ins_posrobust *>(user);
  if (!r || !r->work || !ekf) return 0;
  ins_posrobust_work *w = r->work;
  const int nz = ekf->nz;
  double a = 0.0;
  for (int i = 0; i < nz; ++i) {
    const double s = ekf->S[i + i * nz];  // work matrices are nz x nz
    // The largest normalised innovation decides, so one bad component refuses the whole update. A
    // variance that is not positive counts as 0, which avoids the division.
    const double v = s > 0.0 ? fabs(ekf->z[i]) / sqrt(s) : 0.0;
    if (v > a) a = v;
  }
  if (a > w->reject_gate) {
    // Stops at 127 so that a long outage cannot overflow the counter.
    if (w->reject_count < 127) ++w->reject_count;
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN,
                       "WARN[%s] disable [%s] measurement update, large innov(%.3f), cnt=%i!\r\n",
                       "nvxlib_ins_posrobust_ekf_cb", ekf->z_tag, a, w->reject_count);
    w->rejected = 1;
    return -1;
  }
  // Reset by any update within the gate, so the count means consecutive rejections.
  w->reject_count = 0;
  if (a > w->reweight_gate) {
    // The variance grows with the square of the excess: a value of 0.6 against the gate of 0.3
    // gives a factor of 4, or twice the deviation.
    const double f = (a / w->reweight_gate) * (a / w->reweight_gate);
    // The raised noise must weigh the update: S is formed again from it.
    for (int i = 0; i < nz; ++i) {
      ekf->R[i + i * nz] *= f;
    }
    for (int j = 0; j < nz; ++j)
      for (int i = 0; i < nz; ++i) ekf->S[i + j * nz] = ekf->HPHt[i + j * nz] + ekf->R[i + j * nz];
    return 1;
  }
  return 0;
}

int nvxlib_ins_posrobust_prcpost(ins_posrobust *r, int result) {
  if (!r || !r->work || !r->work->prc) return 0;
  ins_posrobust_work *w = r->work;
  nvxlib_ins_processor *p = w->prc;
  // A successful update after prcpre breaks the run of refused ones, so the collected offsets are
  // discarded.
  if (result >= 0 && r->pre) {
    w->n = 0;
    return 0;
  }
  if (result < 0) {
    r->pre = 0;
    double ant[3] = {0, 0, 0};
    if (p->tsync) nvxlib_ekf_state_get_nav(p->tsync, nullptr, ant, nullptr, nullptr);
    if (w->n >= INS_POSROBUST_WINDOW) {
      // Shifts out the oldest offset of each axis so that the window stays full and moves on by
      // one.
      for (int k = 0; k < 3; ++k) memmove(w->win[k], w->win[k] + 1, sizeof(double) * (INS_POSROBUST_WINDOW - 1));
      w->n = INS_POSROBUST_WINDOW - 1;
    }
    // Stores the solution position minus the position reported by the EKF state, per ECEF axis.
    for (int k = 0; k < 3; ++k) w->win[k][w->n] = p->sol.pos[k] - ant[k];
    ++w->n;
    if (w->n >= INS_POSROBUST_WINDOW) {
      double mean[3], sd[3], s = 0.0;
      for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int i = 0; i < w->n; ++i) sum += w->win[k][i];
        mean[k] = sum / w->n;
        double ss = 0.0;
        for (int i = 0; i < w->n; ++i) ss += (w->win[k][i] - mean[k]) * (w->win[k][i] - mean[k]);
        // Sample deviation with n - 1; the worst of the three axes is what the jump test uses.
        sd[k] = sqrt(ss / (w->n - 1));
        if (sd[k] > s) s = sd[k];
      }
      // A steady offset means the two positions differ by a constant, not by noise: offsets near 2
      // m that scatter by 0.05 m qualify. After 26 consecutive rejections a scatter of up to 0.2 m
      // is accepted.
      if (s < 0.1 || (s < 0.2 && w->reject_count >= 26)) {
        nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] ins jump\r\n", "posrobust_posjump");
        if (p->kf && p->kf->mech) {
          // Moves the mechanisation by the mean offset, which brings it onto the solution.
          for (int k = 0; k < 3; ++k) p->kf->mech->pos[k] += mean[k];
          nvxlib_insecef_update_feedback(p->kf->mech);
        }
        // The old offsets refer to the position before the shift and must not mix with new ones.
        w->n = 0;
        nvxlib_ins_monitor_sendmsg_int(p->monitor, 2, 1);
        w->rejected = 0;
      }
    }
  }
  if (w->rejected) {
    if (p->monitor) {
      // While the rejection mark is set, status 4 is reported as 5 and the other statuses pass
      // unchanged.
      p->monitor->postype = p->sol.stat == 4 ? 5 : p->sol.stat;
      p->monitor->postype_time = p->sol.time;
    }
    return 0;
  }
  return 1;
}

}  // extern "C"
