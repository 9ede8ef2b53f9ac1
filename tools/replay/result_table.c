/*
 * Converts a result row to one line of text and back. Reading is strict: the fields are taken left
 * to right by two helpers that advance a shared pointer, and the first field that does not fit
 * ends the parse.
 */
#include "result_table.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

int orbilink_result_format(const orbilink_result_row *r, char *buf, size_t size) {
  if (r == NULL || buf == NULL) return -1;
  const int n = snprintf(buf, size, "%d %.3f %d %.9f %.9f %.4f %d %.3f\n", r->week, r->seconds, r->status, r->lat_deg,
                         r->lon_deg, r->height, r->satellites, r->age);
  /* snprintf returns the length it needed, so a value equal to `size` already means a cut line. */
  return n < 0 || (size_t)n >= size ? -1 : n;
}

/* One field: skips one separating space (none before the first), then the number. */
static int field_int(const char **p, int first, int *out) {
  if (!first) {
    if (**p != ' ') return -1;
    ++*p;
  }
  /* strtol skips leading blanks by itself; without this test a doubled separator would pass. */
  if (**p == ' ' || **p == '\t') return -1;
  char *end = NULL;
  errno = 0;
  const long v = strtol(*p, &end, 10);
  if (end == *p || errno != 0 || v < -2147483647L || v > 2147483647L) return -1;
  *out = (int)v;
  *p = end;
  return 0;
}

static int field_double(const char **p, double *out) {
  if (**p != ' ') return -1;
  ++*p;
  if (**p == ' ' || **p == '\t') return -1;
  char *end = NULL;
  errno = 0;
  const double v = strtod(*p, &end);
  /* strtod also reads "nan" and "inf"; isfinite turns them away. */
  if (end == *p || errno != 0 || !isfinite(v)) return -1;
  *out = v;
  *p = end;
  return 0;
}

int orbilink_result_parse(const char *line, orbilink_result_row *r) {
  if (line == NULL || r == NULL) return -1;
  const char *p = line;
  if (*p == ' ' || *p == '\t') return -1;
  /* Filled locally so that the caller's row is unchanged on failure. */
  orbilink_result_row row;
  if (field_int(&p, 1, &row.week) != 0 || field_double(&p, &row.seconds) != 0 || field_int(&p, 0, &row.status) != 0 ||
      field_double(&p, &row.lat_deg) != 0 || field_double(&p, &row.lon_deg) != 0 ||
      field_double(&p, &row.height) != 0 || field_int(&p, 0, &row.satellites) != 0 || field_double(&p, &row.age) != 0)
    return -1;
  if (*p == '\r') ++p;
  if (*p == '\n') ++p;
  if (*p != '\0') return -1;
  *r = row;
  return 0;
}
