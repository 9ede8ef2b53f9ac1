// Integer search of one fix attempt: pslambda on float-filter ambiguity covariances from a
// simulated filter (n double differences, 10 epochs, carrier 3 mm, code 0.3 m). Each benchmark
// cycles through 50 problems and reports the per-call p50 and p99 (us) and the share of calls
// that ended at the search's iteration limit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "ambiguity/lambda/lambda.h"
#include "tests/ambiguity/lambda_problems.h"

namespace {

struct Problem {
  std::vector<double> Q, a;
};

void BM_pslambda(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0)), m = static_cast<int>(state.range(1));
  std::mt19937 rng(1000 + n);
  std::vector<Problem> problems(50);
  for (Problem &p : problems) {
    p.Q = orbilink_test::simulated_float_covariance(n, 10, rng);
    p.a = orbilink_test::float_ambiguities(p.Q, n, rng);
  }
  std::vector<double> F(static_cast<size_t>(n) * m), s(m);
  std::vector<double> us;
  size_t i = 0, limited = 0;
  for (auto _ : state) {
    const Problem &p = problems[i++ % problems.size()];
    float ps, adop;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = pslambda(n, m, p.a.data(), p.Q.data(), F.data(), s.data(), &ps, &adop, nullptr, nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(rc);
    limited += rc != 0;
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["limit_share"] = static_cast<double>(limited) / static_cast<double>(us.size());
  }
}
BENCHMARK(BM_pslambda)->ArgsProduct({{10, 20, 40, 60}, {2, 10}})->Unit(benchmark::kMicrosecond);

}  // namespace
