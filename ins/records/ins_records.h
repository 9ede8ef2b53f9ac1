// Sample records that the INS engine takes as input: the IMU sample `ins_imud`, the odometer
// sample `ins_odod`, and the GNSS navigation solution `navsol` that the RTK controller hands to
// the INS engine after every epoch. Little-endian, fixed layouts.
#pragma once

#include <stdint.h>

#include "base/time/time.h"

// One IMU sample. On input the specific force is in g and the angular rate in deg/s, in the
// sensor's axes; the engine converts and rotates them at intake.
typedef struct ins_imud {
  nvxlib_time time;
  int32_t valid;     // set by the data check: nonzero = accepted
  int32_t reserved;
  double aux;        // carried through into the solution, not interpreted
  double acc[3];     // specific force x, y, z
  double gyro[3];    // angular rate x, y, z
  double extra[3];   // not read by the engine
  int32_t flags;     // bit 0: store a synchronisation snapshot; bit 1: export the EKF state
  int32_t reserved2;
} ins_imud;

// One odometer sample.
typedef struct ins_odod {
  nvxlib_time time;
  int32_t valid;
  int32_t label;     // odometer channel 0..3
  double aux;        // not read by the engine
  double speed;      // m/s
  double extra[5];   // not read by the engine
} ins_odod;

// GNSS navigation solution handed to the INS engine.
typedef struct navsol {
  nvxlib_time time;
  int32_t valid;       // 1 = usable
  int32_t stat;        // GGA coding: 0 invalid, 1 single, 2 DGPS, 4 fixed, 5 float, 6 PPP
  double pos[3];       // ECEF, m
  double vel[3];       // ECEF, m/s
  double att[3];       // roll, pitch, heading, rad
  double std_pos[3];   // m
  double std_vel[3];   // m/s
  double std_att[3];   // rad
  double aux;          // dilution of precision, or a value of the source line
  int32_t ns;          // satellites
  int32_t prc_flag;    // processing flag of the final solution
  float age;           // age of differential data, s
  int32_t pred_cnt;    // prediction count of the fast path
  int32_t nonfix_cnt;  // non-fixed count of the fast path
  double pred_dist;    // prediction distance, m
  int32_t grade;       // quality grade 0..8
  float ratio;         // ratio of the final solution
  uint8_t tail[8];     // copied from the final solution's position block
  int32_t filter_due;  // filter-due byte of the fast path
} navsol;

// Auxiliary record, queued as type 4: while the last one taken carries a nonzero flag, the GNSS
// updates are blocked.
typedef struct ins_aux {
  nvxlib_time time;
  int32_t gnss_block;
  int32_t reserved;
} ins_aux;

// Result of an alignment, the record from which the error-state filter starts.
typedef struct insalign_result {
  nvxlib_time time;
  int32_t stat;        // GNSS solution status
  int32_t reserved;
  double pos[3];       // ECEF, m
  double vel[3];       // ECEF, m/s
  double att[3];       // roll, pitch, yaw, rad (forward-right-down body against north-east-down)
  double std_pos[3];   // m
  double std_vel[3];   // m/s
  double std_att[3];   // rad
} insalign_result;

// Stored position and attitude from which an INS may align at start: navigation part, six
// further members written as zeros, and the sensor biases in output axes.
typedef struct ins_alignmemory {
  nvxlib_time time;
  double pos[3];       // ECEF, m
  double vel[3];       // ECEF, m/s
  double att[3];       // roll, pitch, yaw, rad
  double std_pos[3];   // m
  double std_vel[3];   // m/s
  double std_att[3];   // rad
  double reserved[6];  // written as zeros
  double acc_bias[3];  // mg
  double acc_bias_std[3];
  double gyo_bias[3];  // deg/s
  double gyo_bias_std[3];
} ins_alignmemory;

#ifdef __cplusplus
static_assert(sizeof(ins_imud) == 112, "ins_imud is 112 bytes");
static_assert(sizeof(ins_odod) == 80, "ins_odod is 80 bytes");
static_assert(sizeof(navsol) == 232, "navsol is 232 bytes");
static_assert(sizeof(ins_aux) == 24, "ins_aux layout");
static_assert(sizeof(insalign_result) == 168, "insalign_result layout");
static_assert(sizeof(ins_alignmemory) == 304, "ins_alignmemory layout");
#endif
