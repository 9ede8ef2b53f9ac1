/*
 * Tests the bit-field readers and writers, the CRC functions and the GPS word parity check.
 * Expected values come from sources independent of the code under test: literals worked out by
 * hand, a one-int-per-bit model of the buffer, and parity equations written as bit lists. The
 * mqcodec_ functions take only a pointer, while the forms in namespace mqcodec also take the
 * buffer size and refuse fields that do not fit. Random input uses fixed seeds, so a failure
 * repeats on the next run.
 */
#include "codec/common/bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The usual CRC check input, as an array without a terminating NUL so that its length is exactly
// 9.
const uint8_t kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Reference model: the buffer as a vector of bits, most significant bit of byte 0 first.
struct BitModel {
  std::vector<int> bits;
  explicit BitModel(const std::vector<uint8_t> &bytes) {
    for (uint8_t b : bytes)
      for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  }
  uint64_t get(int pos, int len) const {
    uint64_t v = 0;
    for (int i = 0; i < len; ++i) v = (v << 1) | static_cast<uint64_t>(bits[pos + i]);
    return v;
  }
  // The field's top bit goes to bits[pos], so v = 0x13 with len 5 stores 1, 0, 0, 1, 1. Bits of v
  // above len are ignored; the caller keeps pos + len within the buffer.
  void set(int pos, int len, uint64_t v) {
    for (int i = 0; i < len; ++i) bits[pos + i] = static_cast<int>((v >> (len - 1 - i)) & 1u);
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out(bits.size() / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
      if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return out;
  }
};

TEST(Bits, FieldReadsFromTheEdgeCaseTable) {
  const uint8_t b1234[] = {0x12, 0x34};
  const uint8_t bf0[] = {0xF0};
  const uint8_t bff[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t b800[] = {0x80, 0x00};
  // Skipping 4 bits of 0x1234 drops the 1, and the next 8 bits are 0x23.
  EXPECT_EQ(mqcodec_getbitu(b1234, 4, 8), 0x23u);
  EXPECT_EQ(mqcodec_getbits(bf0, 0, 4), -1);
  EXPECT_EQ(mqcodec_getbits(bff, 0, 32), -1);
  // The 12 bits are 0x800, whose top bit is the sign: 2048 - 4096 = -2048.
  EXPECT_EQ(mqcodec_getbits64(b800, 0, 12), -2048);
  const uint8_t top[8] = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
  EXPECT_EQ(static_cast<uint64_t>(mqcodec_getbits64(top, 0, 64)), 0x8000000000000001ull);
  EXPECT_EQ(mqcodec_getbitu64(top, 0, 64), 0x8000000000000001ull);
  // Lengths of 0 or less read nothing.
  EXPECT_EQ(mqcodec_getbitu(bff, 0, 0), 0u);
  EXPECT_EQ(mqcodec_getbits(bff, 0, -3), 0);
  EXPECT_EQ(mqcodec_getbitg(bff, 0, 0), 0.0);
  // A field wider than the result keeps its last 32 bits: 40 bits 0x12_3456_789A -> 0x3456789A.
  const uint8_t wide[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  EXPECT_EQ(mqcodec_getbitu(wide, 0, 40), 0x3456789Au);
  EXPECT_EQ(mqcodec_getbits(wide, 0, 40), 0x3456789A);
}

TEST(Bits, SignAndMagnitudeAtAnyPosition) {
  // From 7, 13 and 21 the 5 bits cross a byte boundary; from 0, 3 and 8 they stay within one byte.
  for (int pos : {0, 3, 7, 8, 13, 21}) {
    for (int sign : {1, 0}) {
      BitModel m(std::vector<uint8_t>(4, 0));
      // The first bit is the sign and the other four the magnitude, so 10011 is -3; read as two's
      // complement it would be -13.
      m.set(pos, 5, sign ? 0x13u : 0x03u);  // 10011 / 00011
      const auto bytes = m.bytes();
      const int want = sign ? -3 : 3;
      EXPECT_EQ(mqcodec_getsnbits(bytes.data(), pos, 5), want) << pos;
      EXPECT_EQ(mqcodec_getbitg(bytes.data(), pos, 5), static_cast<double>(want)) << pos;
    }
  }
  const uint8_t neg[] = {0x80};
  // -0.0 compares equal to 0.0, so only signbit can show that the sign survived.
  EXPECT_TRUE(std::signbit(mqcodec_getbitg(neg, 0, 1)));  // sign alone: -0.0
  EXPECT_EQ(mqcodec_getsnbits(neg, 0, 1), 0);
}

TEST(Bits, WritersOfTheEdgeCaseTable) {
  // A nonzero pattern makes even a partial write by the refused call visible.
  uint8_t b[2] = {0xA5, 0x5A};
  EXPECT_EQ(mqcodec_setbitu(b, 3, 33, 0xFFFFFFFFu), -1);
  EXPECT_EQ(b[0], 0xA5);
  EXPECT_EQ(b[1], 0x5A);
  uint8_t c[1] = {0};
  EXPECT_EQ(mqcodec_setbits(c, 0, 4, -1), 0);
  EXPECT_EQ(c[0], 0xF0);
  c[0] = 0;
  // 9 is 1001, outside the signed 4-bit range of -8 to 7.
  EXPECT_EQ(mqcodec_setbits(c, 0, 4, 9), 0);
  EXPECT_EQ(c[0], 0x10);  // 0001: sign bit forced to 0
  c[0] = 0x0F;
  // setbits returns 0 even here, unlike setbitu above, so the byte itself has to be checked.
  EXPECT_EQ(mqcodec_setbits(c, 0, 40, -1), 0);  // out of range: writes nothing
  EXPECT_EQ(c[0], 0x0F);
}

// Every offset and length round-trips against the bit model, and no other bit changes.
TEST(Bits, RoundTripAgainstModelAtEveryOffsetAndLength) {
  std::mt19937_64 rng(12345);
  std::vector<uint8_t> buf(24);
  for (auto &x : buf) x = static_cast<uint8_t>(rng());
  BitModel model(buf);
  for (int len = 1; len <= 64; ++len) {
    // Steps of 3 reach all eight bit alignments (0, 3, 6, 1, 4, 7, 2, 5). Fields end by bit 128,
    // so the last 8 of the 24 bytes must keep their initial values.
    for (int pos = 0; pos + len <= 128; pos += 3) {
      // Shifting a 64-bit value by 64 is undefined, so the full-width mask is a separate case.
      const uint64_t v = rng() & (len == 64 ? ~0ull : ((1ull << len) - 1));
      ASSERT_EQ(mqcodec::setbitu64(buf.data(), buf.size(), pos, len, v), 0);
      model.set(pos, len, v);
      // The model keeps all earlier writes too, so comparing whole buffers exposes a stray bit
      // anywhere.
      ASSERT_EQ(buf, model.bytes()) << pos << " " << len;
      ASSERT_EQ(mqcodec_getbitu64(buf.data(), pos, len), v);
      const int64_t sv = mqcodec_getbits64(buf.data(), pos, len);
      // Sign extension by hand: fill the bits above the field with ones when its top bit is set.
      const int64_t want = (len < 64 && (v >> (len - 1)))
                               ? static_cast<int64_t>(v | ~((uint64_t{1} << len) - 1))
                               : static_cast<int64_t>(v);
      ASSERT_EQ(sv, want) << pos << " " << len;
      // Wider fields are left out because the 32-bit readers would return only their last 32 bits.
      if (len <= 32) {
        ASSERT_EQ(mqcodec_getbitu(buf.data(), pos, len), static_cast<uint32_t>(v));
        ASSERT_EQ(mqcodec_getbits(buf.data(), pos, len), static_cast<int32_t>(want));
      }
    }
  }
}

TEST(Bits, SignedAndSignMagnitudeWritersRoundTrip) {
  uint8_t buf[16] = {};
  // The largest magnitude, 2^40 - 1, needs 40 bits and so fits in 42 with the sign in either
  // encoding.
  const int64_t values[] = {0, 1, -1, 5, -5, 1000, -1000, (int64_t{1} << 40) - 1, -(int64_t{1} << 40) + 1};
  for (int64_t v : values) {
    for (int pos : {0, 5, 17}) {
      ASSERT_EQ(mqcodec::setbits64(buf, sizeof buf, pos, 42, v), 0);
      EXPECT_EQ(mqcodec::getbits64(buf, sizeof buf, pos, 42), v);
      // Negative values have a different bit pattern here than in two's complement, and buf is not
      // cleared in between, so each write must replace the whole field.
      ASSERT_EQ(mqcodec::setbitg(buf, sizeof buf, pos, 42, v), 0);
      EXPECT_EQ(mqcodec::getbitg(buf, sizeof buf, pos, 42), static_cast<double>(v));
    }
  }
  ASSERT_EQ(mqcodec::setbits(buf, sizeof buf, 9, 27, -123456), 0);
  EXPECT_EQ(mqcodec::getbits(buf, sizeof buf, 9, 27), -123456);
  ASSERT_EQ(mqcodec::setbitg(buf, sizeof buf, 9, 27, -123456), 0);
  EXPECT_EQ(mqcodec::getsnbits(buf, sizeof buf, 9, 27), -123456);
}

TEST(Bits, BoundedFormsNeverLeaveTheBuffer) {
  const uint8_t b[3] = {0xFF, 0xFF, 0xFF};
  struct Case { int pos, len; uint32_t want; };
  // A field is read only if it lies entirely within the 24 bits: 16 + 8 just fits, 17 + 8 does
  // not. In the last case pos + len exceeds the int range, so a bounds check adding them as int
  // would overflow.
  const Case cases[] = {
      {0, 24, 0xFFFFFFu}, {16, 8, 0xFFu}, {17, 8, 0u}, {24, 1, 0u}, {-1, 4, 0u}, {0, 25, 0u},
      {0x7FFFFFFF, 32, 0u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(mqcodec::getbitu(b, sizeof b, c.pos, c.len), c.want) << c.pos << " " << c.len;
    EXPECT_EQ(mqcodec::getbits(b, sizeof b, c.pos, c.len), c.want ? -1 : 0);
    // All ones means a set sign and a full magnitude: 0xFF gives -(0xFF >> 1) = -127.
    EXPECT_EQ(mqcodec::getbitg(b, sizeof b, c.pos, c.len), c.want ? -static_cast<double>(c.want >> 1) : 0.0);
  }
  EXPECT_EQ(mqcodec::getbitu64(b, sizeof b, 0, 25), 0u);
  EXPECT_EQ(mqcodec::getbitu(nullptr, 0, 0, 1), 0u);
  uint8_t w[2] = {0x00, 0x00};
  EXPECT_EQ(mqcodec::setbitu(w, sizeof w, 9, 8, 0xFFu), -1);
  EXPECT_EQ(mqcodec::setbitu(w, sizeof w, 0, 33, 1u), -1);
  // One bit holds the sign and leaves no room for a magnitude, so this is refused although it lies
  // inside the buffer.
  EXPECT_EQ(mqcodec::setbitg(w, sizeof w, 0, 1, 1), -1);
  EXPECT_EQ(w[0] | w[1], 0);
  // Bits 8 to 15 end exactly at the buffer's end, which is still allowed.
  EXPECT_EQ(mqcodec::setbitu(w, sizeof w, 8, 8, 0xFFu), 0);
  EXPECT_EQ(w[1], 0xFF);
  EXPECT_EQ(mqcodec_getbitu(nullptr, 0, 8), 0u);
  EXPECT_EQ(mqcodec_setbitu(nullptr, 0, 8, 1u), -1);
}

TEST(Checksums, PublishedCheckValuesAndEmptyInput) {
  EXPECT_EQ(mqcodec_crc24q(kCheck, 9), 0xCDE703u);
  EXPECT_EQ(mqcodec_crc24q_new(kCheck, 9), 0xCDE703u);
  EXPECT_EQ(mqcodec_crc16(kCheck, 9), 0x31C3u);
  EXPECT_EQ(mqcodec_crc32(kCheck, 9), 0x2DFD2D88u);
  for (int n : {0, -1}) {
    EXPECT_EQ(mqcodec_crc24q(kCheck, n), 0u);
    EXPECT_EQ(mqcodec_crc24q_new(kCheck, n), 0u);
    EXPECT_EQ(mqcodec_crc16(kCheck, n), 0u);
    EXPECT_EQ(mqcodec_crc32(kCheck, n), 0u);
  }
  EXPECT_EQ(mqcodec_crc32(nullptr, 9), 0u);
}

// A message followed by its own CRC-24Q or CRC-16 (big-endian) leaves remainder 0, and the
// table and bitwise CRC-24Q agree on every length.
TEST(Checksums, TableAndBitwiseAgreeAndAppendedCrcLeavesZero) {
  std::mt19937 rng(7);
  std::vector<uint8_t> msg(300);
  for (auto &x : msg) x = static_cast<uint8_t>(rng());
  for (int n = 1; n <= 200; n += 7) {
    const uint32_t c = mqcodec_crc24q(msg.data(), n);
    ASSERT_EQ(c, mqcodec_crc24q_new(msg.data(), n));
    std::vector<uint8_t> framed(msg.begin(), msg.begin() + n);
    // The CRC goes in high byte first, the order in which its bits continue the message.
    framed.push_back(static_cast<uint8_t>(c >> 16));
    framed.push_back(static_cast<uint8_t>(c >> 8));
    framed.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(mqcodec_crc24q(framed.data(), n + 3), 0u);
    const uint16_t c16 = mqcodec_crc16(msg.data(), n);
    std::vector<uint8_t> f16(msg.begin(), msg.begin() + n);
    f16.push_back(static_cast<uint8_t>(c16 >> 8));
    f16.push_back(static_cast<uint8_t>(c16));
    EXPECT_EQ(mqcodec_crc16(f16.data(), n + 2), 0u);
    // Reflected CRC-32 with initial 0 and no final XOR: the little-endian CRC appended gives 0.
    const uint32_t c32 = mqcodec_crc32(msg.data(), n);
    std::vector<uint8_t> f32(msg.begin(), msg.begin() + n);
    for (int k = 0; k < 4; ++k) f32.push_back(static_cast<uint8_t>(c32 >> (8 * k)));
    EXPECT_EQ(mqcodec_crc32(f32.data(), n + 4), 0u);
  }
}

// IS-GPS-200 Table 20-XIV parity equations, written out as bit lists (d1 = first data bit).
struct ParityEq { int star; std::vector<int> d; };  // star: 29 for D29*, 30 for D30*
// Rows follow the order of the parity bits in the word: the first gives bit 5, the last bit 0.
const ParityEq kEquations[6] = {
    {29, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {30, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {29, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {30, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {30, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {29, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

// Builds the transmitted word for source data d (24 bits) after D29*, D30*.
uint32_t make_word(uint32_t data, int d29s, int d30s) {
  uint32_t parity = 0;
  for (const auto &eq : kEquations) {
    // Each parity bit starts from the previous word's D29* or D30* and is XORed with its listed
    // data bits; d1 is bit 23 of data, hence the shift by 24 - k.
    int p = eq.star == 29 ? d29s : d30s;
    for (int k : eq.d) p ^= static_cast<int>((data >> (24 - k)) & 1u);
    parity = (parity << 1) | static_cast<uint32_t>(p);
  }
  // With D30* set the data bits are sent inverted, while parity above was taken over the source
  // bits. The word holds D29* in bit 31, D30* in bit 30, data in bits 29 to 6 and parity in bits 5
  // to 0.
  const uint32_t sent = d30s ? (data ^ 0xFFFFFFu) : data;
  return (static_cast<uint32_t>(d29s) << 31) | (static_cast<uint32_t>(d30s) << 30) | (sent << 6) | parity;
}

TEST(Checksums, GpsWordParityFollowsTheStandardEquations) {
  std::mt19937 rng(99);
  for (int i = 0; i < 200; ++i) {
    const uint32_t data = rng() & 0xFFFFFFu;
    const int d29s = i & 1, d30s = (i >> 1) & 1;
    const uint32_t word = make_word(data, d29s, d30s);
    uint8_t out[3] = {};
    ASSERT_EQ(mqcodec_decode_word(word, out), 1) << i;
    // Comparing with the source data shows that the decoder undoes the inversion when D30* is set.
    EXPECT_EQ((uint32_t{out[0]} << 16) | (uint32_t{out[1]} << 8) | out[2], data);
    for (int bit = 0; bit < 6; ++bit) {
      uint8_t untouched[3] = {0xAA, 0xBB, 0xCC};
      // One flipped parity bit must reject the word and leave the output bytes as they were.
      EXPECT_EQ(mqcodec_decode_word(word ^ (1u << bit), untouched), 0);
      EXPECT_EQ(untouched[0], 0xAA);
      EXPECT_EQ(untouched[1], 0xBB);
      EXPECT_EQ(untouched[2], 0xCC);
    }
  }
  // The telemetry preamble 0x8B with zero previous bits is a valid word of this builder too.
  EXPECT_EQ(mqcodec_decode_word(make_word(0x8B0000u, 0, 0), nullptr), 1);
}

}  // namespace
