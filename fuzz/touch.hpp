// Reading a delivered record through in the fuzz targets: one AddressSanitizer check of the
// whole range (a byte loop here would be traced by the coverage instrumentation at every
// byte and cost more than the decoding it checks). A bad pointer or size is reported at the
// first unaddressable byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define ORBILINK_FUZZ_ASAN 1
#endif
#endif

namespace fuzzutil {

inline volatile uint64_t g_sink;

inline void touch(const void *p, size_t n) {
  if (p == nullptr || n == 0) return;
#ifdef ORBILINK_FUZZ_ASAN
  void *bad = __asan_region_is_poisoned(const_cast<void *>(p), n);
  if (bad != nullptr) g_sink = g_sink + *static_cast<const volatile uint8_t *>(bad);  // reports
  g_sink = g_sink + static_cast<const uint8_t *>(p)[0] + static_cast<const uint8_t *>(p)[n - 1];
#else
  const uint8_t *b = static_cast<const uint8_t *>(p);
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += b[i];
  g_sink = g_sink + sum;
#endif
}

// Marks a range unaddressable (or addressable again) for AddressSanitizer, for the fuzz
// targets' own block caches; nothing without it.
__attribute__((no_sanitize("coverage"))) inline void poison(void *p, size_t n) {
#ifdef ORBILINK_FUZZ_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}
__attribute__((no_sanitize("coverage"))) inline void unpoison(void *p, size_t n) {
#ifdef ORBILINK_FUZZ_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p, (void)n;
#endif
}

}  // namespace fuzzutil
