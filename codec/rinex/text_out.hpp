// The writers' output discipline: text is formatted at a running position of a 20480-byte
// buffer; before each item the position is checked against the item's room limit, and a
// failed check (or a text that would not fit) ends the writer with -1.
#pragma once

#include <stdarg.h>
#include <stdio.h>

#include "codec/rinex/rinex.h"

namespace mqcodec::rinex {

struct TextOut {
  char *buf;
  int pos = 0;
  bool ok = true;

  explicit TextOut(char *b) : buf(b) {
    if (buf != nullptr) buf[0] = '\0';
    ok = buf != nullptr;
  }

  // Appends formatted text when the position is at most `limit` and the text fits.
  __attribute__((format(printf, 3, 4))) bool put(int limit, const char *fmt, ...) {
    if (!ok || pos > limit) return ok = false;
    va_list ap;
    va_start(ap, fmt);
    const int room = MQCODEC_RNX_BUF - pos;
    const int n = vsnprintf(buf + pos, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n < 0 || n >= room) {
      buf[pos] = '\0';
      return ok = false;
    }
    pos += n;
    return true;
  }

  int32_t result() const { return ok ? pos : -1; }
};

// One navigation number (19 characters, mantissa with 12 decimals and a D exponent).
void nav_number(TextOut &out, double value);

}  // namespace mqcodec::rinex
