// Fuzz target of the NovAtel-framed readers. The first input byte picks the path: the raw
// object of sub-type 'X' (vktoem), ':' (zelt) or '5' (OEM4, long and short frames), the OEM3
// reader, the whole-frame readers or the deframers; the rest is the input.
#include <stdlib.h>
#include <string.h>

#include "codec/binary/novatel/novatel.h"
#include "codec/object/format_entries.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t pick = data[0] % 8;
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
    default: run_deframe(data, size); break;
  }
  return 0;
}
