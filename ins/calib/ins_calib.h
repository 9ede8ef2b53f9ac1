// Calibrations and position robustness of the INS processor: the dynamic calibration
// `ins_calib` (while `ins_mode` is 1), the static calibration `ins_scalib` (while `ins_mode` is
// 3: levelling at standstill for the roll and pitch install angles) and `ins_posrobust`, which
// widens the vertical noise of GNSS position updates, rejects or reweighs large innovations and
// resets the INS position after a jump. Messages go to log channel 0.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "estimation/ekf/ekf.h"
#include "estimation/vector/vector.h"
#include "ins/config/nvxcfg.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

struct nvxlib_ins_processor;

typedef struct ins_calib_work {
  nvxlib_time progress_time;
  double progress_sec;
  double turn_angle;      // rad
  double start_epoch;     // s (time of the period's first pass); 0 = not taken
  double nonfix_time, lowsat_time, slow_time, acc_time, turn_time, single_time;
  nvxlib_time last_time;
  int32_t state;          // progress weight code
  int32_t recalib;
  int32_t recalib_count;
  int32_t reserved;
  double total_time;
  ins_vector *angles;     // up to 3 roll/pitch/yaw triples
} ins_calib_work;

typedef struct ins_calib {
  int32_t enabled;
  int32_t mode;
  int32_t progress;       // percent
  int32_t valid;
  double lever_imu2gnss[3], lever_imu2gnss_std[3];
  double lever_imu2car[3], lever_imu2car_std[3];
  double install_imu2car[3], install_imu2car_std[3];
  double gyo_bias[3], gyo_bias_std[3];
  double acc_bias[3], acc_bias_std[3];
  double gyo_sf[3], gyo_sf_std[3];
  double acc_sf[3], acc_sf_std[3];
  double odo_sf, odo_sf_std;
  int32_t calib_mode;
  uint32_t flags;
  struct nvxlib_ins_processor *prc;  // borrowed
  ins_calib_work *work;
} ins_calib;

typedef struct ins_scalib_work {
  inscfg *cfg;            // borrowed converted configuration
  nvxlib_time first_time;
  int32_t count;
  int32_t reserved;
  double acc[3];          // low-pass filtered specific force
} ins_scalib_work;

typedef struct ins_scalib {
  int32_t enabled;
  int32_t progress;       // 0 or 100
  int32_t valid;
  int32_t reserved;
  double roll, pitch, yaw;  // install angles, rad
  double rp_std, yaw_std;
  ins_scalib_work *work;
} ins_scalib;

#define INS_POSROBUST_WINDOW 10

typedef struct ins_posrobust_work {
  double win[3][INS_POSROBUST_WINDOW];  // position differences x, y, z, oldest first
  int32_t n;
  int32_t reserved;
  struct nvxlib_ins_processor *prc;  // borrowed
  double reject_gate;     // 3.0
  double reweight_gate;   // 0.3
  int8_t reject_count;
  uint8_t pad[3];
  int32_t rejected;
} ins_posrobust_work;

typedef struct ins_posrobust {
  int32_t pre;
  int32_t reserved;
  ins_posrobust_work *work;
} ins_posrobust;

ORBILINK_API ins_calib *nvxlib_ins_calib_create(struct nvxlib_ins_processor *prc);
ORBILINK_API int nvxlib_ins_calib_release(ins_calib *c);
ORBILINK_API int nvxlib_ins_calib_prc(ins_calib *c);

ORBILINK_API ins_scalib *nvxlib_ins_scalib_create(inscfg *cfg);
ORBILINK_API int nvxlib_ins_scalib_reset(ins_scalib *s);
ORBILINK_API int nvxlib_ins_scalib_release(ins_scalib *s);
// 1 when it finishes, 0 while collecting, -1 when not applicable.
ORBILINK_API int nvxlib_ins_scalib_prc(ins_scalib *s, const ins_imud *imu, int is_static);

ORBILINK_API ins_posrobust *nvxlib_ins_posrobust_create(struct nvxlib_ins_processor *prc);
ORBILINK_API int nvxlib_ins_posrobust_release(ins_posrobust *r);
// Multiplies the down variance of the 3 x 3 ECEF position noise (row by row) by 9. Returns 1.
ORBILINK_API int nvxlib_ins_posrobust_prcpre(ins_posrobust *r, double *R);
ORBILINK_API int nvxlib_ins_posrobust_prcpost(ins_posrobust *r, int result);
// Position-update callback: -1 refuse, 0 accept, 1 accept with the measurement noise raised
// (S formed again from the raised noise, so that the raised noise weighs the update).
ORBILINK_API int nvxlib_ins_posrobust_ekf_cb(void *posrobust, ins_ekf *ekf);

ORBILINK_C_END
