// Solution text input: every written form read back, headers, NMEA, buffers and status files.
#include "base/text/solution_in.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/models/coords.h"
#include "base/text/solution_out.h"
#include "base/time/time.h"

namespace {

constexpr double kD2R = M_PI / 180.0;

// Feeds text one byte at a time, as a stream would deliver it, and returns how many solutions were
// added. -1 ends the run at once and is passed on, so the rest of the text is not read. The zero
// times and interval leave the epochs used here unfiltered; qflag goes through to the reader's
// quality filter.
int feed(const std::string &text, const solopt &opt, solbuf *sb, int qflag = 0) {
  int added = 0;
  for (char c : text) {
    const int r = inputsol(static_cast<uint8_t>(c), nvxlib_time{}, nvxlib_time{}, 0.0, qflag, &opt, sb);
    if (r == -1) return -1;
    added += r;
  }
  return added;
}

sol sample() {
  sol s;
  memset(&s, 0, sizeof s);
  const double pos[3] = {35.123456789 * kD2R, 139.987654321 * kD2R, 45.6789};
  pos2ecef(pos, s.posvel);
  // 345600 s is exactly four days into the week, and the fraction .125 is printed without loss in
  // the three time digits used below.
  s.time = gpst2time(2250, 345600.125);
  s.stat = 2;
  s.ns = 11;
  s.age = 1.5f;
  // The variances are squares of short decimals, 0.05, 0.06 and 0.07, and the cross terms signed
  // squares of 0.02, -0.03 and 0.01, so the ECEF form prints their roots with hardly any rounding.
  s.poscov[0] = 0.0025f;
  s.poscov[1] = 0.0036f;
  s.poscov[2] = 0.0049f;
  s.poscov[3] = 0.0004f;
  s.poscov[4] = -0.0009f;
  s.poscov[5] = 0.0001f;
  return s;
}

class ReadBack : public ::testing::TestWithParam<int> {};

// Each form and time form written and read back within the printed resolution.
TEST_P(ReadBack, WrittenLineReadsBack) {
  // One parameter codes two choices: 7 gives form 7 % 3 = 1 and variant 7 / 3 = 2. Variants 1 and
  // 3 use calendar time, variant 2 writes angles in degrees, minutes and seconds.
  const int form = GetParam() % 3, variant = GetParam() / 3;
  solopt opt = solopt_default;
  opt.posform = form;
  opt.timeform = variant & 1;
  opt.timesys = variant == 3 ? 2 : (variant == 1 ? 1 : 0);
  opt.degform = variant == 2 ? 1 : 0;
  opt.timedigits = 3;
  const sol s = sample();
  double rb[3];
  const double rbpos[3] = {35.1 * kD2R, 139.9 * kD2R, 10.0};
  // The baseline form is relative to this point, so the writer needs it; the test repeats the
  // subtraction and rotation itself further down.
  pos2ecef(rbpos, rb);
  char buf[1024];
  const int n = outsols(buf, sizeof buf, &s, rb, &opt);
  ASSERT_GT(n, 0);
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  ASSERT_EQ(initsolbuf(&sb, 0, 0), 1);
  ASSERT_EQ(feed(std::string(buf, n), opt, &sb), 1) << buf;
  const sol *r = getsol(&sb, 0);
  ASSERT_NE(r, nullptr);
  // Three time digits round by at most 0.5 ms, so 0.6 ms leaves a little room beyond that.
  EXPECT_NEAR(timediff(r->time, s.time), 0.0, 6e-4);
  EXPECT_EQ(r->stat, s.stat);
  EXPECT_EQ(r->ns, s.ns);
  EXPECT_FLOAT_EQ(r->age, s.age);
  // A line in the baseline form comes back as east, north and up from the reference, not as an
  // ECEF position, so the expected value is the rotated difference.
  if (form == 2) {
    double dr[3], enu[3];
    for (int i = 0; i < 3; ++i) dr[i] = s.posvel[i] - rb[i];
    ecef2enu(rbpos, dr, enu);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->posvel[i], enu[i], 1e-4);
  } else {
    // The ECEF form must return within 1e-9 m, about two steps of a double at this size (4.7e-10
    // between 2^21 and 2^22). The geodetic form gets 2 mm for the rounding of its angles and
    // height.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->posvel[i], s.posvel[i], form == 1 ? 1e-9 : 2e-3) << i;
  }
  if (form != 2) {
    // The sample's covariance is in ECEF axes. For the geodetic form the printed deviations are in
    // local axes, so this passes only if the reader turns them back.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r->poscov[i], s.poscov[i], 2e-4) << i;
  }
  freesolbuf(&sb);
}

// Range leaves out its upper end, so 0 to 11 cover the 3 forms times 4 variants once each.
INSTANTIATE_TEST_SUITE_P(FormsAndTimes, ReadBack, ::testing::Range(0, 12));

TEST(SolutionIn, RefPosHeaderAndStreamStart) {
  solopt opt = solopt_default;
  opt.posform = 1;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  EXPECT_EQ(feed("% ref pos   : -3957199.2   3310199.7   3737711.5\n", opt, &sb), 0);
  // The three numbers of the header are read according to posform: as ECEF metres here, and below
  // as latitude, longitude and height, which end up converted to ECEF in the same array. A header
  // line adds no solution.
  EXPECT_DOUBLE_EQ(sb.rb[0], -3957199.2);
  EXPECT_DOUBLE_EQ(sb.rb[2], 3737711.5);
  opt.posform = 0;
  EXPECT_EQ(feed("% ref pos   : 35.000000000  139.000000000   100.0000\n", opt, &sb), 0);
  double pos[3];
  ecef2pos(sb.rb, pos);
  EXPECT_NEAR(pos[0], 35.0 * kD2R, 1e-12);
  EXPECT_NEAR(pos[2], 100.0, 1e-6);
  // Bytes before a '$' are dropped with the line; a GGA needs a current time first.
  EXPECT_EQ(feed("abc$GPGGA,000001.00,3500.0000000,N,13900.0000000,E,4,12,1.0,50.000,M,0.000,M,1.0,*7A\r\n", opt, &sb), 0);
  // The disconnect line is the case in which the reader returns -1 instead of 0 or 1.
  EXPECT_EQ(feed("$_DISCONNECT\r\n", opt, &sb), -1);
  freesolbuf(&sb);
}

TEST(SolutionIn, GgaAfterMidnightLandsOnTheNextDay) {
  solopt opt = solopt_default;
  opt.posform = 0;
  opt.timeform = 1;
  opt.timesys = 1;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  // A GGA has a time of day but no date. This line gives the buffer its current time, just before
  // midnight UTC on 6 May.
  ASSERT_EQ(feed("2024/05/06 23:59:59.000   35.0   139.0   10.0\n", opt, &sb), 1);
  EXPECT_EQ(getsol(&sb, 0)->stat, 0);  // position alone: no status, no covariance
  EXPECT_EQ(getsol(&sb, 0)->poscov[0], 0.0f);
  sol s = sample();
  s.stat = 6;  // PPP reads back as PPP
  const double ep[6] = {2024, 5, 7, 0, 0, 1};
  // The sentence says 00:00:01. On 6 May that would lie almost 24 hours before the current time,
  // so the reader has to move it to 7 May. Text times are UTC here while stored times are GPS
  // time, hence the conversion.
  s.time = utc2gpst(epoch2time(ep));
  char buf[256];
  const int n = outnmea_gga(buf, sizeof buf, &s);
  ASSERT_GT(n, 0);
  ASSERT_EQ(feed(std::string(buf, n), opt, &sb), 1);
  const sol *r = getsol(&sb, 1);
  EXPECT_NEAR(timediff(r->time, s.time), 0.0, 1e-6);
  EXPECT_EQ(r->stat, 6);
  EXPECT_EQ(r->ns, 11);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->posvel[i], s.posvel[i], 2e-3);
  freesolbuf(&sb);
}

TEST(SolutionIn, YearsQualityFilterLongLineAndRing) {
  solopt opt = solopt_default;
  opt.timeform = 1;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  // Two-digit years fall in two centuries: 95 is read as 1995 and 05 as 2005.
  ASSERT_EQ(feed("95/01/02 03:04:05 35 139 10 1 5\n05/01/02 03:04:05 35 139 10 1 5\n", opt, &sb), 2);
  double ep[6];
  time2epoch(getsol(&sb, 0)->time, ep);
  EXPECT_EQ(ep[0], 1995);
  time2epoch(getsol(&sb, 1)->time, ep);
  EXPECT_EQ(ep[0], 2005);
  EXPECT_EQ(feed("2020/01/02 03:04:05 35 139 10 2 5\n", opt, &sb, 1), 0);  // float, filter wants fix
  EXPECT_EQ(feed("2020/01/02 03:04:05 35 139 10 1 5\n", opt, &sb, 1), 1);
  const std::string junk(5000, 'x');
  EXPECT_EQ(feed(junk, opt, &sb), 0);
  // There is no newline, so the line buffer fills up: at 4096 bytes it is decoded as it stands and
  // filling starts again, which leaves 904 of the 5000 bytes waiting.
  EXPECT_EQ(sb.nb, 5000 - 4096);  // decoded after 4096 bytes
  freesolbuf(&sb);

  // Turns the buffer into a ring of two entries; the earlier contents were released just before.
  ASSERT_EQ(initsolbuf(&sb, 1, 2), 1);
  for (int i = 0; i < 5; ++i) {
    char line[128];
    // The last number is the loop index and marks the line. Week and seconds are accepted although
    // timeform still asks for calendar time.
    snprintf(line, sizeof line, "2100 %d.000 35 139 10 5 %d\n", 1000 + i, i);
    ASSERT_EQ(feed(line, opt, &sb), 1);
  }
  ASSERT_EQ(sb.n, 2);
  // After five lines the ring holds the last two, and index 0 is the older of them, so the marks
  // are 3 and 4. An index at or beyond the count gives null.
  EXPECT_EQ(getsol(&sb, 0)->ns, 3);
  EXPECT_EQ(getsol(&sb, 1)->ns, 4);
  EXPECT_EQ(getsol(&sb, 2), nullptr);
  freesolbuf(&sb);
}

std::string temp_path(const char *name) { return std::string(testing::TempDir()) + name; }

TEST(SolutionIn, ReadsFilesWithTheirHeaderAndSortsByTime) {
  const std::string path = temp_path("orbilink_sol.pos");
  solopt opt = solopt_default;
  opt.posform = 1;
  opt.timeform = 1;
  // readsol is given no options, so it has to find the ECEF form, the calendar time and this comma
  // from the file's own header.
  snprintf(opt.separator, sizeof opt.separator, ",");
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  ASSERT_GT(outsolhead(fp, &opt), 0);
  sol s = sample();
  // The later epoch is written first, with status 2, and the earlier one second with status 1.
  // Finding status 1 at index 0 shows that the records were sorted and moved whole.
  s.time = gpst2time(2250, 20);
  ASSERT_GT(outsol(fp, &s, nullptr, &opt), 0);
  s.time = gpst2time(2250, 10);
  s.stat = 1;
  ASSERT_GT(outsol(fp, &s, nullptr, &opt), 0);
  fclose(fp);
  char *files[1] = {const_cast<char *>(path.c_str())};
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  ASSERT_EQ(readsol(files, 1, &sb), 1);
  ASSERT_EQ(sb.n, 2);
  EXPECT_NEAR(timediff(getsol(&sb, 0)->time, gpst2time(2250, 10)), 0.0, 1e-6);
  EXPECT_EQ(getsol(&sb, 0)->stat, 1);
  EXPECT_NEAR(getsol(&sb, 1)->posvel[0], s.posvel[0], 1e-9);
  freesolbuf(&sb);
  remove(path.c_str());
  char *missing[1] = {const_cast<char *>("/nonexistent/none.pos")};
  // A file that cannot be opened is no error by itself; with nothing read the result is 0.
  EXPECT_EQ(readsol(missing, 1, &sb), 0);
}

TEST(SolutionIn, StatusFiles) {
  // The reader is given the solution file's name and adds .stat itself, so the file is written
  // under the longer name and the shorter one is passed in.
  const std::string base = temp_path("orbilink_sol2.pos");
  FILE *fp = fopen((base + ".stat").c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fputs("$POS,2250,100.000,1,0,0,0\n", fp);
  fputs("$SAT,2250,200.000,G05,1,45.0,30.0,0.0012,-0.5,1,42,1,0,100,0,0,0\n", fp);
  fputs("$SAT,2250,100.000,R07,2,90.0,60.0,0.001,0.4,1,41,2,1,5,1,2,3\n", fp);
  fputs("$SAT,2250,100.000,XAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,1,1,1,1,1,1,1,1,1,1,1,1,1\n", fp);
  fputs("$SAT,2250,100.000,G06,1,45.0\n", fp);
  fclose(fp);
  char *files[1] = {const_cast<char *>(base.c_str())};
  solstatbuf sb;
  memset(&sb, 0, sizeof sb);
  ASSERT_EQ(readsolstat(files, 1, &sb), 1);
  // Five lines give two records: the $POS line is not a satellite line, the overlong satellite
  // name is not a valid one, and the G06 line ends too early. The other two are stored by time,
  // R07 at 100 s before G05 at 200 s.
  ASSERT_EQ(sb.n, 2);
  EXPECT_NEAR(timediff(sb.data[0].time, gpst2time(2250, 100)), 0.0, 1e-9);
  EXPECT_FLOAT_EQ(sb.data[1].el, static_cast<float>(30.0 * kD2R));
  // Signal strength is stored in quarter units so that a byte keeps fractions: 42 x 4 = 168.
  EXPECT_EQ(sb.data[1].snr, 168);
  // Several small fields share this byte; the line's values set bit 5 (32) and bit 0 (1).
  EXPECT_EQ(sb.data[1].flag, 32 + 1);
  EXPECT_EQ(sb.data[1].lock, 100);
  freesolstatbuf(&sb);
  EXPECT_EQ(sb.n, 0);
  remove((base + ".stat").c_str());
}

// Sentences of a real receiver (GPSD regression log): the first GGA waits for a date, the RMC
// gives it, the second GGA is then read on that day.
TEST(SolutionIn, RealReceiverSentences) {
  // Binary mode hands over the carriage returns as they are in the file, as a receiver's stream
  // would.
  std::ifstream in(std::string(ORBILINK_TEST_DATA_DIR) + "/solution/nmea-rtk-excerpt.nmea", std::ios::binary);
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  solopt opt = solopt_default;
  opt.posform = 3;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  ASSERT_EQ(feed(ss.str(), opt, &sb), 3);  // RMC, GGA, RMC
  const sol *gga = getsol(&sb, 1);
  const double ep[6] = {2020, 3, 18, 13, 28, 20.70};
  EXPECT_NEAR(timediff(gga->time, utc2gpst(epoch2time(ep))), 0.0, 1e-6);
  EXPECT_EQ(gga->stat, 4);  // quality 2: DGPS
  EXPECT_EQ(gga->ns, 9);
  double pos[3];
  ecef2pos(gga->posvel, pos);
  // NMEA packs degrees and minutes into one number, so the minutes are divided by 60 before they
  // are added. The longitude is west, so the whole sum is negated, not just the degrees.
  EXPECT_NEAR(pos[0] / kD2R, 41 + 34.49822493 / 60.0, 1e-9);
  EXPECT_NEAR(pos[1] / kD2R, -(93 + 45.03347183 / 60.0), 1e-9);
  // Altitude above the geoid plus the geoid separation gives the ellipsoidal height: 277.995 -
  // 31.442 = 246.553 m.
  EXPECT_NEAR(pos[2], 277.995 - 31.442, 1e-6);
  EXPECT_EQ(getsol(&sb, 0)->stat, 4);  // RMC mode D
  freesolbuf(&sb);
}

// Numbers out of range of their fields are rejected or clamped, never converted blindly.
TEST(SolutionIn, OutOfRangeNumbers) {
  solopt opt = solopt_default;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  // A time that is not a number or far too large spoils the whole line, as do a calendar year that
  // is not a number and month 13 below: no solution is added.
  EXPECT_EQ(feed("nan 100 35 139 10 1 5\n2250 1e300 35 139 10\n", opt, &sb), 0);
  EXPECT_EQ(feed("nan/1/2 03:04:05 35 139 10\n2020/13/2 03:04:05 35 139 10\n", opt, &sb), 0);
  // Out-of-range status and satellite count do not spoil the line: the position is kept and both
  // fields become 0, rather than being wrapped into their small integer types.
  ASSERT_EQ(feed("2250 100 35 139 10 1e12 -50\n", opt, &sb), 1);
  EXPECT_EQ(getsol(&sb, 0)->stat, 0);
  EXPECT_EQ(getsol(&sb, 0)->ns, 0);
  opt.posform = 3;
  EXPECT_EQ(feed("$GPRMC,999999.00,A,3500.0,N,13900.0,E,0.0,0.0,010120,0.0,E,A*00\r\n", opt, &sb), 0);
  freesolbuf(&sb);
}

TEST(SolutionIn, SolprintfIsBounded) {
  char buf[8];
  EXPECT_EQ(solprintf(buf, sizeof buf, "%s", "abc"), 3);
  // The result is the number of characters stored, not the length wanted as with snprintf: 7 of
  // the 11 fit before the terminator. Adding it to a write position therefore stays inside the
  // buffer. With size 0 not even the terminator fits, hence -1.
  EXPECT_EQ(solprintf(buf, sizeof buf, "%s", "abcdefghijk"), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(solprintf(buf, 0, "x"), -1);
}

// GGA quality back to the engine status: 1 single, 2 DGPS, 3 PPP (the precise-fix code the
// writer gives it), 4 fix, 5 float, 6 status 7; 0, 7, 8 and above give none.
TEST(SolutionIn, GgaQualityToStatus) {
  solopt opt = solopt_default;
  opt.posform = 0;
  opt.timeform = 1;
  opt.timesys = 1;
  // Pairs of GGA quality and expected status. Quality 4 gives 1 and 5 gives 2, so the two scales
  // run in different orders and a plain copy would not do.
  const int table[][2] = {{0, 0}, {1, 5}, {2, 4}, {3, 6}, {4, 1}, {5, 2}, {6, 7}, {7, 0}, {8, 0}, {9, 0}};
  for (const auto &row : table) {
    // Each row gets a fresh buffer, so index 0 is the line that supplies the date and index 1 is
    // the GGA, dated one second later.
    solbuf sb;
    memset(&sb, 0, sizeof sb);
    ASSERT_EQ(feed("2024/05/06 12:00:00.000   35.0   139.0   10.0\n", opt, &sb), 1);
    std::string body = "GPGGA,120001.00,3500.0000000,N,13900.0000000,E," + std::to_string(row[0]) +
                       ",12,1.0,50.000,M,0.000,M,1.0,";
    unsigned x = 0;
    // The checksum covers the characters between the dollar sign and the star, neither included.
    // It must be computed per row because the quality digit changes it.
    for (char c : body) x ^= static_cast<unsigned char>(c);
    char tail[8];
    snprintf(tail, sizeof tail, "*%02X\r\n", x);
    ASSERT_EQ(feed("$" + body + tail, opt, &sb), 1) << row[0];
    EXPECT_EQ(getsol(&sb, 1)->stat, row[1]) << "quality " << row[0];
    freesolbuf(&sb);
  }
}

// The standard deviations (and the correlations) need at least one value after them: a line
// that ends with them carries none.
TEST(SolutionIn, DeviationsNeedAFurtherValue) {
  solopt opt = solopt_default;
  opt.posform = 1;
  opt.timeform = 1;
  opt.timesys = 1;
  solbuf sb;
  memset(&sb, 0, sizeof sb);
  ASSERT_EQ(feed("2024/05/06 12:00:00.000 -3961953.0 3381199.0 3668915.0 1 9 0.1 0.2 0.3\n", opt, &sb), 1);
  // Here the third deviation is the last value on the line, so the covariance stays zero although
  // three deviations were written.
  EXPECT_EQ(getsol(&sb, 0)->poscov[0], 0.0f);
  ASSERT_EQ(feed("2024/05/06 12:00:01.000 -3961953.0 3381199.0 3668915.0 1 9 0.1 0.2 0.3 0.01\n", opt, &sb), 1);
  // One more value is enough for the deviations to be taken, as squares: 0.1 gives 0.01 and 0.3
  // gives 0.09.
  EXPECT_NEAR(getsol(&sb, 1)->poscov[0], 0.01f, 1e-7);
  EXPECT_NEAR(getsol(&sb, 1)->poscov[2], 0.09f, 1e-7);
  EXPECT_EQ(getsol(&sb, 1)->poscov[3], 0.0f);  // the correlations ended the line: none taken
  ASSERT_EQ(feed("2024/05/06 12:00:02.000 -3961953.0 3381199.0 3668915.0 1 9 0.1 0.2 0.3 0.01 -0.02 0.03 1.5\n", opt, &sb), 1);
  EXPECT_NEAR(getsol(&sb, 2)->poscov[3], 0.0001f, 1e-8);
  // Cross terms are written as signed roots, so the square gets the sign back: -0.02 becomes
  // -0.0004. The trailing 1.5 is the further value that lets them be taken.
  EXPECT_NEAR(getsol(&sb, 2)->poscov[4], -0.0004f, 1e-8);
  freesolbuf(&sb);
}

}  // namespace
