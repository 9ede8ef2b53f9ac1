// Speed of the weights of the datum and final-solution choice on a real double-difference set of
// the 5.4 km baseline (tests/data/cssrlib/): two positions one L1 wavelength apart, with and
// without the time-differenced test against the set 10 s before.
#include <benchmark/benchmark.h>

#include "control/final_choice/final_choice.h"
#include "fast/datum_choice/datum_choice.h"
#include "tests/fast/datum_choice/cssr_sets.h"

namespace {

cmpsol at(const double *r) {
  cmpsol c{};
  for (int i = 0; i < 3; ++i) c.rr[i] = r[i];
  c.stat = c.stat2 = 1;
  return c;
}

void BM_GetWgtXN(benchmark::State &state) {
  static ddobs cur = cssr_sets::sets().cur;
  static ddobs datum = cssr_sets::sets().datum;
  double off[3];
  cssr_sets::moved_east(0.19, off);
  const cmpsol A = at(cssr_sets::kRover), B = at(off);
  const ddobs *tdd = state.range(0) ? &datum : nullptr;
  for (auto _ : state) benchmark::DoNotOptimize(getWgtXN(&A, &B, &cur, tdd, nullptr, 1, 0.0));
  state.counters["entries"] = cur.n;
}
BENCHMARK(BM_GetWgtXN)->Arg(0)->Arg(1);

void BM_GetWeightFromTwoSol(benchmark::State &state) {
  static ddobs cur = cssr_sets::sets().cur;
  double off[3];
  cssr_sets::moved_east(0.19, off);
  for (auto _ : state) benchmark::DoNotOptimize(GetWeightFromTwoSol(cssr_sets::kRover, off, &cur, 5400.0));
}
BENCHMARK(BM_GetWeightFromTwoSol);

}  // namespace
