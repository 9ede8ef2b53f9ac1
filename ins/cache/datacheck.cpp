// Input checks of the INS processor: IMU time and range checks with rate learning, odometer
// spacing per label, navigation-solution plausibility and standard-deviation floors, and the
// EKF-state refusal rule.
#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/ins_matrix.h"
#include "ins/cache/datacache.h"

namespace {

// Screens each input record against the last accepted one of its kind and marks bad ones in place.
// nvxlib_ins_datacheck dispatches by type, and the checkers share the ins_datacheck state:
// reference times, the last position and the error count. A reference moves only when a record is
// accepted, so one bad record does not spoil the test of the next. The first accepted solution
// with status 4 sets fixed_seen, which turns IMU time warnings into rejections. Callers must read
// the record's valid or stat field, because some rejections still return 0.
constexpr const char *kImu = "ins_datacheck_imud";
constexpr const char *kOdo = "ins_datacheck_odod";
constexpr const char *kNav = "ins_datacheck_navsol";

bool is_zero(const nvxlib_time &t) { return t.time == 0 && t.sec == 0.0; }

int reject_imu(ins_datacheck *d, ins_imud *s) {
  s->valid = 0;
  ++d->imu_errors;
  return 0;
}

int check_imud(ins_datacheck *d, ins_imud *s) {
  if (s->valid == 0) return 0;
  // After 21 rejections in a row the reference time is cleared, so the next lines start again from
  // this sample rather than refusing the stream for good.
  if (d->imu_errors > 20) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] imu error count reach the limit!\r\n", kImu);
    memset(&d->imu_time, 0, sizeof d->imu_time);
  }
  const int freq = d->cfg ? d->cfg->imu_freq : 0;
  // Without a reference, the previous sample is assumed one period back: 100 Hz gives a dt of 0.01
  // s, and so does an unknown rate.
  if (is_zero(d->imu_time)) d->imu_time = timeadd(s->time, -(freq >= 1 ? 1.0 / freq : 0.01));
  const double dt = timediff(s->time, d->imu_time);
  // Before a fixed solution has been seen, a backward step is only logged and the sample goes on
  // to the remaining checks.
  if (dt < -0.005) {
    if (d->fixed_seen == 1) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu time error, reject, dt %.3f\r\n", kImu, dt);
      return reject_imu(d, s);
    }
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu time error, dt %.3f\r\n", kImu, dt);
  }
  if (fabs(dt) < 0.005) {
    if (d->fixed_seen == 1) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu time dumplicate, reject\r\n", kImu);
      return reject_imu(d, s);
    }
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu time dumplicate\r\n", kImu);
  }
  // Gaps and a rate mismatch are only logged; the sample is still used.
  if (dt > 0.1) nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] imu time error, dt %.3f\r\n", kImu, dt);
  if (freq != 0 && fabs(dt - 1.0 / freq) > 0.005)
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] imu lost, %.3fs, or cfg->imu_freq=%i Hz error\r\n",
                       kImu, dt, freq);
  for (int k = 0; k < 3; ++k) {
    // The limits are 10 g and 1000 deg/s. A range failure returns -1, while a time rejection
    // returns 0; both clear valid and count as an error.
    if (fabs(s->acc[k]) > 98.0665) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] imu acc output out of range, %.3f,%.3f,%.3f\r\n", kImu, s->acc[0], s->acc[1],
          s->acc[2]);
      reject_imu(d, s);
      return -1;
    }
    if (fabs(s->gyro[k]) > 17.4532925199433) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] imu gyo output of of range, %.3f,%.3f,%.3f\r\n", kImu, s->gyro[0], s->gyro[1],
          s->gyro[2]);
      reject_imu(d, s);
      return -1;
    }
  }
  // Each interval votes for a whole rate, 0.01 s for 100 Hz. At the eleventh vote the most
  // frequent value goes into the shared configuration, so single gaps do not decide it. A zero dt
  // is left out because it would divide by zero.
  if (d->cfg && d->cfg->imu_freq == 0 && dt != 0.0) {
    if (!d->rate_learn) d->rate_learn = ins_vector_create(sizeof(int32_t));
    if (d->rate_learn) {
      const int32_t rate = static_cast<int32_t>(lround(1.0 / dt));
      ins_vector_push_back(d->rate_learn, &rate);
      if (d->rate_learn->size > 10) {
        d->cfg->imu_freq = ins_vector_int_mode(d->rate_learn, nullptr, nullptr);
        nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_INFO, "INFO[%s] set cfg.imu_freq=%iHz\r\n", kImu,
                           d->cfg->imu_freq);
        ins_vector_release(d->rate_learn);
        d->rate_learn = nullptr;
      }
    }
  }
  // Only an accepted sample resets the count, so it measures consecutive rejections.
  d->imu_errors = 0;
  d->imu_time = s->time;
  return 0;
}

int check_odod(ins_datacheck *d, ins_odod *s) {
  if (s->valid == 0) return 0;
  // The unsigned cast also refuses negative labels, which would index outside odo_time.
  if (static_cast<uint32_t>(s->label) >= 4) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] odod label not support: %i\r\n", kOdo, s->label);
    s->valid = 0;
    return 0;
  }
  nvxlib_time &last = d->odo_time[s->label];
  // The first sample of a label gets a reference 0.02 s back, enough to pass the 0.015 s spacing.
  if (is_zero(last)) last = timeadd(s->time, -0.02);
  if (last.time <= 0) return 0;
  const double dt = timediff(s->time, last);
  // Thins fast input: with samples at 0, 0.01 and 0.02 s the middle one is dropped and the last is
  // kept, as the drop leaves the reference alone. A backward time is accepted and becomes the new
  // reference.
  if (dt >= 0.0 && dt < 0.015)
    s->valid = 0;
  else
    last = s->time;
  return 0;
}

int check_navsol(ins_datacheck *d, navsol *s) {
  if (s->stat == 0 || s->valid != 1) return 0;
  // These two statuses are refused outright and clear valid as well; the later rejections clear
  // only stat.
  if (s->stat == 34 || s->stat == 6) {
    s->valid = 0;
    s->stat = 0;
    return -1;
  }
  const int freq = d->cfg ? d->cfg->navsol_gnss_freq : 0;
  const double dt = timediff(s->time, d->navsol_time);
  if (freq != 0 && fabs(dt - 1.0 / freq) > 0.005)
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] gnss lost, %.2fs, or cfg->navsol_gnss_freq=%i Hz error\r\n",
                       kNav, dt, freq);
  // Doubles of several million metres lie about 1e-9 apart, so at that size this tolerance means
  // identical values.
  if (fabs(s->pos[0] - d->navsol_pos[0]) < 2.2204e-16 && fabs(s->pos[1] - d->navsol_pos[1]) < 2.2204e-16 &&
      fabs(s->pos[2] - d->navsol_pos[2]) < 2.2204e-16) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] gnss position data duplicate!\r\n", kNav);
    s->stat = 0;
    return -1;
  }
  const double r = sqrt(s->pos[0] * s->pos[0] + s->pos[1] * s->pos[1] + s->pos[2] * s->pos[2]);
  // Accepts geocentric radii from 6278.137 to 6478.137 km, which covers the Earth's flattening of
  // about 21 km.
  if (fabs(r - 6378137.0) > 100000.0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] gnss invalid pos, %.3f, %.3f, %.3f, reject\r\n", kNav, s->pos[0], s->pos[1], s->pos[2]);
    s->stat = 0;
    return -2;
  }
  const double v = sqrt(s->vel[0] * s->vel[0] + s->vel[1] * s->vel[1] + s->vel[2] * s->vel[2]);
  if (v > 1000.0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] gnss invalid vel, %.3f, %.3f, %.3f, reject\r\n", kNav, s->vel[0], s->vel[1], s->vel[2]);
    s->stat = 0;
    return -3;
  }
  // Floors keep the filter from trusting a solution too much. With status 4 a position deviation
  // of 0.01 becomes 0.04 and one of 0.5 becomes 0.1; the other statuses have no ceiling.
  double pfloor = 0.01, vfloor = 0.05, pceil = 0.0;
  switch (s->stat) {
    case 1: pfloor = 3.0; vfloor = 0.3; break;
    case 2: pfloor = 0.5; vfloor = 0.3; break;
    case 5: pfloor = 0.3; vfloor = 0.8; break;
    case 4: pfloor = 0.04; vfloor = 0.2; pceil = 0.1; break;
    default: break;
  }
  for (int k = 0; k < 3; ++k) {
    if (s->std_pos[k] < pfloor) s->std_pos[k] = pfloor;
    if (pceil > 0.0 && s->std_pos[k] > pceil) s->std_pos[k] = pceil;
    if (s->std_vel[k] < vfloor) s->std_vel[k] = vfloor;
  }
  memcpy(d->navsol_pos, s->pos, sizeof d->navsol_pos);
  d->navsol_time = s->time;
  if (s->stat == 4) d->fixed_seen = 1;
  return 0;
}

}  // namespace

extern "C" {

ins_datacheck *nvxlib_create_ins_datacheck(inscfg *cfg) {
  auto *d = static_cast<ins_datacheck *>(ins_malloc(sizeof(ins_datacheck)));
  if (!d) return nullptr;
  memset(d, 0, sizeof *d);
  // The configuration must outlive the checker, which writes the learned rate into it and does not
  // free it.
  d->cfg = cfg;
  return d;
}

int nvxlib_release_ins_datacheck(ins_datacheck *d) {
  if (!d) return -1;
  if (d->rate_learn) ins_vector_release(d->rate_learn);
  ins_free(d);
  return 0;
}

int nvxlib_ins_datacheck(ins_datacheck *d, int type, void *record) {
  if (!d || !record) return -1;
  switch (type) {
    case INS_DATA_IMUD: return check_imud(d, static_cast<ins_imud *>(record));
    case INS_DATA_ODOD: return check_odod(d, static_cast<ins_odod *>(record));
    case INS_DATA_NAVSOL: return check_navsol(d, static_cast<navsol *>(record));
    default: return 0;
  }
}

int nvxlib_ins_datacheck_const(ins_datacheck *d, int type, const nvxlib_ekf_state *s) {
  if (type != 3) return 0;
  if (!d || !s) return -1;
  if (static_cast<uint32_t>(s->valid) < 2) return -1;
  // Only an exact repeat of the last accepted time is refused; the state starts zeroed, so a time
  // of zero is refused at first too.
  if (s->time.time == d->ekf_time.time && s->time.sec == d->ekf_time.sec) return -1;
  d->ekf_time = s->time;
  return 0;
}

}  // extern "C"
