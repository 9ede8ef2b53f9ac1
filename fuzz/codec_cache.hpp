// A codec allocator table for fuzz targets that make codec objects anew for every input: a
// freed block is kept and handed out again for a request of the same size, so that the same
// few dozen blocks do not go through AddressSanitizer's allocator (and fresh pages) at every
// input. Every block comes from malloc at its exact size, so an overflow still meets the
// allocator's redzone; the header in front of a block is poisoned while the block is in use,
// and a kept block as a whole, so use after free is reported until the block is handed out
// again. The table's own code is left out of coverage tracing: it makes no decision about the
// input.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "codec/object/allocator.h"
#include "fuzz/touch.hpp"

namespace fuzzutil {

class CodecCache {
 public:
  // Installs the table (once per process, before any codec object is made).
  static void install() {
    static const bool done = [] {
      static const mqcodec_allocator table = {do_malloc, do_realloc, do_calloc, do_free};
      mqcodec_replace_allocator(&table);
      return true;
    }();
    (void)done;
  }

 private:
  struct alignas(16) Header {
    size_t size;
    size_t pad;
  };
  static constexpr int kSizes = 64;  // distinct block sizes kept
  static constexpr int kEach = 512;  // blocks kept per size (an epoch record has one per satellite)
  struct Shelf {
    size_t size;
    int n;
    Header *kept[kEach];
  };
  static inline Shelf shelves_[kSizes];
  static inline int nshelves_;

  __attribute__((no_sanitize("coverage"))) static Shelf *shelf(size_t size, bool make) {
    for (int i = 0; i < nshelves_; ++i)
      if (shelves_[i].size == size) return &shelves_[i];
    if (!make || nshelves_ == kSizes) return nullptr;
    Shelf *s = &shelves_[nshelves_++];
    s->size = size;
    s->n = 0;
    return s;
  }
  __attribute__((no_sanitize("coverage"))) static void *do_malloc(size_t n) {
    Header *h = nullptr;
    Shelf *s = shelf(n, false);
    if (s != nullptr && s->n > 0) {
      h = s->kept[--s->n];
      unpoison(h + 1, n);
    } else {
      h = static_cast<Header *>(malloc(sizeof(Header) + n));
      if (h == nullptr) return nullptr;
      h->size = n;
    }
    poison(h, sizeof(Header));
    return h + 1;
  }
  __attribute__((no_sanitize("coverage"))) static void do_free(void *p) {
    if (p == nullptr) return;
    Header *h = static_cast<Header *>(p) - 1;
    unpoison(h, sizeof(Header));
    Shelf *s = shelf(h->size, true);
    if (s == nullptr || s->n == kEach) {
      free(h);
      return;
    }
    poison(p, h->size);
    s->kept[s->n++] = h;
  }
  __attribute__((no_sanitize("coverage"))) static void *do_calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *p = do_malloc(count * size);
    if (p != nullptr) memset(p, 0, count * size);
    return p;
  }
  __attribute__((no_sanitize("coverage"))) static void *do_realloc(void *p, size_t n) {
    if (p == nullptr) return do_malloc(n);
    Header *h = static_cast<Header *>(p) - 1;
    unpoison(h, sizeof(Header));
    const size_t old = h->size;
    poison(h, sizeof(Header));
    void *q = do_malloc(n);
    if (q == nullptr) return nullptr;
    memcpy(q, p, old < n ? old : n);
    do_free(p);
    return q;
  }
};

}  // namespace fuzzutil
