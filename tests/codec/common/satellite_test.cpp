/*
 * Checks the numbering that puts the satellites of six systems on one range 1..186, the text forms
 * of satellites and observation codes, and the ranking of those codes. The tests share no state
 * and mostly run tables of inputs and expected results, with both ends of a range and the values
 * just outside. For satellites and codes a refusal shows up as 0 or an empty string, so 0 has to
 * stay free as a number. The priority tests get their codes from mqcodec_obs2code and so rest on
 * the code table being right.
 */
#include "codec/common/satellite.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Numbers run on from system to system: GPS 1-32, GLONASS 33-60, Galileo 61-96, QZSS 97-103,
// BeiDou 104-167, SBAS 168-186. QZSS and SBAS count from PRN 193 and 120, so QZSS PRN 199 is 97 +
// 6 = 103. The system codes 3, 0 and 64 match none of the six and give 0.
TEST(CodecSatellite, NumberingRangesAndRefusals) {
  struct Case { int sys, prn, sat; };
  const Case cases[] = {
      {MQCODEC_SYS_GPS, 1, 1},      {MQCODEC_SYS_GPS, 32, 32},    {MQCODEC_SYS_GPS, 33, 0},
      {MQCODEC_SYS_GPS, 0, 0},      {MQCODEC_SYS_GPS, -1, 0},     {MQCODEC_SYS_GLO, 1, 33},
      {MQCODEC_SYS_GLO, 28, 60},    {MQCODEC_SYS_GLO, 29, 0},     {MQCODEC_SYS_GAL, 1, 61},
      {MQCODEC_SYS_GAL, 36, 96},    {MQCODEC_SYS_GAL, 37, 0},     {MQCODEC_SYS_QZS, 193, 97},
      {MQCODEC_SYS_QZS, 199, 103},  {MQCODEC_SYS_QZS, 200, 0},    {MQCODEC_SYS_QZS, 192, 0},
      {MQCODEC_SYS_CMP, 1, 104},    {MQCODEC_SYS_CMP, 64, 167},   {MQCODEC_SYS_CMP, 65, 0},
      {MQCODEC_SYS_SBS, 120, 168},  {MQCODEC_SYS_SBS, 138, 186},  {MQCODEC_SYS_SBS, 139, 0},
      {MQCODEC_SYS_SBS, 119, 0},    {3, 5, 0},                    {0, 5, 0},
      {64, 5, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(mqcodec_satno(c.sys, c.prn), c.sat) << c.sys << " " << c.prn;
}

// Every accepted (system, PRN) pair maps to a distinct number and back; numbers cover 1..186.
TEST(CodecSatellite, SatSysInvertsSatnoOverTheWholeRange) {
  bool seen[MQCODEC_MAXSAT + 1] = {};
  for (int sys : {1, 2, 4, 8, 16, 32}) {
    for (int prn = 1; prn <= 255; ++prn) {
      const int sat = mqcodec_satno(sys, prn);
      if (sat == 0) continue;
      // These range checks must be ASSERTs and come first, since sat indexes seen below.
      ASSERT_GE(sat, 1);
      ASSERT_LE(sat, MQCODEC_MAXSAT);
      ASSERT_FALSE(seen[sat]) << sat;
      seen[sat] = true;
      int back = -1;
      EXPECT_EQ(mqcodec_satsys(sat, &back), sys);
      EXPECT_EQ(back, prn);
    }
  }
  for (int sat = 1; sat <= MQCODEC_MAXSAT; ++sat) EXPECT_TRUE(seen[sat]) << sat;
  int prn = -1;
  EXPECT_EQ(mqcodec_satsys(103, &prn), MQCODEC_SYS_QZS);
  EXPECT_EQ(prn, 199);
  EXPECT_EQ(mqcodec_satsys(168, &prn), MQCODEC_SYS_SBS);
  EXPECT_EQ(prn, 120);
  EXPECT_EQ(mqcodec_satsys(187, &prn), 0);
  EXPECT_EQ(prn, 0);
  EXPECT_EQ(mqcodec_satsys(0, &prn), 0);
  EXPECT_EQ(mqcodec_satsys(40, nullptr), MQCODEC_SYS_GLO);
}

TEST(CodecSatellite, SystemIndexes) {
  const int codes[] = {1, 2, 4, 8, 16, 32};
  for (int i = 0; i < 6; ++i) {
    // The index is the position of the code's single bit counted from 1, so 32 = 2^5 gives 6.
    EXPECT_EQ(mqcodec_sysid(codes[i]), i + 1);
    EXPECT_EQ(mqcodec::sys_from_index(i + 1), codes[i]);
  }
  EXPECT_EQ(mqcodec_sysid(3), 0);
  EXPECT_EQ(mqcodec_sysid(0), 0);
  EXPECT_EQ(mqcodec::sys_from_index(7), 0);
}

TEST(CodecSatellite, TextIds) {
  struct Case { const char *id; int sat; };
  // A letter is followed by the number within its system: E11 is 60 + 11 = 71, J01 stands for PRN
  // 193 and S20 for PRN 120. A bare number is a PRN, not a satellite number, so 120 gives
  // satellite 168, and 200, which lies in no system, gives 0.
  const Case cases[] = {
      {"G01", 1},  {"G32", 32}, {"R05", 37}, {"E11", 71}, {"C20", 123}, {"J01", 97}, {"J07", 103},
      {"J08", 0},  {"S20", 168}, {"S38", 186}, {"120", 168}, {"12", 12}, {"193", 97}, {"200", 0},
      {"X05", 0},  {"G", 0},    {"", 0},     {"Gxx", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(mqcodec_satid2no(c.id), c.sat) << c.id;
  EXPECT_EQ(mqcodec_satid2no(nullptr), 0);
  EXPECT_EQ(mqcodec_satid2prn("G12"), 12);
  EXPECT_EQ(mqcodec_satid2prn("C05"), 5);
  EXPECT_EQ(mqcodec_satid2prn("G"), 0);
  EXPECT_EQ(mqcodec_satid2prn(""), 0);
  EXPECT_EQ(mqcodec_satid2prn(nullptr), 0);
}

// Each code's frequency index follows from its band digit; text and number convert both ways.
TEST(CodecSatellite, ObservationCodeTable) {
  // Indexed by the band digit. Bands 3 and 5 share frequency index 3, and 0 marks digits with no
  // index.
  const int band_freq[10] = {0, 1, 2, 3, 0, 3, 4, 5, 6, 0};
  for (int code = 1; code <= MQCODEC_MAXCODE; ++code) {
    int freq = -1;
    const std::string text = mqcodec_code2obs(code, &freq);
    ASSERT_EQ(text.size(), 2u) << code;
    EXPECT_EQ(freq, band_freq[text[0] - '0']) << text;
    int freq2 = -1;
    EXPECT_EQ(mqcodec_obs2code(text.c_str(), &freq2), code);
    EXPECT_EQ(freq2, freq);
    EXPECT_EQ(std::string(mqcodec_code2obs(code + 256, nullptr)), text);  // only the low 8 bits count
  }
  // Code 61 is one past the last one, 6P. freq starts at -1 so that the 0 written on failure can
  // be seen.
  int freq = -1;
  EXPECT_STREQ(mqcodec_code2obs(61, &freq), "");
  EXPECT_EQ(freq, 0);
  EXPECT_STREQ(mqcodec_code2obs(0, &freq), "");
  EXPECT_EQ(mqcodec_obs2code("8L", &freq), 37);
  EXPECT_EQ(freq, 6);
  EXPECT_EQ(mqcodec_obs2code("1C", nullptr), 1);
  EXPECT_EQ(mqcodec_obs2code("6P", nullptr), 60);
  freq = -1;
  EXPECT_EQ(mqcodec_obs2code("9Z", &freq), 0);
  EXPECT_EQ(freq, 0);
  EXPECT_EQ(mqcodec_obs2code("", &freq), 0);
  EXPECT_EQ(mqcodec_obs2code(nullptr, &freq), 0);
}

TEST(CodecSatellite, CodePriorities) {
  const int c1C = mqcodec_obs2code("1C", nullptr), c1P = mqcodec_obs2code("1P", nullptr);
  struct Case { int sys; const char *obs; const char *opt; int pri; };
  // A code scores 14 minus its place in the order string of its system and band, so 1P at 14 comes
  // before 1C at 13. An option that names the code raises it to 15; one that names another code of
  // the same system and band drops it to 0. -GL2P concerns band 2 and -RL1C concerns GLONASS, so
  // neither changes GPS 1C.
  const Case cases[] = {
      {MQCODEC_SYS_GPS, "1C", nullptr, 13},   {MQCODEC_SYS_GPS, "1P", nullptr, 14},
      {MQCODEC_SYS_GPS, "1C", "-GL1P", 0},    {MQCODEC_SYS_GPS, "1P", "-GL1P", 15},
      {MQCODEC_SYS_GPS, "1C", "-GL2P", 13},   {MQCODEC_SYS_GPS, "1C", "-RL1C -GL1C", 15},
      {MQCODEC_SYS_GPS, "5X", nullptr, 12},   {MQCODEC_SYS_GPS, "6A", nullptr, 0},
      {MQCODEC_SYS_GAL, "5Q", nullptr, 13},   {MQCODEC_SYS_GAL, "6C", nullptr, 12},
      {MQCODEC_SYS_GAL, "7I", nullptr, 14},   {MQCODEC_SYS_GAL, "8X", nullptr, 12},
      {MQCODEC_SYS_CMP, "2I", nullptr, 14},   {MQCODEC_SYS_CMP, "1P", nullptr, 13},
      {MQCODEC_SYS_CMP, "5P", nullptr, 13},   {MQCODEC_SYS_CMP, "6I", nullptr, 14},
      {MQCODEC_SYS_CMP, "7Q", nullptr, 13},   {MQCODEC_SYS_GLO, "2C", nullptr, 13},
      {MQCODEC_SYS_SBS, "1C", nullptr, 14},   {MQCODEC_SYS_QZS, "1Z", nullptr, 10},
      {3, "1C", nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mqcodec_getcodepri(c.sys, mqcodec_obs2code(c.obs, nullptr), c.opt), c.pri)
        << c.sys << " " << c.obs << " " << (c.opt ? c.opt : "");
  EXPECT_EQ(mqcodec_getcodepri(MQCODEC_SYS_GPS, 61, nullptr), 0);
  EXPECT_EQ(mqcodec_getcodepri(MQCODEC_SYS_GPS, 0, nullptr), 0);
  // Unlike mqcodec_code2obs, the ranking does not reduce the code to its low 8 bits, so 1 + 256 is
  // refused.
  EXPECT_EQ(mqcodec_getcodepri(MQCODEC_SYS_GPS, c1C + 256, nullptr), 0);
  EXPECT_GT(mqcodec_getcodepri(MQCODEC_SYS_GPS, c1P, nullptr), mqcodec_getcodepri(MQCODEC_SYS_GPS, c1C, nullptr));
}

// RINEX 3.02 and older put BeiDou band 7 in column 2 and band 6 in column 3 without the remap.
TEST(CodecSatellite, RinexCodePrioritiesForBeiDou) {
  const int c7D = mqcodec_obs2code("7D", nullptr), c6P = mqcodec_obs2code("6P", nullptr);
  const int c1P = mqcodec_obs2code("1P", nullptr), c2I = mqcodec_obs2code("2I", nullptr);
  // 7D: version 3.02 -> column 2 "IQXDPZ" (11); 3.04 -> remap to column 2 as well (11).
  EXPECT_EQ(mqcodec_getcodepri_rnx(302, MQCODEC_SYS_CMP, c7D, nullptr), 11);
  EXPECT_EQ(mqcodec_getcodepri_rnx(304, MQCODEC_SYS_CMP, c7D, nullptr), 11);
  // 6P: column 3 "IQXADPZ" either way (9).
  EXPECT_EQ(mqcodec_getcodepri_rnx(302, MQCODEC_SYS_CMP, c6P, nullptr), 9);
  // 1P: 3.02 keeps column 1 "IQX" (0); 3.04 remaps to column 4 "DPXASLZ" (13).
  EXPECT_EQ(mqcodec_getcodepri_rnx(302, MQCODEC_SYS_CMP, c1P, nullptr), 0);
  EXPECT_EQ(mqcodec_getcodepri_rnx(304, MQCODEC_SYS_CMP, c1P, nullptr), 13);
  // 2I: column 2 "IQXDPZ" in 3.02 (14), column 1 "IQX" in 3.04 (14).
  EXPECT_EQ(mqcodec_getcodepri_rnx(302, MQCODEC_SYS_CMP, c2I, nullptr), 14);
  // The option is matched against the band digit of the code, 2, even though the remap ranks it in
  // column 1; naming 2Q therefore rules out 2I.
  EXPECT_EQ(mqcodec_getcodepri_rnx(304, MQCODEC_SYS_CMP, c2I, "-CL2Q"), 0);
  // Other systems are unaffected by the version.
  EXPECT_EQ(mqcodec_getcodepri_rnx(211, MQCODEC_SYS_GPS, mqcodec_obs2code("1C", nullptr), nullptr), 13);
}

TEST(CodecSatellite, SmallFrameworkHelpers) {
  struct Case { unsigned in, out; };
  for (const Case c : {Case{0, 0}, Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{17, 24}})
    EXPECT_EQ(mqcodec_ceilby8(c.in), c.out) << c.in;
  struct Oem { int sub, fmt; };
  // Runs are tested at their ends: '3' and '9' both give 2, 'F' and 'O' both give 6, while their
  // neighbours '2' and 'P' have no format and give -1. Values outside the character range, such as
  // 300, are refused the same way.
  const Oem oem[] = {{0, 19}, {1, 25}, {'3', 2}, {'9', 2}, {':', 38}, {'<', 20}, {'F', 6}, {'O', 6},
                     {'U', 1}, {'X', 21}, {'\\', 30}, {']', 4}, {'^', 0}, {'`', 22}, {'f', 33},
                     {'j', 37}, {'2', -1}, {'P', -1}, {'z', -1}, {-1, -1}, {300, -1}};
  for (const auto &o : oem) EXPECT_EQ(mqcodec_get_oem_type(o.sub), o.fmt) << o.sub;
}

}  // namespace
