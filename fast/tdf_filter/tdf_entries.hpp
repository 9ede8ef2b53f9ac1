// Entry helpers shared by the TDF filter's bookkeeping and update.
#pragma once

#include "base/records/obs.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"

namespace orbilink::tdf_filter {

constexpr int kIdsPerEntry = 7;  // five frequencies, ionosphere, troposphere

inline int entry_count(const FtrFixInfo &t) {
  const int cap = t.opt.nsatmax;
  return t.nftr < 0 ? 0 : (t.nftr > cap ? cap : t.nftr);
}

// Removes entry i's seven states; later entries (of n) move down one place with their ids, and
// the freed last entry is re-initialised with its ids cleared. The entry count stays.
inline void drop_entry(FtrFixInfo &t, int i, int n) {
  if (i < 0 || i >= n) return;
  for (int k = 0; k < kIdsPerEntry; k++) shrinkx(&t, filter::tdf_amb_id(i, k), nullptr);
  for (int j = i + 1; j < n; j++) {
    t.ftrinfo[j - 1] = t.ftrinfo[j];
    for (int k = 0; k < kIdsPerEntry; k++) t.ix[filter::tdf_amb_id(j - 1, k)] = t.ix[filter::tdf_amb_id(j, k)];
  }
  nvxlib_init_ftrinfo(&t.ftrinfo[n - 1]);
  for (int k = 0; k < kIdsPerEntry; k++) t.ix[filter::tdf_amb_id(n - 1, k)] = -1;
}

}  // namespace orbilink::tdf_filter
