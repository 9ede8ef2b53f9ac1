// Fuzz target of the MTK reader (raw object sub-type 'f').
#include "fuzz/raw_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzutil::fuzz_raw('f', data, size);
  return 0;
}
