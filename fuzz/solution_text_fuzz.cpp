// Solution text input: arbitrary bytes through the line decoder under every reader option,
// into a growing and a ring buffer. The growing buffer's first block (thousands of records)
// comes from a block cache rather than fresh pages at every input.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "base/text/solution_in.h"
#include "fuzz/block_cache.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzutil::BlockCache::install();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  solopt opt = solopt_default;
  const uint8_t sel = data[0];
  opt.posform = sel % 5;
  opt.degform = (sel >> 3) & 1;
  opt.timesys = ((sel >> 4) & 3) % 3;
  static const char *const kSeparators[] = {"", ",", "\\t", " "};
  strcpy(opt.separator, kSeparators[(sel >> 6) & 3]);
  static solbuf grow, ring;  // large records: kept off the stack
  memset(&grow, 0, sizeof grow);
  memset(&ring, 0, sizeof ring);
  initsolbuf(&grow, 0, 0);
  initsolbuf(&ring, 1, 3);
  for (size_t i = 1; i < size; ++i) {
    inputsol(data[i], nvxlib_time{}, nvxlib_time{}, 0.0, 0, &opt, &grow);
    inputsol(data[i], nvxlib_time{}, nvxlib_time{}, 1.0, 1, &opt, &ring);
  }
  for (int i = 0; i < grow.n; ++i) (void)getsol(&grow, i)->stat;
  freesolbuf(&grow);
  freesolbuf(&ring);
  return 0;
}
