// One walker per record coding: a coding is written once as a template over a coder, and the
// same template writes (Writer), sizes (Writer without a buffer) and reads (Reader) it, so the
// writer and its reader cannot drift apart. Raw values are written from the member's low bytes
// and widened back into the member on reading; tagged values follow block_format.h.
#pragma once

#include <math.h>
#include <stdint.h>

#include "base/time/time.h"
#include "control/blocks/block_format.h"

namespace orbilink::blocks {

constexpr double kTagZero = 1e-12;  // tagged reals below this magnitude are written as zero

inline int tagged_size(double v, int width) { return fabs(v) >= kTagZero ? 1 + width : 2; }

// Writes at buf + pos; with a null buffer it only advances pos by what it would write.
struct Writer {
  uint8_t *buf = nullptr;
  int pos = 0;
  bool ok = true;  // a writer never fails; kept so the codings can test one flag
  static constexpr bool reading = false;

  template <class T> void u8(const T &v) {
    if (buf) setbuff_uchar(buf, pos, static_cast<uint8_t>(v));
    pos += 1;
  }
  template <class T> void i8(const T &v) {
    if (buf) setbuff_char(buf, pos, static_cast<int8_t>(v));
    pos += 1;
  }
  template <class T> void u16(const T &v) {
    if (buf) setbuff_ushort(buf, pos, static_cast<uint16_t>(v));
    pos += 2;
  }
  template <class T> void i16(const T &v) {
    if (buf) setbuff_short(buf, pos, static_cast<int16_t>(v));
    pos += 2;
  }
  template <class T> void i32(const T &v) {
    const int32_t x = static_cast<int32_t>(v);
    pos = buf ? setbuff_int(buf, pos, x) : pos + (x != 0 ? 5 : 2);
  }
  void f64(double v) { pos = buf ? setbuff_double(buf, pos, v) : pos + tagged_size(v, 8); }
  void f32(double v) { pos = buf ? setbuff_float(buf, pos, v) : pos + tagged_size(v, 4); }
  void time(const nvxlib_time &t) { f64(time2double(t)); }
  // A value the record has no member for: written as zero.
  void f64_none() { f64(0.0); }
  void u8_none() { u8(0); }
  template <class T> void bytes(const T *v, int n) {
    for (int i = 0; i < n; ++i) u8(v[i]);
  }
};

// Reads from buf + pos up to `end` (exclusive). A value that would pass `end` is not read: the
// reader turns !ok, stops reading and leaves every later destination zero.
struct Reader {
  const uint8_t *buf = nullptr;
  int pos = 0;
  int end = 0;
  bool ok = true;
  static constexpr bool reading = true;

  bool need(int n) {
    if (ok && n <= end - pos) return true;
    ok = false;
    return false;
  }
  template <class T> void u8(T &v) {
    uint8_t x = 0;
    if (need(1)) pos = getbuff_uchar(buf, pos, &x);
    v = static_cast<T>(x);
  }
  template <class T> void i8(T &v) {
    int8_t x = 0;
    if (need(1)) pos = getbuff_char(buf, pos, &x);
    v = static_cast<T>(x);
  }
  template <class T> void u16(T &v) {
    uint16_t x = 0;
    if (need(2)) pos = getbuff_ushort(buf, pos, &x);
    v = static_cast<T>(x);
  }
  template <class T> void i16(T &v) {
    int16_t x = 0;
    if (need(2)) pos = getbuff_short(buf, pos, &x);
    v = static_cast<T>(x);
  }
  // A tagged value occupies 2 bytes for tag 1, else the tag and the full width.
  bool need_tagged(int width) { return need(1) && need(buf[pos] == 1 ? 2 : 1 + width); }
  template <class T> void i32(T &v) {
    int32_t x = 0;
    if (need_tagged(4)) pos = getbuff_int(buf, pos, &x);
    v = static_cast<T>(x);
  }
  void f64(double &v) {
    v = 0.0;
    if (need_tagged(8)) pos = getbuff_double(buf, pos, &v);
  }
  template <class T> void f32(T &v) {
    float x = 0.0f;
    if (need_tagged(4)) pos = getbuff_float(buf, pos, &x);
    v = static_cast<T>(x);
  }
  void time(nvxlib_time &t) {
    double x = 0.0;
    f64(x);
    t = double2time(x);
  }
  void f64_none() {
    double x;
    f64(x);
  }
  void u8_none() {
    uint8_t x;
    u8(x);
  }
  template <class T> void bytes(T *v, int n) {
    for (int i = 0; i < n; ++i) u8(v[i]);
  }
};

// An exported reader without a bound (the record readers do not check their input).
inline Reader unbounded(const uint8_t *buf, int pos) { return Reader{buf, pos, INT32_MAX, true}; }

}  // namespace orbilink::blocks
