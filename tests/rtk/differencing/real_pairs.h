// The M8P short-baseline capture (run 1, both receivers static): the base's RTCM 3
// observation epochs by whole GPS second with its 1005 position, the rover's UBX epochs and GPS ephemerides, and
// the truth of the rover (the mean of its own RTK-fixed solutions), read from the shared data
// folder (empty when it is absent).
#pragma once

#include <math.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/orbit/m8p_inputs.h"
#include "tests/rtk/differencing/diff_replay.h"

namespace real_pairs {

using replay_inputs::RawEpoch;

inline const std::string &folder() {
  static const std::string f = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";
  return f;
}

// Mean of the rover's own RTK-fixed solutions.
inline bool fixed_mean(double *ecef) {
  return rtkdiff_replay::fixed_mean(folder() + "rover-gga-solution.csv", ecef);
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
  run.bases = rtkdiff_replay::rtcm3_epochs(folder() + "base-20181004-1236.rtcm3", run.base);
  run.eph = replay_inputs::sfrbx_ephemerides(ubx);
  run.rovers = replay_inputs::ubx_epochs(ubx);
  run.ok = true;
  return run;
}

}  // namespace real_pairs
