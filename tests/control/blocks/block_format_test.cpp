// Engine-state block format: checksum check values, header fields, every value coding with the
// byte patterns it must produce, and the navigation record blocks read back field by field.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "control/blocks/block_format.h"
#include "control/blocks/nav_blocks.h"

namespace {

// Checks the layout that engine-state blocks share, from single values up to whole navigation
// records. A block is a 25-byte header, the payload and a 4-byte CRC. Each setbuff call takes a
// position and returns the next one, and encode_bk_finish comes last because its CRC covers
// everything before it. The getbuff calls must walk the same fields in the same order, so a
// changed width or order in a coding also changes the sizes and positions expected here.
std::vector<uint8_t> bytes(const uint8_t *p, int n) { return std::vector<uint8_t>(p, p + n); }

TEST(BlockFormat, ChecksumCheckValues) {
  // Reflected 0x04C11DB7, initial value 0, no final XOR.
  EXPECT_EQ(CalculateBlockCRC32BP(9, reinterpret_cast<const uint8_t *>("123456789")), 0x2DFD2D88u);
  EXPECT_EQ(CalculateBlockCRC32BP(3, reinterpret_cast<const uint8_t *>("abc")), 0xCA6598D0u);
  EXPECT_EQ(CalculateBlockCRC32BP(0, reinterpret_cast<const uint8_t *>("")), 0u);
  EXPECT_EQ(CRC32ValueBP(1), 0x77073096u);  // first entry after 0 of the classic table
}

TEST(BlockFormat, HeaderAndEmptyBlock) {
  uint8_t b[64] = {0};
  // A refused header returns 0: a null buffer, a capacity of 24 where the header needs 25, and an
  // id of 0x10000, one past what the 16-bit id field can hold.
  EXPECT_EQ(encode_bk_init_header(nullptr, 64, 61, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(encode_bk_init_header(b, 24, 61, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(encode_bk_init_header(b, 64, 0x10000, 0, 0, 0, 0, 0), 0);
  ASSERT_EQ(encode_bk_init_header(b, 64, 63, 216, 2361, 0, 7, 345600.1234), 25);
  EXPECT_EQ(bytes(b, 4), (std::vector<uint8_t>{0xAA, 0x44, 0x13, 25}));
  // The argument is the position after the payload. With no payload that is 25, so the stored
  // length is 25 - 25 = 0 and the four CRC bytes bring the total to 29.
  EXPECT_EQ(encode_bk_finish(b, 25), 29);
  bkheader h{};
  ASSERT_EQ(decode_bkheader(b, 29, &h), 25);
  EXPECT_EQ(h.msgid, 63);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(h.week, 2361);
  EXPECT_NEAR(h.sow, 345600.123, 1e-9);
  EXPECT_EQ(h.headval, 216);
  EXPECT_EQ(h.reserved2, 7);
  uint32_t crc;
  memcpy(&crc, b + 25, 4);
  EXPECT_EQ(crc, CalculateBlockCRC32BP(25, b));
  b[3] = 24;
  EXPECT_EQ(decode_bkheader(b, 29, &h), -1);
  // The header length is stored even though the call returned -1, so a caller must not take h as
  // unchanged after a failure.
  EXPECT_EQ(h.headlen, 24);
  EXPECT_EQ(decode_bkheader(b, 24, &h), 0);
}

TEST(BlockFormat, MillisecondsOfWeek) {
  // The expected values fit adding one half and cutting toward zero. 0.4 + 0.5 = 0.9 gives 0,
  // while -400 + 0.5 = -399.5 gives -399, where rounding to nearest would give -400.
  const struct { double sow; int32_t ms; } cases[] = {{345600.1234, 345600123}, {0.0004, 0}, {-0.4, -399}};
  for (const auto &c : cases) {
    uint8_t b[32];
    encode_bk_init_header(b, 32, 1, 0, 0, 0, 0, c.sow);
    int32_t ms;
    memcpy(&ms, b + 11, 4);
    EXPECT_EQ(ms, c.ms) << c.sow;
  }
}

TEST(BlockFormat, TaggedCodings) {
  uint8_t b[32];
  // The cut to zero lies between these two magnitudes: 1e-13 becomes the two-byte zero {1, 0},
  // while -1e-12 keeps its tag and all eight bytes.
  EXPECT_EQ(setbuff_double(b, 0, 1e-13), 2);
  EXPECT_EQ(bytes(b, 2), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(setbuff_double(b, 0, -1e-12), 9);
  EXPECT_EQ(b[0], 8);
  double d = 5;
  EXPECT_EQ(getbuff_double(b, 0, &d), 9);
  EXPECT_EQ(d, -1e-12);
  EXPECT_EQ(setbuff_float(b, 0, 1e-13), 2);
  EXPECT_EQ(setbuff_float(b, 0, 0.5), 5);
  float f = 0;
  getbuff_float(b, 0, &f);
  EXPECT_EQ(f, 0.5f);
  EXPECT_EQ(setbuff_int(b, 0, 0), 2);
  EXPECT_EQ(setbuff_int(b, 0, -7), 5);
  int32_t i = 0;
  EXPECT_EQ(getbuff_int(b, 0, &i), 5);
  EXPECT_EQ(i, -7);
  // Tag 1 announces a one-byte value, not just zero, so the reader has to accept {1, 7} as 7
  // although setbuff_int wrote -7 in five bytes.
  const uint8_t small[2] = {1, 7};
  EXPECT_EQ(getbuff_int(small, 0, &i), 2);
  EXPECT_EQ(i, 7);
  int64_t l = 0;
  EXPECT_EQ(setbuff_long(b, 0, 1ll << 40), 9);
  getbuff_long(b, 0, &l);
  EXPECT_EQ(l, 1ll << 40);
  nvxlib_time t{1500000000, 0.25}, back{};
  setbuff_time(b, 0, t);
  getbuff_time(b, 0, &back);
  EXPECT_EQ(back.time, 1500000000);
  EXPECT_EQ(back.sec, 0.25);
  // back still holds the earlier time here, so the zeros checked below prove that the reader
  // overwrites both members.
  EXPECT_EQ(setbuff_time(b, 0, nvxlib_time{0, 0}), 2);
  getbuff_time(b, 0, &back);
  EXPECT_EQ(back.time, 0);
  EXPECT_EQ(back.sec, 0.0);
}

TEST(BlockFormat, BitArrays) {
  // A 16-bit byte count comes first, then the flags from the highest bit down: 1,0,1,1,0,0,1,1 is
  // 0xB3 and the remaining 1,1 is 0xC0. The count is n / 8 + 1, so eight flags still take two
  // bytes, the second repeating the first, and an empty array takes one zero byte.
  const struct { std::vector<uint8_t> in; std::vector<uint8_t> out; } cases[] = {
      {{1, 0, 1, 1, 0, 0, 1, 1, 1, 1}, {2, 0, 0xB3, 0xC0}},
      {{1, 0, 1, 1, 0, 0, 1, 1}, {2, 0, 0xB3, 0xB3}},
      {{}, {1, 0, 0}},
  };
  for (const auto &c : cases) {
    uint8_t b[16] = {0};
    const int n = setbuff_uchar_bybit(b, 0, c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(bytes(b, n), c.out);
    std::vector<uint8_t> back(c.in.size(), 9);
    EXPECT_EQ(getbuff_uchar_bybit(b, 0, back.data(), static_cast<int>(back.size())), n);
    EXPECT_EQ(back, c.in);
  }
}

mqcodec_eph full_eph() {
  mqcodec_eph e{};
  e.sys = 1;
  e.prn = 5;
  e.iode = 77;
  e.iodc = 333;
  e.ura_index = 2;
  e.health = 1;
  e.l2_codes = 1;
  e.l2p_flag = 1;
  e.week = 2361;
  e.toe = 1744412400;
  e.toc = 1744412400;
  e.t_trans = 1744410000;
  // The walk needs a to delta_n_dot to stay 26 adjacent doubles. They get 1.5, 2.5 up to 26.5, all
  // distinct, so a swapped pair would show.
  double *reals = &e.a;
  for (int k = 0; k < 26; ++k) reals[k] = 1.5 + k;  // a .. delta_n_dot
  return e;
}

// Every member non-zero: 282 bytes less the 7 that the record's missing last real saves
// (written as a tagged zero).
TEST(NavBlocks, FullEphemerisBlockReadsBack) {
  const mqcodec_eph e = full_eph();
  uint8_t b[4096] = {0};
  ASSERT_EQ(Encode_OneEph(b, sizeof b, 0, &e, 0.0), 282 - 7);
  bkheader h{};
  ASSERT_EQ(decode_bkheader(b, 275, &h), 25);
  EXPECT_EQ(h.msgid, 61);
  EXPECT_EQ(h.length, 253 - 7);
  // The header week comes from the call and not from the record, whose own week 2361 is read from
  // the payload further down.
  EXPECT_EQ(h.week, 0);
  int pos = 25;
  uint8_t u[9];
  pos = getbuff_array_uchar(b, pos, u, 5);
  EXPECT_EQ(u[0], 1);
  EXPECT_EQ(u[1], 5);
  int16_t s16;
  pos = getbuff_short(b, pos, &s16);
  EXPECT_EQ(s16, 77);
  pos = getbuff_short(b, pos, &s16);
  EXPECT_EQ(s16, 333);
  pos = getbuff_array_uchar(b, pos, u, 4);
  EXPECT_EQ(u[0], 2);
  EXPECT_EQ(u[1], 1);
  pos = getbuff_short(b, pos, &s16);
  EXPECT_EQ(s16, 2361);
  int32_t t32;
  pos = getbuff_int(b, pos, &t32);
  EXPECT_EQ(static_cast<uint32_t>(t32), e.toe);
  pos += 10;  // toc, transmission time
  double d;
  pos = getbuff_double(b, pos, &d);
  EXPECT_EQ(d, e.a);
  uint32_t crc;
  memcpy(&crc, b + 271, 4);
  EXPECT_EQ(crc, CalculateBlockCRC32BP(271, b));
  (void)pos;
}

TEST(NavBlocks, ZeroRecordsShrinkAndSmallBuffersAreRefused) {
  mqcodec_eph zero{};
  uint8_t b[512] = {0};
  const int n = Encode_OneEph(b, sizeof b, 0, &zero, 0.0);
  // 15 raw bytes, 3 + 16 + 1 + 3 + 4 + 3 tagged zeros of 2 bytes, header and CRC.
  EXPECT_EQ(n, 25 + 15 + 30 * 2 + 4);
  // The marker bytes replace the header of the block just written, so that a refused call which
  // still wrote something would be noticed. The limit is the full 282 bytes, although this zero
  // record needs only 104.
  memset(b, 0xEE, 25);
  EXPECT_EQ(Encode_OneEph(b, 281, 0, &zero, 0.0), -1);  // below the worst case
  EXPECT_EQ(b[0], 0xEE);                                // nothing written
  // No room for a header, or a missing buffer or record, gives 0, whereas a buffer that holds the
  // header but not the worst case gives -1.
  EXPECT_EQ(Encode_OneEph(b, 24, 0, &zero, 0.0), 0);
  EXPECT_EQ(Encode_OneEph(nullptr, 4096, 0, &zero, 0.0), 0);
  EXPECT_EQ(Encode_OneEph(b, sizeof b, 0, nullptr, 0.0), 0);

  mqcodec_geph g{};
  // Even the smallest of these reals, 1e-9, is above the cut to zero, so they all take nine bytes
  // and the block reaches the size that the next capacity check is based on.
  for (double &v : g.pos) v = 1e7;
  for (double &v : g.vel) v = 1e3;
  for (double &v : g.acc) v = 1e-6;
  g.tau_n = 1e-5;
  g.gamma_n = 1e-9;
  g.delta_tau_n = 1e-9;
  g.toe = g.t_frame = 1744412400;
  EXPECT_EQ(Encode_OneGEph(b, sizeof b, 0, &g, 0.0), 157);
  EXPECT_EQ(Encode_OneGEph(b, 156, 0, &g, 0.0), -1);

  mqcodec_alm a{};
  a.toa_sow = 61440;
  double *ar = &a.a;
  for (int k = 0; k < 9; ++k) ar[k] = 1.0 + k;
  // The tenth real has no member: written as zero (2 bytes).
  EXPECT_EQ(Encode_OneAlm(b, sizeof b, 0, &a, 0.0), 129 - 7);
  EXPECT_EQ(b[4], 64);
}

}  // namespace
