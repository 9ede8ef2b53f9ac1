// kyvo reader framing through a kyvo codec object: sync search across calls, length limits,
// resynchronisation after a CRC failure without losing frames, unknown numbers and the last
// version byte.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "codec/object/format_entries.h"
#include "codec/object/message_records.h"
#include "kyvo_test_util.h"
#include "tests/codec/codec_alloc_counter.h"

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

// The server's per-epoch result record through the object's encode: no allocation from the codec
// table, and the frame handed to the callback is the one the general writer makes from a clone
// of the record (which does allocate), for records of every status, full flags and values that
// are not numbers.
TEST(KyvoReader, ResultEncodeAllocatesNothingAndMatchesTheClonedWriter) {
  const mqcodec_object_param param = {0, 'j', 1};
  mqcodec_object *enc = mqcodec_rtcm_object_new(&param);
  ASSERT_NE(enc, nullptr);
  std::vector<ResultRecord> records = {record(RESULT_STATUS_FIXED, 1.0), record(RESULT_STATUS_FLOAT, 604799.999),
                                       ResultRecord{}, record(RESULT_STATUS_INVALID, 17.0)};
  records[2].status = RESULT_STATUS_EMPTY;
  ResultRecord full = record(RESULT_STATUS_FIXED, 345600.2);
  memset(full.gpsUsed, 1, sizeof full.gpsUsed);
  memset(full.bdsUsed, 0xFF, sizeof full.bdsUsed);
  memset(full.galUsed, 1, sizeof full.galUsed);
  memset(full.gloUsed, 0x80, sizeof full.gloUsed);
  full.age = RESULT_AGE_NO_CORRECTIONS;
  records.push_back(full);
  ResultRecord odd = record(RESULT_STATUS_DGPS, 99.5);
  odd.lat = NAN;
  odd.refZ = INFINITY;
  odd.hdop = -1.0f;
  records.push_back(odd);
  const auto keep = [](void *user, int32_t, int32_t kind, void *rec, void *) {
    const auto *out = static_cast<const mqcodec_outblock *>(rec);
    if (kind == 3042 && out != nullptr)
      static_cast<std::vector<uint8_t> *>(user)->assign(out->buf, out->buf + out->len);
  };
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t> got;
    {
      CodecAllocCounter counter;
      EXPECT_EQ(enc->ops.encode(enc, 3042, &records[i], &got, keep), 131) << i;
      EXPECT_EQ(counter.allocations(), 0) << i;
    }
    mqcodec_rtcm_clone *clone = mqcodec_rtcm_clone_make(nullptr, MQCODEC_FMT_KYVO, 128, &records[i], 3042);
    ASSERT_NE(clone, nullptr);
    uint8_t want[MQCODEC_FRAME_BYTES];
    const int32_t n = mqcodec_gen_kyvo(clone, 3042, 0, want);
    mqcodec_rtcm_clonestruct_free(clone, 3042);
    ASSERT_EQ(n, 131) << i;
    EXPECT_EQ(got, std::vector<uint8_t>(want, want + n)) << i;
  }
  mqcodec_rtcm_object_free(enc);
}

}  // namespace
