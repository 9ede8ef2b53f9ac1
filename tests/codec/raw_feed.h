// Byte-by-byte feeding of a raw reader state, shared by the binary reader tests.
#pragma once

#include <stdint.h>

#include <vector>

#include "codec/object/message_records.h"

namespace rawtest {

// Feeds bytes one at a time through `input` (a per-byte reader entry); returns every non-zero
// result in order.
template <typename Input>
std::vector<int32_t> feed(Input input, mqcodec_rawstruct *s, const std::vector<uint8_t> &bytes) {
  std::vector<int32_t> out;
  for (uint8_t b : bytes) {
    const int32_t r = input(s, b);
    if (r != 0) out.push_back(r);
  }
  return out;
}

}  // namespace rawtest
