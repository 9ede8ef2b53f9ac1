// One float measurement update at 20 satellites x 2 frequencies.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "../tests/rtk/update/update_fixture.h"
#include "rtk/update/dd_update.h"

// Times FusionDDSolve from one repeated starting point: states, covariance and double differences
// are copied once and put back before each call with the timer paused.
static void BM_FusionDDSolve_20x2(benchmark::State &state) {
  orbilink_test::UpdateProblem p(20, 4);
  FtrFixInfo &f = p.ftr();
  const int nx = f.nx;
  std::vector<double> x(f.x, f.x + nx), P(f.P, f.P + static_cast<size_t>(nx) * nx);
  const ddobs dd0 = *p.dd;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(f.x, x.data(), sizeof(double) * nx);
    // The sizes use nx as read before the loop, so they hold while the state count stays
    // unchanged.
    memcpy(f.P, P.data(), sizeof(double) * nx * nx);
    *p.dd = dd0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(FusionDDSolve(&p.rtk, p.dd.get(), nullptr, 0, nullptr));
  }
}
BENCHMARK(BM_FusionDDSolve_20x2)->Unit(benchmark::kMicrosecond);
