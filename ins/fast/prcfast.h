// The INS processor's fast (low-latency) mechanization: a second ECEF mechanization advanced at
// once by every accepted IMU sample, snapshotted ten times a second and pulled onto the
// filter's mechanization whenever the main step reaches a snapshot's time. It also keeps a
// dead-reckoned heading. Messages go to log channel 0.
#pragma once

#include <stdint.h>

#include "estimation/vector/vector.h"
#include "ins/kinestate/kinestate.h"
#include "ins/mech/insecef.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define INS_PRCFAST_SNAPSHOTS 4

typedef struct ins_prcfast_snapshot {
  nvxlib_time time;
  double pos[3];  // ECEF position plus the remaining position correction
  double vel[3];  // ECEF velocity plus the pending velocity correction
  double cbe[9];  // body-to-ECEF attitude
} ins_prcfast_snapshot;

typedef struct ins_prcfast_private {
  insecef *filter;      // the filter's mechanization, borrowed
  ins_vector *snaps;    // ins_prcfast_snapshot, oldest first
  int32_t method;       // 1: spread a position correction over the following samples
  int32_t pending;
  double remain_pos[3];  // remaining position correction, ECEF m
  double pending_vel[3]; // pending velocity correction, ECEF m/s
  int32_t steps;
  int32_t ref_static;    // kinematic static flag at the last correction
  double step_pos[3];    // per-step position correction
  double ref_rate_z;     // kinematic gyro-bias estimate about z at the last correction, rad/s
} ins_prcfast_private;

typedef struct ins_prcfast {
  insecef *mech;        // own mechanization
  ins_imud imu;         // last sample given to it
  ins_prcfast_private *priv;
  double heading;       // dead-reckoned heading, deg in (-180, 180]
  double heading_c[2];  // 0.18, 0.06, written with the heading
} ins_prcfast;

ORBILINK_API ins_prcfast *nvxlib_create_ins_prcfast(insecef *filter_mech);
ORBILINK_API int nvxlib_release_ins_prcfast(ins_prcfast *f);
// Advances the fast mechanization by one sample: 0, or -1 when the sample is invalid or there is
// no initialised mechanization to start from.
ORBILINK_API int nvxlib_ins_prcfast_prc(ins_prcfast *f, const ins_imud *imu);
// Pulls the fast mechanization onto the filter's at the oldest snapshot: 0, or -1 when no
// snapshot matches the filter time.
ORBILINK_API int nvxlib_ins_prcfast_correct(ins_prcfast *f, const ins_kinestate *ks);
ORBILINK_API int nvxlib_ins_prcfast_set_method_smooth_pos(ins_prcfast *f, int method);
ORBILINK_API int nvxlib_ins_prcfast_reset(ins_prcfast *f);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(ins_prcfast_snapshot) == 136, "ins_prcfast_snapshot layout");
#endif
