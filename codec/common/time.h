// The codec library's time value and its conversions: calendar epochs, GPS, Galileo and
// BeiDou weeks, UTC and GPS time through the leap-second table, time texts, and the
// resolution of truncated GPS week numbers against the system clock.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

// Whole seconds since 1970-01-01 00:00:00 in the time scale at hand (GPS time unless a
// function says UTC) and a fraction of a second. Same layout as the engine's time value, so
// the two convert by plain copy. Time 0 stands for an absent time.
typedef struct mqcodec_time {
  int64_t time;  // whole seconds
  double sec;    // fraction of a second, [0, 1) after normalisation
} mqcodec_time;

#ifdef __cplusplus
static_assert(sizeof(mqcodec_time) == 16, "mqcodec_time is 16 bytes");
#endif

ORBILINK_C_BEGIN

// Time-scale origins, whole seconds since 1970-01-01.
enum {
  MQCODEC_GPST0 = 315964800,   // GPS week 0: 1980-01-06
  MQCODEC_GST0 = 935280000,    // Galileo week 0: 1999-08-22
  MQCODEC_BDT0 = 1136073600,   // BeiDou week 0: 2006-01-01
  MQCODEC_WEEK_SEC = 604800,
  MQCODEC_BDT_GPST = 14,       // BeiDou time = GPS time - 14 s
  MQCODEC_LEAPS_ROWS = 18,
};

// UTC leap seconds, newest first: {year, month, day, hour, minute, second, UTC - GPS (s), 0}.
// Values from the IERS leap-second announcements (Bulletin C), ending with 2017-01-01.
extern ORBILINK_VISIBLE const double mqcodec_leaps_table[MQCODEC_LEAPS_ROWS][8];

// --- Text and calendar ----------------------------------------------------------------
// The number in text[start .. start + count) ('d'/'D' exponents accepted); 0.0 when start is
// negative or past the end of the text, or count is 256 or more.
ORBILINK_API double mqcodec_str2num(const char *text, int start, int count);
// Reads "y m d h m s" from text[start .. start + count) into *t (two-digit years: 80..99 ->
// 19yy, else 20yy). 0, or -1 (t unwritten) for fewer than six numbers or a bad start.
ORBILINK_API int mqcodec_str2time(const char *text, int start, int count, mqcodec_time *t);
// Calendar epoch {y, m, d, h, min, s} to time; valid 1970..2099, else time 0.
ORBILINK_API mqcodec_time mqcodec_epoch2time(const double *ep);
// Time to calendar epoch; the second carries the fraction.
ORBILINK_API void mqcodec_time2epoch(mqcodec_time t, double *ep);
// Day of year, 1.0 at January 1 00:00.
ORBILINK_API double mqcodec_time2doy(mqcodec_time t);
// "yyyy/mm/dd hh:mm:ss.sss" with n decimals (clamped 0..12); text holds 21 + n bytes.
ORBILINK_API void mqcodec_time2str(mqcodec_time t, char *text, int n);
// The same into a 64-byte buffer owned by the calling thread, overwritten by its next call.
ORBILINK_API char *mqcodec_time_str(mqcodec_time t, int n);
// vsnprintf into buf of size bytes (always terminated when size > 0); the count written or
// that would have been written, -1 for a null buffer or format.
ORBILINK_API int mqcodec_format_text(char *buf, int size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// hhmmss.sss -> seconds of day, and back.
ORBILINK_API double mqcodec_hms2sod(double hms);
ORBILINK_API double mqcodec_sod2hms(double sod);
// Seconds of day of the time's hour, minute and second.
ORBILINK_API double mqcodec_utc2sod(mqcodec_time t);

// --- Time scales ----------------------------------------------------------------------
// Week and seconds of week to time (seconds outside +-1e9 count as 0), and back.
ORBILINK_API mqcodec_time mqcodec_gpst2time(int week, double sec);
ORBILINK_API double mqcodec_time2gpst(mqcodec_time t, int *week);
ORBILINK_API mqcodec_time mqcodec_gst2time(int week, double sec);
ORBILINK_API double mqcodec_time2gst(mqcodec_time t, int *week);
ORBILINK_API mqcodec_time mqcodec_bdt2time(int week, double sec);
ORBILINK_API double mqcodec_time2bdt(mqcodec_time t, int *week);
ORBILINK_API mqcodec_time mqcodec_gpst2bdt(mqcodec_time t);
ORBILINK_API mqcodec_time mqcodec_bdt2gpst(mqcodec_time t);
// t + sec, fraction normalised to [0, 1).
ORBILINK_API mqcodec_time mqcodec_timeadd(mqcodec_time t, double sec);
// a - b in seconds.
ORBILINK_API double mqcodec_timediff(mqcodec_time a, mqcodec_time b);
// GPS <-> UTC; a positive leaps overrides the leap-second table for the call.
ORBILINK_API mqcodec_time mqcodec_gpst2utc(mqcodec_time t, int leaps);
ORBILINK_API mqcodec_time mqcodec_utc2gpst(mqcodec_time t, int leaps);
// Leap seconds in force at t (18 since 2017), 0 before 1981-07-01.
ORBILINK_API int mqcodec_time_leaps(mqcodec_time t);
// Greenwich mean sidereal time (rad, [0, 2pi)) of a UTC time, IAU 1982 expression.
ORBILINK_API double mqcodec_utc2gmst(mqcodec_time t, double ut1_utc);

// --- Clock and week -------------------------------------------------------------------
// System clock as UTC (no leap seconds applied); time 0 when it cannot be read.
ORBILINK_API mqcodec_time mqcodec_timeget0(void);
// flag != 0: *t = GPS time of (week, sec); flag 0: *t = current time. Returns the flag.
ORBILINK_API int mqcodec_timeget_2(mqcodec_time *t, uint8_t flag, int week, double sec);
// Stores value in *week and returns 1 when value > 200, else 0.
ORBILINK_API int mqcodec_getgweek(int *week, int value);
// Full GPS week of a truncated (10-bit or rolled-over) week, against the system clock.
ORBILINK_API int mqcodec_adjgpsweek(int week, int leaps);

ORBILINK_C_END

#ifdef __cplusplus
namespace mqcodec {
// Week adjustment against a given current GPS week (the clock-free core of
// mqcodec_adjgpsweek; a current week below 1561 counts as 1560).
int adjgpsweek_at(int week, int current_week);
}  // namespace mqcodec
#endif
