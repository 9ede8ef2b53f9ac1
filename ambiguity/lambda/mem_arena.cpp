/*
 * Sizes, allocates and hands out one zeroed buffer per manager. nvxlib_add_size sums the sizes
 * into total, nvxlib_allocate_whole turns that sum into the buffer, and nvxlib_request_memory then
 * moves used forward through it. Requests that repeat the added positive sizes in the same order
 * and with the same align values fit, because both phases round in the same places. Memory comes
 * from and goes back to the table of nvxlib_get_allocator.
 */
#include "ambiguity/lambda/mem_arena.h"

#include <string.h>

#include "base/platform/platform.h"

namespace {

// log2 of the alignments 1, 2, 4 and 8.
constexpr int kBitoffs[9] = {0, 0, 1, 0, 2, 0, 0, 0, 3};
constexpr int64_t kDefaultAlign = 8;

// The next multiple of the block's alignment (the value itself for an alignment outside 1..8).
int64_t align_up(const nvxlib_mem_block *block, int64_t x) {
  const int64_t align = block ? block->align : kDefaultAlign;
  const unsigned low = static_cast<uint8_t>(align);
  // Keeps the index inside the nine entries of kBitoffs.
  if (low == 0 || low > 8) return x;
  // For alignment 8 the mask clears the low three bits: 13 becomes (13 + 7) & ~7 = 16, and 16
  // stays 16.
  const int64_t mask = static_cast<int64_t>(~((uint64_t{1} << kBitoffs[low]) - 1));
  return (x + static_cast<int64_t>(low) - 1) & mask;
}

bool has_buffer(const nvxlib_mem_manager *mgr) { return mgr && mgr->block && mgr->block->buf; }

// Bytes an arena's fill or copy may touch: its total, bounded by what was allocated.
int64_t live_bytes(const nvxlib_mem_manager *mgr) {
  // Sizes added after the allocation raise total but not capacity: with 64 bytes allocated and a
  // total of 80, only 64 are touched.
  return mgr->total < mgr->block->capacity ? mgr->total : mgr->block->capacity;
}

}  // namespace

extern "C" {

nvxlib_mem_manager *nvxlib_create_mem_manager(void *, void *) {
  nvxlib_allocator *a = nvxlib_get_allocator();
  auto *mgr = static_cast<nvxlib_mem_manager *>(a->calloc(1, sizeof(nvxlib_mem_manager)));
  if (!mgr) return nullptr;
  mgr->block = static_cast<nvxlib_mem_block *>(a->calloc(1, sizeof(nvxlib_mem_block)));
  if (mgr->block) mgr->block->align = kDefaultAlign;
  return mgr;
}

int nvxlib_add_size(nvxlib_mem_manager *mgr, int64_t bytes, uint8_t align) {
  if (!mgr) return -1;
  if (bytes == 0) return 0;
  // Only the value 1 asks for rounding. With alignment 8, adding 10 to a total of 5 gives 16 + 8 =
  // 24.
  if (align == 1)
    mgr->total = align_up(mgr->block, bytes) + align_up(mgr->block, mgr->total);
  else
    mgr->total += bytes;
  return 0;
}

int nvxlib_allocate_whole(nvxlib_mem_manager *mgr) {
  if (!mgr || !mgr->block) return -1;
  if (mgr->total <= 0) return 0;
  nvxlib_allocator *a = nvxlib_get_allocator();
  nvxlib_mem_block *b = mgr->block;
  if (b->buf) a->free(b->buf);  // a second call replaces the block instead of leaking it
  b->buf = static_cast<uint8_t *>(a->malloc(static_cast<uint64_t>(mgr->total)));
  // Cleared before the null check, so a failed allocation leaves no old size beside the null
  // buffer.
  b->capacity = 0;
  b->used = 0;
  if (!b->buf) return -1;
  memset(b->buf, 0, static_cast<size_t>(mgr->total));
  b->capacity = mgr->total;
  return 0;
}

void *nvxlib_request_memory(nvxlib_mem_manager *mgr, int64_t bytes, uint8_t align) {
  if (!has_buffer(mgr) || bytes <= 0 || bytes > mgr->block->capacity) return nullptr;
  nvxlib_mem_block *b = mgr->block;
  if (align == 1) b->used = align_up(b, b->used);
  // Since bytes is already known to be at most capacity, the subtraction cannot go negative,
  // whereas used + bytes could overflow.
  if (b->used > b->capacity - bytes) return nullptr;
  void *p = b->buf + b->used;
  b->used += bytes;
  return p;
}

int nvxlib_free_mem_manager(nvxlib_mem_manager *mgr) {
  if (!mgr) return -1;
  nvxlib_allocator *a = nvxlib_get_allocator();
  if (mgr->block) {
    if (mgr->block->buf) a->free(mgr->block->buf);
    mgr->block->buf = nullptr;
    mgr->block->capacity = 0;
    mgr->block->used = 0;
    a->free(mgr->block);
  }
  a->free(mgr);
  return 0;
}

int nvxlib_memset_mem_manager(nvxlib_mem_manager *mgr, uint8_t byte) {
  if (!has_buffer(mgr)) return -1;
  const int64_t n = live_bytes(mgr);
  if (n > 0) memset(mgr->block->buf, byte, static_cast<size_t>(n));
  return 0;
}

int nvxlib_memcpy_mem_manager(nvxlib_mem_manager *dst, const nvxlib_mem_manager *src) {
  if (!dst || !src || dst->total != src->total) return -1;
  if (dst->total <= 0) return 0;
  // The whole total must lie inside both buffers, so the copy is complete or does not happen.
  if (!has_buffer(dst) || !has_buffer(src) || live_bytes(dst) < dst->total || live_bytes(src) < src->total)
    return -1;
  memcpy(dst->block->buf, src->block->buf, static_cast<size_t>(dst->total));
  return 0;
}

}  // extern "C"
