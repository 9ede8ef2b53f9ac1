// Exported wrappers.
#include "base/platform/wrappers.h"

#include <stdarg.h>
#include <stdio.h>

#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "base/records/sort.h"

namespace {

constexpr int kPortText = 0, kPortBinary = 2;
constexpr int kPrintBytes = 256;

}  // namespace

int nvxlib_sprintf(char *buf, size_t size, const char *format, ...) {
  if (buf == nullptr || format == nullptr) return -1;
  // Returns before the final line, where size - 1 would wrap around for a zero size.
  if (size == 0) return 0;
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(buf, size, format, ap);
  va_end(ap);
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length the whole text needs, not what was stored: a 12-character text
  // with size 8 gives n = 12, and 7 is returned.
  return static_cast<size_t>(n) < size ? n : static_cast<int>(size - 1);
}

int nvxlib_printf(const char *format, ...) {
  if (format == nullptr) return 0;
  char text[kPrintBytes];
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return 0;
  // n is again the untruncated length, so a text of 300 characters is sent as 255; the terminating
  // NUL is not counted in len.
  const int len = n < kPrintBytes ? n : kPrintBytes - 1;
  nvxlib_get_sendbyportfunc()(kPortText, 0, text, len, 0);
  return 0;
}

int nvxlib_printf_bin(const uint8_t *data, int length) {
  // The hook takes a char pointer for text and bytes alike, so the port number is what tells the
  // two apart.
  nvxlib_get_sendbyportfunc()(kPortBinary, 0, reinterpret_cast<const char *>(data), length, 0);
  return 0;
}

int nvxlib_sortobs(obsd *data, int n) { return sortobs_ex(data, n); }
navt *nvxlib_initnav(navt *nav) { return initnavt(nav); }
int nvxlib_satsys(int sat, int *prn) { return satsys(sat, prn); }
int nvxlib_satno(int sys, int prn) { return satno(sys, prn); }

void nvxlib_time2str(const nvxlib_time *t, char *s, int n) {
  if (t != nullptr && s != nullptr) time2str(*t, s, n);
}

int nvxlib_init_empty_sdobss(int n, sdobs *sd) {
  if (sd == nullptr) return -1;
  for (int i = 0; i < n; ++i) nvxlib_init_empty_sdobs(&sd[i]);
  return 0;
}
