// Real rover/base epochs of the replays: RINEX files as codec epochs, and the M8P
// short-baseline capture (run 1, both receivers static): the base's RTCM 3 observation epochs
// by whole GPS second with its 1005 position, the rover's UBX epochs and GPS ephemerides, and
// the truth of the rover (the mean of its own RTK-fixed solutions), read from the shared data
// folder (empty when it is absent).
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

namespace real_pairs {

using replay_inputs::RawEpoch;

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

inline const std::string &folder() {
  static const std::string f = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";
  return f;
}

// Mean of the rover's own RTK-fixed solutions (quality 4): latitude, longitude, ellipsoidal height.
inline bool fixed_mean(double *ecef) {
  std::ifstream in(folder() + "rover-gga-solution.csv");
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
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(folder() + "base-20181004-1236.rtcm3"));
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION) memcpy(run.base, e.sta.sta.arp, sizeof run.base);
    if (e.kind != MQCODEC_KIND_OBS) continue;
    RawEpoch &r = run.bases[static_cast<long long>(llround(e.obs.time.time + e.obs.time.sec))];
    r.time = e.obs.time;
    for (const rtcm3_test::SatCopy &s : e.obs.sats) r.add(s.sat, s.sig, MQCODEC_OBS_NSIG);
  }
  run.eph = replay_inputs::sfrbx_ephemerides(ubx);
  run.rovers = replay_inputs::ubx_epochs(ubx);
  run.ok = true;
  return run;
}

}  // namespace real_pairs
