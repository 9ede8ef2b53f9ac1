// UB370 reader throughput on frames built in memory, decoded through raw codec objects: own
// observation messages (format 25, 30 entries of 42 bytes) and NovAtel-framed compressed
// observations (format 19, 30 entries of 24 bytes), reported as MB/s and epochs/s.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "codec/common/bits.h"
#include "raw_decode.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T>
void put(Bytes &v, size_t at, T x) {
  memcpy(v.data() + at, &x, sizeof x);
}

// Builds one frame as zeroed header, body and CRC. The two framings differ in header size and
// field offsets, and the length field counts the body alone.
Bytes frame(bool own, uint16_t id, const Bytes &body, uint32_t ms) {
  const size_t head = own ? 24 : 28;
  Bytes f(head, 0);
  f[0] = 0xAA, f[1] = 0x44, f[2] = own ? 0xB5 : 0x12;
  put<uint16_t>(f, 4, id);
  put<uint16_t>(f, own ? 6 : 8, static_cast<uint16_t>(body.size()));
  put<uint16_t>(f, own ? 10 : 14, 2300);
  put<uint32_t>(f, own ? 12 : 16, ms);
  if (own) f[21] = 18;
  f.insert(f.end(), body.begin(), body.end());
  // The CRC covers header and body, so it comes after every field is set; it is appended lowest
  // byte first.
  const uint32_t crc = mqcodec_crc32(f.data(), static_cast<int>(f.size()));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return f;
}

// Packs a tracking word: sys from bit 16, type from bit 21, over a constant 7 at bit 10. For
// example trk(0, 5) is 0xA01C00.
uint32_t trk(int sys, int type) { return 7u << 10 | static_cast<uint32_t>(sys) << 16 | static_cast<uint32_t>(type) << 21; }

Bytes own_body() {
  Bytes b(4 + 42 * 30, 0);
  put<uint32_t>(b, 0, 30);
  for (int i = 0; i < 30; ++i) {
    const size_t at = 4 + 42 * i;
    // Two consecutive entries share a satellite number and differ in signal type, so the 30
    // entries make 15 satellites with two signals each.
    put<uint16_t>(b, at + 2, static_cast<uint16_t>(i / 2 + 1));
    put<double>(b, at + 4, 2.1e7 + i);
    put<double>(b, at + 16, 1.1e8 + i);
    put<float>(b, at + 32, 45.0f);
    put<uint16_t>(b, at + 36, 100);
    put<uint32_t>(b, at + 38, trk(0, i % 2 ? 5 : 0));
  }
  return b;
}

Bytes cmp_body() {
  Bytes b(4 + 24 * 30, 0);
  put<uint16_t>(b, 0, 30);
  for (int i = 0; i < 30; ++i) {
    const size_t at = 4 + 24 * i;
    put<uint32_t>(b, at, trk(0, i % 2 ? 5 : 0));
    put<uint32_t>(b, at + 7, static_cast<uint32_t>((2100000000ull + i) << 4));
    put<int32_t>(b, at + 12, 1000 * i);
    b[at + 17] = static_cast<uint8_t>(i / 2 + 1);
    b[at + 20] = 0xA0;
  }
  return b;
}

// The body is built once; frames differ only in their time, which steps by 1000 ms, and hence in
// their CRC.
Bytes stream(bool own, int epochs) {
  Bytes out;
  const Bytes body = own ? own_body() : cmp_body();
  for (int e = 0; e < epochs; ++e) {
    const Bytes f = frame(own, own ? 12 : 140, body, 1000u * e);
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// 200 epochs make 258400 bytes of own frames (24 + 1264 + 4 each) or 151200 bytes of compressed
// ones (28 + 724 + 4 each).
void run(benchmark::State &state, int subtype, bool own) { bench_raw::decode_stream(state, subtype, stream(own, 200)); }

void BM_Ub370OwnObservations(benchmark::State &state) { run(state, 1, true); }
void BM_Ub370CompressedObservations(benchmark::State &state) { run(state, 0, false); }
BENCHMARK(BM_Ub370OwnObservations);
BENCHMARK(BM_Ub370CompressedObservations);

}  // namespace
