// Bounded text formatting for the solution writers: every append checks the room left, and a
// writer that ran out of room reports it instead of a length.
#pragma once

#include <stdarg.h>
#include <stdio.h>

namespace orbilink::text {

constexpr int kNoRoom = -2;  // the output does not fit the caller's buffer

class TextWriter {
 public:
  TextWriter(char *buf, int size) : buf_(buf), size_(buf && size > 0 ? size : 0) {
    if (size_ > 0) buf_[0] = '\0';
  }

  __attribute__((format(printf, 2, 3))) void put(const char *fmt, ...) {
    if (full_) return;
    va_list ap;
    va_start(ap, fmt);
    const int room = size_ - len_;
    const int n = room > 0 ? vsnprintf(buf_ + len_, static_cast<size_t>(room), fmt, ap) : -1;
    va_end(ap);
    if (n < 0 || n >= room) {
      full_ = true;
      if (size_ > 0) buf_[len_] = '\0';
      return;
    }
    len_ += n;
  }

  // Appends "*hh\r\n", hh the exclusive-or of the characters after the '$' at `start`.
  void checksum(int start) {
    if (full_) return;
    unsigned sum = 0;
    for (int i = start + 1; i < len_; ++i) sum ^= static_cast<unsigned char>(buf_[i]);
    put("*%02X%c%c", sum, '\r', '\n');
  }

  int length() const { return len_; }
  bool full() const { return full_; }
  // Bytes written, or kNoRoom.
  int result() const { return full_ ? kNoRoom : len_; }

 private:
  char *buf_;
  int size_;
  int len_ = 0;
  bool full_ = false;
};

}  // namespace orbilink::text
