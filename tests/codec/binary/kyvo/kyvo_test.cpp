// kyvo reader framing through a kyvo codec object: sync search across calls, length limits,
// resynchronisation after a CRC failure without losing frames, unknown numbers and the last
// version byte.
#include <gtest/gtest.h>

#include <vector>

#include "kyvo_test_util.h"

namespace {

using kyvo_test::Decoder;
using kyvo_test::raw_frame;
using kyvo_test::result_frame;

ResultRecord record(int status, double tow) {
  ResultRecord r = {};
  r.week = 2345;
  r.tow = tow;
  r.status = status;
  r.lat = 0.9;
  r.lon = 0.1;
  r.height = 50.0;
  r.ns = 12;
  return r;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(KyvoReader, ResultFrameSplitAtEveryPointDecodesTheSame) {
  const std::vector<uint8_t> f = result_frame(record(4, 100.5));
  ASSERT_EQ(f.size(), 131u);
  for (size_t cut = 0; cut <= f.size(); ++cut) {
    Decoder d;
    d.feed(f.data(), cut);
    d.feed(f.data() + cut, f.size() - cut);
    ASSERT_EQ(d.kinds(), std::vector<int32_t>{130}) << cut;
    EXPECT_DOUBLE_EQ(d.events[0].result.tow, 100.5);
    EXPECT_EQ(d.events[0].result.status, 4);
  }
  // One byte per call, with noise (including a lone sync prefix) in front.
  Decoder d;
  const std::vector<uint8_t> noisy = concat({{0x00, 0x55, 0x2A, 0x55, 0xD3, 0x12}, f});
  for (uint8_t b : noisy) d.feed(&b, 1);
  EXPECT_EQ(d.kinds(), std::vector<int32_t>{130});
}

TEST(KyvoReader, LengthLimit) {
  Decoder d;
  d.feed(raw_frame(4000, 1022, 0x11));  // L = 1024: accepted, unknown number
  EXPECT_EQ(d.kinds(), std::vector<int32_t>{-1});
  Decoder e;
  std::vector<uint8_t> big = raw_frame(4000, 1023, 0x11);  // L = 1025: dropped at its 6th byte
  big.resize(6);
  e.feed(concat({big, result_frame(record(1, 7.0))}));
  EXPECT_EQ(e.kinds(), std::vector<int32_t>{130});
}

TEST(KyvoReader, FramesAfterACrcFailureAreAllFound) {
  // A frame whose CRC fails and whose announced length covers the two good frames after it:
  // both are found by the search that follows, and so is the one after the stretch.
  const std::vector<uint8_t> a = result_frame(record(1, 1.0));
  const std::vector<uint8_t> b = result_frame(record(2, 2.0));
  const std::vector<uint8_t> c = result_frame(record(4, 3.0));
  std::vector<uint8_t> bad = raw_frame(4000, 300, 0x00);
  bad.resize(20);  // header and a few bytes; its announced 311 bytes run over a and b
  bad[10] ^= 0xFF;
  Decoder d;
  d.feed(concat({bad, a, b, std::vector<uint8_t>(200, 0x00), c}));
  ASSERT_EQ(d.kinds(), (std::vector<int32_t>{130, 130, 130}));
  EXPECT_EQ(d.events[0].result.tow, 1.0);
  EXPECT_EQ(d.events[1].result.tow, 2.0);
  EXPECT_EQ(d.events[2].result.tow, 3.0);
}

TEST(KyvoReader, CorruptedFrameFollowedDirectlyByAGoodOne) {
  std::vector<uint8_t> broken = result_frame(record(5, 9.0));
  broken[60] ^= 0x01;
  Decoder d;
  d.feed(concat({broken, result_frame(record(5, 10.0))}));
  ASSERT_EQ(d.kinds(), std::vector<int32_t>{130});
  EXPECT_EQ(d.events[0].result.tow, 10.0);
}

TEST(KyvoReader, NestedFailuresAreSearchedIteratively) {
  // A stretch full of sync words whose frames all fail, a good frame at its end: the search
  // runs in a loop over the stretch, however many false frames it holds.
  std::vector<uint8_t> s = {0x55, 0x2A, 0xD3, 0x04, 0x00, 0x01, 0x00, 0x00};  // L = 1024
  while (s.size() < 700) {
    const uint8_t fake[] = {0x55, 0x2A, 0xD3, 0x00, 0x08};  // L = 8, CRC fails
    s.insert(s.end(), fake, fake + sizeof fake);
  }
  s.resize(1033, 0x00);
  Decoder d;
  d.feed(concat({s, result_frame(record(4, 77.0))}));
  ASSERT_EQ(d.kinds(), std::vector<int32_t>{130});
  EXPECT_EQ(d.events[0].result.tow, 77.0);
}

TEST(KyvoReader, UnknownNumberReportsMinusOneAndKeepsTheVersionByte) {
  Decoder d;
  uint8_t version = 0;  // option 317 is one byte
  d.feed(raw_frame(1234, 4, 0xAB, 9));
  EXPECT_EQ(d.kinds(), std::vector<int32_t>{-1});
  ASSERT_EQ(d.object()->ops.getopt(d.object(), 317, &version, nullptr, nullptr), 0);
  EXPECT_EQ(version, 9);
}

TEST(KyvoReader, ShortMessagesAreRefused) {
  Decoder d;
  d.feed(raw_frame(3042, 50, 0x00));  // message 3042 with 52 of its 128 bytes
  d.feed(raw_frame(32019, 20, 0x00));
  d.feed(raw_frame(32020, 20, 0x00));
  d.feed(raw_frame(32074, 10, 0x00));
  d.feed(raw_frame(0, 0, 0x00));   // L = 2: a number only, unknown
  d.feed(raw_frame(0, -2, 0x00));  // L = 0: not even a number
  EXPECT_EQ(d.kinds(), (std::vector<int32_t>{-8004, -8004, -8004, -8006, -1, -8004}));
}

// The object's encode of request 3042 (as the server's result stream uses it), read back by
// a second object (as the host's result decoder does).
TEST(KyvoReader, ResultThroughTheCodecObjects) {
  const mqcodec_object_param param = {0, 'j', 1};
  mqcodec_object *enc = mqcodec_rtcm_object_new(&param);
  ASSERT_NE(enc, nullptr);
  std::vector<uint8_t> bytes;
  const auto keep = [](void *user, int32_t, int32_t kind, void *record, void *) {
    const auto *out = static_cast<const mqcodec_outblock *>(record);
    if (kind == 3042 && out != nullptr) static_cast<std::vector<uint8_t> *>(user)->insert(
        static_cast<std::vector<uint8_t> *>(user)->end(), out->buf, out->buf + out->len);
  };
  ResultRecord r = record(RESULT_STATUS_FLOAT, 4321.5);
  r.gpsUsed[12] = 1;
  EXPECT_EQ(enc->ops.encode(enc, 3042, &r, &bytes, keep), 131);
  ResultRecord empty = {};
  empty.status = RESULT_STATUS_EMPTY;
  EXPECT_EQ(enc->ops.encode(enc, 3042, &empty, &bytes, keep), 131);
  mqcodec_rtcm_object_free(enc);
  Decoder d;
  d.feed(bytes);
  ASSERT_EQ(d.kinds(), (std::vector<int32_t>{130, 130}));
  EXPECT_EQ(d.events[0].result.status, RESULT_STATUS_FLOAT);
  EXPECT_NEAR(d.events[0].result.lat, 0.9, 1e-11);
  EXPECT_EQ(d.events[0].result.gpsUsed[12], 1);
  EXPECT_EQ(d.events[1].result.status, RESULT_STATUS_EMPTY);
}

}  // namespace
