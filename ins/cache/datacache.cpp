// Typed input cache of the INS processor.
#include "ins/cache/datacache.h"

#include <string.h>

#include "base/platform/logger.h"
#include "estimation/ins/ins_matrix.h"

namespace {

// Queues copies of typed records in arrival order and gives them back by age or by type. A push
// takes a slot index off the free stack, or allocates for a longer record, and appends an entry
// that points to the copy. Pops copy the record out and go through drop, which adjusts the type's
// counter and removes the entry; release_entry then hands the slot back. Counters, vector and free
// stack must change together, so removals belong in drop. There is no locking here, so callers
// must serialise access.
bool in_pool(const ins_datacache *c, const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return c->slots && b >= c->slots && b < c->slots + static_cast<size_t>(c->capacity + 1) * INS_DATACACHE_SLOT;
}

// Element release: the copy's slot goes back to the free stack, an own copy is freed.
void release_entry(void *element) {
  auto *e = static_cast<ins_datacache_entry *>(element);
  ins_datacache *c = e->owner;
  if (c && in_pool(c, e->data)) {
    // The byte offset divided by the slot size gives the index: an offset of 512 with 256-byte
    // slots is slot 2.
    c->free_slots[c->nfree++] = static_cast<int32_t>((static_cast<uint8_t *>(e->data) - c->slots) / INS_DATACACHE_SLOT);
  } else {
    ins_free(e->data);
  }
  e->data = nullptr;
}

// Maps age k (0 is the oldest) to its place in the ring: head 6, k 3 and capacity 8 give element
// 1. Callers must keep k below the size.
ins_datacache_entry *entry(ins_datacache *c, uint32_t k) {
  return static_cast<ins_datacache_entry *>(static_cast<void *>(
      c->entries->data + static_cast<size_t>((c->entries->head + k) % c->entries->capacity) * c->entries->elem_size));
}

void drop(ins_datacache *c, uint32_t k) {
  // The type is read before the removal, because the entry's storage is given up by it.
  const int type = entry(c, k)->type;
  if (type >= 0 && type < c->ntype && c->count[type] > 0) --c->count[type];
  if (k == 0)
    ins_vector_pop_front(c->entries);
  else
    ins_vector_erase(c->entries, k);
}

}  // namespace

extern "C" {

ins_datacache *nvxlib_create_ins_datacache(int ntype, int capacity) {
  if (ntype <= 0 || capacity <= 0) return nullptr;
  auto *c = static_cast<ins_datacache *>(ins_malloc(sizeof(ins_datacache)));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->ntype = ntype;
  c->capacity = capacity;
  c->entries = ins_vector_create(sizeof(ins_datacache_entry));
  c->count = static_cast<int16_t *>(ins_malloc(sizeof(int16_t) * static_cast<size_t>(ntype)));
  c->slots = static_cast<uint8_t *>(ins_malloc(static_cast<size_t>(capacity + 1) * INS_DATACACHE_SLOT));
  c->free_slots = static_cast<int32_t *>(ins_malloc(sizeof(int32_t) * static_cast<size_t>(capacity + 1)));
  // A partial failure goes through the normal release, which relies on the memset above having
  // left the members zero.
  if (!c->entries || !c->count || !c->slots || !c->free_slots ||
      ins_vector_reserve(c->entries, static_cast<uint32_t>(capacity + 1)) != 0) {
    nvxlib_release_ins_datacache(c);
    return nullptr;
  }
  ins_vector_set_release_func(c->entries, release_entry);
  memset(c->count, 0, sizeof(int16_t) * static_cast<size_t>(ntype));
  // Filled in descending order so that slot 0 is on top of the stack: capacity 3 gives 3, 2, 1, 0.
  for (int k = 0; k <= capacity; ++k) c->free_slots[k] = capacity - k;
  c->nfree = capacity + 1;
  return c;
}

int nvxlib_release_ins_datacache(ins_datacache *c) {
  if (!c) return -1;
  // The vector goes first, since release_entry still reads slots and writes free_slots.
  if (c->entries) ins_vector_release(c->entries);
  ins_free(c->count);
  ins_free(c->slots);
  ins_free(c->free_slots);
  ins_free(c);
  return 0;
}

int nvxlib_ins_datacache_push(ins_datacache *c, int type, uint32_t length, const void *record) {
  if (!c || !record || type < 0 || type >= c->ntype || length == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to push data!\r\n",
                       "nvxlib_ins_datacache_push");
    return -1;
  }
  if (c->entries->size >= static_cast<uint32_t>(c->capacity)) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_WARN, "WARN[%s] ins_datcache is full with datatype: %d!\r\n",
                       "nvxlib_ins_datacache_push", type);
    // Dropping before the new copy is made keeps the entries at capacity or below.
    drop(c, 0);
  }
  ins_datacache_entry e{type, length, nullptr, c};
  if (length <= INS_DATACACHE_SLOT && c->nfree > 0) {
    e.data = c->slots + static_cast<size_t>(c->free_slots[--c->nfree]) * INS_DATACACHE_SLOT;
  } else {
    e.data = ins_malloc(length);
    if (!e.data) {
      nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] failed to push data!\r\n",
                         "nvxlib_ins_datacache_push");
      return -1;
    }
  }
  memcpy(e.data, record, length);
  ins_vector_push_back(c->entries, &e);
  ++c->count[type];
  if (length > c->max_length) c->max_length = length;
  return 0;
}

int nvxlib_ins_datacache_pop(ins_datacache *c, void *dst) {
  if (!c || c->entries->size == 0) return -1;
  ins_datacache_entry *e = entry(c, 0);
  const int type = e->type;
  // dst must have room for the stored length; no size is passed in to check against.
  if (dst) memcpy(dst, e->data, e->length);
  drop(c, 0);
  return type;
}

int nvxlib_ins_datacache_pop_type(ins_datacache *c, void *dst, int type, int remove) {
  if (!c) return -1;
  for (uint32_t k = 0; k < c->entries->size; ++k) {
    ins_datacache_entry *e = entry(c, k);
    if (e->type != type) continue;
    if (dst) memcpy(dst, e->data, e->length);
    // Erasing shifts the later positions, so the function returns at once instead of continuing
    // the loop.
    if (remove) drop(c, k);
    return type;
  }
  return -1;
}

int nvxlib_ins_datacache_get_nextpop_type(const ins_datacache *c) {
  if (!c || c->entries->size == 0) return -1;
  return entry(const_cast<ins_datacache *>(c), 0)->type;
}

int nvxlib_ins_datacache_get_count(const ins_datacache *c, int type) {
  if (!c || type < 0 || type >= c->ntype) return 0;
  return c->count[type];
}

void nvxlib_ins_datacache_get_navsol(ins_datacache *c, navsol *dst) {
  if (!c || !dst || c->entries->size == 0) return;
  // Entries of other types keep their order, and dst stays untouched when no solution is cached.
  while (nvxlib_ins_datacache_pop_type(c, dst, INS_DATA_NAVSOL, 1) >= 0) {
  }
}

}  // extern "C"
