// Small readers of double-difference set entries shared by the reference-satellite, slip and
// repair steps.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/dd_groups.hpp"

namespace orbilink::filter {

// System bit of group g and group of a system bit (base/records/dd_groups.hpp).
using orbilink::group_sys;
using orbilink::sys_group;

inline int entries(const ddobs &dd) { return dd.n < 0 ? 0 : (dd.n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd.n); }

// Entry of satellite `sat` in the set, -1 when absent.
inline int dd_entry_of(const ddobs &dd, int sat) {
  const int n = entries(dd);
  for (int i = 0; i < n; i++)
    if (dd.sd[i].sat == sat) return i;
  return -1;
}

// First index of every satellite number below 256 among list[0..n) (-1 when absent, the first
// when repeated), for lookups by satellite in a list that does not change meanwhile.
template <class Record>
inline void first_index_by_sat(int16_t (&at)[256], const Record *list, int n) {
  for (int s = 0; s < 256; s++) at[s] = -1;
  for (int i = list ? n - 1 : -1; i >= 0; i--) {
    const int sat = list[i].sat;
    if (sat >= 0 && sat < 256) at[sat] = static_cast<int16_t>(i);
  }
}

// Stored frequency of slot k, -1 when absent; stored combination of kind c likewise.
inline int fidx(const sdobs &s, int k) {
  if (k < 0 || k > 4) return -1;
  const int d = s.fslot[k];
  return d >= 0 && d < NVX_SD_NFREQ ? d : -1;
}
inline int cidx(const sdobs &s, int c) {
  if (c < 0 || c > 4) return -1;
  const int d = s.nwslot[c];
  return d >= 0 && d < NVX_SD_NCOMB ? d : -1;
}
inline bool has_freq_bit(uint16_t mask, int k) { return (mask >> k) & 1u; }

// Slip flag of slot k (0 when the slot has no stored frequency).
inline int slip_of(const sdobs &s, int k) {
  const int d = fidx(s, k);
  return d < 0 ? 0 : s.slip[d];
}
inline void set_slip(sdobs &s, int k, uint8_t v) {
  const int d = fidx(s, k);
  if (d >= 0) s.slip[d] = v;
}

// The five double-difference masks of entry i, in the header and in the entry's copies.
inline void set_dd_masks(ddobs &dd, int i, uint16_t fl, uint8_t gf, uint16_t iff, uint8_t mw, uint8_t nw) {
  dd.ddflags[i] = dd.sd[i].ddflags = fl;
  dd.ddgf[i] = dd.sd[i].ddgf = gf;
  dd.ddif[i] = dd.sd[i].ddif = iff;
  dd.ddmw[i] = dd.sd[i].ddmw = mw;
  dd.ddnw[i] = dd.sd[i].ddnw = nw;
}

// Reference entry of group g, -1 when none or outside the entries.
inline int ref_of(const ddobs &dd, int g) {
  const int r = dd.refidx[g];
  return r >= 0 && r < entries(dd) ? r : -1;
}

}  // namespace orbilink::filter
