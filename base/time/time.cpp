/*
 * Provides time arithmetic, GNSS week and UTC conversions, a settable process clock and angle
 * helpers, passing calendar, week, leap-second and text work to the codec library. Values are
 * copied into the codec's time type on the way in and back on the way out, while sums, differences
 * and the fixed BeiDou offset are worked out here. The leap-second override is applied here too,
 * before the codec is asked. That override, the clock offset, the fixed time and the time_str
 * buffer are process-wide state.
 */
#include "base/time/time.h"

#include <math.h>
#include <stddef.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <limits>

#include "codec/common/time.h"

namespace {

constexpr int64_t kSecondsPerWeek = 604800;
constexpr double kHalfWeek = 302400.0;
constexpr double kBdtMinusGpst = -14.0;
constexpr int64_t kJ2000 = 946728000;  // 2000-01-01 12:00:00, reference of the sidereal time
constexpr double kPi = 3.1415926535897932;

// Truncating double -> int64 that saturates instead of overflowing (NaN gives 0).
constexpr int64_t to_i64(double x) {
  // False only for NaN, as long as the build keeps IEEE comparisons; -ffast-math doesn't.
  if (!(x == x)) return 0;
  if (x >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

// Whole seconds plus an unnormalised fraction x, normalised so the fraction lies in [0, 1).
nvxlib_time normalised(int64_t whole, double x) {
  // Rounding down makes the fraction non-negative for negative sums too: whole 5 with x = -1.25
  // becomes 3 s and 0.75.
  double fl = floor(x);
  nvxlib_time r{whole + to_i64(fl), x - fl};
  // With x = -1e-20 the floor is -1 and the difference rounds to exactly 1.0; the carry restores
  // the original whole second.
  if (r.sec >= 1.0) {  // x a hair below an integer: x - floor(x) rounds to 1
    r.time += 1;
    r.sec = 0.0;
  }
  return r;
}

// ---- codec forms ------------------------------------------------------------------------------
// The calendar, the week forms, the leap-second table and the texts are the codec library's; the
// two time values share one layout and convert by plain copy.

static_assert(sizeof(nvxlib_time) == sizeof(mqcodec_time) && offsetof(nvxlib_time, sec) == offsetof(mqcodec_time, sec),
              "engine and codec time values share one layout");

// Copies both fields as they are, without normalising, so a fraction outside [0, 1) reaches the
// codec unchanged.
constexpr mqcodec_time to_codec(nvxlib_time t) { return mqcodec_time{t.time, t.sec}; }
constexpr nvxlib_time from_codec(mqcodec_time t) { return nvxlib_time{t.time, t.sec}; }

// Consulted by gpst2utc and utc2gpst only; nvxlib_gpst2utc goes to the codec regardless.
double g_leapsec_override = 0.0;  // GPS - UTC; 1 s or more replaces the table

// The week converters take a seconds value that is not a number as 0, like one beyond 1e9.
double number_or_zero(double seconds) { return seconds == seconds ? seconds : 0.0; }

// ---- process clock ----------------------------------------------------------------------------

double g_clock_offset = 0.0;
int g_fixed_week = 0;
double g_fixed_tow = 0.0;
uint8_t g_fixed_valid = 0;
char g_time_str_buffer[64];

// a - b in whole seconds. Values more than 2^63 apart (no time of this world, but a stored one
// may be) are differenced as doubles: the sign stays right and nothing overflows.
double whole_seconds_between(int64_t a, int64_t b) {
  int64_t d = 0;
  // This GCC and Clang builtin reports overflow instead of running into undefined signed
  // arithmetic. The largest int64 less -1 takes this branch and gives about 9.22e18.
  if (__builtin_sub_overflow(a, b, &d)) return static_cast<double>(a) - static_cast<double>(b);
  return static_cast<double>(d);
}

}  // namespace

extern "C" {

// ---- exported family ---------------------------------------------------------------------------

int nvxlib_time_add_sec(const nvxlib_time *src, nvxlib_time *dst, double seconds) {
  // The sum is finished before the store, so src may equal dst, as it does in nvxlib_time_add.
  if (!src || !dst) return -1;
  *dst = normalised(src->time, src->sec + seconds);
  return 0;
}

int nvxlib_time_add(nvxlib_time *t, double seconds) { return nvxlib_time_add_sec(t, t, seconds); }

int nvxlib_time_add_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst) {
  if (!a || !b || !dst) return -1;
  double sum = a->sec + b->sec;
  // Moves a full second from the summed fractions to the whole part: 0.5 + 0.75 adds 1 and leaves
  // 0.25.
  double whole = trunc(sum);
  *dst = nvxlib_time{a->time + b->time + to_i64(whole), sum - whole};
  return 0;
}

double nvxlib_time_minus_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst) {
  if (!a || !b) return 0.0;
  // dst receives the difference with a non-negative fraction, so -0.25 s is stored as -1 s and
  // 0.75, while the return value is -0.25.
  nvxlib_time d = normalised(a->time - b->time, a->sec - b->sec);
  if (dst) *dst = d;
  return d.sec + static_cast<double>(d.time);
}

double nvxlib_time_diff(const nvxlib_time *a, const nvxlib_time *b) {
  if (!a || !b) return 0.0;
  return (a->sec + whole_seconds_between(a->time, b->time)) - b->sec;
}

double nvxlib_time_diff_time(const nvxlib_time *a, const nvxlib_time *b) {
  if (!a || !b) return 0.0;
  // With whole seconds on both sides the full times are subtracted. A zero there means sec alone
  // holds the seconds of week, so the week is unknown and only positions within the week can be
  // compared.
  if (a->time != 0 && b->time != 0) return nvxlib_time_minus_time(a, b, nullptr);
  double ta = a->time == 0 ? a->sec : nvxlib_time2gpst(*a, nullptr);
  double tb = b->time == 0 ? b->sec : nvxlib_time2gpst(*b, nullptr);
  double c = ta - tb;
  // Chooses the difference within half a week: 604795 s against 5 s is 604790, which becomes -10.
  if (c < -kHalfWeek) c += kSecondsPerWeek;
  if (c > kHalfWeek) c -= kSecondsPerWeek;
  return c;
}

double nvxlib_time2gpst(nvxlib_time t, int *week) {
  // A total under 604800 s is read as seconds of an unknown week, the form nvxlib_gpst2time makes
  // for week 0, and comes back with week 0.
  if (static_cast<double>(t.time) + t.sec >= static_cast<double>(kSecondsPerWeek))
    return time2gpst(t, week);
  if (week) *week = 0;
  return static_cast<double>(t.time) + t.sec;
}

nvxlib_time nvxlib_gpst2time(int week, double seconds) {
  if (week == 0) return nvxlib_time{0, seconds};
  return gpst2time(week, seconds);
}

void nvxlib_time2epoch(nvxlib_time t, double *ep) { time2epoch(t, ep); }
nvxlib_time nvxlib_epoch2time(const double *ep) { return epoch2time(ep); }

nvxlib_time nvxlib_gpst2utc(const nvxlib_time *t) {
  if (!t) return nvxlib_time{0, 0.0};
  return from_codec(mqcodec_gpst2utc(to_codec(*t), 0));
}

double nvxlib_time2doy(const nvxlib_time *t) {
  if (!t) return 0.0;
  return time2doy(*t);
}

nvxlib_calendar nvxlib_time2calendar(const nvxlib_time *t) {
  nvxlib_calendar c{};
  if (!t) return c;
  double ep[6];
  time2epoch(*t, ep);
  // Saturating first to int64 and then to the int16 range keeps the cast from wrapping on extreme
  // years.
  auto i16 = [](double x) { return static_cast<int16_t>(std::clamp(to_i64(x), int64_t{-32768}, int64_t{32767})); };
  c.second = ep[5];
  c.minute = i16(ep[4]);
  c.hour = i16(ep[3]);
  c.day = i16(ep[2]);
  c.month = i16(ep[1]);
  // Days since the Sunday that starts the GPS week, so Wednesday is 3.
  c.wday = i16(nvxlib_time2gpst(*t, nullptr) / 86400.0);
  c.year = i16(ep[0]);
  c.doy = i16(nvxlib_time2doy(t));
  return c;
}

void nvxlib_deg2dms(double deg, double *dms, int n) {
  if (!dms) return;
  deg2dms(fabs(deg), dms);
  double unit = pow(10.0, -n);
  // Rounds the seconds to n decimals, which may give 60. The two carries below must run in this
  // order, since the first can push the minutes to 60.
  dms[2] = floor(dms[2] / unit + 0.5) * unit;
  if (dms[2] >= 60.0) {
    dms[2] = 0.0;
    dms[1] += 1.0;
  }
  if (dms[1] >= 60.0) {
    dms[1] = 0.0;
    dms[0] += 1.0;
  }
  // Set last, because the steps above add to the degrees and would carry towards zero on a
  // negative value.
  if (deg < 0.0) dms[0] = -dms[0];  // -0 degrees counts as positive
}

float nvxlib_rss_f(float a, float b) { return sqrtf(a * a + b * b); }

// Blends x into the state with weight k: state 10, x 20 and k 0.1 give 11. The new state is also
// returned.
float nvxlib_alpha_filter_f(float *state, float x, float k) {
  if (!state) return 0.0f;
  *state = *state + k * (x - *state);
  return *state;
}

// Counts the bits of the two's complement pattern, so -1 gives 32.
int nvxlib_nonzero_bit_cnt(int value) { return __builtin_popcount(static_cast<unsigned int>(value)); }

// ---- common layer ------------------------------------------------------------------------------

double timediff(nvxlib_time a, nvxlib_time b) { return (a.sec - b.sec) + whole_seconds_between(a.time, b.time); }

// Always returns a fraction in [0, 1), also for negative seconds or an input whose own fraction
// lies outside that range.
nvxlib_time timeadd(nvxlib_time t, double seconds) { return normalised(t.time, t.sec + seconds); }

nvxlib_time gpst2time(int week, double seconds) {
  // NaN is replaced before the call, so the codec never receives one as seconds.
  return from_codec(mqcodec_gpst2time(week, number_or_zero(seconds)));
}
double time2gpst(nvxlib_time t, int *week) { return mqcodec_time2gpst(to_codec(t), week); }
nvxlib_time gst2time(int week, double seconds) { return from_codec(mqcodec_gst2time(week, number_or_zero(seconds))); }
double time2gst(nvxlib_time t, int *week) { return mqcodec_time2gst(to_codec(t), week); }
nvxlib_time bdt2time(int week, double seconds) { return from_codec(mqcodec_bdt2time(week, number_or_zero(seconds))); }
double time2bdt(nvxlib_time t, int *week) { return mqcodec_time2bdt(to_codec(t), week); }
// The week goes through the GPS converter, and the 14 s then turn BeiDou seconds into GPS time.
nvxlib_time cmst2time(int week, double seconds) { return timeadd(gpst2time(week, seconds), -kBdtMinusGpst); }
// BeiDou time runs 14 s behind GPS time; both scales run without leap seconds, so the offset is
// constant.
nvxlib_time gpst2bdt(nvxlib_time t) { return timeadd(t, kBdtMinusGpst); }
nvxlib_time bdt2gpst(nvxlib_time t) { return timeadd(t, -kBdtMinusGpst); }

nvxlib_time gpst2utc(nvxlib_time t) {
  // An override of 1 s or more bypasses the codec and applies to any date. The same test in
  // utc2gpst keeps the two directions consistent.
  if (g_leapsec_override >= 1.0) return timeadd(t, -g_leapsec_override);
  return from_codec(mqcodec_gpst2utc(to_codec(t), 0));
}

nvxlib_time utc2gpst(nvxlib_time t) {
  if (g_leapsec_override >= 1.0) return timeadd(t, g_leapsec_override);
  return from_codec(mqcodec_utc2gpst(to_codec(t), 0));
}

nvxlib_time gpst2utc2(nvxlib_time t, double leapsec) { return timeadd(t, -leapsec); }
nvxlib_time utc2gpst2(nvxlib_time t, double leapsec) { return timeadd(t, leapsec); }
void setleapsec(double leapsec) { g_leapsec_override = leapsec; }
int isexistleapsec(void) { return g_leapsec_override >= 1.0 ? 1 : 0; }

nvxlib_time epoch2time(const double *ep) { return from_codec(mqcodec_epoch2time(ep)); }
void time2epoch(nvxlib_time t, double *ep) { mqcodec_time2epoch(to_codec(t), ep); }
double time2doy(nvxlib_time t) { return mqcodec_time2doy(to_codec(t)); }

double str2num(const char *s, int i, int n) { return mqcodec_str2num(s, i, n); }

int str2time(const char *s, int i, int n, nvxlib_time *t) {
  mqcodec_time c;
  // Parsing goes into a local value, so *t changes only on success.
  if (!t || mqcodec_str2time(s, i, n, &c) != 0) return -1;
  *t = from_codec(c);
  return 0;
}

void time2str(nvxlib_time t, char *s, int n) { mqcodec_time2str(to_codec(t), s, n); }

char *time_str(nvxlib_time t, int n) {
  // One shared buffer serves all calls, so two results can't be used in the same printf.
  memset(g_time_str_buffer, 0, sizeof g_time_str_buffer);
  time2str(t, g_time_str_buffer, n);
  return g_time_str_buffer;
}

nvxlib_time adjweekByHandover(nvxlib_time t, nvxlib_time t0) {
  // Corrects a time built with a neighbouring week number: 604700 s before the reference becomes
  // 100 s after it. The shift is one week at most.
  double d = timediff(t, t0);
  if (d < -kHalfWeek) return timeadd(t, static_cast<double>(kSecondsPerWeek));
  if (d > kHalfWeek) return timeadd(t, -static_cast<double>(kSecondsPerWeek));
  return t;
}

// Adds the 1024 weeks lost when the broadcast number wraps: 1023 becomes 2047, while 500 and 1024
// stay unchanged.
int adjgpsweek(int week) { return (week > 500 && week < 1024) ? week + 1024 : week; }

double utc2gmst(nvxlib_time t, double ut1_utc) {
  nvxlib_time tut = timeadd(t, ut1_utc);
  double ep[6];
  time2epoch(tut, ep);
  // Splits off the time of day so that T below counts Julian centuries to midnight; ut returns in
  // the last term at 1.0027 sidereal seconds per second.
  double ut = ep[3] * 3600.0 + ep[4] * 60.0 + ep[5];
  ep[3] = ep[4] = ep[5] = 0.0;
  nvxlib_time tut0 = epoch2time(ep);
  double T = timediff(tut0, nvxlib_time{kJ2000, 0.0}) / 86400.0 / 36525.0;
  double gmst = 24110.54841 + 8640184.812866 * T + 0.093104 * T * T - 6.2e-6 * T * T * T + 1.002737909350795 * ut;
  // Converts seconds of a sidereal day to radians: 43200 s is half a turn. A negative sum,
  // possible before 2000, stays negative.
  return fmod(gmst, 86400.0) * kPi / 43200.0;
}

nvxlib_time timeget(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return timeadd(nvxlib_time{static_cast<int64_t>(tv.tv_sec), tv.tv_usec * 1e-6}, g_clock_offset);
}

// The reading includes the old offset, so only the correction is added: with an offset of 5 s and
// a clock 2 s slow it becomes 7 s.
void timeset(nvxlib_time t) { g_clock_offset += timediff(t, timeget()); }

void timeset_2(nvxlib_time t, uint8_t flag) {
  timeset(t);
  // Saved even when flag is 0. timeget_2 then follows the running clock, but getgweek still
  // reports this week.
  g_fixed_tow = time2gpst(t, &g_fixed_week);
  g_fixed_valid = flag;
}

int timeget_2(nvxlib_time *t) {
  if (t) *t = g_fixed_valid ? gpst2time(g_fixed_week, g_fixed_tow) : timeget();
  return g_fixed_valid;
}

int getgweek(int *week) {
  // Weeks up to 200 count as not set, and *week is left alone when 0 is returned.
  if (g_fixed_week <= 200 || !week) return 0;
  *week = g_fixed_week;
  return 1;
}

int sleepms(int ms) {
  // Zero and negative requests come straight back as the result without sleeping. Otherwise the
  // result is nanosleep's: 0, or -1 on failure or interruption.
  if (ms < 1) return ms;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  return nanosleep(&ts, nullptr);
}

void deg2dms(double deg, double *dms) {
  if (!dms) return;
  double a = fabs(deg);
  dms[0] = floor(a);
  // Minutes and seconds stay positive; -0.5 gives -0, 30, 0, and dms2deg reads the sign from that
  // negative zero.
  dms[1] = floor((a - dms[0]) * 60.0);
  dms[2] = ((a - dms[0]) * 60.0 - dms[1]) * 60.0;
  if (deg < 0.0) dms[0] = -dms[0];
}

double dms2deg(const double *dms) {
  if (!dms) return 0.0;
  double sign = signbit(dms[0]) ? -1.0 : 1.0;  // -0 degrees keeps the sign of -0.5 deg and the like
  return sign * (fabs(dms[0]) + dms[1] * (1.0 / 60.0) + dms[2] * (1.0 / 3600.0));
}

int nvxlib_screent(nvxlib_time t, nvxlib_time ts, nvxlib_time te, double tint) {
  // The shift of 5e-10 absorbs rounding just below a multiple of tint; an interval of 0 or less
  // turns this filter off.
  if (tint > 0.0 && fmod(time2gpst(t, nullptr) + 5e-10, tint) > 1e-9) return 0;
  // Zero whole seconds in ts or te leaves that side unbounded. A time equal to either bound
  // passes.
  if (ts.time != 0 && timediff(t, ts) < -5e-10) return 0;
  if (te.time != 0 && timediff(t, te) >= 5e-10) return 0;
  return 1;
}

}  // extern "C"
