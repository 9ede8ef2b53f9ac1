// The INS engine's error-state extended Kalman filter in the ECEF frame. It owns the strapdown
// mechanization and a run-time-state filter whose states are errors of the mechanization
// (computed minus true): attitude 0-2 (rotation vector, ECEF), velocity 3-5, IMU position 6-8,
// accelerometer bias 9-11, gyro bias 12-14, accelerometer scale factor 15-17, gyro scale factor
// 18-20, lever arm IMU to antenna 21-23, install angles IMU to vehicle 24-26, lever arm IMU to
// vehicle point 27-29, odometer scale factor 30. Feedback subtracts the scaled state from the
// mechanization. All memory comes from the INS allocator table; messages go to channel 0.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "base/records/ekf_state.h"
#include "estimation/ekf/ekf.h"
#include "estimation/ekf/ekf_update.h"
#include "estimation/ekf/sagehusa.h"
#include "estimation/vector/vector.h"
#include "ins/config/nvxcfg.h"
#include "ins/mech/insecef.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Vehicle-frame projection of the mechanization's velocity and its partial derivatives.
typedef struct nhc_projection {
  int32_t valid;
  int32_t reserved;
  double vv[3];       // v^v = C_e^v v^e + C_b^v [w x] l
  double cev[9];      // C_e^v
  double vvx[9];      // [v^v x]
  double cev_vex[9];  // C_e^v [v^e x]
  double cbv_wx[9];   // C_b^v [w x]
} nhc_projection;

// Accumulation of the vehicle-constraint and odometer updates.
typedef struct nhc_record {
  double vel_sum[3];   // vehicle-frame velocities since the last NHC update
  double acc_sum[3];   // vehicle-frame accelerations
  double rate_sum[3];  // vehicle-frame angular rates
  int32_t nhc_count;
  int32_t coef_samples;  // samples of the pitch-per-acceleration coefficient (at most 1000)
  double odo_sum;      // odometer speeds since the last odometer update
  double fwd_sum;      // vehicle-frame forward velocities at the odometer samples
  int32_t odo_count;
  int32_t reserved;
  nhc_projection block;
} nhc_record;

typedef struct inskf {
  insecef *mech;        // owned mechanization
  inscfg *cfg;          // owned converted configuration
  inscfg *cfg_raw;      // owned copy of the configuration as set
  nvxlib_time time;     // time of the last time update
  nvxlib_time import_time;  // last imported RTK-filter state
  ins_ekf *ekf;         // 287 ids, at most 120 states, 6 measurements
  ins_ekf_sagehusa *sage;   // adaptive NHC noise, made on first use
  int32_t update_kind;  // 1 RTK state, 4 GNSS, 7 odometer, 9 NHC, 11 ZVU, 12 ZARU, 13 ZAU
  int32_t reserved;
  double nhc_coef;      // pitch per forward acceleration, rad per m/s^2
  nhc_record *nhc;      // owned
  nvxlib_time fb_time;  // mechanization time at the last feedback
  double fb_pos[3];     // IMU position at the last feedback
  double fb_vel[3];     // IMU velocity at the last feedback
} inskf;

ORBILINK_API inskf *nvxlib_create_inskf(void);
ORBILINK_API int nvxlib_release_inskf(inskf *kf);
// Mechanization and filter from an alignment result and the converted configuration in kf->cfg.
ORBILINK_API int nvxlib_inskf_init(inskf *kf, const insalign_result *align);
ORBILINK_API int nvxlib_inskf_init_recalib(inskf *kf);
// One IMU sample: mechanization step and covariance propagation. 0, or -1 when the interval is
// refused (or a memory alignment meets a fixed solution).
ORBILINK_API int nvxlib_inskf_tu(inskf *kf, const ins_imud *imu, int32_t navsol_stat, uint8_t align_mode);
// Applies the pending correction to the snapshots (nvxlib_ekf_state elements) of the window
// that are not earlier than the reference time minus 5 ms.
ORBILINK_API int nvxlib_inskf_correct_tsync(inskf *kf, ins_vector *window, const nvxlib_ekf_state *ref);
ORBILINK_API int nvxlib_inskf_feedback(inskf *kf, double delay);
ORBILINK_API void nvxlib_inskf_transition(inskf *kf, double dt);

// Measurement updates (variances in R; 3 x 3 noise arguments are copied row by row).
ORBILINK_API int nvxlib_inskf_mupos(inskf *kf, const double *pos, const double *R, const nvxlib_ekf_state *snap,
                                    void *user, ins_ekf_mu_cb callback);
ORBILINK_API int nvxlib_inskf_mupos_onlyR(inskf *kf, const double *R);
ORBILINK_API int nvxlib_inskf_muvel(inskf *kf, const double *vel, const double *R, const nvxlib_ekf_state *snap);
ORBILINK_API int nvxlib_inskf_muyaw(inskf *kf, const nvxlib_ekf_state *snap, double yaw, double var);
ORBILINK_API int nvxlib_inskf_muyaw_onlyR(inskf *kf, double var);
ORBILINK_API int nvxlib_inskf_muzaru(inskf *kf, const double *C0, const double *R, double dt);
// noise: {lateral variance, -, -, vertical variance}.
ORBILINK_API int nvxlib_inskf_munhc(inskf *kf, const double *noise, int update);
ORBILINK_API int nvxlib_inskf_munhc_clean(inskf *kf);
ORBILINK_API int nvxlib_inskf_muodo(inskf *kf, int est_sf, int update, double speed, double var);
ORBILINK_API int nvxlib_inskf_muodo_clean(inskf *kf);
ORBILINK_API int nvxlib_inskf_muhgt(inskf *kf, double measured, double computed, double var);
ORBILINK_API int nvxlib_inskf_munhc_ver(inskf *kf, double *noise);
// Lateral and vertical constraint on the instantaneous vehicle velocity (noise: lateral at 0,
// vertical at 3); 0, or -1 when the adaptive noise refused.
ORBILINK_API int nvxlib_inskf_munhc2(inskf *kf, const double *noise);
// Odometer speed against the instantaneous vehicle velocity, three rows. Returns 0.
ORBILINK_API int nvxlib_inskf_muodo_vel(inskf *kf, const double *noise, int est_sf, double speed);
// Fills the projection block from the mechanization, with the optional roll/pitch/yaw rotation
// of the body-to-vehicle matrix (null for none).
ORBILINK_API int nvxlib_inskf_vehicle_projection(inskf *kf, nhc_projection *block, const double *rpy);

// Attitude matrix, antenna position, antenna velocity and lever arm of a snapshot.
ORBILINK_API void nvxlib_ekf_state_get_nav(const nvxlib_ekf_state *s, double *cbe, double *pos, double *vel,
                                           double *lever);
ORBILINK_API void nvxlib_ekf_state_set_nav(nvxlib_ekf_state *s, const double *cbe, const double *pos,
                                           const double *vel, const double *lever);

ORBILINK_C_END
