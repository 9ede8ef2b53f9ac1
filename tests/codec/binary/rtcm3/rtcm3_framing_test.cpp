// RTCM 3 frame collection: resynchronisation, CRC failures with re-scan, dispatch of unknown
// numbers, whole captures, and no allocation per message once the records exist.
#include <gtest/gtest.h>

#include <atomic>

#include "codec/object/allocator.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

using namespace rtcm3_test;

namespace {

// A 1005 of station 7 at a known position (X 1, Y -2, Z 3 m).
std::vector<uint8_t> frame_1005(int staid = 7) {
  FrameBuilder b;
  b.u(1005, 12).u(staid, 12).u(0, 6).u(0, 4).s(10000, 38).u(0, 2).s(-20000, 38).u(0, 2).s(30000, 38);
  return b.finish();
}

std::vector<uint8_t> frame_unknown() {
  FrameBuilder b;
  b.u(1029, 12).u(1, 12).u(0, 40);
  return b.finish();
}

int32_t crc_failures(Decoder &d) { return d.object()->ops.query(d.object(), MQCODEC_QUERY_CRC_FAILURES, 0); }

TEST(Rtcm3Framing, SkipsNoiseAndDecodesFrame) {
  Decoder d;
  std::vector<uint8_t> in = {0x00, 0x41, 0xD3, 0xFF, 0x17};  // stray bytes, a preamble with bad reserved bits
  const std::vector<uint8_t> f = frame_1005();
  in.insert(in.end(), f.begin(), f.end());
  d.feed(in);
  ASSERT_EQ(d.count(MQCODEC_KIND_STATION), 1);
  EXPECT_DOUBLE_EQ(d.events.back().sta.sta.arp[0], 1.0);
  EXPECT_DOUBLE_EQ(d.events.back().sta.sta.arp[1], -2.0);
  EXPECT_DOUBLE_EQ(d.events.back().sta.sta.arp[2], 3.0);
}

TEST(Rtcm3Framing, SecondPreambleTakesOverWhenReservedBitsAreSet) {
  Decoder d;
  std::vector<uint8_t> in = {0xD3};
  const std::vector<uint8_t> f = frame_1005();
  in.insert(in.end(), f.begin(), f.end());  // D3 D3 00 13 ...
  d.feed(in);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 1);
}

TEST(Rtcm3Framing, FrameInsideBadFrameIsFoundByRescan) {
  // A false preamble whose 'frame' swallows a whole good frame: after the CRC failure the
  // good frame is found in the bytes handed back, before any new input.
  const std::vector<uint8_t> good = frame_1005();
  std::vector<uint8_t> in = {0xD3, 0x00, static_cast<uint8_t>(good.size() + 2)};
  in.insert(in.end(), good.begin(), good.end());
  in.insert(in.end(), {0x11, 0x22, 0x33, 0x44, 0x55});
  Decoder d;
  d.feed(in);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 1);
  EXPECT_EQ(crc_failures(d), 1);
}

TEST(Rtcm3Framing, BytesAfterGoodFrameInRescanBufferAreKept) {
  // Two good frames inside one false frame: both are decoded from the re-scan buffer.
  const std::vector<uint8_t> a = frame_1005(7), b = frame_1005(7);
  std::vector<uint8_t> in = {0xD3, 0x00, static_cast<uint8_t>(a.size() + b.size() - 3)};
  in.insert(in.end(), a.begin(), a.end());
  in.insert(in.end(), b.begin(), b.end());
  Decoder d;
  d.feed(in);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 2);
}

TEST(Rtcm3Framing, UnknownNumberYieldsNothing) {
  Decoder d;
  d.feed(frame_unknown());
  d.feed(frame_1005());
  EXPECT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].kind, MQCODEC_KIND_STATION);
}

TEST(Rtcm3Framing, CorruptCrcIsCountedAndStreamRecovers) {
  const std::vector<uint8_t> good = read_file(data_path("pygpsdata-MIXED-RTCM3.log"));
  const std::vector<uint8_t> bad = read_file(data_path("pygpsdata-MIXED-RTCM3BADCRC.log"));
  ASSERT_FALSE(good.empty());
  Decoder dg, db;
  dg.feed_capture(good);
  db.feed_capture(bad);
  EXPECT_EQ(crc_failures(dg), 0);
  EXPECT_EQ(crc_failures(db), 1);
  EXPECT_EQ(dg.count(MQCODEC_KIND_STATION), 1);  // the capture's 1005
  EXPECT_GE(dg.events.size(), db.events.size());
}

TEST(Rtcm3Framing, CaptureFedInPiecesEqualsCaptureFedWhole) {
  const std::vector<uint8_t> data = read_file(data_path("rtcm3.2.log"));
  Decoder whole, pieces;
  whole.feed_capture(data);
  for (size_t i = 0; i < data.size(); i += 7) pieces.feed(data.data() + i, std::min<size_t>(7, data.size() - i));
  ASSERT_EQ(whole.events.size(), pieces.events.size());
  EXPECT_GT(whole.count(MQCODEC_KIND_OBS), 20);
  for (size_t i = 0; i < whole.events.size(); ++i) EXPECT_EQ(whole.events[i].kind, pieces.events[i].kind);
}

// Counting codec allocator.
std::atomic<int> g_allocs{0};
void *count_malloc(size_t n) {
  ++g_allocs;
  return malloc(n);
}
void *count_calloc(size_t c, size_t n) {
  ++g_allocs;
  return calloc(c, n);
}
void *count_realloc(void *p, size_t n) {
  ++g_allocs;
  return realloc(p, n);
}

TEST(Rtcm3Framing, NoAllocationPerMessageAfterWarmUp) {
  const std::vector<uint8_t> data = read_file(data_path("ublox-zed-f9t-rtcm3.log"));
  ASSERT_FALSE(data.empty());
  const mqcodec_allocator saved = mqcodec__allocator;
  mqcodec_allocator counting = {count_malloc, count_realloc, count_calloc, saved.free};
  mqcodec_replace_allocator(&counting);
  {
    Decoder d;
    d.feed_capture(data);  // warm-up: the records of every kind in the capture are made
    const int after_warmup = g_allocs.load();
    const size_t events = d.events.size();
    d.feed_capture(data);
    d.feed_capture(data);
    EXPECT_EQ(g_allocs.load(), after_warmup);
    EXPECT_EQ(d.events.size(), 3 * events);
  }
  mqcodec_replace_allocator(&saved);
}

}  // namespace
