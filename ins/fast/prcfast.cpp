// Fast mechanization: per-sample ECEF mechanization with 10 Hz snapshots and spread corrections.
#include "ins/fast/prcfast.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/ins_matrix.h"
#include "estimation/ins/ins_utils.h"

namespace {

// The ring index counts k from the oldest element: with capacity 4 and head 3, k = 2 lands in slot
// (3 + 2) % 4 = 1. The caller keeps k below the size. The pointer goes into the vector's own
// storage, so it must not be used once its element has been popped.
ins_prcfast_snapshot *snap_at(ins_vector *v, uint32_t k) {
  return static_cast<ins_prcfast_snapshot *>(
      static_cast<void *>(v->data + static_cast<size_t>((v->head + k) % v->capacity) * v->elem_size));
}

// Clearing steps along with the remainders makes the next correction derive a fresh step_pos. The
// method, the borrowed filter and the reference rate and static flag are settings that outlive a
// reset, so they stay.
void drop_pending(ins_prcfast_private *p) {
  p->pending = 0;
  p->steps = 0;
  memset(p->remain_pos, 0, sizeof p->remain_pos);
  memset(p->pending_vel, 0, sizeof p->pending_vel);
  memset(p->step_pos, 0, sizeof p->step_pos);
}

}  // namespace

extern "C" {

// The new object owns mech, priv and the snapshot vector but merely borrows filter_mech, which
// must outlive it.
ins_prcfast *nvxlib_create_ins_prcfast(insecef *filter_mech) {
  auto *f = static_cast<ins_prcfast *>(ins_malloc(sizeof(ins_prcfast)));
  if (!f) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to create nvxlib_ins_prcfast object!\r\n",
                       "nvxlib_create_ins_prcfast");
    return nullptr;
  }
  memset(f, 0, sizeof *f);
  f->priv = static_cast<ins_prcfast_private *>(ins_malloc(sizeof(ins_prcfast_private)));
  f->mech = nvxlib_create_insecef();
  if (f->priv) {
    memset(f->priv, 0, sizeof *f->priv);
    f->priv->snaps = ins_vector_create(sizeof(ins_prcfast_snapshot));
  }
  // One check covers all the allocations. The zero fills above leave each member that was not made
  // null, which is what lets the release function take down a half-built object.
  if (!f->priv || !f->mech || !f->priv->snaps || ins_vector_reserve(f->priv->snaps, INS_PRCFAST_SNAPSHOTS) != 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR,
                       "ERROR[%s] failed to create nvxlib_ins_prcfast private data!\r\n", "nvxlib_create_ins_prcfast");
    nvxlib_release_ins_prcfast(f);
    return nullptr;
  }
  f->priv->filter = filter_mech;
  f->priv->method = 1;
  return f;
}

int nvxlib_release_ins_prcfast(ins_prcfast *f) {
  if (!f) return -1;
  if (f->priv) {
    if (f->priv->snaps) ins_vector_release(f->priv->snaps);
    ins_free(f->priv);
  }
  if (f->mech) nvxlib_release_insecef(f->mech);
  ins_free(f);
  return 0;
}

// With method 1 a position correction is spread over the following samples. With another value the
// next sample takes the whole remainder. The call returns 0 even for a null object.
int nvxlib_ins_prcfast_set_method_smooth_pos(ins_prcfast *f, int method) {
  if (f && f->priv) f->priv->method = method;
  return 0;
}

// The heading, the last sample and the reference rate survive the reset. The next accepted sample
// starts again from the filter's mechanization, provided that one is initialised.
int nvxlib_ins_prcfast_reset(ins_prcfast *f) {
  if (!f || !f->priv) return -1;
  nvxlib_insecef_reset(f->mech);
  ins_vector_clear(f->priv->snaps);
  drop_pending(f->priv);
  return 0;
}

int nvxlib_ins_prcfast_prc(ins_prcfast *f, const ins_imud *imu) {
  if (!f || !f->priv || !imu) return -1;
  ins_prcfast_private *p = f->priv;
  // The heading increment uses the sample's own interval; the first sample and gaps of 0.3 s or
  // more count as one 0.01 s step.
  double dt = 0.01;
  if (f->imu.time.time != 0) {
    const double d = timediff(imu->time, f->imu.time);
    if (d > 0.0 && d < 0.3) dt = d;
  }
  // The sample is stored before the validity test, so a rejected one still moves the time from
  // which the next heading interval is measured.
  f->imu = *imu;
  if (imu->valid == 0) return -1;

  double d = imu->gyro[2] - p->ref_rate_z;
  // While the reference rate is exactly zero, rates below 0.25 deg/s count as no rotation. In the
  // next line the band widens to 0.5 deg/s while the reference static flag is 1, so that gyro
  // noise does not turn the heading of a standing vehicle.
  if (fabs(d) < 0.004363323129985825 && p->ref_rate_z == 0.0) d = 0.0;
  const double inc = (fabs(d) < 0.00872664625997165 && p->ref_static == 1) ? 0.0 : -d * 57.29577951308232 * dt;
  f->heading = ins_limit_deg_180(f->heading + inc);
  f->heading_c[0] = 0.18;
  f->heading_c[1] = 0.06;

  insecef *m = f->mech;
  // A gap uninitialises only the fast mechanization; the pending correction belongs to the state
  // that is given up.
  if (m->init && fabs(timediff(imu->time, m->time)) >= 0.3) {
    nvxlib_insecef_reset(m);
    ins_vector_clear(p->snaps);
    drop_pending(p);
  }
  if (!m->init) {
    // The heading has already been advanced when this returns -1, so it keeps running while there
    // is no mechanization to copy.
    if (!p->filter || !p->filter->init) return -1;
    *m = *p->filter;
  }
  if (p->pending) {
    for (int k = 0; k < 3; ++k) {
      double step = p->remain_pos[k];
      if (p->method == 1) {
        // The step is fixed at the first sample after a correction, a twentieth of the remainder:
        // 0.2 m is worked off as 0.01 m over 20 samples. Taking 5% of the shrinking remainder each
        // time would approach zero without reaching it.
        if (p->steps == 0) p->step_pos[k] = 0.05 * p->remain_pos[k];
        step = p->step_pos[k];
        // The last step is cut to what is left, so that the correction does not overshoot and
        // change sign.
        if (fabs(step) > fabs(p->remain_pos[k])) step = p->remain_pos[k];
      }
      m->pos[k] += step;
      p->remain_pos[k] -= step;
      // Velocity is not spread: the first sample takes all of it and the zeroing below keeps it
      // from being added twice.
      m->vel[k] += p->pending_vel[k];
      p->pending_vel[k] = 0.0;
    }
    nvxlib_insecef_update_feedback(m);
    const double r = sqrt(p->remain_pos[0] * p->remain_pos[0] + p->remain_pos[1] * p->remain_pos[1] +
                          p->remain_pos[2] * p->remain_pos[2]);
    // A remainder under 0.1 mm ends the spreading. It stays in remain_pos, where later snapshots
    // and the next correction still account for it.
    if (r < 0.0001) p->pending = 0;
    ++p->steps;
  }
  nvxlib_insecef_update(m, imu);

  // Hundredths rounded half up; the small margin keeps a time such as 0.305 s, stored a few ulps
  // below its value, from rounding down.
  const int k = static_cast<int>(imu->time.sec * 100.0 + 0.5 + 1e-9);
  if (k % 10 == 0) {
    ins_prcfast_snapshot s;
    s.time = imu->time;
    for (int i = 0; i < 3; ++i) {
      // The snapshot holds the state as it will be once the correction is fully applied. Without
      // the remainder the next comparison with the filter would find the same error again and
      // correct it twice.
      s.pos[i] = m->pos[i] + p->remain_pos[i];
      s.vel[i] = m->vel[i] + p->pending_vel[i];
    }
    memcpy(s.cbe, m->cbe, sizeof s.cbe);
    // The oldest snapshot gives way when four are held, so at ten a second a filter lagging by
    // more than about 0.4 s finds no match.
    if (p->snaps->size >= INS_PRCFAST_SNAPSHOTS) ins_vector_pop_front(p->snaps);
    ins_vector_push_back(p->snaps, &s);
  }
  return 0;
}

int nvxlib_ins_prcfast_correct(ins_prcfast *f, const ins_kinestate *ks) {
  if (!f || !f->priv) return -1;
  ins_prcfast_private *p = f->priv;
  // The reference values are taken over even when the call then returns -1, because the heading
  // needs them independently of a snapshot match.
  if (ks) {
    p->ref_rate_z = ks->gyo_bias[2];
    p->ref_static = ks->is_static;
  }
  if (p->snaps->size == 0 || !p->filter) return -1;
  ins_prcfast_snapshot *s0 = snap_at(p->snaps, 0);
  const double dt = timediff(p->filter->time, s0->time);
  // The filter has not yet reached the oldest snapshot, which is kept for a later call. In the
  // opposite case below the filter has passed it, so it is dropped, one for each call.
  if (dt < -0.005) return -1;
  if (dt > 0.005) {
    int week = 0;
    const double tow = nvxlib_time2gpst(s0->time, &week);
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] fast prc not found sync data for time:%.3f\r\n",
                       "nvxlib_ins_prcfast_correct", tow);
    ins_vector_pop_front(p->snaps);
    return -1;
  }
  insecef *m = f->mech;
  p->pending = 1;
  double dpos[3], dvel[3];
  for (int k = 0; k < 3; ++k) {
    dpos[k] = p->filter->pos[k] - s0->pos[k];
    dvel[k] = p->filter->vel[k] - s0->vel[k];
    // The difference is added, not assigned, because the snapshot already counted the remainder of
    // its time. Say 0.05 m remained then, 0.02 m remains now and the filter lies 0.01 m beyond the
    // snapshot: 0.03 m is left to apply.
    p->remain_pos[k] += dpos[k];
    p->pending_vel[k] += dvel[k];
  }
  double R[9], rv[3], tmp[9];
  // R turns the snapshot's attitude into the filter's, expressed in ECEF. The passage through the
  // rotation vector and back rebuilds it as a proper rotation, so rounding in the two matrices is
  // not carried into the attitudes it multiplies.
  ins_matmul("NT", 3, 3, 3, 1.0, p->filter->cbe, s0->cbe, 0.0, R);
  ins_dcm2rv(R, rv);
  ins_rv2dcm(rv, R);
  ins_matmul("NN", 3, 3, 3, 1.0, R, m->cbe, 0.0, tmp);
  memcpy(m->cbe, tmp, sizeof tmp);
  // Later snapshots already carry the correction that was remaining when they were taken, so
  // only this correction is added to them.
  for (uint32_t j = 1; j < p->snaps->size; ++j) {
    ins_prcfast_snapshot *s = snap_at(p->snaps, j);
    for (int k = 0; k < 3; ++k) {
      s->pos[k] += dpos[k];
      s->vel[k] += dvel[k];
    }
    ins_matmul("NN", 3, 3, 3, 1.0, R, s->cbe, 0.0, tmp);
    memcpy(s->cbe, tmp, sizeof tmp);
  }
  // Sensor errors, lever arm and install matrix are replaced at once, with no spreading.
  memcpy(m->acc_bias, p->filter->acc_bias, sizeof m->acc_bias);
  memcpy(m->gyo_bias, p->filter->gyo_bias, sizeof m->gyo_bias);
  memcpy(m->acc_sf, p->filter->acc_sf, sizeof m->acc_sf);
  memcpy(m->gyo_sf, p->filter->gyo_sf, sizeof m->gyo_sf);
  memcpy(m->lever_imu2gnss, p->filter->lever_imu2gnss, sizeof m->lever_imu2gnss);
  memcpy(m->cbv, p->filter->cbv, sizeof m->cbv);
  nvxlib_insecef_update_feedback(m);
  // The matched snapshot goes last, since s0 and the loop from index 1 rely on it still being at
  // the front.
  ins_vector_pop_front(p->snaps);
  // A zero step count makes the next sample derive step_pos from the new total remainder.
  p->steps = 0;
  return 0;
}

}  // extern "C"
