// INS status keeping: GNSS position type, INS status word, odometer status, tight coupling,
// outage bookkeeping, export quality and plausibility checks of the filter.
#include "ins/monitor/ins_monitor.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/processor/ins_processor.h"

namespace {

// Keeps an INS processor's status in two halves around the filter work of a pass.
// nvxlib_ins_monitor_prc runs first and derives position type, INS status, odometer status and
// coupling flags from the inputs just fetched; the processor then sets pos_used and may change the
// type; nvxlib_ins_monitor_prc_post turns the outcome into export quality and checks the filter.
// The step order matters, because later steps read the postype that earlier ones settled. Previous
// values used to spot changes live in the work record beside the borrowed processor pointer.
constexpr double kD2R = 0.017453292519943295;

// A zero time means "not happened yet", so the interval tests below let the first check run at
// once.
bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

// Hundredths of a second on the 0.2 s grid.
bool on_grid(const nvxlib_time &t) { return static_cast<int>(t.sec * 100.0 + 0.5) % 20 == 0; }

bool aligned(const nvxlib_ins_processor *p) { return p->align && p->align->aligned; }

// Clears both records but puts back the pointers that tie them to each other and to the processor,
// so a reset monitor works on without new allocation.
void zero_status(ins_monitor *m) {
  ins_monitor_work *w = m->work;
  memset(m, 0, sizeof *m);
  m->work = w;
  if (w) {
    nvxlib_ins_processor *prc = w->prc;
    memset(w, 0, sizeof *w);
    w->prc = prc;
  }
  m->ins_stat = 10;
  m->odo_stat = 30;
}

void check_bias(ins_monitor *m, nvxlib_ins_processor *p) {
  ins_monitor_work *w = m->work;
  const insecef *e = p->kf->mech;
  // The check time moves on a passed check, so a failed one is repeated on the next pass instead
  // of after 10 s.
  if (!is_zero(w->bias_check_time) && timediff(e->time, w->bias_check_time) < 10.0) return;
  const inscfg *c = p->kf->cfg;
  bool bad = false;
  // The gyro bounds as given (1145.915590261646 and 28.64788975654115), compared with the
  // differences in rad/s: they catch only a diverged filter. Read as 20 and 0.5 deg/s they would
  // reboot the INS on a disagreement a low-cost gyro can show while the filter converges.
  for (int k = 0; k < 3; ++k) {
    const double dc = fabs(e->gyo_bias[k] - c->gyo_bias[k]);
    if (dc > 10.0 * c->gyo_bias_std[k] && dc > 1145.915590261646) bad = true;
    // Only an estimate the standstill detector has made counts; before it the estimate is 0.
    if (p->ks && !is_zero(p->ks->bias_update_time)) {
      const double dk = fabs(e->gyo_bias[k] - p->ks->gyo_bias[k]);
      if (dk > 28.64788975654115 && dk > 5.0 * sqrt(p->ks->gyo_bias_var[k]) + 0.0004363323129985825) bad = true;
    }
    // Both bounds must be broken. With a configured std of 0.01 the relative bound is 0.1, yet
    // 0.4903325 still has to be exceeded; with a std of 0.1 the relative bound of 1.0 decides.
    const double da = fabs(e->acc_bias[k] - c->acc_bias[k]);
    if (da > 10.0 * c->acc_bias_std[k] && da > 0.4903325) bad = true;
  }
  if (bad) {
    m->abnormal |= 0x1;
    // Gyro biases are logged in deg/s. The accelerometer factor turns 9.80665 m/s^2 into 1000, so
    // the bound 0.4903325 would print as 50.
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR,
                       "ERROR[%s] imu bias abnormal, gyro:%.3f,%.3f,%.3f,acc%.3f,%.3f,%.3f\r\n",
                       "ins_monitor_inskf_check_imubias", e->gyo_bias[0] / kD2R, e->gyo_bias[1] / kD2R,
                       e->gyo_bias[2] / kD2R, e->acc_bias[0] * 101.971621297793, e->acc_bias[1] * 101.971621297793,
                       e->acc_bias[2] * 101.971621297793);
    return;
  }
  w->bias_check_time = e->time;
}

void check_vel(ins_monitor *m, nvxlib_ins_processor *p) {
  ins_monitor_work *w = m->work;
  const insecef *e = p->kf->mech;
  if (!is_zero(w->vel_check_time) && timediff(e->time, w->vel_check_time) < 3.01) return;
  // Stored before the verdict, unlike in check_bias, so a failing velocity is reported once per
  // 3.01 s interval and not on each pass.
  w->vel_check_time = e->time;
  const double v = sqrt(e->vel[0] * e->vel[0] + e->vel[1] * e->vel[1] + e->vel[2] * e->vel[2]);
  if (v > 150.0) {
    // The processor sets this same bit after repeated NHC failures; the log line tells the two
    // apart.
    m->abnormal |= 0x80;
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] vel abnormal: %.3f,%.3f,%.3f\r\n",
                       "ins_monitor_inskf_check_vel", e->vel[0], e->vel[1], e->vel[2]);
  }
}

}  // namespace

extern "C" {

ins_monitor *nvxlib_create_ins_monitor(nvxlib_ins_processor *prc) {
  auto *m = static_cast<ins_monitor *>(ins_malloc(sizeof(ins_monitor)));
  auto *w = static_cast<ins_monitor_work *>(ins_malloc(sizeof(ins_monitor_work)));
  if (!m || !w) {
    // Either pointer may be null here, so both calls rely on ins_free accepting null.
    ins_free(m);
    ins_free(w);
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to create nvxlib_ins_monitor!\r\n",
                       "nvxlib_create_ins_monitor");
    return nullptr;
  }
  memset(m, 0, sizeof *m);
  memset(w, 0, sizeof *w);
  w->prc = prc;
  m->work = w;
  m->ins_stat = 10;
  m->odo_stat = 30;
  return m;
}

int nvxlib_release_ins_monitor(ins_monitor *m) {
  if (!m) return -1;
  ins_free(m->work);
  ins_free(m);
  return 0;
}

int nvxlib_ins_monitor_reset(ins_monitor *m) {
  if (!m) return -1;
  zero_status(m);
  return 0;
}

int nvxlib_ins_monitor_set_gnss_postype(ins_monitor *m, int status, nvxlib_time t, double min_interval) {
  if (!m) return -1;
  // A negative interval skips the time tests. With 0.0 an equal time is accepted and one more than
  // 5 ms older gives -1; with 1.0 a type 0.9 s newer is ignored, yet 0 is returned.
  if (min_interval >= 0.0) {
    const double dt = timediff(t, m->postype_time);
    if (dt < -0.005) return -1;
    if (dt <= min_interval - 0.005) return 0;
  }
  m->postype = status;
  m->postype_time = t;
  return 0;
}

int nvxlib_ins_monitor_sendmsg_int(ins_monitor *m, int kind, int value) {
  if (m && kind == 2) m->msg2 = value;
  return 0;
}

int nvxlib_ins_monitor_sendmsg(ins_monitor *, int, const void *) { return 0; }

int nvxlib_ins_monitor_prc(ins_monitor *m) {
  if (!m || !m->work || !m->work->prc) return -1;
  ins_monitor_work *w = m->work;
  nvxlib_ins_processor *p = w->prc;
  const ins_prc_state *st = p->state;
  // The processor clears just the valid flag of its sample between passes, so this is the time of
  // the newest sample even when the pass took none.
  const nvxlib_time now = p->imu.time;
  const inscfg *cfg = p->kf ? p->kf->cfg : nullptr;
  const bool is_aligned = aligned(p);
  const navsol &sol = p->sol;
  const bool sol_ok = st && st->has_navsol && sol.valid == 1 && sol.stat != 0;

  // 1. GNSS timeout.
  if (!is_zero(w->gnss_time)) {
    const int f = cfg ? cfg->navsol_gnss_freq : 0;
    // One solution period plus 2.5 s: 2.7 s at a frequency of 5, 3.5 s at 1. Without a frequency
    // it is 1 s.
    const double limit = f == 0 ? 1.0 : 1.0 / f + 2.5;
    if (timediff(now, w->gnss_time) > limit) {
      m->postype = 0;
      // The new time reaches gnss_time in step 6, which restarts the timeout instead of letting it
      // fire on each pass.
      m->postype_time = now;
    }
  }
  // 2. Leaving the import mode when a GNSS solution with corrections but no flag comes in.
  if (m->pos_mode == 1 && sol_ok && sol.prc_flag == 0 && m->age > 0.005f) m->pos_mode = 0;
  // 3. Tight coupling with a popped RTK state.
  if (m->tc_flag && st && st->has_rtk && p->popped && p->popped->valid == 2) {
    const nvxlib_ekf_state *s = p->popped;
    m->pos_mode = 1;
    w->rtk_time = s->time;
    const bool carries = s->gnss_stat != 0 || s->out_stat != 0 || s->sol_age <= 0;
    // The state must be more than 0.5 s newer than the stored type to replace it, so a type set
    // 0.4 s earlier stays.
    if (carries && timediff(s->time, m->postype_time) > 0.5) {
      m->postype = s->out_stat != 0 ? s->out_stat : s->gnss_stat;
      m->postype_time = s->time;
    }
    if (!carries) m->pos_mode = 0;
  }
  // 4. Outage bookkeeping.
  const int ns = sol_ok ? sol.ns : 0;
  // ins_stat still holds the previous pass's value, as step 7 rewrites it further down.
  if (m->ins_stat == 14 && m->postype == 0 && ns == 0) {
    ++m->outage_count;
    m->since_outage = 0;
    w->outage_phase = 1;
  } else {
    // Counts are passes, not seconds. An outage of at least 501 passes starts the recovery count,
    // which ends at type 4 or once it goes beyond 300.
    if (m->outage_count >= 501 && m->recovery == 0) {
      m->recovery = 1;
      m->recovery_time = m->postype_time;
    } else if (m->recovery > 0) {
      ++m->recovery;
      if (m->postype == 4 || m->recovery > 300) m->recovery = 0;
    }
    m->outage_count = 0;
    ++m->since_outage;
    if (w->outage_phase == 1) w->outage_phase = 2;
  }
  // 5. The solution's grades; before alignment it sets the position type.
  if (st && st->has_navsol && sol.valid == 1) {
    m->grade[0] = sol.grade;
    m->grade[1] = 0;  // the record carries one grade
    // After alignment this is left to the processor, which sets the type when it works through the
    // solution.
    if (!is_aligned && sol.stat != 0) {
      m->postype = sol.stat;
      m->postype_time = sol.time;
    }
  }
  // 6. Change time.
  if (!w->first_pass_done) {
    m->change_time = now;
    w->first_pass_done = 1;
    w->last_postype = m->postype;
  } else if (m->postype != w->last_postype) {
    // The change is dated by the solution that brought it, not by the pass that notices it.
    m->change_time = m->postype_time;
    w->last_postype = m->postype;
  }
  if (fabs(timediff(w->gnss_time, m->postype_time)) > 0.005) w->gnss_time = m->postype_time;
  // 7. INS status.
  if (!is_aligned) {
    m->ins_stat = 11;
  } else {
    m->ins_stat = m->postype != 0 ? 13 : 14;
    if (p->calib && p->calib->enabled && p->calib->progress < 100) m->ins_stat = 21;
    // aligned_prev is written at the end of the pass, so 15 overrides the other statuses for one
    // pass only.
    if (!w->aligned_prev) {
      m->ins_stat = 15;
      m->align_time = now;
    }
  }
  // 8. Odometer.
  if (st && st->has_odo) {
    w->odo_time = p->odo.time;
    m->odo_stat = 33;
    m->odo_plausible = 1;
    if (is_aligned && p->kf && p->kf->mech) {
      double vn[3];
      ins_ecef2ned(p->kf->mech->ant_pos, p->kf->mech->vel, vn);
      const double ins_kmh = sqrt(vn[0] * vn[0] + vn[1] * vn[1]) * 3.6;
      const double odo_kmh = p->odo.speed * 3.6;
      if (odo_kmh > 15.0 && fabs(odo_kmh - ins_kmh) > 10.0) {
        // Tested before the increment, so the flag falls on the 6100th disagreement in a row. At
        // 15 km/h or less by the odometer the count starts again.
        if (m->odo_disagree > 6098) m->odo_plausible = 0;
        ++m->odo_disagree;
      } else {
        m->odo_disagree = 0;
      }
    }
  } else if (!is_zero(w->odo_time)) {
    const double age = timediff(now, w->odo_time);
    if (age >= 1.2) m->odo_stat = 30;
    if (age >= 5.0) m->odo_plausible = 0;
  }
  // 9. Per-pass flags.
  m->pos_used = 0;
  // The processor does not clear has_aux between passes, so the block lasts until a record with a
  // clear flag arrives.
  m->gnss_block = (st && st->has_aux) ? 1 : 0;
  // 10. Tight-coupling start: consecutive fixed solutions on the 0.2 s grid.
  if (!is_aligned) {
    m->fixed_count = 0;
  } else if (st && st->has_navsol && sol.valid == 1) {
    // A time of 12.4 s gives 1240, a multiple of 20, and counts; 12.5 s gives 1250 and leaves the
    // count as it is. Another status clears it.
    if (sol.stat == 4 && on_grid(sol.time))
      ++m->fixed_count;
    else if (sol.stat != 4)
      m->fixed_count = 0;
    // The twentieth fix starts coupling, at least 3.8 s after the first when the grid times
    // differ. Later losses of the fix do not clear tc_flag here.
    if (!m->tc_flag && m->fixed_count > 19) {
      m->tc_flag = 1;
      m->tc_time = now;
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] start tc\r\n", "ins_monitor_set_tc_status");
    }
  }
  return 0;
}

int nvxlib_ins_monitor_prc_post(ins_monitor *m) {
  if (!m || !m->work || !m->work->prc) return -1;
  nvxlib_ins_processor *p = m->work->prc;
  const ins_prc_state *st = p->state;
  const navsol &sol = p->sol;
  // 1. Export quality.
  if (st && st->has_rtk && p->popped && p->popped->valid == 2) {
    m->export_ns[0] = m->export_ns[1] = p->popped->sol_ns;
    m->export_f = static_cast<float>(p->popped->sol_age);
    for (int k = 0; k < 5; ++k) m->export_q[k] = p->popped->sol_std[k];
  }
  // Type 0 overrides the RTK figures just copied, and 999.9 is written where no spread is passed
  // on. If neither branch applies, the earlier values stay.
  if (m->postype == 0) {
    m->export_ns[0] = m->export_ns[1] = 0;
    m->export_f = 0.0f;
    for (int k = 0; k < 5; ++k) m->export_q[k] = 999.9f;
  } else if (m->pos_mode == 0 && st && st->has_navsol && sol.valid == 1 && sol.stat != 0) {
    m->export_ns[0] = m->export_ns[1] = sol.ns;
    m->export_f = static_cast<float>(sol.aux);
    for (int k = 0; k < 5; ++k) m->export_q[k] = 999.9f;
  }
  // 2, 3. Plausibility of the filter.
  if (p->kf && p->kf->mech && p->kf->cfg && aligned(p)) {
    check_bias(m, p);
    check_vel(m, p);
  }
  // 4. Fixed solutions on the grid whose position was used.
  if (st && st->has_navsol && sol.valid == 1) {
    // pos_used was cleared in nvxlib_ins_monitor_prc and set by the position update. Unlike
    // fixed_count, this run is also broken by an off-grid fix.
    if (m->pos_used && sol.stat == 4 && on_grid(sol.time))
      ++m->fixed_used;
    else
      m->fixed_used = 0;
  }
  // 5.
  m->work->aligned_prev = aligned(p) ? 1 : 0;
  return 0;
}

}  // extern "C"
