/* The decoded-result table of a replay: one text line per result frame (kyvo message 3042) a
 * host read from the result pipe and decoded, written the same way by the C and the Java host:
 *
 *   <week> <seconds> <status> <latitude> <longitude> <height> <satellites> <age>\n
 *
 * fields separated by one space: week and status and satellites as integers, seconds of week
 * with 3 decimals, latitude and longitude in degrees with 9 decimals, ellipsoidal height in
 * metres with 4 decimals, age of corrections in seconds with 3 decimals ("%d %.3f %d %.9f %.9f
 * %.4f %d %.3f\n", C locale). */
#ifndef ORBILINK_TOOLS_REPLAY_RESULT_TABLE_H
#define ORBILINK_TOOLS_REPLAY_RESULT_TABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct orbilink_result_row {
  int week;
  double seconds;
  int status;
  double lat_deg;
  double lon_deg;
  double height;
  int satellites;
  double age;
} orbilink_result_row;

/* Writes the line of a row (with its newline) into buf; returns its length, or -1 when it does
 * not fit. */
int orbilink_result_format(const orbilink_result_row *row, char *buf, size_t size);
/* Reads one line (a trailing newline or CR LF is allowed); 0 on success, -1 for a malformed
 * line (wrong field count, a field that is not a number of its kind, text after the fields). */
int orbilink_result_parse(const char *line, orbilink_result_row *row);

#ifdef __cplusplus
}
#endif

#endif
