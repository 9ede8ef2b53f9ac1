// Slip accumulators of filter satellite entries.
#include "fast/tdf/slip_sums.h"
#include "estimation/filter/ftr_fields.hpp"

namespace {

namespace f = orbilink::filter;

// Runs fn(entry, phase slot) over every used phase slot and fc(entry, combination slot) over every
// used combination slot of n entries.
template <class Phase, class Comb>
int each_slot(ftrinfo *sats, int n, Phase fn, Comb fc) {
  if (!sats) return -1;
  for (int i = 0; i < n; ++i) {
    ftrinfo &s = sats[i];
    for (int k = 0; k < 5; ++k) {
      const int d = f::freq_of(s, k);
      if (d >= 0) fn(s, d);
      const int c = f::comb_of(s, k);
      if (c >= 0) fc(s, c);
    }
  }
  return 0;
}

}  // namespace

extern "C" {

int initslip(ftrinfo *sats, int n) {
  return each_slot(
      sats, n, [](ftrinfo &s, int d) { f::slipsum(s, d) = f::slipsum2(s, d) = 0.0; },
      [](ftrinfo &s, int c) { f::nwslipsum(s, c) = f::nwslipsum2(s, c) = 0.0; });
}

int initholdslip(ftrinfo *sats, int n) {
  return each_slot(
      sats, n, [](ftrinfo &s, int d) { f::holdslip(s, d) = 0.0; },
      [](ftrinfo &s, int c) { f::nwholdslip(s, c) = 0.0; });
}

int firstslipsum(ftrinfo *sats, int n) {
  return each_slot(
      sats, n, [](ftrinfo &s, int d) { f::slipsum0(s, d) = f::slipsum(s, d); },
      [](ftrinfo &, int) {});
}

}  // extern "C"
