// Speed of the per-epoch track work of the fixing step and the fast path: adding a fix to the
// lite-solution history, ageing it, refitting the three track models and predicting the next
// epoch with the acceptance test; and the pure double-difference residuals of a 30-satellite
// dual-frequency set with their weighted square sum.
#include <benchmark/benchmark.h>

#include "../tests/estimation/filter/dd_synth.h"
#include "../tests/estimation/track/track_scenario.h"
#include "estimation/filter/dd_set.h"

namespace {

void BM_TrackEpoch(benchmark::State &state) {
  track_scenario::Scenario sc;
  int k = 0;
  for (auto _ : state) {
    const double e[3] = {0.1 * k, 0.05 * k + 0.001 * (k % 3), 0.002 * (k % 5)};
    sc.step(k, e, nullptr);
    benchmark::DoNotOptimize(sc.accept());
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
