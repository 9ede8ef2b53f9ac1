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

// A block of id `id` whose payload `walk(coder)` codes: sized first, then written. walk
// returns false for a record it cannot code (a count past its coded width or its record).
// Total length; 0 when the header is refused; -1 (nothing written) when the record cannot be
// coded or the block would pass the capacity.
template <class Walk>
int write_block(uint8_t *buf, int capacity, int id, int headval, int week, int reserved2, double sow, Walk walk) {
  if (!buf || capacity < NVX_BK_HEADLEN || (id & 0xFFFF) == 0) return 0;
  Writer size{nullptr, NVX_BK_HEADLEN};
  if (!walk(size)) return -1;
  if (size.pos > capacity - NVX_BK_CRCLEN || size.pos - NVX_BK_HEADLEN > 0xFFFF) return -1;
  if (encode_bk_init_header(buf, capacity, id, headval, week, 0, reserved2, sow) != NVX_BK_HEADLEN) return 0;
  Writer w{buf, NVX_BK_HEADLEN};
  walk(w);
  return encode_bk_finish(buf, w.pos);
}

// GPS week (tagged i32) and seconds of week (tagged f64) of a time; a zero time is week 0,
// second 0. Reading turns them back into a time (week 0 and second 0 into a zero time).
template <class C, class T>
void code_gps_time(C &c, T &t) {
  int32_t week = 0;
  double sow = 0.0;
  if constexpr (!C::reading) {
    if (t.time != 0 || t.sec != 0.0) sow = time2gpst(nvxlib_time{t.time, t.sec}, &week);
  }
  c.i32(week);
  c.f64(sow);
  if constexpr (C::reading) {
    if (week == 0 && sow == 0.0) {
      t.time = 0, t.sec = 0.0;
    } else {
      const nvxlib_time g = gpst2time(week, sow);
      t.time = g.time, t.sec = g.sec;
    }
  }
}

// The exported setbuff_/getbuff_ pair of one coding: `code(coder, record)` codes the record
// and returns whether it could. put_rec returns the position after the record; get_rec the
// same, or -1 when the coding refused a count (an unbounded reader reads what it is given).
template <class R, class F>
int put_rec(uint8_t *buf, int pos, const R &rec, F code) {
  Writer w{buf, pos};
  code(w, rec);
  return w.pos;
}
template <class R, class F>
int get_rec(const uint8_t *buf, int pos, R &rec, F code) {
  Reader r{buf, pos, INT32_MAX, true};
  return code(r, rec) ? r.pos : -1;
}

// An exported reader without a bound (the record readers do not check their input).
inline Reader unbounded(const uint8_t *buf, int pos) { return Reader{buf, pos, INT32_MAX, true}; }

}  // namespace orbilink::blocks
