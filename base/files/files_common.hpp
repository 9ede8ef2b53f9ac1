// Small helpers shared by the model-file readers: numbers of a text line, trimmed fixed columns
// and growth of an array through the general allocator table.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "base/platform/platform.h"

namespace nvxlib::files {

// Line buffer of the readers; longer lines are read in pieces and their tails ignored.
constexpr int kLineBytes = 4096;

// Reads up to n numbers from text (blank or comma separated); returns how many were read.
inline int read_numbers(const char *text, double *v, int n) {
  int k = 0;
  const char *p = text;
  while (k < n) {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    if (*p == '\0' || *p == '\n' || *p == '\r') break;
    char *end = nullptr;
    const double x = strtod(p, &end);
    if (end == p) break;
    v[k++] = x;
    p = end;
  }
  return k;
}

// Copies columns [pos, pos + len) of line into out (size len + 1) without trailing blanks.
inline void columns(const char *line, int pos, int len, char *out) {
  const size_t have = strlen(line);
  int n = 0;
  for (int i = 0; i < len && static_cast<size_t>(pos + i) < have; ++i) {
    const char c = line[pos + i];
    if (c == '\n' || c == '\r') break;
    out[n++] = c;
  }
  while (n > 0 && (out[n - 1] == ' ' || out[n - 1] == '\t')) --n;
  out[n] = '\0';
}

// Grows array (count n, capacity nmax) to capacity `grown` through the general table. On
// failure the array is released and both counts become 0; returns false then.
template <typename T>
bool grow_array(T *&data, int32_t &n, int32_t &nmax, int32_t grown) {
  nvxlib_allocator *a = nvxlib_get_allocator();
  void *more = a->realloc(data, sizeof(T) * static_cast<uint64_t>(grown));
  if (more == nullptr) {
    if (data != nullptr) a->free(data);
    data = nullptr;
    n = nmax = 0;
    return false;
  }
  data = static_cast<T *>(more);
  nmax = grown;
  return true;
}

// Releases an array through the general table and clears its counts.
template <typename T>
void release_array(T *&data, int32_t &n, int32_t &nmax) {
  if (data != nullptr) nvxlib_get_allocator()->free(data);
  data = nullptr;
  n = nmax = 0;
}

}  // namespace nvxlib::files
