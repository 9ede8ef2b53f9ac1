// kyvo message 3042: the worked values of the layout, and record -> frame -> record.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/kyvo/kyvo_result.hpp"
#include "codec/common/bits.h"

namespace {

using namespace orbilink::kyvo;

// Float fields are truncated to 1e-6 (1e-3): up to one step lost, plus the float's rounding.
constexpr double kStdTol = 1.001e-6;
constexpr double kDopTol = 1.001e-3;

struct Frame {
  uint8_t buf[kMaxFrameBytes];
  int n = 0;
};

Frame encode(const ResultRecord &rec) {
  Frame f;
  frame_begin(f.buf, kResultNumber);
  f.n = frame_finish(f.buf, write_result(f.buf, rec));
  return f;
}

ResultRecord sample_record() {
  ResultRecord r;
  memset(&r, 0, sizeof r);
  r.week = 2300;
  r.tow = 345600.2;
  r.status = RESULT_STATUS_FIXED;
  r.lat = 0.6981317007977318;     // 40 deg
  r.lon = -1.3089969389957472;    // -75 deg
  r.height = 123.456789;
  r.stdEast = 0.012f;
  r.stdNorth = 0.015f;
  r.stdUp = 0.031f;
  r.std3d = 0.037f;
  r.refStationId = 4095;
  r.refX = 1334000.123456;
  r.refY = -4654000.654321;
  r.refZ = 4138000.5;
  r.age = 1.25f;
  r.hdop = 0.8f;
  r.vdop = 1.3f;
  r.tdop = 0.7f;
  r.pdop = 1.5f;
  r.ns = 23;
  r.gpsUsed[0] = 1;
  r.gpsUsed[31] = 2;
  r.bdsUsed[63] = 1;
  r.galUsed[10] = 1;
  r.gloUsed[4] = 1;
  return r;
}

TEST(KyvoResult, FrameIs131BytesWithLength122AndVersion1) {
  const Frame f = encode(sample_record());
  ASSERT_EQ(f.n, 131);
  EXPECT_EQ(f.buf[0], 0x55);
  EXPECT_EQ(f.buf[1], 0x2A);
  EXPECT_EQ(f.buf[2], 0xD3);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 24, 16), 122u);
  EXPECT_EQ(f.buf[5], 1);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 48, 16), 3042u);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 128 * 8, 24), mqcodec_crc24q(f.buf, 128));
}

TEST(KyvoResult, LatitudeMinusHalfRadianSplitsIntoMinus12And1539607552) {
  ResultRecord r = sample_record();
  r.lat = -0.5;
  const Frame f = encode(r);
  EXPECT_EQ(mqcodec_getbits(f.buf, 120, 32), -12);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 152, 32), 1539607552u);
  ResultRecord back;
  ASSERT_EQ(read_result(f.buf, 128, &back), kResultKind);
  EXPECT_NEAR(back.lat, -0.5, 1e-11);
}

TEST(KyvoResult, WorkedFieldValues) {
  ResultRecord r = sample_record();
  r.tow = 123.4567;
  r.stdEast = -0.5f;       // negative into an unsigned field: 0
  r.hdop = 5e7f;           // beyond the unsigned 32-bit range: saturated
  r.gpsUsed[3] = 2;        // any non-zero byte is one flag bit
  const Frame f = encode(r);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 80, 32), 123456u);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 112, 8), 4u);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 312, 32), 0u);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 696, 32), 4294967295u);
  EXPECT_EQ(mqcodec_getbits(f.buf, 440, 32), 4095);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 824, 8), 23u);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 832, 4), 0x9u);  // PRN 1 and 4
  ResultRecord back;
  ASSERT_EQ(read_result(f.buf, 128, &back), kResultKind);
  EXPECT_DOUBLE_EQ(back.tow, 123.456);
  EXPECT_EQ(back.stdEast, 0.0f);
  EXPECT_EQ(back.gpsUsed[3], 1);
  EXPECT_EQ(back.gpsUsed[31], 1);
}

TEST(KyvoResult, EmptyAndInvalidRecordsCarryNoPositionButEverythingElse) {
  for (int status : {RESULT_STATUS_EMPTY, RESULT_STATUS_INVALID}) {
    ResultRecord r = sample_record();
    r.status = status;
    const Frame f = encode(r);
    for (int bit = 120; bit < 312; bit += 8) EXPECT_EQ(mqcodec_getbitu(f.buf, bit, 8), 0u) << bit;
    ResultRecord back;
    ASSERT_EQ(read_result(f.buf, 128, &back), kResultKind);
    EXPECT_EQ(back.status, status);
    EXPECT_EQ(back.lat, 0.0);
    EXPECT_EQ(back.lon, 0.0);
    EXPECT_EQ(back.height, 0.0);
    EXPECT_NEAR(back.stdUp, 0.031f, kStdTol);
    EXPECT_NEAR(back.pdop, 1.5f, kDopTol);
    EXPECT_NEAR(back.age, 1.25f, kDopTol);
    EXPECT_EQ(back.gloUsed[4], 1);
  }
}

TEST(KyvoResult, RoundTripWithinResolutions) {
  const ResultRecord r = sample_record();
  const Frame f = encode(r);
  ResultRecord b;
  ASSERT_EQ(read_result(f.buf, 128, &b), kResultKind);
  EXPECT_EQ(b.week, r.week);
  EXPECT_NEAR(b.tow, r.tow, 1e-3);
  EXPECT_EQ(b.status, r.status);
  EXPECT_NEAR(b.lat, r.lat, 1e-11);
  EXPECT_NEAR(b.lon, r.lon, 1e-11);
  EXPECT_NEAR(b.height, r.height, 1e-6);
  EXPECT_NEAR(b.stdEast, r.stdEast, kStdTol);
  EXPECT_NEAR(b.stdNorth, r.stdNorth, kStdTol);
  EXPECT_NEAR(b.stdUp, r.stdUp, kStdTol);
  EXPECT_NEAR(b.std3d, r.std3d, kStdTol);
  EXPECT_EQ(b.refStationId, r.refStationId);
  EXPECT_NEAR(b.refX, r.refX, 1e-6);
  EXPECT_NEAR(b.refY, r.refY, 1e-6);
  EXPECT_NEAR(b.refZ, r.refZ, 1e-6);
  EXPECT_NEAR(b.age, r.age, kDopTol);
  EXPECT_NEAR(b.hdop, r.hdop, kDopTol);
  EXPECT_NEAR(b.vdop, r.vdop, kDopTol);
  EXPECT_NEAR(b.tdop, r.tdop, kDopTol);
  EXPECT_NEAR(b.pdop, r.pdop, kDopTol);
  EXPECT_EQ(b.ns, r.ns);
  for (int i = 0; i < RESULT_GPS_FLAGS; ++i) EXPECT_EQ(b.gpsUsed[i], r.gpsUsed[i] != 0);
  for (int i = 0; i < RESULT_BDS_FLAGS; ++i) EXPECT_EQ(b.bdsUsed[i], r.bdsUsed[i] != 0);
  for (int i = 0; i < RESULT_GAL_FLAGS; ++i) EXPECT_EQ(b.galUsed[i], r.galUsed[i] != 0);
  for (int i = 0; i < RESULT_GLO_FLAGS; ++i) EXPECT_EQ(b.gloUsed[i], r.gloUsed[i] != 0);
  // The padding bytes of the record stay 0.
  const auto *raw = reinterpret_cast<const uint8_t *>(&b);
  for (int i : {2, 3, 4, 5, 6, 7, 20, 21, 22, 23, 68, 69, 70, 71}) EXPECT_EQ(raw[i], 0) << i;
}

TEST(KyvoResult, NegativeAgeAndHeightAndNonFiniteValues) {
  ResultRecord r = sample_record();
  r.age = -2.5f;
  r.height = -35.25;
  r.lon = NAN;
  r.refZ = INFINITY;
  const Frame f = encode(r);
  ResultRecord b;
  ASSERT_EQ(read_result(f.buf, 128, &b), kResultKind);
  EXPECT_NEAR(b.age, -2.5f, kDopTol);
  EXPECT_NEAR(b.height, -35.25, 1e-6);
  EXPECT_EQ(b.lon, 0.0);
  EXPECT_GT(b.refZ, 1e12);  // saturated, not wrapped
}

// The used-satellite flags: one bit per byte of the four arrays, in the order GPS (bits
// 832-863), BeiDou, Galileo, GLONASS (992-1023), the first array entry in the most significant
// bit of its byte. The expected frame is the one of the same record without flags, with the bits
// set by hand and the checksum computed anew; so every other field must stay as it was.
TEST(KyvoResult, UsedFlagsAreOneBitPerSatelliteInMessageOrder) {
  struct Case {
    const char *name;
    uint8_t (*value)(int system, int i);  // the array byte of entry i of system 0..3
  };
  static const Case kCases[] = {
      {"none", [](int, int) -> uint8_t { return 0; }},
      {"all ones", [](int, int) -> uint8_t { return 1; }},
      {"all high bytes", [](int, int i) -> uint8_t { return static_cast<uint8_t>(0x80 | i); }},
      {"alternating", [](int s, int i) -> uint8_t { return static_cast<uint8_t>((i + s) % 2); }},
      // The first and last entry of each array, and the entries either side of bit 64 of BeiDou
      // and Galileo.
      {"array ends", [](int s, int i) -> uint8_t {
         const int n = s == 0 || s == 3 ? 32 : 64;
         return i == 0 || i == n - 1 || i == 31 || i == 32 ? 7 : 0;
       }},
      {"scattered", [](int s, int i) -> uint8_t {
         const uint32_t x = (static_cast<uint32_t>(s * 97 + i) * 2654435761u) >> 24;
         return x % 3 == 0 ? static_cast<uint8_t>(x) : 0;
       }},
  };
  const int kFirst[4] = {832, 864, 928, 992};
  const int kCount[4] = {RESULT_GPS_FLAGS, RESULT_BDS_FLAGS, RESULT_GAL_FLAGS, RESULT_GLO_FLAGS};
  for (const Case &c : kCases) {
    ResultRecord r = sample_record();
    memset(r.gpsUsed, 0, sizeof r.gpsUsed);
    memset(r.bdsUsed, 0, sizeof r.bdsUsed);
    memset(r.galUsed, 0, sizeof r.galUsed);
    memset(r.gloUsed, 0, sizeof r.gloUsed);
    Frame expected = encode(r);
    ASSERT_EQ(expected.n, 131);
    uint8_t *arrays[4] = {r.gpsUsed, r.bdsUsed, r.galUsed, r.gloUsed};
    for (int s = 0; s < 4; ++s)
      for (int i = 0; i < kCount[s]; ++i) {
        arrays[s][i] = c.value(s, i);
        const int bit = kFirst[s] + i;
        if (arrays[s][i] != 0) expected.buf[bit / 8] = static_cast<uint8_t>(expected.buf[bit / 8] | (0x80 >> (bit % 8)));
      }
    const uint32_t crc = mqcodec_crc24q(expected.buf, 128);
    expected.buf[128] = static_cast<uint8_t>(crc >> 16);
    expected.buf[129] = static_cast<uint8_t>(crc >> 8);
    expected.buf[130] = static_cast<uint8_t>(crc);
    const Frame f = encode(r);
    ASSERT_EQ(f.n, 131) << c.name;
    for (int b = 0; b < 131; ++b) EXPECT_EQ(f.buf[b], expected.buf[b]) << c.name << ", byte " << b;
  }
}

TEST(KyvoResult, ShortMessageIsRefused) {
  const Frame f = encode(sample_record());
  ResultRecord b;
  EXPECT_EQ(read_result(f.buf, 127, &b), -8004);
}

}  // namespace
