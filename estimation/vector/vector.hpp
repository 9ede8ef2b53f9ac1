// Internal element access of the ring vector for the toolkit's own users.
#pragma once

#include "estimation/vector/vector.h"

namespace orbilink::vec {

// Element k of the ring (k < size, unchecked).
inline uint8_t *slot(const ins_vector *v, uint32_t k) {
  return v->data + static_cast<uint64_t>((v->head + k) % v->capacity) * v->elem_size;
}
inline double &dbl(const ins_vector *v, uint32_t k) { return *reinterpret_cast<double *>(slot(v, k)); }

}  // namespace orbilink::vec
