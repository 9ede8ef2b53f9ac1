// The simulated car drive of the coupled roads as its hosts meet it: the drive near GEONET 3034
// on the bundled navigation file's day, its start time, the INS configuration of its IMU and
// antenna, and the GNSS receivers of its antenna and of the base at the station.
#pragma once

#include <string.h>

#include "ins/coupled/car_drive.h"
#include "ins/coupled/gnss_sim.h"
#include "ins/ins_processor_fixture.h"
#include "tests/codec/rinex/rinex_test_util.hpp"
#include "tests/replay/sets.h"

namespace road_drive {

// The drive starting 150 m north of the station (2021-09-22, the navigation file's day).
inline const car_drive::Drive &car() {
  static const car_drive::Drive drive = [] {
    const double *b = cssr_pairs::kBase;
    const ins_sim::V3 g = ins_sim::ecef2geo(ins_sim::V3{b[0], b[1], b[2]});
    return car_drive::Drive(g[0] + 150.0 / 6371000.0, g[1], g[2] + 1.0, 30.0 * car_drive::kDeg,
                            car_drive::road_legs());
  }();
  return drive;
}

inline nvxlib_time start() {
  const double ep[6] = {2021, 9, 22, 7, 0, 0};
  return epoch2time(ep);
}

// The simulated drives' INS configuration at 1 Hz GNSS, with the antenna's lever in the
// configuration's vehicle axes; a north-east-down record (cfg_type 1) takes them
// forward-right-down, the body's axes here (no installation angles).
inline inscfg ins_config() {
  inscfg c = ins_fix::drive_cfg();
  c.navsol_gnss_freq = 1;
  for (int i = 0; i < 3; ++i) c.lever_imu2gnss[i] = car_drive::kAntenna[i];
  return c;
}

// The IMU of the drive: the MEMS unit of the coupled roads from a fixed seed.
inline ins_sim::Imu imu() {
  return ins_sim::Imu([](double t) { return car().truth(t); }, 100.0, coupled_road::mems(), 5);
}

// IMU sample k of the drive (at k * 10 ms) in the configuration's sensor axes and units.
inline ins_imud sensor_sample(ins_sim::Imu &imu, long k) {
  ins_imud u = imu.sample(k);
  u.time = timeadd(start(), k * 0.01);
  return ins_fix::to_sensor(u);
}

// The receivers of the drive's antenna and of the base at the station, with the broadcast
// ionosphere of the navigation file.
struct Receivers {
  explicit Receivers(const rinex_test::Result &nav)
      : t0s(static_cast<double>(start().time) + start().sec),
        rover(
            [this](double t, double *r) {
              double v[3];
              car_drive::point_of(car().truth(t - t0s), car_drive::kAntenna, r, v);
            },
            2.0e-7, 3.0e-9, t0s, 11),
        station([](double, double *r) { memcpy(r, cssr_pairs::kBase, 3 * sizeof(double)); }, -1.0e-7, -2.0e-9,
                t0s, 12) {
    for (int i = 0; i < 4; ++i) {
      iono.alpha[i] = nav.navh.ion_gps[i];
      iono.beta[i] = nav.navh.ion_gps[4 + i];
    }
  }
  Receivers(const Receivers &) = delete;
  Receivers &operator=(const Receivers &) = delete;
  double t0s;
  gnss_sim::Klobuchar iono;
  gnss_sim::Receiver rover, station;
};

}  // namespace road_drive
