// Fuzz target of the Trimble RT17 file reader: the input as a file read through the per-byte
// reader until its end, raw and as records wrapped in packets with a good checksum
// (fuzz/frames.hpp), every delivered epoch read through.
#include <stdio.h>

#include "codec/binary/rt17/rt17.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {

void read_file(const uint8_t *data, size_t size) {
  if (size == 0) return;
  FILE *fp = fmemopen(const_cast<uint8_t *>(data), size, "rb");
  if (fp == nullptr) return;
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, MQCODEC_FMT_RT17) == 0) {
    s.maxsat = 64;
    for (int i = 0; i < 100000; ++i) {
      const int32_t r = mqcodec_input_rt17f(&s, fp);
      if (r == -2) break;
      fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(r);
      if (r == MQCODEC_KIND_OBS) fuzzutil::read_epoch(nullptr, 0, r, s.obs, nullptr);
    }
    mqcodec_rawstruct_free(&s);
  }
  fclose(fp);
}

uint8_t g_packets[1 << 17];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace ids = fuzzutil::ids;
  if (size == 0) return 0;
  if (data[0] & 1) {
    read_file(data + 1, size - 1);
  } else {
    const size_t n = fuzzutil::rt17_packets(data + 1, size - 1, ids::kRt17Types, fuzzutil::count(ids::kRt17Types),
                                            g_packets, sizeof g_packets);
    read_file(g_packets, n);
  }
  return 0;
}
