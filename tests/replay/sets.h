// The data sets of the real-data replays, loaded once per use:
//  - the M8P short-baseline capture (run 1, both receivers static): the base's RTCM 3
//    observation epochs by whole GPS second with its 1005 position, the rover's UBX epochs and GPS
//    ephemerides, and the truth of the rover (the mean of its own RTK-fixed solutions), read from
//    the shared data folder (empty when it is absent), and a second truth of the rover (navsol:
//    the mean of its unrounded NAV-SOL positions over the same fixed epochs);
//  - the 5.4 km GEONET 3034 baseline (tests/data/cssrlib/): the navigation file, the rover's and
//    the base's RINEX epochs, the base epochs by whole GPS second, the base's published and the
//    rover's surveyed coordinate;
//  - the M8P walking capture (the rover moving, the base static): the base's RTCM 3 epochs, the
//    rover's UBX epochs and GPS ephemerides, and a truth per epoch (the rover's own RTK-fixed
//    solutions), read in place from the shared data folder.
#pragma once

#include <math.h>
#include <string.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "tests/replay/inputs.h"

namespace real_pairs {

using replay_inputs::RawEpoch;

inline const std::string &folder() {
  static const std::string f = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";
  return f;
}

// Mean of the rover's own RTK-fixed solutions.
inline bool fixed_mean(double *ecef) {
  return replay_inputs::fixed_mean(folder() + "rover-gga-solution.csv", ecef);
}

struct Run {
  double rover[3] = {0, 0, 0};       // truth
  double base[3] = {0, 0, 0};        // 1005 position
  std::map<long long, RawEpoch> bases;  // by whole GPS second
  std::vector<RawEpoch> rovers;
  std::vector<mqcodec_eph> eph;
  bool ok = false;

  // The base epoch of a rover epoch's whole second, or null.
  RawEpoch *base_of(const RawEpoch &r) {
    auto it = bases.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    return it == bases.end() ? nullptr : &it->second;
  }
};

// Reads the capture (the caller holds the codec clock guard for 2018-10-04).
inline Run load() {
  Run run;
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(folder() + "rover-20181004-1237.ubx.gz");
  if (ubx.empty() || !fixed_mean(run.rover)) return run;
  run.bases = replay_inputs::rtcm3_epochs(folder() + "base-20181004-1236.rtcm3", run.base);
  run.eph = replay_inputs::sfrbx_ephemerides(ubx);
  run.rovers = replay_inputs::ubx_epochs(ubx);
  run.ok = true;
  return run;
}

// The GLONASS ephemerides the rover broadcast (its RXM-SFRBX strings), kept apart from the
// run's GPS-only inputs.
inline std::vector<mqcodec_geph> glonass_ephemerides(const Run &run) {
  if (run.rovers.empty()) return {};
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(folder() + "rover-20181004-1237.ubx.gz");
  const mqcodec_time &t0 = run.rovers.front().time;
  return replay_inputs::sfrbx_glonass_ephemerides(ubx, t0.time + t0.sec - 315964800.0);
}

// The second truth: the mean of the receiver's NAV-SOL positions (ECEF in whole centimetres)
// over the seconds its GGA reports RTK-fixed. The GGA heights are rounded to 0.1 m (1110 of 1121
// fixed rows read 11.8 m above the geoid), which leaves the GGA mean 3.9 cm high; the two agree
// within 1 mm horizontally.
struct Navsol {
  double ecef[3] = {0, 0, 0};
  double enu[3] = {0, 0, 0};  // ecef minus the GGA truth, east-north-up at the GGA truth
  bool ok = false;
  // An error against the GGA truth (east-north-up there) made an error against ecef. The two
  // local frames are 6e-9 rad apart: far below a micrometre over the offset.
  void from_gga(const double *err, double *out) const {
    for (int i = 0; i < 3; ++i) out[i] = err[i] - enu[i];
  }
};

// Reads it; gga_truth is the run's `rover`.
inline Navsol navsol(const double *gga_truth) {
  Navsol t;
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(folder() + "rover-20181004-1237.ubx.gz");
  // GPS minus UTC 18 s in 2018; the capture has 1121 fixed rows.
  t.ok = replay_inputs::navsol_fixed_mean(replay_inputs::navsol_positions(ubx, 18),
                                          folder() + "rover-gga-solution.csv", 1000, t.ecef);
  if (!t.ok) return t;
  double pos[3], d[3];
  ecef2pos(gga_truth, pos);
  for (int i = 0; i < 3; ++i) d[i] = t.ecef[i] - gga_truth[i];
  ecef2enu(pos, d, t.enu);
  return t;
}

}  // namespace real_pairs

namespace cssr_pairs {

using replay_inputs::RawEpoch;

constexpr double kBase[3] = {-3959400.631, 3385704.533, 3667523.111};   // GEONET 3034
constexpr double kRover[3] = {-3961953.019, 3381199.022, 3668915.417};  // surveyed rover point

// A file of the set, and of its excerpts (the first 36 and the last 30 epochs).
inline std::string path(const std::string &name) { return std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/" + name; }
inline std::string excerpt(const std::string &name) {
  return std::string(ORBILINK_TEST_DATA_DIR) + "/rtk_diff/" + name;
}

struct Set {
  rinex_test::Result nav;                  // the day's navigation file
  std::vector<RawEpoch> rover, base;       // epochs in file order
  std::map<long long, size_t> base_index;  // base epoch of each whole GPS second

  // The base epoch of a rover epoch's whole second, or null.
  RawEpoch *base_of(const RawEpoch &r) {
    auto it = base_index.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    return it == base_index.end() ? nullptr : &base[it->second];
  }
};

// Decodes the set: the whole run by default, or the given rover and base observation files.
inline Set load(const std::string &rover_file = path("SEPT265G.21O"),
                const std::string &base_file = path("3034265G.21O")) {
  Set s;
  s.nav = rinex_test::decode_path(path("SEPT2650.21P"));
  s.rover = replay_inputs::rinex_epochs(rinex_test::decode_path(rover_file));
  s.base = replay_inputs::rinex_epochs(rinex_test::decode_path(base_file));
  for (size_t k = 0; k < s.base.size(); ++k)
    s.base_index[static_cast<long long>(llround(s.base[k].time.time + s.base[k].time.sec))] = k;
  return s;
}

}  // namespace cssr_pairs

namespace walk_pairs {

using replay_inputs::RawEpoch;

// The second M8P capture (2018-10-09): the rover walked for 34 min while the base stood still.
// Read in place from the shared data folder (empty when it is absent). The truth is per epoch:
// the rover's own RTK-fixed solutions, by GPS second (GPS minus UTC 18 s in 2018).
inline const std::string &folder() {
  static const std::string f = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/walk-20181009/";
  return f;
}

struct Run {
  double base[3] = {0, 0, 0};                       // 1005 position
  std::map<long long, RawEpoch> bases;              // by whole GPS second
  std::map<long long, std::array<double, 3>> truth;  // ECEF of the receiver's fixed epochs
  std::vector<RawEpoch> rovers;
  std::vector<mqcodec_eph> eph;
  std::vector<mqcodec_geph> geph;  // GLONASS, as the rover broadcast them
  bool ok = false;

  RawEpoch *base_of(const RawEpoch &r) {
    auto it = bases.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    return it == bases.end() ? nullptr : &it->second;
  }
  // The receiver's fixed position of a rover epoch's second, or null.
  const double *truth_of(const RawEpoch &r) const {
    auto it = truth.find(static_cast<long long>(llround(r.time.time + r.time.sec)));
    return it == truth.end() ? nullptr : it->second.data();
  }
};

// The receiver's fixed rows as ECEF by GPS second of the capture's day.
inline std::map<long long, std::array<double, 3>> fixed_rows(const std::string &gga_csv, const double *day_ymd,
                                                             int leap) {
  std::map<long long, std::array<double, 3>> out;
  const double ep[6] = {day_ymd[0], day_ymd[1], day_ymd[2], 0, 0, 0};
  const long long day = epoch2time(ep).time;
  for (const orbilink::replay::GgaSolution &g : orbilink::replay::read_gga_solution(gga_csv)) {
    if (g.quality != 4) continue;
    const double pos[3] = {g.lat_deg * M_PI / 180.0, g.lon_deg * M_PI / 180.0, g.height};
    std::array<double, 3> x;
    pos2ecef(pos, x.data());
    out[day + llround(g.utc_sod) + leap] = x;
  }
  return out;
}

// Reads the capture (the caller holds the codec clock guard for 2018-10-09).
inline Run load() {
  Run run;
  const std::vector<uint8_t> ubx = replay_inputs::gunzip(folder() + "rover-20181009-1221.ubx.gz");
  if (ubx.empty()) return run;
  const double day[3] = {2018, 10, 9};
  run.truth = fixed_rows(folder() + "rover-gga-solution.csv", day, 18);
  if (run.truth.empty()) return run;
  run.bases = replay_inputs::rtcm3_epochs(folder() + "base-20181009-1220.rtcm3", run.base);
  run.eph = replay_inputs::sfrbx_ephemerides(ubx);
  run.rovers = replay_inputs::ubx_epochs(ubx);
  if (!run.rovers.empty()) {
    const mqcodec_time &t0 = run.rovers.front().time;
    run.geph = replay_inputs::sfrbx_glonass_ephemerides(ubx, t0.time + t0.sec - 315964800.0);
  }
  run.ok = !run.rovers.empty() && !run.bases.empty();
  return run;
}

}  // namespace walk_pairs
