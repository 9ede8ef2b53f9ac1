// Speed of the time-differenced filter block: writing a 40-entry datum set (every value
// non-zero) into the 51200-byte inner buffer, and playing it back into a fresh filter.
#include <benchmark/benchmark.h>

#include "control/blocks/tdf_block.h"
#include "tests/control/blocks/tdf_block_fixture.h"

namespace {

void BM_TdfBlockWrite40(benchmark::State &state) {
  tdfblock_test::Filter f;
  tdfblock_test::fill_filter(f, 40, 4, 4, 3, nvxlib_time{1640000000, 0.25});
  static nvxlib_innerbuff ib;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Encode_TDFFilter(ib.buff, NVX_INNERBUFF_SIZE, &f.tdf(), &f.track));
  }
}
BENCHMARK(BM_TdfBlockWrite40)->Unit(benchmark::kMicrosecond);

void BM_TdfBlockRestore40(benchmark::State &state) {
  tdfblock_test::Filter f, dst;
  tdfblock_test::fill_filter(f, 40, 4, 4, 3, nvxlib_time{1640000000, 0.25});
  static nvxlib_innerbuff ib;
  const int n = Encode_TDFFilter(ib.buff, NVX_INNERBUFF_SIZE, &f.tdf(), &f.track);
  for (auto _ : state) {
    pb_block_ctx ctx = dst.ctx();
    benchmark::DoNotOptimize(Input_pb_block_mix(&ctx, ib.buff, n));
  }
}
BENCHMARK(BM_TdfBlockRestore40)->Unit(benchmark::kMicrosecond);

}  // namespace
