// Codec time value and conversions.
#include "codec/common/time.h"

#include <sys/time.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Each row holds a UTC epoch in six values, then UTC minus GPS time in seconds. Searches take the
// first row that is not later than the given time, so rows must stay newest first and a new leap
// second goes on top.
const double mqcodec_leaps_table[MQCODEC_LEAPS_ROWS][8] = {
    {2017, 1, 1, 0, 0, 0, -18, 0}, {2015, 7, 1, 0, 0, 0, -17, 0}, {2012, 7, 1, 0, 0, 0, -16, 0},
    {2009, 1, 1, 0, 0, 0, -15, 0}, {2006, 1, 1, 0, 0, 0, -14, 0}, {1999, 1, 1, 0, 0, 0, -13, 0},
    {1997, 7, 1, 0, 0, 0, -12, 0}, {1996, 1, 1, 0, 0, 0, -11, 0}, {1994, 7, 1, 0, 0, 0, -10, 0},
    {1993, 7, 1, 0, 0, 0, -9, 0},  {1992, 7, 1, 0, 0, 0, -8, 0},  {1991, 1, 1, 0, 0, 0, -7, 0},
    {1990, 1, 1, 0, 0, 0, -6, 0},  {1988, 1, 1, 0, 0, 0, -5, 0},  {1985, 7, 1, 0, 0, 0, -4, 0},
    {1983, 7, 1, 0, 0, 0, -3, 0},  {1982, 7, 1, 0, 0, 0, -2, 0},  {1981, 7, 1, 0, 0, 0, -1, 0},
};

namespace {

constexpr int64_t kDaySec = 86400;
constexpr double kPi = 3.1415926535897932;

// Day of year (0-based) at the first of each month of a common year.
constexpr int kMonthStart[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Month lengths over one 1461-day cycle that starts with a year after which the third is
// a leap year (1970, 1971, 1972 leap, 1973).
constexpr int kCycleMonthDays[48] = {
    31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31,
    31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Plain division rounds toward zero, which would put times before 1970 in the wrong day. Here -1 /
// 86400 gives -1, not 0.
inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

mqcodec_time week_to_time(int64_t origin, int week, double sec) {
  // Out of range or not a number (NaN, infinities) counts as 0 s, as in the engine's wrapper:
  // the conversion to whole seconds below is only defined for finite values.
  if (!(sec >= -1e9 && sec <= 1e9)) sec = 0.0;
  const double whole = std::trunc(sec);
  // The week is widened to 64 bits before the product, so a large week number cannot overflow int.
  // Truncation leaves a negative sec with a negative fraction; the sum of both parts is still the
  // requested time.
  return mqcodec_time{origin + static_cast<int64_t>(week) * MQCODEC_WEEK_SEC + static_cast<int64_t>(whole),
                      sec - whole};
}

double time_to_week(int64_t origin, mqcodec_time t, int *week) {
  const int64_t s = t.time - origin;
  // Division rounds toward zero, so a time one day before the origin gives week 0 and -86400 s,
  // not week -1.
  const int64_t w = s / MQCODEC_WEEK_SEC;
  if (week) *week = static_cast<int>(w);
  return static_cast<double>(s - w * MQCODEC_WEEK_SEC) + t.sec;
}

// Epoch of row i of the leap-second table.
mqcodec_time leap_epoch(int i) { return mqcodec_epoch2time(mqcodec_leaps_table[i]); }

// Copies at most count characters of text from start into buf (size 256); false when start
// is negative or past the end of the text.
bool copy_span(const char *text, int start, int count, char (&buf)[256]) {
  if (text == nullptr || start < 0) return false;
  const size_t len = std::strlen(text);
  // A start equal to the length is accepted and yields an empty text. The cast is sound because
  // negative starts were rejected above.
  if (static_cast<size_t>(start) > len) return false;
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  // Leaves one byte of the 256 for the terminator.
  if (n > 255) n = 255;
  if (n > len - start) n = len - start;
  std::memcpy(buf, text + start, n);
  buf[n] = '\0';
  return true;
}

}  // namespace

ORBILINK_API double mqcodec_str2num(const char *text, int start, int count) {
  char buf[256];
  // An oversized count gives 0 instead of a number cut short.
  if (count >= 256 || !copy_span(text, start, count, buf)) return 0.0;
  for (char *p = buf; *p; ++p)
    if (*p == 'd' || *p == 'D') *p = 'E';
  return std::strtod(buf, nullptr);
}

ORBILINK_API int mqcodec_str2time(const char *text, int start, int count, mqcodec_time *t) {
  char buf[256];
  double ep[6];
  if (t == nullptr || start > 255 || !copy_span(text, start, count, buf)) return -1;
  // All six fields must be read; otherwise *t keeps its old value. A return of 0 means only that
  // six numbers were found, since mqcodec_epoch2time gives time 0 for a date outside its range.
  if (std::sscanf(buf, "%lf %lf %lf %lf %lf %lf", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5) < 6)
    return -1;
  // Two-digit years 80..99 become 1980..1999 and 0..79 become 2000..2079.
  if (ep[0] < 100.0) ep[0] += ep[0] < 80.0 ? 2000.0 : 1900.0;
  *t = mqcodec_epoch2time(ep);
  return 0;
}

ORBILINK_API mqcodec_time mqcodec_epoch2time(const double *ep) {
  mqcodec_time t{0, 0.0};
  if (ep == nullptr) return t;
  // Range checks on the doubles first, so that no out-of-range value is cast to int.
  if (!(ep[0] >= 1970.0 && ep[0] < 2100.0) || !(ep[1] >= 1.0 && ep[1] < 13.0)) return t;
  const int year = static_cast<int>(ep[0]), mon = static_cast<int>(ep[1]);
  // These limits keep the casts and the 64-bit sum below in range. They are far wider than a
  // calendar needs, so hour 25 is accepted and carries into the next day.
  if (!std::isfinite(ep[2]) || !std::isfinite(ep[3]) || !std::isfinite(ep[4]) || !std::isfinite(ep[5]) ||
      std::fabs(ep[2]) > 1e6 || std::fabs(ep[3]) > 1e8 || std::fabs(ep[4]) > 1e9 || std::fabs(ep[5]) > 1e12)
    return t;
  const int64_t day = static_cast<int64_t>(ep[2]);
  // (year - 1969) / 4 counts the leap days of earlier years, and the last term adds this year's
  // from March on. The plain rule of four holds because 2000 was a leap year and 2100 is excluded
  // above. For 2000/1/1: 10950 + 7 + 0 + 1 - 1 = 10957 days.
  const int64_t days = static_cast<int64_t>(year - 1970) * 365 + (year - 1969) / 4 + kMonthStart[mon - 1] +
                       day - 1 + ((year % 4 == 0 && mon >= 3) ? 1 : 0);
  // Rounding down keeps the fraction in 0..1 for negative seconds too: -0.25 becomes -1 and 0.75.
  const double sec = std::floor(ep[5]);
  t.time = days * kDaySec + static_cast<int64_t>(ep[3]) * 3600 + static_cast<int64_t>(ep[4]) * 60 +
           static_cast<int64_t>(sec);
  t.sec = ep[5] - sec;
  return t;
}

ORBILINK_API void mqcodec_time2epoch(mqcodec_time t, double *ep) {
  if (ep == nullptr) return;
  const int64_t days = floor_div(t.time, kDaySec);
  const int64_t sec = t.time - days * kDaySec;
  // The month lengths add up to 1461, so the remaining day runs out before the 48 months do. Day
  // 10957 gives 7 cycles and day 730; 24 months use that up, which is January 1 of 1970 + 28 + 2 =
  // 2000.
  const int64_t cycles = floor_div(days, 1461);
  int64_t day = days - cycles * 1461;
  int mon = 0;
  while (mon < 48 && day >= kCycleMonthDays[mon]) day -= kCycleMonthDays[mon++];
  ep[0] = static_cast<double>(1970 + cycles * 4 + mon / 12);
  ep[1] = mon % 12 + 1;
  ep[2] = static_cast<double>(day + 1);
  ep[3] = static_cast<double>(sec / 3600);
  ep[4] = static_cast<double>(sec % 3600 / 60);
  ep[5] = static_cast<double>(sec % 60) + t.sec;
}

ORBILINK_API double mqcodec_time2doy(mqcodec_time t) {
  double ep[6];
  mqcodec_time2epoch(t, ep);
  // Resets the date to January 1, 0 h of the same year. Day numbers start at 1, so noon on January
  // 1 gives 1.5.
  ep[1] = ep[2] = 1.0;
  ep[3] = ep[4] = ep[5] = 0.0;
  return mqcodec_timediff(t, mqcodec_epoch2time(ep)) / 86400.0 + 1.0;
}

ORBILINK_API int mqcodec_format_text(char *buf, int size, const char *format, ...) {
  if (buf == nullptr || format == nullptr || size < 0) return -1;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
  // As with vsnprintf, this is the length of the whole text, so a value of size or more means that
  // the text was cut.
  return n;
}

ORBILINK_API void mqcodec_time2str(mqcodec_time t, char *text, int n) {
  if (text == nullptr) return;
  if (n < 0) n = 0;
  if (n > 12) n = 12;
  // Carrying before the split into fields avoids a printed "60". With n = 3, a fraction of 0.9996
  // is 0.0004 from the next second, below the limit of 0.0005, so the time moves up.
  if (1.0 - t.sec < 0.5 / std::pow(10.0, n)) {  // would print as a full second
    t.time++;
    t.sec = 0.0;
  }
  double ep[6];
  mqcodec_time2epoch(t, ep);
  // The caller's buffer must hold 21 + n bytes, at most 33 after the clamp. The seconds width is
  // two digits, or n + 3 to include the point and decimals.
  mqcodec_format_text(text, 21 + n, "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1], ep[2],
                      ep[3], ep[4], n <= 0 ? 2 : n + 3, n, ep[5]);
}

ORBILINK_API char *mqcodec_time_str(mqcodec_time t, int n) {
  // One buffer per thread: the next call on the same thread overwrites the text, so copy it before
  // formatting a second time.
  thread_local char buf[64];
  mqcodec_time2str(t, buf, n);
  return buf;
}

ORBILINK_API double mqcodec_hms2sod(double hms) {
  // Peels off the packed digits: 123456.5 gives h = 12, m = 34 and 56.5 s left, hence 43200 + 2040
  // + 56.5 = 45296.5.
  const double h = std::trunc(hms / 10000.0);
  const double m = std::trunc(hms / 100.0) - h * 100.0;
  return hms - (h * 10000.0 + m * 100.0) + h * 3600.0 + m * 60.0;
}

ORBILINK_API double mqcodec_sod2hms(double sod) {
  const double h = std::trunc(sod / 3600.0);
  const double rest = sod - h * 3600.0;
  const double m = std::trunc(rest / 60.0);
  return rest - m * 60.0 + h * 10000.0 + m * 100.0;
}

ORBILINK_API double mqcodec_utc2sod(mqcodec_time t) {
  double ep[6];
  mqcodec_time2epoch(t, ep);
  // No leap seconds are applied; the time of day is taken from t as it stands.
  return mqcodec_hms2sod(ep[3] * 10000.0 + ep[4] * 100.0 + ep[5]);
}

// The three pairs of week conversions differ only in their origin. None shifts between time
// scales; that is the job of mqcodec_gpst2bdt and mqcodec_bdt2gpst.
ORBILINK_API mqcodec_time mqcodec_gpst2time(int week, double sec) { return week_to_time(MQCODEC_GPST0, week, sec); }
ORBILINK_API double mqcodec_time2gpst(mqcodec_time t, int *week) { return time_to_week(MQCODEC_GPST0, t, week); }
ORBILINK_API mqcodec_time mqcodec_gst2time(int week, double sec) { return week_to_time(MQCODEC_GST0, week, sec); }
ORBILINK_API double mqcodec_time2gst(mqcodec_time t, int *week) { return time_to_week(MQCODEC_GST0, t, week); }
ORBILINK_API mqcodec_time mqcodec_bdt2time(int week, double sec) { return week_to_time(MQCODEC_BDT0, week, sec); }
ORBILINK_API double mqcodec_time2bdt(mqcodec_time t, int *week) { return time_to_week(MQCODEC_BDT0, t, week); }

ORBILINK_API mqcodec_time mqcodec_gpst2bdt(mqcodec_time t) { return mqcodec_timeadd(t, -MQCODEC_BDT_GPST); }
ORBILINK_API mqcodec_time mqcodec_bdt2gpst(mqcodec_time t) { return mqcodec_timeadd(t, MQCODEC_BDT_GPST); }

ORBILINK_API mqcodec_time mqcodec_timeadd(mqcodec_time t, double sec) {
  const double s = t.sec + sec;
  // Rounding down brings the stored fraction back into 0..1, even if t.sec was negative: 0.25 -
  // 0.5 = -0.25 becomes one second less and 0.75.
  const double whole = std::floor(s);
  if (!std::isfinite(whole) || std::fabs(whole) > 9e15) return t;  // a non-finite step changes nothing
  t.time += static_cast<int64_t>(whole);
  t.sec = s - whole;
  return t;
}

ORBILINK_API double mqcodec_timediff(mqcodec_time a, mqcodec_time b) {
  // The whole seconds are subtracted first, so the fractions are not lost in the rounding of large
  // second counts.
  return std::difftime(static_cast<time_t>(a.time), static_cast<time_t>(b.time)) + a.sec - b.sec;
}

ORBILINK_API mqcodec_time mqcodec_gpst2utc(mqcodec_time t, int leaps) {
  if (leaps > 0) return mqcodec_timeadd(t, -leaps);
  for (int i = 0; i < MQCODEC_LEAPS_ROWS; ++i) {
    // The table epochs are UTC, so each candidate offset is applied before comparing. For 2017/1/1
    // 00:00:17 GPS time, 18 s leads back into 2016 and fails the first row, so the second row
    // applies 17 s.
    const mqcodec_time u = mqcodec_timeadd(t, mqcodec_leaps_table[i][6]);
    if (mqcodec_timediff(u, leap_epoch(i)) >= 0.0) return u;
  }
  return t;
}

ORBILINK_API mqcodec_time mqcodec_utc2gpst(mqcodec_time t, int leaps) {
  if (leaps > 0) return mqcodec_timeadd(t, leaps);
  // Here t is already UTC and is compared directly. The table offset is negative, so subtracting
  // it moves the time forward. Before July 1981 no row matches and t is returned unchanged.
  for (int i = 0; i < MQCODEC_LEAPS_ROWS; ++i)
    if (mqcodec_timediff(t, leap_epoch(i)) >= 0.0) return mqcodec_timeadd(t, -mqcodec_leaps_table[i][6]);
  return t;
}

ORBILINK_API int mqcodec_time_leaps(mqcodec_time t) {
  for (int i = 0; i < MQCODEC_LEAPS_ROWS; ++i)
    if (mqcodec_timediff(t, leap_epoch(i)) >= 0.0) return static_cast<int>(-mqcodec_leaps_table[i][6]);
  return 0;
}

ORBILINK_API double mqcodec_utc2gmst(mqcodec_time t, double ut1_utc) {
  static const double kJ2000[6] = {2000, 1, 1, 12, 0, 0};
  const mqcodec_time tut = mqcodec_timeadd(t, ut1_utc);
  double ep[6];
  mqcodec_time2epoch(tut, ep);
  // The time of day must be saved before the next line clears it; the polynomial below needs the
  // date at 0 h.
  const double ut = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
  ep[3] = ep[4] = ep[5] = 0.0;
  const double t1 = mqcodec_timediff(mqcodec_epoch2time(ep), mqcodec_epoch2time(kJ2000)) / 86400.0 / 36525.0;
  const double t2 = t1 * t1, t3 = t2 * t1;
  const double gmst0 = 24110.54841 + 8640184.812866 * t1 + 0.093104 * t2 - 6.2e-6 * t3;
  // Sidereal time at 0 h plus the elapsed time of day, scaled by the ratio of sidereal to solar
  // rate. fmod keeps the sign of its argument, hence the correction for negative values, which
  // brings the angle into one turn.
  double gmst = std::fmod(gmst0 + 1.002737909350795 * ut, 86400.0);
  if (gmst < 0.0) gmst += 86400.0;
  return gmst * kPi / 43200.0;
}

ORBILINK_API mqcodec_time mqcodec_timeget0(void) {
  mqcodec_time t{0, 0.0};
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return t;
  const time_t secs = tv.tv_sec;
  std::tm tm{};
  if (gmtime_r(&secs, &tm) == nullptr) return t;
  const double ep[6] = {tm.tm_year + 1900.0, tm.tm_mon + 1.0, static_cast<double>(tm.tm_mday),
                        static_cast<double>(tm.tm_hour), static_cast<double>(tm.tm_min),
                        tm.tm_sec + tv.tv_usec * 1e-6};
  return mqcodec_epoch2time(ep);
}

ORBILINK_API int mqcodec_timeget_2(mqcodec_time *t, uint8_t flag, int week, double sec) {
  // With flag 0 the week and sec arguments are ignored and the system clock's UTC is stored.
  if (t != nullptr) *t = flag ? mqcodec_gpst2time(week, sec) : mqcodec_timeget0();
  return flag;
}

ORBILINK_API int mqcodec_getgweek(int *week, int value) {
  // Values up to 200 are refused and leave *week untouched.
  if (value <= 200) return 0;
  if (week) *week = value;
  return 1;
}

ORBILINK_API int mqcodec_adjgpsweek(int week, int leaps) {
  // The reference week comes from the system clock, so the result depends on the clock being
  // roughly right.
  const mqcodec_time now = mqcodec_utc2gpst(mqcodec_timeget0(), leaps);
  return mqcodec::adjgpsweek_at(week, static_cast<int>((now.time - MQCODEC_GPST0) / MQCODEC_WEEK_SEC));
}

namespace mqcodec {

int adjgpsweek_at(int week, int current_week) {
  // A clock that reads earlier than week 1561 is replaced by week 1560 as the reference.
  const int64_t ref = current_week < 1561 ? 1560 : current_week;
  // Adds the number of 1024-week cycles that brings week closest to the reference. For week 300
  // and reference 2340, (2040 + 512) / 1024 = 2, giving 2348.
  return static_cast<int>(week + (ref - week + 512) / 1024 * 1024);
}

}  // namespace mqcodec
