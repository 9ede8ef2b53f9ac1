// Speed of the per-epoch track work of the fixing step and the fast path: adding a fix to the
// lite-solution history, ageing it, refitting the three track models and predicting the next
// epoch with the acceptance test; and the pure double-difference residuals of a 30-satellite
// dual-frequency set with their weighted square sum.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "../tests/estimation/ddsolver/dd_synth.h"
#include "base/models/coords.h"
#include "estimation/ddsolver/ddsolver.h"
#include "estimation/track/predict_check.h"
#include "estimation/track/track.h"

namespace {

nvxlib_time at(double s) { return timeadd(nvxlib_gpst2time(2300, 0.0), s); }

void BM_TrackEpoch(benchmark::State &state) {
  std::unique_ptr<sol> s(new sol);
  std::memset(s.get(), 0, sizeof(sol));
  const double llh[3] = {0.6, 2.0, 40.0};
  double org[3];
  pos2ecef(llh, org);
  predenu pred;
  std::memset(&pred, 0, sizeof pred);
  int k = 0;
  for (auto _ : state) {
    const double e[3] = {0.1 * k, 0.05 * k + 0.001 * (k % 3), 0.002 * (k % 5)};
    double d[3];
    enu2ecef(llh, e, d);
    for (int i = 0; i < 3; ++i) s->lite.addpos[i] = org[i] + d[i];
    s->time = at(k);
    addlitesol(org, 0, s.get());
    udlitesol(org, 0, s.get());
    computetrackparam(0, s.get());
    GetPredictEnu(at(k + 1), 0, &pred, &s->lite.track, org, nullptr);
    benchmark::DoNotOptimize(GetPredictValid_spe(0, &pred, s->lite.addpos, nullptr, nullptr));
    ++k;
  }
}
BENCHMARK(BM_TrackEpoch);

void BM_DdResiduals30(benchmark::State &state) {
  auto dd = orbilink_test::gps_dd_set(30);
  static double v[116], P[116 * 116], work[116];
  for (auto _ : state) {
    benchmark::DoNotOptimize(getobssigmax(116, dd.get(), 1, v, P, work, nullptr, 1.0));
  }
}
BENCHMARK(BM_DdResiduals30);

}  // namespace
