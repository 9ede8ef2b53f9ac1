// Speed of one epoch-differenced double-difference adjustment: 20 satellites on two
// frequencies from real broadcast ephemerides, with and without an undetected slip (robust
// iterations), and the copy of the two sets the loop makes before each call.
#include <benchmark/benchmark.h>

#include <memory>

#include "fast/tdf/tdfprocess.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

const double kMove[3] = {0.8, -1.3, 0.4};

void run(benchmark::State &state, bool slip) {
  tdf_synth::Pair p(kMove, 1.0, 3, 0.0005);
  if (slip) p.slip(p.cur->sd[6].sat, 2.0);
  auto dat = std::make_unique<ddobs>(), cur = std::make_unique<ddobs>();
  for (auto _ : state) {
    *dat = *p.datum;
    *cur = *p.cur;
    benchmark::DoNotOptimize(
        tdfprocess(&p.status.l, nullptr, nullptr, 0, dat.get(), cur.get(), 10, 0, 0, 0, 0, 0, 0));
  }
}

void BM_Tdfprocess20x2(benchmark::State &state) { run(state, false); }
void BM_Tdfprocess20x2Slip(benchmark::State &state) { run(state, true); }

void BM_TdfSetCopy(benchmark::State &state) {
  tdf_synth::Pair p(kMove, 1.0, 3, 0.0005);
  auto dat = std::make_unique<ddobs>(), cur = std::make_unique<ddobs>();
  for (auto _ : state) {
    *dat = *p.datum;
    *cur = *p.cur;
    benchmark::DoNotOptimize(cur->n);
  }
}

BENCHMARK(BM_Tdfprocess20x2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tdfprocess20x2Slip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TdfSetCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
