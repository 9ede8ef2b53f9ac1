// The entries of a TDF set as pairs of a current and a datum entry, in the order the set forms
// them, for readers that need the set's values without forming the whole set.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"

namespace orbilink::tdf_filter {

struct TdfPairs {
  int n = 0;                      // entries of the set (references included)
  int16_t cur[NVX_DD_MAXSAT];     // current entry of set entry i
  int16_t datum[NVX_DD_MAXSAT];   // datum entry of set entry i
  int8_t group[NVX_DD_MAXSAT];    // group of set entry i
  int32_t ref[NVX_DD_NGROUP];     // set entry of each group's reference, -1 none
};

// The pairs of the TDF set of datum and cur over the groups whose reference is the same
// satellite at both epochs: each group's reference first, then the group's current entries, in
// their order, that have a datum entry. Returns p.n.
int tdf_pairs(const ddobs &datum, const ddobs &cur, TdfPairs &p);

}  // namespace orbilink::tdf_filter
