// A counting allocator table for tests: while a GeneralAllocCounter is alive the general table
// (and any further table named to it, e.g. the fast or the INS table) goes through counting
// functions; the tables it replaced are put back on destruction. Counts start at zero.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "base/platform/platform.h"

class GeneralAllocCounter {
 public:
  // Counts the general table, and each table in `also` besides.
  explicit GeneralAllocCounter(std::initializer_list<nvxlib_allocator *> also = {}) {
    if (self_ != nullptr) ADD_FAILURE() << "one GeneralAllocCounter at a time";
    self_ = this;
    add(&nvxlib__allocator);
    for (nvxlib_allocator *t : also) add(t);
  }
  ~GeneralAllocCounter() {
    for (int i = n_ - 1; i >= 0; --i) *tables_[i] = saved_[i];
    self_ = nullptr;
  }
  GeneralAllocCounter(const GeneralAllocCounter &) = delete;
  GeneralAllocCounter &operator=(const GeneralAllocCounter &) = delete;

  // Requests made (malloc, realloc and calloc alike).
  int calls() const { return calls_.load(); }
  // How many of the first kSizes requests asked for `bytes` (calloc: count x size).
  int requests_of(uint64_t bytes) const {
    const int n = std::min(calls(), kSizes);
    return static_cast<int>(std::count(sizes_, sizes_ + n, bytes));
  }
  // From now on malloc and calloc return null (realloc still serves).
  void refuse() { refuse_ = true; }

 private:
  static constexpr int kMaxTables = 4, kSizes = 64;

  void add(nvxlib_allocator *t) {
    if (n_ == kMaxTables) {
      ADD_FAILURE() << "too many tables";
      return;
    }
    tables_[n_] = t;
    saved_[n_++] = *t;
    *t = nvxlib_allocator{Malloc, Realloc, Calloc, Free};
  }
  static void note(uint64_t bytes) {
    const int k = self_->calls_++;
    if (k < kSizes) self_->sizes_[k] = bytes;
  }
  static void *Malloc(uint64_t n) {
    note(n);
    return self_->refuse_ ? nullptr : malloc(n);
  }
  static void *Realloc(void *p, uint64_t n) {
    note(n);
    return realloc(p, n);
  }
  static void *Calloc(uint64_t c, uint64_t n) {
    note(c * n);
    return self_->refuse_ ? nullptr : calloc(c, n);
  }
  static void Free(void *p) { free(p); }

  static inline GeneralAllocCounter *self_ = nullptr;
  nvxlib_allocator *tables_[kMaxTables] = {};
  nvxlib_allocator saved_[kMaxTables] = {};
  int n_ = 0;
  std::atomic<int> calls_{0};
  uint64_t sizes_[kSizes] = {};
  bool refuse_ = false;
};
