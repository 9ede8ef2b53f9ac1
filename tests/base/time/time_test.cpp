/*
 * Checks the time engine: conversions between GPS, Galileo, BeiDou, UTC and calendar time, then
 * leap seconds, arithmetic, text, sidereal time, sampling windows and small numeric helpers. A
 * time is held as whole seconds in one field and a fraction in another, and expect_time compares
 * the two separately, so a right sum with a wrong split fails. Calendar results are set against
 * timegm and gmtime_r, the others mostly against worked numbers and round trips. The leap second
 * override and the clock settings are process-wide, so the tests that change them put them back at
 * the end.
 */
#include "base/time/time.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

nvxlib_time T(int64_t whole, double frac = 0.0) { return nvxlib_time{whole, frac}; }

nvxlib_time cal(double y, double mo, double d, double h = 0, double mi = 0, double s = 0) {
  const double ep[6] = {y, mo, d, h, mi, s};
  return epoch2time(ep);
}

// Independent reference: the C library's UTC calendar (no leap seconds, like the engine's scale).
int64_t libc_seconds(int y, int mo, int d, int h, int mi, int s) {
  struct tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<int64_t>(timegm(&tm));
}

// Whole seconds must match exactly and the fraction to a few units in the last place, so 99 s with
// a fraction of 1.0 does not pass for 100 s with 0.0.
void expect_time(nvxlib_time t, int64_t whole, double frac) {
  EXPECT_EQ(t.time, whole);
  EXPECT_DOUBLE_EQ(t.sec, frac);
}

TEST(TimeGps, Week2000AndItsCalendarDate) {
  // 2000 x 604800 + 315964800 + 345600 = 1525910400, 2018-05-10 00:00:00 (Unix time 1525910400).
  nvxlib_time t = gpst2time(2000, 345600.5);
  expect_time(t, 1525910400, 0.5);
  expect_time(cal(2018, 5, 10, 0, 0, 0.5), 1525910400, 0.5);
  int week = -1;
  EXPECT_DOUBLE_EQ(time2gpst(t, &week), 345600.5);
  EXPECT_EQ(week, 2000);
  week = -1;
  EXPECT_DOUBLE_EQ(nvxlib_time2gpst(t, &week), 345600.5);
  EXPECT_EQ(week, 2000);

  double ep[6];
  time2epoch(t, ep);
  const double want[6] = {2018, 5, 10, 0, 0, 0.5};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ep[i], want[i]) << i;

  nvxlib_calendar c = nvxlib_time2calendar(&t);
  EXPECT_EQ(c.year, 2018);
  EXPECT_EQ(c.month, 5);
  EXPECT_EQ(c.day, 10);
  EXPECT_EQ(c.wday, 4);  // a Thursday
  EXPECT_EQ(c.doy, 130);  // 31 + 28 + 31 + 30 + 10
  EXPECT_DOUBLE_EQ(c.second, 0.5);
}

TEST(TimeGps, OriginsOfTheThreeWeekCounts) {
  expect_time(gpst2time(0, 0), libc_seconds(1980, 1, 6, 0, 0, 0), 0);
  expect_time(gst2time(0, 0), libc_seconds(1999, 8, 22, 0, 0, 0), 0);
  expect_time(bdt2time(0, 0), libc_seconds(2006, 1, 1, 0, 0, 0), 0);

  int week = -1;
  // Galileo week 0 begins with GPS week 1024.
  EXPECT_DOUBLE_EQ(time2gst(gpst2time(1024, 0), &week), 0.0);
  EXPECT_EQ(week, 0);
  EXPECT_DOUBLE_EQ(time2gst(gpst2time(2000, 345600.5), &week), 345600.5);
  EXPECT_EQ(week, 976);
  // BeiDou week 0 second 0 is GPS week 1356, 14 s; BeiDou time = GPS time - 14 s.
  nvxlib_time bdt0_in_gpst = bdt2gpst(bdt2time(0, 0));
  EXPECT_DOUBLE_EQ(time2gpst(bdt0_in_gpst, &week), 14.0);
  EXPECT_EQ(week, 1356);
  nvxlib_time g = gpst2time(2000, 345600.5);
  EXPECT_DOUBLE_EQ(timediff(gpst2bdt(g), g), -14.0);
  EXPECT_DOUBLE_EQ(time2bdt(gpst2bdt(g), &week), 345586.5);
  EXPECT_EQ(week, 2000 - 1356);
  // cmst2time takes the GPS week count but yields a time 14 s later than gpst2time for the same
  // arguments.
  EXPECT_DOUBLE_EQ(timediff(cmst2time(2000, 10), gpst2time(2000, 10)), 14.0);
}

TEST(TimeGps, SecondsOutsideOneBillionBecomeZeroAndNegativeFractionsStay) {
  expect_time(gpst2time(10, 2e9), 315964800 + 6048000, 0.0);
  expect_time(gpst2time(10, NAN), 315964800 + 6048000, 0.0);
  // Ten weeks are 6048000 s. Truncation toward zero splits -1.25 into -1 and -0.25; unlike
  // timeadd, this conversion does not bring the fraction into the range 0 to 1.
  expect_time(gpst2time(10, -1.25), 315964800 + 6048000 - 1, -0.25);
}

TEST(TimeCalendar, AgreesWithTheCLibraryOver1970To2099) {
  // The step of 37 days and 3671 s (1 h 1 min 11 s) shifts date and time of day together, giving
  // about 1280 samples across months and leap years.
  for (int64_t s = 0; s < libc_seconds(2100, 1, 1, 0, 0, 0); s += 86400 * 37 + 3671) {
    time_t tt = static_cast<time_t>(s);
    struct tm tm;
    gmtime_r(&tt, &tm);
    double ep[6];
    time2epoch(T(s, 0.125), ep);
    ASSERT_EQ(ep[0], tm.tm_year + 1900) << s;
    ASSERT_EQ(ep[1], tm.tm_mon + 1) << s;
    ASSERT_EQ(ep[2], tm.tm_mday) << s;
    ASSERT_EQ(ep[3], tm.tm_hour) << s;
    ASSERT_EQ(ep[4], tm.tm_min) << s;
    ASSERT_EQ(ep[5], tm.tm_sec + 0.125) << s;
    nvxlib_time back = epoch2time(ep);
    ASSERT_EQ(back.time, s);
    ASSERT_EQ(back.sec, 0.125);
    ASSERT_NEAR(time2doy(T(s)), tm.tm_yday + 1 + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0, 1e-9);
  }
}

TEST(TimeCalendar, OutOfRangeDatesGiveTheZeroTime) {
  // The year has to be 1970 to 2099 and the month 1 to 12. NaN needs its own rows because it
  // compares false with both limits, so a check for "below or above" would let it through.
  const double bad[][6] = {{2021, 13, 1, 0, 0, 0}, {2021, 0, 1, 0, 0, 0}, {2100, 1, 1, 0, 0, 0},
                           {1969, 12, 31, 0, 0, 0}, {NAN, 1, 1, 0, 0, 0},  {2021, NAN, 1, 0, 0, 0}};
  for (const auto &ep : bad) expect_time(epoch2time(ep), 0, 0.0);
  expect_time(nvxlib_epoch2time(nullptr), 0, 0.0);
  expect_time(cal(2099, 12, 31, 23, 59, 59), libc_seconds(2099, 12, 31, 23, 59, 59), 0.0);
  // Day, hour and minute fields are not range checked: they carry over arithmetically.
  expect_time(cal(2021, 2, 29), libc_seconds(2021, 3, 1, 0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(time2doy(cal(2021, 1, 1, 12)), 1.5);
  EXPECT_DOUBLE_EQ(time2doy(cal(2016, 12, 31)), 366.0);
}

// GPS time is 18 s ahead of UTC from 2017 and 17 s ahead just before. A row applies if the time
// less its offset is not before the row's start: 00:00:17 less 18 s is 23:59:59, too early, so 17
// s comes off and the result is 00:00:00. The GPS seconds 17 and 18 thus share one UTC time, as
// this scale has no label for 23:59:60.
TEST(TimeLeapSeconds, StepAtTheStartOf2017) {
  struct Case {
    double gps[6];
    double utc[6];
  } cases[] = {
      {{2017, 1, 1, 0, 0, 18}, {2017, 1, 1, 0, 0, 0}},
      {{2017, 1, 1, 0, 0, 17}, {2017, 1, 1, 0, 0, 0}},  // 2017 row fails, 2015 row applies
      {{2017, 1, 1, 0, 0, 16}, {2016, 12, 31, 23, 59, 59}},
      {{2016, 12, 31, 23, 59, 0}, {2016, 12, 31, 23, 58, 43}},
      {{2018, 5, 10, 0, 0, 0.5}, {2018, 5, 9, 23, 59, 42.5}},
  };
  for (const Case &c : cases) {
    nvxlib_time g = epoch2time(c.gps);
    nvxlib_time want = epoch2time(c.utc);
    EXPECT_EQ(gpst2utc(g).time, want.time);
    EXPECT_DOUBLE_EQ(gpst2utc(g).sec, want.sec);
    EXPECT_EQ(nvxlib_gpst2utc(&g).time, want.time);
  }
  expect_time(nvxlib_gpst2utc(nullptr), 0, 0.0);
}

TEST(TimeLeapSeconds, HistoryOfGpsMinusUtc) {
  // GPS - UTC as published by the IERS, sampled between the steps.
  const struct {
    int y, mo, d;
    double gps_minus_utc;
  } history[] = {{1980, 6, 1, 0},  {1981, 8, 1, 1},  {1982, 8, 1, 2},  {1984, 1, 1, 3},  {1986, 1, 1, 4},
                 {1989, 1, 1, 5},  {1990, 6, 1, 6},  {1991, 6, 1, 7},  {1992, 8, 1, 8},  {1993, 8, 1, 9},
                 {1995, 1, 1, 10}, {1996, 6, 1, 11}, {1998, 1, 1, 12}, {2000, 1, 1, 13}, {2008, 1, 1, 14},
                 {2010, 1, 1, 15}, {2013, 1, 1, 16}, {2016, 1, 1, 17}, {2024, 6, 1, 18}};
  for (const auto &h : history) {
    nvxlib_time utc = cal(h.y, h.mo, h.d, 12);
    nvxlib_time gps = utc2gpst(utc);
    EXPECT_DOUBLE_EQ(timediff(gps, utc), h.gps_minus_utc) << h.y;
    EXPECT_DOUBLE_EQ(timediff(gps, gpst2utc(gps)), h.gps_minus_utc) << h.y;
  }
}

TEST(TimeLeapSeconds, OverrideReplacesTheTableOnlyInTheCommonLayer) {
  nvxlib_time g = gpst2time(2000, 100.25);
  EXPECT_EQ(isexistleapsec(), 0);
  setleapsec(0.5);  // below 1: the table stays in use
  EXPECT_EQ(isexistleapsec(), 0);
  EXPECT_DOUBLE_EQ(timediff(g, gpst2utc(g)), 18.0);
  setleapsec(20);
  EXPECT_EQ(isexistleapsec(), 1);
  EXPECT_DOUBLE_EQ(timediff(g, gpst2utc(g)), 20.0);
  EXPECT_DOUBLE_EQ(timediff(utc2gpst(g), g), 20.0);
  // nvxlib_gpst2utc keeps reading the table, so it still gives 18 s while the override is 20 s.
  EXPECT_DOUBLE_EQ(timediff(g, nvxlib_gpst2utc(&g)), 18.0);
  // The override outlives the call, so a 20 left set would shift UTC results in tests that run
  // later in the process.
  setleapsec(0);
  EXPECT_DOUBLE_EQ(timediff(g, gpst2utc2(g, 3.5)), 3.5);
  EXPECT_DOUBLE_EQ(timediff(utc2gpst2(g, 3.5), g), 3.5);
}

TEST(TimeArithmetic, WholeSecondsStayExactAndFractionsNormalised) {
  nvxlib_time t = gpst2time(2000, 0);
  nvxlib_time u = t;
  for (int i = 0; i < 100000; ++i) u = timeadd(u, 0.25);
  expect_time(u, t.time + 25000, 0.0);
  expect_time(timeadd(T(100, 0.25), -0.5), 99, 0.75);
  // A plain floor gives 99 s and 1 - 1e-20, which rounds to 1.0 in a double, so the carry back to
  // 100 s has to be handled as a case of its own.
  expect_time(timeadd(T(100, 0.0), -1e-20), 100, 0.0);  // never a fraction of 1
  EXPECT_DOUBLE_EQ(timediff(T(1525910400, 0.25), T(1525910390, 0.75)), 9.5);
  // A double of the whole value would lose these microseconds.
  EXPECT_DOUBLE_EQ(timediff(T(1525910400, 0.000001), T(1525910400, 0.0)), 0.000001);

  nvxlib_time a = T(1000, 0.75), b = T(400, 0.5), d{};
  ASSERT_EQ(nvxlib_time_add_sec(&a, &d, 2.5), 0);
  expect_time(d, 1003, 0.25);
  ASSERT_EQ(nvxlib_time_add(&d, -3.5), 0);
  expect_time(d, 999, 0.75);
  ASSERT_EQ(nvxlib_time_add_time(&a, &b, &d), 0);
  expect_time(d, 1401, 0.25);
  // Returns the signed difference and stores it normalised: -600.25 becomes -601 s plus 0.75.
  EXPECT_DOUBLE_EQ(nvxlib_time_minus_time(&b, &a, &d), -600.25);
  expect_time(d, -601, 0.75);
  EXPECT_DOUBLE_EQ(nvxlib_time_minus_time(&a, &b, nullptr), 600.25);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff(&a, &b), 600.25);
  EXPECT_EQ(nvxlib_time_add(nullptr, 1), -1);
  EXPECT_EQ(nvxlib_time_add_sec(&a, nullptr, 1), -1);
  EXPECT_EQ(nvxlib_time_add_time(&a, nullptr, &d), -1);
  // With a null input the result is 0.0, which a caller cannot tell from equal times.
  EXPECT_EQ(nvxlib_time_diff(nullptr, &a), 0.0);
}

// Whole seconds at the ends of the 64-bit range: the difference (beyond 64 bits) keeps its sign
// and size instead of wrapping round.
TEST(TimeArithmetic, DifferencesBeyondSixtyFourBits) {
  const nvxlib_time hi = T(INT64_MAX, 0.5), lo = T(INT64_MIN, 0.0);
  // 2^64 - 1 has no exact double, so the literal rounds to 2^64. In 64 bits the same subtraction
  // would wrap to -1.
  EXPECT_DOUBLE_EQ(timediff(hi, lo), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(timediff(lo, hi), -18446744073709551615.0);
  EXPECT_DOUBLE_EQ(timediff(hi, T(-1)), 9223372036854775808.0);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff(&hi, &lo), 18446744073709551615.0);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff(&lo, &hi), -18446744073709551615.0);
  // Near each other the difference stays exact.
  EXPECT_DOUBLE_EQ(timediff(hi, T(INT64_MAX - 3, 0.25)), 3.25);
}

TEST(TimeOfWeekForm, ExportedFamilyAcceptsATimeOfWeekWithoutWeek) {
  // Week 0 marks a bare time of week: the whole seconds stay 0 and 1000.5 goes into the fraction
  // field as it is, with no GPS origin added. A real week gets the usual split.
  expect_time(nvxlib_gpst2time(0, 1000.5), 0, 1000.5);
  expect_time(nvxlib_gpst2time(2000, 1000.5), gpst2time(2000, 1000.5).time, 0.5);
  int week = -1;
  EXPECT_DOUBLE_EQ(nvxlib_time2gpst(nvxlib_gpst2time(0, 345600.25), &week), 345600.25);
  EXPECT_EQ(week, 0);

  const nvxlib_time tow10 = T(0, 10.0), tow604790 = T(0, 604790.0);
  // Bare times carry no week, so the difference is folded to the nearer side of the week: 10 -
  // 604790 = -604780, and adding 604800 gives 20.
  EXPECT_DOUBLE_EQ(nvxlib_time_diff_time(&tow10, &tow604790), 20.0);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff_time(&tow604790, &tow10), -20.0);
  const nvxlib_time full = gpst2time(2000, 345600.5), tow = T(0, 345590.25);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff_time(&full, &tow), 10.25);
  EXPECT_DOUBLE_EQ(nvxlib_time_diff_time(&tow, &full), -10.25);
  const nvxlib_time later = gpst2time(2001, 10);  // full times: plain difference, no folding
  EXPECT_DOUBLE_EQ(nvxlib_time_diff_time(&later, &full), 604800.0 - 345590.5);
}

TEST(TimeText, FormattingRoundsOnlyWhenTheFractionWouldPrintAsOne) {
  nvxlib_time t = cal(2021, 3, 4, 5, 6, 7.25);
  char s[64];
  time2str(t, s, 3);
  EXPECT_STREQ(s, "2021/03/04 05:06:07.250");
  time2str(t, s, 0);
  EXPECT_STREQ(s, "2021/03/04 05:06:07");
  // 0.9996 would print as 1.000, so the time is rounded first and the carry runs through to the
  // new year. 0.9994 below prints as 0.999 without a carry.
  time2str(cal(2021, 12, 31, 23, 59, 59.9996), s, 3);
  EXPECT_STREQ(s, "2022/01/01 00:00:00.000");
  time2str(cal(2021, 3, 4, 5, 6, 7.9994), s, 3);
  EXPECT_STREQ(s, "2021/03/04 05:06:07.999");
  // The number of decimals is held to 0 to 12: 15 prints 12 places, making 19 + 1 + 12 = 32
  // characters, and -4 prints none.
  time2str(t, s, 15);
  EXPECT_STREQ(s, "2021/03/04 05:06:07.250000000000");
  EXPECT_EQ(strlen(s), 32u);
  time2str(t, s, -4);
  EXPECT_STREQ(s, "2021/03/04 05:06:07");

  char *p = time_str(t, 1);
  EXPECT_STREQ(p, "2021/03/04 05:06:07.2");
  // The second call returns the same buffer, so its text replaces the first one behind p. Copy the
  // string before calling time_str again.
  EXPECT_EQ(time_str(T(0), 0), p);
  EXPECT_STREQ(p, "1970/01/01 00:00:00");
}

TEST(TimeText, ParsingColumnsAndTwoDigitYears) {
  nvxlib_time t{};
  ASSERT_EQ(str2time("21 3 4 5 6 7.5", 0, 14, &t), 0);
  expect_time(t, cal(2021, 3, 4, 5, 6, 7).time, 0.5);
  ASSERT_EQ(str2time("85 1 2 3 4 5", 0, 20, &t), 0);
  EXPECT_EQ(t.time, cal(1985, 1, 2, 3, 4, 5).time);
  ASSERT_EQ(str2time("> 2019 11 30  0 15 30.0000000  0 12", 2, 27, &t), 0);
  EXPECT_EQ(t.time, cal(2019, 11, 30, 0, 15, 30).time);
  // A return of 0 says that the numbers were read, not that the date is valid: 2150 parses and
  // then becomes the zero time.
  ASSERT_EQ(str2time("2150 1 1 0 0 0", 0, 20, &t), 0);  // outside the calendar range
  expect_time(t, 0, 0.0);

  t = T(123, 0.5);
  // Refused in turn: five numbers instead of six, a negative start, a start past the 14
  // characters, a width that cuts the text to "2021 3 4 5", a start of 256, and a null string.
  const struct {
    const char *s;
    int i, n;
  } refused[] = {{"2021 3 4 5 6", 0, 20}, {"2021 3 4 5 6 7", -1, 20}, {"2021 3 4 5 6 7", 15, 20},
                 {"2021 3 4 5 6 7", 0, 10}, {"2021 3 4 5 6 7", 256, 20}, {nullptr, 0, 20}};
  for (const auto &r : refused) EXPECT_EQ(str2time(r.s, r.i, r.n, &t), -1) << (r.s ? r.s : "null");
  expect_time(t, 123, 0.5);

  EXPECT_DOUBLE_EQ(str2num("  0.123456789012D+05 x", 0, 20), 12345.6789012);
  EXPECT_DOUBLE_EQ(str2num("abc 1.5d-1", 4, 10), 0.15);
  EXPECT_DOUBLE_EQ(str2num("12345", 1, 2), 23.0);
  // A start past the end, a width of 256, blanks and null give 0.0, so a caller cannot tell them
  // from a field that holds zero.
  EXPECT_EQ(str2num("12345", 6, 2), 0.0);
  EXPECT_EQ(str2num("12345", 0, 256), 0.0);
  EXPECT_EQ(str2num("   ", 0, 3), 0.0);
  EXPECT_EQ(str2num(nullptr, 0, 3), 0.0);
}

TEST(TimeSidereal, MatchesPublishedMeanSiderealTimes) {
  const double kPi = 3.14159265358979323846;
  auto hms = [&](double h, double m, double s) { return (h * 3600 + m * 60 + s) * kPi / 43200; };
  // Before 2000 the remainder of the expression is negative: compare as angles.
  auto angle_diff = [&](double a, double b) { return remainder(a - b, 2 * kPi); };
  // IAU value at J2000.0 (2000-01-01 12:00 UT1): 280.46061837504 deg.
  EXPECT_NEAR(utc2gmst(cal(2000, 1, 1, 12), 0), 280.46061837504 * kPi / 180, 1e-8);
  // Worked examples for 1987-04-10 in a standard textbook of astronomical algorithms.
  EXPECT_NEAR(angle_diff(utc2gmst(cal(1987, 4, 10), 0), hms(13, 10, 46.3668)), 0, 1e-7);
  EXPECT_NEAR(angle_diff(utc2gmst(cal(1987, 4, 10, 19, 21, 0), 0), hms(8, 34, 57.0896)), 0, 1e-7);
  // UT1 - UTC shifts the argument.
  EXPECT_NEAR(angle_diff(utc2gmst(cal(1987, 4, 10, 19, 20, 59.5), 0.5), hms(8, 34, 57.0896)), 0, 1e-7);
  EXPECT_NEAR(utc2gmst(cal(2020, 1, 1), 0), utc2gmst(cal(2020, 1, 1, 23, 56, 4.0905), 0), 1e-6);  // one sidereal day
}

TEST(TimeWindow, IntervalGridAndOpenEnds) {
  nvxlib_time t = gpst2time(2000, 3600.0), ts = gpst2time(2000, 3000), te = gpst2time(2000, 4000);
  // The second of week has to be a multiple of the interval: 3600 = 120 x 30 passes, while 3600
  // leaves 2 on division by 7. An interval of 0 switches this grid test off.
  EXPECT_EQ(nvxlib_screent(t, ts, te, 30), 1);
  EXPECT_EQ(nvxlib_screent(t, ts, te, 7), 0);
  EXPECT_EQ(nvxlib_screent(timeadd(t, 1e-10), ts, te, 30), 1);
  EXPECT_EQ(nvxlib_screent(t, ts, te, 0), 1);
  EXPECT_EQ(nvxlib_screent(t, t, t, 0), 1);  // both ends within 5e-10 s count as inside
  // A zero time as start or end leaves that side open. Being 1e-9 s past the other bound already
  // counts as outside, as the tolerance is 5e-10 s.
  EXPECT_EQ(nvxlib_screent(t, T(0), timeadd(t, -1e-9), 0), 0);
  EXPECT_EQ(nvxlib_screent(t, timeadd(t, 1e-9), T(0), 0), 0);
  EXPECT_EQ(nvxlib_screent(t, t, T(0), 0), 1);
  EXPECT_EQ(nvxlib_screent(t, te, T(0), 0), 0);
  EXPECT_EQ(nvxlib_screent(t, T(0), ts, 0), 0);
  EXPECT_EQ(nvxlib_screent(t, T(0), T(0), 1), 1);
}

TEST(TimeWeeks, HandoverAndTruncatedWeekNumbers) {
  nvxlib_time t0 = gpst2time(2000, 604000);
  // Picks the week that puts the time within half a week of t0: 100 - 604000 = -603900 is below
  // -302400, so a week is added. Next, +603900 takes one off, and then -204000 changes nothing.
  EXPECT_EQ(adjweekByHandover(gpst2time(2000, 100), t0).time, gpst2time(2001, 100).time);
  EXPECT_EQ(adjweekByHandover(gpst2time(2001, 604000), gpst2time(2001, 100)).time, gpst2time(2000, 604000).time);
  EXPECT_EQ(adjweekByHandover(gpst2time(2000, 400000), t0).time, gpst2time(2000, 400000).time);
  // 700 and 501 gain 1024 while 500 and 1024 stay, so the lower boundary lies between 500 and 501.
  EXPECT_EQ(adjgpsweek(700), 1724);
  EXPECT_EQ(adjgpsweek(1024), 1024);
  EXPECT_EQ(adjgpsweek(500), 500);
  EXPECT_EQ(adjgpsweek(501), 1525);
}

TEST(TimeAngles, DegreesMinutesSeconds) {
  double dms[3];
  // 10.999999 degrees are 10 59 59.9964, and the seconds round to 60.00 at two decimals, so the
  // carry runs through the minutes to 11. The sign sits on the degrees.
  nvxlib_deg2dms(-10.999999, dms, 2);
  EXPECT_EQ(dms[0], -11.0);
  EXPECT_EQ(dms[1], 0.0);
  EXPECT_EQ(dms[2], 0.0);
  nvxlib_deg2dms(-0.0, dms, 2);
  // signbit is needed because -0.0 == 0.0 would hide a negative zero.
  EXPECT_FALSE(signbit(dms[0]));
  nvxlib_deg2dms(35.5, dms, 3);
  EXPECT_EQ(dms[0], 35.0);
  EXPECT_EQ(dms[1], 30.0);
  EXPECT_NEAR(dms[2], 0.0, 1e-9);

  const double angles[] = {139.6917, -33.8688, 0.25, -0.5, 51.477928};
  for (double a : angles) {
    deg2dms(a, dms);
    EXPECT_NEAR(dms2deg(dms), a, 1e-12) << a;
  }
  deg2dms(-33.8688, dms);
  EXPECT_EQ(dms[0], -33.0);
  EXPECT_EQ(dms[1], 52.0);
  EXPECT_NEAR(dms[2], 7.68, 1e-9);
}

TEST(TimeSmallNumerics, BitCountsRootSumSquareAndFilter) {
  EXPECT_EQ(nvxlib_nonzero_bit_cnt(0), 0);
  EXPECT_EQ(nvxlib_nonzero_bit_cnt(-1), 32);
  EXPECT_EQ(nvxlib_nonzero_bit_cnt(0x80000001u), 2);
  EXPECT_FLOAT_EQ(nvxlib_rss_f(3, 4), 5.0f);
  float s = 10;
  // 10 + 0.25 x (20 - 10) = 12.5, returned and also written back to s as the state for the next
  // call.
  EXPECT_FLOAT_EQ(nvxlib_alpha_filter_f(&s, 20, 0.25f), 12.5f);
  EXPECT_FLOAT_EQ(s, 12.5f);
  EXPECT_EQ(nvxlib_alpha_filter_f(nullptr, 20, 0.25f), 0.0f);
}

TEST(TimeClock, SystemClockOffsetAndFixedGpsTime) {
  nvxlib_time now = timeget();
  EXPECT_NEAR(static_cast<double>(now.time), static_cast<double>(::time(nullptr)), 2.0);

  nvxlib_time fixed = gpst2time(2000, 345600.5);
  // With flag 1 the given time is held: timeget_2 returns 1 with the exact value, and getgweek has
  // a week to report.
  timeset_2(fixed, 1);
  EXPECT_NEAR(timediff(timeget(), fixed), 0.0, 1.0);
  nvxlib_time got{};
  EXPECT_EQ(timeget_2(&got), 1);
  expect_time(got, fixed.time, 0.5);
  int week = 0;
  EXPECT_EQ(getgweek(&week), 1);
  EXPECT_EQ(week, 2000);

  // Back to the system clock and no fixed week.
  timeset_2(T(0), 0);
  EXPECT_EQ(getgweek(&week), 0);
  // Sets the clock to the current system time, so that later calls in the process no longer see
  // the 2018 date.
  timeset(T(static_cast<int64_t>(::time(nullptr))));
  EXPECT_EQ(timeget_2(&got), 0);
  EXPECT_NEAR(static_cast<double>(got.time), static_cast<double>(::time(nullptr)), 2.0);

  EXPECT_EQ(sleepms(0), 0);
  EXPECT_EQ(sleepms(-3), -3);
  EXPECT_EQ(sleepms(1), 0);
}

}  // namespace
