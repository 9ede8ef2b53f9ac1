/*
 * Checks calendar conversion, the GPS, Galileo and BeiDou week scales, leap seconds, text forms
 * and sidereal time for a time held as whole seconds since 1970 plus a fraction. Dates for the
 * expected values mostly come from ep2t, so these tests rest on mqcodec_epoch2time, which is
 * compared with the C library first. Fractions such as 0.25 or 0.5 are exact in binary, which is
 * why doubles can be compared with EXPECT_EQ. Bad input tends to show as zero, -1 or an unchanged
 * output, and one test reads the machine's real clock and depends on it being set.
 */
#include "codec/common/time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

namespace {

mqcodec_time ep2t(double y, double mo, double d, double h = 0, double mi = 0, double s = 0) {
  const double ep[6] = {y, mo, d, h, mi, s};
  return mqcodec_epoch2time(ep);
}

// Calendar conversions agree with the C library's own UTC calendar (timegm / gmtime_r).
TEST(CodecTime, CalendarMatchesTheCLibrary) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; ++i) {
    const int64_t secs = static_cast<int64_t>(rng() % 4102444800ull);  // 1970 .. 2099
    const time_t tt = static_cast<time_t>(secs);
    std::tm tm{};
    ASSERT_NE(gmtime_r(&tt, &tm), nullptr);
    double ep[6];
    mqcodec_time2epoch(mqcodec_time{secs, 0.25}, ep);
    ASSERT_EQ(ep[0], tm.tm_year + 1900);
    ASSERT_EQ(ep[1], tm.tm_mon + 1);
    ASSERT_EQ(ep[2], tm.tm_mday);
    ASSERT_EQ(ep[3], tm.tm_hour);
    ASSERT_EQ(ep[4], tm.tm_min);
    ASSERT_EQ(ep[5], tm.tm_sec + 0.25);
    const mqcodec_time back = mqcodec_epoch2time(ep);
    ASSERT_EQ(back.time, secs);
    ASSERT_EQ(back.sec, 0.25);
  }
}

TEST(CodecTime, EpochEdgeCases) {
  EXPECT_EQ(ep2t(2021, 3, 1, 12, 0, 0).time, 1614600000);
  // Years outside 1970-2099 give time 0, the same result as an invalid month, so a caller cannot
  // tell a refusal from the true epoch.
  EXPECT_EQ(ep2t(2100, 1, 1).time, 0);
  EXPECT_EQ(ep2t(1969, 12, 31).time, 0);
  EXPECT_EQ(ep2t(2020, 13, 1).time, 0);
  EXPECT_EQ(ep2t(2020, 0, 1).time, 0);
  EXPECT_EQ(ep2t(2000, 3, 1).time - ep2t(2000, 2, 29).time, 86400);
  EXPECT_EQ(ep2t(2100, 1, 1).sec, 0.0);
  const mqcodec_time t = ep2t(2020, 1, 1, 0, 0, 12.75);
  EXPECT_EQ(t.sec, 0.75);
  EXPECT_EQ(mqcodec_epoch2time(nullptr).time, 0);
  const double nan_ep[6] = {2020, 1, NAN, 0, 0, 0};
  EXPECT_EQ(mqcodec_epoch2time(nan_ep).time, 0);
}

// Week origins and known GPS week dates (rollovers of the 10-bit week).
TEST(CodecTime, WeeksOfTheThreeScales) {
  struct Case { int week; double y, m, d; };
  const Case gps[] = {{0, 1980, 1, 6}, {1024, 1999, 8, 22}, {2048, 2019, 4, 7}, {1356, 2006, 1, 1}};
  for (const auto &c : gps) {
    EXPECT_EQ(mqcodec_gpst2time(c.week, 0).time, ep2t(c.y, c.m, c.d).time) << c.week;
    int w = -1;
    EXPECT_EQ(mqcodec_time2gpst(ep2t(c.y, c.m, c.d, 1, 0, 0.5), &w), 3600.5);
    EXPECT_EQ(w, c.week);
  }
  EXPECT_EQ(mqcodec_gpst2time(0, 0).time, 315964800);
  EXPECT_EQ(mqcodec_gpst2time(2000, 2e9).time, mqcodec_gpst2time(2000, 0).time);
  // The split truncates toward zero: -1.25 becomes -1 s and -0.25, so sec can be negative here,
  // whereas mqcodec_timeadd brings the fraction back to between 0 and 1.
  const mqcodec_time neg = mqcodec_gpst2time(10, -1.25);
  EXPECT_EQ(neg.time, 315964800 + 10 * 604800 - 1);
  EXPECT_EQ(neg.sec, -0.25);
  // Galileo week 0 is GPS week 1024; BeiDou week 0 starts at GPS week 1356 + 14 s.
  int w = 0;
  EXPECT_EQ(mqcodec_time2gst(mqcodec_gpst2time(2100, 7.5), &w), 7.5);
  EXPECT_EQ(w, 2100 - 1024);
  EXPECT_EQ(mqcodec_gst2time(0, 0).time, 935280000);
  EXPECT_EQ(mqcodec_bdt2time(0, 0).time, 1136073600);
  // BeiDou time runs 14 s behind GPS time, so 14.5 s into GPS week 1356 is 0.5 s into BeiDou week
  // 0.
  const mqcodec_time bdt = mqcodec_gpst2bdt(mqcodec_gpst2time(1356, 14.5));
  EXPECT_EQ(mqcodec_time2bdt(bdt, &w), 0.5);
  EXPECT_EQ(w, 0);
  const mqcodec_time back = mqcodec_bdt2gpst(bdt);
  EXPECT_EQ(back.time, mqcodec_gpst2time(1356, 14).time);
  EXPECT_EQ(back.sec, 0.5);
  EXPECT_EQ(mqcodec_time2gpst(mqcodec_gpst2time(5, 1), nullptr), 1.0);
}

// Seconds that are not a number count as 0 s, as out-of-range seconds do, in all three scales.
TEST(CodecTime, NonFiniteSecondsGiveTheWeekStart) {
  // Converting NaN or an infinity to an integer is undefined in C++, so these have to be caught
  // before the seconds are split.
  const double bad[] = {NAN, INFINITY, -INFINITY};
  for (double sec : bad) {
    EXPECT_EQ(mqcodec_gpst2time(2000, sec).time, mqcodec_gpst2time(2000, 0.0).time);
    EXPECT_EQ(mqcodec_gpst2time(2000, sec).sec, 0.0);
    EXPECT_EQ(mqcodec_gst2time(1000, sec).time, mqcodec_gst2time(1000, 0.0).time);
    EXPECT_EQ(mqcodec_bdt2time(900, sec).time, mqcodec_bdt2time(900, 0.0).time);
  }
}

TEST(CodecTime, AddAndDiffKeepTheFractionNormalised) {
  const mqcodec_time t{1000, 0.75};
  const mqcodec_time a = mqcodec_timeadd(t, 0.5);
  EXPECT_EQ(a.time, 1001);
  EXPECT_EQ(a.sec, 0.25);
  // 0.75 - 1.0 is -0.25; rounding down carries -1 into the whole seconds and leaves 0.75, so the
  // result is 999 and 0.75, not 1000 and -0.25.
  const mqcodec_time b = mqcodec_timeadd(t, -1.0);
  EXPECT_EQ(b.time, 999);
  EXPECT_EQ(b.sec, 0.75);
  EXPECT_EQ(mqcodec_timediff(a, t), 0.5);
  EXPECT_EQ(mqcodec_timediff(t, a), -0.5);
  const mqcodec_time c = mqcodec_timeadd(t, NAN);
  EXPECT_EQ(c.time, t.time);
  EXPECT_EQ(c.sec, t.sec);
}

// The leap-second history (IERS Bulletin C): UTC epoch of each step and GPS - UTC after it.
TEST(CodecTime, LeapSecondHistory) {
  struct Step { double y, m, d; int leaps; };
  const Step steps[] = {{1981, 7, 1, 1},  {1982, 7, 1, 2},  {1983, 7, 1, 3},  {1985, 7, 1, 4},
                        {1988, 1, 1, 5},  {1990, 1, 1, 6},  {1991, 1, 1, 7},  {1992, 7, 1, 8},
                        {1993, 7, 1, 9},  {1994, 7, 1, 10}, {1996, 1, 1, 11}, {1997, 7, 1, 12},
                        {1999, 1, 1, 13}, {2006, 1, 1, 14}, {2009, 1, 1, 15}, {2012, 7, 1, 16},
                        {2015, 7, 1, 17}, {2017, 1, 1, 18}};
  for (const auto &s : steps) {
    const mqcodec_time at = ep2t(s.y, s.m, s.d);
    // A step takes effect exactly at its epoch: one second earlier the old count must still hold.
    const mqcodec_time before = mqcodec_timeadd(at, -1.0);
    EXPECT_EQ(mqcodec_time_leaps(at), s.leaps);
    EXPECT_EQ(mqcodec_time_leaps(before), s.leaps - 1);
    EXPECT_EQ(mqcodec_timediff(mqcodec_utc2gpst(at, 0), at), s.leaps);
    EXPECT_EQ(mqcodec_timediff(mqcodec_utc2gpst(before, 0), before), s.leaps - 1);
    // GPS -> UTC inverts UTC -> GPS away from the step itself.
    for (double off : {-3600.0, 3600.0}) {
      // The offsets stay an hour clear of the step because the inserted second 23:59:60 has no
      // value of its own in a 1970-based count.
      const mqcodec_time u = mqcodec_timeadd(at, off);
      const mqcodec_time g = mqcodec_utc2gpst(u, 0);
      EXPECT_EQ(mqcodec_timediff(mqcodec_gpst2utc(g, 0), u), 0.0);
    }
  }
  EXPECT_EQ(mqcodec_timediff(mqcodec_utc2gpst(ep2t(1980, 1, 6), 0), ep2t(1980, 1, 6)), 0.0);
  EXPECT_EQ(mqcodec_timediff(mqcodec_utc2gpst(ep2t(2016, 12, 31, 23, 59, 59), 0),
                             ep2t(2016, 12, 31, 23, 59, 59)), 17.0);
  // A nonzero second argument replaces the table: 20 s is applied although the history gives 6 s
  // for May 1990.
  EXPECT_EQ(mqcodec_timediff(mqcodec_utc2gpst(ep2t(1990, 5, 5), 20), ep2t(1990, 5, 5)), 20.0);
  EXPECT_EQ(mqcodec_timediff(mqcodec_gpst2utc(ep2t(1990, 5, 5), 20), ep2t(1990, 5, 5)), -20.0);
  EXPECT_EQ(mqcodec_time_leaps(ep2t(2030, 1, 1)), 18);
  EXPECT_EQ(mqcodec_time_leaps(ep2t(1981, 6, 30)), 0);
  EXPECT_EQ(mqcodec_gpst2utc(ep2t(1980, 6, 1), 0).time, ep2t(1980, 6, 1).time);
}

TEST(CodecTime, TextForms) {
  char buf[64];
  struct Case { mqcodec_time t; int n; const char *want; };
  const mqcodec_time noon59 = ep2t(2021, 3, 1, 12, 0, 59);
  // Rounding has to carry: 59.9996 s at three digits is 60.000 and so becomes 12:01:00.000, never
  // a seconds field of 60. A negative digit count acts as 0, and 20 digits are capped at 12.
  const Case cases[] = {
      {mqcodec_timeadd(noon59, 0.9996), 3, "2021/03/01 12:01:00.000"},
      {mqcodec_timeadd(noon59, 0.6), 0, "2021/03/01 12:01:00"},
      {mqcodec_timeadd(noon59, 0.4), 0, "2021/03/01 12:00:59"},
      {mqcodec_timeadd(noon59, 0.125), 3, "2021/03/01 12:00:59.125"},
      {mqcodec_timeadd(noon59, 0.125), -4, "2021/03/01 12:00:59"},
      {ep2t(2021, 3, 1), 20, "2021/03/01 00:00:00.000000000000"},
  };
  for (const auto &c : cases) {
    std::memset(buf, 'x', sizeof buf);
    mqcodec_time2str(c.t, buf, c.n);
    EXPECT_STREQ(buf, c.want);
    EXPECT_STREQ(mqcodec_time_str(c.t, c.n), c.want);
  }
  // The writer never goes past 21 + n bytes, even for a year of more than four digits.
  std::memset(buf, 'x', sizeof buf);
  // This falls in a five-digit year, whose text takes 20 characters; with the terminating zero it
  // fills the 21 bytes allowed for n = 0, and buf[21] must stay untouched.
  mqcodec_time2str(mqcodec_time{400000000000ll, 0.0}, buf, 0);
  EXPECT_EQ(std::strlen(buf), 20u);
  EXPECT_EQ(buf[21], 'x');
  mqcodec_time2str(noon59, nullptr, 3);  // no crash
}

TEST(CodecTime, TextParsing) {
  mqcodec_time t{};
  // A two-digit year gets its century from its size: 21 is 2021, while 85 below is 1985.
  ASSERT_EQ(mqcodec_str2time("21 3 1 12 0 0.5", 0, 20, &t), 0);
  EXPECT_EQ(t.time, ep2t(2021, 3, 1, 12).time);
  EXPECT_EQ(t.sec, 0.5);
  ASSERT_EQ(mqcodec_str2time("xx85 1 1 0 0 0", 2, 40, &t), 0);
  EXPECT_EQ(t.time, ep2t(1985, 1, 1).time);
  const mqcodec_time keep{123, 0.0};
  t = keep;
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0", 0, 20, &t), -1);
  EXPECT_EQ(t.time, 123);
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0 0", -1, 20, &t), -1);
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0 0", 30, 20, &t), -1);
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0 0", 256, 20, &t), -1);
  EXPECT_EQ(mqcodec_str2time(nullptr, 0, 20, &t), -1);
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0 0", 0, 20, nullptr), -1);
  // count limits the copy: the sixth number is cut off.
  EXPECT_EQ(mqcodec_str2time("21 3 1 12 0 0", 0, 11, &t), -1);

  // D is the Fortran exponent letter found in RINEX files and counts as E. The width of 9 stops
  // just before xyz.
  EXPECT_DOUBLE_EQ(mqcodec_str2num("  1.5D+02xyz", 0, 9), 150.0);
  EXPECT_DOUBLE_EQ(mqcodec_str2num("abc-2.5d-1", 3, 7), -0.25);
  EXPECT_DOUBLE_EQ(mqcodec_str2num("12345", 1, 2), 23.0);
  EXPECT_EQ(mqcodec_str2num("12345", -1, 2), 0.0);
  EXPECT_EQ(mqcodec_str2num("12345", 6, 2), 0.0);
  EXPECT_EQ(mqcodec_str2num("12345", 0, 256), 0.0);
  EXPECT_EQ(mqcodec_str2num(nullptr, 0, 2), 0.0);
}

TEST(CodecTime, SecondsOfDayAndDayOfYear) {
  // 12 h 34 min 56.5 s is 43200 + 2040 + 56.5 = 45296.5 s, and the hms form packs it in decimal
  // digits as 123456.5.
  EXPECT_DOUBLE_EQ(mqcodec_sod2hms(45296.5), 123456.5);
  EXPECT_DOUBLE_EQ(mqcodec_hms2sod(123456.5), 45296.5);
  EXPECT_DOUBLE_EQ(mqcodec_utc2sod(ep2t(2020, 5, 5, 12, 34, 56.5)), 45296.5);
  EXPECT_DOUBLE_EQ(mqcodec_time2doy(ep2t(2020, 1, 1)), 1.0);
  EXPECT_DOUBLE_EQ(mqcodec_time2doy(ep2t(2020, 12, 31, 12)), 366.5);
  // Days count from 1 with the time of day as a fraction: 31 + 28 + 1 = 60, and 6 h adds 0.25.
  EXPECT_DOUBLE_EQ(mqcodec_time2doy(ep2t(2021, 3, 1, 6)), 60.25);
}

// GMST at 2000-01-01 12:00 UT1 is 18.697374558 h (the published J2000 value); at
// 0h UT of 1987-04-10 it is 13h 10m 46.3668s (Meeus, Astronomical Algorithms, example 12.a).
TEST(CodecTime, GreenwichMeanSiderealTime) {
  const double hour = 3.14159265358979323846 / 12.0;
  EXPECT_NEAR(mqcodec_utc2gmst(ep2t(2000, 1, 1, 12), 0.0) / hour, 18.697374558, 1e-9);
  EXPECT_NEAR(mqcodec_utc2gmst(ep2t(1987, 4, 10), 0.0) / hour, 13.0 + 10.0 / 60 + 46.3668 / 3600, 2e-7);
  // UT1 - UTC shifts the same instant.
  EXPECT_NEAR(mqcodec_utc2gmst(ep2t(2010, 6, 1, 5, 0, 0.4), -0.4), mqcodec_utc2gmst(ep2t(2010, 6, 1, 5), 0.0),
              1e-12);
}

TEST(CodecTime, WeekAdjustmentAndClock) {
  EXPECT_EQ(mqcodec::adjgpsweek_at(252, 2300), 2300);
  EXPECT_EQ(mqcodec::adjgpsweek_at(2300, 2300), 2300);
  EXPECT_EQ(mqcodec::adjgpsweek_at(1024, 2300), 2048);
  // Of the weeks with the same remainder modulo 1024, the one nearest the reference is taken. For
  // 0 and reference 1560, week 2048 is 488 weeks away and 1024 is 536 away, so 2048 wins.
  EXPECT_EQ(mqcodec::adjgpsweek_at(0, 1000), 2048);   // clock before week 1561: reference 1560
  EXPECT_EQ(mqcodec::adjgpsweek_at(536, 1000), 1560);
  // The real clock is past GPS week 2300 (this library was written in 2026).
  const mqcodec_time now = mqcodec_timeget0();
  ASSERT_GT(now.time, ep2t(2024, 1, 1).time);
  int w = 0;
  mqcodec_time2gpst(mqcodec_utc2gpst(now, 0), &w);
  EXPECT_EQ(mqcodec_adjgpsweek(w % 1024, 0), w);
  EXPECT_EQ(mqcodec_adjgpsweek(w, 18), w);

  mqcodec_time t{};
  // Type 1 takes the week and seconds passed in, type 0 ignores them and takes the current time,
  // and type 2 accepts a null pointer; the type is returned in each case.
  EXPECT_EQ(mqcodec_timeget_2(&t, 1, 2300, 12.5), 1);
  EXPECT_EQ(t.time, mqcodec_gpst2time(2300, 12).time);
  EXPECT_EQ(mqcodec_timeget_2(&t, 0, 2300, 12.5), 0);
  EXPECT_NEAR(mqcodec_timediff(t, now), 0.0, 60.0);
  EXPECT_EQ(mqcodec_timeget_2(nullptr, 2, 0, 0), 2);

  int week = 7;
  // Weeks up to 200 are refused and leave the caller's value alone; 201 is the first one accepted.
  EXPECT_EQ(mqcodec_getgweek(&week, 200), 0);
  EXPECT_EQ(week, 7);
  EXPECT_EQ(mqcodec_getgweek(&week, 201), 1);
  EXPECT_EQ(week, 201);
}

TEST(CodecTime, FormatTextTruncatesSafely) {
  char buf[8];
  // As with snprintf, the return value is the full length, 9 for abcdef-12, even though only 7
  // characters and the terminating zero fit. A result of at least the buffer size therefore means
  // the text was cut.
  EXPECT_EQ(mqcodec_format_text(buf, sizeof buf, "%s-%d", "abcdef", 12), 9);
  EXPECT_STREQ(buf, "abcdef-");
  EXPECT_EQ(mqcodec_format_text(nullptr, 8, "x"), -1);
}

}  // namespace
