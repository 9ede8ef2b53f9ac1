// One writer and one reader thread move 100 MB through a small ring in random block sizes:
// every byte arrives once and in order. Also built with ThreadSanitizer as its own test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "server/cyclebuffer/cyclebuffer.h"
#include "server/cyclebuffer/cyclebuffer.hpp"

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

// A writer blocked on a full ring is still inside the ring when it is closed: the close waits for
// it to leave before the storage goes (under AddressSanitizer a write into freed storage would
// fail here), the writer returns what it wrote, and the record stays usable but invalid.
TEST(CycleBufferThreads, CloseWaitsForAWriterInsideAndLeavesAnInertRecord) {
  CycleBuffer ring{};
  ASSERT_TRUE(orbilink::server::cyclebuffer_open(&ring, 256));
  std::atomic<int> written{-1};
  std::thread writer([&] {
    std::vector<uint8_t> block(4096, 0x5a);
    written = WriteCycleBuffer(&ring, block.data(), static_cast<int>(block.size()));
  });
  // Wait until the ring is full, so the writer is waiting for room inside the ring.
  while (GetCycleBufferLen(&ring) < 255) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(__atomic_load_n(&ring.users, __ATOMIC_SEQ_CST), 1);
  orbilink::server::cyclebuffer_close(&ring);
  EXPECT_EQ(__atomic_load_n(&ring.users, __ATOMIC_SEQ_CST), 0);
  writer.join();
  EXPECT_EQ(written.load(), 255);
  const uint8_t byte = 1;
  uint8_t out[4];
  EXPECT_EQ(WriteCycleBuffer(&ring, &byte, 1), 0);
  EXPECT_EQ(ReadCycleBuffer(&ring, out, 4), 0);
  EXPECT_EQ(GetCycleBufferNextChar(&ring), -1);
  EXPECT_EQ(GetCycleBufferLen(&ring), 0);
  orbilink::server::cyclebuffer_close(&ring);  // closing twice is harmless
  // The record can be opened again with fresh storage.
  ASSERT_TRUE(orbilink::server::cyclebuffer_open(&ring, 16));
  EXPECT_EQ(WriteCycleBuffer(&ring, &byte, 1), 1);
  EXPECT_EQ(GetCycleBufferNextChar(&ring), 1);
  orbilink::server::cyclebuffer_close(&ring);
}

}  // namespace
