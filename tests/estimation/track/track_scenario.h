// The track scenario shared by the track allocation test and the track benchmark: a
// lite-solution history at a fixed origin, fed one fix a second, aged, refitted and predicted.
#pragma once

#include <cstring>
#include <memory>

#include "base/models/coords.h"
#include "estimation/track/predict_check.h"
#include "estimation/track/track.h"

namespace track_scenario {

inline nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

struct Scenario {
  std::unique_ptr<sol> s{new sol};
  const double llh[3] = {0.6, 2.0, 40.0};
  double org[3] = {0, 0, 0};
  predenu pred;

  Scenario() {
    std::memset(s.get(), 0, sizeof(sol));
    pos2ecef(llh, org);
    std::memset(&pred, 0, sizeof pred);
  }

  // Adds the fix at east, north, up offset e (m) from the origin at second k, ages the history,
  // refits the track models and predicts second k + 1 (c: the comparison solution, may be null).
  void step(int k, const double *e, const cmpsol *c) {
    double d[3];
    enu2ecef(llh, e, d);
    for (int i = 0; i < 3; ++i) s->lite.addpos[i] = org[i] + d[i];
    s->time = at(k);
    addlitesol(org, 0, s.get());
    udlitesol(org, 0, s.get());
    computetrackparam(0, s.get());
    GetPredictEnu(at(k + 1), 0, &pred, &s->lite.track, org, c);
  }

  // The acceptance test of the last fix against the prediction.
  int accept() const { return GetPredictValid_spe(0, &pred, s->lite.addpos, nullptr, nullptr); }
};

}  // namespace track_scenario
