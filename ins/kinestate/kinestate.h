// Standstill detection of the INS engine and the gyro biases estimated while the carrier stands
// still. The detector depends on the configured carrier: vehicles (1, 2) watch the variation
// of the low-pass filtered specific force with odometer-adapted thresholds, drones (4) the
// mechanization's motion, trains (7) the specific force and the driving direction.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "estimation/vector/lowpass.h"
#include "ins/config/nvxcfg.h"
#include "ins/mech/insecef.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

#define INS_STATIC_VOTES 200
#define INS_STATIC_WINDOW 100

// Specific-force variation detector.
typedef struct ins_detect_static {
  uint8_t votes[INS_STATIC_VOTES];  // newest at vote_head - 1
  int32_t vote_head;
  int32_t window_n;                 // filtered values held per axis
  int32_t window_head;
  int32_t is_static;                // hysteresis state
  ins_filter_lowpass *lowpass[3];
  double window[3][INS_STATIC_WINDOW];
  double filtered[3];               // latest filtered values
  double threshold[3];              // m/s^2
  int32_t threshold_set;            // thresholds taken from the odometer
  int32_t result;                   // previous result
  nvxlib_time static_time;          // time static began
  navsol sol, sol_prev;             // current and previous GNSS solutions
  int32_t gnss_vote;                // -1 undecided, 0 moving, 1 static
  int32_t gnss_moving_count, gnss_static_count;
  int32_t reserved;
} ins_detect_static;

// Driving-direction detector (speed window of 5, specific-force windows of 200).
typedef struct ins_detect_advance {
  double speed[5];
  int32_t speed_n, speed_head;
  double acc[3][200];
  int32_t acc_n, acc_head;
  int32_t move_count;
  int32_t reserved;
} ins_detect_advance;

typedef struct ins_kinestate {
  insecef *mech;          // borrowed
  const inscfg *cfg;      // borrowed
  double static_time;     // quiet motion accumulated (carrier 4), s
  double moving_count;    // consecutive moving passes (carrier 4)
  int32_t is_static;      // 1 at standstill
  int32_t advance;        // 1 forward, -1 backward, -2 unclear, -3 not accelerating, 0 undecided
  int32_t yaw_sign;       // sign of a gyro z rate above 0.2 deg/s, else 0
  int32_t flatness;       // 0..5, 5 flattest
  nvxlib_time bias_time;  // last bias-estimation step; zero while none runs
  nvxlib_time bias_update_time;
  double gyo_bias[3];     // rad/s
  double gyo_bias_var[3]; // rad^2/s^2
  ins_detect_static *detect;    // made on first use
  ins_detect_advance *advance_detect;
  int32_t static_logged;  // carrier 4: the static-begin text was logged
  int32_t reserved;
} ins_kinestate;

ORBILINK_API ins_kinestate *nvxlib_create_ins_kinestate(insecef *mech, const inscfg *cfg);
ORBILINK_API int nvxlib_release_ins_kinestate(ins_kinestate *ks);
ORBILINK_API int nvxlib_ins_kinestate_prc(ins_kinestate *ks, const ins_imud *imu, const navsol *sol,
                                          const ins_odod *odo);

ORBILINK_API ins_detect_static *detect_static_create(void);
ORBILINK_API void detect_static_release(ins_detect_static *d);
// 1 static, 0 moving.
ORBILINK_API int detect_static(ins_detect_static *d, const navsol *sol, const ins_imud *imu, const ins_odod *odo,
                               double speed);

ORBILINK_C_END
