// Counting tables on the general, fast and INS tables while alive: live bytes (by the C
// library's usable size, so that blocks made before stay sound), their peak, requests per table
// (0 general, 1 fast, 2 INS). One at a time; the tables it replaced are put back on destruction.
#pragma once

#include <malloc.h>
#include <stdlib.h>

#include <algorithm>

#include "base/platform/platform.h"

class HeapCount {
 public:
  HeapCount() {
    self_ = this;
    saved_[0] = nvxlib__allocator, saved_[1] = nvxlib__allocator_fast, saved_[2] = nvxlib__allocator_ins;
    nvxlib__allocator = {Malloc<0>, Realloc<0>, Calloc<0>, Free};
    nvxlib__allocator_fast = {Malloc<1>, Realloc<1>, Calloc<1>, Free};
    nvxlib__allocator_ins = {Malloc<2>, Realloc<2>, Calloc<2>, Free};
  }
  ~HeapCount() {
    nvxlib__allocator = saved_[0], nvxlib__allocator_fast = saved_[1], nvxlib__allocator_ins = saved_[2];
    self_ = nullptr;
  }
  HeapCount(const HeapCount &) = delete;
  HeapCount &operator=(const HeapCount &) = delete;
  double peak_mb() const { return static_cast<double>(peak_) / (1024.0 * 1024.0); }
  long requests(int table) const { return requests_[table]; }

 private:
  static void add(void *p) {
    if (!p) return;
    self_->live_ += static_cast<long long>(malloc_usable_size(p));
    self_->peak_ = std::max(self_->peak_, self_->live_);
  }
  template <int T>
  static void *Malloc(uint64_t n) {
    self_->requests_[T]++;
    void *p = malloc(n);
    add(p);
    return p;
  }
  template <int T>
  static void *Calloc(uint64_t c, uint64_t n) {
    self_->requests_[T]++;
    void *p = calloc(c, n);
    add(p);
    return p;
  }
  template <int T>
  static void *Realloc(void *p, uint64_t n) {
    self_->requests_[T]++;
    if (p) self_->live_ -= static_cast<long long>(malloc_usable_size(p));
    void *q = realloc(p, n);
    add(q);
    return q;
  }
  static void Free(void *p) {
    if (p) self_->live_ -= static_cast<long long>(malloc_usable_size(p));
    free(p);
  }
  static inline HeapCount *self_ = nullptr;
  nvxlib_allocator saved_[3] = {};
  long long live_ = 0, peak_ = 0;
  long requests_[3] = {};
};
