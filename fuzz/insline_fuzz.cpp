// Fuzzes the INS line decoder: the first byte picks the type (0..12) and the averaging and
// marking rates; the rest is handed over as one line (bounded, not NUL-terminated) and also
// as a NUL-terminated text, through a decoder kept across inputs as the server keeps its own.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "server/insline/insline.h"

namespace {

void *fuzz_alloc(uint64_t n) { return malloc(n); }
void fuzz_free(void *p) { free(p); }

nvxlib_decode_ins *decoder(uint32_t type) {
  static nvxlib_decode_ins *decoders[13] = {};
  if (!decoders[type]) decoders[type] = nvxlib_create_decode_ins(type, fuzz_alloc, fuzz_free);
  return decoders[type];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint32_t type = data[0] % 13;
  nvxlib_decode_ins *dec = decoder(type);
  if (!dec) return 0;
  static const int rates[4] = {0, 5, 100, 2000};
  dec->avg_rate = rates[(data[0] >> 4) & 3];
  dec->mark_rate1 = rates[(data[0] >> 6) & 3];
  dec->mark_rate2 = 5;
  // Exact-size copy: any read past the line's end is caught.
  std::vector<char> line(data + 1, data + size);
  dec->parse(dec, line.data(), static_cast<int>(line.size()));
  line.push_back('\0');
  dec->parse(dec, line.data(), -1);
  return 0;
}
