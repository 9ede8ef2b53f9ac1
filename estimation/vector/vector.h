// Growable ring of fixed-size elements on the INS allocator table: a plain vector (push and pop
// at both ends, insert, erase, resize), a fixed-length sliding window (push_fifo drops the oldest
// element when full), and for double elements a sample set with sums, moments, median, extremes,
// sorting and a median-based outlier filter; for int elements the most frequent value.
// Element k (0 <= k < size) lives in slot (head + k) mod capacity. An optional release function
// is called on every element that leaves the container.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef void (*ins_vector_release_func)(void *element);

typedef struct ins_vector {
  uint32_t head;      // slot of the first element
  uint32_t tail;      // slot after the last element
  uint32_t elem_size; // bytes per element
  uint32_t capacity;  // slots of data
  uint8_t *data;      // capacity * elem_size bytes; null while capacity is 0
  uint32_t size;      // elements held
  ins_vector_release_func release_func;
} ins_vector;

// Life cycle and storage.
ORBILINK_API ins_vector *ins_vector_create(uint32_t elem_size);
ORBILINK_API void ins_vector_release(ins_vector *v);
ORBILINK_API int ins_vector_set_release_func(ins_vector *v, ins_vector_release_func func);
// Capacity max(n, size); -1 with the vector unchanged when the slots cannot be allocated.
ORBILINK_API int ins_vector_reserve(ins_vector *v, uint32_t n);
ORBILINK_API int ins_vector_reserve_auto(ins_vector *v);
ORBILINK_API int ins_vector_shrink_to_fit(ins_vector *v);
// The elements made contiguous from slot 0; null when empty storage or allocation fails.
ORBILINK_API void *ins_vector_data(ins_vector *v);
ORBILINK_API int ins_vector_copy(ins_vector *dst, const ins_vector *src);
ORBILINK_API int ins_vector_clear(ins_vector *v);

// Element operations. Indices outside their range change nothing.
ORBILINK_API void ins_vector_push_back(ins_vector *v, const void *element);
ORBILINK_API void ins_vector_push_front(ins_vector *v, const void *element);
// 0, or -1 for an index above size or a failed growth.
ORBILINK_API int ins_vector_insert(ins_vector *v, const void *element, uint32_t k);
ORBILINK_API void ins_vector_pop_front(ins_vector *v);
ORBILINK_API void ins_vector_pop_back(ins_vector *v);
ORBILINK_API void ins_vector_erase(ins_vector *v, uint32_t k);
// Growing zeroes the new elements; shrinking drops the oldest ones.
ORBILINK_API void ins_vector_resize(ins_vector *v, uint32_t n);
ORBILINK_API void ins_vector_push_fifo(ins_vector *v, const void *element);

// Statistics on double elements (elem_size 8), first to last.
ORBILINK_API double ins_vector_double_sum(const ins_vector *v);
ORBILINK_API double ins_vector_double_mean(const ins_vector *v);
ORBILINK_API double ins_vector_double_rms(const ins_vector *v);
// Sample standard deviation; 0 below three elements.
ORBILINK_API double ins_vector_double_std(const ins_vector *v);
ORBILINK_API double ins_vector_double_median(const ins_vector *v);
ORBILINK_API double ins_vector_double_max(const ins_vector *v, uint32_t *index);
ORBILINK_API double ins_vector_double_min(const ins_vector *v, uint32_t *index);
ORBILINK_API void ins_vector_double_qsort(ins_vector *v, int first, int last);
ORBILINK_API int ins_vector_double_sort(ins_vector *v);
// Removes the elements at least 2.5 normal sigmas (from the median absolute deviation) away
// from the median; never all of them. Returns the number removed.
ORBILINK_API int ins_vector_double_robust(ins_vector *v);
ORBILINK_API int ins_vector_double_statistics(const ins_vector *v, double *sum, double *mean, double *rms,
                                              double *std, double *max, double *min);
// Most frequent int element (elem_size 4); values and counts may be null.
ORBILINK_API int ins_vector_int_mode(const ins_vector *v, ins_vector *values, ins_vector *counts);

ORBILINK_C_END
