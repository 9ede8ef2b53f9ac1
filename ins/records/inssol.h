// The INS solution record filled by the solution operations of the INS processor: navigation
// part, sensor errors and calibration quantities, vehicle-axis quantities, output point and
// quaternions. Angles in degrees, rates in deg/s, accelerometer quantities in g or mg, scale
// factor errors in percent; vectors marked as output axes have x and y exchanged and z negated.
#pragma once

#include <stdint.h>

#include "base/time/time.h"

typedef struct inssol {
  nvxlib_time time;        // solution time
  nvxlib_time imu_time;    // time of the current IMU sample
  int32_t stat;            // INS mode code (low 4 bits) and GNSS type code
  int32_t odo_plausible;
  int32_t ins_stat, odo_stat;
  int32_t postype;         // GNSS position type
  int32_t calib_epochs;
  int32_t scalib_state;
  int32_t spare0;
  double pos[3];           // ECEF antenna position, m
  double blh[3];           // deg, deg, m
  double vel[3];           // ECEF, m/s
  double vel_enu[3];
  double att[3];           // IMU body roll, pitch, yaw, deg
  double std_pos[3];
  double std_pos_ned[3];
  double std_vel[3];
  double std_vel_enu[3];
  double std_att[3];
  double gyo_bias[3], gyo_bias_std[3];   // deg/s
  double acc_bias[3], acc_bias_std[3];   // mg
  double gyo_sf[3], gyo_sf_std[3];       // %
  double acc_sf[3], acc_sf_std[3];       // %
  double odo_sf, odo_sf_std;             // %
  double lever_imu2gnss[3], lever_imu2gnss_std[3];
  double lever_imu2car[3], lever_imu2car_std[3];
  double lever_gnss2car[3], lever_gnss2car_std[3];
  double install_imu2car[3], install_imu2car_std[3];
  double install_gnss2car[3], install_gnss2car_std[3];
  double install_imu[3], install_imu_std[3];
  uint64_t imu_extra;      // value carried by the IMU sample
  double raw_gyro[3];      // deg/s, output axes
  double raw_acc[3];       // g, output axes
  double std_pos_v[3];
  double vel_v[3];
  double std_vel_v[3];
  int32_t export_ns[2];
  uint32_t export_q[6];
  int32_t nx;
  int32_t spare1;
  double hspeed, zero, track, track_std, heading;
  double att_v[3];         // vehicle roll, pitch, yaw, deg
  double rate_v[3];        // deg/s, output axes
  double acc_v[3];         // g, output axes
  double spare2;
  double rate_b[3];        // corrected body rate, deg/s, output axes
  double force_b[3];       // corrected body specific force, g, output axes
  double irate_v[3];
  double force_v[3];
  double out_pos[3];
  double out_blh[3];
  double out_vel[3];
  double out_vel_enu[3];
  double std_copy[12];     // copies of the position and velocity standard deviations
  double out_hspeed, out_extra;
  double quat[12];         // body, vehicle, install IMU-to-vehicle
  double fast_heading[3];  // fast dead-reckoned heading, 0.18, 0.06
  uint32_t calib_flags;
  uint32_t spare3;
} inssol;

#ifdef __cplusplus
static_assert(sizeof(inssol) == 1520, "inssol layout");
#endif
