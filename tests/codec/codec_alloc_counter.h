// A counting codec allocator for tests: counts outstanding allocations and can make the n-th
// allocation from now fail. Installed for the lifetime of a CodecAllocCounter.
#pragma once

#include <stdlib.h>

#include <set>

#include "codec/object/allocator.h"

class CodecAllocCounter {
 public:
  CodecAllocCounter() : saved_(mqcodec__allocator) {
    self_ = this;
    mqcodec_allocator table = {Malloc, nullptr, nullptr, Free};
    mqcodec_replace_allocator(&table);
  }
  ~CodecAllocCounter() {
    mqcodec__allocator = saved_;
    self_ = nullptr;
  }
  CodecAllocCounter(const CodecAllocCounter &) = delete;
  CodecAllocCounter &operator=(const CodecAllocCounter &) = delete;

  size_t outstanding() const { return live_.size(); }
  long allocations() const { return count_; }
  // The n-th allocation from now (1-based) fails; 0 disables.
  void fail_at(long n) { fail_at_ = n > 0 ? count_ + n : 0; }
  bool foreign_free() const { return foreign_free_; }

 private:
  static void *Malloc(size_t n) {
    CodecAllocCounter *c = self_;
    ++c->count_;
    if (c->fail_at_ != 0 && c->count_ == c->fail_at_) return nullptr;
    void *p = malloc(n);
    if (p != nullptr) c->live_.insert(p);
    return p;
  }
  static void Free(void *p) {
    CodecAllocCounter *c = self_;
    if (c->live_.erase(p) == 0) c->foreign_free_ = true;
    free(p);
  }

  static inline CodecAllocCounter *self_ = nullptr;
  mqcodec_allocator saved_;
  std::set<void *> live_;
  long count_ = 0;
  long fail_at_ = 0;
  bool foreign_free_ = false;
};
