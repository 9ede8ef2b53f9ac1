// Real double-difference sets of the 5.4 km GEONET 3034 baseline (tests/data/cssrlib/), formed at
// the rover's surveyed point in the first static segment, GPS and the other systems on L1 and L2:
// the set of the first epoch with a base epoch (kept as a time-differenced datum) and the set
// 10 s later. Made once per test binary.
#pragma once

#include <math.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/records/dd_filter.h"
#include "tests/replay/differencing.h"
#include "tests/replay/sets.h"

namespace cssr_sets {

using cssr_pairs::kBase;
using cssr_pairs::kRover;  // surveyed point

struct Sets {
  ddobs datum{};  // first epoch, distances at the rover with status 1
  ddobs cur{};    // 10 s later, distances at the rover with status 1
  bool ok = false;
};

inline const Sets &sets() {
  static const std::unique_ptr<Sets> s = [] {
    auto out = std::make_unique<Sets>();
    auto [nav, re, be, bidx] = cssr_pairs::load();
    rtkdiff_replay::Replay rp(nav.ephs, 2, 2);
    long long t0 = -1;
    for (auto &r : re) {
      const long long sec = llround(r.time.time + r.time.sec);
      auto it = bidx.find(sec);
      if (it == bidx.end()) continue;
      if (!rp.epoch(r, be[it->second], kRover, kBase)) continue;
      if (t0 < 0) {
        t0 = sec;
        out->datum = rp.dd();
      } else if (sec - t0 >= 10) {
        out->cur = rp.dd();
        out->ok = true;
        break;
      }
    }
    udddist(&out->datum, kRover, 1);
    udddist(&out->cur, kRover, 1);
    return out;
  }();
  return *s;
}

// The rover position moved east by d (m).
inline void moved_east(double d, double *r) {
  double pos[3], enu[3] = {d, 0.0, 0.0}, dx[3];
  ecef2pos(kRover, pos);
  enu2ecef(pos, enu, dx);
  for (int i = 0; i < 3; ++i) r[i] = kRover[i] + dx[i];
}

}  // namespace cssr_sets
