// The two memory-counter hooks, called around the creation of the large engine objects so that a
// host's counters see those moments; their results are not used.
#pragma once

#include "base/platform/platform.h"

namespace orbilink {

inline void call_memory_counters() {
  if (nvxlib_memcount_func used = nvxlib_get_memusedfunc()) used();
  if (nvxlib_memcount_func free_count = nvxlib_get_memfreefunc()) free_count();
}

}  // namespace orbilink
