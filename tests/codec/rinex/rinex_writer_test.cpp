// RINEX writers: line layouts of the headers and bodies, the navigation number format, the
// URA table, the room rule and the error codes.
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "codec/common/satellite.h"
#include "codec/object/message_records.h"
#include "codec/rinex/rinex.h"

namespace {

// Lines split at CR LF; a text that ends with CR LF ends with an empty element.
std::vector<std::string> lines_of(const char *buf, int len) {
  // A negative length, which is a writer's error code, is treated as empty text and gives one
  // empty element. "A", CR LF, "B", CR LF gives "A", "B" and "".
  std::vector<std::string> out;
  const std::string s(buf, len > 0 ? len : 0);
  size_t at = 0;
  while (true) {
    const size_t end = s.find("\r\n", at);
    if (end == std::string::npos) {
      out.push_back(s.substr(at));
      return out;
    }
    out.push_back(s.substr(at, end - at));
    at = end + 2;
  }
}

// Selects all satellites and codes but leaves the type lists empty, so a test adds them with
// set_types. The start and end times stay zero, which means no time window.
mqcodec_rnxopt obs_options(int version, uint32_t mask) {
  mqcodec_rnxopt o{};
  o.version = version;
  o.sysmask = mask;
  memset(o.satsel, 1, sizeof o.satsel);
  memset(o.codemask, '1', sizeof o.codemask);
  return o;
}

// si is the list position: 0 GPS, 1 GLONASS, 2 Galileo, 3 QZSS, 4 BeiDou, 5 SBAS. A type is cut to
// three characters.
void set_types(mqcodec_rnxopt &o, int si, std::vector<const char *> types) {
  o.nobs[si] = static_cast<int>(types.size());
  for (size_t i = 0; i < types.size(); ++i) snprintf(o.obstype[si][i], 4, "%s", types[i]);
}

// Returns the first line whose label starts at offset 60, where RINEX header labels begin. The
// length test must come first, because compare throws when the offset lies beyond the end of the
// line. The result points into lines, so that vector has to outlive its use.
const std::string *find_label(const std::vector<std::string> &lines, const std::string &label) {
  for (const auto &l : lines)
    if (l.size() >= 60 && l.compare(60, std::string::npos, label) >= 0 && l.find(label, 60) == 60) return &l;
  return nullptr;
}

// A zeroed output buffer of the size the writers work with, held on the heap.
struct Buffer {
  std::vector<char> b = std::vector<char>(MQCODEC_RNX_BUF, 0);
  char *p() { return b.data(); }
};

}  // namespace

TEST(RinexNumbers, NavigationNumberFormat) {
  struct Case {
    double v;
    const char *text;
  };
  // A number takes 19 characters: sign or blank, one digit, point, 12 decimals, D and a signed
  // two-digit exponent. The value -1e-16 becomes a zero that keeps its minus sign. The last case
  // rounds up to 10.000000000000, so the carry has to move into the exponent and give
  // 1.000000000000D+01.
  const Case cases[] = {
      {1234.5, " 1.234500000000D+03"}, {0.0, " 0.000000000000D+00"}, {-1e-16, "-0.000000000000D+00"},
      {-2.5e-9, "-2.500000000000D-09"}, {9.9999999999999, " 1.000000000000D+01"},
  };
  for (const Case &c : cases) {
    char buf[64] = {};
    int32_t pos = 0;
    EXPECT_EQ(outnavf_buf(buf, &pos, c.v), 0);
    EXPECT_EQ(pos, 19);
    EXPECT_STREQ(buf, c.text) << c.v;
  }
  Buffer b;
  // Starting at 20461, the 19 characters would end at 20480, and the writer refuses. It sets pos
  // to -1, and a call that finds pos at -1 fails again, so a failure within a row of numbers is
  // still visible after the last one.
  int32_t pos = 20461;
  EXPECT_EQ(outnavf_buf(b.p(), &pos, 1.0), -1);
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(outnavf_buf(b.p(), &pos, 1.0), -1);
}

TEST(RinexNumbers, UraTable) {
  // An accuracy equal to a table limit takes the index of that limit, and anything above it takes
  // the next: 2.4 gives 0 and 2.41 gives 1. Beyond the last limit, 6144, the index is 15.
  EXPECT_EQ(mqcodec_uraindex(2.4), 0);
  EXPECT_EQ(mqcodec_uraindex(2.41), 1);
  EXPECT_EQ(mqcodec_uraindex(6.85), 3);
  EXPECT_EQ(mqcodec_uraindex(6144.0), 14);
  EXPECT_EQ(mqcodec_uraindex(6144.1), 15);
  EXPECT_EQ(mqcodec_uraindex(0.0), 0);
}

TEST(RinexNumbers, SatelliteIdentifiers) {
  char id[8];
  EXPECT_EQ(satid_rnx(mqcodec_satno(MQCODEC_SYS_GPS, 5), id), 1);
  EXPECT_STREQ(id, "G05");
  // Identifiers have two digits, so QZSS numbers are written less 192 (193 is J01) and SBAS
  // numbers less 100 (120 is S20).
  satid_rnx(mqcodec_satno(MQCODEC_SYS_QZS, 193), id);
  EXPECT_STREQ(id, "J01");
  satid_rnx(mqcodec_satno(MQCODEC_SYS_SBS, 120), id);
  EXPECT_STREQ(id, "S20");
  satid_rnx(mqcodec_satno(MQCODEC_SYS_CMP, 60), id);
  EXPECT_STREQ(id, "C60");
  // Satellite numbers run from 1 to 186, so 0 and 187 are the nearest values outside, and both
  // return 0.
  EXPECT_EQ(satid_rnx(0, id), 0);
  EXPECT_EQ(satid_rnx(187, id), 0);
}

TEST(RinexHeaderWriter, Rinex302GpsObservationHeader) {
  mqcodec_rnxopt o = obs_options(302, MQCODEC_SYS_GPS);
  set_types(o, 0, {"C1C", "L1C", "D1C", "S1C"});
  mqcodec_rnxobsh h{};
  char prog[21] = "orbilink", run[21] = "test";
  h.program = prog;
  h.runby = run;
  h.interval = 0.0;
  Buffer b;
  const int n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  ASSERT_GT(n, 0);
  const auto lines = lines_of(b.p(), n);
  // The last element is the empty text after the final CR LF, so the loop stops before it. The
  // other lines must fill all 80 columns.
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 80u) << lines[i];
  EXPECT_EQ(lines[0].substr(0, 9), "     3.02");
  EXPECT_EQ(lines[0].substr(20, 16), "OBSERVATION DATA");
  EXPECT_EQ(lines[0].substr(40, 6), "G: GPS");
  const std::string *types = find_label(lines, "SYS / # / OBS TYPES");
  ASSERT_NE(types, nullptr);
  // The system letter and the count take 6 columns and each type takes 4, so four types end at
  // column 22. The remaining 38 blanks reach the label at column 60.
  EXPECT_EQ(types->substr(0, 22), "G    4 C1C L1C D1C S1C");
  EXPECT_EQ(types->substr(22, 38), std::string(38, ' '));
  ASSERT_NE(find_label(lines, "SYS / PHASE SHIFT"), nullptr);
  const std::string *cpb = find_label(lines, "GLONASS COD/PHS/BIS");
  // The GLONASS bias line is expected here although the file is limited to GPS; its values are
  // zero.
  ASSERT_NE(cpb, nullptr);
  EXPECT_EQ(cpb->substr(0, 52), " C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000");
  EXPECT_EQ(find_label(lines, "INTERVAL")->substr(0, 10), "     0.000");
  // A zero position is blank.
  EXPECT_EQ(find_label(lines, "APPROX POSITION XYZ")->substr(0, 60), std::string(60, ' '));
  EXPECT_EQ(lines.back(), "");  // text ends with CR LF
}

TEST(RinexHeaderWriter, ListsOfEverySystemAndTheirRules) {
  mqcodec_rnxopt o = obs_options(302, 255);
  // A line holds 13 types, so the fourteenth, L2L, goes to a continuation line that starts with
  // blanks in place of the system letter and count.
  std::vector<const char *> many = {"C1C", "L1C", "D1C", "S1C", "C2W", "L2W", "D2W",
                                    "S2W", "C5Q", "L5Q", "D5Q", "S5Q", "C2L", "L2L"};
  set_types(o, 0, many);
  set_types(o, 3, {"C1C"});
  set_types(o, 4, {"C2I", "L2I"});
  mqcodec_rnxobsh h{};
  Buffer b;
  int n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  auto lines = lines_of(b.p(), n);
  std::vector<std::string> lists;
  for (const auto &l : lines)
    if (l.find("SYS / # / OBS TYPES") == 60) lists.push_back(l);
  // Two lines for GPS and one each for QZSS and BeiDou. Systems without types get no line,
  // although the mask selects them.
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists[0].substr(0, 6), "G   14");
  EXPECT_EQ(lists[1].substr(0, 10), "       L2L");
  EXPECT_EQ(lists[1].substr(10, 50), std::string(50, ' '));
  EXPECT_EQ(lists[2].substr(0, 10), "J    1 C1C");
  EXPECT_EQ(lists[3].substr(0, 14), "C    2 C1I L1I");  // B1I was band 1 up to 3.02
  o.version = 304;
  n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  lines = lines_of(b.p(), n);
  bool c2i = false;
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
  for (const auto &l : lines) c2i |= l.rfind("C    2 C2I L2I", 0) == 0;
  EXPECT_TRUE(c2i);

  // RINEX 2 with every system: one list of the types of every system, mixed system text.
  o = obs_options(211, 255);
  set_types(o, 0, {"C1", "L1", "L2", "P2"});
  // C1 is in both lists but appears once in the merged one. Types keep the order in which they are
  // first met, so P1 comes last; five types of 6 columns after a 6-column count end at 36.
  set_types(o, 1, {"C1", "P1"});
  n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  lines = lines_of(b.p(), n);
  EXPECT_EQ(lines[0].substr(40, 9), "M (MIXED)");
  const std::string *types = find_label(lines, "# / TYPES OF OBSERV");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->substr(0, 36), "     5    C1    L1    L2    P2    P1");
  ASSERT_NE(find_label(lines, "WAVELENGTH FACT L1/2"), nullptr);
  EXPECT_EQ(find_label(lines, "SYS / PHASE SHIFT"), nullptr);
}

TEST(RinexHeaderWriter, ErrorsAndLimits) {
  mqcodec_rnxopt o = obs_options(304, 1);
  set_types(o, 0, {"C1C"});
  mqcodec_rnxobsh h{};
  Buffer b;
  h.interval = -1.0;
  EXPECT_EQ(mqcodec_outrnxobsh_buf(b.p(), &o, &h), -2);
  // NaN compares false with everything, so a bare test for a negative interval would let it pass;
  // it must give the same error as -1.
  h.interval = NAN;
  EXPECT_EQ(mqcodec_outrnxobsh_buf(b.p(), &o, &h), -2);
  h.interval = 1.0;
  // One row more than MQCODEC_RNX_MAXCOMMENT.
  std::vector<char> comments(MQCODEC_RNX_MAXCOMMENT * MQCODEC_RNX_COMMENT + MQCODEC_RNX_COMMENT, 0);
  h.comment = reinterpret_cast<char(*)[MQCODEC_RNX_COMMENT]>(comments.data());
  h.ncomment = 101;
  EXPECT_EQ(mqcodec_outrnxobsh_buf(b.p(), &o, &h), -1);
  // The second comment stays empty and gets no line, so three comments give two COMMENT lines.
  h.ncomment = 3;
  snprintf(h.comment[0], 61, "first");
  snprintf(h.comment[2], 61, "third");
  int n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  int count = 0;
  for (const auto &l : lines_of(b.p(), n)) count += l.find("COMMENT") == 60;
  EXPECT_EQ(count, 2);
  // A position component of 1e9 m is not a position: the whole field is blank.
  h.pos[0] = 1e9;
  h.pos[1] = 2.0;
  h.pos[2] = 3.0;
  n = mqcodec_outrnxobsh_buf(b.p(), &o, &h);
  // The field is three numbers of 14 columns. One bad component blanks all 42, although the other
  // two would be printable.
  EXPECT_EQ(find_label(lines_of(b.p(), n), "APPROX POSITION XYZ")->substr(0, 42), std::string(42, ' '));
}

TEST(RinexHeaderWriter, NavigationHeaders) {
  mqcodec_rnxnavopt o{};
  o.version = 304;
  o.sysmask = 255;
  o.outiono = o.outtime = o.outleaps = 1;
  memset(o.satsel, 1, sizeof o.satsel);
  mqcodec_rnxnavh h{};
  h.ion_gps[4] = 9.8304e4;  // beta only
  h.ion_gal[0] = 124.8;
  h.ion_gal[3] = 7.0;
  h.utc_gps[0] = -3.7252902985e-09;
  h.leaps = 18;
  Buffer b;
  // Kind 155 makes a GPS header even though the mask selects all systems, so the Galileo
  // ionosphere values must not appear. The GPS alpha values are all zero, and their line is left
  // out.
  int n = mqcodec_outrnxnavh(b.p(), &o, &h, 155);
  auto lines = lines_of(b.p(), n);
  EXPECT_EQ(lines[0].substr(20, 16), "N: GNSS NAV DATA");
  EXPECT_EQ(lines[0].substr(40, 6), "G: GPS");
  int gpsa = 0, gpsb = 0, gal = 0;
  for (const auto &l : lines) {
    gpsa += l.rfind("GPSA", 0) == 0;
    gpsb += l.rfind("GPSB", 0) == 0;
    gal += l.rfind("GAL ", 0) == 0;
  }
  EXPECT_EQ(gpsa, 0);
  EXPECT_EQ(gpsb, 1);
  EXPECT_EQ(gal, 0);  // not a Galileo file
  n = mqcodec_outrnxnavh(b.p(), &o, &h, 152);
  lines = lines_of(b.p(), n);
  for (const auto &l : lines) {
    if (l.rfind("GAL ", 0) == 0) {
      // Three coefficients of 12 columns follow a 5-column name, so the fourth field starts at 5 +
      // 36 = 41. It is written as zero even though ion_gal[3] is 7.
      EXPECT_EQ(l.substr(41, 12), "  0.0000E+00");
    }
  }
  const std::string *ls = find_label(lines, "LEAP SECONDS");
  ASSERT_NE(ls, nullptr);
  EXPECT_EQ(ls->substr(0, 6), "    18");
  // The leap second range is checked only while the line is to be written: 256 fails with outleaps
  // set and passes once it is cleared. The version 2 header further down succeeds for the same
  // reason, as h.leaps is still 256.
  h.leaps = 256;
  EXPECT_EQ(mqcodec_outrnxnavh(b.p(), &o, &h, 152), -2);
  o.outleaps = 0;
  EXPECT_GT(mqcodec_outrnxnavh(b.p(), &o, &h, 152), 0);
  o.version = 0;
  // Version 0 stands for options that were not set, which has an error code of its own.
  EXPECT_EQ(mqcodec_outrnxnavh(b.p(), &o, &h, 152), MQCODEC_ERR_RNX_OPTIONS);
  mqcodec_rnxgnavh g{};
  EXPECT_EQ(mqcodec_outrnxgnavh(b.p(), &o, &g), MQCODEC_ERR_RNX_OPTIONS);
  o.version = 211;
  n = mqcodec_outrnxgnavh(b.p(), &o, &g);
  lines = lines_of(b.p(), n);
  EXPECT_EQ(lines[0].substr(20, 16), "GLONASS NAV DATA");
  // Version 2 GPS header with ionosphere and UTC lines.
  o.outiono = o.outtime = 1;
  n = mqcodec_outrnxnavh(b.p(), &o, &h, 155);
  lines = lines_of(b.p(), n);
  EXPECT_EQ(lines[0].substr(20, 15), "N: GPS NAV DATA");
  ASSERT_NE(find_label(lines, "ION BETA"), nullptr);
  // Three blank columns come before the first 19-character number, so it ends at column 22.
  EXPECT_EQ(find_label(lines, "DELTA-UTC: A0,A1,T,W")->substr(0, 22), "   -3.725290298500D-09");
}

TEST(RinexBodyWriter, Rinex3And2Epochs) {
  nvxlib_gnss_obs obs{};
  gnss_obs_per_sat sats[13]{};
  gnss_obs_per_sig sigs[13][8]{};
  const double ep[6] = {2021, 9, 22, 6, 30, 1.5};
  obs.time = mqcodec_epoch2time(ep);
  obs.sat = sats;
  obs.nsat = 2;
  for (int i = 0; i < 13; ++i) {
    sats[i].sys = MQCODEC_SYSID_GPS;
    // The first two satellites are G05 and G12, and the thirteenth, at i = 12, is G13, the one
    // that the long version 2 epoch looks for.
    sats[i].prn = static_cast<uint8_t>(i == 0 ? 5 : i == 1 ? 12 : i + 1);
    sats[i].sig = sigs[i];
    sigs[i][0].code = 1;  // 1C
    sigs[i][0].pr = 2e7 + i;
    sigs[i][0].cp = 1.05e8 + i;
    sigs[i][0].snr = 181;
  }
  mqcodec_rnxopt o = obs_options(304, 255);
  set_types(o, 0, {"C1C", "L1C", "S1C", "C2W"});
  Buffer b;
  int n = mqcodec_outrnxobsb(b.p(), &o, &obs, obs.nsat, 0);
  auto lines = lines_of(b.p(), n);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "> 2021  9 22  6 30  1.5000000  0  2");
  EXPECT_EQ(lines[1].substr(0, 3), "G05");
  // An observation takes 16 columns: a value of 14 with three decimals and two flag columns, blank
  // here. After the 3-column identifier the types start at 3, 19, 35 and 51.
  EXPECT_EQ(lines[1].substr(3, 16), "  20000000.000  ");
  // 181 quarters of a dB-Hz are 45.250.
  EXPECT_EQ(lines[1].substr(35, 16), "        45.250  ");
  EXPECT_EQ(lines[1].substr(51), std::string(16, ' '));  // C2W absent: blank
  EXPECT_EQ(lines[2].substr(0, 3), "G12");

  o = obs_options(211, 255);
  set_types(o, 0, {"C1", "L1"});
  n = mqcodec_outrnxobsb(b.p(), &o, &obs, obs.nsat, 0);
  lines = lines_of(b.p(), n);
  // Version 2 uses a two-digit year and lists the satellites on the epoch line itself, so the
  // observation line below carries no identifier.
  EXPECT_EQ(lines[0], " 21  9 22  6 30  1.5000000  0  2G05G12");
  EXPECT_EQ(lines[1], "  20000000.000   105000000.000  ");
  EXPECT_EQ(lines.back(), "");

  obs.nsat = 13;
  n = mqcodec_outrnxobsb(b.p(), &o, &obs, obs.nsat, 0);
  lines = lines_of(b.p(), n);
  // The epoch line has room for 12 satellites; the thirteenth goes to a second line after 32
  // blanks.
  EXPECT_EQ(lines[1].substr(0, 35), std::string(32, ' ') + "G13");

  // Selection: a system outside the mask is left out of the count.
  sats[1].sys = MQCODEC_SYSID_GAL;
  obs.nsat = 2;
  o = obs_options(304, MQCODEC_SYS_GPS);
  set_types(o, 0, {"C1C"});
  n = mqcodec_outrnxobsb(b.p(), &o, &obs, 2, 0);
  EXPECT_EQ(lines_of(b.p(), n)[0].substr(32), "  1");
  // Back to GPS, so that the cases below are decided by the window and the options and not by the
  // system mask.
  sats[1].sys = MQCODEC_SYSID_GPS;

  // Window, empty record, unset options.
  o.tstart = mqcodec_timeadd(obs.time, 10);
  o.tend = mqcodec_timeadd(obs.time, 20);
  // The epoch lies 10 s before the window opens, which gives -2 and not an empty text. Once the
  // end time is zero the window no longer applies, although tstart is still set.
  EXPECT_EQ(mqcodec_outrnxobsb(b.p(), &o, &obs, 2, 0), -2);
  o.tend.time = 0;
  EXPECT_GT(mqcodec_outrnxobsb(b.p(), &o, &obs, 2, 0), 0);
  EXPECT_EQ(mqcodec_outrnxobsb(b.p(), &o, &obs, 0, 0), MQCODEC_ERR_CONTENT);
  o.version = 0;
  EXPECT_EQ(mqcodec_outrnxobsb(b.p(), &o, &obs, 2, 0), MQCODEC_ERR_RNX_OPTIONS);
}

TEST(RinexBodyWriter, Rinex2SignalLookup) {
  gnss_obs_per_sig sig[8]{};
  gnss_obs_per_sat sat{};
  sat.sig = sig;
  sig[0].code = mqcodec_obs2code("1C", nullptr);
  sig[1].code = mqcodec_obs2code("2W", nullptr);
  sig[2].code = mqcodec_obs2code("5Q", nullptr);
  sig[3].code = mqcodec_obs2code("2L", nullptr);
  // Zero bytes in the mask do not exclude a code; the character '0' does, as the last case shows.
  const char mask[64] = {};
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "C1", mask), 0);
  // On the second frequency P2 picks 2W in slot 1 and C2 picks 2L in slot 3, while L2 settles on
  // 2W. P1 finds nothing, because 1C does not stand in for a precise code.
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "P2", mask), 1);
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "C2", mask), 3);
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "L2", mask), 1);
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "L5", mask), 2);
  EXPECT_EQ(obsindex_rnx(211, MQCODEC_SYS_GPS, &sat, "P1", mask), -1);
  EXPECT_EQ(obsindex_rnx(304, MQCODEC_SYS_GPS, &sat, "L2L", mask), 3);
  char off[64];
  memset(off, '1', sizeof off);
  // Codes count from 1 and the mask from 0, so a code is switched off at code - 1.
  off[sig[1].code - 1] = '0';
  EXPECT_EQ(obsindex_rnx(304, MQCODEC_SYS_GPS, &sat, "C2W", off), -1);
}

TEST(RinexBodyWriter, NavigationRecords) {
  mqcodec_rnxnavopt o{};
  o.version = 304;
  o.sysmask = 255;
  memset(o.satsel, 1, sizeof o.satsel);
  mqcodec_eph e{};
  e.sys = MQCODEC_SYSID_CMP;
  e.prn = 10;
  e.week = 2100;  // a GPS week: written as BeiDou week 744
  // BeiDou time is 14 s behind GPS time, so 00:00:14 is printed as 00:00:00.
  const double ep[6] = {2020, 4, 1, 0, 0, 14};
  e.toc = static_cast<uint32_t>(mqcodec_epoch2time(ep).time);
  e.toe = e.toc;
  e.t_trans = e.toc;
  e.ura_index = 3;
  e.a = 4.2e7;
  Buffer b;
  int n = mqcodec_outrnxnavb(b.p(), &o, &e);
  auto lines = lines_of(b.p(), n);
  // Eight lines of the record and the empty element after the last CR LF.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0].substr(0, 23), "C10 2020  4  1  0  0  0");  // BeiDou time
  // Fields start at 4 + 19 k, so the third one is at 42. The week is 2100 - 1356 = 744.
  EXPECT_EQ(lines[5].substr(42, 19), " 7.440000000000D+02");
  EXPECT_EQ(lines[6].substr(4, 19), " 6.850000000000D+00");
  e.ura_index = 15;
  n = mqcodec_outrnxnavb(b.p(), &o, &e);
  // Index 15 has no accuracy in metres and is written as 32767.
  EXPECT_EQ(lines_of(b.p(), n)[6].substr(4, 19), " 3.276700000000D+04");
  o.satsel[mqcodec_satno(MQCODEC_SYS_CMP, 10) - 1] = 0;
  // A satellite that is switched off gives 0, meaning nothing was written, and not an error.
  EXPECT_EQ(mqcodec_outrnxnavb(b.p(), &o, &e), 0);

  mqcodec_geph g{};
  g.sys = MQCODEC_SYSID_GLO;
  g.prn = 3;
  g.tau_n = 1e-5;
  g.toe = e.toc;
  g.t_frame = e.toc;
  g.pos[0] = 1e7;
  g.channel = -4;
  n = mqcodec_outrnxgnavb(b.p(), &o, &g);
  lines = lines_of(b.p(), n);
  ASSERT_EQ(lines.size(), 5u);
  // The clock bias is written with its sign reversed, and below it the position goes from metres
  // to kilometres: 1e7 m becomes 1e4.
  EXPECT_EQ(lines[0].substr(23, 19), "-1.000000000000D-05");
  EXPECT_EQ(lines[1].substr(4, 19), " 1.000000000000D+04");
  // The frequency channel is the fourth field of its line, at 4 + 3 * 19 = 61.
  EXPECT_EQ(lines[2].substr(61, 19), "-4.000000000000D+00");
  o.version = 0;
  EXPECT_EQ(mqcodec_outrnxgnavb(b.p(), &o, &g), MQCODEC_ERR_RNX_OPTIONS);
}

TEST(RinexBodyWriter, RoomRuleAndMeteorological) {
  // A full buffer: an epoch of 256 satellites with 64 types each does not fit.
  static gnss_obs_per_sat sats[186]{};
  static gnss_obs_per_sig sigs[186][8]{};
  nvxlib_gnss_obs obs{};
  obs.sat = sats;
  obs.nsat = 0;
  // Takes the satellite numbers 1 to 186 in turn, so the epoch mixes the systems. nsat serves as
  // the next free position and ends as the count.
  for (int s = 1; s <= 186; ++s) {
    int prn = 0;
    const int sys = mqcodec_satsys(s, &prn);
    sats[obs.nsat].sys = static_cast<uint8_t>(mqcodec_sysid(sys));
    sats[obs.nsat].prn = static_cast<uint8_t>(prn);
    sats[obs.nsat].sig = sigs[obs.nsat];
    ++obs.nsat;
  }
  mqcodec_rnxopt o = obs_options(304, 255);
  for (int si = 0; si < 6; ++si) {
    o.nobs[si] = 64;
    // Absent values still take 16 blank columns, so a satellite needs 3 + 64 * 16 = 1027
    // characters, and 186 of them about 191,000. That must end in -1 and not in a shortened epoch.
    for (int i = 0; i < 64; ++i) snprintf(o.obstype[si][i], 4, "C1C");
  }
  std::vector<char> buf(MQCODEC_RNX_BUF, 0);
  EXPECT_EQ(mqcodec_outrnxobsb(buf.data(), &o, &obs, obs.nsat, 0), -1);

  mqcodec_rnxmete m{};
  const double ep[6] = {2021, 9, 22, 6, 30, 1};
  m.time = mqcodec_epoch2time(ep);
  m.pressure = 1013.25;
  m.temperature = 21.5;
  m.humidity = 55.0;
  int n = mqcodec_outrnxmeteb_buf(buf.data(), 211, &m);
  // The value 1013.25 is exact in binary and lies halfway between two printed values, so it rounds
  // to the even digit, 1013.2. Version 2 prints a two-digit year, version 3 a four-digit one.
  EXPECT_EQ(std::string(buf.data(), n), " 21  9 22  6 30  1 1013.2   21.5   55.0\r\n");
  n = mqcodec_outrnxmeteb_buf(buf.data(), 304, &m);
  EXPECT_EQ(std::string(buf.data(), n), " 2021  9 22  6 30  1 1013.2   21.5   55.0\r\n");
  EXPECT_EQ(mqcodec_outrnxmeteb_buf(buf.data(), 0, &m), MQCODEC_ERR_RNX_OPTIONS);
  mqcodec_rnxmeteh h{};
  char sensor[84] = {};
  h.version = 302;
  h.sensor = sensor;
  n = outrnxmeteh_buf(buf.data(), &h);
  const auto lines = lines_of(buf.data(), n);
  // Twelve header lines and the empty element after the last CR LF.
  EXPECT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0].substr(0, 9), "     3.02");
}
