// Fuzz target of the Unicore UB370 reader in both formats (raw object sub-types 0 and 1), its
// block reader and its deframer; and of the input as records wrapped in NovAtel-framed and own
// frames with a good CRC-32 (fuzz/frames.hpp), one per message id of the reader. The first
// input byte picks one of these passes for the rest, so each input costs one pass (the corpus
// holds each seed once per pass it is meant for).
#include "codec/binary/ub370/ub370.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {
mqcodec_novatel_deframe g_deframe;
uint8_t g_frames[1 << 17];

void run_block(const uint8_t *data, size_t size) {
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, MQCODEC_FMT_UB370_NATIVE) != 0) return;
  s.maxsat = 64;
  for (size_t at = 0; at < size; ++at) {
    if (data[at] != 0xAA) continue;  // block starts where a frame may begin
    int32_t used = 0;
    mqcodec_input_ub370_block(&s, data + at, static_cast<int32_t>(size - at), &used);
  }
  mqcodec_rawstruct_free(&s);
}

void run_deframe(const uint8_t *data, size_t size) {
  g_deframe.count = 0;
  for (size_t i = 0; i < size; ++i)
    if (mqcodec_deframe_ub370(&g_deframe, data[i]) > 0) g_deframe.count = 0;
}

// The records wrapped in frames, through one sub-type, split in two with the clock alignment on.
void run_framed(int subtype, const uint8_t *data, size_t size) {
  namespace ids = fuzzutil::ids;
  const fuzzutil::NovatelIds which{ids::kUb370Novatel, fuzzutil::count(ids::kUb370Novatel), nullptr, 0,
                                   ids::kUb370Own, fuzzutil::count(ids::kUb370Own)};
  const size_t n = fuzzutil::novatel_frames(data, size, which, g_frames, sizeof g_frames, 4096);
  fuzzutil::run_raw(subtype, g_frames, n, n / 2, 1);
}
}  // namespace

// Passes by the first byte (mod 8): 0-3 raw bytes through sub-type 0 or 1, whole without clock
// alignment or split in two with it; 4 the block reader; 5 the deframer; 6-7 framed records
// through sub-type 0 or 1.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int pass = data[0] % 8;
  ++data;
  --size;
  switch (pass) {
    case 0: fuzzutil::run_raw(0, data, size, size, 0); break;
    case 1: fuzzutil::run_raw(0, data, size, size / 2, 1); break;
    case 2: fuzzutil::run_raw(1, data, size, size, 0); break;
    case 3: fuzzutil::run_raw(1, data, size, size / 2, 1); break;
    case 4: run_block(data, size); break;
    case 5: run_deframe(data, size); break;
    default: run_framed(pass - 6, data, size); break;
  }
  return 0;
}
