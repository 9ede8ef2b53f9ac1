// Mid-info packets: sizes, field layout, millisecond rounding, CRC (checked with a bitwise
// CRC-32 written out here), the wire form and its clipping, and the RTK message cell.
#include "control/midinfo/midinfo.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// Reflected CRC-32, polynomial 0xEDB88320, initial value 0, no final XOR, bit by bit.
uint32_t crc32_bitwise(const uint8_t *p, int n) {
  uint32_t crc = 0;
  for (int i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

// Bytes are read lowest first. The top byte is widened to unsigned before its shift, because as a
// promoted int a value of 0x80 or more would reach the sign bit.
uint32_t u32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint32_t u16(const uint8_t *p) { return p[0] | p[1] << 8; }

TEST(Midinfo, SizesByType) {
  const struct {
    int type, size;
  } cases[] = {{10, 36}, {11, 36}, {20, 36}, {21, 36}, {30, 40}, {80, 36}, {81, 36}, {82, 36}, {83, 36},
               {12, 0},  {0, 0},   {31, 0},  {84, 0},  {-1, 0}};
  for (const auto &c : cases) EXPECT_EQ(nvxlib_alloc_midinfosz(c.type), c.size) << c.type;
  // The maximum is the size of type 30, the one listed type that carries four extra bytes, so a
  // 40-byte buffer holds a packet of each type listed above.
  EXPECT_EQ(nvxlib_max_midinfosz(), 40);
  uint8_t out[40];
  memset(out, 0xEE, sizeof out);
  // Type 12 has size 0, so packing must return 0 and leave the sentinel bytes alone.
  EXPECT_EQ(nvxlib_pack_midinfo(2200, 12, 2200, nullptr, out, 1.0, 2.0), 0);
  EXPECT_EQ(out[0], 0xEE);  // nothing written
}

TEST(Midinfo, RecordLayoutRoundingAndCrc) {
  uint8_t rec[40];
  const uint8_t extras[4] = {1, 0, 4, 0};  // filter index 1, status 4
  // The two times straddle half a millisecond: 345600000.4 ms rounds down to 345600000 and
  // 345600000.6 ms rounds up to 345600001, which truncation would miss.
  ASSERT_EQ(nvxlib_pack_midinfo(2250, 30, 2251, extras, rec, 345600.0004, 345600.0006), 40);
  EXPECT_EQ(rec[0], 0xAA);
  EXPECT_EQ(rec[1], 0xCC);
  EXPECT_EQ(rec[2], 0x56);
  EXPECT_EQ(rec[3], 0x4D);
  // 14 = type 4 + week 2 + milliseconds 4 + extras 4; with the 22-byte head and the 4-byte CRC
  // that makes 40.
  EXPECT_EQ(u16(rec + 4), 14u);  // payload length of a type-30 packet
  EXPECT_EQ(rec[6], 0x00);
  EXPECT_EQ(rec[7], 0x01);
  EXPECT_EQ(u16(rec + 8), 2250u);
  EXPECT_EQ(u32(rec + 10), 345600000u);
  for (int k = 14; k < 22; ++k) EXPECT_EQ(rec[k], 0) << k;
  // In the record the CRC sits at 22, ahead of the payload at 26; the wire form moves the payload
  // up to 22 and puts the CRC last.
  EXPECT_EQ(u32(rec + 26), 30u);
  EXPECT_EQ(u16(rec + 30), 2251u);
  EXPECT_EQ(u32(rec + 32), 345600001u);
  EXPECT_EQ(memcmp(rec + 36, extras, 4), 0);
  // Wire form: head, payload, CRC; the CRC is that of everything before it.
  uint8_t wire[40];
  ASSERT_EQ(nvxlib_midinfo_to_buff(rec, wire, sizeof wire), 40);
  EXPECT_EQ(memcmp(wire, rec, 22), 0);
  EXPECT_EQ(u32(wire + 22), 30u);
  EXPECT_EQ(u32(wire + 36), crc32_bitwise(wire, 36));
  EXPECT_EQ(u32(rec + 22), crc32_bitwise(wire, 36));
}

TEST(Midinfo, WireFormClipping) {
  uint8_t rec[40];
  ASSERT_EQ(nvxlib_pack_midinfo(2250, 82, 2250, nullptr, rec, 100.0, 100.5), 36);
  uint8_t full[40];
  ASSERT_EQ(nvxlib_midinfo_to_buff(rec, full, sizeof full), 36);
  EXPECT_EQ(u32(full + 32), crc32_bitwise(full, 32));
  // For this 36-byte packet the cuts fall in the head (10), at its end (22), in the payload (30)
  // and in the CRC (33, 35). Clipped output is a plain prefix of the full packet, with no CRC
  // recomputed for the shorter length.
  const struct {
    int len, written;
  } cases[] = {{0, 0}, {-5, 0}, {10, 10}, {22, 22}, {30, 30}, {33, 33}, {35, 35}, {36, 36}, {100, 36}};
  for (const auto &c : cases) {
    uint8_t out[100];
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(nvxlib_midinfo_to_buff(rec, out, c.len), c.written) << c.len;
    EXPECT_EQ(memcmp(out, full, static_cast<size_t>(c.written)), 0) << c.len;
    // The byte just past the written count must keep its sentinel; for lengths of 0 or below that
    // is the first byte.
    EXPECT_EQ(out[c.written > 0 ? c.written : 0], 0xEE) << c.len;
  }
}

TEST(Midinfo, PackFromRecordTimes) {
  struct {
    nvxlib_time t;
    double other;
  } a{}, b{};
  a.t = nvxlib_gpst2time(2250, 86400.25);
  // 604799999.6 ms rounds up to a whole week, 604800000, and the week number stays 2249 with no
  // carry.
  b.t = nvxlib_gpst2time(2249, 604799.9996);
  uint8_t rec[40];
  ASSERT_EQ(nvxlib_pack_midinfo_time(&a, 80, &b, nullptr, rec), 36);
  EXPECT_EQ(u16(rec + 8), 2250u);
  EXPECT_EQ(u32(rec + 10), 86400250u);
  EXPECT_EQ(u16(rec + 30), 2249u);
  EXPECT_EQ(u32(rec + 32), 604800000u);
}

TEST(RtkMessageCell, CreateCopyRelease) {
  nvxlib_rtkmsg *a = nvxlib_rtkmsg_create();
  nvxlib_rtkmsg *b = nvxlib_rtkmsg_create();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->msg, 0);
  a->msg = 2;
  EXPECT_EQ(nvxlib_rtkmsg_copy(b, a), 0);
  EXPECT_EQ(b->msg, 2);
  EXPECT_EQ(nvxlib_rtkmsg_copy(nullptr, a), -1);
  EXPECT_EQ(nvxlib_rtkmsg_copy(b, nullptr), -1);
  // The copy leaves two separate cells, so each is released once.
  EXPECT_EQ(nvxlib_rtkmsg_release(a), 0);
  EXPECT_EQ(nvxlib_rtkmsg_release(b), 0);
  EXPECT_EQ(nvxlib_rtkmsg_release(nullptr), -1);
}

}  // namespace
