// Roles of the float filter's per-satellite entry members (`ftrinfo`, base/records/dd_filter.h) as the
// upkeep, slip-repair and fix-transfer steps use them, named in one place. Per stored frequency
// d (the entry's slotidx[k]) and per stored combination c (combidx[kind]); per frequency slot k.
#pragma once

#include "base/records/dd_filter.h"

namespace orbilink::filter {

// Parameter ids of entry e of a float filter whose first inter-frequency bias id is `ifbind`.
inline int amb_id(int ifbind, int e, int slot) { return ifbind + 2 + 6 * e + slot; }
inline int iono_id(int ifbind, int e) { return ifbind + 7 + 6 * e; }
constexpr int kTropId = 6;

// State position of parameter id in the filter, -1 when it has none (or the id is outside
// the map).
inline int state_of(const FtrFixInfo &f, int id) {
  if (!f.ix || id < 0 || id >= f.maxind) return -1;
  const int p = f.ix[id];
  return p >= 0 && p < f.nx ? p : -1;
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

// Per stored frequency d.
inline double &amb_base(ftrinfo &e, int d) { return e.ambint[d]; }        // integer at last (re)init
inline double &amb_base_change(ftrinfo &e, int d) { return e.ambdelta[d]; }  // shift at re-init
inline double &amb_offset(ftrinfo &e, int d) { return e.dfixn[d]; }       // added to the base
inline nvxlib_time &amb_update_time(ftrinfo &e, int d) { return e.updtime[d]; }
inline int32_t &amb_counter(ftrinfo &e, int d) { return e.ambisum[d]; }
inline uint8_t &amb_flag(ftrinfo &e, int d) { return e.ambflag[d]; }
inline double &amb_fixed(ftrinfo &e, int d) { return e.fixn[d]; }          // fixed integer
inline int32_t &amb_fix_count(ftrinfo &e, int d) { return e.nfixn[d]; }    // >= 1 once updated, 2..34 once fixed
inline nvxlib_time &amb_fix_time(ftrinfo &e, int d) { return e.tfixn[d]; }
inline double &amb_repair_last(ftrinfo &e, int d) { return e.slipn[d]; }     // whole cycles
inline double &amb_repair_frac(ftrinfo &e, int d) { return e.slipresn[d]; }  // fraction left
inline double &amb_repair_since_fix(ftrinfo &e, int d) { return e.ambsum4[d]; }
inline double &amb_repair_total(ftrinfo &e, int d) { return e.ambsum6[d]; }

// Per frequency slot k.
inline float &slot_value(ftrinfo &e, int k) { return e.postres[k]; }
inline uint8_t &slot_flag(ftrinfo &e, int k) { return e.ddrej[k]; }

// Per stored combination c.
inline double &comb_value(ftrinfo &e, int c) { return e.combsum2[c]; }
inline float &comb_counter(ftrinfo &e, int c) { return e.combfsum[c]; }
inline uint8_t &comb_flag(ftrinfo &e, int c) { return e.combflag[c]; }
inline nvxlib_time &comb_time(ftrinfo &e, int c) { return e.combtime2[c]; }
inline double &comb_fixed(ftrinfo &e, int c) { return e.fixnw[c]; }
inline double &comb_base_offset(ftrinfo &e, int c) { return e.nwfixoff[c]; }
inline int32_t &comb_fix_count(ftrinfo &e, int c) { return e.nfixnw[c]; }  // >= 1 once updated
inline double &comb_repair_int(ftrinfo &e, int c) { return e.dfixnw[c]; }
inline double &comb_repair_frac(ftrinfo &e, int c) { return e.nwfixq[c]; }
inline double &comb_repair_sum(ftrinfo &e, int c) { return e.combsum6[c]; }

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
