// Arrays of one lifetime carved from one zeroed block of a table: one request and one release
// instead of one per array, with the same zeroed contents as separate zeroed arrays.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "base/matrix/scratch.hpp"

namespace orbilink::tdf {

// Every array starts at a multiple of this from the block's start, so it keeps the alignment
// the table gives a block of its own.
constexpr uint64_t kBlockAlign = alignof(max_align_t);

// One zeroed block of table t holding n arrays of bytes[k] bytes (each above 0); out[k] receives
// the start of array k. Null (out untouched) when a size is 0, the sum overflows or the table
// refuses. The block goes back through table_of(t)->free.
inline void *carve_zeroed(Table t, const uint64_t *bytes, int n, void **out) {
  uint64_t off[16];
  if (n < 1 || n > 16) return nullptr;
  constexpr uint64_t kLimit = UINT64_MAX / 2;  // the block's size stays at or below it
  uint64_t total = 0;
  for (int k = 0; k < n; ++k) {
    if (bytes[k] == 0 || bytes[k] > kLimit) return nullptr;
    const uint64_t room = (bytes[k] + kBlockAlign - 1) / kBlockAlign * kBlockAlign;
    if (room > kLimit - total) return nullptr;
    off[k] = total;
    total += room;
  }
  unsigned char *p = static_cast<unsigned char *>(table_of(t)->calloc(total, 1));
  if (!p) return nullptr;
  for (int k = 0; k < n; ++k) out[k] = p + off[k];
  return p;
}

}  // namespace orbilink::tdf
