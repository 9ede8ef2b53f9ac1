// Frame builders of the NovAtel-framed tests, written from the public OEM4 record layouts:
// long and short frames with their CRC-32 computed bit by bit here, RANGE and RANGECMP
// entries, and a raw state of a given format.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "codec/object/message_records.h"
#include "codec/object/object.h"
#include "tests/codec/raw_feed.h"

namespace novtest {

// CRC-32 (reflected 0xEDB88320, initial 0, no final XOR), bit by bit.
inline uint32_t crc32_bits(const uint8_t *p, size_t n) {
  uint32_t c = 0;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c;
}

template <typename T>
void put(std::vector<uint8_t> &b, size_t at, T v) {
  if (b.size() < at + sizeof v) b.resize(at + sizeof v);
  memcpy(b.data() + at, &v, sizeof v);
}

template <typename T>
T get(const uint8_t *p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

inline void seal(std::vector<uint8_t> &f, size_t len) {
  f.resize(len);
  put<uint32_t>(f, len, crc32_bits(f.data(), len));
}

// Long frame: 28-byte header, body, CRC.
inline std::vector<uint8_t> long_frame(uint16_t id, const std::vector<uint8_t> &body, uint16_t week,
                                       uint32_t ms, uint8_t msg_type = 0) {
  std::vector<uint8_t> f(28, 0);
  f[0] = 0xAA; f[1] = 0x44; f[2] = 0x12; f[3] = 28;
  put<uint16_t>(f, 4, id);
  f[6] = msg_type;
  put<uint16_t>(f, 8, static_cast<uint16_t>(body.size()));
  put<uint16_t>(f, 14, week);
  put<uint32_t>(f, 16, ms);
  f.insert(f.end(), body.begin(), body.end());
  seal(f, f.size());
  return f;
}

// Short frame: 12-byte header, body, CRC.
inline std::vector<uint8_t> short_frame(uint16_t id, const std::vector<uint8_t> &body, uint16_t week,
                                        uint32_t ms) {
  std::vector<uint8_t> f(12, 0);
  f[0] = 0xAA; f[1] = 0x44; f[2] = 0x13; f[3] = static_cast<uint8_t>(body.size());
  put<uint16_t>(f, 4, id);
  put<uint16_t>(f, 6, week);
  put<uint32_t>(f, 8, ms);
  f.insert(f.end(), body.begin(), body.end());
  seal(f, f.size());
  return f;
}

// Tracking word: system field 0 GPS 1 GLONASS 2 SBAS 3 Galileo 4 BeiDou 5 QZSS.
inline uint32_t trk(int nov_sys, int sig_type, bool phase = true, bool parity = true,
                    bool code = true, bool half = false) {
  return 4u | (phase ? 1u << 10 : 0) | (parity ? 1u << 11 : 0) | (code ? 1u << 12 : 0) |
         static_cast<uint32_t>(nov_sys) << 16 | static_cast<uint32_t>(sig_type) << 21 |
         (half ? 1u << 28 : 0);
}

struct Range {
  uint16_t prn;
  uint16_t freq;  // GLONASS channel + 7
  double pr, adr;
  float dop, cn0, lock;
  uint32_t trk;
};

inline std::vector<uint8_t> range_body(const std::vector<Range> &rs) {
  std::vector<uint8_t> b(4 + 44 * rs.size(), 0);
  put<uint32_t>(b, 0, static_cast<uint32_t>(rs.size()));
  for (size_t i = 0; i < rs.size(); ++i) {
    const size_t o = 4 + 44 * i;
    put<uint16_t>(b, o, rs[i].prn);
    put<uint16_t>(b, o + 2, rs[i].freq);
    put<double>(b, o + 4, rs[i].pr);
    put<float>(b, o + 12, 0.1f);
    put<double>(b, o + 16, rs[i].adr);
    put<float>(b, o + 24, 0.01f);
    put<float>(b, o + 28, rs[i].dop);
    put<float>(b, o + 32, rs[i].cn0);
    put<float>(b, o + 36, rs[i].lock);
    put<uint32_t>(b, o + 40, rs[i].trk);
  }
  return b;
}

// Little-endian bit packing of a compressed entry.
inline void bits(uint8_t *p, int pos, int len, uint64_t v) {
  for (int i = 0; i < len; ++i)
    if ((v >> i) & 1u) p[(pos + i) / 8] = static_cast<uint8_t>(p[(pos + i) / 8] | 1u << ((pos + i) % 8));
}

inline uint64_t get_bits(const uint8_t *p, int pos, int len) {
  uint64_t v = 0;
  for (int i = 0; i < len; ++i) v |= static_cast<uint64_t>((p[(pos + i) / 8] >> ((pos + i) % 8)) & 1u) << i;
  return v;
}

struct RangeCmp {
  uint32_t trk;
  double dop;     // Hz
  double pr;      // m
  double adr;     // cycles, as the receiver keeps it (rolls over at 2^23)
  int prn;
  double lock;    // s
  int cn0;        // dB-Hz, 20..51
  int freq = 0;   // GLONASS channel + 7 (the receivers' bits 170-175)
};

inline std::vector<uint8_t> rangecmp_body(const std::vector<RangeCmp> &rs) {
  std::vector<uint8_t> b(4 + 24 * rs.size(), 0);
  put<uint32_t>(b, 0, static_cast<uint32_t>(rs.size()));
  for (size_t i = 0; i < rs.size(); ++i) {
    uint8_t *p = b.data() + 4 + 24 * i;
    const RangeCmp &r = rs[i];
    bits(p, 0, 32, r.trk);
    bits(p, 32, 28, static_cast<uint64_t>(static_cast<int64_t>(llround(r.dop * 256.0))) & 0xFFFFFFFu);
    bits(p, 60, 36, static_cast<uint64_t>(llround(r.pr * 128.0)));
    bits(p, 96, 32, static_cast<uint64_t>(static_cast<int64_t>(llround(r.adr * 256.0))) & 0xFFFFFFFFu);
    bits(p, 136, 8, static_cast<uint64_t>(r.prn));
    bits(p, 144, 21, static_cast<uint64_t>(llround(r.lock * 32.0)));
    bits(p, 165, 5, static_cast<uint64_t>(r.cn0 - 20));
    bits(p, 170, 6, static_cast<uint64_t>(r.freq));
  }
  return b;
}

// A raw state of a format, released with the object.
struct RawState {
  mqcodec_rawstruct s{};
  explicit RawState(int format, uint8_t maxsat = 64) {
    mqcodec_rawstruct_initial(&s, format);
    s.format = format;
    s.maxsat = maxsat;
  }
  ~RawState() { mqcodec_rawstruct_free(&s); }
  RawState(const RawState &) = delete;
  RawState &operator=(const RawState &) = delete;
};

// Feeds bytes one at a time; returns every non-zero result in order.
using rawtest::feed;

}  // namespace novtest
