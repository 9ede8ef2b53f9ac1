// A string dictionary: entry names and value texts, both owned copies, kept in parallel slot
// arrays with the hash of each name. Lookups scan the slots (hash first, then text); the arrays
// double when full and never shrink. Memory comes from the general allocator table.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct nvxlib_dictionary {
  int32_t n;        // used slots
  int64_t size;     // slot capacity, at least 128
  char **val;       // value text per slot; null for a section entry or a free slot
  char **key;       // entry name per slot; null marks a free slot
  uint32_t *hash;   // hash of the name of each used slot
  int32_t dumpfmt;  // line form of the text dump: 0 wide, 1 compact
} nvxlib_dictionary;

// One-at-a-time hash of the name's bytes; 0 for a null name.
ORBILINK_API uint32_t nvxlib_dic_hash(const char *key);
// An empty dictionary of max(size, 128) slots; null when an allocation fails.
ORBILINK_API nvxlib_dictionary *nvxlib_dic_new(int64_t size);
// Frees every name and value, the arrays and the dictionary; null does nothing.
ORBILINK_API void nvxlib_dic_del(nvxlib_dictionary *d);
// The value of the entry (null for a section entry), or `def` when there is no such entry.
ORBILINK_API const char *nvxlib_dic_get(const nvxlib_dictionary *d, const char *key, const char *def);
// Stores a copy of `val` (null allowed) under `key`: 0, or -1 for a null d or key or a failed
// allocation (the dictionary then stays as it was).
ORBILINK_API int nvxlib_dic_set(nvxlib_dictionary *d, const char *key, const char *val);
// Removes the entry if present.
ORBILINK_API void nvxlib_dic_unset(nvxlib_dictionary *d, const char *key);
// Prints every used slot as "%20s\t[%s]\n" (value or "UNDEF"), or "empty dictionary\n".
ORBILINK_API void nvxlib_dic_dump(const nvxlib_dictionary *d, FILE *out);

ORBILINK_C_END
