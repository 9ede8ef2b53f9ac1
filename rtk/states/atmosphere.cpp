// Ionosphere, troposphere and bias states, process noise, ionosphere activity statistics.
#include "rtk/states/atmosphere.h"

#include <math.h>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "base/records/vrs_roles.hpp"
#include "base/records/corrections.h"
#include "estimation/filter/upkeep.h"
#include "rtk/states/entries.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace s = orbilink::states;
namespace f = orbilink::filter;

namespace {

// The constants 125 and 625 used below are 1 / 0.008 and five times that, so they express an
// activity relative to this limit.
constexpr double kActive = 0.008;        // ionosphere activity of an active item
constexpr double kItemMaxAge = 60.0;     // s between the block's newest item and now
constexpr int kMinItems = 10;
constexpr double kStateStale = 120.0;    // s without an update before a re-initialisation
// Equal to a standard deviation of 2 cm, as is the limit for the troposphere below.
constexpr double kMaxIonoVar = 4e-4;
constexpr double kMaxTropVar = 4e-4;
// Inter-frequency bias (m/MHz), seen in a floating filter only with the GLONASS ambiguities it can
// trade against; its prior alone keeps integer sets a whole cycle per channel apart. 0.02 m/MHz
// (0.15 m over the 7.3 MHz of channels -7..+6) holds the few mm/MHz between receivers of one type.
constexpr double kIfbVar = 4e-4;
// Adds up to 4e-4 m^2 over an hour, the same size as kMaxTropVar.
constexpr double kTropNoise = 1.1111111111111112e-7;  // m^2 per s
constexpr double kAmbNoise = 1e-8;                    // cycles^2 per s
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

// Scale order of the block: estimated-ionosphere uncombined, uncombined, IF/MW, GF.
enum { kS2 = 0, kQ2 = 1, kS1 = 2, kQ1 = 3 };

bool has_items(const NvxlibVrsIntegrity *vrs) { return vrs && vrs->items && vrs->n > 0; }

// The result is checked against both the item count and the capacity, so callers only have to test
// for a negative index.
int item_of(const NvxlibVrsIntegrity *vrs, nvxlib_time t, int sat) {
  if (!has_items(vrs)) return -1;
  const int i = search_intergrity_info(t, sat, vrs);
  return i >= 0 && i < vrs->n && i < vrs->nmax ? i : -1;
}

void reset_scales(NvxlibVrsIntegrity *vrs) {
  for (double &v : vrs->scale) v = 1.0;
}

double sq(double v) { return v * v; }

// Mean elevation (rad) of a set entry.
double mean_el(const sdobs &e) { return 0.5 * (e.elr + e.elb); }

// Geodetic position for the mapping function; the set's position when none is given.
void geodetic(const ddobs &dd, const double *rr, double *pos) { ecef2pos(rr ? rr : dd.rr, pos); }

// Value and variance of a re-initialised ionosphere state of satellite entry e.
void iono_start(double L, nvxlib_time t, const ddobs &dd, const sdobs &e, const NvxlibVrsIntegrity *vrs,
                const double *rr, const double *brief, double M, double *value, double *var) {
  *value = 1e-6;
  // Without a block the variance depends on L alone: 10000 gives 1e-4, and the cap is reached at
  // 20000.
  if (!has_items(vrs)) {
    *var = fmin(sq(L * 1e-6), kMaxIonoVar);
    return;
  }
  const int it = item_of(vrs, t, e.sat);
  if (it < 0) {
    // Factors of 0.1 or less count as not set, and 0.003 is used, which corresponds to a factor of
    // 3.
    const double sig = M * (vrs->vrsfactor > 0.1 ? vrs->vrsfactor * 0.001 : 0.003);
    *var = sq(sig) + fmin(sq(M) * sq(L * 1e-6), kMaxIonoVar);
    return;
  }
  const NvxlibVrsIntegrityItem &item = vrs->items[it];
  double w = 0.0;
  if (brief) {
    const double *rp = rr ? rr : dd.rr;
    double posb[3], d[3], enu[3];
    // The offset from the `brief` position is turned into east and north there, so that the item's
    // two gradients can be applied to it.
    ecef2pos(brief, posb);
    for (int k = 0; k < 3; k++) d[k] = rp[k] - brief[k];
    ecef2enu(posb, d, enu);
    w = 0.001 * (orbilink::vrs_item_grad_e(item) * enu[0] + orbilink::vrs_item_grad_n(item) * enu[1]);
  }
  // Keeps the start value at least 0.001 away from zero with its sign: -0.0004 becomes -0.001, and
  // exactly 0 becomes +0.001.
  if (w >= 0.0)
    w = fmax(w, 0.001);
  else if (w > -0.001)
    w = -0.001;
  *value = w;
  *var = fmin(sq(0.005 * L * orbilink::vrs_item_scale(item)) + sq(5.0 * orbilink::vrs_item_activity(item)), kMaxIonoVar);
}

// Extra ionosphere variance rate of one satellite from the VRS block.
double vrs_iono_extra(const NvxlibVrsIntegrity *vrs, nvxlib_time t, int sat, double M) {
  const double K = vrs->vrsfactor > 0.1 ? vrs->vrsfactor : 3.0;
  const int it = item_of(vrs, t, sat);
  // For usual factors the floor decides: with K = 3 and M = 1 the first term is only 9e-8.
  if (it < 0) return fmax(sq(K * M) * 1e-8, 0.0025);
  const NvxlibVrsIntegrityItem &item = vrs->items[it];
  // Continuous at the limit: a share of 0.2 gives 1, 0.4 gives 2 and 1.0 gives 5.
  const double frac = vrs->ionofrac > 0.2 ? 5.0 * vrs->ionofrac : 1.0;
  const int cnt = orbilink::vrs_item_count(item);
  // Each of the three terms is at least 1, so F can only enlarge the noise, for general activity,
  // the satellite's own activity or a count below ten.
  const double F = fmax(125.0 * vrs->ionomean * frac, 1.0) * fmax(125.0 * orbilink::vrs_item_activity(item), 1.0) *
                   fmax(cnt > 0 ? 10.0 / cnt : 1.0, 1.0);
  const double err = fabs(orbilink::vrs_item_error(item));
  // An active ionosphere keeps S between 0.008 and 0.05, a calm one between 1e-4 and 0.01, however
  // large F becomes.
  const double S = vrs->ionomean > kActive ? fmin(F * fmax(err, 0.008), 0.05) : fmin(F * fmax(err, 1e-4), 0.01);
  return sq(K * M * S);
}

void add_q(double *P, int n, int i, int j, double v) { P[i + static_cast<int64_t>(j) * n] += v; }

// Ambiguity noise: 2q on the diagonal, q between locked ambiguities of one system and slot.
void ambiguity_noise(const FtrFixInfo &ftr, double *P, double q) {
  const int n = s::entry_count(ftr);
  auto locked = [&](int i, int k) {
    const int d = s::sub_of(ftr.ftrinfo[i], k);
    return d >= 0 && f::amb_fix_count(ftr.ftrinfo[i], d) != 0 ? s::amb_state(ftr, i, k) : -1;
  };
  for (int k = 0; k < 5; k++)
    for (int i = 0; i < n; i++) {
      const int pi = locked(i, k);
      if (pi < 0) continue;
      for (int j = 0; j < n; j++) {
        if (ftr.ftrinfo[j].sys != ftr.ftrinfo[i].sys) continue;
        const int pj = locked(j, k);
        if (pj >= 0) add_q(P, ftr.nx, pi, pj, i == j ? 2.0 * q : q);
      }
    }
}

// Same pattern as the ambiguity noise, but with separate shares: G belongs to the reference and
// enters every pair of its system, H belongs to the satellite and enters the diagonal only.
void ionosphere_noise(const FtrFixInfo &ftr, const ddobs &dd, double *P, const NvxlibVrsIntegrity *vrs, double dt,
                      double L) {
  const int n = s::entry_count(ftr);
  double pos[3];
  geodetic(dd, nullptr, pos);
  const double D = L * 0.001;
  auto locked = [&](int i) { return ftr.ftrinfo[i].ionolock != 0 ? s::iono_state(ftr, i) : -1; };
  for (int i = 0; i < n; i++) {
    const int pi = locked(i);
    const int di = pi < 0 ? -1 : s::dd_entry_of(dd, ftr.ftrinfo[i].sat);
    const int g = di < 0 ? -1 : f::sys_group(dd.sd[di].sys);
    const int r = g < 0 ? -1 : f::ref_of(dd, g);
    if (r < 0) continue;
    const double Mi = ionmapf_ee(pos, mean_el(dd.sd[di])), Mr = ionmapf_ee(pos, mean_el(dd.sd[r]));
    double G = sq(Mr * D) * dt * 1e-8, H = sq(Mi * D) * dt * 1e-8;
    // The block's share is a rate per second, so it is multiplied by `dt` and added to the
    // distance-dependent part.
    if (has_items(vrs)) {
      G += dt * vrs_iono_extra(vrs, dd.time, dd.sd[r].sat, Mr);
      H += dt * vrs_iono_extra(vrs, dd.time, dd.sd[di].sat, Mi);
    }
    for (int j = 0; j < n; j++) {
      if (ftr.ftrinfo[j].sys != ftr.ftrinfo[i].sys) continue;
      const int pj = locked(j);
      if (pj >= 0) add_q(P, ftr.nx, pi, pj, i == j ? G + H : G);
    }
  }
}

}  // namespace

extern "C" {

int iono_active_anlysis(NvxlibVrsIntegrity *vrs, nvxlib_time t) {
  if (!vrs) return 0;
  if (!has_items(vrs)) {
    reset_scales(vrs);
    return 0;
  }
  if (fabs(timediff(vrs->items[0].time, t)) > kItemMaxAge) {
    // Emptying the block makes the functions above fall back to their rules for missing
    // corrections.
    vrs->n = 0;
    reset_scales(vrs);
    return 0;
  }
  const int n = vrs->n < vrs->nmax ? vrs->n : vrs->nmax;
  // Too few items leave the earlier statistics and scales in force instead of resetting them.
  if (n < kMinItems) return 0;
  double sum = 0.0;
  int active = 0;
  for (int i = 0; i < n; i++) {
    sum += orbilink::vrs_item_activity(vrs->items[i]);
    active += orbilink::vrs_item_activity(vrs->items[i]) > kActive;
  }
  const double mean = sum / n;
  double ss = 0.0;
  for (int i = 0; i < n; i++) ss += sq(orbilink::vrs_item_activity(vrs->items[i]) - mean);
  vrs->ionomean = mean;
  vrs->ionofrac = static_cast<double>(active) / n;
  vrs->iono3s = ss > 0.0 ? 3.0 * sqrt(ss / n) : 0.0;
  // A mean of 0.008 gives (625 * 0.008)^2 = 25; the cap is reached at a mean of 0.16.
  vrs->scale[kQ2] = fmin(sq(fmax(625.0 * mean, 1.0)), 10000.0);
  vrs->scale[kS1] = fmax(sq(fmin(kActive / fmax(mean, kActive), 1.0)), 1e-4);
  // Weights the mean by the share of active items: at 0.2 or less `a` equals the mean, and with
  // all items active it is five times that.
  const double a = mean * 5.0 * fmax(vrs->ionofrac, 0.2);
  // Up to the limits this is the reciprocal of the kQ1 scale below: a = 0.016 gives 0.25 here and
  // 4 there.
  vrs->scale[kS2] = fmax(sq(fmin(kActive / fmax(a, kActive), 1.0)), 1e-4);
  vrs->scale[kQ1] = fmin(sq(fmax(125.0 * a, 1.0)), 10000.0);
  return 1;
}

// Gives every entry an ionosphere state and restarts those without a recent update. Returns 1 once
// the entries have been visited, even if none had to be restarted.
int udion(double L, nvxlib_time t, FtrFixInfo *ftr, const ddobs *dd, const NvxlibVrsIntegrity *vrs, const double *rr,
          const double *brief) {
  if (!ftr || !dd || !ftr->x || !ftr->ix || ftr->opt.ionoopt != s::kIonoEstimated) return 0;
  const int n = s::entry_count(*ftr);
  if (n == 0) return 0;
  double pos[3];
  geodetic(*dd, rr, pos);
  for (int k = 0; k < n; k++) {
    ftrinfo &fe = ftr->ftrinfo[k];
    const int id = f::iono_id(ftr->idbase, k);
    if (f::state_of(*ftr, id) < 0 && expandx(ftr, id) != 0) continue;
    const int p = f::state_of(*ftr, id);
    const int i = s::dd_entry_of(*dd, fe.sat);
    if (p < 0 || i < 0 || timediff(t, fe.ionotime) <= kStateStale) continue;
    const double M = ionmapf_ee(pos, mean_el(dd->sd[i]));
    double value = 0.0, var = 0.0;
    iono_start(L, t, *dd, dd->sd[i], vrs, rr, brief, M, &value, &var);
    initx_ex(ftr, p, value, var);
    // The cleared time makes the state count as stale at the next call as well, so it is restarted
    // until a new time is stored. The cleared lock keeps it out of the process noise meanwhile.
    fe.ionotime = nvxlib_time{};
    fe.ionolock = 0;
  }
  return 1;
}

int udtrop_ex(FtrFixInfo *ftr, double L, double dh) {
  if (!ftr || !ftr->x || !ftr->ix || ftr->opt.tropopt != s::kTropEstimated) return 0;
  if (f::state_of(*ftr, f::kTropId) < 0 && expandx(ftr, f::kTropId) != 0) return 0;
  const int p = f::state_of(*ftr, f::kTropId);
  if (p < 0) return 0;
  // Restarts the state at zero on every call, with no age test. L = 10000 and dh = 50 give a
  // deviation of 0.01 + 0.005 = 0.015, or 2.25e-4.
  initx_ex(ftr, p, 0.0, fmin(sq(L * 1e-6 + fabs(dh) * 1e-4), kMaxTropVar));
  return 1;
}

int udifb_ex(nvxlib_time t, FtrFixInfo *ftr) {
  if (!ftr || !ftr->x || !ftr->ix || ftr->opt.gloifbopt != s::kIfbEstimated || !(ftr->opt.navsys & 0x04)) return 0;
  if (f::state_of(*ftr, ftr->idbase) < 0 && expandx(ftr, ftr->idbase) != 0) return 0;
  const int p = f::state_of(*ftr, ftr->idbase);
  // The id is `idbase` itself. The time is not touched here, so the restart repeats until it is
  // set elsewhere.
  if (p >= 0 && timediff(t, ftr->ifbtime) > kStateStale) initx_ex(ftr, p, 0.0, kIfbVar);
  return 1;
}

// Adds noise in place to the nx by nx matrix passed in, which need not be the filter's own.
// Missing or unlocked states receive none.
int prcnoise(const FtrFixInfo *ftr, const ddobs *dd, double *P, const NvxlibVrsIntegrity *vrs, double dt, double L) {
  if (!ftr || !dd || !P || !ftr->ix || ftr->nx <= 0) return 0;
  const int trop = f::state_of(*ftr, f::kTropId);
  if (ftr->opt.tropopt == s::kTropEstimated && trop >= 0) add_q(P, ftr->nx, trop, trop, dt * kTropNoise);
  double q = dt * kAmbNoise;
  // Large residuals can raise the ambiguity noise, but the time-based value remains the lower
  // bound.
  if (GnssUltimateStrategy.prn_mode) q = fmax(q, sq(dd->resrms) * GnssUltimateStrategy.prn_fact);
  ambiguity_noise(*ftr, P, q);
  if (ftr->opt.ionoopt == s::kIonoEstimated) ionosphere_noise(*ftr, *dd, P, vrs, dt, L);
  return 1;
}

double getestiondis(const double *rr, int *band) {
  // |latitude| bands (upper bound, degrees) and their correlation distances (m).
  static constexpr struct {
    double upper;
    double dist;
    int band;
  } kBands[] = {{19.0, 5000.0, 19}, {24.0, 8000.0, 24}, {29.0, 20000.0, 29},
                {35.0, 35000.0, 35}, {42.0, 45000.0, 42}, {1e9, 50000.0, 90}};
  double lat = 0.0;
  if (rr) {
    double pos[3];
    ecef2pos(rr, pos);
    lat = fabs(pos[0]) * kRadToDeg;
  }
  // The first band above the latitude wins, so the table must stay in ascending order. Latitude 31
  // gives 35000 m, exactly 19 already belongs to the 24 band, and a missing position counts as the
  // equator.
  for (const auto &b : kBands)
    if (lat < b.upper) {
      if (band) *band = b.band;
      return b.dist;
    }
  // Reached only when no comparison holds, as with a NaN latitude.
  if (band) *band = 90;
  return 50000.0;
}

int GetIionIndex(const int16_t *ix, int k, int idbase) {
  // Each entry occupies six consecutive ids, so with `idbase` 0 the first entries use ids 7, 13
  // and 19.
  const int id = idbase + 7 + 6 * k;
  if (!ix || k < 0 || id < 0 || id >= NVX_FTR_MAXIND) return -1;
  return ix[id];
}

}  // extern "C"
