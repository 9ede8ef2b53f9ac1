// A small one-block arena: callers first add up the sizes they will need, then allocate the
// whole block once (general allocator table, zeroed) and hand out pieces of it in order. The
// integer search takes all of its matrices from one such block.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct nvxlib_mem_block {
  uint8_t *buf;       // the block, null until allocated
  int64_t capacity;   // bytes of buf
  int64_t used;       // bytes handed out
  int64_t align;      // alignment in bytes (8); its low byte is read
} nvxlib_mem_block;

typedef struct nvxlib_mem_manager {
  int64_t total;            // bytes requested so far
  nvxlib_mem_block *block;
} nvxlib_mem_manager;

// The arguments are not read. Null when the manager cannot be allocated; a failed block
// allocation leaves `block` null (later calls then fail).
ORBILINK_API nvxlib_mem_manager *nvxlib_create_mem_manager(void *unused1, void *unused2);
// Adds bytes to the total; with align 1 both are rounded up to the alignment first. 0, -1 for null.
ORBILINK_API int nvxlib_add_size(nvxlib_mem_manager *mgr, int64_t bytes, uint8_t align);
// Allocates and zeroes `total` bytes (nothing for a total of 0); 0, -1 without a block or on failure.
ORBILINK_API int nvxlib_allocate_whole(nvxlib_mem_manager *mgr);
// The next `bytes` of the block (aligned first with align 1); null when they do not fit.
ORBILINK_API void *nvxlib_request_memory(nvxlib_mem_manager *mgr, int64_t bytes, uint8_t align);
// Frees the buffer, the block and the manager; 0, -1 for null.
ORBILINK_API int nvxlib_free_mem_manager(nvxlib_mem_manager *mgr);
// Fills the block's `total` bytes (at most its capacity) with the byte; 0, -1 without a buffer.
ORBILINK_API int nvxlib_memset_mem_manager(nvxlib_mem_manager *mgr, uint8_t byte);
// Copies `total` bytes between two arenas of equal totals; -1 for null, differing totals or a
// missing buffer (nothing copied).
ORBILINK_API int nvxlib_memcpy_mem_manager(nvxlib_mem_manager *dst, const nvxlib_mem_manager *src);

ORBILINK_C_END
