// Option blocks: sizes of records with every value non-zero (summed from the coding tables:
// 584 payload bytes of the controller options, 754 of the processing options), the default
// record's navigation-system byte and faster minimum gap, members the block leaves out, and
// the two ids of the processing-option block.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "base/records/strategy.h"
#include "control/blocks/option_blocks.h"
#include "tests/codec/binary/novatel/novatel_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

Bytes block23(const nvxlib_rtktc_opt &o) {
  Bytes b(2048);
  const int n = Encode_rtk_set_opt(b.data(), 2048, 0, &o, 0.0);
  b.resize(n > 0 ? n : 0);
  return b;
}

TEST(OptionBlocks, ControllerOptionsEveryValueNonZero) {
  nvxlib_rtktc_opt o;
  memset(&o, 0x3F, sizeof o);  // every double, float, word and byte non-zero
  const Bytes b = block23(o);
  ASSERT_EQ(b.size(), 613u);
  EXPECT_EQ(b[4], 23);
  EXPECT_EQ(b[7] | b[8] << 8, 584);
  EXPECT_EQ(le32(&b[9]) & 0xFFFF, 0u);  // week 0
  EXPECT_EQ(le32(&b[11]), 0u);          // milliseconds 0
  EXPECT_EQ(novtest::crc32_bits(b.data(), 609), le32(&b[609]));
  uint8_t small[612];
  EXPECT_EQ(Encode_rtk_set_opt(small, 612, 0, &o, 0.0), -1);
}

TEST(OptionBlocks, ControllerDefaultsAndLeftOutMembers) {
  SetVKTGnssUltimateStrategy();
  nvxlib_rtktc_opt o;
  memset(&o, 0, sizeof o);
  ASSERT_EQ(nvxlib_init_rtktc_opt_default(&o), 0);
  ASSERT_EQ(o.navsys, 45);
  const Bytes b = block23(o);
  ASSERT_GT(b.size(), 29u);
  EXPECT_EQ(b[26], 0x2D);  // selector 2 after selector 1's byte
  // The faster minimum gap as a tagged single.
  const float gap = o.maxfixdelay;
  EXPECT_NEAR(gap, 0.1999f, 1e-6f);
  Bytes tagged = {4, 0, 0, 0, 0};
  memcpy(&tagged[1], &gap, 4);
  EXPECT_NE(std::search(b.begin(), b.end(), tagged.begin(), tagged.end()), b.end());
  // Stream handles, the station identifier and the push switch are not written.
  nvxlib_rtktc_opt c = o;
  c.fp_plot = reinterpret_cast<FILE *>(0x10);
  c.fp_midinfo = reinterpret_cast<FILE *>(0x20);
  c.fp_filterplot[2] = reinterpret_cast<FILE *>(0x30);
  c.opt94 = 1234;
  c.opt99 = 1;
  c.hstdmax = 9.0f;
  EXPECT_EQ(block23(c), b);
  c.opt89 = static_cast<uint8_t>(o.opt89 + 1);  // the faster switch is written
  EXPECT_NE(block23(c), b);
}

TEST(OptionBlocks, ProcessingOptionsTwoIds) {
  prcopt o;
  memset(&o, 0x3F, sizeof o);
  std::vector<uint8_t> a(2048), b(2048);
  const int na = Encode_Opt(a.data(), 2048, 0, &o, 0, 0.0);
  const int nb = Encode_Opt(b.data(), 2048, 0, &o, 7, 0.0);
  ASSERT_EQ(na, 783);
  ASSERT_EQ(nb, 783);
  EXPECT_EQ(a[4], 4);
  EXPECT_EQ(b[4], 5);
  EXPECT_EQ(a[7] | a[8] << 8, 754);
  int differ = 0;
  for (int i = 0; i < na; ++i) differ += a[i] != b[i] && (i < 4 || i > 5) && i < na - 4;
  EXPECT_EQ(differ, 0);
  EXPECT_NE(le32(&a[na - 4]), le32(&b[nb - 4]));
  EXPECT_EQ(novtest::crc32_bits(a.data(), na - 4), le32(&a[na - 4]));
  EXPECT_EQ(novtest::crc32_bits(b.data(), nb - 4), le32(&b[nb - 4]));
  // A 32-bit member written as one byte keeps its low byte.
  o.mode = 0x1234;
  Encode_Opt(a.data(), 2048, 0, &o, 0, 0.0);
  EXPECT_EQ(a[25], 0x34);
}

}  // namespace
