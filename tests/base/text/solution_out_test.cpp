// Solution text and NMEA output against the NMEA 0183 field layout, an independently computed
// checksum and a real receiver's sentences.
#include "base/text/solution_out.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/time/time.h"

namespace {

constexpr double kD2R = M_PI / 180.0;

// XOR of the characters between '$' and '*', written out independently of the library.
std::string with_checksum(const std::string &body) {
  unsigned x = 0;
  // Starts at 1 because the dollar sign is not part of the checksum; the body passed in must end
  // before the star, which is appended here in front of two uppercase hex digits.
  for (size_t i = 1; i < body.size(); ++i) x ^= static_cast<unsigned char>(body[i]);
  char tail[8];
  snprintf(tail, sizeof tail, "*%02X\r\n", x);
  return body + tail;
}

// Keeps empty parts, so "a,,b" gives three strings. NMEA fields are found by position, and
// dropping empty ones would shift the rest. Text ending in the separator gives a last empty
// string, which the line counts below include.
std::vector<std::string> split(const std::string &s, char c) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : s) {
    if (ch == c) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  out.push_back(cur);
  return out;
}

sol make_sol(double latdeg, double londeg, double h, int stat) {
  sol s;
  // Clearing the record makes velocity, covariance, age and time zero, so a test sets just the
  // fields it is about.
  memset(&s, 0, sizeof s);
  const double pos[3] = {latdeg * kD2R, londeg * kD2R, h};
  pos2ecef(pos, s.posvel);
  s.stat = static_cast<uint8_t>(stat);
  s.ns = 9;
  return s;
}

// UTC calendar time as GPS time.
nvxlib_time utc_time(double y, double mo, double d, double hh, double mm, double ss) {
  const double ep[6] = {y, mo, d, hh, mm, ss};
  return utc2gpst(epoch2time(ep));
}

// Takes the length from the writer's return value instead of looking for a terminator. Zero and
// negative results both become an empty string.
std::string out(int n, const char *buf) { return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(); }

TEST(NmeaOut, EmptySentencesOfAnInvalidSolution) {
  // Status 0 means no solution. The sentences are still written, with their commas and a valid
  // checksum, so a receiver of the text can split them as usual; the solution lines in the loop
  // below are left out instead.
  sol s = make_sol(0, 0, 0, 0);
  char buf[256];
  EXPECT_EQ(out(outnmea_rmc(buf, sizeof buf, &s), buf), with_checksum("$GPRMC,,,,,,,,,,,,"));
  EXPECT_EQ(out(outnmea_gga(buf, sizeof buf, &s), buf), with_checksum("$GPGGA,,,,,,,,,,,,,,"));
  EXPECT_EQ(out(outnmea_gsa(buf, sizeof buf, &s, nullptr), buf), with_checksum("$GPGSA,A,1,,,,,,,,,,,,,,,"));
  EXPECT_EQ(out(outnmea_gsv(buf, sizeof buf, &s, nullptr), buf), with_checksum("$GPGSV,1,1,0,,,,,,,,,,,,,,,,"));
  solopt opt = solopt_default;
  for (int form = 0; form <= 3; ++form) {
    opt.posform = form;
    const double rb[3] = {1e6, 1e6, 1e6};
    EXPECT_EQ(outsols(buf, sizeof buf, &s, rb, &opt), 0) << form;
  }
}

TEST(NmeaOut, GgaFieldsAndQualityMapping) {
  sol s = make_sol(-33.5, -70.25, 512.25, 2);
  s.time = utc_time(2021, 7, 4, 9, 8, 7.25);
  s.age = 1.5f;
  char buf[256];
  const std::string gga = out(outnmea_gga(buf, sizeof buf, &s), buf);
  // The sign moves into the hemisphere letter: -33.5 becomes 3330.0000000,S and -70.25 becomes
  // 07015.0000000,W. The record's GPS time is written as UTC, and status 2 as quality 5.
  EXPECT_EQ(gga, with_checksum("$GPGGA,090807.25,3330.0000000,S,07015.0000000,W,5,09,1.0,512.250,M,0.000,M,1.5,"));
  // Engine status to GGA quality: fix 4, float 5, DGPS 2, single 1, PPP 3 (the precise-fix code),
  // status 7 gives 6, SBAS and others 0.
  const int table[][2] = {{1, 4}, {2, 5}, {3, 0}, {4, 2}, {5, 1}, {6, 3}, {7, 6}, {8, 0}};
  for (const auto &row : table) {
    s.stat = static_cast<uint8_t>(row[0]);
    // Field 0 is the sentence name, so the quality is field 6. The status is changed in place and
    // the rest of the sentence stays as it was.
    const auto f = split(out(outnmea_gga(buf, sizeof buf, &s), buf), ',');
    EXPECT_EQ(f[6], std::to_string(row[1])) << "stat " << row[0];
  }
}

// Longitude dddmm.mmmm keeps its leading zeros at 9 degrees W (5 digits before the point), as
// the receiver sentences of pynmeagps' captures write it ("00214.41560,W").
TEST(NmeaOut, GgaLongitudeOfOneDigitDegreesKeepsFiveDigits) {
  sol s = make_sol(38.5, -9.057826945, 100.0, 1);
  s.time = utc_time(2021, 7, 4, 9, 8, 7.0);
  char buf[256];
  const auto f = split(out(outnmea_gga(buf, sizeof buf, &s), buf), ',');
  ASSERT_GE(f.size(), 6u);
  EXPECT_EQ(f[2], "3830.0000000");
  // 0.057826945 x 60 = 3.4696167 minutes, so both the degrees (009) and the minutes (03) need
  // leading zeros.
  EXPECT_EQ(f[4], "00903.4696167");
  EXPECT_EQ(f[5], "W");
  const auto r = split(out(outnmea_rmc(buf, sizeof buf, &s), buf), ',');
  ASSERT_GE(r.size(), 7u);
  // In RMC the longitude is one field further on than in GGA, because a validity letter follows
  // the time.
  EXPECT_EQ(r[5], "00903.4696167");
}

TEST(NmeaOut, RmcSpeedCourseAndHeldCourse) {
  sol s = make_sol(10.0, 20.0, 0.0, 1);
  // The GPS clock is 18 s ahead of UTC at this date, so the stored time already falls in 2020. The
  // date 311219 below comes out only if the writer converts to UTC before splitting off the date.
  s.time = utc_time(2019, 12, 31, 23, 59, 59.994);
  double pos[3], r[3];
  ecef2pos(s.posvel, pos);
  const double enu[3] = {3.0, -4.0, 0.0};  // 5 m/s towards 143.13 degrees
  enu2ecef(pos, enu, r);
  // Velocity follows position in the same array and is in ECEF axes, so the local vector has to be
  // rotated at the solution's own position first.
  for (int i = 0; i < 3; ++i) s.posvel[3 + i] = r[i];
  char buf[256];
  auto f = split(out(outnmea_rmc(buf, sizeof buf, &s), buf), ',');
  ASSERT_GE(f.size(), 13u);
  EXPECT_EQ(f[1], "235959.99");
  EXPECT_EQ(f[2], "A");
  EXPECT_EQ(f[3], "1000.0000000");
  EXPECT_EQ(f[5], "02000.0000000");
  char want[32];
  // Speed is written in knots: 5 m/s times 1.943844 gives 9.72.
  snprintf(want, sizeof want, "%4.2f", 5.0 * 1.943844494119952);
  EXPECT_EQ(f[7], want);
  // Course runs clockwise from north, so east is the first argument of atan2 and north the second.
  // want keeps this text for the held course below.
  snprintf(want, sizeof want, "%4.2f", atan2(3.0, -4.0) * 180.0 / M_PI);
  EXPECT_EQ(f[8], want);
  EXPECT_EQ(f[9], "311219");
  // The mode letter is the last field and still has the star and checksum attached, hence the
  // one-character comparison.
  EXPECT_EQ(f[12].substr(0, 1), "D");
  // Below 1 m/s the previous course is written again.
  const double slow[3] = {0.0, 0.5, 0.0};
  enu2ecef(pos, slow, r);
  for (int i = 0; i < 3; ++i) s.posvel[3 + i] = r[i];
  s.stat = 5;
  f = split(out(outnmea_rmc(buf, sizeof buf, &s), buf), ',');
  // The new velocity points due north, so a recomputed course would be 0.00. Finding the old text
  // shows that the writer carries the course from one call to the next, which makes the order of
  // the two calls matter.
  EXPECT_EQ(f[8], want);
  EXPECT_EQ(f[12].substr(0, 1), "A");
}

// A fix of a real receiver (GPSD regression log, Trimble with DGPS), rebuilt through the
// engine's solution record, gives the same GGA and RMC fields.
TEST(NmeaOut, RebuildsARealReceiversFix) {
  std::ifstream in(std::string(ORBILINK_TEST_DATA_DIR) + "/solution/nmea-rtk-excerpt.nmea");
  ASSERT_TRUE(in.good());
  std::string gga_line, rmc_line;
  std::getline(in, gga_line);
  std::getline(in, rmc_line);
  // Cutting at the star removes the checksum and the line end, so the last field can be compared
  // like the others.
  const auto g = split(gga_line.substr(0, gga_line.find('*')), ',');
  const auto r = split(rmc_line.substr(0, rmc_line.find('*')), ',');
  ASSERT_EQ(g[0], "$GPGGA");
  ASSERT_EQ(r[0], "$GPRMC");
  // Latitude has two degree digits and longitude three; what follows is minutes. Splitting at the
  // wrong place would mix tens of minutes into the degrees. South and west make the sum negative.
  const double lat = (atof(g[2].substr(0, 2).c_str()) + atof(g[2].substr(2).c_str()) / 60.0) * (g[3] == "S" ? -1 : 1);
  const double lon = (atof(g[4].substr(0, 3).c_str()) + atof(g[4].substr(3).c_str()) / 60.0) * (g[5] == "W" ? -1 : 1);
  // The engine writes ellipsoidal heights with a zero geoid: altitude + separation.
  const double h = atof(g[9].c_str()) + atof(g[11].c_str());
  sol s = make_sol(lat, lon, h, 4);  // DGPS
  s.ns = static_cast<uint8_t>(atoi(g[7].c_str()));
  s.age = static_cast<float>(atof(g[13].c_str()));
  s.time = utc_time(2020, 3, 18, 13, 28, 20.60);
  double pos[3], v[3];
  ecef2pos(s.posvel, pos);
  // Undoes the writer's steps: knots to m/s, then the course into east (sine) and north (cosine),
  // since the angle is measured from north.
  const double speed = atof(r[7].c_str()) / 1.943844494119952, course = atof(r[8].c_str()) * kD2R;
  const double enu[3] = {speed * sin(course), speed * cos(course), 0.0};
  enu2ecef(pos, enu, v);
  for (int i = 0; i < 3; ++i) s.posvel[3 + i] = v[i];

  char buf[256];
  const std::string mine = out(outnmea_gga(buf, sizeof buf, &s), buf);
  ASSERT_EQ(mine, with_checksum(mine.substr(0, mine.find('*'))));
  const auto m = split(mine.substr(0, mine.find('*')), ',');
  ASSERT_EQ(m.size(), g.size());
  EXPECT_EQ(m[1], g[1]);                                            // time
  // One unit of the seventh decimal of a minute is about 0.2 mm on the ground, so the tolerance
  // covers the rounding through ECEF and the last printed digit.
  EXPECT_NEAR(atof(m[2].c_str()), atof(g[2].c_str()), 1e-7);        // ddmm.mmmmmmm
  EXPECT_EQ(m[3], g[3]);
  EXPECT_NEAR(atof(m[4].c_str()), atof(g[4].c_str()), 1e-7);
  EXPECT_EQ(m[5], g[5]);
  EXPECT_EQ(m[6], g[6]);                                            // quality 2
  EXPECT_EQ(m[7], g[7]);                                            // satellites
  EXPECT_EQ(m[8], g[8]);                                            // HDOP 1.0
  // The receiver splits the height into altitude and separation while the engine puts it all in
  // the altitude, so the single fields differ and their sum is compared.
  EXPECT_NEAR(atof(m[9].c_str()) + atof(m[11].c_str()), h, 5e-4);  // altitude + separation
  EXPECT_EQ(m[10], "M");
  EXPECT_EQ(m[12], "M");
  EXPECT_EQ(m[13], g[13]);                                          // age
  EXPECT_EQ(m[14], "");                                             // no station id

  const std::string rmc = out(outnmea_rmc(buf, sizeof buf, &s), buf);
  const auto q = split(rmc.substr(0, rmc.find('*')), ',');
  ASSERT_EQ(q.size(), r.size());
  EXPECT_EQ(q[1], r[1]);
  EXPECT_EQ(q[2], "A");
  EXPECT_NEAR(atof(q[3].c_str()), atof(r[3].c_str()), 1e-7);
  EXPECT_NEAR(atof(q[5].c_str()), atof(r[5].c_str()), 1e-7);
  // Two decimals round by up to 0.005, and 0.006 leaves a little room for the way there and back
  // through ECEF.
  EXPECT_NEAR(atof(q[7].c_str()), atof(r[7].c_str()), 0.006);
  EXPECT_NEAR(atof(q[8].c_str()), atof(r[8].c_str()), 0.006);
  EXPECT_EQ(q[9], r[9]);
  EXPECT_EQ(q[12], r[12]);  // mode D
}

// Holds a satellite list with room for 20 entries, created before and released after each test.
class SatList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitSsatlist(&list_, 20), 1); }
  void TearDown() override { EndSsatlist(&list_); }
  // Appends one satellite, with angles given in degrees and stored in radians. It does not check
  // the capacity of 20, so a test must not add more.
  void add(int sys, int prn, double azdeg, double eldeg, int snr, int use = 3) {
    const int sat = satno(sys, prn);
    ssat &e = list_.ssat[list_.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(sat);
    e.sys = static_cast<uint8_t>(sys);
    e.satuse = static_cast<uint8_t>(use);
    e.az = azdeg * kD2R;
    e.el = eldeg * kD2R;
    e.snr[0] = static_cast<uint8_t>(snr);
    // Satellite numbers start at 1, hence the - 1. The index table must be set before n is raised,
    // since it has to name the entry just filled.
    list_.satidx[sat - 1] = static_cast<int16_t>(list_.n);
    list_.n++;
  }
  Ssatlist list_{};
};

TEST_F(SatList, GsaAndGsvSentences) {
  add(NVX_SYS_GPS, 3, 10, 50, 180);
  add(NVX_SYS_GPS, 7, 100, 30, 160);
  add(NVX_SYS_GPS, 12, 200, 60, 172);
  // A negative azimuth must come out in the range from 0 to 360, as 330 in the sentence below.
  add(NVX_SYS_GPS, 20, -30, 20, 150);
  add(NVX_SYS_GPS, 25, 300, 10, 140, 2);  // observed, not used: any use in the solution is reported
  add(NVX_SYS_GLO, 5, 45, 40, 168);
  add(NVX_SYS_GLO, 9, 145, 35, 164);
  add(NVX_SYS_GAL, 11, 245, -5, 100);  // below the horizon: not reported
  add(NVX_SYS_GAL, 19, 45, 25, 120, 0);  // no use in the solution: not reported
  sol s = make_sol(45, 7, 300, 5);
  char buf[2048];
  const std::string gsa = out(outnmea_gsa(buf, sizeof buf, &s, &list_), buf);
  const auto lines = split(gsa, '\n');
  // Systems with nothing to report get no sentence: both Galileo satellites are left out, so there
  // is one for GPS and one for GLONASS.
  ASSERT_EQ(lines.size(), 3u);  // two sentences and the empty rest
  const std::string gp = lines[0] + "\n", gl = lines[1] + "\n";
  EXPECT_EQ(gp, with_checksum(gp.substr(0, gp.find('*'))));
  EXPECT_EQ(gl, with_checksum(gl.substr(0, gl.find('*'))));
  auto f = split(gp.substr(0, gp.find('*')), ',');
  EXPECT_EQ(f[0], "$GPGSA");
  EXPECT_EQ(f[2], "3");
  EXPECT_EQ(f[3], "03");
  // Satellites start at field 3, so the five GPS ones fill fields 3 to 7 and field 8 is the first
  // empty place. The number at the end of the sentence tells the systems apart, 1 for GPS and 2
  // for GLONASS.
  EXPECT_EQ(f[7], "25");
  EXPECT_EQ(f[8], "");
  EXPECT_EQ(f.back(), "1");
  f = split(gl.substr(0, gl.find('*')), ',');
  EXPECT_EQ(f[0], "$GLGSA");
  EXPECT_EQ(f[3], "69");  // slot 5 + 64
  EXPECT_EQ(f[4], "73");
  EXPECT_EQ(f.back(), "2");

  const std::string gsv = out(outnmea_gsv(buf, sizeof buf, &s, &list_), buf);
  const auto v = split(gsv, '\n');
  ASSERT_EQ(v.size(), 4u);  // GPS 1 and 2 of 2, GLONASS 1 of 1
  // Strengths are stored in quarters: 180 gives 45, 172 gives 43, and 150 gives 37.5, written as
  // 38. A sentence takes four satellites, so five need two sentences, both carrying the total 05.
  EXPECT_EQ(v[0] + "\n",
            with_checksum("$GPGSV,2,1,05,03,50,010,45,07,30,100,40,12,60,200,43,20,20,330,38,1"));
  // One satellite is left for the second sentence; the other three places keep their four empty
  // fields each, so the system number stays in the same position.
  EXPECT_EQ(v[1] + "\n", with_checksum("$GPGSV,2,2,05,25,10,300,35,,,,,,,,,,,,,1"));
  EXPECT_EQ(v[2] + "\n", with_checksum("$GLGSV,1,1,02,69,40,045,42,73,35,145,41,,,,,,,,,1"));
}

TEST(SolutionOut, HeaderForms) {
  solopt opt = solopt_default;
  opt.header = 0;
  opt.posform = 1;
  opt.timeform = 1;
  opt.timedigits = 3;
  char buf[1024];
  std::string h = out(outsolheads(buf, sizeof buf, &opt), buf);
  char want[512];
  // The widths are spelled out so that a changed column title or spacing shows up. With header 0
  // the result is this one line of titles and nothing else.
  snprintf(want, sizeof want, "%%  %-20s %14s %14s %14s %3s %3s %8s %8s %8s %8s %8s %8s %6s %6s\n", "GPST",
           "x-ecef(m)", "y-ecef(m)", "z-ecef(m)", "Q", "ns", "sdx(m)", "sdy(m)", "sdz(m)", "sdxy(m)", "sdyz(m)",
           "sdzx(m)", "age(s)", "ratio");
  EXPECT_EQ(h, want);
  opt.header = 1;
  opt.posform = 0;
  opt.timeform = 0;
  opt.timesys = 1;
  opt.degform = 1;
  h = out(outsolheads(buf, sizeof buf, &opt), buf);
  // With header 1 a line explaining the coordinate system and the quality codes comes before the
  // column titles.
  EXPECT_EQ(h.substr(0, h.find('\n') + 1),
            "% (lat/lon/height=WGS84/ellipsoidal,Q=1:fix,2:float,3:sbas,4:dgps,5:single,6:ppp,ns=# of satellites)\n");
  EXPECT_NE(h.find("%  UTC         "), std::string::npos);
  EXPECT_NE(h.find("latitude(d'\")"), std::string::npos);
  // This form names its last correlation column "sdue(m)", the decimal form "sdun(m)".
  EXPECT_NE(h.find("sdeu(m)  sdue(m)"), std::string::npos) << h;
  EXPECT_EQ(h.find("sdun(m)"), std::string::npos);
  opt.posform = 3;
  // NMEA output has no header, so 0 bytes are written, which is not an error.
  EXPECT_EQ(outsolheads(buf, sizeof buf, &opt), 0);
}

TEST(SolutionOut, WeekRollOverTabSeparatorAndFloatLine) {
  sol s = make_sol(35, 139, 40, 2);
  // Rounded to three digits the seconds would read 604800.000, which is the end of the week. The
  // writer has to carry into the next one and print week 2201 with 0.000.
  s.time = gpst2time(2200, 604799.9996);
  s.poscov[0] = 0.04f;
  s.poscov[1] = 0.09f;
  s.poscov[2] = 0.16f;
  s.poscov[3] = -0.01f;
  s.age = 1.25f;
  s.stdh = 0.123;
  solopt opt = solopt_default;
  opt.posform = 1;
  opt.timeform = 0;
  opt.timedigits = 3;
  // The option holds two characters, a backslash and a t, as typed in a settings file; the writer
  // turns them into one tab.
  snprintf(opt.separator, sizeof opt.separator, "\\t");
  char buf[1024];
  const std::string line = out(outsols(buf, sizeof buf, &s, nullptr, &opt), buf);
  const auto f = split(line, '\t');
  // Week and seconds, three coordinates, status and satellite count, six deviations, age and ratio
  // make 15, and a solution with status 2 carries three more here.
  ASSERT_EQ(f.size(), 18u);
  EXPECT_EQ(f[0], "2201");
  EXPECT_EQ(f[1], "     0.000");
  EXPECT_EQ(f[5], "  2");
  // The deviation is the root of the variance: 0.04 gives 0.2. A negative cross term keeps its
  // sign outside the root, so -0.01 gives -0.1 below.
  EXPECT_EQ(f[7], "  0.2000");
  EXPECT_EQ(f[10], " -0.1000");  // signed square root of the xy term
  EXPECT_EQ(f[13], "  1.25");
  EXPECT_EQ(f[14], "   0.0");
  EXPECT_EQ(f[15], " 0.123");
  double P[9], Q[9], pos[3];
  soltocov(&s, P);
  ecef2pos(s.posvel, pos);
  // Rotates the covariance to east, north and up. Elements 0 and 4 are the two horizontal
  // variances, summed before the root, and element 8 is the vertical one. The last field keeps the
  // newline because the line is split at tabs.
  covenu(pos, P, Q);
  char want[32];
  snprintf(want, sizeof want, "%6.3f", sqrt(Q[0] + Q[4]));
  EXPECT_EQ(f[16], want);
  snprintf(want, sizeof want, "%6.3f\n", sqrt(Q[8]));
  EXPECT_EQ(f[17], want);
}

TEST(SolutionOut, BufferFormsNeverWritePastTheirSize) {
  sol s = make_sol(35, 139, 40, 1);
  s.time = gpst2time(2200, 1000);
  solopt opt = solopt_default;
  char buf[512];
  const int full = outsols(buf, sizeof buf, &s, nullptr, &opt);
  ASSERT_GT(full, 0);
  // The size equal to the text's length also fails, because the terminating zero needs one byte
  // more; full + 1 is the smallest size that works.
  for (int size : {1, 10, full}) {
    char small[600];
    // The fill value marks the first byte past the given size; if it changes, the writer went too
    // far.
    memset(small, 'x', sizeof small);
    EXPECT_EQ(outsols(small, size, &s, nullptr, &opt), NVX_TEXT_NOROOM) << size;
    EXPECT_EQ(small[size], 'x');
  }
  EXPECT_EQ(outsols(buf, full + 1, &s, nullptr, &opt), full);
  EXPECT_EQ(outnmea_gga(buf, 20, &s), NVX_TEXT_NOROOM);
  prcopt po;
  memset(&po, 0, sizeof po);
  initial_opt_default(&po);
  const int n = outprcopts(buf, sizeof buf, &po);
  ASSERT_GT(n, 0);
  // The option listing follows the same rule: n characters do not fit in n bytes.
  EXPECT_EQ(outprcopts(buf, n, &po), NVX_TEXT_NOROOM);
}

TEST(SolutionOut, OptionListing) {
  prcopt po;
  memset(&po, 0, sizeof po);
  initial_opt_default(&po);
  po.mode = 3;
  po.baseline[0] = 12.5;
  po.baseline[1] = 0.01;
  po.arthres[0] = 3.0;
  // Bits 1 and 4 are listed as gps and glonass. Bit 32 adds no name to the line, so the expected
  // text ends right after glonass.
  po.navsys = 1 | 4 | 32;
  char buf[2048];
  const std::string t = out(outprcopts(buf, sizeof buf, &po), buf);
  EXPECT_NE(t.find("% pos mode  : static\n"), std::string::npos);
  EXPECT_NE(t.find("% elev mask : 8.0 deg\n"), std::string::npos);
  EXPECT_NE(t.find("% navi sys  : gps glonass\n"), std::string::npos);
  EXPECT_NE(t.find("% amb glo   : on\n"), std::string::npos);
  EXPECT_NE(t.find("% val thres : 3.0\n"), std::string::npos);
  // The length and its deviation are printed with four decimals, so 0.01 reads 0.0100.
  EXPECT_NE(t.find("% baseline  : 12.5000 0.0100 m\n"), std::string::npos);
  EXPECT_NE(t.find("% antenna2  : "), std::string::npos);
  po.mode = 99;  // outside the name table: an empty name, no overread
  EXPECT_GT(outprcopts(buf, sizeof buf, &po), 0);
}

TEST(SolutionOut, NmeaFormWritesRmcThenGgaWhenDue) {
  sol s = make_sol(35, 139, 40, 5);
  s.time = gpst2time(2200, 1000.5);
  solopt opt = solopt_default;
  opt.posform = 3;
  // An interval of 1 s lets sentences through at whole seconds: 1000.5 gives nothing, 1001.0 gives
  // RMC and then GGA in one buffer. A negative interval, set further down, turns the pair off.
  opt.nmeaint[0] = 1.0;
  char buf[512];
  EXPECT_EQ(outsols(buf, sizeof buf, &s, nullptr, &opt), 0);  // not on the 1 s grid
  s.time = gpst2time(2200, 1001.0);
  const std::string t = out(outsols(buf, sizeof buf, &s, nullptr, &opt), buf);
  EXPECT_EQ(t.substr(0, 6), "$GPRMC");
  EXPECT_NE(t.find("\r\n$GPGGA"), std::string::npos);
  opt.nmeaint[0] = -1.0;
  EXPECT_EQ(outsols(buf, sizeof buf, &s, nullptr, &opt), 0);
  opt.nmeaint[1] = 0.0;
  // The second interval governs the satellite sentences. Without a satellite list the call must
  // still not fail; in a form other than NMEA it writes nothing.
  EXPECT_GT(outsolexs(buf, sizeof buf, &s, nullptr, &opt), -1);
  opt.posform = 0;
  EXPECT_EQ(outsolexs(buf, sizeof buf, &s, nullptr, &opt), 0);
}

TEST(SolutionOut, TimeCompare) {
  sol a, b;
  memset(&a, 0, sizeof a);
  memset(&b, 0, sizeof b);
  // Both times share the whole second 10, so the order is decided by the fraction alone. A
  // comparison that cut the difference to an integer would call them equal.
  a.time = gpst2time(2200, 10.5);
  b.time = gpst2time(2200, 10.25);
  EXPECT_EQ(nvxlib_sol_time_compare(&a, &b), 1);
  EXPECT_EQ(nvxlib_sol_time_compare(&b, &a), -1);
  EXPECT_EQ(nvxlib_solstat_time_compare(&a, &a), 0);
}

}  // namespace
