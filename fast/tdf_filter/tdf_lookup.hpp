// Lookups of one TDF filter update, made once per update instead of once per equation: the
// entries of each satellite in the filter and in the set, and the largest residual magnitude.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cmath>

#include "base/records/obs.h"
#include "estimation/filter/dd_entries.hpp"

namespace orbilink::tdf_filter {

// The first filter entry and the first set entry of each satellite number as the equations list
// it (one byte), -1 absent: what entry_of and dd_entry_of answer, valid while neither the
// filter's entries nor the set's entries change (or while filter entries only join at the end,
// each told to the index).
struct SatIndex {
  int16_t ftr[256];
  int16_t dd[256];
  void build(const FtrFixInfo &t, const ddobs &d) {
    build_set(d);
    build_filter(t);
  }
  // Each half alone, for a filter whose entries change after the set's index is made.
  void build_set(const ddobs &d) {
    memset(dd, 0xff, sizeof dd);
    for (int i = filter::entries(d) - 1; i >= 0; i--) dd[d.sd[i].sat] = static_cast<int16_t>(i);
  }
  void build_filter(const FtrFixInfo &t) {
    memset(ftr, 0xff, sizeof ftr);
    if (t.ftrinfo)
      for (int i = t.nftr - 1; i >= 0; i--) {
        const int s = t.ftrinfo[i].sat;
        if (s >= 0 && s < 256) ftr[s] = static_cast<int16_t>(i);
      }
  }
  // Filter entry i of satellite sat joined at the end of the filter: the index answers it unless
  // an earlier entry has that satellite.
  void join(int sat, int i) {
    if (sat >= 0 && sat < 256 && ftr[sat] < 0) ftr[sat] = static_cast<int16_t>(i);
  }
  // The set entry of any satellite number, as dd_entry_of answers it (a number beyond a byte is
  // in no set).
  int set_entry(int sat) const { return sat >= 0 && sat < 256 ? dd[sat] : -1; }
};

// The filter entry of each set entry that the TDF equations use: the last of the n filter
// entries with its satellite, -1 none.
inline void sd_entries(const ftrinfo *sats, int n, const ddobs &d, int *out) {
  const int nd = filter::entries(d);
  for (int e = 0; e < nd; e++) {
    out[e] = -1;
    for (int q = 0; q < n; q++)
      if (sats[q].sat == d.sd[e].sat) out[e] = q;
  }
}

// The largest magnitude of v[0..n-1] (n >= 1) exactly as it leads the descending order of
// magnitudes: a running maximum from |v[0]| that moves only to a strictly larger value.
inline double largest_magnitude(const double *v, int n) {
  double m = std::fabs(v[0]);
  for (int j = 1; j < n; j++) {
    const double a = std::fabs(v[j]);
    if (a > m) m = a;
  }
  return m;
}

}  // namespace orbilink::tdf_filter
