// Calibration reports of the INS processor: the dynamic calibration's lever arms, installation
// angles, biases and scale factors, and the static calibration's levelling angles. Vectors are
// in output axes (internal x and y exchanged, z negated; standard deviations and scale-factor
// errors with x and y exchanged only); angles in degrees, accelerometer biases in mg, gyroscope
// biases in deg/s, scale-factor errors in percent.
#pragma once

#include <stdint.h>

typedef struct ins_calib_out {
  uint8_t state;                 // progress, percent
  uint8_t reserved[7];
  double lever_imu2gnss[3];      // m, vehicle axes
  float lever_imu2gnss_std[3];
  double lever_imu2car[3];
  float lever_imu2car_std[3];
  double lever_gnss2car[3];      // IMU-to-vehicle minus IMU-to-antenna
  float lever_gnss2car_std[3];   // sum of the two
  double install_imu2car[3];     // roll, pitch, 0
  float install_imu2car_std[3];
  double install_gnss2car[3];    // 0
  float install_gnss2car_std[3];
  double install_imu[3];         // roll, pitch, yaw of the IMU installation
  float install_imu_std[3];      // 0.1 each
  float acc_bias[3], acc_bias_std[3];
  float gyo_bias[3], gyo_bias_std[3];
  float acc_sf[3], acc_sf_std[3];
  float gyo_sf[3], gyo_sf_std[3];
  float odo_sf[4];               // first odometer only
  float odo_sf_std[4];
} ins_calib_out;

typedef struct ins_scalib_out {
  uint8_t state;                 // progress, percent
  uint8_t reserved[7];
  double roll, pitch;            // deg
  double yaw;                    // deg, negated
  float roll_std, pitch_std, yaw_std;
  float reserved2;
} ins_scalib_out;

#ifdef __cplusplus
static_assert(sizeof(ins_calib_out) == 376, "ins_calib_out layout");
static_assert(sizeof(ins_scalib_out) == 48, "ins_scalib_out layout");
#endif
