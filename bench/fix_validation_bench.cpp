// The candidate evaluation with its family-1 validation over ten candidates at thirty
// ambiguities: each call timed alone (the partition is made anew outside the timing), with the
// median and the 99th percentile of the calls as counters (microseconds).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/records/strategy.h"
#include "tests/ambiguity/cand_eval.h"
#include "tests/ambiguity/fix_attempt.h"

namespace {

void BM_VKTARSdcsTenCandidatesThirtyAmbiguities(benchmark::State &state) {
  SetVKTGnssUltimateStrategy();
  fix_attempt::Attempt a(cand_eval::thirty());
  if (!a.ok || a.na != 30) {
    state.SkipWithError("simulated set not formed");
    return;
  }
  const auto zs = a.ten();
  std::vector<double> us;
  for (auto _ : state) {
    a.prepare(zs);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(a.run());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    us.push_back(s * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_VKTARSdcsTenCandidatesThirtyAmbiguities)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
