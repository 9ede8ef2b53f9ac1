// Ring vector of fixed-size elements with statistics on doubles and the mode of ints.
#include "estimation/vector/vector.h"

#include <math.h>
#include <string.h>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "estimation/vector/vector.hpp"

using orbilink::vec::dbl;
using orbilink::vec::slot;

namespace {

constexpr double kRobustBound = 3.7064492216456637;  // 2.5 / 0.6745: 2.5 sigma on a normal scale

void *ins_alloc(uint64_t n) { return nvxlib_get_allocator_ins()->malloc(n); }
void ins_free(void *p) {
  if (p) nvxlib_get_allocator_ins()->free(p);
}

// Must run while element k is still in its slot, before the slot is overwritten or head, tail and
// size move past it; k counts from the oldest element, not from the start of the storage.
void release_element(ins_vector *v, uint32_t k) {
  if (v->release_func) v->release_func(slot(v, k));
}

// Smallest power of two >= 2 and >= trunc((capacity + 1) * 1.2).
uint32_t grown_capacity(uint32_t capacity) {
  // The sum is formed in double, so it cannot wrap at the top of the 32-bit range. Capacity 0
  // gives t = 1 and 2 slots; capacity 8 gives t = 10 and 16 slots.
  const uint64_t t = static_cast<uint64_t>((capacity + 1.0) * 1.2);
  uint64_t c = 2;
  while (c < t) c <<= 1;
  return c > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(c);
}

// Makes room for one more element; false when the growth could not be allocated.
bool ensure_room(ins_vector *v) {
  // ins_vector_reserve_auto returns 0 even when allocation fails, so success is judged by
  // comparing size and capacity again.
  if (v->size < v->capacity) return true;
  ins_vector_reserve_auto(v);
  return v->size < v->capacity;
}

// Copies the elements in order into fresh slots of capacity c (c >= size); false on failure.
bool relocate(ins_vector *v, uint32_t c, const char *name) {
  // The new block is obtained before the old one is touched, so a failure leaves the vector as it
  // was. Elements move as raw bytes without a release_func call, since they stay owned by the
  // vector.
  uint8_t *fresh = static_cast<uint8_t *>(ins_alloc(static_cast<uint64_t>(c) * v->elem_size));
  if (!fresh) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_FATAL, "FATAL[%s] ins_vector failed to allocate memory!\r\n",
                       name);
    return false;
  }
  memset(fresh, 0, static_cast<size_t>(c) * v->elem_size);
  for (uint32_t k = 0; k < v->size; ++k) memcpy(fresh + static_cast<size_t>(k) * v->elem_size, slot(v, k), v->elem_size);
  ins_free(v->data);
  v->data = fresh;
  v->capacity = c;
  v->head = 0;
  // When c equals size the ring is full and tail wraps to 0, the same slot as head; size, not the
  // two indices, tells full from empty.
  v->tail = v->size % c;
  return true;
}

// A detached copy of a double vector's values in ring order (through the INS table).
struct DoubleCopy {
  ins_vector *v = nullptr;
  explicit DoubleCopy(const ins_vector *src) {
    // The copy has no release_func, so destroying it runs no callback on the source's elements.
    v = ins_vector_create(8);
    if (v) ins_vector_copy(v, src);
  }
  ~DoubleCopy() { ins_vector_release(v); }
  bool ok() const { return v && (v->size == 0 || v->data); }
};

}  // namespace

extern "C" {

ins_vector *ins_vector_create(uint32_t elem_size) {
  auto *v = static_cast<ins_vector *>(ins_alloc(sizeof(ins_vector)));
  if (!v) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] vector allocate memory failed!\r\n",
                       "ins_vector_create");
    return nullptr;
  }
  // No element storage exists yet: capacity 0 makes the first push allocate, whereas
  // ins_vector_push_fifo needs a reserve beforehand.
  memset(v, 0, sizeof(*v));
  v->elem_size = elem_size;
  return v;
}

void ins_vector_release(ins_vector *v) {
  if (!v) return;
  // The callbacks need the element bytes, so they run before the storage is freed.
  for (uint32_t k = 0; k < v->size; ++k) release_element(v, k);
  if (v->capacity > 0) ins_free(v->data);
  ins_free(v);
}

int ins_vector_set_release_func(ins_vector *v, ins_vector_release_func func) {
  if (v) v->release_func = func;
  return 0;
}

int ins_vector_reserve(ins_vector *v, uint32_t n) {
  if (!v || n == v->capacity) return 0;
  // A request below size is raised to size, so no element is lost: with 5 elements, asking for 3
  // gives capacity 5. The call can therefore shrink as well as grow the storage.
  const uint32_t c = n > v->size ? n : v->size;
  if (c == 0) return 0;
  return relocate(v, c, "ins_vector_reserve") ? 0 : -1;
}

int ins_vector_reserve_auto(ins_vector *v) {
  if (v && v->size == v->capacity) ins_vector_reserve(v, grown_capacity(v->capacity));
  return 0;
}

// An empty vector keeps its storage, because the reserve does nothing when the resulting capacity
// would be 0.
int ins_vector_shrink_to_fit(ins_vector *v) { return v ? ins_vector_reserve(v, v->size) : 0; }

void *ins_vector_data(ins_vector *v) {
  if (!v || !v->data) return nullptr;
  // A ring that starts past slot 0 is first rewritten so that element k sits at index k. That
  // frees the old block, so pointers taken earlier become invalid, as they do after any growth.
  if (v->head != 0 && !relocate(v, v->capacity, "ins_vector_data")) return nullptr;
  return v->data;
}

int ins_vector_copy(ins_vector *dst, const ins_vector *src) {
  // The self-copy test must precede the clear, which would otherwise empty the source. Both
  // vectors need the same elem_size, and elements are copied as bytes, so anything they point to
  // is shared.
  if (!dst || !src || dst == src) return 0;
  ins_vector_clear(dst);
  ins_vector_reserve(dst, src->capacity);
  for (uint32_t k = 0; k < src->size; ++k) ins_vector_push_back(dst, slot(src, k));
  return 0;
}

int ins_vector_clear(ins_vector *v) {
  if (!v) return 0;
  // Releases from newest to oldest and keeps the capacity for reuse.
  for (uint32_t k = v->size; k-- > 0;) release_element(v, k);
  v->head = v->tail = v->size = 0;
  return 0;
}

void ins_vector_push_back(ins_vector *v, const void *element) {
  // Without room the element is dropped silently. `element` must not point into this vector,
  // because growth frees the old block before the copy below.
  if (!v || !element || !ensure_room(v)) return;
  memcpy(v->data + static_cast<size_t>(v->tail) * v->elem_size, element, v->elem_size);
  v->tail = (v->tail + 1) % v->capacity;
  v->size++;
}

void ins_vector_push_front(ins_vector *v, const void *element) {
  if (!v || !element || !ensure_room(v)) return;
  // Adding capacity - 1 steps back one slot without unsigned underflow: with 8 slots, head 0
  // becomes 7.
  v->head = (v->head + v->capacity - 1) % v->capacity;
  memcpy(v->data + static_cast<size_t>(v->head) * v->elem_size, element, v->elem_size);
  v->size++;
}

int ins_vector_insert(ins_vector *v, const void *element, uint32_t k) {
  if (!v || !element || k > v->size || !ensure_room(v)) return -1;
  // Size and tail advance first so that the new last slot counts as part of the ring. The shift
  // then runs from the end, so nothing is overwritten before it has moved; k equal to size
  // appends.
  v->size++;
  v->tail = (v->tail + 1) % v->capacity;
  for (uint32_t j = v->size - 1; j > k; --j) memcpy(slot(v, j), slot(v, j - 1), v->elem_size);
  memcpy(slot(v, k), element, v->elem_size);
  return 0;
}

void ins_vector_pop_front(ins_vector *v) {
  if (!v || v->size == 0) return;
  release_element(v, 0);
  v->head = (v->head + 1) % v->capacity;
  v->size--;
}

void ins_vector_pop_back(ins_vector *v) {
  if (!v || v->size == 0) return;
  release_element(v, v->size - 1);
  v->tail = (v->tail + v->capacity - 1) % v->capacity;
  v->size--;
}

void ins_vector_erase(ins_vector *v, uint32_t k) {
  if (!v || k >= v->size) return;
  // Only the erased element is released; the later ones move down one place by byte copy and stay
  // owned, the last slot's leftover bytes simply falling outside size.
  release_element(v, k);
  for (uint32_t j = k; j + 1 < v->size; ++j) memcpy(slot(v, j), slot(v, j + 1), v->elem_size);
  v->tail = (v->tail + v->capacity - 1) % v->capacity;
  v->size--;
}

// Growing appends zeroed elements at the newest end, while shrinking discards the oldest and keeps
// the newest n: going from 5 to 3 drops elements 0 and 1.
void ins_vector_resize(ins_vector *v, uint32_t n) {
  if (!v || n == v->size) return;
  if (n > v->size) {
    if (v->capacity < n && ins_vector_reserve(v, n) != 0) return;
    const uint32_t old = v->size;
    v->size = n;
    // Computed after the reserve, which may have moved head to 0.
    v->tail = (v->head + n) % v->capacity;
    // The new elements are zeroed rather than left with the stale bytes of their slots (which
    // in fresh slots would be uninitialised memory).
    for (uint32_t k = old; k < n; ++k) memset(slot(v, k), 0, v->elem_size);
    return;
  }
  // With a callback the elements must be popped one by one so each is released; without one,
  // moving head is enough. Tail stays put in both cases.
  if (v->release_func) {
    while (v->size > n) ins_vector_pop_front(v);
    return;
  }
  v->head = (v->head + (v->size - n)) % v->capacity;
  v->size = n;
}

void ins_vector_push_fifo(ins_vector *v, const void *element) {
  if (!v || !element) return;
  // This push never grows the vector, so its capacity is the window length; 0 would also make the
  // modulo below divide by zero.
  if (v->capacity == 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] vector's capacity equal to zero!\r\n",
                       "ins_vector_push_fifo");
    return;
  }
  if (v->size < v->capacity) {
    v->size++;
  } else {
    // In a full ring tail equals head, so the new element lands in the slot of the oldest one,
    // which has to be released first.
    release_element(v, 0);
    v->head = (v->head + 1) % v->capacity;
  }
  memcpy(v->data + static_cast<size_t>(v->tail) * v->elem_size, element, v->elem_size);
  v->tail = (v->tail + 1) % v->capacity;
}

double ins_vector_double_sum(const ins_vector *v) {
  if (!v) return 0.0;
  double s = 0.0;
  for (uint32_t k = 0; k < v->size; ++k) s += dbl(v, k);
  return s;
}

double ins_vector_double_mean(const ins_vector *v) {
  return (!v || v->size == 0) ? 0.0 : ins_vector_double_sum(v) / v->size;
}

double ins_vector_double_rms(const ins_vector *v) {
  if (!v || v->size == 0) return 0.0;
  double s = 0.0;
  for (uint32_t k = 0; k < v->size; ++k) s += dbl(v, k) * dbl(v, k);
  return sqrt(s / v->size);
}

namespace {
// Divides by size - 1, so callers must guarantee at least 2 elements; size is unsigned and would
// wrap for an empty vector.
double sample_std(const ins_vector *v) {
  const double mean = ins_vector_double_mean(v);
  double s = 0.0;
  for (uint32_t k = 0; k < v->size; ++k) s += (dbl(v, k) - mean) * (dbl(v, k) - mean);
  return sqrt(s / (v->size - 1));
}
}  // namespace

// Returns 0 below 3 elements, whereas ins_vector_double_statistics accepts 2: for {1, 3} this
// gives 0 and that gives 1.41.
double ins_vector_double_std(const ins_vector *v) { return (!v || v->size < 3) ? 0.0 : sample_std(v); }

double ins_vector_double_median(const ins_vector *v) {
  if (!v || v->size == 0) return 0.0;
  if (v->size == 1) return dbl(v, 0);
  // Sorting a copy keeps the caller's element order, which ins_vector_double_robust relies on when
  // it matches deviations to elements by index.
  DoubleCopy c(v);
  if (!c.ok()) return 0.0;
  ins_vector_double_sort(c.v);
  const uint32_t n = c.v->size;
  return (n % 2) ? dbl(c.v, n / 2) : 0.5 * (dbl(c.v, n / 2 - 1) + dbl(c.v, n / 2));
}

double ins_vector_double_max(const ins_vector *v, uint32_t *index) {
  if (index) *index = 0;
  if (!v || v->size == 0) return 0.0;
  uint32_t best = 0;
  // The strict comparison keeps the first of equal maxima. The index counts from the oldest
  // element and is 0 for an empty vector too, so it does not reveal that case.
  for (uint32_t k = 1; k < v->size; ++k)
    if (dbl(v, k) > dbl(v, best)) best = k;
  if (index) *index = best;
  return dbl(v, best);
}

double ins_vector_double_min(const ins_vector *v, uint32_t *index) {
  if (index) *index = 0;
  if (!v || v->size == 0) return 0.0;
  uint32_t best = 0;
  for (uint32_t k = 1; k < v->size; ++k)
    if (dbl(v, k) < dbl(v, best)) best = k;
  if (index) *index = best;
  return dbl(v, best);
}

// Quicksort with the first element of the range as pivot; recursion on the left part, a loop on
// the right part.
void ins_vector_double_qsort(ins_vector *v, int first, int last) {
  // An empty left part arrives as last = first - 1, possibly -1; it passes this test and the loop
  // does not run.
  if (!v || first < 0 || last >= static_cast<int>(v->size)) return;
  while (first < last) {
    int i = first, j = last;
    // Saving the pivot leaves a hole at i that the two scans fill in turn until they meet, where
    // the pivot goes: 3, 1, 2 becomes 2, 1, 3 and the pivot is in its final place.
    const double pivot = dbl(v, i);
    while (i < j) {
      while (i < j && dbl(v, j) >= pivot) --j;
      dbl(v, i) = dbl(v, j);
      while (i < j && dbl(v, i) <= pivot) ++i;
      dbl(v, j) = dbl(v, i);
    }
    dbl(v, i) = pivot;
    ins_vector_double_qsort(v, first, i - 1);
    first = i + 1;
  }
}

int ins_vector_double_sort(ins_vector *v) {
  if (!v || v->size == 0) return -1;
  ins_vector_double_qsort(v, 0, static_cast<int>(v->size) - 1);
  return 0;
}

int ins_vector_double_robust(ins_vector *v) {
  if (!v || v->size == 0) return 0;
  DoubleCopy c(v);
  if (!c.ok()) return 0;
  const double m1 = ins_vector_double_median(c.v);
  // The copy now holds distances from the median, still in the order of v. For {1, 2, 3, 4, 100}
  // they are 2, 1, 0, 1, 97 with median 1, so the bound is 3.71 and only 100 is removed.
  for (uint32_t k = 0; k < c.v->size; ++k) dbl(c.v, k) = fabs(dbl(c.v, k) - m1);
  const double bound = ins_vector_double_median(c.v) * kRobustBound;
  // A deviation of 0 is never an outlier. With a zero deviation median the bound is 0, and the
  // plain rule (deviation at least the bound) would erase every element, the agreeing majority
  // with the outliers; so only the values that differ from the median go, and at least half of
  // the elements always stay.
  int removed = 0;
  for (uint32_t k = 0; k < c.v->size; ++k) {
    const double d = dbl(c.v, k);
    if (d > 0.0 && d >= bound) {
      // Each earlier erase moved the remaining elements down by one, so index k of the copy is k -
      // removed in v.
      ins_vector_erase(v, k - removed);
      ++removed;
    }
  }
  return removed;
}

int ins_vector_double_statistics(const ins_vector *v, double *sum, double *mean, double *rms, double *std,
                                 double *max, double *min) {
  if (!v || v->size < 2) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_INS, NVXLIB_LOG_ERROR, "ERROR[%s] vector size must large than 2\r\n",
                       "ins_vector_double_statistics");
    return -1;
  }
  if (sum) *sum = ins_vector_double_sum(v);
  if (mean) *mean = ins_vector_double_mean(v);
  if (rms) *rms = ins_vector_double_rms(v);
  // Calls sample_std directly because the size test above already ensures the 2 elements it needs.
  if (std) *std = sample_std(v);
  if (max) *max = ins_vector_double_max(v, nullptr);
  if (min) *min = ins_vector_double_min(v, nullptr);
  return 0;
}

int ins_vector_int_mode(const ins_vector *v, ins_vector *values, ins_vector *counts) {
  if (!v || v->size == 0) return 0;
  // Tables supplied by the caller are filled in place and not cleared, so counts carry on from
  // what they already hold; missing ones are replaced by temporaries released at the end.
  ins_vector *own_values = values ? nullptr : ins_vector_create(4);
  ins_vector *own_counts = counts ? nullptr : ins_vector_create(4);
  ins_vector *vals = values ? values : own_values;
  ins_vector *cnts = counts ? counts : own_counts;
  int result = 0;
  if (vals && cnts) {
    for (uint32_t k = 0; k < v->size; ++k) {
      const int e = *reinterpret_cast<const int *>(slot(v, k));
      uint32_t j = 0;
      while (j < vals->size && *reinterpret_cast<int *>(slot(vals, j)) != e) ++j;
      // values and counts are parallel: entry j of one belongs to entry j of the other.
      if (j < vals->size && j < cnts->size) {
        ++*reinterpret_cast<int *>(slot(cnts, j));
      } else {
        const int one = 1;
        ins_vector_push_back(vals, &e);
        ins_vector_push_back(cnts, &one);
      }
    }
    int best = -1;
    for (uint32_t j = 0; j < vals->size && j < cnts->size; ++j) {
      const int c = *reinterpret_cast<int *>(slot(cnts, j));
      // The strict comparison lets the value met first win a tie: {5, 7, 7, 5} gives 5.
      if (c > best) {
        best = c;
        result = *reinterpret_cast<int *>(slot(vals, j));
      }
    }
  }
  ins_vector_release(own_values);
  ins_vector_release(own_counts);
  return result;
}

}  // extern "C"
