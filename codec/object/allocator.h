// The codec library's replaceable hooks: its allocator table and its CPU-load routine. The
// codec never calls the positioning library's allocator; every allocation and release of the
// codec goes through the first and fourth entries of `mqcodec__allocator`.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Slot order is part of the interface: 0 allocate, 1 reallocate, 2 allocate zeroed, 3 free.
typedef struct mqcodec_allocator {
  void *(*malloc)(size_t size);
  void *(*realloc)(void *ptr, size_t size);
  void *(*calloc)(size_t count, size_t size);
  void (*free)(void *ptr);
} mqcodec_allocator;

typedef int32_t (*mqcodec_getcpu_func)(void);

// Process-wide hooks; replace them only before codec objects are made.
ORBILINK_API mqcodec_allocator mqcodec__allocator;
ORBILINK_API mqcodec_getcpu_func mqcodec__getCPU;

// Replaces each non-null entry of the table; -1 for a null table (nothing changes), else 0.
ORBILINK_API int32_t mqcodec_replace_allocator(const mqcodec_allocator *table);
// Installs *routine when it is non-null; -1 for a null pointer, else 0.
ORBILINK_API int32_t mqcodec_replace_getCPU(const mqcodec_getcpu_func *routine);
// Default CPU-load routine: always 0.
ORBILINK_API int32_t Load_getCPULoad(void);

ORBILINK_C_END

#ifdef __cplusplus
namespace mqcodec::detail {

// Allocates n bytes through the codec table and clears them; null when the table fails.
void *alloc_zeroed(size_t n);
// Releases through the codec table; null is accepted.
void release(void *p);
// Releases *p and sets it to null.
template <typename T>
inline void release_slot(T *&p) {
  release(const_cast<void *>(static_cast<const void *>(p)));
  p = nullptr;
}

}  // namespace mqcodec::detail
#endif
