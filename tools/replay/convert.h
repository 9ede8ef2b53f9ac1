/* The replay converter for C callers: recorded receiver files into a replay schedule
 * (schedule.h), with a one-line reason when it cannot be made.
 *
 * Each call returns ORBILINK_CONVERT_OK or the failure code, which is also the exit status of
 * orbilink_replay_convert for that failure; on failure report->message holds one line
 * "<file>: <reason>" (no line end) naming the input or output at fault. */
#ifndef ORBILINK_TOOLS_REPLAY_CONVERT_H
#define ORBILINK_TOOLS_REPLAY_CONVERT_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ORBILINK_CONVERT_OK = 0,
  ORBILINK_CONVERT_ERR_USAGE = 2,        /* arguments the converter cannot take */
  ORBILINK_CONVERT_ERR_READ = 3,         /* a file missing or unreadable */
  ORBILINK_CONVERT_ERR_FORMAT = 4,       /* no frame or record of the expected format */
  ORBILINK_CONVERT_ERR_NO_EPHEMERIS = 5, /* the rover or navigation data give no ephemeris */
  ORBILINK_CONVERT_ERR_NO_BASE_EPOCH = 6, /* no base epoch inside the rover's time span */
  ORBILINK_CONVERT_ERR_WRITE = 7         /* the schedule cannot be written */
};

/* The input a failure concerns. */
enum {
  ORBILINK_CONVERT_INPUT_ROVER = 0,
  ORBILINK_CONVERT_INPUT_BASE = 1,
  ORBILINK_CONVERT_INPUT_NAV = 2,
  ORBILINK_CONVERT_INPUT_OUTPUT = 3
};

typedef struct orbilink_convert_report {
  int code;            /* ORBILINK_CONVERT_* */
  char message[1024];  /* "<file>: <reason>" on failure, else empty */
  double seconds;      /* wall time of the conversion */
  long records;        /* records written */
  double rover_first;  /* GPS seconds (since 1980-01-06) of the first and last rover epoch */
  double rover_last;
} orbilink_convert_report;

/* A u-blox rover capture (UBX, optionally .gz) and the base's recorded RTCM 3 stream into the
 * schedule file; rover_format 0 carries the rover as kyvo, 1 as RTCM 3. The text summary of
 * what each stream carries and leaves out goes to summary when it is not NULL. */
int orbilink_convert_ubx(const char *rover_ubx, const char *base_rtcm3, int rover_format, const char *schedule,
                         FILE *summary, orbilink_convert_report *report);

/* RINEX observation files of the base and the rover, a navigation file and the base's ECEF
 * coordinate (m) into the schedule file, as orbilink_convert_ubx. */
int orbilink_convert_rinex(const char *base_obs, const char *rover_obs, const char *nav, const double base_xyz[3],
                           int rover_format, const char *schedule, FILE *summary, orbilink_convert_report *report);
/* As orbilink_convert_rinex with the rover epochs at rover_rate per second (1 to 10): between
 * two rover epochs a second apart, rover_rate - 1 epochs interpolated per satellite and signal
 * (pseudorange, carrier and Doppler linearly; nothing across a slip or a longer gap). */
int orbilink_convert_rinex_at_rate(const char *base_obs, const char *rover_obs, const char *nav,
                                   const double base_xyz[3], int rover_format, int rover_rate, const char *schedule,
                                   FILE *summary, orbilink_convert_report *report);

#ifdef __cplusplus
}
#endif

#endif
