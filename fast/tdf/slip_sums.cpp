// Slip accumulators of filter satellite entries.
#include "fast/tdf/slip_sums.h"
#include "base/records/ftrinfo_roles.hpp"

extern "C" {

int initslip(ftrinfo *sats, int n) {
  if (!sats) return -1;
  for (int i = 0; i < n; ++i) {
    ftrinfo &s = sats[i];
    for (int f = 0; f < 5; ++f) {
      const int k = s.slotidx[f];
      if (k >= 0 && k < NVX_FTR_NAMB) orbilink::filter::amb_repair_last(s, k) = orbilink::filter::amb_repair_frac(s, k) = 0.0;
      const int c = s.combidx[f];
      if (c >= 0 && c < NVX_FTR_NCOMB) orbilink::filter::comb_value(s, c) = orbilink::filter::comb_repair_frac(s, c) = 0.0;
    }
  }
  return 0;
}

}  // extern "C"
