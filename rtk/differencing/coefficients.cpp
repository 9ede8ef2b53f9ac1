/*
 * Turns the carrier frequencies of one satellite into the factors for wide-lane, geometry-free and
 * ionosphere-free combinations. The entry function clears the record, stores the index pairs, then
 * wavelengths and frequencies, and last derives the factors, which need all of these. A zero
 * frequency marks a missing band, and factors that depend on it stay zero. CDMA results are cached
 * per system, while GLONASS ones depend on the satellite.
 */
#include "rtk/differencing/coefficients.hpp"

#include <math.h>

#include "base/models/combinations.h"
#include "base/models/wavelengths.h"
#include "base/records/satellite.h"

namespace orbilink::rtkdiff {
namespace {

constexpr double kTiny = 1e-12;

// Frequency indices each CDMA plan has: GPS L1 L2 L5; Galileo E1 E5b E5a E5; BeiDou B1I B2I
// B3I B1C B2a.
int cdma_nfreq(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 3;
    case NVX_SYS_GAL: return 4;
    case NVX_SYS_CMP: return 5;
    default: return 0;
  }
}

void pair_coefficients(CombCoef *c) {
  const double f0 = c->freq[0];
  for (int k = 0; k < kNComb; ++k) {
    const double fi = c->freq[c->nwi[k]], fj = c->freq[c->nwj[k]];
    if (fi > 0 && fj > 0) {
      // For 1575.42 and 1227.60 MHz this gives 299.792458 / 347.82 = 0.862 m, and mwc = 347.82 /
      // 2803.02 = 0.124.
      c->lamnw[k] = NVX_CLIGHT / (fi - fj);
      c->mwc[k] = (fi - fj) / (fi + fj);
      c->nwion[k] = -f0 * f0 / (fi * fj);
    }
    const double gi = c->freq[c->gfi[k]], gj = c->freq[c->gfj[k]];
    if (gi > 0 && gj > 0) c->gfc[k] = (gi / gj) * (gi / gj) - 1.0;
  }
  for (int m = 0; m < kNIf; ++m) {
    const double li = c->lam[c->ifi[m]], lj = c->lam[c->ifj[m]];
    const double fi = c->freq[c->ifi[m]], fj = c->freq[c->ifj[m]];
    if (!(fi > 0 && fj > 0)) continue;
    const double den = lj * lj - li * li;
    // Equals ifc1 times li, so lamif * (Ni - ifr * Nj) is the combined ambiguity in metres.
    c->lamif[m] = fabs(den) < kTiny ? 0.0 : lj * lj * li / den;
    c->ifr[m] = lj < kTiny ? 0.0 : li / lj;
    // The two factors sum to 1, which keeps the geometric range unscaled: 1575.42 and 1227.60 MHz
    // give 2.546 and -1.546.
    c->ifc1[m] = fi * fi / (fi * fi - fj * fj);
    c->ifc2[m] = -fj * fj / (fi * fi - fj * fj);
  }
}

}  // namespace

bool combination_coefficients(int sys, int sat, const navt *nav, CombCoef *c) {
  *c = CombCoef{};
  for (int k = 0; k < kNComb; ++k) {
    geteq_nw(sys, k, &c->nwi[k], &c->nwj[k]);
    geteq_iono(sys, k, &c->gfi[k], &c->gfj[k]);
  }
  for (int m = 0; m < kNIf; ++m) geteq_if(sys, m, &c->ifi[m], &c->ifj[m]);
  if (sys == NVX_SYS_GLO) {
    for (int f = 0; f < 2; ++f) {
      c->lam[f] = satwavelen_ex(sat, f, nav);
      c->freq[f] = getfreq_glo(sat, f, nav);
    }
    if (!(c->lam[0] > kTiny && c->lam[1] > kTiny)) {
      // Without both bands the satellite still differences its one band, with no combinations.
      for (int f = 0; f < 2; ++f)
        if (c->lam[f] <= kTiny) c->lam[f] = c->freq[f] = 0.0;
      for (int f = 0; f < 2; ++f)
        if (c->freq[f] > 0 && c->freq[0] > 0) c->ionr[f] = (c->freq[0] / c->freq[f]) * (c->freq[0] / c->freq[f]);
      // One band is enough for success, so callers can get true with every combination factor
      // zero.
      return c->lam[0] > 0 || c->lam[1] > 0;
    }
  } else {
    const int nf = cdma_nfreq(sys);
    if (nf == 0) return false;
    // Entries from nf on keep their zeros, which makes pair_coefficients skip pairs that name
    // them.
    for (int f = 0; f < nf; ++f) {
      c->lam[f] = lam_CDMA(sys, f);
      c->freq[f] = c->lam[f] > 0 ? NVX_CLIGHT / c->lam[f] : 0.0;
    }
  }
  for (int f = 0; f < kNFreq; ++f)
    if (c->freq[f] > 0 && c->freq[0] > 0) c->ionr[f] = (c->freq[0] / c->freq[f]) * (c->freq[0] / c->freq[f]);
  pair_coefficients(c);
  return true;
}

const CombCoef *cdma_coefficients(int sys) {
  struct Tables {
    CombCoef gps, gal, cmp;
    Tables() {
      // Satellite 0 and null navigation data suffice because the CDMA branch reads neither.
      combination_coefficients(NVX_SYS_GPS, 0, nullptr, &gps);
      combination_coefficients(NVX_SYS_GAL, 0, nullptr, &gal);
      combination_coefficients(NVX_SYS_CMP, 0, nullptr, &cmp);
    }
  };
  // Initialised once, even under concurrent first calls; the returned pointers stay valid because
  // the tables are static.
  static const Tables tables;
  switch (sys) {
    case NVX_SYS_GPS: return &tables.gps;
    case NVX_SYS_GAL: return &tables.gal;
    case NVX_SYS_CMP: return &tables.cmp;
    default: return nullptr;
  }
}

}  // namespace orbilink::rtkdiff
