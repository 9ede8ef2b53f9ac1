// Small helpers shared by the float filter's state steps: finding a satellite in a
// double-difference set or among the filter entries, the six parameter ids of an entry, and
// removing an entry with its states (later entries and their ids move down one place).
#pragma once

#include <math.h>

#include "base/records/obs.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "base/records/dd_filter.h"

namespace orbilink::states {

namespace f = orbilink::filter;

constexpr int kIdsPerEntry = 6;  // five ambiguities and one ionosphere
constexpr int kIonoEstimated = 4;
constexpr int kTropEstimated = 3;
constexpr int kIfbEstimated = 1;

inline int entry_id(const FtrFixInfo &ftr, int e, int j) { return ftr.idbase + 2 + kIdsPerEntry * e + j; }

// Usable entry count: never beyond the entry array or the per-entry index list.
inline int entry_count(const FtrFixInfo &ftr) {
  if (!ftr.ftrinfo || ftr.nftr <= 0) return 0;
  int n = ftr.nftr < ftr.opt.nsatmax ? ftr.nftr : ftr.opt.nsatmax;
  return n < NVX_DD_MAXSAT ? n : NVX_DD_MAXSAT;
}
inline int entry_capacity(const FtrFixInfo &ftr) {
  if (!ftr.ftrinfo) return 0;
  const int n = ftr.opt.nsatmax;
  return n < NVX_DD_MAXSAT ? n : NVX_DD_MAXSAT;
}

using orbilink::filter::dd_entry_of;
inline int find_entry(const FtrFixInfo &ftr, int sat) {
  const int n = entry_count(ftr);
  for (int i = 0; i < n; i++)
    if (ftr.ftrinfo[i].sat == sat) return i;
  return -1;
}

// State position of the ambiguity of slot k of entry e / of its ionosphere; -1 none.
inline int amb_state(const FtrFixInfo &ftr, int e, int k) { return f::state_of(ftr, f::amb_id(ftr.idbase, e, k)); }
inline int iono_state(const FtrFixInfo &ftr, int e) { return f::state_of(ftr, f::iono_id(ftr.idbase, e)); }

// Ambiguity sub-index of slot k of a filter entry, -1 none.
inline int sub_of(const ftrinfo &e, int k) { return f::freq_of(e, k); }

inline bool phase_bit(uint16_t flags, int k) { return k >= 0 && k < 5 && f::has_freq_bit(flags, k); }
inline bool code_bit(uint16_t flags, int k) { return k >= 0 && k < 5 && ((flags >> (8 + k)) & 1u); }

inline double round_int(double v) { return floor(v + 0.5); }

inline bool valid_time(nvxlib_time t) { return t.time != 0 || t.sec != 0.0; }

// Removes entry e: its six states go, the later entries and the states of their ids move down
// one place, the vacated last place becomes an empty entry whose ids map to no state.
inline void remove_entry(FtrFixInfo &ftr, int e) {
  const int n = entry_count(ftr);
  if (e < 0 || e >= n) return;
  for (int j = 0; j < kIdsPerEntry; j++) shrinkx(&ftr, entry_id(ftr, e, j), nullptr);
  for (int k = e + 1; k < n; k++) {
    nvxlib_copy_ftrinfo_rtk(&ftr.ftrinfo[k], &ftr.ftrinfo[k - 1]);
    for (int j = 0; j < kIdsPerEntry; j++) {
      const int to = entry_id(ftr, k - 1, j), from = entry_id(ftr, k, j);
      if (to >= 0 && from < ftr.maxind) ftr.ix[to] = ftr.ix[from];
    }
  }
  nvxlib_init_ftrinfo(&ftr.ftrinfo[n - 1]);
  for (int j = 0; j < kIdsPerEntry; j++) {
    const int id = entry_id(ftr, n - 1, j);
    if (id >= 0 && id < ftr.maxind) ftr.ix[id] = -1;
  }
  ftr.nftr = n - 1;
}

}  // namespace orbilink::states
