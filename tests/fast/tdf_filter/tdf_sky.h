// Double-difference sets made from a known geometry for the time-differenced filter: GPS
// satellites spread over the sky of a base, a rover position, one or two frequencies (L1, L2)
// with integer ambiguities (and an optional extra number of cycles per satellite and
// frequency), codes equal to the geometry, and the L1/L2 ionosphere-free phase. Truth = the
// rover position the phases were made from.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>

#include "base/models/coords.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/strategy.h"
#include "fast/tdf_filter/tdf_filter.h"

namespace tdf_sky {

constexpr double kLam1 = 0.190293672798;  // GPS L1 wavelength (m)
constexpr double kLam2 = 0.244210213425;  // GPS L2 wavelength (m)
inline const double kBase[3] = {-2694685.473, -4293642.366, 3857878.924};

// Satellite i on a sky spread above the base (ECEF, m).
inline void sat_pos(int i, double *rs) {
  const double up[3] = {kBase[0] / 6371000.0, kBase[1] / 6371000.0, kBase[2] / 6371000.0};
  const double az = 0.8 * i, el = 0.35 + 0.12 * (i % 5);
  const double east[3] = {-up[1], up[0], 0.0};
  const double ne = sqrt(east[0] * east[0] + east[1] * east[1]);
  const double e[3] = {east[0] / ne, east[1] / ne, 0.0};
  const double n[3] = {up[1] * e[2] - up[2] * e[1], up[2] * e[0] - up[0] * e[2], up[0] * e[1] - up[1] * e[0]};
  for (int a = 0; a < 3; a++) {
    const double d = cos(el) * (sin(az) * e[a] + cos(az) * n[a]) + sin(el) * up[a];
    rs[a] = kBase[a] + 2.02e7 * d;
  }
}

// Extra cycles per satellite (index) and frequency.
struct Extra {
  double c[NVX_DD_MAXSAT][2] = {};
};

// GPS L1/L2 wide lane: wavelength (m) and the factor of the L1 ionospheric delay in metres of
// wide-lane phase (the delays -I on L1 and -I (lam2/lam1)^2 on L2, in cycles, differenced).
constexpr double kLamW = 1.0 / (1.0 / kLam1 - 1.0 / kLam2);
constexpr double kIonW = kLamW * (kLam2 / (kLam1 * kLam1) - 1.0 / kLam1);

// A set of n satellites (the first the reference) on nf frequencies at rover position r and
// time t; satellite i carries ambiguity 100 + 7 i (L1) and 50 + 3 i (L2) plus the extras. With
// `widelane` and two frequencies the L1 - L2 wide-lane phase (cycles) is in the set as well.
inline void make_set(ddobs &d, const double *r, long t, int n, int nf, const Extra *extra, bool widelane = false) {
  memset(&d, 0, sizeof d);
  d.time.time = t;
  d.timeb.time = t;
  for (int g = 0; g < 4; g++) d.refidx[g] = -1;
  const double lam[2] = {kLam1, kLam2};
  for (int i = 0; i < n; i++) {
    sdobs &s = d.sd[i];
    nvxlib_init_empty_sdobs(&s);
    s.sat = static_cast<int16_t>(i + 1);
    s.prn = static_cast<uint8_t>(i + 1);
    s.sys = 1;
    sat_pos(i, s.rs);
    double e[3], eb[3];
    const double rr = geodist(s.rs, r, e), rb = geodist(s.rs, kBase, eb);
    s.rr = rr;
    memcpy(s.e, e, sizeof e);
    s.rho = rr - rb;
    s.dist = 0.0;
    double org[3], enu[3];
    ecef2pos(r, org);
    ecef2enu(org, e, enu);
    s.elr = asin(enu[2]);
    s.azr = atan2(enu[0], enu[1]);
    uint16_t flags = 0;
    for (int q = 0; q < nf; q++) {
      s.fslot[q] = static_cast<int16_t>(q);
      s.lam[q] = lam[q];
      const double amb = q == 0 ? 100 + 7 * i : 50 + 3 * i;
      s.L[q] = s.rho / lam[q] + amb + (extra ? extra->c[i][q] : 0.0);
      s.P[q] = s.rho;
      s.snrr[q] = 45;
      s.ionr[q] = (lam[q] / kLam1) * (lam[q] / kLam1);
      flags = static_cast<uint16_t>(flags | (1u << q) | (1u << (8 + q)));
    }
    s.nf = static_cast<uint8_t>(nf);
    if (nf == 2) {
      s.ifslot[0] = 0;
      s.nif = 1;
      s.lamif[0] = kLam2 * kLam2 * kLam1 / (kLam2 * kLam2 - kLam1 * kLam1);
      s.ifr[0] = kLam1 / kLam2;
      s.Lif[0] = s.L[0] - kLam1 * s.L[1] / kLam2;
      s.ifflags = 1;
    }
    if (nf == 2 && widelane) {
      s.nwslot[0] = 0;
      s.nnw = 1;
      s.lamnw[0] = kLamW;
      s.nwion[0] = kIonW;
      s.Lnw[0] = s.L[0] - s.L[1];
      s.nwflags = 1;
    }
    s.flags = flags;
    d.ddflags[i] = s.ddflags = i == 0 ? 0 : flags;
    d.ddif[i] = s.ddif = static_cast<uint16_t>(i == 0 || nf < 2 ? 0 : 1);
    d.n = i + 1;
  }
  d.refidx[0] = 0;
  d.refsat[0] = 1;
  d.refsatno[0] = 1;
  memcpy(d.rr, r, sizeof d.rr);
  memcpy(d.rb, kBase, sizeof d.rb);
}

// The fast processor's TDF filter with the strategy defaults.
struct Fast {
  std::unique_ptr<RTKFast> f{new RTKFast{}};
  bool ok = false;
  Fast() {
    SetVKTGnssUltimateStrategy();
    ok = InitRTKFast(f.get(), 0, 0) == 1;
  }
  ~Fast() { EndRTKFast(f.get()); }
  FtrFixInfo *tdf() { return &f->tdf; }
  TdfFilterExt *ext() { return GetTdfFilterExt(&f->tdf); }
};

// A datum epoch at r0 and current epochs at r1 whose set position is 0.5 m off the truth.
struct Sky {
  int n, nf;
  bool widelane = false;  // the sets carry the L1 - L2 wide-lane phase
  int weak_l2 = -1;       // a satellite index whose L2 SNR is 30 dB-Hz (the others' 45)
  double r0[3], r1[3];
  std::unique_ptr<ddobs> datum{new ddobs}, cur{new ddobs};
  Sky(int n_, int nf_) : n(n_), nf(nf_) {
    for (int a = 0; a < 3; a++) {
      r0[a] = kBase[a] + (a == 0 ? 5.0 : -3.0);
      r1[a] = r0[a] + (a == 0 ? 0.3 : a == 1 ? -0.2 : 0.1);
    }
  }
  int restart(FtrFixInfo *t, long at = 1000) {
    make_set(*datum, r0, at, n, nf, nullptr, widelane);
    datum->diststat = 1;
    FtrFixInfo_Sim sim{};
    sim.dd = datum.get();
    return reinittdffilter(t, &sim);
  }
  // Builds the current set; bit i of `slips` flags a slip on satellite index i (all frequencies).
  void current(long at, const Extra *extra, uint32_t slips) {
    make_set(*cur, r1, at, n, nf, extra, widelane);
    if (weak_l2 >= 0 && weak_l2 < n && nf == 2) cur->sd[weak_l2].snrr[1] = 30;
    for (int i = 0; i < n && i < 32; i++)
      for (int q = 0; q < nf && ((slips >> i) & 1u); q++) {
        cur->sd[i].slip[q] = 1;
        cur->sd[i].sliptime[q] = cur->time;
      }
    const double prior[3] = {r1[0] + 0.5, r1[1] - 0.5, r1[2] + 0.5};
    cur->diststat = 2;
    udddist(cur.get(), prior, 2);
  }
  int update(FtrFixInfo *t, long at, const Extra *extra, uint32_t slips) {
    current(at, extra, slips);
    const double pcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    return tdffilter_tdf_pro(t, cur.get(), nullptr, pcov, pcov, nullptr, nullptr, nullptr);
  }
  double error(const FtrFixInfo *t) const {
    double s = 0.0;
    for (int a = 0; a < 3; a++) s += (t->solpos[a] - r1[a]) * (t->solpos[a] - r1[a]);
    return sqrt(s);
  }
};

}  // namespace tdf_sky
