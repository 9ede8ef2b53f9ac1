// Fuzz target of the Trimble RT17 reader (raw object sub-type '<'), its block reader and its
// deframer; then the input as records wrapped in packets of each type with a good checksum
// (fuzz/frames.hpp), so that the record decoders behind the check see every mutation.
#include "codec/binary/rt17/rt17.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {
uint8_t g_packets[1 << 17];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzutil::fuzz_raw('<', data, size);
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, MQCODEC_FMT_RT17) == 0) {
    s.maxsat = 64;
    for (size_t at = 0; at < size;) {
      int32_t used = 0;
      mqcodec_input_rt17_block(&s, data + at, static_cast<int32_t>(size - at), &used);
      at += used > 0 ? static_cast<size_t>(used) : 1;
    }
    mqcodec_rawstruct_free(&s);
  }
  uint8_t buf[MQCODEC_RT17_PACKET_BYTES];
  mqcodec_outblock st{0, buf};
  for (size_t i = 0; i < size; ++i)
    if (mqcodec_deframe_rt17(&st, data[i]) > 0) st.len = 0;
  const size_t n = fuzzutil::rt17_packets(data, size, fuzzutil::ids::kRt17Types, fuzzutil::count(fuzzutil::ids::kRt17Types),
                                          g_packets, sizeof g_packets);
  fuzzutil::run_raw('<', g_packets, n, n / 2, 1);  // once, split, clock alignment on
  return 0;
}
