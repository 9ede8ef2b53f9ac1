/*
 * Keeps named texts for the INI code in three parallel slot arrays, where index i of the name,
 * value and hash arrays belongs to one entry. Every operation on a name goes through the same
 * linear scan, so an entry may sit in any slot and removal simply leaves a hole that a later store
 * can fill. The used-slot count steers both the scan and the search for a free slot, so it must
 * change together with the name pointers. Nothing here locks, so callers sharing a dictionary
 * between threads must serialise access.
 */
#include "ins/config/dictionary.h"

#include <string.h>

#include "base/platform/platform.h"
#include "ins/config/ini_parser.hpp"

namespace {

constexpr int64_t kMinSize = 128;
// Largest capacity that doubling may reach: keeps every byte count well inside 64 bits.
constexpr int64_t kMaxSize = int64_t{1} << 40;

// Null comes back both for a null source and for a failed allocation, so callers compare with the
// source to tell the two apart.
char *copy_text(const char *s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char *p = static_cast<char *>(nvxlib_get_allocator()->malloc(n));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

void release(void *p) {
  if (p != nullptr) nvxlib_get_allocator()->free(p);
}

// Slot of the entry named `key`, or -1. The scan ends once it has passed every used slot, so a
// lookup costs the entries held rather than the capacity.
int64_t find_slot(const nvxlib_dictionary *d, const char *key) {
  const uint32_t h = nvxlib_dic_hash(key);
  // Holes do not count towards the end. With slots 0 and 2 used and 1 free, the count is 2: slot 0
  // leaves 1, slot 1 is skipped, slot 2 leaves 0 and the scan stops.
  int64_t left = d->n;
  for (int64_t i = 0; i < d->size && left > 0; ++i) {
    if (d->key[i] == nullptr) continue;
    if (d->hash[i] == h && strcmp(d->key[i], key) == 0) return i;
    --left;
  }
  return -1;
}

// Doubles the three slot arrays; false (dictionary unchanged) when an allocation fails.
bool grow(nvxlib_dictionary *d) {
  if (d->size >= kMaxSize) return false;
  nvxlib_allocator *a = nvxlib_get_allocator();
  const uint64_t n = static_cast<uint64_t>(d->size) * 2;
  auto **val = static_cast<char **>(a->calloc(n, sizeof(char *)));
  auto **key = static_cast<char **>(a->calloc(n, sizeof(char *)));
  auto *hash = static_cast<uint32_t *>(a->calloc(n, sizeof(uint32_t)));
  if (val == nullptr || key == nullptr || hash == nullptr) {
    release(val);
    release(key);
    release(hash);
    return false;
  }
  // Entries keep their slot numbers because position does not depend on the hash. Going from 128
  // to 256 slots, the zeroed upper half is already free.
  const size_t old = static_cast<size_t>(d->size);
  memcpy(val, d->val, old * sizeof(char *));
  memcpy(key, d->key, old * sizeof(char *));
  memcpy(hash, d->hash, old * sizeof(uint32_t));
  release(d->val);
  release(d->key);
  release(d->hash);
  d->val = val;
  d->key = key;
  d->hash = hash;
  d->size = static_cast<int64_t>(n);
  return true;
}

}  // namespace

namespace orbilink::ini {

int64_t dic_slot(const nvxlib_dictionary *d, const char *key) { return find_slot(d, key); }

}  // namespace orbilink::ini

extern "C" {

uint32_t nvxlib_dic_hash(const char *key) {
  if (key == nullptr) return 0;
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != 0; ++p) {
    h += *p;
    h += h << 10;
    h ^= h >> 6;
  }
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

nvxlib_dictionary *nvxlib_dic_new(int64_t size) {
  if (size < kMinSize) size = kMinSize;
  if (size > kMaxSize) return nullptr;
  nvxlib_allocator *a = nvxlib_get_allocator();
  auto *d = static_cast<nvxlib_dictionary *>(a->calloc(1, sizeof(nvxlib_dictionary)));
  if (d == nullptr) return nullptr;
  const uint64_t n = static_cast<uint64_t>(size);
  // Set before the arrays are allocated, because the cleanup below walks this many slots and
  // tolerates arrays that are still null.
  d->size = size;
  d->val = static_cast<char **>(a->calloc(n, sizeof(char *)));
  d->key = static_cast<char **>(a->calloc(n, sizeof(char *)));
  d->hash = static_cast<uint32_t *>(a->calloc(n, sizeof(uint32_t)));
  if (d->val == nullptr || d->key == nullptr || d->hash == nullptr) {
    nvxlib_dic_del(d);
    return nullptr;
  }
  return d;
}

void nvxlib_dic_del(nvxlib_dictionary *d) {
  if (d == nullptr) return;
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key != nullptr) release(d->key[i]);
    if (d->val != nullptr) release(d->val[i]);
  }
  release(d->val);
  release(d->key);
  release(d->hash);
  release(d);
}

const char *nvxlib_dic_get(const nvxlib_dictionary *d, const char *key, const char *def) {
  if (d == nullptr || key == nullptr) return def;
  const int64_t i = find_slot(d, key);
  // The returned text stays owned by the dictionary and is lost once the entry is replaced or
  // removed.
  return i < 0 ? def : d->val[i];
}

int nvxlib_dic_set(nvxlib_dictionary *d, const char *key, const char *val) {
  if (d == nullptr || key == nullptr) return -1;
  if (d->n > 0) {
    const int64_t i = find_slot(d, key);
    if (i >= 0) {
      // Copying before releasing keeps the old value when memory runs out, and lets the caller
      // pass the very text already stored here.
      char *copy = copy_text(val);
      if (val != nullptr && copy == nullptr) return -1;
      release(d->val[i]);
      d->val[i] = copy;
      return 0;
    }
  }
  if (d->n == d->size && !grow(d)) return -1;
  char *k = copy_text(key);
  char *v = copy_text(val);
  if (k == nullptr || (val != nullptr && v == nullptr)) {
    release(k);
    release(v);
    return -1;
  }
  // Without removals slot n is the first free one. After removals it may be used, so the search
  // steps on and wraps to 0; it ends because the growth check above guarantees a free slot.
  int64_t i = d->n;
  while (d->key[i] != nullptr) {
    if (++i == d->size) i = 0;
  }
  d->key[i] = k;
  d->val[i] = v;
  d->hash[i] = nvxlib_dic_hash(key);
  d->n++;
  return 0;
}

void nvxlib_dic_unset(nvxlib_dictionary *d, const char *key) {
  if (d == nullptr || key == nullptr) return;
  const int64_t i = find_slot(d, key);
  if (i < 0) return;
  release(d->key[i]);
  release(d->val[i]);
  d->key[i] = nullptr;
  d->val[i] = nullptr;
  d->hash[i] = 0;
  d->n--;
}

void nvxlib_dic_dump(const nvxlib_dictionary *d, FILE *out) {
  if (d == nullptr || out == nullptr) return;
  if (d->n <= 0) {
    fputs("empty dictionary\n", out);
    return;
  }
  for (int64_t i = 0; i < d->size; ++i) {
    if (d->key[i] != nullptr) fprintf(out, "%20s\t[%s]\n", d->key[i], d->val[i] ? d->val[i] : "UNDEF");
  }
}

}  // extern "C"
