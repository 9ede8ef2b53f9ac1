// Counts the calls that reach the engine's general allocator table while an instance lives (the
// table is restored afterwards); used by the tests that prove a per-epoch path allocates nothing
// there. Frees pass through uncounted.
#pragma once

#include <stdlib.h>

#include <atomic>

#include "base/platform/platform.h"

namespace counting_allocator {

inline std::atomic<int> &calls_counter() {
  static std::atomic<int> n{0};
  return n;
}
inline void *count_malloc(uint64_t n) { calls_counter()++; return malloc(n); }
inline void *count_realloc(void *p, uint64_t n) { calls_counter()++; return realloc(p, n); }
inline void *count_calloc(uint64_t c, uint64_t n) { calls_counter()++; return calloc(c, n); }
inline void plain_free(void *p) { free(p); }

class CountingGeneralTable {
 public:
  CountingGeneralTable() : saved_(nvxlib__allocator) {
    nvxlib__allocator = nvxlib_allocator{count_malloc, count_realloc, count_calloc, plain_free};
    calls_counter() = 0;
  }
  ~CountingGeneralTable() { nvxlib__allocator = saved_; }
  CountingGeneralTable(const CountingGeneralTable &) = delete;
  CountingGeneralTable &operator=(const CountingGeneralTable &) = delete;
  int calls() const { return calls_counter(); }

 private:
  nvxlib_allocator saved_;
};

}  // namespace counting_allocator
