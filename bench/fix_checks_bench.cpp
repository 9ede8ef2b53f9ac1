// Evaluation of the integer candidates of one fix attempt: conditioning of the other
// parameters, back-substitution, the residual formers and every candidate check, over ten
// candidates at thirty ambiguities.
#include <benchmark/benchmark.h>

#include "tests/ambiguity/cand_eval.h"

namespace {

void BM_EvaluateTenCandidatesThirtyAmbiguities(benchmark::State &state) {
  cand_eval::Attempt a(10, cand_eval::thirty());
  if (!a.ok || a.ambiguities() != 30) {
    state.SkipWithError("simulated set not formed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(a.evaluate());
}
BENCHMARK(BM_EvaluateTenCandidatesThirtyAmbiguities)->Unit(benchmark::kMicrosecond);

}  // namespace
