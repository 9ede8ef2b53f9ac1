// Fuzz target of the Trimble RT17 reader (raw object sub-type '<'), its block reader and its
// deframer; and of the input as records wrapped in packets of each type with a good checksum
// (fuzz/frames.hpp), so that the record decoders behind the check see every mutation. The first
// input byte picks one of these passes for the rest, so each input costs one pass (the corpus
// holds each seed once per pass it is meant for).
#include "codec/binary/rt17/rt17.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {
uint8_t g_packets[1 << 17];

void run_block(const uint8_t *data, size_t size) {
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, MQCODEC_FMT_RT17) != 0) return;
  s.maxsat = 64;
  for (size_t at = 0; at < size;) {
    int32_t used = 0;
    mqcodec_input_rt17_block(&s, data + at, static_cast<int32_t>(size - at), &used);
    at += used > 0 ? static_cast<size_t>(used) : 1;
  }
  mqcodec_rawstruct_free(&s);
}

void run_deframe(const uint8_t *data, size_t size) {
  uint8_t buf[MQCODEC_RT17_PACKET_BYTES];
  mqcodec_outblock st{0, buf};
  for (size_t i = 0; i < size; ++i)
    if (mqcodec_deframe_rt17(&st, data[i]) > 0) st.len = 0;
}

void run_framed(const uint8_t *data, size_t size) {
  namespace ids = fuzzutil::ids;
  const size_t n = fuzzutil::rt17_packets(data, size, ids::kRt17Types, fuzzutil::count(ids::kRt17Types), g_packets,
                                          sizeof g_packets);
  fuzzutil::run_raw('<', g_packets, n, n / 2, 1);  // split, clock alignment on
}
}  // namespace

// Passes by the first byte (mod 5): 0-1 raw bytes whole without clock alignment or split in two
// with it; 2 the block reader; 3 the deframer; 4 packed records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int pass = data[0] % 5;
  ++data;
  --size;
  switch (pass) {
    case 0: fuzzutil::run_raw('<', data, size, size, 0); break;
    case 1: fuzzutil::run_raw('<', data, size, size / 2, 1); break;
    case 2: run_block(data, size); break;
    case 3: run_deframe(data, size); break;
    default: run_framed(data, size); break;
  }
  return 0;
}
