// Speed of the time-differenced filter's bookkeeping: forming the TDF double-difference set of
// 30 satellites on two frequencies, and a reference change inside a filter at its largest state
// (123: the position and 30 entries of four phase slots).
#include <benchmark/benchmark.h>

#include <memory>

#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/tdf_filter/tdf_fixture.h"

namespace {

void BM_Formtdfddobs30x2(benchmark::State &state) {
  auto dat = std::make_unique<ddobs>(), cur = std::make_unique<ddobs>(), out = std::make_unique<ddobs>();
  tdf_fixture::sets(*dat, *cur, 30, 2);
  memset(out.get(), 0, sizeof(ddobs));
  for (int i = 0; i < NVX_DD_MAXSAT; i++) nvxlib_init_empty_sdobs(&out->sd[i]);
  for (auto _ : state) benchmark::DoNotOptimize(formtdfddobs_as(dat.get(), cur.get(), out.get()));
}

// Alternates the GPS reference between satellite 1 and the satellite of entry 7 (each iteration
// one change over all 123 states).
void BM_TdfReferenceChange123(benchmark::State &state) {
  std::vector<tdf_fixture::SatSpec> sky;
  for (int i = 0; i < NVX_FAST_TDFNSAT; i++) sky.push_back({2 + i, {0, 1, 2, 3}});
  tdf_fixture::Tdf t(sky, false, 1);
  if (!t.ok || t->nx != NVX_TDF_MAXNX) {
    state.SkipWithError("filter not made");
    return;
  }
  t->refsatno[0] = 1;
  int b = 9;  // entry 7
  for (auto _ : state) {
    benchmark::DoNotOptimize(chftrfixrefsat_as(t.get(), NVX_SYS_GPS, b));
    b = b == 1 ? 9 : 1;
  }
}

BENCHMARK(BM_Formtdfddobs30x2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TdfReferenceChange123)->Unit(benchmark::kMicrosecond);

}  // namespace
