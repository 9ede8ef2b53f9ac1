// The wide-lane acceptance chain over ten constructed candidates (features, screen, network,
// integrity test, fall-back rules and closing checks), and the fix-probability network alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "ambiguity/validation/fix_model.h"
#include "base/records/dd_filter.h"
#include "tests/ambiguity/wl_cands.h"

namespace {

void BM_WideLaneChainTenCandidates(benchmark::State &state) {
  wl_cands::Switches sw;
  wl_cands::Cands s(10);
  ftropt fo{};
  ddobs dd{};
  ArFixStatBlock stat{};
  s.ar.ftropt = &fo;
  InitAlterInfo(&s.alt);
  GetAlterinfo(&s.ctx, s.c.data(), &s.alt, 1);
  for (auto _ : state) {
    s.ctx.mrgcnt = 0;
    benchmark::DoNotOptimize(vktarnw_adv_bp(&s.ctx, &s.comp, &fixopt_default, &s.alt, s.c.data(), nullptr, &dd, &s.ar,
                                            nullptr, nullptr, nullptr, 0, 1, &s.isel, &stat));
  }
}
BENCHMARK(BM_WideLaneChainTenCandidates)->Unit(benchmark::kMicrosecond);

void BM_FixProbabilityNetwork(benchmark::State &state) {
  std::vector<double> x(89);
  for (int i = 0; i < 89; i++) x[i] = 0.01 * i;
  double out[2];
  for (auto _ : state) {
    benchmark::DoNotOptimize(RunARBP(x.data(), 89, out, 2));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FixProbabilityNetwork)->Unit(benchmark::kNanosecond);

}  // namespace
