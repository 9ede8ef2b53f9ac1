// RINEX body reader on small hand-made files: epoch search, event records, slots and values,
// RINEX 2 pseudorange pairs, navigation week handling and record lengths.
#include <gtest/gtest.h>
#include <math.h>

#include "codec/common/satellite.h"
#include "tests/codec/rinex/rinex_test_util.hpp"

using namespace rinex_test;

namespace {

std::string hl(const std::string &content, const std::string &label) {
  std::string s = content;
  s.resize(60, ' ');
  return s + label + "\n";
}

// Fixed columns matter here too: type at 20, system at 40, label at 60.
std::string version_line(const std::string &version, char type, char sys) {
  std::string s(60, ' ');
  s.replace(0, version.size(), version);
  s[20] = type;
  s[40] = sys;
  return s + "RINEX VERSION / TYPE\n";
}

const std::string kEnd = hl("", "END OF HEADER");

// One RINEX 3 observation field: value (F14.3), LLI and strength; value 0 gives blanks.
std::string f3(double v, int lli = -1) {
  // A field is 16 columns wide: 14 for the value, one for the LLI digit and one blank for the
  // strength. A missing value must still fill all 16, or the fields behind it would shift.
  char buf[32];
  if (v == 0.0) return std::string(16, ' ');
  snprintf(buf, sizeof buf, "%14.3f%c ", v, lli >= 0 ? '0' + lli : ' ');
  return buf;
}

// Three codes per GPS satellite, so a satellite line is the three-character identifier followed by
// three f3() fields.
const std::string kObs3Head = version_line("     3.04", 'O', 'M') +
                              hl("G    3 C1C L1C S1C", "SYS / # / OBS TYPES") + kEnd;

}  // namespace

TEST(RinexObsRecords, EventRecordIsSkippedAndFlagsKept) {
  // With flag 4 the number 2 counts the lines that follow, not satellites. Both must be skipped
  // for the search to land on the next ">" line.
  const std::string text = kObs3Head +
                           "> 2021 09 22 06 30  0.0000000  4  2\n" +
                           hl("event comment", "COMMENT") + hl("event comment 2", "COMMENT") +
                           "> 2021 09 22 06 30  1.0000000  1  1\n" +
                           "G05" + f3(20000000.123) + f3(105000000.456, 1) + f3(45.25) + "\n";
  const Result r = decode_text(text);
  ASSERT_EQ(r.epochs.size(), 1u);
  const Epoch &e = r.epochs[0];
  EXPECT_EQ(e.flag, 1);  // power failure flag handed over with the epoch
  ASSERT_EQ(e.sats.size(), 1u);
  const Sat &s = e.sats[0];
  EXPECT_EQ(s.head.prn, 5);
  // Bit 0 stands for slot 0. Code, phase and strength of 1C share that one slot, so three fields
  // count as one signal.
  EXPECT_EQ(s.head.sig_mask, 1);
  EXPECT_EQ(s.head.nsig, 1);
  EXPECT_DOUBLE_EQ(s.sig[0].pr, 20000000.123);
  EXPECT_DOUBLE_EQ(s.sig[0].cp, 105000000.456);
  EXPECT_EQ(s.sig[0].lli, 1);
  // Strength is kept in quarters of a dB-Hz: 45.25 * 4 = 181.
  EXPECT_EQ(s.sig[0].snr, 181);  // 45.25 dB-Hz
  EXPECT_EQ(s.sig[0].code, 1);
}

TEST(RinexObsRecords, BlankAndZeroFieldsLeaveSlotsEmpty) {
  // G05 has blanks and a written 0.000, and both count as missing. X01 does carry a value but is
  // dropped for its identifier, so nothing is left to store.
  const std::string text = kObs3Head + "> 2021 09 22 06 30  0.0000000  0  2\n" +
                           "G05" + f3(0.0) + "         0.000  " + f3(0.0) + "\n" +
                           "X01" + f3(1.0) + "\n" +  // no valid satellite number
                           "> 2021 09 22 06 30  1.0000000  0  1\n" +
                           "G07" + f3(21000000.0) + "\n";
  const Result r = decode_text(text);
  // The first epoch stores nothing and gives no record; the next call reads the next epoch.
  ASSERT_EQ(r.epochs.size(), 1u);
  EXPECT_EQ(r.epochs[0].sats[0].head.prn, 7);
}

TEST(RinexObsRecords, CapacityDropsFurtherSatellites) {
  std::string text = kObs3Head + "> 2021 09 22 06 30  0.0000000  0  5\n";
  for (int i = 1; i <= 5; ++i) text += "G0" + std::to_string(i) + f3(20000000.0 + i) + "\n";
  text += "> 2021 09 22 06 30  1.0000000  0  1\nG09" + f3(1e7) + "\n";
  // Room for three satellites while the epoch lists five.
  const Result r = decode_file(text_file(text), 3);
  ASSERT_EQ(r.epochs.size(), 2u);
  EXPECT_EQ(r.epochs[0].sats.size(), 3u);
  // Finding G09 here shows that the lines of the two dropped satellites were still consumed.
  // Otherwise the reader would be out of step at the next epoch.
  EXPECT_EQ(r.epochs[1].sats[0].head.prn, 9);
}

TEST(RinexObsRecords, EndInsideAnEpochDropsIt) {
  // The epoch line announces two satellites but one follows. The complete G05 is given up as well,
  // because an epoch is handed over whole or not at all.
  const std::string text = kObs3Head + "> 2021 09 22 06 30  0.0000000  0  2\nG05" + f3(2e7) + "\n";
  const Result r = decode_text(text);
  EXPECT_TRUE(r.epochs.empty());
  ASSERT_FALSE(r.errors.empty());
  // A normal end of file reports this same code, so the empty epoch list above is what shows the
  // loss.
  EXPECT_EQ(r.errors.back(), MQCODEC_ERR_CONTENT);
}

TEST(RinexObsRecords, Rinex2PseudorangePairs) {
  const std::string head = version_line("     2.11", 'O', 'G') +
                           hl("     4    C1    P1    L1    L2", "# / TYPES OF OBSERV") + kEnd;
  // Same 16-column layout as f3(), with the LLI and strength columns left blank.
  auto field = [](double v) {
    char b[20];
    if (v == 0.0) return std::string(16, ' ');
    snprintf(b, sizeof b, "%14.3f  ", v);
    return std::string(b);
  };
  // A RINEX 2 epoch line has a two-digit year and lists its satellites right behind the count. The
  // value lines therefore carry no identifier and are matched by order.
  const std::string text = head + " 21  9 22  6 30  0.0000000  0  2G05G07\n" +
                           field(21000000.5) + field(21000000.25) + field(110000000.0) + field(85000000.0) + "\n" +
                           field(22000000.5) + field(0.0) + field(115000000.0) + field(0.0) + "\n";
  const Result r = decode_text(text);
  ASSERT_EQ(r.epochs.size(), 1u);
  ASSERT_EQ(r.epochs[0].sats.size(), 2u);
  const Sat &a = r.epochs[0].sats[0];
  // Both present: P1 (higher GPS priority) in slot 0, C1 in slot 6.
  EXPECT_DOUBLE_EQ(a.sig[0].pr, 21000000.25);
  // The code number tells the trackings apart: 2 for 1P here, 1 for 1C below.
  EXPECT_EQ(a.sig[0].code, 2);
  EXPECT_DOUBLE_EQ(a.sig[6].pr, 21000000.5);
  EXPECT_DOUBLE_EQ(a.sig[1].cp, 85000000.0);  // L2 is read
  const Sat &b = r.epochs[0].sats[1];
  // P1 blank: C1 takes slot 0.
  EXPECT_DOUBLE_EQ(b.sig[0].pr, 22000000.5);
  EXPECT_EQ(b.sig[0].code, 1);
  // L2 is blank, so bit 1 is clear, and C1 has moved down to slot 0, so slot 6 is unused too.
  EXPECT_EQ(b.head.sig_mask, 1);
}

TEST(RinexObsRecords, Rinex2ContinuationLinesAndManySatellites) {
  std::string head = version_line("     2.11", 'O', 'M') +
                     hl("     6    C1    L1    L2    P2    S1", "# / TYPES OF OBSERV");
  // Six characters replace six blanks, which adds the sixth type and leaves the label at column
  // 60.
  head.replace(head.find("S1") + 2, 6, "    S2");
  head += kEnd;
  std::string text = head + " 21  9 22  6 30  0.0000000  0 13";
  // Twelve identifiers fill the epoch line. The thirteenth goes on a continuation line, behind
  // blanks that put it in the column where the list began.
  for (int i = 1; i <= 12; ++i) text += (i < 10 ? "G0" : "G") + std::to_string(i);
  text += "\n                                R01\n";
  for (int i = 1; i <= 13; ++i) {
    char l1[128], l2[64];
    // Five fields of 16 columns make 80, the full width of a RINEX 2 line, so the sixth value
    // needs a line of its own. Each satellite takes two lines.
    snprintf(l1, sizeof l1, "%14.3f  %14.3f  %14.3f  %14.3f  %14.3f  \n", 2e7 + i, 1e8 + i, 8e7 + i, 2e7 + i + 0.5, 40.0 + i);
    snprintf(l2, sizeof l2, "%14.3f  \n", 30.0 + i);
    text += std::string(l1) + l2;
  }
  const Result r = decode_text(text);
  ASSERT_EQ(r.epochs.size(), 1u);
  ASSERT_EQ(r.epochs[0].sats.size(), 13u);
  const Sat &g12 = r.epochs[0].sats[11];
  EXPECT_EQ(g12.head.prn, 12);
  EXPECT_DOUBLE_EQ(g12.sig[1].pr, 2e7 + 12.5);
  // S2 comes from the satellite's second line: 30 + 12 = 42 dB-Hz, times four. A reader that
  // missed the continuation would have no strength here.
  EXPECT_EQ(g12.sig[1].snr, 4 * 42);
  const Sat &r01 = r.epochs[0].sats[12];
  EXPECT_EQ(r01.head.sys, MQCODEC_SYSID_GLO);
  EXPECT_DOUBLE_EQ(r01.sig[0].pr, 2e7 + 13);
}

TEST(RinexSlots, BestCodePerFrequencyThenTwoExtras) {
  // The empty string ends the list, so nine codes are counted.
  const char list[][4] = {"C1C", "L1C", "C1W", "C2W", "L2W", "C2L", "L2L", "C5Q", "C1L", ""};
  mqcodec_rnxsigtab t;
  decode_obsdata_rnx(304, MQCODEC_SYS_GPS, list, &t);
  ASSERT_EQ(t.n, 9);
  // GPS band 1 prefers C over W; band 2 W over L.
  EXPECT_EQ(t.slot[0], 0);
  // L1C follows C1C into slot 0, because types with the same band and attribute share a slot.
  EXPECT_EQ(t.slot[1], 0);
  EXPECT_EQ(t.slot[2], 6);  // 1W: first extra
  EXPECT_EQ(t.slot[3], 1);
  EXPECT_EQ(t.slot[5], 7);  // 2L: second extra
  EXPECT_EQ(t.slot[6], 7);
  EXPECT_EQ(t.slot[7], 2);
  // 1L would be a third tracking of band 1, but 1W and 2L have already taken the two extra slots,
  // 6 and 7. With -1 the column has no place to be stored.
  EXPECT_EQ(t.slot[8], -1);  // no slot left
  // Kind tells the measurement types apart within a slot; 1 is carrier phase.
  EXPECT_EQ(t.kind[1], 1);
  // Galileo E5b (band 7) is frequency index 3, E6 (band 6) index 5.
  const char gal[][4] = {"C7Q", "C6C", "C8Q", ""};
  decode_obsdata_rnx(304, MQCODEC_SYS_GAL, gal, &t);
  EXPECT_EQ(t.freq[0], 3);
  EXPECT_EQ(t.freq[1], 5);
  EXPECT_EQ(t.freq[2], 4);
}

// ---------------------------------------------------------------------------------------------
// Navigation records.

namespace {

std::string n19(double v) {
  char b[32];
  // Twelve decimals with exponent take 18 characters, and the 19th column holds a blank or the
  // minus sign. Neighbouring fields can touch, so they are read by column.
  snprintf(b, sizeof b, "%19.12E", v);
  return b;
}

// A RINEX 3 Kepler record with the given toc text, toes, week and transmission time.
std::string kepler3(const std::string &id, const std::string &toc, double toes, double week, double ttr) {
  std::string s = id + " " + toc + n19(1e-5) + n19(1e-12) + n19(0) + "\n";
  // Values go out four per line. The arguments land at toes = v[8], first on the third orbit line,
  // week = v[18], third on the fifth, and ttr = v[24], first on the last.
  const double v[28] = {26, 43.1, 4.4e-9, 2.26, 2.2e-6, 7e-3, 7.4e-6, 5153.6, toes, -9e-8, 0.75,
                        -7e-8, 0.97, 240.7, 0.63, -8e-9, 5.7e-10, 1, week, 0, 2.0, 0, 5.6e-9, 26,
                        ttr, 4, 0, 0};
  for (int l = 0; l < 7; ++l) {
    s += "    ";
    for (int k = 0; k < 4; ++k) s += n19(v[4 * l + k]);
    s += "\n";
  }
  return s;
}

}  // namespace

TEST(RinexNavRecords, ToeOfTheNextWeekMovesForward) {
  const std::string text = version_line("     3.04", 'N', 'G') + kEnd +
                           kepler3("G01", "2021 09 25 23 00 00", 0.0, 2176, 597600.0);
  const Result r = decode_text(text);
  ASSERT_EQ(r.ephs.size(), 1u);
  const mqcodec_eph &e = r.ephs[0];
  const mqcodec_time toc{int64_t(e.toc), 0};
  // The toc is 601200 s into the week and the toe is written as 0. Taken in the same week it would
  // lie 601200 s back, so one week of 604800 s is added, which puts it 3600 s ahead.
  EXPECT_DOUBLE_EQ(mqcodec_timediff(mqcodec_time{int64_t(e.toe), 0}, toc), 3600.0);
  // The transmission time is already near the toc, 597600 - 601200 = -3600, so it keeps its week.
  EXPECT_DOUBLE_EQ(mqcodec_timediff(mqcodec_time{int64_t(e.t_trans), 0}, toc), -3600.0);
  EXPECT_EQ(e.ura_index, 0);
  // The file gives the square root of the semi-major axis, and the record holds the square.
  EXPECT_DOUBLE_EQ(e.a, 5153.6 * 5153.6);
}

TEST(RinexNavRecords, BeidouTimesMoveToGpsTime) {
  const std::string text = version_line("     3.04", 'N', 'C') + kEnd +
                           kepler3("C10", "2021 09 22 06 00 00", 280800.0, 821, 280000.0);
  const Result r = decode_text(text);
  ASSERT_EQ(r.ephs.size(), 1u);
  const mqcodec_eph &e = r.ephs[0];
  EXPECT_EQ(r.eph_kinds[0], 128);
  EXPECT_EQ(e.week, 821);  // kept as read
  // BeiDou time runs 14 s behind GPS time, so a toc written as 06:00:00 is stored as 06:00:14.
  const double ep[6] = {2021, 9, 22, 6, 0, 14};
  EXPECT_EQ(int64_t(e.toc), mqcodec_epoch2time(ep).time);
  EXPECT_EQ(int64_t(e.toe), mqcodec_bdt2time(821, 280800.0).time + 14);
  // The record also has 26 at the end of the line before, where GPS keeps its IODC. For BeiDou
  // that value must not be used.
  EXPECT_EQ(e.iodc, 4);  // AODC from the last line
}

TEST(RinexNavRecords, Rinex2QzssPrnAndSbasRecordLengths) {
  // A RINEX 2 GPS file: PRN 95 is QZSS 195.
  std::string first = "95 21  9 22  6  0  0.0" + n19(1e-5) + n19(0) + n19(0) + "\n";
  std::string lines;
  // RINEX 2 indents orbit lines by three blanks, where RINEX 3 uses four. The checks below look at
  // the record count, kind and PRN.
  for (int l = 0; l < 7; ++l) lines += "   " + n19(l == 4 ? 2176 : 1.0) + n19(l == 2 ? 5153.6 : 0.0) + n19(0) + n19(0) + "\n";
  const Result r = decode_text(version_line("     2.11", 'N', 'G') + kEnd + first + lines);
  ASSERT_EQ(r.ephs.size(), 1u);
  // The header says GPS, so the system has to follow from the satellite number of the record
  // itself.
  EXPECT_EQ(r.eph_kinds[0], 125);
  EXPECT_EQ(r.ephs[0].prn, 195);

  // A mixed RINEX 3 file with an SBAS record of four lines between two GPS records.
  std::string sbas = "S27 2021 09 22 06 00 00" + n19(0) + n19(0) + n19(0) + "\n";
  // With its first line this makes four lines, against eight for a Kepler record. Skipping eight
  // would swallow the start of G02 and lose it.
  for (int l = 0; l < 3; ++l) sbas += "    " + n19(1) + n19(1) + n19(1) + n19(1) + "\n";
  const std::string mixed = version_line("     3.04", 'N', 'M') + kEnd +
                            kepler3("G01", "2021 09 22 06 00 00", 280800, 2176, 280000) + sbas +
                            kepler3("G02", "2021 09 22 06 00 00", 280800, 2176, 280000);
  const Result m = decode_text(mixed);
  ASSERT_EQ(m.ephs.size(), 2u);
  EXPECT_EQ(m.ephs[1].prn, 2);
}

TEST(RinexNavRecords, GlonassChannelsAndEnd) {
  // The channel is a parameter because it decides whether the record is accepted. It is written as
  // the last value of the second orbit line.
  auto glo = [](int channel) {
    std::string s = "R03 2021 09 22 06 15 00" + n19(-1e-5) + n19(1e-12) + n19(22500.0) + "\n";
    s += "    " + n19(1e4) + n19(1.0) + n19(0) + n19(0) + "\n";
    s += "    " + n19(-2e4) + n19(2.0) + n19(0) + n19(channel) + "\n";
    s += "    " + n19(1.5e4) + n19(-1.0) + n19(0) + n19(0) + "\n";
    return s;
  };
  const std::string head = version_line("     3.04", 'N', 'R') + hl("    18", "LEAP SECONDS") + kEnd;
  Result r = decode_text(head + glo(250));
  ASSERT_EQ(r.gephs.size(), 1u);
  EXPECT_EQ(r.kind_header, 153);
  // 250 is -6 written as an unsigned byte: 250 - 256 = -6.
  EXPECT_EQ(r.gephs[0].channel, -6);
  // The file holds the clock bias with the opposite sign, so -1e-5 is stored as 1e-5.
  EXPECT_DOUBLE_EQ(r.gephs[0].tau_n, 1e-5);
  // Positions are in kilometres in the file and in metres in the record: -2e4 becomes -2e7.
  EXPECT_DOUBLE_EQ(r.gephs[0].pos[1], -2e7);
  // GLONASS records are in UTC. The 18 leap seconds of the header move 06:15:00 to 06:15:18 in GPS
  // time.
  const double ep[6] = {2021, 9, 22, 6, 15, 18};
  EXPECT_EQ(int64_t(r.gephs[0].toe), mqcodec_epoch2time(ep).time);
  // Channel 14 is neither in range nor a wrapped negative number, so the whole record is refused.
  r = decode_text(head + glo(14));
  EXPECT_TRUE(r.gephs.empty());
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], -2);
  // A record cut short.
  const std::string cut = glo(1).substr(0, 200);
  // The first two lines take 81 characters each, newline included, so 200 characters end inside
  // the third line, before the channel.
  r = decode_text(head + cut);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], -2);
}
