// Alignment of the INS: initial position, velocity and attitude from the IMU samples, the GNSS
// navigation solutions and optionally a stored memory. Roll and pitch come from the mean
// specific force (levelling); the yaw from a dual-antenna heading, the GNSS track (forward or
// reversing), a velocity-aided Wahba solution or the memory. A rough yaw from gyro integration
// corrected by the GNSS track is kept alongside for the fast alignment.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "estimation/vector/vector.h"
#include "ins/config/nvxcfg.h"
#include "ins/kinestate/kinestate.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Work of the velocity-aided Wahba alignment.
typedef struct insalign_wahba {
  int32_t started;
  int32_t reserved;
  nvxlib_time start_time;
  nvxlib_time sol_time;      // previous solution
  nvxlib_time imu_time;      // previous integrated sample
  ins_vector *imu;           // buffered ins_imud samples
  ins_vector *nav;           // navigation-frame unit vectors (3 doubles)
  ins_vector *body;          // body-frame unit vectors (3 doubles)
  double Cb[9];              // body attitude change since the start
  double Cn[9];              // navigation-frame attitude change since the start
  double prev_vn[3];         // previous north-east-down velocity
  double prev_term[3];       // previous Coriolis/gravity term
  double prev_cnv[3];        // previous Cn v
  double Cw[9];              // solution
} insalign_wahba;

typedef struct insalign_work {
  const inscfg *cfg;         // borrowed
  int32_t created;
  int32_t reserved;
  nvxlib_time imu_time;      // last IMU sample
  ins_vector *acc[3];        // specific force x, y, z
  ins_vector *memory[3];     // memory method
  ins_vector *velyaw;        // yaw candidates of the velocity methods
  ins_vector *ant2;          // dual-antenna headings
  ins_vector *magyaw;        // reserved
  insalign_wahba *wahba;
  ins_kinestate *kinestate;  // borrowed
} insalign_work;

typedef struct insalign {
  uint8_t aligned;
  uint8_t aligned_memory;
  uint8_t rough_valid;
  uint8_t reserved[5];
  insalign_result result;
  nvxlib_time rough_time;    // last gyro integration step
  double rough_yaw;          // rad, [0, 2 pi)
  double rough_var;          // rad^2
  double yaw_rate;           // filtered gyro z less the bias estimate, rad/s
  nvxlib_time track_time;
  double last_track;         // rad
  int32_t confidence;        // 0..2500
  int32_t steps;             // IMU steps since the last rough-yaw correction (at most 100000)
  insalign_work *work;
} insalign;

ORBILINK_API insalign *nvxlib_create_insalign(const inscfg *cfg, ins_kinestate *ks);
ORBILINK_API int nvxlib_release_insalign(insalign *al);
ORBILINK_API int nvxlib_insalign_reset(insalign *al);
// One pass: the aligned flag (0 or 1).
ORBILINK_API int nvxlib_insalign_prc(insalign *al, const ins_imud *imu, const navsol *sol,
                                     const ins_alignmemory *memory);
ORBILINK_API int nvxlib_insalign_turough_yaw(insalign *al, nvxlib_time t, int is_static, double gyro_z,
                                             double bias_z);
ORBILINK_API int nvxlib_insalign_murough_yaw(insalign *al, const navsol *sol);
// Alignment from the solution, the rough yaw and the mean specific force of the ins_imud
// samples in imu (at least 20 for roll and pitch).
ORBILINK_API int nvxlib_insalign_fast(insalign *al, const navsol *sol, const ins_vector *imu);
ORBILINK_API void insalign_set_result(insalign *al, const navsol *sol, double yaw);
ORBILINK_API void insalign_free_work(insalign_work *work);

ORBILINK_C_END
