// Copy of what the distance update (udddist) changes in a double-difference set: the entries'
// ranges, line-of-sight vectors and distances, the set's position and its status. A work copy
// made whole once is brought back to its source's distances with this, in place of copying the
// whole set again, as long as nothing else has changed either set since.
#pragma once

#include <string.h>

#include "estimation/filter/dd_entries.hpp"

namespace orbilink::filter {

inline void copy_distances(const ddobs &from, ddobs &to) {
  const int n = entries(from);
  for (int i = 0; i < n; i++) {
    const sdobs &s = from.sd[i];
    sdobs &d = to.sd[i];
    d.dist = s.dist;
    d.rr = s.rr;
    memcpy(d.e, s.e, sizeof d.e);
  }
  memcpy(to.rr, from.rr, sizeof to.rr);
  to.diststat = from.diststat;
}

}  // namespace orbilink::filter
