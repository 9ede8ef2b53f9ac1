// RINEX header reader on small hand-made headers: file kinds, code lists and their defaults,
// the RINEX 2 type mapping, GLONASS slots and biases, comments.
#include <gtest/gtest.h>

#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#include "tests/codec/rinex/rinex_test_util.hpp"

using namespace rinex_test;

namespace {

// A header line: content padded to column 60, then the label.
std::string hl(const std::string &content, const std::string &label) {
  // Short content is filled with blanks and content over 60 characters is cut, so the label starts
  // at column 60 either way.
  std::string s = content;
  s.resize(60, ' ');
  return s + label + "\n";
}

// The line starts as 60 blanks and is overwritten in place, so its length holds: the version fills
// the leading columns, the file type stands at column 20 and the system letter at column 40.
std::string version_line(const std::string &version, char type, char sys) {
  std::string s(60, ' ');
  s.replace(0, version.size(), version);
  s[20] = type;
  s[40] = sys;
  return s + "RINEX VERSION / TYPE\n";
}

const std::string kEnd = hl("", "END OF HEADER");

}  // namespace

// Codes with a blank attribute, such as "L5 ", get one that depends on system and band. The
// assertions show the order of obstypes: 0 is GPS, 2 Galileo, 4 BeiDou and 5 SBAS.
TEST(RinexHeaderReader, Rinex3CodeListsAndDefaults) {
  const std::string text =
      version_line("     3.02", 'O', 'M') +
      hl("G    5 C1C L1C L5  L2  S1C", "SYS / # / OBS TYPES") +
      hl("E    2 L2  L5 ", "SYS / # / OBS TYPES") +
      hl("C    3 C1I L1I L5 ", "SYS / # / OBS TYPES") +
      hl("S    1 C1C", "SYS / # / OBS TYPES") +
      hl("  2021     3     1    12     0    0.0000000     GAL", "TIME OF FIRST OBS") + kEnd;
  const Result r = decode_text(text);
  EXPECT_EQ(r.kind_header, 151);
  // The version is held as a whole number of hundredths, so 3.02 becomes 302.
  EXPECT_EQ(r.obsh.version, 302);
  ASSERT_EQ(r.obstypes[0].size(), 5u);
  EXPECT_EQ(r.obstypes[0][2], "L5X");
  EXPECT_EQ(r.obstypes[0][3], "L2W");
  EXPECT_EQ(r.obstypes[2][0], "L2");   // Galileo band 2 keeps a blank attribute
  EXPECT_EQ(r.obstypes[2][1], "L5X");
  EXPECT_EQ(r.obstypes[4][0], "C2I");  // 3.02 BeiDou B1 is band 2
  EXPECT_EQ(r.obstypes[4][1], "L2I");
  EXPECT_EQ(r.obstypes[4][2], "L5X");
  EXPECT_TRUE(r.obstypes[5].empty());  // SBAS lists are not read
}

TEST(RinexHeaderReader, LongCodeListContinues) {
  std::string first = "G   15";
  const char *codes[15] = {"C1C", "L1C", "D1C", "S1C", "C1W", "L1W", "C2W", "L2W", "D2W",
                           "S2W", "C5Q", "L5Q", "D5Q", "S5Q", "C2L"};
  // Thirteen codes of four columns after the six-column prefix end at column 58. A fourteenth
  // would reach 62 and hl() would cut it, so the last two need a second line.
  for (int i = 0; i < 13; ++i) first += std::string(" ") + codes[i];
  // Six blanks stand where the system letter and count were. The reader must remember both from
  // the line before and append to the same list.
  std::string second = "      ";
  for (int i = 13; i < 15; ++i) second += std::string(" ") + codes[i];
  const Result r = decode_text(version_line("     3.04", 'O', 'G') +
                               hl(first, "SYS / # / OBS TYPES") +
                               hl(second, "SYS / # / OBS TYPES") + kEnd);
  ASSERT_EQ(r.obstypes[0].size(), 15u);
  EXPECT_EQ(r.obstypes[0][13], "S5Q");
  EXPECT_EQ(r.obstypes[0][14], "C2L");
}

// RINEX 2 has one type list without a system letter. It is expanded once per system, so one
// position can hold different codes: position 2 is L2P for GPS and L2X for QZSS.
TEST(RinexHeaderReader, Rinex2TypesMapToRinex3Codes) {
  const Result r = decode_text(version_line("     2.11", 'O', 'M') +
                               hl("     5    C1    L1    L2    P2    L5", "# / TYPES OF OBSERV") + kEnd);
  // This has to be an ASSERT, because the checks below index into the list and would read past the
  // end of a shorter one.
  ASSERT_EQ(r.obstypes[0].size(), 5u);
  // GPS: L2 pairs with P2 (P code tracking), L5 is band 5.
  EXPECT_EQ(r.obstypes[0][0], "C1C");
  EXPECT_EQ(r.obstypes[0][1], "L1C");
  EXPECT_EQ(r.obstypes[0][2], "L2P");
  EXPECT_EQ(r.obstypes[0][3], "C2P");
  EXPECT_EQ(r.obstypes[0][4], "L5X");
  EXPECT_EQ(r.obstypes[1][2], "L2P");  // GLONASS
  EXPECT_EQ(r.obstypes[3][2], "L2X");  // QZSS
  // BeiDou: C1 none, L1 -> L2I, L2 -> L7I, P2 none, L5 -> L6I.
  EXPECT_EQ(r.obstypes[4][0], "   ");
  EXPECT_EQ(r.obstypes[4][1], "L2I");
  EXPECT_EQ(r.obstypes[4][2], "L7I");
  EXPECT_EQ(r.obstypes[4][3], "   ");
  EXPECT_EQ(r.obstypes[4][4], "L6I");
}

TEST(RinexHeaderReader, ConvcodeTable) {
  struct Case {
    int sys;
    const char *type;
    const char *code;
  };
  // The rows pin the choices that depend on the system: C2 gives C2C for GLONASS but C2X for QZSS,
  // and L5 on GLONASS turns into band 3. A pair without a counterpart gives three blanks, not an
  // empty string.
  const Case cases[] = {
      {MQCODEC_SYS_GPS, "P1", "C1P"}, {MQCODEC_SYS_GLO, "P2", "C2P"}, {MQCODEC_SYS_GAL, "P1", "   "},
      {MQCODEC_SYS_SBS, "C1", "C1C"}, {MQCODEC_SYS_GLO, "C2", "C2C"}, {MQCODEC_SYS_QZS, "C2", "C2X"},
      {MQCODEC_SYS_GAL, "L1", "L1X"}, {MQCODEC_SYS_GAL, "C7", "C7X"}, {MQCODEC_SYS_GAL, "S8", "S8X"},
      {MQCODEC_SYS_QZS, "L6", "L6X"}, {MQCODEC_SYS_CMP, "C6", "C6X"}, {MQCODEC_SYS_SBS, "L5", "   "},
      {MQCODEC_SYS_GPS, "D2", "D2P"}, {MQCODEC_SYS_GPS, "S5", "S5X"}, {MQCODEC_SYS_GLO, "L5", "L3X"},
  };
  for (const Case &c : cases) {
    // Three characters of code plus the terminator that EXPECT_STREQ relies on.
    char out[4];
    convcode_rnx(c.sys, c.type, out, 2.11);
    EXPECT_STREQ(out, c.code) << c.sys << " " << c.type;
  }
}

TEST(RinexHeaderReader, ObservationHeaderFields) {
  std::string text = version_line("     3.04", 'O', 'M') +
                     hl("prog                runby               20210922 063000 UTC", "PGM / RUN BY / DATE") +
                     hl("SEPT", "MARKER NAME") + hl("12345", "MARKER NUMBER") +
                     hl(" -3961953.0190  3381199.0220  3668915.4170", "APPROX POSITION XYZ") +
                     hl("        1.5000        0.1000        0.2000", "ANTENNA: DELTA H/E/N") +
                     hl("     1.000", "INTERVAL") +
                     hl(" 22 R01  1 R02 -4 R03  5 R40  2", "GLONASS SLOT / FRQ #") +
                     hl(" C1C  -10.000 C1P    0.000 C2C    0.000 C2P    0.000", "GLONASS COD/PHS/BIS") +
                     hl("    18", "LEAP SECONDS") + hl("    31", "# OF SALTELLITES") +
                     hl("WIDELANE SATELLITE FRACTIONAL BIASES", "COMMENT");
  // With the widelane line in front, the header carries 121 comments, more than the 100 that are
  // kept.
  for (int i = 0; i < 120; ++i) text += hl("comment " + std::to_string(i), "COMMENT");
  const Result r = decode_text(text + kEnd);
  EXPECT_STREQ(r.obsh.marker, "SEPT");
  EXPECT_STREQ(r.obsh.markerno, "12345");
  // Just the first eight characters of "20210922 063000 UTC" are taken.
  EXPECT_STREQ(r.info.date, "20210922");
  EXPECT_DOUBLE_EQ(r.obsh.pos[1], 3381199.022);
  EXPECT_DOUBLE_EQ(r.obsh.antdel[0], 1.5);
  EXPECT_DOUBLE_EQ(r.obsh.interval, 1.0);
  EXPECT_EQ(r.obsh.leaps, 18);
  EXPECT_EQ(r.info.nsat, 31);
  // This flag is raised by the text of a COMMENT line, which is also kept as an ordinary comment.
  EXPECT_EQ(r.info.widelane, 1);
  // The table stores channel plus 8, so that 0 can mean "no entry" while channel 0 would be 8.
  // Here R01 with 1 gives 9, R02 with -4 gives 4, R03 with 5 gives 13, and the unlisted R04 stays
  // 0.
  EXPECT_EQ(r.glofrq[0], 9);
  EXPECT_EQ(r.glofrq[1], 4);
  EXPECT_EQ(r.glofrq[2], 13);
  EXPECT_EQ(r.glofrq[3], 0);
  // The biases keep the order of the header line, C1C, C1P, C2C, C2P, so the one nonzero value
  // must land at index 0.
  EXPECT_DOUBLE_EQ(r.info.glo_cpbias[0], -10.0);
  EXPECT_DOUBLE_EQ(r.info.glo_cpbias[1], 0.0);
  ASSERT_EQ(r.comments.size(), 100u);
  // Index 0 holds the widelane line, which shifts the numbered comments by one. The last one kept
  // is therefore number 98, and those after it are dropped.
  EXPECT_EQ(r.comments[99], "comment 98");
}

TEST(RinexHeaderReader, NavigationKindsBySystem) {
  struct Case {
    std::string version;
    char type;
    char sys;
    int kind;
  };
  // The system letter picks the kind for type N, and QZSS, SBAS, mixed and blank all fall back to
  // 152. Type G gives 153 even with a blank system column.
  const Case cases[] = {
      {"     2.11", 'N', ' ', 152}, {"     2.11", 'N', 'G', 155}, {"     3.04", 'N', 'E', 156},
      {"     3.04", 'N', 'C', 157}, {"     3.04", 'N', 'R', 153}, {"     2.11", 'G', ' ', 153},
      {"     3.04", 'N', 'J', 152}, {"     3.04", 'N', 'S', 152}, {"     3.04", 'N', 'M', 152},
  };
  for (const Case &c : cases) {
    // No records follow the header, so the kind can come from the version line alone.
    const Result r = decode_text(version_line(c.version, c.type, c.sys) + kEnd);
    EXPECT_EQ(r.kind_header, c.kind) << c.type << c.sys;
  }
}

TEST(RinexHeaderReader, RefusedAndUnfinishedHeaders) {
  // Unknown file type.
  Result r = decode_text(version_line("     3.04", 'M', ' ') + kEnd);
  ASSERT_FALSE(r.errors.empty());
  EXPECT_EQ(r.errors[0], MQCODEC_ERR_FORMAT);
  // A file that ends inside its header gives no header.
  r = decode_text(version_line("     3.04", 'O', 'G') + hl("x", "MARKER NAME"));
  // Kind and header are handed over once END OF HEADER is reached, so the lines read before the
  // cut leave no trace in the result.
  EXPECT_EQ(r.kind_header, 0);
  EXPECT_TRUE(r.kinds.empty());
  // Direct call on an empty file.
  mqcodec_rinexstruct s{};
  FILE *fp = text_file("");
  // A return of 0 means no header was read. The test opened the file and owns the struct, so it
  // closes and frees both itself, even after this result.
  EXPECT_EQ(mqcodec_open_rnxctr(&s, fp), 0);
  fclose(fp);
  mqcodec_rinexstruct_free(&s);
}

TEST(RinexHeaderReader, NavigationHeaderLines) {
  mqcodec_rnxnavh h{};
  char prog[21], run[21];
  // The header struct holds pointers for these two texts, so the caller supplies the storage: 20
  // columns plus a terminator.
  h.program = prog;
  h.runby = run;
  // One struct collects the results of five calls, one header line per call. The numbers use
  // Fortran's D exponent, which strtod does not accept as it stands.
  decode_navh_rnx(hl("BDSA   1.1176D-08 -1.4901D-08 -5.9605D-08  1.1921D-07", "IONOSPHERIC CORR").c_str(), 0, &h, 3.04);
  // The first two numbers touch, "...D-09-1.06...", so they must be split by column and not at
  // blanks.
  decode_navh_rnx(hl("BDUT -3.7252902985D-09-1.065814104D-14  61440 1976", "TIME SYSTEM CORR").c_str(), 0, &h, 3.04);
  decode_navh_rnx(hl("GLUT  9.3132257462E-10 1.000000000E-15 259200 2086", "TIME SYSTEM CORR").c_str(), 0, &h, 3.04);
  decode_navh_rnx(hl("    0.1211D-07  0.1490D-07 -0.5960D-07 -0.1192D-06", "ION ALPHA").c_str(), 0, &h, 2.11);
  decode_navh_rnx(hl("   0.931322574615D-09 0.888178419700D-15   503808     1976", "DELTA-UTC: A0,A1,T,W").c_str(), 0, &h, 2.11);
  EXPECT_DOUBLE_EQ(h.ion_bds[0], 1.1176e-08);
  EXPECT_DOUBLE_EQ(h.ion_bds[3], 1.1921e-07);
  EXPECT_DOUBLE_EQ(h.utc_bds[0], -3.7252902985e-09);
  EXPECT_DOUBLE_EQ(h.utc_bds[3], 1976);
  EXPECT_DOUBLE_EQ(h.utc_glo[0], 9.3132257462e-10);
  // Index 2 is the time of week. The GLUT line carries 259200 there, but it is not stored for
  // GLONASS.
  EXPECT_DOUBLE_EQ(h.utc_glo[2], 0.0);
  EXPECT_DOUBLE_EQ(h.ion_gps[0], 0.1211e-07);
  EXPECT_DOUBLE_EQ(h.utc_gps[0], 0.931322574615e-09);
  EXPECT_DOUBLE_EQ(h.utc_gps[2], 503808);
  // Each call sets the version from its last argument, so the 2.11 of the final call replaces the
  // earlier 304.
  EXPECT_EQ(h.version, 211);
}
