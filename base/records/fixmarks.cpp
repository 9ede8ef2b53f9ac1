#include "base/records/fixmarks.h"

#include <cmath>

#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "base/records/dd_groups.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace {

using orbilink::kGroupSys;
constexpr int kSysGlo = 4;

bool stored(const int16_t *map, int slot, int cap, int *k) {
  const int v = map[slot];
  if (v < 0 || v >= cap) return false;
  *k = v;
  return true;
}

int reference_of(const ddobs &dd, int g) {
  const int r = dd.refidx[g];
  return (dd.n > 0 && dd.n <= NVX_DD_MAXSAT && r >= 0 && r < dd.n) ? r : -1;
}

// The two lowest fixed slots of the filter entry; false with fewer than two.
bool fixed_pair(const ftrinfo &f, const ddobs &dd, bool cntmode, int *a, int *b) {
  int found = 0, pair[2] = {-1, -1};
  for (int slot = 0; slot < 5 && found < 2; ++slot) {
    int k;
    if (!stored(f.slotidx, slot, NVX_FTR_NAMB, &k) || orbilink::filter::amb_fix_count(f, k) < 2) continue;
    if (!cntmode && !(std::fabs(timediff(orbilink::filter::amb_fix_time(f, k), dd.time)) < 1e-6)) continue;
    pair[found++] = slot;
  }
  *a = pair[0];
  *b = pair[1];
  return found == 2;
}

// The fixed ambiguity of stored frequency k in cycles: the entry's integer offset plus the last
// fixed integer and the shift applied to it since, as the filter's fixed phase rows take it.
// (The offset's own change at a re-initialisation is history, not part of the ambiguity: taking
// it in place of the fixed integer left whole cycles in every residual.)
double fixed_ambiguity(const ftrinfo &f, int k) {
  return orbilink::filter::amb_base(f, k) + orbilink::filter::amb_fixed(f, k) + orbilink::filter::amb_offset(f, k);
}

// Single-difference geometric range of an entry: the modelled range difference of the set's
// formation plus the change the distance updates have accumulated since. The change alone left
// the whole range difference, kilometres, in the troposphere.
double range_of(const sdobs &s) { return s.rho + s.dist; }

// Phase residual of one slot in metres, with the GLONASS frequency terms.
double residual(const ftrinfo &f, const sdobs &s, const sdobs &r, int slot, int ks, int kr,
                int kf, const double *perslot, const fixifbias *b1, const fixifbias *b2) {
  double u = (r.L[kr] - (s.L[ks] + fixed_ambiguity(f, kf))) * s.lam[ks];
  if (s.sys != kSysGlo) return u;
  if (perslot) u += (r.lam[kr] - s.lam[ks]) * (r.L[kr] - perslot[slot + 1]);
  double rate = 0.0;
  if (b1 && b1->mode == 2) rate = b1->rate;
  else if (b1 && b1->mode == 1 && b2) rate = b2->rate;
  return u - rate * (r.freq[kr] - s.freq[ks]) * 1e-6;
}

void iono_trop_of(ftrinfo &f, const sdobs &s, const sdobs &r, const ddobs &dd,
                  const double *perslot, const fixifbias *b1, const fixifbias *b2,
                  bool cntmode) {
  int a, b;
  if (!fixed_pair(f, dd, cntmode, &a, &b)) return;
  int ksa = 0, ksb = 0, kra = 0, krb = 0, kfa = 0, kfb = 0;
  if (!stored(s.fslot, a, NVX_SD_NFREQ, &ksa) || !stored(s.fslot, b, NVX_SD_NFREQ, &ksb) ||
      !stored(r.fslot, a, NVX_SD_NFREQ, &kra) || !stored(r.fslot, b, NVX_SD_NFREQ, &krb))
    return;
  if (!stored(f.slotidx, a, NVX_FTR_NAMB, &kfa) || !stored(f.slotidx, b, NVX_FTR_NAMB, &kfb)) return;
  const double den = s.ionr[ksa] - s.ionr[ksb];
  if (den == 0.0 || !std::isfinite(den)) return;  // equal scales give no ionosphere
  const double u = residual(f, s, r, a, ksa, kra, kfa, perslot, b1, b2);
  const double v = residual(f, s, r, b, ksb, krb, kfb, perslot, b1, b2);
  const double I = (v - u) / den;
  f.dionoval = I;
  for (int slot = 0; slot < 5; ++slot) {
    int kf, ks;
    if (stored(f.slotidx, slot, NVX_FTR_NAMB, &kf) && stored(s.fslot, slot, NVX_SD_NFREQ, &ks))
      f.fixiono[kf] = I * s.ionr[ks];
  }
  f.fixtrop = u - range_of(r) + range_of(s) + f.fixiono[kfa] + r.trop - s.trop;
  f.ionolock = 2;
  f.tropmark = 2;
}

// Status-list entry of a satellite, null when it has none.
ssat *entry_of(Ssatlist *list, int sat) {
  if (sat < 1 || sat > NVX_MAXSAT) return nullptr;
  const int i = idxssat(list, sat, "extractconnoslip");
  if (i < 0 || i >= list->n) return nullptr;
  return getssat(list, i, "extractconnoslip");
}

uint8_t lock_count(uint8_t count, const sdobs &e, int k) {
  return (count != 0 && orbilink::slipzerolock() && (e.slip[k] & 1)) ? 0 : count;
}

}  // namespace

extern "C" {

int udionotropmark(ftrinfo *f, int n) {
  if (!f) return 1;
  for (int i = 0; i < n; ++i) f[i].ionolock = f[i].tropmark = 1;
  return 1;
}

int computeionotrop(ftrinfo *f, int n, const double *perslot, const ddobs *dd,
                    const fixifbias *b1, const fixifbias *b2, uint8_t cntmode) {
  if (!f || !dd || n <= 0) return 1;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int ri = reference_of(*dd, g);
    if (ri < 0) continue;
    const sdobs &r = dd->sd[ri];
    for (int i = 0; i < dd->n; ++i) {
      const sdobs &s = dd->sd[i];
      if (s.sys != kGroupSys[g]) continue;
      for (int j = 0; j < n; ++j) {
        if (f[j].sys != s.sys || f[j].sat != s.sat) continue;
        iono_trop_of(f[j], s, r, *dd, perslot, b1, b2, cntmode != 0);
        break;
      }
    }
  }
  return 1;
}

int extractconnoslip(Ssatlist *list, ddobs *dd) {
  if (!list || !dd || !list->ssat || dd->n <= 0 || dd->n > NVX_DD_MAXSAT) return 1;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int ri = reference_of(*dd, g);
    if (ri < 0) continue;
    sdobs &r = dd->sd[ri];
    const ssat *rs = entry_of(list, r.sat);
    if (!rs) continue;
    for (int slot = 0; slot < 5; ++slot) {
      int k;
      if (stored(r.fslot, slot, NVX_SD_NFREQ, &k)) r.lockn[k] = lock_count(rs->lock_ftr[slot], r, k);
    }
    for (int i = 0; i < dd->n; ++i) {
      sdobs &s = dd->sd[i];
      if (i == ri || s.sys != kGroupSys[g]) continue;
      const ssat *ss = entry_of(list, s.sat);
      if (!ss) continue;
      for (int slot = 0; slot < 5; ++slot) {
        int k;
        if (!stored(s.fslot, slot, NVX_SD_NFREQ, &k)) continue;
        const uint8_t c = ss->lock_ftr[slot] < rs->lock_ftr[slot] ? ss->lock_ftr[slot] : rs->lock_ftr[slot];
        s.lockn[k] = lock_count(c, s, k);
      }
    }
  }
  return 1;
}

}  // extern "C"
