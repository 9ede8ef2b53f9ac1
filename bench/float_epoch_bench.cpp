// Speed of one float-filter epoch (relpos_single): differencing, time update, prior position
// and the double-difference measurement update, 20 satellites on two frequencies.
#include <benchmark/benchmark.h>

#include "tests/rtk/float/float_fixture.h"

namespace {

void BM_FloatEpoch20x2(benchmark::State &state) {
  float_test::Run run(float_test::twenty_sats());
  for (int i = 0; i < 5; ++i) run.epoch();
  for (auto _ : state) benchmark::DoNotOptimize(run.epoch());
}
BENCHMARK(BM_FloatEpoch20x2)->Unit(benchmark::kMicrosecond);

}  // namespace
