// Frame builders of the fuzz targets whose readers check a checksum: the input is read as a
// sequence of (selector, length, header bytes, body) records, and each record is wrapped in a
// frame of one format with its checksum made to fit, so that a mutated frame reaches the
// message decoder behind the check rather than stopping at it. A selector below the count of
// the reader's message ids puts that id into the frame (so the fuzzer need not guess ids);
// any other selector keeps the id the header bytes hold.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "codec/common/bits.h"

namespace fuzzutil {

// Message ids of the NovAtel-framed readers: the logs of each reader's table (the long and
// short logs of OEM4; the NovAtel-framed and own frames of UB370; the OEM3 logs).
namespace ids {
constexpr uint16_t kVktoem[] = {7, 8, 42, 43, 99, 140, 174, 175, 241, 268, 507, 723, 812, 1043, 1122, 1461, 1465, 1583};
constexpr uint16_t kZelt[] = {7, 42, 43, 45, 47, 99, 100, 101, 140, 174, 175, 241, 723, 971, 1122, 1696, 1697, 2375};
constexpr uint16_t kOem4[] = {7,   41,  42,  43,  99,   101,  140,  174,  175,  241,  268,  492,  507,
                              723, 812, 971, 1043, 1122, 1194, 1429, 1430, 1461, 1465, 1696, 10001};
constexpr uint16_t kOem4Short[] = {325, 508, 813, 1462};
constexpr uint16_t kOem3[] = {14, 16, 17, 32, 65};
constexpr uint16_t kUb370Novatel[] = {7, 42, 43, 99, 140, 241, 723, 1047, 1122, 3000};
constexpr uint16_t kUb370Own[] = {4, 8, 9, 12, 13, 14, 15, 16, 17, 19, 20, 42, 99, 174, 241, 971, 1043, 2012};
constexpr uint8_t kRt17Types[] = {0x40, 0x55, 0x57};  // general output, satellite-data reply, raw data
// kyvo message numbers: the result, the ephemerides (GPS, GLONASS, BeiDou, Galileo F/NAV and
// I/NAV) and the observations (GPS, GLONASS, Galileo, BeiDou).
constexpr uint16_t kKyvo[] = {3042, 32019, 32020, 32042, 32045, 32046, 32074, 32084, 32094, 32124};
constexpr uint8_t kUbxRxm[] = {0x15, 0x13};  // RXM-RAWX, RXM-SFRBX
}  // namespace ids

template <class T, size_t N>
constexpr size_t count(const T (&)[N]) {
  return N;
}

// Reads the input record by record.
struct RecordReader {
  const uint8_t *data;
  size_t size;
  size_t at = 0;

  bool more(size_t need) const { return at + need <= size; }
  uint8_t u8() { return at < size ? data[at++] : 0; }
  // A length of up to `cap` bytes, shortened to what the input still holds.
  size_t length(size_t cap) {
    size_t n = u8();
    n |= static_cast<size_t>(u8()) << 8;
    n %= cap + 1;
    return n < size - at ? n : size - at;
  }
  // Copies n bytes (zeros past the input's end).
  void copy(uint8_t *out, size_t n) {
    const size_t k = n < size - at ? n : size - at;
    memcpy(out, data + at, k);
    memset(out + k, 0, n - k);
    at += k;
  }
};

inline void put_u16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The id a selector stands for: ids[sel] below n, else the id the header holds.
inline bool pick_id(uint8_t sel, const uint16_t *ids, size_t n, uint16_t *id) {
  if (sel >= n) return false;
  *id = ids[sel];
  return true;
}

// NovAtel-framed frames (the 28-byte long header, sync AA 44 <sync3>; the 12-byte short header
// when `short_ids` is given and the selector's top bit is set), CRC-32 after the body; also the
// receiver's own 24-byte header (sync AA 44 B5) when `own_ids` is given and the selector's
// second bit from the top is set. Returns the bytes written to out.
struct NovatelIds {
  const uint16_t *long_ids;
  size_t nlong;
  const uint16_t *short_ids = nullptr;
  size_t nshort = 0;
  const uint16_t *own_ids = nullptr;
  size_t nown = 0;
};

inline size_t novatel_frames(const uint8_t *data, size_t size, const NovatelIds &ids, uint8_t *out,
                             size_t cap, size_t max_body) {
  RecordReader in{data, size};
  size_t w = 0;
  while (in.more(3)) {
    const uint8_t sel = in.u8();
    const bool shrt = ids.short_ids != nullptr && (sel & 0x80) != 0;
    const bool own = !shrt && ids.own_ids != nullptr && (sel & 0x40) != 0;
    const int head = shrt ? 12 : own ? 24 : 28;
    const size_t body = in.length(shrt ? 255 : max_body);
    if (w + head + body + 4 > cap) break;
    uint8_t *f = out + w;
    in.copy(f + 3, static_cast<size_t>(head) - 3);
    in.copy(f + head, body);
    f[0] = 0xAA, f[1] = 0x44;
    uint16_t id = 0;
    if (shrt) {
      f[2] = 0x13;
      f[3] = static_cast<uint8_t>(body);
      if (pick_id(sel & 0x3F, ids.short_ids, ids.nshort, &id)) put_u16(f + 4, id);
    } else if (own) {
      f[2] = 0xB5;
      put_u16(f + 6, static_cast<uint32_t>(body));
      if (pick_id(sel & 0x3F, ids.own_ids, ids.nown, &id)) put_u16(f + 4, id);
    } else {
      f[2] = 0x12;
      f[3] = 28;
      put_u16(f + 8, static_cast<uint32_t>(body));
      if (pick_id(sel & 0x3F, ids.long_ids, ids.nlong, &id)) {
        put_u16(f + 4, id);
        f[6] = static_cast<uint8_t>(f[6] & ~0x30);  // not a log type the readers skip
      }
    }
    const int len = head + static_cast<int>(body);
    put_u32(f + len, mqcodec_crc32(f, len));
    w += static_cast<size_t>(len) + 4;
  }
  return w;
}

// OEM3 frames (sync AA 44 11, 12-byte header: id u32 at 4, frame length u32 at 8), the XOR of
// every byte of the frame made zero through byte 3.
inline size_t oem3_frames(const uint8_t *data, size_t size, const uint16_t *ids, size_t n, uint8_t *out,
                          size_t cap, size_t max_body) {
  RecordReader in{data, size};
  size_t w = 0;
  while (in.more(3)) {
    const uint8_t sel = in.u8();
    const size_t body = in.length(max_body);
    if (w + 12 + body > cap) break;
    uint8_t *f = out + w;
    in.copy(f + 4, 8);
    in.copy(f + 12, body);
    f[0] = 0xAA, f[1] = 0x44, f[2] = 0x11, f[3] = 0;
    uint16_t id = 0;
    if (pick_id(sel, ids, n, &id)) put_u32(f + 4, id);
    put_u32(f + 8, static_cast<uint32_t>(12 + body));
    uint8_t x = 0;
    for (size_t i = 0; i < 12 + body; ++i) x = static_cast<uint8_t>(x ^ f[i]);
    f[3] = x;
    w += 12 + body;
  }
  return w;
}

// RT17 packets: STX, status, type, length, data, 8-bit sum of status..data, ETX. The selector
// picks the packet type from `types`; the data's leading bytes (record type, page) are the
// input's.
inline size_t rt17_packets(const uint8_t *data, size_t size, const uint8_t *types, size_t n, uint8_t *out,
                           size_t cap) {
  RecordReader in{data, size};
  size_t w = 0;
  while (in.more(3)) {
    const uint8_t sel = in.u8();
    const size_t len = in.length(255);
    if (w + len + 6 > cap) break;
    uint8_t *f = out + w;
    f[0] = 0x02;
    f[1] = in.u8();
    f[2] = types[sel % n];
    f[3] = static_cast<uint8_t>(len);
    in.copy(f + 4, len);
    uint8_t sum = 0;
    for (size_t i = 1; i < len + 4; ++i) sum = static_cast<uint8_t>(sum + f[i]);
    f[len + 4] = sum;
    f[len + 5] = 0x03;
    w += len + 6;
  }
  return w;
}

// RTCM 3 frames: the input as [length high byte & 3][length low byte][body]... records, each
// body wrapped in D3, the 10-bit length and the CRC-24Q after it.
inline size_t rtcm3_frames(const uint8_t *data, size_t size, uint8_t *out, size_t cap) {
  size_t w = 0, in = 0;
  while (in + 2 <= size && w + 1029 <= cap) {
    size_t len = (static_cast<size_t>(data[in] & 3u) << 8) | data[in + 1];
    in += 2;
    if (len > size - in) len = size - in;
    uint8_t *f = out + w;
    f[0] = 0xD3;
    f[1] = static_cast<uint8_t>(len >> 8);
    f[2] = static_cast<uint8_t>(len & 0xFF);
    memcpy(f + 3, data + in, len);
    mqcodec_setbitu(f, static_cast<int>(len + 3) * 8, 24, mqcodec_crc24q(f, static_cast<int>(len + 3)));
    w += len + 6;
    in += len;
  }
  return w;
}

// kyvo frames: 55 2A D3, the 16-bit body length, the version byte, the body (its first two
// bytes the message number), the CRC-24Q of header and body. Records: selector, length,
// version byte, body.
inline size_t kyvo_frames(const uint8_t *data, size_t size, uint8_t *out, size_t cap) {
  RecordReader in{data, size};
  size_t w = 0;
  constexpr size_t kMaxBody = 1024;
  while (in.more(4)) {
    const uint8_t sel = in.u8();
    size_t body = in.length(kMaxBody);
    if (body < 2) body = 2;
    if (w + 6 + body + 3 > cap) break;
    uint8_t *f = out + w;
    f[0] = 0x55, f[1] = 0x2A, f[2] = 0xD3;
    f[3] = static_cast<uint8_t>(body >> 8);
    f[4] = static_cast<uint8_t>(body);
    f[5] = in.u8();
    in.copy(f + 6, body);
    uint16_t id = 0;
    if (pick_id(sel, ids::kKyvo, count(ids::kKyvo), &id)) {
      f[6] = static_cast<uint8_t>(id >> 8);
      f[7] = static_cast<uint8_t>(id);
    }
    const int len = 6 + static_cast<int>(body);
    mqcodec_setbitu(f, len * 8, 24, mqcodec_crc24q(f, len));
    w += static_cast<size_t>(len) + 3;
  }
  return w;
}

// UBX frames: B5 62, class, id, the 16-bit little-endian payload length, the payload and the
// 8-bit Fletcher checksum over class through payload. Records: selector (below 2: class RXM
// with RAWX or SFRBX, else class and id from the input), length, class, id, payload.
inline size_t ubx_frames(const uint8_t *data, size_t size, uint8_t *out, size_t cap, size_t max_payload) {
  RecordReader in{data, size};
  size_t w = 0;
  while (in.more(5)) {
    const uint8_t sel = in.u8();
    const size_t body = in.length(max_payload);
    if (w + 8 + body > cap) break;
    uint8_t *f = out + w;
    f[0] = 0xB5, f[1] = 0x62;
    f[2] = in.u8();
    f[3] = in.u8();
    if (sel < count(ids::kUbxRxm)) {
      f[2] = 0x02;
      f[3] = ids::kUbxRxm[sel];
    }
    put_u16(f + 4, static_cast<uint32_t>(body));
    in.copy(f + 6, body);
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < 6 + body; ++i) {
      a = static_cast<uint8_t>(a + f[i]);
      b = static_cast<uint8_t>(b + a);
    }
    f[6 + body] = a;
    f[7 + body] = b;
    w += 8 + body;
  }
  return w;
}

}  // namespace fuzzutil
