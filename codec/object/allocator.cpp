/*
 * Keeps the process-wide allocator table and CPU-load hook, each entry starting at a working
 * default and replaceable on its own, and routes the codec's cleared allocations and its releases
 * through whatever the table holds at that moment.
 */
#include "codec/object/allocator.h"

#include <stdlib.h>
#include <string.h>

mqcodec_allocator mqcodec__allocator = {malloc, realloc, calloc, free};
mqcodec_getcpu_func mqcodec__getCPU = Load_getCPULoad;

int32_t mqcodec_replace_allocator(const mqcodec_allocator *table) {
  if (table == nullptr) return -1;
  if (table->malloc) mqcodec__allocator.malloc = table->malloc;
  if (table->realloc) mqcodec__allocator.realloc = table->realloc;
  if (table->calloc) mqcodec__allocator.calloc = table->calloc;
  if (table->free) mqcodec__allocator.free = table->free;
  return 0;
}

int32_t mqcodec_replace_getCPU(const mqcodec_getcpu_func *routine) {
  if (routine == nullptr) return -1;
  if (*routine) mqcodec__getCPU = *routine;
  return 0;
}

int32_t Load_getCPULoad(void) { return 0; }

namespace mqcodec::detail {

void *alloc_zeroed(size_t n) {
  // Zero bytes still request one, so null from here means failure, not an empty block.
  void *p = mqcodec__allocator.malloc(n == 0 ? 1 : n);
  if (p != nullptr) memset(p, 0, n);
  return p;
}

void release(void *p) {
  if (p != nullptr) mqcodec__allocator.free(p);
}

}  // namespace mqcodec::detail
