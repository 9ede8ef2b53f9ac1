// Engine-state block header, checksum and value codings.
#include "control/blocks/block_format.h"

#include "control/blocks/block_coder.hpp"

#include <math.h>
#include <string.h>

namespace {

// Little-endian stores and loads of any trivially copyable value, byte by byte.
template <typename T>
int put_le(uint8_t *buf, int pos, T v) {
  // Going through a local byte array means neither `v` nor `buf + pos` needs any alignment, which
  // the 25-byte header relies on: its week, for example, sits at the odd offset 9.
  uint8_t raw[sizeof(T)];
  memcpy(raw, &v, sizeof(T));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i < sizeof(T); ++i) buf[pos + i] = raw[sizeof(T) - 1 - i];
#else
  memcpy(buf + pos, raw, sizeof(T));
#endif
  return pos + static_cast<int>(sizeof(T));
}

// Inverse of put_le. It takes sizeof(T) bytes whatever they hold, so the caller must know that
// many are readable at `pos`; the returned position is where the next value starts.
template <typename T>
int get_le(const uint8_t *buf, int pos, T *v) {
  uint8_t raw[sizeof(T)];
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i < sizeof(T); ++i) raw[i] = buf[pos + sizeof(T) - 1 - i];
#else
  memcpy(raw, buf + pos, sizeof(T));
#endif
  memcpy(v, raw, sizeof(T));
  return pos + static_cast<int>(sizeof(T));
}

// Tagged coding: width byte and the value, or 01 00 for a zero value.
template <typename T>
int put_tagged(uint8_t *buf, int pos, T v, bool zero) {
  // Tag 1 cannot be mistaken for a width, because the tagged types used here are 4 or 8 bytes
  // wide. A zero therefore costs 2 bytes instead of 5 or 9.
  if (zero) {
    buf[pos] = 1;
    buf[pos + 1] = 0;
    return pos + 2;
  }
  // For example, setbuff_int(buf, 0, 300) stores 04 2C 01 00 00 and returns 5.
  buf[pos] = static_cast<uint8_t>(sizeof(T));
  return put_le(buf, pos + 1, v);
}

// Only tag 1 is told apart; for any other tag the width comes from T, not from the byte read.
// Writer and reader must therefore use the same type for a value, or all later positions shift.
template <typename T>
int get_tagged(const uint8_t *buf, int pos, T *v) {
  *v = T{};
  // The byte after tag 1 is the value itself, so 01 07 reads as 7 and the usual 01 00 as 0.
  if (buf[pos] == 1) {
    *v = static_cast<T>(buf[pos + 1]);
    return pos + 2;
  }
  return get_le(buf, pos + 1, v);
}

// The position is threaded through `put` rather than computed as n times a width, because tagged
// elements differ in length. With n of 0 or less, nothing is written and `pos` comes back
// unchanged.
template <typename T, typename F>
int put_each(uint8_t *buf, int pos, const T *v, int n, F put) {
  for (int i = 0; i < n; ++i) pos = put(buf, pos, v[i]);
  return pos;
}

// No element count is stored with an array, so `n` must equal the count given to the matching
// put_each call.
template <typename T, typename F>
int get_each(const uint8_t *buf, int pos, T *v, int n, F get) {
  for (int i = 0; i < n; ++i) pos = get(buf, pos, &v[i]);
  return pos;
}

using orbilink::blocks::kTagZero;

// One step of the reflected CRC-32 (polynomial 0xEDB88320) over the eight bits of `value`.
constexpr uint32_t crc_entry(uint32_t value) {
  // For a single byte this yields the classic table entry: 0 stays 0 and 1 becomes 0x77073096.
  // Being constexpr, it can also fill the tables during compilation.
  uint32_t crc = value;
  for (int j = 0; j < 8; ++j) crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  return crc;
}

// Slicing-by-8 tables: t[0] is the byte table, t[k][i] the CRC of byte i followed by k zeros.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t() {
    for (uint32_t i = 0; i < 256; ++i) t[0][i] = crc_entry(i);
    for (int k = 1; k < 8; ++k) {
      // Each table pushes one more zero byte through the entries of the table before it, so t[0]
      // must be complete first and `k` must run upwards.
      for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
    }
  }
};
// Built at compile time, so the checksum can be used during static initialisation without
// depending on the order of other initialisers.
constexpr CrcTables kCrc;

// Assembling by shifts gives the same word on either byte order and from any address. The casts
// matter: a byte promotes to int, and a value of 0x80 or more shifted by 24 would not fit there.
uint32_t load32(const uint8_t *p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

extern "C" {

uint32_t CRC32ValueBP(int value) { return crc_entry(static_cast<uint32_t>(value)); }

// Starts from 0 with no final XOR, so an empty input gives 0 and leading zero bytes do not change
// the result. It also means that running it over a block together with its appended little-endian
// CRC gives 0.
uint32_t CalculateBlockCRC32BP(uint32_t length, const uint8_t *bytes) {
  uint32_t crc = 0;
  uint32_t i = 0;
  const auto &t = kCrc.t;
  // `i` never exceeds `length`, so the unsigned difference cannot wrap; a test of i + 8 against
  // `length` could wrap for lengths near 2^32.
  for (; length - i >= 8; i += 8) {
    const uint32_t lo = crc ^ load32(bytes + i), hi = load32(bytes + i + 4);
    // The first byte of the group still has seven bytes behind it, hence t[7]; the last has none,
    // hence t[0]. The running CRC overlaps only the first four bytes, so it is folded into `lo`
    // alone.
    crc = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
  }
  // Takes the remaining 0 to 7 bytes one at a time: a length of 29 is three groups of eight and
  // five single steps.
  for (; i < length; ++i) crc = t[0][(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

double time2double(nvxlib_time t) { return static_cast<double>(t.time) + t.sec; }

// Both parts are cut towards zero, so a negative value gives a negative fraction: -1.5 becomes
// time -1 and sec -0.5.
nvxlib_time double2time(double x) {
  nvxlib_time t{0, 0.0};
  // The test is written negated because every comparison with a NaN is false. The limit lies below
  // 2^63, which keeps the cast to int64_t defined.
  if (!(fabs(x) < 9.0e18)) return t;  // not a time (a NaN, an infinity or out of range): zero
  t.time = static_cast<int64_t>(x);
  t.sec = x - trunc(x);
  return t;
}

int encode_bk_init_header(uint8_t *block, int capacity, int id, int headval, int week, int reserved1, int reserved2,
                          double sow) {
  // Only the low 16 bits of the id are stored, so 0x10000 is refused just like 0.
  if (!block || capacity < NVX_BK_HEADLEN || (id & 0xFFFF) == 0) return 0;
  block[0] = NVX_BK_SYNC0;
  block[1] = NVX_BK_SYNC1;
  block[2] = NVX_BK_SYNC2;
  block[3] = NVX_BK_HEADLEN;
  int pos = put_le(block, 4, static_cast<uint16_t>(id));
  block[pos++] = 0;
  // Placeholder for the payload length at offset 7, which encode_bk_finish overwrites once the end
  // of the payload is known.
  pos = put_le(block, pos, static_cast<uint16_t>(0));
  pos = put_le(block, pos, static_cast<uint16_t>(week));
  // Adding 0.5 before the cast rounds a non-negative time to the nearest millisecond: 345600.25 s
  // is stored as 345600250. A full week, 604800000 ms, fits in the signed 32 bits.
  pos = put_le(block, pos, static_cast<int32_t>(fma(sow, 1000.0, 0.5)));
  pos = put_le(block, pos, static_cast<int16_t>(headval));
  pos = put_le(block, pos, static_cast<int32_t>(reserved1));
  return put_le(block, pos, static_cast<int32_t>(reserved2));
}

// The offsets are those produced by the successive put_le calls in encode_bk_init_header, so a
// change to one layout must be made in both.
int decode_bkheader(const uint8_t *block, int length, bkheader *h) {
  if (!block || !h || length < NVX_BK_HEADLEN) return 0;
  memset(h, 0, sizeof(*h));
  h->headlen = block[3];
  get_le(block, 4, &h->msgid);
  h->reserved = block[6];
  get_le(block, 7, &h->length);
  get_le(block, 9, &h->week);
  uint32_t ms = 0;
  get_le(block, 11, &ms);
  h->sow = ms * 0.001;
  get_le(block, 15, &h->headval);
  get_le(block, 17, &h->reserved1);
  get_le(block, 21, &h->reserved2);
  return h->headlen == NVX_BK_HEADLEN ? NVX_BK_HEADLEN : -1;
}

// `position` is the end of the payload, and the buffer must have 4 more bytes there. The length
// goes in before the checksum is taken, because the CRC covers the header too. With position 53
// the stored length is 28 and the returned total 57.
int encode_bk_finish(uint8_t *block, int position) {
  put_le(block, 7, static_cast<uint16_t>(position - NVX_BK_HEADLEN));
  const uint32_t crc = CalculateBlockCRC32BP(static_cast<uint32_t>(position), block);
  return put_le(block, position, crc);
}

int setbuff_uchar(uint8_t *buf, int pos, uint8_t v) { return put_le(buf, pos, v); }
int setbuff_char(uint8_t *buf, int pos, int8_t v) { return put_le(buf, pos, v); }
int setbuff_ushort(uint8_t *buf, int pos, uint16_t v) { return put_le(buf, pos, v); }
int setbuff_short(uint8_t *buf, int pos, int16_t v) { return put_le(buf, pos, v); }
// The _old forms write the bare 4 or 8 bytes without a tag, so they must be read with the matching
// _old getters.
int setbuff_int_old(uint8_t *buf, int pos, int32_t v) { return put_le(buf, pos, v); }
int setbuff_float_old(uint8_t *buf, int pos, float v) { return put_le(buf, pos, v); }
int setbuff_double_old(uint8_t *buf, int pos, double v) { return put_le(buf, pos, v); }
int setbuff_int(uint8_t *buf, int pos, int32_t v) { return put_tagged(buf, pos, v, v == 0); }
int setbuff_uint(uint8_t *buf, int pos, uint32_t v) { return put_tagged(buf, pos, v, v == 0); }
int setbuff_long(uint8_t *buf, int pos, int64_t v) { return put_tagged(buf, pos, v, v == 0); }
int setbuff_float(uint8_t *buf, int pos, double v) {
  // The zero test looks at the double before it is narrowed. Its negated form also sends a NaN to
  // the zero coding.
  return put_tagged(buf, pos, static_cast<float>(v), !(fabs(v) >= kTagZero));
}
int setbuff_double(uint8_t *buf, int pos, double v) { return put_tagged(buf, pos, v, !(fabs(v) >= kTagZero)); }
int setbuff_time(uint8_t *buf, int pos, nvxlib_time t) { return setbuff_double(buf, pos, time2double(t)); }

int setbuff_array_uchar(uint8_t *buf, int pos, const uint8_t *v, int n) { return put_each(buf, pos, v, n, setbuff_uchar); }
int setbuff_array_ushort(uint8_t *buf, int pos, const uint16_t *v, int n) {
  return put_each(buf, pos, v, n, setbuff_ushort);
}
int setbuff_array_short(uint8_t *buf, int pos, const int16_t *v, int n) { return put_each(buf, pos, v, n, setbuff_short); }
int setbuff_array_int(uint8_t *buf, int pos, const int32_t *v, int n) { return put_each(buf, pos, v, n, setbuff_int); }
int setbuff_array_uint(uint8_t *buf, int pos, const uint32_t *v, int n) { return put_each(buf, pos, v, n, setbuff_uint); }
int setbuff_array_long(uint8_t *buf, int pos, const int64_t *v, int n) { return put_each(buf, pos, v, n, setbuff_long); }
int setbuff_array_float(uint8_t *buf, int pos, const float *v, int n) {
  for (int i = 0; i < n; ++i) pos = setbuff_float(buf, pos, v[i]);
  return pos;
}
int setbuff_array_double(uint8_t *buf, int pos, const double *v, int n) {
  return put_each(buf, pos, v, n, setbuff_double);
}
int setbuff_array_time(uint8_t *buf, int pos, const nvxlib_time *v, int n) {
  return put_each(buf, pos, v, n, setbuff_time);
}

// Packs flags eight to a byte behind a 16-bit byte count. The count is n / 8 + 1 even when n is a
// multiple of 8: 10 flags take 2 bytes, 8 flags also 2, and 0 flags one zero byte.
int setbuff_uchar_bybit(uint8_t *buf, int pos, const uint8_t *v, int n) {
  const int k = n / 8 + 1;
  pos = setbuff_ushort(buf, pos, static_cast<uint16_t>(k));
  for (int b = 0; b < k; ++b) {
    uint8_t byte = 0;
    if (b * 8 >= n) {
      byte = b > 0 ? buf[pos + b - 1] : 0;  // a whole last byte repeats the one before
    } else {
      // The first flag goes to the top bit, and any non-zero element counts as set: 1, 0, 1 packs
      // to 0xA0.
      for (int j = b * 8; j < n && j < b * 8 + 8; ++j) byte |= static_cast<uint8_t>((v[j] ? 1u : 0u) << (7 - j % 8));
    }
    buf[pos + b] = byte;
  }
  return pos + k;
}

int getbuff_uchar(const uint8_t *buf, int pos, uint8_t *v) { return get_le(buf, pos, v); }
int getbuff_char(const uint8_t *buf, int pos, int8_t *v) { return get_le(buf, pos, v); }
int getbuff_ushort(const uint8_t *buf, int pos, uint16_t *v) { return get_le(buf, pos, v); }
int getbuff_short(const uint8_t *buf, int pos, int16_t *v) { return get_le(buf, pos, v); }
int getbuff_int_old(const uint8_t *buf, int pos, int32_t *v) { return get_le(buf, pos, v); }
int getbuff_float_old(const uint8_t *buf, int pos, float *v) { return get_le(buf, pos, v); }
int getbuff_double_old(const uint8_t *buf, int pos, double *v) { return get_le(buf, pos, v); }
int getbuff_int(const uint8_t *buf, int pos, int32_t *v) { return get_tagged(buf, pos, v); }
int getbuff_uint(const uint8_t *buf, int pos, uint32_t *v) { return get_tagged(buf, pos, v); }
int getbuff_long(const uint8_t *buf, int pos, int64_t *v) { return get_tagged(buf, pos, v); }
int getbuff_float(const uint8_t *buf, int pos, float *v) { return get_tagged(buf, pos, v); }
int getbuff_double(const uint8_t *buf, int pos, double *v) { return get_tagged(buf, pos, v); }
// Times travel as one tagged double of seconds, so a stored value that is no time comes out as the
// zero time through double2time.
int getbuff_time(const uint8_t *buf, int pos, nvxlib_time *v) {
  double x = 0.0;
  pos = getbuff_double(buf, pos, &x);
  *v = double2time(x);
  return pos;
}

int getbuff_array_uchar(const uint8_t *buf, int pos, uint8_t *v, int n) { return get_each(buf, pos, v, n, getbuff_uchar); }
int getbuff_array_ushort(const uint8_t *buf, int pos, uint16_t *v, int n) {
  return get_each(buf, pos, v, n, getbuff_ushort);
}
int getbuff_array_short(const uint8_t *buf, int pos, int16_t *v, int n) { return get_each(buf, pos, v, n, getbuff_short); }
int getbuff_array_int(const uint8_t *buf, int pos, int32_t *v, int n) { return get_each(buf, pos, v, n, getbuff_int); }
int getbuff_array_uint(const uint8_t *buf, int pos, uint32_t *v, int n) { return get_each(buf, pos, v, n, getbuff_uint); }
int getbuff_array_long(const uint8_t *buf, int pos, int64_t *v, int n) { return get_each(buf, pos, v, n, getbuff_long); }
int getbuff_array_float(const uint8_t *buf, int pos, float *v, int n) { return get_each(buf, pos, v, n, getbuff_float); }
int getbuff_array_double(const uint8_t *buf, int pos, double *v, int n) {
  return get_each(buf, pos, v, n, getbuff_double);
}
int getbuff_array_time(const uint8_t *buf, int pos, nvxlib_time *v, int n) {
  return get_each(buf, pos, v, n, getbuff_time);
}

int getbuff_uchar_bybit(const uint8_t *buf, int pos, uint8_t *v, int n) {
  uint16_t k = 0;
  pos = getbuff_ushort(buf, pos, &k);
  // Stops at whichever ends first, the caller's n or the stored bytes. With k = 2 and n = 20,
  // sixteen flags are set and v[16] to v[19] keep their old contents.
  for (int j = 0; j < n && j / 8 < k; ++j) v[j] = (buf[pos + j / 8] >> (7 - j % 8)) & 1u;
  // Advances by the stored count rather than by n, which also skips the extra byte written when n
  // is a multiple of 8.
  return pos + k;
}

}  // extern "C"
