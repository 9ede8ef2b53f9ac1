#include "server/jni/android_log.hpp"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

namespace orbilink::jni {

namespace {

char priority_letter(int priority) {
  static constexpr char kLetters[] = "??VDIWEF";  // 2 verbose .. 7 fatal
  return priority >= 2 && priority <= 7 ? kLetters[priority] : '?';
}

}  // namespace

void log_print(int priority, const char *tag, const char *fmt, ...) {
  // One write per line so that lines of concurrent threads never interleave; a longer text is
  // cut at the buffer's end.
  char line[1024];
  int head = snprintf(line, sizeof line, "%c/%s: ", priority_letter(priority), tag ? tag : "");
  if (head < 0) return;
  size_t used = static_cast<size_t>(head) < sizeof line ? static_cast<size_t>(head) : sizeof line - 1;
  va_list ap;
  va_start(ap, fmt);
  int body = vsnprintf(line + used, sizeof line - used, fmt, ap);
  va_end(ap);
  if (body > 0) used += static_cast<size_t>(body) < sizeof line - used ? static_cast<size_t>(body) : sizeof line - used - 1;
  if (used == 0 || line[used - 1] != '\n') {
    if (used >= sizeof line - 1) used = sizeof line - 2;
    line[used++] = '\n';
  }
  ssize_t unused = write(STDERR_FILENO, line, used);
  (void)unused;
}

}  // namespace orbilink::jni
