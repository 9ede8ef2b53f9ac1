/*
 * Formats log text for a fixed set of channels and hands it to each channel's writers. The public
 * calls check the channel index, then reach the shared record through channel_state, which fills
 * in defaults on first use. Both message forms run through log_line, which gates by level, formats
 * once and passes one buffer to the writers. The epoch stored by nvxlib_log_set_time feeds the
 * stamps and nvxlib_log_trigger, so it has to be set before either is meaningful. Closing a
 * channel zeroes its record, which makes the next use start over.
 */
#include "base/platform/logger.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int kLineSize = 1024;  // line buffer, terminating NUL included

nvxlib_log_channel g_channels[NVXLIB_LOG_NCHANNEL];

bool valid_channel(int channel) { return channel >= 0 && channel < NVXLIB_LOG_NCHANNEL; }

// The channel record, set to the defaults at its first use (or first use after close).
nvxlib_log_channel &channel_state(int channel) {
  // The index is used unchecked, so callers must have passed valid_channel first. Static storage
  // starts zeroed, which is why `initialised` reads 0 on an untouched channel.
  nvxlib_log_channel &c = g_channels[channel];
  if (!c.initialised) {
    c.initialised = 1;
    c.stdout_level = NVXLIB_LOG_INFO;
    c.file_level = NVXLIB_LOG_TRACE;
    c.stamp_format = 0;
    c.file_writer = nullptr;
    c.stdout_writer = nvxlib_log_print_stdout;
  }
  return c;
}

bool to_stdout(const nvxlib_log_channel &c, int level) { return c.stdout_writer && c.stdout_level >= level; }
bool to_file(const nvxlib_log_channel &c, int level) { return c.file_writer && c.file_level >= level; }

// Writes the channel's stamp into `line`; returns its length.
int write_stamp(const nvxlib_log_channel &c, char *line) {
  // With format 1, 9 h 5 min 7.25 s gives "[09:05:07.250]"; otherwise a time of week of 345600.5
  // gives "[345600.500]".
  int n = c.stamp_format == 1
              ? snprintf(line, kLineSize, "[%02.0f:%02.0f:%0*.*f]", c.epoch[3], c.epoch[4], 6, 3, c.epoch[5])
              : snprintf(line, kLineSize, "[%010.3f]", c.tow);
  if (n < 0) {
    line[0] = '\0';
    return 0;
  }
  // snprintf returns the length it wanted, not what it stored, so the result is capped to keep the
  // caller's write position inside the buffer.
  return n < kLineSize ? n : kLineSize - 1;
}

// Shared body of the stamped and unstamped forms (steps: gate, stamp, message, hand out, fatal).
int log_line(int channel, int level, bool stamped, const char *format, va_list ap) {
  if (!valid_channel(channel) || !format) return -1;
  nvxlib_log_channel &c = channel_state(channel);
  bool out = to_stdout(c, level), file = to_file(c, level);
  if (out || file) {
    char line[kLineSize];
    int pos = stamped ? write_stamp(c, line) : 0;
    // The stamp length is at most kLineSize - 1, so at least one byte is left for the NUL. The
    // argument list is consumed here, which is why both writers share this one formatted line.
    if (vsnprintf(line + pos, kLineSize - pos, format, ap) < 0) line[pos] = '\0';
    if (out) c.stdout_writer(line);
    if (file) c.file_writer(line);
  }
  // Outside the gate on purpose: a fatal message must be noticed even if both destinations are
  // silenced.
  if (level == NVXLIB_LOG_FATAL) c.fatal = 1;
  return 0;
}

// One destination's copy of a matrix (see nvxlib_log_mat).
void write_matrix(nvxlib_log_writer w, const double *a, int n, int m, int p) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) {
      char piece[128];
      // Storage is column-major: with n = 3, row 1 of column 2 is a[7]. Width p + 6 leaves room
      // for sign, point and a two-digit exponent, as in "-1.234E-10" for p = 4.
      if (snprintf(piece, sizeof piece, " %*.*G", p + 6, p, a[i + static_cast<long>(j) * n]) < 0) piece[0] = '\0';
      w(piece);
    }
    w("\r\n");
  }
}

// Appends "%14.6f," of each value to a local line, as far as it holds.
void trace_values(const double *a, int n) {
  char line[4096];
  size_t pos = 0;
  for (int i = 0; i < n && pos < sizeof line - 1; ++i) {
    int k = snprintf(line + pos, sizeof line - pos, "%14.6f,", a[i]);
    if (k < 0) break;
    // `pos` may move past the end when a value is cut; the loop condition then stops before the
    // remaining size could wrap around.
    pos += static_cast<size_t>(k);
  }
  (void)line;
}

}  // namespace

extern "C" {

// Flushed at once, so that a host's own lines on the same standard output never land inside one.
void nvxlib_log_print_stdout(const char *text) {
  if (text) {
    fputs(text, stdout);
    fflush(stdout);
  }
}

int nvxlib_log_open(int channel, nvxlib_log_writer stdout_writer, nvxlib_log_writer file_writer) {
  if (!valid_channel(channel)) return -1;
  nvxlib_log_channel &c = channel_state(channel);
  // Levels and stamp format are left as they were, so they may be set before or after opening.
  c.stdout_writer = stdout_writer ? stdout_writer : nvxlib_log_print_stdout;
  c.file_writer = file_writer;
  return 0;
}

int nvxlib_log_set_level(int channel, uint8_t level) {
  if (!valid_channel(channel)) return -2;
  nvxlib_log_channel &c = channel_state(channel);
  c.stdout_level = level;
  c.file_level = level;
  return 0;
}

int nvxlib_log_set_level_stdout(int channel, uint8_t level) {
  if (!valid_channel(channel)) return -1;
  channel_state(channel).stdout_level = level;
  return 0;
}

int nvxlib_log_set_level_file(int channel, uint8_t level) {
  if (!valid_channel(channel)) return -1;
  channel_state(channel).file_level = level;
  return 0;
}

int nvxlib_log_set_stfmt(int channel, int format) {
  if (!valid_channel(channel)) return -1;
  channel_state(channel).stamp_format = format;
  return 0;
}

int nvxlib_log_set_time(int channel, const nvxlib_time *t) {
  if (!valid_channel(channel) || !t) return -1;
  nvxlib_log_channel &c = channel_state(channel);
  // Both forms of the epoch are stored, because the stamp format can be switched later without
  // setting the time again.
  c.tow = nvxlib_time2gpst(*t, &c.week);
  nvxlib_time2epoch(*t, c.epoch);
  return 0;
}

double nvxlib_log_get_time(int channel) {
  if (!valid_channel(channel)) return 0.0;
  return channel_state(channel).tow;
}

int nvxlib_log_printfp(int channel, int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = log_line(channel, level, true, format, ap);
  va_end(ap);
  return r;
}

int nvxlib_log_printf(int channel, int level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = log_line(channel, level, false, format, ap);
  va_end(ap);
  return r;
}

int nvxlib_log_mat(int channel, int level, const double *a, int n, int m, int p) {
  if (!valid_channel(channel)) return -1;
  nvxlib_log_channel &c = channel_state(channel);
  // An empty matrix succeeds before the pointer is looked at, so null is accepted with n < 1. With
  // m < 1 only the row ends are written.
  if (n < 1) return 0;
  if (m >= 1 && !a) return -1;
  if (to_file(c, level)) write_matrix(c.file_writer, a, n, m, p);
  if (to_stdout(c, level)) write_matrix(c.stdout_writer, a, n, m, p);
  return 0;
}

int nvxlib_log_trigger(int channel, double rate) {
  if (!valid_channel(channel)) return 0;
  double tow = channel_state(channel).tow;
  // Removing whole multiples of 10000 s keeps the scaled value small enough for 32 bits at
  // ordinary rates. For rate 5 and time 345600.2, t is 5600.2 and k is 28001000, a multiple of
  // 1000, so the result is 1; at 345600.3, k is 28001500 and the result is 0.
  double t = tow - 10000.0 * trunc(tow / 10000.0);
  double k = round(rate * 1000.0 * t);  // halves away from zero
  // Written as a negated range test so that NaN is refused too; the cast below needs a value that
  // fits.
  if (!(k >= -2147483648.0 && k <= 2147483647.0)) return 0;
  return static_cast<int32_t>(k) % 1000 == 0 ? 1 : 0;
}

int nvxlib_log_trigger_fatal(int channel) {
  if (!valid_channel(channel)) return 0;
  nvxlib_log_channel &c = channel_state(channel);
  if (c.fatal != 1) return 0;
  c.fatal = 0;
  return 1;
}

int nvxlib_log_close(int channel) {
  if (!valid_channel(channel)) return -1;
  // Also drops the writers and a pending fatal flag. The writers are not called, so closing a file
  // stays with the channel's owner.
  memset(&g_channels[channel], 0, sizeof g_channels[channel]);
  return 0;
}

int nvxlib_log_mat_trace(const double *a, int n) {
  if (!a) return -1;
  // Takes n x n values, n consecutive ones per line.
  for (int i = 0; i < n; ++i) trace_values(a + static_cast<long>(i) * n, n);
  return 0;
}

int nvxlib_log_vec_trace(const double *a, int n) {
  if (!a) return -1;
  trace_values(a, n);
  return 0;
}

}  // extern "C"
