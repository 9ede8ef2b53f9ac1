// A stable in-place sort that takes no buffer, for the short arrays of the per-epoch paths
// (a standard stable sort asks the free store for a temporary buffer). Insertion sort: records
// equal under `before` keep their order, so the result is the one any stable sort gives.
#pragma once

#include <utility>

namespace orbilink {

template <typename T, typename Before>
void stable_order(T *v, int n, Before before) {
  for (int i = 1; i < n; ++i) {
    if (!before(v[i], v[i - 1])) continue;
    T x = std::move(v[i]);
    int k = i;
    for (; k > 0 && before(x, v[k - 1]); --k) v[k] = std::move(v[k - 1]);
    v[k] = std::move(x);
  }
}

}  // namespace orbilink
