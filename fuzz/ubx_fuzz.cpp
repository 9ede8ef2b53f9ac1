// Fuzz target of the UBX reader (raw object sub-type ']').
#include "fuzz/raw_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzutil::fuzz_raw(']', data, size);
  return 0;
}
