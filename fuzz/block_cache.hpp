// An engine allocator table for fuzz targets whose code under test allocates large blocks on
// every input (the solution buffer grows to thousands of records at its first line): a freed
// block of at least kLarge bytes is kept and handed out again, so that each input does not
// map, fault in and unmap fresh pages. The unused tail of a handed-out block and the start of
// a kept block are poisoned, so AddressSanitizer still reports overflows and use after free of
// the first records.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/platform/platform.h"
#include "fuzz/touch.hpp"

namespace fuzzutil {

class BlockCache {
 public:
  static constexpr uint64_t kLarge = 64 * 1024;

  // Installs the table (once per process).
  static void install() {
    static const bool done = [] {
      static const nvxlib_allocator table = {do_malloc, do_realloc, do_calloc, do_free};
      nvxlib_replace_allocator(&table);
      return true;
    }();
    (void)done;
  }

 private:
  struct Header {  // in front of every block of this table
    uint64_t size;      // bytes asked for
    uint64_t capacity;  // bytes usable
  };
  static constexpr int kKept = 4;
  // A kept block has only its first kGuard bytes poisoned (besides the tail beyond the size
  // asked for): poisoning the whole of a 45 MB block on every input costs more than the input's
  // decoding. Stale reads of the first records are still reported; those farther in are not.
  static constexpr uint64_t kGuard = 64 * 1024;
  static inline Header *kept_[kKept];

  static void *body(Header *h) { return h + 1; }
  // A kept block handed out again for n bytes: its first n bytes usable, the rest poisoned.
  // On entry the first min(size, kGuard) bytes and the bytes past the old size are poisoned.
  static void reshape(Header *h, uint64_t n) {
    auto *p = static_cast<uint8_t *>(body(h));
    const uint64_t guard = h->size < kGuard ? h->size : kGuard;
    const uint64_t open = n < guard ? n : guard;
    unpoison(p, open);
    if (n > h->size) unpoison(p + h->size, n - h->size);
    const uint64_t from = n > guard ? n : guard;
    if (from < h->size) poison(p + from, h->size - from);
    h->size = n;
  }
  static Header *head(void *p) { return static_cast<Header *>(p) - 1; }

  // A block of at least n bytes with its tail beyond n poisoned.
  static void *take(uint64_t n) {
    if (n >= kLarge) {
      for (Header *&h : kept_) {
        if (h != nullptr && h->capacity >= n) {
          Header *got = h;
          h = nullptr;
          reshape(got, n);
          return body(got);
        }
      }
    }
    auto *h = static_cast<Header *>(malloc(sizeof(Header) + n));
    if (h == nullptr) return nullptr;
    h->size = h->capacity = n;
    return body(h);
  }
  static void give_back(void *p) {
    if (p == nullptr) return;
    Header *h = head(p);
    if (h->capacity >= kLarge) {
      for (Header *&k : kept_) {
        if (k == nullptr) {
          poison(body(h), h->size < kGuard ? h->size : kGuard);
          k = h;
          return;
        }
      }
    }
    free(h);
  }
  static void *do_malloc(uint64_t n) { return take(n); }
  static void *do_calloc(uint64_t count, uint64_t size) {
    if (size != 0 && count > UINT64_MAX / size) return nullptr;
    void *p = take(count * size);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
  }
  static void *do_realloc(void *p, uint64_t n) {
    if (p == nullptr) return take(n);
    Header *h = head(p);
    if (n <= h->capacity) {
      unpoison(p, n);
      if (n < h->capacity) poison(static_cast<uint8_t *>(p) + n, h->capacity - n);
      h->size = n;
      return p;
    }
    void *q = take(n);
    if (q == nullptr) return nullptr;
    memcpy(q, p, h->size);
    give_back(p);
    return q;
  }
  static void do_free(void *p) { give_back(p); }
};

}  // namespace fuzzutil
