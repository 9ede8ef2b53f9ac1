// Byte-ring throughput between a writer thread and a reader thread (bytes per second).
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "server/cyclebuffer/cyclebuffer.h"

namespace {

void BM_CycleBufferTwoThreads(benchmark::State &state) {
  // 64 MiB is a multiple of the three block sizes (32768 blocks of 2048 bytes), so sent and got
  // both end exactly on kBytes.
  const int block = static_cast<int>(state.range(0));
  constexpr int64_t kBytes = 64ll << 20;
  std::vector<uint8_t> in(static_cast<size_t>(block), 0x5a), out(static_cast<size_t>(block));
  for (auto _ : state) {
    CycleBuffer *b = CreateCycleBuffer(5120);
    std::thread writer([&] {
      for (int64_t sent = 0; sent < kBytes; sent += block) WriteCycleBuffer(b, in.data(), block);
    });
    int64_t got = 0;
    while (got < kBytes) {
      const int n = ReadCycleBuffer(b, out.data(), block);
      if (n == 0) std::this_thread::yield();
      got += n;
    }
    // The writer uses b by reference, so it must have ended before the buffer is freed.
    writer.join();
    FreeCycleBuffer(b);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
}
// Real time is used because the copying is shared by two threads, and the main thread's CPU time
// leaves out the writer's part.
BENCHMARK(BM_CycleBufferTwoThreads)->Arg(64)->Arg(512)->Arg(2048)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
