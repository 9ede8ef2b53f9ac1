// Slip accumulators of filter satellite entries.
#include "fast/tdf/slip_sums.h"

extern "C" {

int initslip(ftrinfo *sats, int n) {
  if (!sats) return -1;
  for (int i = 0; i < n; ++i) {
    ftrinfo &s = sats[i];
    for (int f = 0; f < 5; ++f) {
      const int k = s.slotidx[f];
      if (k >= 0 && k < NVX_FTR_NAMB) s.slipn[k] = s.slipresn[k] = 0.0;
      const int c = s.combidx[f];
      if (c >= 0 && c < NVX_FTR_NCOMB) s.combsum2[c] = s.nwfixq[c] = 0.0;
    }
  }
  return 0;
}

}  // extern "C"
