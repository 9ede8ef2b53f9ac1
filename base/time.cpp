/*
 * Converts times held as whole seconds since 1970 plus a fraction to and from calendar dates, GNSS
 * weeks, UTC and text, using its own calendar arithmetic and leap-second table. The nvxlib_ time
 * functions and the plain-named ones rest on the same private helpers. A value carries no mark of
 * its time scale, so the caller must keep track of whether it holds GPS time, UTC or BeiDou time.
 * The leap-second override, the clock offset, the fixed week and the time_str buffer are
 * process-wide, so one call changes what later callers get.
 */
#include "base/time.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kSecondsPerWeek = 604800;
constexpr double kHalfWeek = 302400.0;
constexpr int64_t kGpsOrigin = 315964800;   // 1980-01-06 00:00:00
constexpr int64_t kGstOrigin = 935280000;   // 1999-08-22 00:00:00 (GPS week 1024)
// Start of GPS week 1356, since (1136073600 - 315964800) / 604800 = 1356 exactly; apart from the
// 14 s offset, a BeiDou week number is the GPS one less 1356.
constexpr int64_t kBdtOrigin = 1136073600;  // 2006-01-01 00:00:00
constexpr double kBdtMinusGpst = -14.0;
constexpr int64_t kJ2000 = 946728000;  // 2000-01-01 12:00:00, reference of the sidereal time
constexpr double kPi = 3.1415926535897932;

// Truncating double -> int64 that saturates instead of overflowing (NaN gives 0).
constexpr int64_t to_i64(double x) {
  // Only NaN differs from itself. Building with -ffast-math would let the compiler drop this test.
  if (!(x == x)) return 0;
  // The limit sits just under 2^63, about 9.223e18, because casting a double beyond the int64
  // range is undefined.
  if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// Rounds towards minus infinity where C++ division rounds towards zero. Second -1 thus belongs to
// day -1 with 86399 s elapsed, not to day 0 with a negative time of day.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whole seconds plus an unnormalised fraction x, normalised so the fraction lies in [0, 1).
nvxlib_time normalised(int64_t whole, double x) {
  // floor also borrows for negative x: whole 10 with x = -0.25 becomes 9 s and 0.75.
  double fl = floor(x);
  nvxlib_time r{whole + to_i64(fl), x - fl};
  if (r.sec >= 1.0) {  // x a hair below an integer: x - floor(x) rounds to 1
    r.time += 1;
    r.sec = 0.0;
  }
  return r;
}

// ---- calendar ---------------------------------------------------------------------------------

// Day of year (1-based) of the first of each month in a common year.
constexpr int kMonthStart[12] = {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Days since 1970-01-01 of a date in 1970..2099 (every fourth year from 1972 a leap year).
constexpr int64_t days_since_1970(int year, int month, int day) {
  // (year - 1969) / 4 counts the leap days of earlier years only: 0 for 1972, 1 for 1973. The sum
  // is one too high unless the date lies after February of a leap year, where that extra day is
  // the 29th. 1980-01-06 gives 1 + 3650 + 2 + 6 - 1 = 3658, less 1 = 3657.
  int64_t days = kMonthStart[month - 1] + 365LL * (year - 1970) + (year - 1969) / 4 + day - 1;
  if (month <= 2 || year % 4 != 0) --days;
  return days;
}

// First day (0-based) of each of the 48 months of a four-year cycle starting 1970-01-01; the
// third year of the cycle is the leap year.
constexpr std::array<int, 48> make_cycle_month_start() {
  constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  std::array<int, 48> start{};
  int day = 0;
  for (int i = 0; i < 48; ++i) {
    start[i] = day;
    day += kLength[i % 12] + (i == 25 ? 1 : 0);  // February of the third year
  }
  return start;
}
constexpr std::array<int, 48> kCycleMonthStart = make_cycle_month_start();
static_assert(kCycleMonthStart[47] + 31 == 1461, "four-year cycle has 1461 days");

// The upper limit holds because 2100 is divisible by four yet not a leap year, which the four-year
// rule can't express. NaN fails these comparisons and is rejected too.
bool calendar_in_range(double year, double month) {
  return year >= 1970.0 && year < 2100.0 && month >= 1.0 && month < 13.0;
}

nvxlib_time calendar_to_time(const double *ep) {
  // A missing or out-of-range date yields time zero, the same value as 1970-01-01 00:00:00, so
  // callers can't tell the two apart.
  if (!ep || !calendar_in_range(ep[0], ep[1])) return nvxlib_time{0, 0.0};
  int year = static_cast<int>(ep[0]);
  int month = static_cast<int>(ep[1]);
  // The day is added as a plain count with no check against the month's length, so January 32
  // becomes February 1. Hours, minutes and seconds carry over in the same way.
  int64_t days = days_since_1970(year, month, 0) + to_i64(ep[2]);
  int64_t whole = days * kSecondsPerDay + to_i64(ep[3]) * 3600 + to_i64(ep[4]) * 60;
  double fl = floor(ep[5]);
  return nvxlib_time{whole + to_i64(fl), ep[5] - fl};
}

void time_to_calendar(nvxlib_time t, double *ep) {
  if (!ep) return;
  int64_t days = floor_div(t.time, kSecondsPerDay);
  int64_t sod = t.time - days * kSecondsPerDay;
  // 1461 days make one four-year cycle starting in 1970. Floor division keeps the day within the
  // cycle at 0..1460 for times before 1970 as well, as the table search needs.
  int64_t cycle = floor_div(days, 1461);
  int day = static_cast<int>(days - cycle * 1461);
  // Finds the last month that starts on or before the day. Day 789 lies between the starts 761 and
  // 790, so mi = 25: year 1970 + 2, month 2, day 789 - 761 + 1 = 29, which is 1972-02-29.
  int mi = static_cast<int>(std::upper_bound(kCycleMonthStart.begin(), kCycleMonthStart.end(), day) -
                            kCycleMonthStart.begin()) - 1;
  ep[0] = static_cast<double>(1970 + cycle * 4 + mi / 12);
  ep[1] = mi % 12 + 1;
  ep[2] = day - kCycleMonthStart[mi] + 1;
  ep[3] = static_cast<double>(sod / 3600);
  ep[4] = static_cast<double>(sod % 3600 / 60);
  ep[5] = static_cast<double>(sod % 60) + t.sec;
}

// ---- leap seconds -----------------------------------------------------------------------------

struct LeapRow {
  int year, month, day;
  double utc_minus_gps;
};
// Leap seconds inserted into UTC since the GPS origin (IERS Bulletin C), newest first.
constexpr LeapRow kLeapRows[] = {
    {2017, 1, 1, -18}, {2015, 7, 1, -17}, {2012, 7, 1, -16}, {2009, 1, 1, -15}, {2006, 1, 1, -14},
    {1999, 1, 1, -13}, {1997, 7, 1, -12}, {1996, 1, 1, -11}, {1994, 7, 1, -10}, {1993, 7, 1, -9},
    {1992, 7, 1, -8},  {1991, 1, 1, -7},  {1990, 1, 1, -6},  {1988, 1, 1, -5},  {1985, 7, 1, -4},
    {1983, 7, 1, -3},  {1982, 7, 1, -2},  {1981, 7, 1, -1},
};

constexpr nvxlib_time row_time(const LeapRow &r) {
  return nvxlib_time{days_since_1970(r.year, r.month, r.day) * kSecondsPerDay, 0.0};
}

double g_leapsec_override = 0.0;  // GPS - UTC; 1 s or more replaces the table

nvxlib_time gpst_to_utc_by_table(nvxlib_time t) {
  // The rows hold UTC dates, so the offset is applied before comparing, and the newest row that
  // fits wins; the table must stay newest first. GPS 2017-01-01 00:00:17 less 18 s falls before
  // the first row, so the next one applies and gives 00:00:00. One second later the first row
  // gives 00:00:00 again, so the inserted second has no label of its own.
  for (const LeapRow &row : kLeapRows) {
    nvxlib_time u = timeadd(t, row.utc_minus_gps);
    if (timediff(u, row_time(row)) >= 0.0) return u;
  }
  return t;
}

nvxlib_time utc_to_gpst_by_table(nvxlib_time t) {
  for (const LeapRow &row : kLeapRows) {
    // The input is already UTC and is compared with the row dates directly. Times before July 1981
    // match no row and come back unchanged.
    if (timediff(t, row_time(row)) >= 0.0) return timeadd(t, -row.utc_minus_gps);
  }
  return t;
}

// ---- week forms -------------------------------------------------------------------------------

nvxlib_time week_to_time(int64_t origin, int week, double seconds) {
  // The bound also keeps the cast to int64 below defined; a rejected value yields the start of the
  // week.
  if (!(seconds >= -1e9 && seconds <= 1e9)) seconds = 0.0;  // NaN too
  // trunc keeps the sign, so -0.5 s gives a whole part of 0 and a fraction of -0.5. timeadd brings
  // such a value back into [0, 1).
  double whole = trunc(seconds);
  return nvxlib_time{origin + static_cast<int64_t>(week) * kSecondsPerWeek + static_cast<int64_t>(whole),
                     seconds - whole};
}

double time_to_week(int64_t origin, nvxlib_time t, int *week) {
  int64_t s = t.time - origin;
  // Division rounds towards zero, so one second before the origin is week 0 with -1 s. Week times
  // 604800 plus the seconds still gives back the time.
  int64_t w = s / kSecondsPerWeek;
  if (week) *week = static_cast<int>(w);
  return static_cast<double>(s - w * kSecondsPerWeek) + t.sec;
}

// ---- process clock ----------------------------------------------------------------------------

double g_clock_offset = 0.0;
// Set by timeset_2. The valid flag decides whether timeget_2 uses the stored week and seconds,
// while getgweek looks at the week alone.
int g_fixed_week = 0;
double g_fixed_tow = 0.0;
uint8_t g_fixed_valid = 0;
char g_time_str_buffer[64];

}  // namespace

extern "C" {

// ---- exported family ---------------------------------------------------------------------------

int nvxlib_time_add_sec(const nvxlib_time *src, nvxlib_time *dst, double seconds) {
  // src and dst may be the same object, since the sum is complete before it is stored;
  // nvxlib_time_add depends on this.
  if (!src || !dst) return -1;
  *dst = normalised(src->time, src->sec + seconds);
  return 0;
}

int nvxlib_time_add(nvxlib_time *t, double seconds) { return nvxlib_time_add_sec(t, t, seconds); }

int nvxlib_time_add_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst) {
  if (!a || !b || !dst) return -1;
  double sum = a->sec + b->sec;
  // Carries a full second out of the fractions: 0.75 + 0.5 leaves 0.25 and adds 1 to the whole
  // seconds.
  double whole = trunc(sum);
  *dst = nvxlib_time{a->time + b->time + to_i64(whole), sum - whole};
  return 0;
}

double nvxlib_time_minus_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst) {
  if (!a || !b) return 0.0;
  // 10.25 less 8.75 is 2 whole seconds and -0.5, normalised to 1 s and 0.5. The return value is
  // the same difference as one double, 1.5.
  nvxlib_time d = normalised(a->time - b->time, a->sec - b->sec);
  if (dst) *dst = d;
  return d.sec + static_cast<double>(d.time);
}

double nvxlib_time_diff(const nvxlib_time *a, const nvxlib_time *b) {
  if (!a || !b) return 0.0;
  // The whole seconds are subtracted as integers first. A present-day time as one double resolves
  // only about 0.2 microseconds, which would swamp small differences.
  return (a->sec + static_cast<double>(a->time - b->time)) - b->sec;
}

double nvxlib_time_diff_time(const nvxlib_time *a, const nvxlib_time *b) {
  if (!a || !b) return 0.0;
  // Zero whole seconds marks a value that holds only seconds of week, as nvxlib_gpst2time returns
  // for week 0. If either side is such a value, both are reduced to seconds of week.
  if (a->time != 0 && b->time != 0) return nvxlib_time_minus_time(a, b, nullptr);
  double ta = a->time == 0 ? a->sec : nvxlib_time2gpst(*a, nullptr);
  double tb = b->time == 0 ? b->sec : nvxlib_time2gpst(*b, nullptr);
  double c = ta - tb;
  // Picks the nearest week: 10 s against 604790 s differs by -604780, which becomes +20.
  if (c < -kHalfWeek) c += kSecondsPerWeek;
  if (c > kHalfWeek) c -= kSecondsPerWeek;
  return c;
}

double nvxlib_time2gpst(nvxlib_time t, int *week) {
  // Values under one week are taken as bare seconds of week and returned with week 0, mirroring
  // nvxlib_gpst2time.
  if (static_cast<double>(t.time) + t.sec >= static_cast<double>(kSecondsPerWeek))
    return time_to_week(kGpsOrigin, t, week);
  if (week) *week = 0;
  return static_cast<double>(t.time) + t.sec;
}

nvxlib_time nvxlib_gpst2time(int week, double seconds) {
  if (week == 0) return nvxlib_time{0, seconds};
  return gpst2time(week, seconds);
}

void nvxlib_time2epoch(nvxlib_time t, double *ep) { time_to_calendar(t, ep); }
nvxlib_time nvxlib_epoch2time(const double *ep) { return calendar_to_time(ep); }

nvxlib_time nvxlib_gpst2utc(const nvxlib_time *t) {
  if (!t) return nvxlib_time{0, 0.0};
  // Uses the table even when setleapsec has set an override, unlike gpst2utc.
  return gpst_to_utc_by_table(*t);
}

double nvxlib_time2doy(const nvxlib_time *t) {
  if (!t) return 0.0;
  return time2doy(*t);
}

nvxlib_calendar nvxlib_time2calendar(const nvxlib_time *t) {
  nvxlib_calendar c{};
  if (!t) return c;
  double ep[6];
  time_to_calendar(*t, ep);
  auto i16 = [](double x) { return static_cast<int16_t>(std::clamp(to_i64(x), int64_t{-32768}, int64_t{32767})); };
  c.second = ep[5];
  c.minute = i16(ep[4]);
  c.hour = i16(ep[3]);
  c.day = i16(ep[2]);
  c.month = i16(ep[1]);
  // GPS weeks begin on Sunday, so whole days into the week give 0 for Sunday up to 6 for Saturday.
  c.wday = i16(nvxlib_time2gpst(*t, nullptr) / 86400.0);
  c.year = i16(ep[0]);
  c.doy = i16(nvxlib_time2doy(t));
  return c;
}

void nvxlib_deg2dms(double deg, double *dms, int n) {
  if (!dms) return;
  // Works on the magnitude so that rounding and carry go away from zero; the sign goes onto the
  // degrees last.
  deg2dms(fabs(deg), dms);
  double unit = pow(10.0, -n);
  dms[2] = floor(dms[2] / unit + 0.5) * unit;
  // Rounding can reach 60: 29.999999 with n = 2 splits into 29, 59 and 59.9964, which rounds to
  // 60.00 and carries through to 30, 0, 0.
  if (dms[2] >= 60.0) {
    dms[2] = 0.0;
    dms[1] += 1.0;
  }
  if (dms[1] >= 60.0) {
    dms[1] = 0.0;
    dms[0] += 1.0;
  }
  if (deg < 0.0) dms[0] = -dms[0];  // -0 degrees counts as positive
}

float nvxlib_rss_f(float a, float b) { return sqrtf(a * a + b * b); }

float nvxlib_alpha_filter_f(float *state, float x, float k) {
  if (!state) return 0.0f;
  *state = *state + k * (x - *state);
  return *state;
}

int nvxlib_nonzero_bit_cnt(int value) { return __builtin_popcount(static_cast<unsigned int>(value)); }

// ---- common layer ------------------------------------------------------------------------------

double timediff(nvxlib_time a, nvxlib_time b) { return (a.sec - b.sec) + static_cast<double>(a.time - b.time); }

nvxlib_time timeadd(nvxlib_time t, double seconds) { return normalised(t.time, t.sec + seconds); }

nvxlib_time gpst2time(int week, double seconds) { return week_to_time(kGpsOrigin, week, seconds); }
double time2gpst(nvxlib_time t, int *week) { return time_to_week(kGpsOrigin, t, week); }
nvxlib_time gst2time(int week, double seconds) { return week_to_time(kGstOrigin, week, seconds); }
double time2gst(nvxlib_time t, int *week) { return time_to_week(kGstOrigin, t, week); }
nvxlib_time bdt2time(int week, double seconds) { return week_to_time(kBdtOrigin, week, seconds); }
double time2bdt(nvxlib_time t, int *week) { return time_to_week(kBdtOrigin, t, week); }
// Takes the week number from the GPS origin, not the BeiDou one, and adds the 14 s that bdt2gpst
// adds.
nvxlib_time cmst2time(int week, double seconds) { return timeadd(gpst2time(week, seconds), -kBdtMinusGpst); }
nvxlib_time gpst2bdt(nvxlib_time t) { return timeadd(t, kBdtMinusGpst); }
nvxlib_time bdt2gpst(nvxlib_time t) { return timeadd(t, -kBdtMinusGpst); }

nvxlib_time gpst2utc(nvxlib_time t) {
  // One override applies to every date, so old times are shifted by it too. Setting a value below
  // 1 brings the table back.
  if (g_leapsec_override >= 1.0) return timeadd(t, -g_leapsec_override);
  return gpst_to_utc_by_table(t);
}

nvxlib_time utc2gpst(nvxlib_time t) {
  if (g_leapsec_override >= 1.0) return timeadd(t, g_leapsec_override);
  return utc_to_gpst_by_table(t);
}

nvxlib_time gpst2utc2(nvxlib_time t, double leapsec) { return timeadd(t, -leapsec); }
nvxlib_time utc2gpst2(nvxlib_time t, double leapsec) { return timeadd(t, leapsec); }
void setleapsec(double leapsec) { g_leapsec_override = leapsec; }
int isexistleapsec(void) { return g_leapsec_override >= 1.0 ? 1 : 0; }

nvxlib_time epoch2time(const double *ep) { return calendar_to_time(ep); }
void time2epoch(nvxlib_time t, double *ep) { time_to_calendar(t, ep); }

double time2doy(nvxlib_time t) {
  double ep[6];
  time_to_calendar(t, ep);
  // Rewinds to January 1, 00:00 of the same year; noon on that day is therefore 1.5.
  ep[1] = ep[2] = 1.0;
  ep[3] = ep[4] = ep[5] = 0.0;
  return timediff(t, calendar_to_time(ep)) / 86400.0 + 1.0;
}

double str2num(const char *s, int i, int n) {
  // The length check keeps s + i from passing the terminator, and n below 256 leaves room for the
  // closing zero.
  if (!s || i < 0 || n >= 256 || strlen(s) < static_cast<size_t>(i)) return 0.0;
  char buf[256];
  int k = 0;
  // Fortran-style exponents use D, which sscanf doesn't read: 1.5D-05 becomes 1.5E-05.
  for (const char *p = s + i; *p && k < n; ++p) buf[k++] = (*p == 'd' || *p == 'D') ? 'E' : *p;
  buf[k] = '\0';
  double value;
  return sscanf(buf, "%lf", &value) == 1 ? value : 0.0;
}

int str2time(const char *s, int i, int n, nvxlib_time *t) {
  if (!s || !t || i < 0 || i >= 256 || strlen(s) < static_cast<size_t>(i)) return -1;
  char buf[256];
  int k = 0;
  for (const char *p = s + i; *p && k < n && k < 255; ++p) buf[k++] = *p;
  buf[k] = '\0';
  double ep[6];
  // Six numbers are required, and *t stays untouched on failure. A date that calendar_to_time
  // rejects still returns 0, with time zero stored.
  if (sscanf(buf, "%lf %lf %lf %lf %lf %lf", ep, ep + 1, ep + 2, ep + 3, ep + 4, ep + 5) < 6) return -1;
  if (ep[0] < 80.0)  // two-digit years: 80..99 are 1980..1999, below 80 the 2000s
    ep[0] += 2000.0;
  else if (ep[0] <= 99.0)
    ep[0] += 1900.0;
  *t = calendar_to_time(ep);
  return 0;
}

void time2str(nvxlib_time t, char *s, int n) {
  if (!s) return;
  n = std::clamp(n, 0, 12);
  // The carry must come before the calendar split so it can run on into minutes, days and years.
  // With n = 3 a fraction of 0.9996 is within 0.0005 of the next second and moves up to it.
  if (1.0 - t.sec < 0.5 / pow(10.0, n)) {  // would print as 60 or 1.000: next whole second
    t.time += 1;
    t.sec = 0.0;
  }
  double ep[6];
  time_to_calendar(t, ep);
  int width = n == 0 ? 2 : n + 3;
  // s must have room for 33 bytes: 17 characters up to the last colon, at most 15 for the seconds
  // with 12 decimals, and the closing zero.
  if (snprintf(s, 33, "%04.0f/%02.0f/%02.0f %02.0f:%02.0f:%0*.*f", ep[0], ep[1], ep[2], ep[3], ep[4], width, n,
               ep[5]) < 0)
    s[0] = '\0';
}

char *time_str(nvxlib_time t, int n) {
  memset(g_time_str_buffer, 0, sizeof g_time_str_buffer);
  time2str(t, g_time_str_buffer, n);
  // The next call overwrites this text, so copy it if it must last.
  return g_time_str_buffer;
}

nvxlib_time adjweekByHandover(nvxlib_time t, nvxlib_time t0) {
  double d = timediff(t, t0);
  // Moves t by one week at most: if it lies 604790 s after t0, it ends up 10 s before it.
  if (d < -kHalfWeek) return timeadd(t, static_cast<double>(kSecondsPerWeek));
  if (d > kHalfWeek) return timeadd(t, -static_cast<double>(kSecondsPerWeek));
  return t;
}

// Undoes one rollover of the 10-bit broadcast week: 700 becomes 1724. Weeks up to 500 and from
// 1024 on stay as they are.
int adjgpsweek(int week) { return (week > 500 && week < 1024) ? week + 1024 : week; }

double utc2gmst(nvxlib_time t, double ut1_utc) {
  nvxlib_time tut = timeadd(t, ut1_utc);
  double ep[6];
  time_to_calendar(tut, ep);
  // The polynomial is evaluated at 0h, so the time of day is set aside here and enters as its own
  // term, scaled to sidereal rate.
  double ut = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
  ep[3] = ep[4] = ep[5] = 0.0;
  nvxlib_time tut0 = calendar_to_time(ep);
  double T = timediff(tut0, nvxlib_time{kJ2000, 0.0}) / 86400.0 / 36525.0;
  double gmst = 24110.54841 + 8640184.812866 * T + 0.093104 * T * T - 6.2e-6 * T * T * T + 1.002737909350795 * ut;
  // 86400 s of sidereal time is a full turn, hence pi / 43200 for radians. fmod keeps the sign, so
  // dates before 2000 can give a negative angle.
  return fmod(gmst, 86400.0) * kPi / 43200.0;
}

nvxlib_time timeget(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return timeadd(nvxlib_time{static_cast<int64_t>(tv.tv_sec), tv.tv_usec * 1e-6}, g_clock_offset);
}

// timeget already includes the current offset, so the remaining difference is added to it rather
// than replacing it.
void timeset(nvxlib_time t) { g_clock_offset += timediff(t, timeget()); }

void timeset_2(nvxlib_time t, uint8_t flag) {
  timeset(t);
  // Stores a frozen copy beside the running clock. With a non-zero flag timeget_2 keeps returning
  // this instant, which doesn't advance.
  g_fixed_tow = time2gpst(t, &g_fixed_week);
  g_fixed_valid = flag;
}

int timeget_2(nvxlib_time *t) {
  if (t) *t = g_fixed_valid ? gpst2time(g_fixed_week, g_fixed_tow) : timeget();
  return g_fixed_valid;
}

int getgweek(int *week) {
  if (g_fixed_week <= 200 || !week) return 0;
  *week = g_fixed_week;
  return 1;
}

int sleepms(int ms) {
  if (ms < 1) return ms;
  struct timespec ts;
  // nanosleep needs the nanoseconds below one billion, so 2500 ms is split into 2 s and 500000000
  // ns. It returns -1 if a signal cuts the wait short.
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return nanosleep(&ts, nullptr);
}

void deg2dms(double deg, double *dms) {
  if (!dms) return;
  double a = fabs(deg);
  dms[0] = floor(a);
  dms[1] = floor((a - dms[0]) * 60.0);
  // 12.5825 gives 12, then 34.95 minutes as 34, then 0.95 * 60 = 57 seconds. Only the degrees
  // carry the sign.
  dms[2] = ((a - dms[0]) * 60.0 - dms[1]) * 60.0;
  if (deg < 0.0) dms[0] = -dms[0];
}

double dms2deg(const double *dms) {
  if (!dms) return 0.0;
  double sign = signbit(dms[0]) ? -1.0 : 1.0;  // -0 degrees keeps the sign of -0.5 deg and the like
  return sign * (fabs(dms[0]) + dms[1] * (1.0 / 60.0) + dms[2] * (1.0 / 3600.0));
}

int nvxlib_screent(nvxlib_time t, nvxlib_time ts, nvxlib_time te, double tint) {
  // The added half nanosecond lets a time just short of a multiple count as on it: 59.9999999998
  // with a 30 s interval leaves about 3e-10.
  if (tint > 0.0 && fmod(time2gpst(t, nullptr) + 5e-10, tint) > 1e-9) return 0;
  // Both ends are inclusive to within half a nanosecond, and a bound with zero whole seconds is
  // open.
  if (ts.time != 0 && timediff(t, ts) < -5e-10) return 0;
  if (te.time != 0 && timediff(t, te) >= 5e-10) return 0;
  return 1;
}

}  // extern "C"
