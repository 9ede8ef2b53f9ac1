/*
 * Formats a variadic message straight to stderr; a null format prints nothing.
 */
#include "base/prcopt.h"

#include <stdarg.h>
#include <stdio.h>

extern "C" int fatalerr(const char *format, ...) {
  if (!format) return 0;
  va_list ap;
  va_start(ap, format);
  int n = vfprintf(stderr, format, ap);
  va_end(ap);
  return n;
}
