// Fuzz target of the NovAtel-framed readers. The first input byte picks the path: the raw
// object of sub-type 'X' (vktoem), ':' (zelt) or '5' (OEM4, long and short frames), the OEM3
// reader, the whole-frame readers or the deframers; the rest is the input. Picks 8 to 11 read
// the rest as records that are wrapped in frames with a good checksum (fuzz/frames.hpp), one
// per message id of the reader, for the raw objects and the OEM3 reader.
#include <stdlib.h>
#include <string.h>

#include "codec/binary/novatel/novatel.h"
#include "codec/object/format_entries.h"
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

namespace {

void run_state(int format, const uint8_t *data, size_t size, int path) {
  mqcodec_rawstruct s{};
  if (mqcodec_rawstruct_initial(&s, format) != 0) return;
  s.format = format;
  s.maxsat = 64;
  if (path == 0) {
    for (size_t i = 0; i < size; ++i) {
      const int32_t r = mqcodec_input_oem3(&s, data[i]);
      if (r > 0) {
        fuzzutil::read_epoch(nullptr, 0, r, mqcodec_raw_record(&s, r), nullptr);
        mqcodec_raw_dynamic_zero(&s, r);
      }
    }
  } else {
    // The whole input as one block, from every offset of its first bytes.
    for (size_t at = 0; at < size && at < 16; ++at) {
      int32_t used = 0;
      const int32_t n = static_cast<int32_t>(size - at);
      const int32_t r = path == 1   ? mqcodec_input_vktoem_block(&s, data + at, n, &used)
                        : path == 2 ? mqcodec_input_zelt_block(&s, data + at, n, &used)
                                    : mqcodec_input_oem4_block(&s, data + at, n, &used);
      if (r > 0) fuzzutil::read_epoch(nullptr, 0, r, mqcodec_raw_record(&s, r), nullptr);
    }
  }
  fuzzutil::g_sink = fuzzutil::g_sink + static_cast<uint64_t>(mqcodec_novatel_refused(&s));
  mqcodec_rawstruct_free(&s);
}

void run_deframe(const uint8_t *data, size_t size) {
  auto *d = static_cast<mqcodec_novatel_deframe *>(calloc(1, sizeof(mqcodec_novatel_deframe)));
  if (d == nullptr) return;
  for (int which = 0; which < 3; ++which) {
    d->count = 0;
    for (size_t i = 0; i < size; ++i) {
      const int32_t r = which == 0 ? mqcodec_deframe_vktoem(d, data[i])
                        : which == 1 ? mqcodec_deframe_zelt(d, data[i])
                                     : mqcodec_deframe_oem4(d, data[i]);
      if (r > 0) {
        fuzzutil::touch(d->buff, static_cast<size_t>(r));
        d->count = 0;
      }
    }
  }
  free(d);
}

using fuzzutil::count;
namespace ids = fuzzutil::ids;

uint8_t g_frames[1 << 17];

void run_framed(int pick, const uint8_t *data, size_t size) {
  if (pick == 11) {
    const size_t n = fuzzutil::oem3_frames(data, size, ids::kOem3, count(ids::kOem3), g_frames, sizeof g_frames, 2048);
    run_state(MQCODEC_FMT_OEM4, g_frames, n, 0);
    return;
  }
  fuzzutil::NovatelIds which{ids::kVktoem, count(ids::kVktoem)};
  int subtype = 'X';
  if (pick == 9) which = {ids::kZelt, count(ids::kZelt)}, subtype = ':';
  if (pick == 10) which = {ids::kOem4, count(ids::kOem4), ids::kOem4Short, count(ids::kOem4Short)}, subtype = '5';
  const size_t n = fuzzutil::novatel_frames(data, size, which, g_frames, sizeof g_frames, 4096);
  fuzzutil::fuzz_raw(subtype, g_frames, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 12;
  ++data;
  --size;
  switch (pick) {
    case 0: fuzzutil::fuzz_raw('X', data, size); break;
    case 1: fuzzutil::fuzz_raw(':', data, size); break;
    case 2: fuzzutil::fuzz_raw('5', data, size); break;
    case 3: run_state(MQCODEC_FMT_OEM4, data, size, 0); break;
    case 4: run_state(MQCODEC_FMT_VKTOEM, data, size, 1); break;
    case 5: run_state(MQCODEC_FMT_ZELT, data, size, 2); break;
    case 6: run_state(MQCODEC_FMT_OEM4, data, size, 3); break;
    case 7: run_deframe(data, size); break;
    default: run_framed(pick, data, size); break;
  }
  return 0;
}
