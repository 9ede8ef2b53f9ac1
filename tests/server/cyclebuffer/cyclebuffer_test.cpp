// Byte ring: capacity, wrap-around, peeking, invalid rings and no allocation per transfer.
#include "server/cyclebuffer/cyclebuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "base/platform/platform.h"
#include "general_alloc_counter.h"

namespace {

TEST(CycleBuffer, HoldsSizeMinusOne) {
  CycleBuffer *b = CreateCycleBuffer(5120);
  ASSERT_NE(b, nullptr);
  // A ring of 5120 bytes holds at most 5119. This write exactly fills it, which matters because a
  // writer that finds the ring full waits for a reader, and this test has no second thread.
  std::vector<uint8_t> data(5119);
  std::iota(data.begin(), data.end(), 0);
  EXPECT_EQ(WriteCycleBuffer(b, data.data(), 5119), 5119);
  EXPECT_EQ(GetCycleBufferRoom(b), 0);
  EXPECT_EQ(GetCycleBufferLen(b), 5119);
  EXPECT_EQ(GetCycleBufferBlockMax(b), 5119);
  std::vector<uint8_t> out(6000);
  // Asking for more than is stored returns just the 5119 bytes held; the read does not wait for
  // the rest.
  EXPECT_EQ(ReadCycleBuffer(b, out.data(), 6000), 5119);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_EQ(GetCycleBufferNextChar(b), -1);
  FreeCycleBuffer(b);
}

TEST(CycleBuffer, WriteWrapsAtEnd) {
  CycleBuffer *b = CreateCycleBuffer(200);
  uint8_t fill[160] = {};
  // Writing and reading 160 bytes empties the ring but leaves both positions at offset 160, so 40
  // bytes remain before the end of storage.
  ASSERT_EQ(WriteCycleBuffer(b, fill, 160), 160);
  uint8_t sink[160];
  ASSERT_EQ(ReadCycleBuffer(b, sink, 160), 160);
  ASSERT_EQ(b->end - b->write, 40);
  uint8_t data[100];
  for (int i = 0; i < 100; ++i) data[i] = static_cast<uint8_t>(i + 1);
  // Room counts only the contiguous space up to the end, 40 here, although 199 bytes are free. The
  // write still takes all 100, split as 40 at the end and 60 from the start.
  EXPECT_EQ(GetCycleBufferRoom(b), 40);
  EXPECT_EQ(WriteCycleBuffer(b, data, 100), 100);
  EXPECT_EQ(b->end[-1], 40);
  EXPECT_EQ(b->start[0], 41);
  EXPECT_EQ(b->start[59], 100);
  EXPECT_EQ(GetCycleBufferBlockMax(b), 40);
  EXPECT_EQ(GetCycleBufferCharAt(b, 0), 1);
  EXPECT_EQ(GetCycleBufferCharAt(b, 45), 46);  // across the wrap, no advance
  EXPECT_EQ(GetCycleBufferCharAt(b, 200), -1);
  EXPECT_EQ(GetCycleBufferNextChar(b), 1);
  uint8_t out[100];
  // The single-character read above consumed value 1, so 99 bytes remain and the first one out is
  // 2.
  EXPECT_EQ(ReadCycleBuffer(b, out, 100), 99);
  for (int i = 0; i < 99; ++i) ASSERT_EQ(out[i], i + 2);
  FlushCycleBuffer(b);
  EXPECT_EQ(GetCycleBufferLen(b), 0);
  EXPECT_EQ(GetCycleBufferCharAt(b, 0), -1);
  FreeCycleBuffer(b);
}

TEST(CycleBuffer, BadArgumentsAndInvalidRings) {
  EXPECT_EQ(CreateCycleBuffer(-1), nullptr);
  EXPECT_EQ(CreateCycleBuffer(0), nullptr);
  EXPECT_EQ(CreateCycleBuffer(1), nullptr);
  CycleBuffer *b = CreateCycleBuffer(16);
  uint8_t x[4] = {1, 2, 3, 4};
  EXPECT_EQ(WriteCycleBuffer(b, nullptr, 4), 0);
  EXPECT_EQ(WriteCycleBuffer(b, x, 0), 0);
  EXPECT_EQ(ReadCycleBuffer(b, nullptr, 4), 0);
  EXPECT_EQ(ReadCycleBuffer(b, x, -1), 0);
  // A ring whose storage does not match its size is invalid: everything returns 0 or -1.
  CycleBuffer broken = *b;
  // The copy shares its storage with b, so only b is freed below.
  broken.size = 17;
  EXPECT_EQ(WriteCycleBuffer(&broken, x, 4), 0);
  EXPECT_EQ(GetCycleBufferLen(&broken), 0);
  EXPECT_EQ(GetCycleBufferRoom(&broken), 0);
  EXPECT_EQ(GetCycleBufferBlockMax(&broken), 0);
  EXPECT_EQ(GetCycleBufferNextChar(&broken), -1);
  EXPECT_EQ(GetCycleBufferCharAt(&broken, 0), -1);
  EXPECT_EQ(ReadCycleBuffer(&broken, x, 4), 0);
  EXPECT_EQ(GetCycleBufferLen(nullptr), 0);
  EXPECT_EQ(GetCycleBufferNextChar(nullptr), -1);
  FreeCycleBuffer(b);
  FreeCycleBuffer(nullptr);
}

TEST(CycleBuffer, TransfersAllocateNothing) {
  CycleBuffer *b = CreateCycleBuffer(1024);
  {
    // The counter starts after the ring is created and is read before it is freed, leaving just
    // the transfers measured.
    GeneralAllocCounter counting;
    uint8_t data[300] = {}, out[300];
    // Each 300-byte write is drained at once, so the ring never fills; the fourth starts at offset
    // 900 and wraps after 124 bytes.
    for (int i = 0; i < 100; ++i) {
      WriteCycleBuffer(b, data, 300);
      ReadCycleBuffer(b, out, 300);
    }
    EXPECT_EQ(counting.calls(), 0);
  }
  FreeCycleBuffer(b);
}

}  // namespace
