// The choice of every entry's reference satellite shared by the double-difference and the
// rover-only adjustments: the SNR floor, the candidates of each system with their values, the
// top candidates and their assignment. The caller's accessor gives, for entry i and frequency f:
// usable(i, f) (the pair may serve a reference), snr(i, f), elev(i) and sys(i).
#pragma once

#include <stdint.h>

#include "base/records/dd_groups.hpp"
#include "fast/tdf/adjust_records.h"

namespace orbilink::tdf {

// The SNR level of the ladder: the first of `levels` with at least 10 satellites, else the most
// populated (the first of equal counts).
inline int ladder_level(const int *count, int levels) {
  for (int k = 0; k < levels; ++k)
    if (count[k] >= 10) return k;
  int chosen = 0;
  for (int k = 1; k < levels; ++k)
    if (count[k] > count[chosen]) chosen = k;
  return chosen;
}

// The ladder levels a pair reaches: bit 0x0002 << k for each level k of 0..8 at which the
// current SNR is at least 44 - 2k and the datum SNR at least 41 - 2k. Both bounds fall as k
// grows, so the levels reached are k0..8 with k0 the first level both meet.
inline uint16_t ladder_marks(int snr_cur, int snr_datum) {
  const int a = 44 - snr_cur, b = 41 - snr_datum;
  const int ka = a > 0 ? (a + 1) / 2 : 0, kb = b > 0 ? (b + 1) / 2 : 0;
  const int k0 = ka > kb ? ka : kb;
  if (k0 > 8) return 0;
  return static_cast<uint16_t>((0x0002 << 9) - (0x0002 << k0));
}

struct RefCandidate {
  int entry;
  int freq;
  double value;
};

// Fills the list items of entries 0..n-1 that receive a reference of their own system; `share`
// of a system's candidates (rounded) are its top candidates. cand holds room for n. True when
// some entry got a reference.
template <class Acc>
bool choose_own_refs(int n, const Acc &a, double share, RefCandidate *cand, mix_refindex_list *list) {
  // SNR floor: 44 when every scanned pair had an SNR and at least two entries exceed 44.
  bool allsnr = true;
  int high = 0;
  for (int i = 0; i < n; ++i) {
    for (int f = 0; f < 5; ++f) {
      if (!a.usable(i, f)) continue;
      const int snr = a.snr(i, f);
      if (snr == 0) {
        allsnr = false;
        continue;
      }
      if (snr > 44) ++high;
      break;
    }
  }
  const int floor_snr = (allsnr && high >= 2) ? 44 : 0;

  bool own = false;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int sys = group_sys(g);
    int nc = 0;
    for (int i = 0; i < n; ++i) {
      if (a.sys(i) != sys) continue;
      int first = -1, bestf = -1;
      double best = 0.0;
      for (int f = 0; f < 5; ++f) {
        if (!a.usable(i, f)) continue;
        if (first < 0) first = f;
        const double snr = a.snr(i, f);
        if (snr > floor_snr && snr > best) {
          best = snr;
          bestf = f;
        }
      }
      if (first < 0) continue;
      if (allsnr) cand[nc++] = {i, bestf >= 0 ? bestf : first, best};
      else cand[nc++] = {i, first, a.elev(i)};
    }
    if (nc == 0) continue;
    int G = 1;
    if (nc >= 2) {
      // Largest value first; equal values keep their entry order.
      for (int k = 1; k < nc; ++k) {
        const RefCandidate t = cand[k];
        int b = k - 1;
        while (b >= 0 && cand[b].value < t.value) {
          cand[b + 1] = cand[b];
          --b;
        }
        cand[b + 1] = t;
      }
      G = static_cast<int>(share * nc + 0.5);
    }
    if (G < 1) continue;
    // A top candidate takes the next one; the last takes none; the others take them in turn.
    int turn = 0;
    for (int i = 0; i < n; ++i) {
      if (a.sys(i) != sys) continue;
      int pos = -1;
      for (int k = 0; k < G; ++k)
        if (cand[k].entry == i) pos = k;
      const int r = pos >= 0 ? (pos < G - 1 ? pos + 1 : -1) : turn++ % G;
      if (r < 0) continue;
      mix_refindex &it = list->item[i];
      it.idx = cand[r].entry;
      for (int f = 0; f < 5; ++f) it.f[f] = cand[r].freq;
      own = true;
    }
  }
  return own;
}

}  // namespace orbilink::tdf
