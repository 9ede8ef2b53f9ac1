// The engine's three-channel logger. Channel 0 carries the inertial engine's records and
// messages, channel 1 the GNSS and RTK log, channel 2 is spare. Each channel has a standard-output
// writer and a file writer, each with its own level, and stamps lines with the channel's epoch.
// The logger opens no file itself: a channel's owner hands it the writers.
//
// Typical call (the message carries its level word, the function name and its own line end):
//   nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR,
//                      "ERROR[%s] failed to allocate memory!\r\n", __func__);
//
// A message passes a destination when the destination's level >= the message's level. An
// untouched channel prints levels 1..4 to standard output and has no file writer.
#pragma once

#include <stdint.h>

#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Message levels; the word of each starts the message text ("ERROR[%s] ...").
enum {
  NVXLIB_LOG_OFF = 0,
  NVXLIB_LOG_FATAL = 1,
  NVXLIB_LOG_ERROR = 2,
  NVXLIB_LOG_WARN = 3,
  NVXLIB_LOG_INFO = 4,
  NVXLIB_LOG_DEBUG = 5,
  NVXLIB_LOG_TRACE = 6,
};

// Channels.
enum {
  NVXLIB_LOG_CH_INS = 0,
  NVXLIB_LOG_CH_GNSS = 1,
  NVXLIB_LOG_CH_SPARE = 2,
  NVXLIB_LOG_NCHANNEL = 3,
};

// A destination: receives one NUL-terminated text (a whole line, or a piece of a matrix row).
typedef void (*nvxlib_log_writer)(const char *text);

// One channel's state.
typedef struct nvxlib_log_channel {
  nvxlib_log_writer file_writer;    // null: no file output
  nvxlib_log_writer stdout_writer;  // standard-output destination
  uint8_t stdout_level;
  uint8_t file_level;
  int week;         // GPS week of the channel's current epoch
  double tow;       // time of week of that epoch, seconds
  double epoch[6];  // the same epoch as {year, month, day, hour, minute, second}
  int initialised;
  int fatal;         // 1 after a level-1 message, until nvxlib_log_trigger_fatal
  int stamp_format;  // 1: "[hh:mm:ss.sss]", else "[tttttt.ttt]" (time of week)
} nvxlib_log_channel;

// Default standard-output writer: prints the text unchanged and flushes standard output.
ORBILINK_API void nvxlib_log_print_stdout(const char *text);

// Every call takes the channel index first. An index outside 0..2 changes nothing and gives -1
// (the level setters: -2 for nvxlib_log_set_level), 0 for the triggers and 0.0 for the time.

// Installs the writers; a null standard-output writer installs nvxlib_log_print_stdout, a null
// file writer switches file output off.
ORBILINK_API int nvxlib_log_open(int channel, nvxlib_log_writer stdout_writer, nvxlib_log_writer file_writer);
ORBILINK_API int nvxlib_log_set_level(int channel, uint8_t level);  // both destinations
ORBILINK_API int nvxlib_log_set_level_stdout(int channel, uint8_t level);
ORBILINK_API int nvxlib_log_set_level_file(int channel, uint8_t level);
ORBILINK_API int nvxlib_log_set_stfmt(int channel, int format);
// Sets the channel's epoch (week, time of week and calendar) used by the stamps and triggers.
ORBILINK_API int nvxlib_log_set_time(int channel, const nvxlib_time *t);
ORBILINK_API double nvxlib_log_get_time(int channel);

// Stamped message; lines are cut at 1023 characters, stamp included. A level-1 message sets the
// fatal flag even when no destination takes it.
ORBILINK_API int nvxlib_log_printfp(int channel, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// The same without the stamp.
ORBILINK_API int nvxlib_log_printf(int channel, int level, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// n x m column-major matrix, elements " %*.*G" with width p + 6 and precision p, rows "\r\n".
ORBILINK_API int nvxlib_log_mat(int channel, int level, const double *a, int n, int m, int p);

// 1 when the channel's time of week lies on the grid of `rate` per second (to the millisecond).
ORBILINK_API int nvxlib_log_trigger(int channel, double rate);
// 1 (and clears the flag) when a level-1 message was logged since the last call.
ORBILINK_API int nvxlib_log_trigger_fatal(int channel);
// Returns the channel to its zero state; its next use starts from the defaults again.
ORBILINK_API int nvxlib_log_close(int channel);

// Format the values into a local line and emit nothing.
ORBILINK_API int nvxlib_log_mat_trace(const double *a, int n);
ORBILINK_API int nvxlib_log_vec_trace(const double *a, int n);

ORBILINK_C_END
