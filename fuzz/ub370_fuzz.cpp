// Fuzz target of the Unicore UB370 reader in both formats (raw object sub-types 0 and 1), its
// block reader and its deframer; then the input as records wrapped in NovAtel-framed and own
// frames with a good CRC-32 (fuzz/frames.hpp), one per message id of the reader.
#include "codec/binary/ub370/ub370.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {
mqcodec_novatel_deframe g_deframe;
uint8_t g_frames[1 << 17];
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzutil::fuzz_raw(0, data, size);
  fuzzutil::fuzz_raw(1, data, size);
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, MQCODEC_FMT_UB370_NATIVE) == 0) {
    s.maxsat = 64;
    for (size_t at = 0; at < size; ++at) {
      if (data[at] != 0xAA) continue;  // block starts where a frame may begin
      int32_t used = 0;
      mqcodec_input_ub370_block(&s, data + at, static_cast<int32_t>(size - at), &used);
    }
    mqcodec_rawstruct_free(&s);
  }
  g_deframe.count = 0;
  for (size_t i = 0; i < size; ++i)
    if (mqcodec_deframe_ub370(&g_deframe, data[i]) > 0) g_deframe.count = 0;
  namespace ids = fuzzutil::ids;
  const fuzzutil::NovatelIds which{ids::kUb370Novatel, fuzzutil::count(ids::kUb370Novatel), nullptr, 0,
                                   ids::kUb370Own, fuzzutil::count(ids::kUb370Own)};
  const size_t n = fuzzutil::novatel_frames(data, size, which, g_frames, sizeof g_frames, 4096);
  // Once each, split in two with the clock alignment on (the raw bytes above run both ways).
  fuzzutil::run_raw(0, g_frames, n, n / 2, 1);
  fuzzutil::run_raw(1, g_frames, n, n / 2, 1);
  return 0;
}
