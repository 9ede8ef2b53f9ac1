// RT17 reader throughput: a stream of raw-data observation records (24 satellites of GPS L1/L2
// and GLONASS L1/L2, each record in six pages) built in memory, decoded through a raw codec
// object of sub-type '<', reported as MB/s and epochs/s.
#include <benchmark/benchmark.h>

#include <vector>

#include "raw_decode.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends the low n bytes of x, highest first: 2200 in two bytes becomes 08 98.
void put_be(Bytes &v, uint64_t x, int n) {
  for (int i = n - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// The length takes one byte, so data may hold at most 255 bytes; the pages built by stream have
// 178. The checksum is the sum modulo 256 of everything after the leading 0x02.
Bytes packet(const Bytes &data) {
  Bytes p = {0x02, 0x28, 0x57, static_cast<uint8_t>(data.size())};
  p.insert(p.end(), data.begin(), data.end());
  uint32_t sum = 0;
  for (size_t i = 1; i < p.size(); ++i) sum += p[i];
  p.push_back(static_cast<uint8_t>(sum));
  p.push_back(0x03);
  return p;
}

// Builds 1044 bytes: a 12-byte header and 24 satellites of 43 bytes each (8 of satellite header,
// 20 for l1, 15 for l2).
Bytes epoch_record(int32_t ms) {
  Bytes r = {12};
  put_be(r, 2200, 2);
  put_be(r, static_cast<uint32_t>(ms), 4);
  r.insert(r.end(), {0, 0, 0, 24, 0});
  for (int s = 0; s < 24; ++s) {
    const bool glo = s >= 16;
    // Numbering restarts for GLONASS: s = 0 to 15 gives 1 to 16, s = 16 to 23 gives 1 to 8.
    r.insert(r.end(), {8, static_cast<uint8_t>(glo ? s - 15 : s + 1), static_cast<uint8_t>(glo ? 2 : 0), 0, 2, 0, 0, 0});
    Bytes l1 = {0, 0, 0};
    put_be(l1, 450, 2);
    put_be(l1, 2600000000u + 1000u * s, 4);
    put_be(l1, 0x123456789ABull, 6);
    l1.insert(l1.end(), {0, 0x04, 0xFF, 0xFF, 0x00});
    // The first byte of a block is its own length, known only once the block is complete.
    l1[0] = static_cast<uint8_t>(l1.size());
    Bytes l2 = {0, 1, 4};
    put_be(l2, 400, 2);
    put_be(l2, 0x0120, 2);
    put_be(l2, 0x23456789ABCull, 6);
    l2.insert(l2.end(), {0, 0x00});
    l2[0] = static_cast<uint8_t>(l2.size());
    r.insert(r.end(), l1.begin(), l1.end());
    r.insert(r.end(), l2.begin(), l2.end());
  }
  return r;
}

Bytes stream(int epochs) {
  Bytes out;
  for (int e = 0; e < epochs; ++e) {
    const Bytes rec = epoch_record(1000 * e);
    constexpr int kPages = 6;
    // Rounded up so that six pages always hold the whole record; here 1044 bytes give 174 per
    // page.
    const size_t step = (rec.size() + kPages - 1) / kPages;
    for (int p = 0; p < kPages; ++p) {
      // The second byte holds the page number, counted from 1, above the page total: 0x16 for the
      // first page, 0x66 for the last. The third is the same in all pages of a record and stays
      // distinct for up to 256 epochs.
      Bytes d = {6, static_cast<uint8_t>((p + 1) << 4 | kPages), static_cast<uint8_t>(e), 0};
      const size_t from = p * step, to = std::min(rec.size(), from + step);
      d.insert(d.end(), rec.begin() + from, rec.begin() + to);
      const Bytes pk = packet(d);
      out.insert(out.end(), pk.begin(), pk.end());
    }
  }
  return out;
}

// need_epochs keeps its default of false, so a stream that yields no epoch shows as 0 epochs/s,
// not as an error.
void BM_Rt17DecodeEpochs(benchmark::State &state) { bench_raw::decode_stream(state, '<', stream(200)); }
BENCHMARK(BM_Rt17DecodeEpochs);

}  // namespace
