// One writer and one reader thread move 100 MB through a small ring in random block sizes:
// every byte arrives once and in order. Also built with ThreadSanitizer as its own test.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "server/cyclebuffer/cyclebuffer.h"

namespace {

uint8_t pattern(uint64_t i) { return static_cast<uint8_t>((i * 2654435761u) >> 13); }

TEST(CycleBufferThreads, HundredMegabytesArriveOnceInOrder) {
  constexpr uint64_t kTotal = 100ull << 20;
  CycleBuffer *b = CreateCycleBuffer(5120);
  ASSERT_NE(b, nullptr);
  std::thread writer([b] {
    std::mt19937 rng(1);
    std::vector<uint8_t> block(8192);
    uint64_t sent = 0;
    while (sent < kTotal) {
      const uint64_t n = std::min<uint64_t>(1 + rng() % block.size(), kTotal - sent);
      for (uint64_t i = 0; i < n; ++i) block[i] = pattern(sent + i);
      const int w = WriteCycleBuffer(b, block.data(), static_cast<int>(n));
      ASSERT_EQ(w, static_cast<int>(n));
      sent += n;
    }
  });
  std::mt19937 rng(2);
  std::vector<uint8_t> block(8192);
  uint64_t received = 0, errors = 0;
  while (received < kTotal) {
    const int n = ReadCycleBuffer(b, block.data(), 1 + static_cast<int>(rng() % block.size()));
    for (int i = 0; i < n; ++i) errors += block[i] != pattern(received + i);
    received += static_cast<uint64_t>(n);
    if (n == 0) std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(received, kTotal);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(GetCycleBufferLen(b), 0);
  FreeCycleBuffer(b);
}

}  // namespace
