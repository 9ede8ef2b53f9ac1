/*
 * Exercises the helpers that turn systems, satellites and signal codes into small numbers and
 * back, along with the validity limits, bit-field access, checksums and GPS word parity.
 * Conversions are mostly checked in both directions, so a change to one side of a pair shows up as
 * a failed round trip. Signal priorities live in a table that outlasts a single test, so the test
 * that edits it has to put the tested rank back. The parity test builds its own words with
 * make_word and feeds them to decode_word.
 */
#include "base/records/satellite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SatNumber, SystemAndPrnTable) {
  // Satellite numbers are consecutive blocks per system: GPS 1-39, GLONASS 40-66, Galileo 67-102,
  // QZSS 103-110, BeiDou 111-174. GLONASS slot 27 therefore gives 39 + 27 = 66. The cases sit on
  // both edges of the blocks; a PRN outside its range, a system without a block or two system bits
  // combined gives 0.
  struct Case {
    int sys, prn, sat;
  } cases[] = {
      {NVX_SYS_GPS, 1, 1},     {NVX_SYS_GPS, 39, 39},   {NVX_SYS_GPS, 40, 0},
      {NVX_SYS_GPS, 0, 0},     {NVX_SYS_GPS, -3, 0},    {NVX_SYS_GLO, 1, 40},
      {NVX_SYS_GLO, 27, 66},   {NVX_SYS_GLO, 28, 0},    {NVX_SYS_GAL, 1, 67},
      {NVX_SYS_GAL, 36, 102},  {NVX_SYS_GAL, 37, 0},    {NVX_SYS_QZS, 192, 0},
      {NVX_SYS_QZS, 193, 103}, {NVX_SYS_QZS, 200, 110}, {NVX_SYS_QZS, 201, 0},
      {NVX_SYS_CMP, 1, 111},   {NVX_SYS_CMP, 64, 174},  {NVX_SYS_CMP, 65, 0},
      {NVX_SYS_SBS, 120, 0},   {NVX_SYS_GPS | NVX_SYS_GLO, 1, 0}, {0, 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(satno(c.sys, c.prn), c.sat) << "sys " << c.sys << " prn " << c.prn;
  }
}

TEST(SatNumber, EveryNumberRoundTripsThroughSystemAndPrn) {
  for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
    int prn = -1;
    int sys = satsys(sat, &prn);
    ASSERT_NE(sys, 0) << sat;
    EXPECT_EQ(satno(sys, prn), sat);
  }
  // Presetting prn to 7 proves that satsys writes 0 for an invalid number rather than leaving the
  // old value.
  int prn = 7;
  EXPECT_EQ(satsys(0, &prn), 0);
  EXPECT_EQ(prn, 0);
  prn = 7;
  EXPECT_EQ(satsys(175, &prn), 0);
  EXPECT_EQ(prn, 0);
  EXPECT_EQ(satsys(103, &prn), NVX_SYS_QZS);
  EXPECT_EQ(prn, 193);
  EXPECT_EQ(satsys(110, &prn), NVX_SYS_QZS);
  EXPECT_EQ(prn, 200);
  EXPECT_EQ(satsys(111, &prn), NVX_SYS_CMP);
  EXPECT_EQ(prn, 1);
  EXPECT_EQ(satsys(50, nullptr), NVX_SYS_GLO);
}

TEST(SatNumber, TextIdentifiers) {
  // A bare number is taken as a PRN: 5 is GPS, 199 falls in the QZSS range and gives 103 + 6 =
  // 109, and 45 gives 0 because GPS ends at 39. With a letter, J01 means PRN 193.
  struct Case {
    const char *id;
    int sat;
  } cases[] = {{"G05", 5},  {"J01", 103}, {"S20", 0},  {"199", 109}, {"45", 0},
               {"R24", 63}, {"E11", 77},  {"C30", 140}, {"X01", 0},  {"", 0},
               {"G", 0},    {"5", 5},     {"R28", 0}};
  for (const Case &c : cases) EXPECT_EQ(satid2no(c.id), c.sat) << c.id;
  EXPECT_EQ(satid2no(nullptr), 0);

  for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
    char id[8] = "xxxxxxx";
    satno2id(sat, id);
    EXPECT_EQ(satid2no(id), sat) << id;
  }
  char id[8] = "abc";
  satno2id(0, id);
  EXPECT_STREQ(id, "");
  satno2id(103, id);
  EXPECT_STREQ(id, "J01");
  satno2id(63, id);
  EXPECT_STREQ(id, "R24");
}

// The pseudorange limits are inclusive. Phase and Doppler only have to differ from zero by more
// than a tiny tolerance, so negative values pass.
TEST(Validity, Bounds) {
  EXPECT_EQ(isvalidpseu(150.0), 1);
  EXPECT_EQ(isvalidpseu(3.55e8), 1);
  EXPECT_EQ(isvalidpseu(149.9), 0);
  EXPECT_EQ(isvalidpseu(3.5500001e8), 0);
  EXPECT_EQ(isvalidphase(0.0), 0);
  EXPECT_EQ(isvalidphase(-1e-11), 1);
  EXPECT_EQ(isvaliddoppler(1e-13), 0);
  EXPECT_EQ(isvaliddoppler(-2.0), 1);
  EXPECT_EQ(isvalidsnr(0), 0);
  EXPECT_EQ(isvalidsnr(1), 1);
  EXPECT_EQ(isvalidsnr(100), 1);
  EXPECT_EQ(isvalidsnr(101), 0);
}

TEST(ObsCode, TextAndFrequencyBothWays) {
  // Every code number maps to its text and back; frequency indices per the band digit.
  for (int code = 1; code <= NVX_MAXCODE; ++code) {
    int freq = -1;
    const char *text = code2obs(static_cast<uint8_t>(code), &freq);
    ASSERT_EQ(strlen(text), 2u) << code;
    int freq2 = -1;
    EXPECT_EQ(obs2code(text, &freq2), code);
    EXPECT_EQ(freq, freq2);
    // Bands 3 and 5 share frequency index 3, so the index alone does not identify the band digit.
    const int expected = text[0] == '1' ? 1 : text[0] == '2' ? 2 : (text[0] == '5' || text[0] == '3') ? 3
                       : text[0] == '6' ? 4 : text[0] == '7' ? 5 : 6;
    EXPECT_EQ(freq, expected) << text;
  }
  int freq = 9;
  EXPECT_STREQ(code2obs(0, &freq), "");
  EXPECT_EQ(freq, 0);
  // 49 is the first number past the last code, 1Q at 48.
  EXPECT_STREQ(code2obs(49, &freq), "");
  EXPECT_EQ(obs2code("9Z", &freq), 0);
  EXPECT_EQ(freq, 0);
  EXPECT_EQ(obs2code("1C", nullptr), 1);
  EXPECT_EQ(obs2code("1Q", nullptr), 48);
}

TEST(ObsCode, PriorityAndOptionText) {
  const uint8_t c1C = obs2code("1C", nullptr), c1P = obs2code("1P", nullptr),
                c1X = obs2code("1X", nullptr);
  // Without an option the rank is 14 for the first letter in the row's priority string and one
  // less for each later letter; a letter not listed gives 0. An option that matches system and
  // band overrides this: 15 for the code it names, 0 for the others.
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1C, nullptr), 14);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1P, nullptr), 13);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1X, nullptr), 0);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1C, "-GL1P"), 0);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1P, "-GL1P"), 15);
  // An option for another band or another system does not decide.
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c1C, "-GL2X -EL1X"), 14);
  EXPECT_EQ(getcodepri(NVX_SYS_GAL, c1X, "-GL2X -EL1X"), 15);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS | NVX_SYS_GAL, c1C, nullptr), 0);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, 0, nullptr), 0);
  EXPECT_EQ(getcodepri(NVX_SYS_CMP, obs2code("7Q", nullptr), nullptr), 13);
}

TEST(ObsCode, SetPriorityChangesOnlyTheSelectedRows) {
  const uint8_t c5Q = obs2code("5Q", nullptr);
  EXPECT_EQ(getcodepri(NVX_SYS_GAL, c5Q, nullptr), 13);
  // Q moves from second to first place in the Galileo row, so its rank goes from 13 to 14, while
  // the GPS row for the same frequency keeps its own order.
  setcodepri(NVX_SYS_GAL, 3, "QIX");
  EXPECT_EQ(getcodepri(NVX_SYS_GAL, c5Q, nullptr), 14);
  EXPECT_EQ(getcodepri(NVX_SYS_GPS, c5Q, nullptr), 13);
  setcodepri(NVX_SYS_GAL, 8, "XQI");  // frequency index outside 1..7: no change
  EXPECT_EQ(getcodepri(NVX_SYS_GAL, c5Q, nullptr), 14);
  // The table is shared by the whole process, so Q is returned to rank 13 for whatever runs
  // afterwards.
  setcodepri(NVX_SYS_GAL, 3, "IQX");
  EXPECT_EQ(getcodepri(NVX_SYS_GAL, c5Q, nullptr), 13);
}

TEST(BitField, ReadWriteSignedAndSignMagnitude) {
  uint8_t b[4] = {0xFF, 0x81, 0, 0};
  EXPECT_EQ(getbits(b, 0, 8), -1);
  EXPECT_EQ(getbitu(b, 0, 8), 255u);
  // 0x81 in sign-magnitude is a set sign bit with magnitude 1, hence -1; two's complement would
  // give -127. A one-bit field has no magnitude bits and reads as 0.
  EXPECT_EQ(getsnbits(b, 8, 8), -1);
  EXPECT_EQ(getbitu(b, 0, 0), 0u);
  EXPECT_EQ(getsnbits(b, 0, 1), 0);

  uint8_t w[8] = {};
  // Thirteen signed bits hold -4096 to 4095, so -1234 fits. The field covers bits 3 to 15; the
  // next one covers bits 20 to 51 and touches five bytes, which tests writing across byte
  // boundaries.
  setbits(w, 3, 13, -1234);
  EXPECT_EQ(getbits(w, 3, 13), -1234);
  setbitu(w, 20, 32, 0xDEADBEEFu);
  EXPECT_EQ(getbitu(w, 20, 32), 0xDEADBEEFu);
  EXPECT_EQ(getbits(w, 3, 13), -1234);  // neighbours untouched
  uint8_t before[8];
  memcpy(before, w, sizeof w);
  // Lengths of 0 and above 32 are refused without touching the buffer.
  setbitu(w, 0, 33, 1);
  setbitu(w, 0, 0, 1);
  EXPECT_EQ(memcmp(before, w, sizeof w), 0);
}

TEST(Checksum, PublishedCheckValues) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(nvxlib_rtk_crc32(abc, 3), 0xCA6598D0u);
  EXPECT_EQ(nvxlib_rtk_crc24q(abc, 3), 0x9FF359u);
  EXPECT_EQ(nvxlib_rtk_crc16(abc, 3), 0x9DD6u);
  EXPECT_EQ(nvxlib_rtk_crc32(abc, 0), 0u);
  EXPECT_EQ(nvxlib_rtk_crc24q(abc, 0), 0u);
  EXPECT_EQ(nvxlib_rtk_crc16(abc, -1), 0u);
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(nvxlib_rtk_crc24q(digits, 9), 0xCDE703u);  // CRC-24Q check value
  EXPECT_EQ(nvxlib_rtk_crc16(digits, 9), 0x31C3u);     // CRC-16/XMODEM check value
}

// Builds a GPS word with correct parity from 24 data bits and the previous word's D29*, D30*.
uint32_t make_word(uint32_t data24, int d29, int d30) {
  // IS-GPS-200 parity equations, data bit d1 is the most significant of the 24.
  static const int eq[6][16] = {
      {29, 1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23, 0},
      {30, 2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24, 0},
      {29, 1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22, 0},
      {30, 2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23, 0},
      {30, 1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
      {29, 3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24, 0, 0}};
  auto d = [&](int i) { return (data24 >> (24 - i)) & 1u; };
  uint32_t parity = 0;
  for (const auto &row : eq) {
    // The first entry of a row selects which bit of the previous word seeds the sum; a 0 ends the
    // shorter rows. Rows run from D25 to D30, so D30 ends up in the lowest bit.
    uint32_t p = row[0] == 29 ? d29 : d30;
    for (int k = 1; k < 16 && row[k]; ++k) p ^= d(row[k]);
    parity = (parity << 1) | p;
  }
  // Parity is computed over the true data, but the data bits are sent inverted when the previous
  // D30 is set.
  uint32_t transmitted = d30 ? (~data24 & 0xFFFFFFu) : data24;
  // Layout: previous D29 and D30 in bits 31 and 30, data in bits 29 to 6, parity in bits 5 to 0.
  return (uint32_t(d29) << 31) | (uint32_t(d30) << 30) | (transmitted << 6) | parity;
}

TEST(Checksum, GpsWordParity) {
  // All four pairs of previous bits are needed: they change the parity seeds, and d30 also decides
  // whether decode_word must undo the inversion to return the same three bytes.
  for (int d29 = 0; d29 <= 1; ++d29) {
    for (int d30 = 0; d30 <= 1; ++d30) {
      const uint32_t data = 0x8B3C5Au;
      uint32_t word = make_word(data, d29, d30);
      uint8_t out[3] = {};
      ASSERT_EQ(decode_word(word, out), 1);
      EXPECT_EQ(out[0], 0x8B);
      EXPECT_EQ(out[1], 0x3C);
      EXPECT_EQ(out[2], 0x5A);
      EXPECT_EQ(decode_word(word ^ (1u << 17), out), 0);  // one flipped data bit
      EXPECT_EQ(decode_word(word ^ 1u, out), 0);          // one flipped parity bit
    }
  }
}

}  // namespace
