// Speed of one epoch-differenced double-difference adjustment: 20 satellites on two
// frequencies from real broadcast ephemerides, with and without an undetected slip (robust
// iterations; on both frequencies or one), and the copy of the two sets the loop makes before
// each call.
#include <benchmark/benchmark.h>

#include <memory>

#include "fast/tdf/tdfprocess.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

const double kMove[3] = {0.8, -1.3, 0.4};

// slip: 0 none, 1 both frequencies of one satellite, 2 its first frequency only.
void run(benchmark::State &state, int slip) {
  tdf_synth::Pair p(kMove, 1.0, 3, 0.0005);
  if (slip) p.slip(p.cur->sd[6].sat, 2.0, slip == 2 ? 0 : -1);
  auto dat = std::make_unique<ddobs>(), cur = std::make_unique<ddobs>();
  for (auto _ : state) {
    *dat = *p.datum;
    *cur = *p.cur;
    benchmark::DoNotOptimize(
        tdfprocess(&p.status.l, nullptr, nullptr, 0, dat.get(), cur.get(), 10, 0, 0, 0, 0, 0, 0));
  }
}

void BM_Tdfprocess20x2(benchmark::State &state) { run(state, 0); }
// Two of the 40 check pairs stay off after the exclusion: a rate of 0.05 is not below the
// stop limit, so every robust iteration runs.
void BM_Tdfprocess20x2Slip(benchmark::State &state) { run(state, 1); }
// One of 40 (0.025) lets the iterations stop after the exclusion.
void BM_Tdfprocess20x2SlipOneFreq(benchmark::State &state) { run(state, 2); }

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
BENCHMARK(BM_Tdfprocess20x2SlipOneFreq)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TdfSetCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
