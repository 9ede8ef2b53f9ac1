// One fix attempt of a filter (screening, the float ambiguities, the passes with their integer
// searches of ten candidates and the candidate validation) at 20, 30 and 39 ambiguities; the
// median and 99th percentile of single attempts are reported as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/models/coords.h"
#include "tests/ambiguity/fix_step_attempt.h"

namespace {

void BM_FixAttempt(benchmark::State &state) {
  fix_step_attempt::Filter f(static_cast<int>(state.range(0)));
  std::vector<double> us;
  for (auto _ : state) {
    ftrprocinfo info{};
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(f.attempt(&info));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_FixAttempt)->Arg(20)->Arg(30)->Arg(39)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
