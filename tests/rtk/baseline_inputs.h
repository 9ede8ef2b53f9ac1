// Inputs of the real-baseline replays of the differencing and float tests: the epochs of a
// RINEX observation file, the M8P capture's truth (the mean of the rover's own fixed RTK
// solutions) and its base epochs with the base's 1005 position.
#pragma once

#include <math.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "tests/orbit/m8p_inputs.h"

namespace baseline_inputs {

using replay_inputs::RawEpoch;

// The static M8P capture (not copyable: read from the shared data folder).
inline std::string m8p_dir() { return std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/"; }

inline std::vector<RawEpoch> rinex_epochs(const rinex_test::Result &r) {
  std::vector<RawEpoch> out;
  for (const rinex_test::Epoch &e : r.epochs) {
    RawEpoch x;
    x.time = e.time;
    for (const rinex_test::Sat &s : e.sats) x.add(s.head, s.sig, MQCODEC_OBS_NSIG);
    out.push_back(x);
  }
  return out;
}

// Mean of the rover's own RTK-fixed solutions (quality 4) of rover-gga-solution.csv: latitude,
// longitude, ellipsoidal height, as ECEF. false when the file is absent or has no fix.
inline bool m8p_fixed_mean(double *ecef) {
  std::ifstream in(m8p_dir() + "rover-gga-solution.csv");
  std::string line;
  double s[3] = {0, 0, 0};
  int n = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == 'u') continue;
    std::stringstream ss(line);
    std::string f[9];
    for (int i = 0; i < 9 && std::getline(ss, f[i], ','); ++i) {
    }
    if (f[5] != "4") continue;
    s[0] += std::stod(f[1]);
    s[1] += std::stod(f[2]);
    s[2] += std::stod(f[3]) + std::stod(f[4]);
    ++n;
  }
  if (n == 0) return false;
  const double pos[3] = {s[0] / n * M_PI / 180.0, s[1] / n * M_PI / 180.0, s[2] / n};
  pos2ecef(pos, ecef);
  return true;
}

// Base epochs of the capture's RTCM 3 file by whole GPS second, and the base's 1005 position.
// The caller holds an rtcm3_test::ClockGuard for the capture's day.
inline std::map<long long, RawEpoch> m8p_base_epochs(double *base) {
  std::map<long long, RawEpoch> bases;
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(m8p_dir() + "base-20181004-1236.rtcm3"));
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION) memcpy(base, e.sta.sta.arp, 3 * sizeof(double));
    if (e.kind != MQCODEC_KIND_OBS) continue;
    RawEpoch &r = bases[static_cast<long long>(llround(e.obs.time.time + e.obs.time.sec))];
    r.time = e.obs.time;
    for (const rtcm3_test::SatCopy &s : e.obs.sats) r.add(s.sat, s.sig, MQCODEC_OBS_NSIG);
  }
  return bases;
}

}  // namespace baseline_inputs
