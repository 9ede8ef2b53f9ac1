// The INS engine's strapdown navigation state in the earth-centred earth-fixed frame: attitude,
// velocity and position of the IMU, the sensor error model applied to every sample, the lever
// arms and installation matrix, the derived antenna and vehicle-frame quantities and a reference
// for accumulated motion. 3 x 3 matrices are nine doubles in column-major order, as the `ins_`
// routines that advance them expect. Records come zeroed from the INS allocator table.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "ins/config/nvxcfg.h"
#include "ins/records/ins_records.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct insecef {
  int32_t init;            // 1 after init, 0 after reset
  int32_t reserved;
  nvxlib_time time;        // time of the state
  double dt;               // duration of the last update, s
  double cbe[9];           // body-to-ECEF attitude
  double vel[3];           // IMU velocity, ECEF, m/s
  double pos[3];           // IMU position, ECEF, m
  double acc[3];           // velocity change of the last update over its duration, m/s^2
  double rate[3];          // body rate relative to the earth, ECEF axes, rad/s
  double acc_bias[3];      // m/s^2
  double gyo_bias[3];      // rad/s
  double acc_sf[3];        // factors
  double gyo_sf[3];
  double lever_imu2gnss[3];  // body axes, m
  double lever_imu2car[3];   // body axes, m
  double ant_pos[3];       // GNSS antenna position, ECEF
  double ant_vel[3];       // GNSS antenna velocity, ECEF
  double cbv[9];           // body-to-vehicle, from the installation angles
  double cve[9];           // vehicle-to-ECEF
  double acc_v[3];         // acceleration, vehicle axes
  double rate_v[3];        // rate relative to the earth, vehicle axes
  double force_v[3];       // specific force, vehicle axes
  double irate_v[3];       // inertial rate, vehicle axes
  double force_b[3];       // corrected specific force, body axes, m/s^2
  double rate_b[3];        // corrected angular rate, body axes, rad/s
  double odo_sf;           // odometer scale factor
  nvxlib_time dreg_time;   // reference time of the accumulated motion; zero = unset
  double dreg_e[3];        // antenna displacement since the reference time, ECEF, m
  double dreg_att[9];      // attitude change since the reference time
} insecef;

ORBILINK_API insecef *nvxlib_create_insecef(void);
ORBILINK_API int nvxlib_release_insecef(insecef *ecef);
// Initialises from the antenna position and velocity, the attitude and the converted
// configuration (errors, lever arms, installation angles). Returns 0.
ORBILINK_API int nvxlib_insecef_init(insecef *ecef, nvxlib_time time, const double *ant_pos, const double *ant_vel,
                                     const double *cbe, const inscfg *cfg);
// Advances the state by one IMU sample (specific force m/s^2, rate rad/s, body axes): 0, or -1
// with nothing changed when the sample lies less than 5 ms from the state time.
ORBILINK_API int nvxlib_insecef_update(insecef *ecef, const ins_imud *imu);
// Antenna position and velocity from the IMU ones after a filter correction. Returns 0.
ORBILINK_API int nvxlib_insecef_update_feedback(insecef *ecef);
// Direction 1: antenna from IMU; -1: IMU from antenna; any other: -1.
ORBILINK_API int nvxlib_insecef_lever(insecef *ecef, int direction);
ORBILINK_API int nvxlib_insecef_reset(insecef *ecef);
ORBILINK_API int nvxlib_insecef_reset_dreg_e(insecef *ecef);
ORBILINK_API int nvxlib_insecef_set_cbv(insecef *ecef, const double *rpy);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(insecef) == 800, "insecef layout");
#endif
