// Internals of the ini parser shared by its sources, the configuration record and the fuzz target.
#pragma once

#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ins/config/ini_parser.h"

namespace orbilink::ini {

// Longest entry name taken from a caller; longer names are cut.
inline constexpr int kNameMax = 1024;

// Message through the process-wide error callback.
void report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A caller's entry name, lower-cased (A-Z only) and cut at kNameMax characters.
struct LowerName {
  char text[kNameMax + 1];
  explicit LowerName(const char *name);
};

// Reads a decimal number at s (leading blanks skipped; hexadecimal, infinity and NaN spellings
// read 0); stops at the first character that cannot continue it; 0 when there is none.
double read_decimal(const char *s);

// printf-style pieces into a buffer of `size` bytes: never writes past it, keeps the text
// terminated and counts the length of the complete text.
class TextOut {
 public:
  TextOut(char *buf, int size) : buf_(buf), cap_(buf != nullptr && size > 0 ? static_cast<size_t>(size) : 0) {}

  void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    const size_t at = cap_ == 0 ? 0 : (len_ < cap_ - 1 ? len_ : cap_ - 1);
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(cap_ == 0 ? nullptr : buf_ + at, cap_ - at, format, ap);
    va_end(ap);
    if (n > 0) len_ += static_cast<size_t>(n);
  }
  // Adds the length counted by a nested writer that was given rest() and rest_size().
  void skip(int n) {
    if (n > 0) len_ += static_cast<size_t>(n);
  }
  size_t length() const { return len_; }
  int result() const { return len_ > INT_MAX ? INT_MAX : static_cast<int>(len_); }
  // The unused rest of the buffer and its size, for a nested writer.
  char *rest() const { return cap_ == 0 ? buf_ : buf_ + (len_ < cap_ ? len_ : cap_); }
  int rest_size() const { return len_ < cap_ ? static_cast<int>(cap_ - len_) : 0; }

 private:
  char *buf_;
  size_t cap_;
  size_t len_ = 0;
};

// Slot of the dictionary entry named `key` (as stored: no lower-casing), or -1.
int64_t dic_slot(const nvxlib_dictionary *d, const char *key);

// The loader on a text in memory; `name` stands for the file name in the messages.
nvxlib_dictionary *load_text(const char *name, const char *text, size_t size);

// Saturating truncation toward zero (NaN gives 0), and its low 16 bits.
int32_t to_i32(double v);
int16_t to_i16(double v);

}  // namespace orbilink::ini
