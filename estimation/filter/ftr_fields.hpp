// Parameter ids, state positions and stored indices of the float filter's entries, and the
// slots of the slip combinations. The entry members' roles are named in
// base/records/ftrinfo_roles.hpp.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/ftrinfo_roles.hpp"

namespace orbilink::filter {

// Parameter ids of entry e of a float filter whose first inter-frequency bias id is `ifbind`.
inline int amb_id(int ifbind, int e, int slot) { return ifbind + 2 + 6 * e + slot; }
inline int iono_id(int ifbind, int e) { return ifbind + 7 + 6 * e; }
// Parameter ids of entry e of the time-differenced filter: seven per entry from 9 (ambiguities of
// slots 0..4, ionosphere, troposphere).
inline int tdf_amb_id(int e, int slot) { return 9 + 7 * e + slot; }
inline int tdf_iono_id(int e) { return 14 + 7 * e; }
inline int tdf_trop_id(int e) { return 15 + 7 * e; }
constexpr int kTropId = 6;

// State position of parameter id in the filter, -1 when it has none (or the id is outside
// the map).
inline int state_of(const FtrFixInfo &f, int id) {
  if (!f.ix || id < 0 || id >= f.maxind) return -1;
  const int p = f.ix[id];
  return p >= 0 && p < f.nx ? p : -1;
}

// Entry of satellite `sat` in the filter, -1 when absent.
inline int entry_of(const FtrFixInfo &f, int sat) {
  if (!f.ftrinfo) return -1;
  for (int i = 0; i < f.nftr; i++)
    if (f.ftrinfo[i].sat == sat) return i;
  return -1;
}

// Stored index of slot k (frequency) or kind k (combination); -1 when absent.
inline int freq_of(const ftrinfo &e, int k) {
  if (k < 0 || k > 4) return -1;
  const int d = e.slotidx[k];
  return d >= 0 && d < NVX_FTR_NAMB ? d : -1;
}
inline int comb_of(const ftrinfo &e, int k) {
  if (k < 0 || k > 4) return -1;
  const int c = e.combidx[k];
  return c >= 0 && c < NVX_FTR_NCOMB ? c : -1;
}

// The two frequency slots of slip-combination kind c (0,1) (0,2) (1,2) (0,3) (0,4), BeiDou
// kind 3 (2,3); false for a kind outside 0..4.
inline bool kind_slots(int sys, int c, int *a, int *b) {
  static constexpr int kA[5] = {0, 0, 1, 0, 0}, kB[5] = {1, 2, 2, 3, 4};
  if (c < 0 || c > 4) return false;
  *a = (c == 3 && sys == 0x20) ? 2 : kA[c];
  *b = kB[c];
  return true;
}
inline bool kind_uses(int sys, int c, int slot) {
  int a = -1, b = -1;
  return kind_slots(sys, c, &a, &b) && (slot == a || slot == b);
}

}  // namespace orbilink::filter
