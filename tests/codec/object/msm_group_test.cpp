// MSM group completion: all but the last message of an epoch's group get the multiple-message
// bit, and their CRC-24Q is recomputed in place.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/common/bits.h"
#include "codec/object/object.h"

namespace {

// An RTCM 3 frame carrying an MSM header: message number, station, epoch time and the
// multiple-message bit (bit 78 of the frame), padded to `body` message bytes, with its CRC.
std::vector<uint8_t> msm_frame(uint32_t number, uint32_t station, uint32_t epoch, bool multiple,
                               size_t body = 20) {
  std::vector<uint8_t> f(3 + body + 3, 0);
  f[0] = 0xD3;
  mqcodec_setbitu(f.data(), 14, 10, static_cast<uint32_t>(body));
  mqcodec_setbitu(f.data(), 24, 12, number);
  mqcodec_setbitu(f.data(), 36, 12, station);
  mqcodec_setbitu(f.data(), 48, 30, epoch);
  mqcodec_setbitu(f.data(), 78, 1, multiple ? 1 : 0);
  mqcodec_setbitu(f.data(), 79, 3, 5);  // issue of data station, a field after the bit
  mqcodec_setbitu(f.data(), static_cast<int>((3 + body) * 8), 24,
                  mqcodec_crc24q(f.data(), static_cast<int>(3 + body)));
  return f;
}

bool crc_ok(const uint8_t *frame) {
  const int len = static_cast<int>(mqcodec_getbitu(frame, 14, 10));
  return mqcodec_getbitu(frame, (len + 3) * 8, 24) == mqcodec_crc24q(frame, len + 3);
}

mqcodec_outblock block(std::vector<uint8_t> &bytes) {
  return mqcodec_outblock{static_cast<int64_t>(bytes.size()), bytes.data()};
}

TEST(MsmGroup, MarksEveryFrameButTheLastOfTheGroup) {
  mqcodec_group_mask mask = {0x000F, 0};
  struct Step {
    int32_t kind;
    uint16_t seen_after;
    bool marked;
  } steps[] = {{10002, 0x1, true}, {10003, 0x3, true}, {10005, 0x7, true}, {10004, 0x0, false}};
  uint32_t number = 1074;
  for (const Step &s : steps) {
    std::vector<uint8_t> frame = msm_frame(number++, 1234, 345600000, false);
    const std::vector<uint8_t> before = frame;
    mqcodec_outblock out = block(frame);
    EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, s.kind, &out, &mask), 0);
    EXPECT_EQ(mask.seen, s.seen_after) << s.kind;
    EXPECT_EQ(mqcodec_getbitu(frame.data(), 78, 1), s.marked ? 1u : 0u) << s.kind;
    EXPECT_TRUE(crc_ok(frame.data())) << s.kind;
    if (!s.marked) {
      EXPECT_EQ(frame, before);
    } else {
      // Only the bit and the CRC changed: the rest of the message reads as before.
      EXPECT_EQ(mqcodec_getbitu(frame.data(), 24, 12), number - 1);
      EXPECT_EQ(mqcodec_getbitu(frame.data(), 48, 30), 345600000u);
      EXPECT_EQ(mqcodec_getbitu(frame.data(), 79, 3), 5u);
      // The CRC over the marked frame equals that of a frame built marked from the start.
      EXPECT_EQ(frame, msm_frame(number - 1, 1234, 345600000, true));
    }
  }
}

TEST(MsmGroup, MarksTheSecondFrameWhenTheFirstIsAlreadyMarked) {
  std::vector<uint8_t> first = msm_frame(1077, 7, 1000, true, 24);
  std::vector<uint8_t> second = msm_frame(1087, 7, 1000, false, 31);
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  mqcodec_group_mask mask = {0x000F, 0};
  mqcodec_outblock out = block(both);
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10003, &out, &mask), 0);
  EXPECT_EQ(mask.seen, 0x2);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), both.begin()));  // first untouched
  const uint8_t *f2 = both.data() + first.size();
  EXPECT_EQ(mqcodec_getbitu(f2, 78, 1), 1u);
  EXPECT_TRUE(crc_ok(f2));
  EXPECT_EQ(std::vector<uint8_t>(f2, f2 + second.size()), msm_frame(1087, 7, 1000, true, 31));
}

TEST(MsmGroup, OtherKindsAndShortBuffersChangeNothing) {
  std::vector<uint8_t> frame = msm_frame(1077, 1, 2, false);
  const std::vector<uint8_t> before = frame;
  mqcodec_group_mask mask = {0x000F, 0};
  mqcodec_outblock out = block(frame);
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10001, &out, &mask), 0);
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10006, &out, &mask), 0);
  EXPECT_EQ(mask.seen, 0);
  EXPECT_EQ(frame, before);

  // A length field that points past the bytes produced: nothing is written out of bounds.
  std::vector<uint8_t> cut(frame.begin(), frame.begin() + 12);
  mqcodec_outblock short_out = block(cut);
  const std::vector<uint8_t> cut_before = cut;
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10002, &short_out, &mask), 0);
  EXPECT_EQ(cut, cut_before);
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10003, nullptr, &mask), 0);
  EXPECT_EQ(mqcodec_rtcm_object_msmgroup(nullptr, 10004, &out, nullptr), 0);
}

TEST(MsmGroup, ReachedThroughTheObjectSlot) {
  const mqcodec_object_allocator *pair = mqcodec_get_rtcm_allocator();
  mqcodec_object *o = pair->new_(nullptr);
  auto *t = reinterpret_cast<mqcodec_rtcm_object *>(o);
  std::vector<uint8_t> frame = msm_frame(1127, 9, 77, false);
  mqcodec_outblock out = block(frame);
  mqcodec_group_mask mask = {0x0003, 0};
  EXPECT_EQ(t->msmgroup(o, 10009 - 7, &out, &mask), 0);  // 10002
  EXPECT_EQ(mqcodec_getbitu(frame.data(), 78, 1), 1u);
  EXPECT_TRUE(crc_ok(frame.data()));
  pair->free(o);
}

}  // namespace
