// Engine time value and time scales: exact arithmetic on whole seconds plus a fraction, GPS,
// Galileo, BeiDou and UTC weeks and scales (leap-second table), calendar dates, day of year,
// sidereal time, text formatting and parsing, a time-window test and a settable process clock.
//
// Two families work on the same value: the `nvxlib_*` family takes values by pointer and also
// accepts a GPS time of week without week (whole seconds 0, time of week in `sec`); the common
// layer (`timediff`, `timeadd`, `gpst2time`, ...) takes and returns values by value.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Seconds since 1970-01-01 00:00:00, counted without leap seconds in the value's time scale
// (GPS time unless a conversion produced UTC or BeiDou time), plus a fraction in [0, 1).
// The all-zero value means "no time set". The codec's `mqcodec_time` has the same layout.
typedef struct nvxlib_time {
  int64_t time;  // whole seconds
  double sec;    // fraction of a second
} nvxlib_time;

// Calendar breakdown of a time value.
typedef struct nvxlib_calendar {
  double second;  // seconds of the minute, with the fraction
  int16_t minute;
  int16_t hour;
  int16_t day;
  int16_t month;
  int16_t wday;  // day of the GPS week, 0 = Sunday
  int16_t year;
  int16_t doy;  // day of year, 1 = January 1
} nvxlib_calendar;

// ---- exported family: values by pointer -------------------------------------------------------
// Functions returning int give 0 on success and -1 for a null pointer.

ORBILINK_API int nvxlib_time_add_sec(const nvxlib_time *src, nvxlib_time *dst, double seconds);
ORBILINK_API int nvxlib_time_add(nvxlib_time *t, double seconds);
ORBILINK_API int nvxlib_time_add_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst);
// a - b in seconds; `dst` (may be null) receives the difference as whole seconds and fraction.
ORBILINK_API double nvxlib_time_minus_time(const nvxlib_time *a, const nvxlib_time *b, nvxlib_time *dst);
ORBILINK_API double nvxlib_time_diff(const nvxlib_time *a, const nvxlib_time *b);
// a - b that tolerates times of week without week; folded into [-302400, 302400] then.
ORBILINK_API double nvxlib_time_diff_time(const nvxlib_time *a, const nvxlib_time *b);
// Seconds of GPS week; values below one week are taken as a time of week (week 0).
ORBILINK_API double nvxlib_time2gpst(nvxlib_time t, int *week);
// Week 0 gives the time-of-week form {0, seconds}.
ORBILINK_API nvxlib_time nvxlib_gpst2time(int week, double seconds);
ORBILINK_API void nvxlib_time2epoch(nvxlib_time t, double *ep);
ORBILINK_API nvxlib_time nvxlib_epoch2time(const double *ep);
// GPS time to UTC by the leap-second table alone (the override is not consulted).
ORBILINK_API nvxlib_time nvxlib_gpst2utc(const nvxlib_time *t);
ORBILINK_API double nvxlib_time2doy(const nvxlib_time *t);
ORBILINK_API nvxlib_calendar nvxlib_time2calendar(const nvxlib_time *t);
// Degrees, minutes and seconds with the seconds rounded to n decimals.
ORBILINK_API void nvxlib_deg2dms(double deg, double *dms, int n);

ORBILINK_API float nvxlib_rss_f(float a, float b);
ORBILINK_API float nvxlib_alpha_filter_f(float *state, float x, float k);
ORBILINK_API int nvxlib_nonzero_bit_cnt(int value);

// ---- common layer: values by value ------------------------------------------------------------

ORBILINK_API double timediff(nvxlib_time a, nvxlib_time b);
ORBILINK_API nvxlib_time timeadd(nvxlib_time t, double seconds);

ORBILINK_API nvxlib_time gpst2time(int week, double seconds);
ORBILINK_API double time2gpst(nvxlib_time t, int *week);
ORBILINK_API nvxlib_time gst2time(int week, double seconds);
ORBILINK_API double time2gst(nvxlib_time t, int *week);
ORBILINK_API nvxlib_time bdt2time(int week, double seconds);
ORBILINK_API double time2bdt(nvxlib_time t, int *week);
// GPS time of the given week and seconds plus 14 s.
ORBILINK_API nvxlib_time cmst2time(int week, double seconds);
ORBILINK_API nvxlib_time gpst2bdt(nvxlib_time t);
ORBILINK_API nvxlib_time bdt2gpst(nvxlib_time t);

// By the leap-second override when one is set (setleapsec, 1 s or more), else by the table.
ORBILINK_API nvxlib_time gpst2utc(nvxlib_time t);
ORBILINK_API nvxlib_time utc2gpst(nvxlib_time t);
ORBILINK_API nvxlib_time gpst2utc2(nvxlib_time t, double leapsec);
ORBILINK_API nvxlib_time utc2gpst2(nvxlib_time t, double leapsec);
// GPS minus UTC in seconds (for example 18); values below 1 leave the table in use.
ORBILINK_API void setleapsec(double leapsec);
ORBILINK_API int isexistleapsec(void);

// Calendar epoch: {year, month, day, hour, minute, second}. Dates outside 1970..2099 or a month
// outside 1..12 give the zero time.
ORBILINK_API nvxlib_time epoch2time(const double *ep);
ORBILINK_API void time2epoch(nvxlib_time t, double *ep);
ORBILINK_API double time2doy(nvxlib_time t);

ORBILINK_API double str2num(const char *s, int i, int n);
// Reads "y m d h m s" from s[i..i+n); 0 on success, -1 (output untouched) otherwise.
ORBILINK_API int str2time(const char *s, int i, int n, nvxlib_time *t);
// "yyyy/mm/dd hh:mm:ss.sss" with n decimals (0..12); `s` must hold 33 characters.
ORBILINK_API void time2str(nvxlib_time t, char *s, int n);
// The same text in a process-wide buffer, overwritten by the next call.
ORBILINK_API char *time_str(nvxlib_time t, int n);

ORBILINK_API nvxlib_time adjweekByHandover(nvxlib_time t, nvxlib_time t0);
ORBILINK_API int adjgpsweek(int week);
// Greenwich mean sidereal time in radians (IAU 1982 expression).
ORBILINK_API double utc2gmst(nvxlib_time t, double ut1_utc);

// Process clock: system UTC plus a settable offset, and a fixed GPS time for hosts.
ORBILINK_API nvxlib_time timeget(void);
ORBILINK_API void timeset(nvxlib_time t);
ORBILINK_API void timeset_2(nvxlib_time t, uint8_t flag);
ORBILINK_API int timeget_2(nvxlib_time *t);
ORBILINK_API int getgweek(int *week);
ORBILINK_API int sleepms(int ms);

ORBILINK_API void deg2dms(double deg, double *dms);
ORBILINK_API double dms2deg(const double *dms);

// 1 when t lies on the interval grid and inside [ts, te) (zero times leave a side open).
ORBILINK_API int nvxlib_screent(nvxlib_time t, nvxlib_time ts, nvxlib_time te, double tint);

ORBILINK_C_END

#ifdef __cplusplus
static_assert(sizeof(nvxlib_time) == 16, "nvxlib_time is 16 bytes");
#else
_Static_assert(sizeof(nvxlib_time) == 16, "nvxlib_time is 16 bytes");
#endif
