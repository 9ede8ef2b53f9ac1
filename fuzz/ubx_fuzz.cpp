// Fuzz target of the UBX reader (raw object sub-type ']'): the input as it stands, then read as
// records wrapped in UBX frames with their checksum made to fit (fuzz/frames.hpp), so that
// mutations reach the RAWX and SFRBX decoders behind the check.
#include "fuzz/frames.hpp"
#include "fuzz/raw_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzutil::fuzz_raw(']', data, size);
  static uint8_t frames[1 << 17];
  const size_t n = fuzzutil::ubx_frames(data, size, frames, sizeof frames, 4096);
  if (n > 0) fuzzutil::fuzz_raw(']', frames, n);
  return 0;
}
