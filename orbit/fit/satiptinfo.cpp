// Orbit polynomial records: initialisation, ephemeris selection and plausibility, the three
// fits (Kepler, GLONASS, almanac), validity tests and the fitting pass.
#include "orbit/fit/satiptinfo.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "orbit/ephemeris/broadcast.h"
#include "orbit/ephemeris/constants.hpp"
#include "orbit/fit/satiptinfo.hpp"

namespace orbilink::orbit {

// The product of the two signed offsets is negative or zero between the first and last sample,
// whichever way the times run. With samples from 10 s back to -7000 s and t at 0 s, the offsets
// are -10 and 7000, so t is inside. Both ends count as inside.
bool span_contains(const SatIptInfo &info, nvxlib_time t) {
  if (!info.times || info.nsample < 1) return false;
  const double a = timediff(t, info.times[0]);
  const double b = timediff(t, info.times[info.nsample - 1]);
  return a * b <= 0.0;
}

// Performs no checks of its own, so the caller must hold a solved record with t inside its span.
// Coefficients are stored axis by axis, ncoef apart, while the samples they come from are stored
// point by point as x, y, z.
void eval_poly(const SatIptInfo &info, nvxlib_time t, double *rs) {
  const double tau = timediff(t, info.times[0]) * kTauScale;
  for (int c = 0; c < 3; ++c) {
    const double *k = info.coef + c * info.ncoef;
    double v = 0.0;  // Horner, highest power first
    for (int j = info.nsample - 1; j >= 0; --j) v = v * tau + k[j];
    rs[c] = v;
  }
}

// The cast drops the fraction of a second, it does not round: 345600.9 becomes 345600.
int whole_sow(nvxlib_time t) { return static_cast<int>(time2gpst(t, nullptr)); }

// The nearest reference time within 2400 s wins, and at equal distance the later entry does
// because the test is <=. Health is not examined, and a null store gives null.
const geph *select_geph(nvxlib_time t, int sat, const navt *nav) {
  const geph *best = nullptr;
  double dmin = 2400.0;
  for (int k = 0; nav && k < nav->ng; ++k) {
    const geph &g = nav->geph[k];
    if (g.sat != sat) continue;
    const double d = fabs(timediff(g.toe, t));
    if (d <= dmin) {
      dmin = d;
      best = &g;
    }
  }
  return best;
}

}  // namespace orbilink::orbit

namespace {

using namespace orbilink::orbit;

nvxlib_allocator *general() { return nvxlib_get_allocator(); }

template <typename T>
void release(T *&p) {
  // Resetting the pointer makes a second release of the same member do nothing.
  if (p) general()->free(p);
  p = nullptr;
}

// Ephemeris of the store with the smallest |toe - t| within the window (the later entry on
// equal distance) among entries entry(0 .. count), in store order; then the clock and
// plausibility tests.
template <class Entry>
const eph *select_among(const eph *list, int count, Entry entry, nvxlib_time t, int sat) {
  const eph *best = nullptr;
  double dmin = fit_window(satsys(sat, nullptr));
  for (int m = 0; m < count; ++m) {
    const eph &c = list[entry(m)];
    if (c.sat != sat) continue;
    const double d = fabs(timediff(c.toe, t));
    if (d <= dmin) {
      dmin = d;
      best = &c;
    }
  }
  // Only the nearest entry is tested. If it fails, the result is null and the next nearest is not
  // tried. A toc more than half an hour from toe also rejects it.
  if (!best || fabs(timediff(best->toe, best->toc)) > 1800.0 || !ephplausible(best)) return nullptr;
  return best;
}

const eph *select_from(const eph *list, int n, nvxlib_time t, int sat) {
  return select_among(list, n, [](int m) { return m; }, t, sat);
}

// Reference-time test: whole seconds of week in [0, 604800] that are 0 or 3 modulo 100.
bool toe_time_ok(double s) {
  if (s < 0.0 || s > 604800.0) return false;
  const double m = fmod(s, 100.0);
  // The remainder is compared just above 0 and around 3, so a value slightly below a multiple of
  // 100 would fail: 7199.99999 leaves 99.99999. The caller therefore rounds to whole seconds
  // first.
  return fabs(m - 3.0) <= 1e-5 || fabs(m) <= 2e-5;
}

// Both limits are included, and a NaN fails because each comparison with it is false.
bool in(double v, double lo, double hi) { return v >= lo && v <= hi; }

// An angle that is practically zero is taken as a field that was not filled. The limit is in
// degrees, hence the conversion. Galileo passes with_omega as false, so its argument of perigee
// may be zero.
bool angles_nonzero(const eph &e, bool with_omega) {
  constexpr double kMin = 1e-6;
  return fabs(e.Omega0 * kRad2Deg) >= kMin && fabs(e.M0 * kRad2Deg) >= kMin &&
         (!with_omega || fabs(e.omega * kRad2Deg) >= kMin);
}

// Samples ts + k h, k = 0..nsample-1.
void sample_times(SatIptInfo &info, int direction, nvxlib_time ts, int sys) {
  // Rounding the step down to whole seconds keeps the last sample within the fitting window. At
  // least two samples are needed for the division. Direction 1 lays the samples backwards in time
  // from ts, any other value forwards.
  const double step = floor(fit_window(sys) / (info.nsample - 1));
  const double h = direction == 1 ? -step : step;
  for (int k = 0; k < info.nsample; ++k) info.times[k] = timeadd(ts, k * h);
}

// Coefficients of the interpolating polynomials through the samples, by the Bjorck-Pereyra
// algorithm for Vandermonde systems (Golub and Van Loan, Matrix Computations, 4.6): Newton
// divided differences, then their expansion into powers of tau. It is accurate to rounding on
// these nodes, where inverting the Vandermonde matrix loses up to 0.2 m on a 7800 s window.
// False when two sample times coincide.
bool solve_coefficients(SatIptInfo &info) {
  const int n = info.nsample;
  if (n != info.ncoef || n > NVX_IPT_NSAMPLE) return false;
  double x[NVX_IPT_NSAMPLE];
  for (int i = 0; i < n; ++i) x[i] = timediff(info.times[i], info.times[0]) * kTauScale;
  for (int c = 0; c < 3; ++c) {
    double a[NVX_IPT_NSAMPLE];
    for (int i = 0; i < n; ++i) a[i] = info.samples[3 * i + c];
    for (int k = 0; k < n - 1; ++k) {
      // Running i downwards leaves a[i - 1] at the previous order when a[i] needs it. For nodes 0,
      // 1, 2 with values 1, 2, 5, the first round gives 1, 1, 3 and the second 1, 1, 1.
      for (int i = n - 1; i > k; --i) {
        const double d = x[i] - x[i - k - 1];
        // The nodes are the same for all three axes, so coinciding times are found on the first
        // axis, before any coefficient has been overwritten.
        if (d == 0.0) return false;
        a[i] = (a[i] - a[i - 1]) / d;
      }
    }
    // Here i must run upwards, since each step needs a[i + 1] from before this round. Continuing
    // with nodes 0, 1, 2 and differences 1, 1, 1, the round k = 1 turns a[1] into 0 and k = 0
    // changes nothing, leaving 1 + tau^2, which returns 1, 2, 5.
    for (int k = n - 2; k >= 0; --k) {
      for (int i = k; i < n - 1; ++i) a[i] -= x[k] * a[i + 1];
    }
    memcpy(info.coef + c * info.ncoef, a, sizeof(double) * n);
  }
  return true;
}

// Almanac orbit at t (no rates, no harmonic terms).
void alm_position(const alm &a, const SatIptInfo &info, nvxlib_time t, double *rs) {
  // The mean motion, node offset and eccentricity root are read from info, so the caller must have
  // set them for this same almanac before the first call.
  if (a.A <= 0.0) {
    rs[0] = rs[1] = rs[2] = 0.0;
    return;
  }
  int prn = 0;
  const int sys = satsys(a.sat, &prn);
  const EarthModel em = earth_model(sys);
  double tk = time2gpst(t, nullptr) - time2gpst(a.toa, nullptr);
  // Both times are seconds of week, so the difference is folded into half a week either way. With
  // t at 604790 and toa at 100, 604690 becomes -110, meaning t lies 110 s before a toa just after
  // the week change.
  if (tk > 302400.0) tk -= 604800.0;
  if (tk < -302400.0) tk += 604800.0;
  const double M = a.M0 + info.meanmotion * tk;
  double sinE, cosE;
  eccentric_anomaly(M, a.e, &sinE, &cosE);
  const double u = atan2(info.sqrt1mecc2 * sinE, cosE - a.e) + a.omega;
  const double r = a.A * (1.0 - a.e * cosE);
  const bool geo = sys == NVX_SYS_CMP && bds_geo(prn);
  // For a GEO satellite the Earth's rotation over tk is left out of the node because orbit_to_ecef
  // applies it as a separate rotation. Including it here as well would count it twice.
  const double Omega = geo ? a.Omega0 + a.OmegaDot * tk - info.omgetoes
                           : a.Omega0 + (a.OmegaDot - em.omega) * tk - info.omgetoes;
  orbit_to_ecef(r * cos(u), r * sin(u), a.i0, Omega, geo, em.omega, tk, rs);
}

// Budget test of the fitting pass: ticks used since entry above the budget.
bool budget_spent(uint32_t start, int budget) {
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ticks. Widening to 64 bits keeps the comparison signed, so a negative budget counts as spent
  // at once.
  return static_cast<int64_t>(static_cast<uint32_t>(tickget() - start)) > budget;
}

// Clears the hand-over and request bytes after a satellite was tried; fail = failure flag.
void finish_try(SatIptInfo &info, uint8_t *req, uint8_t *fail, int idx, uint8_t failed) {
  // Each satellite marked as fitting must come through here, or later passes would skip it for
  // good. The request is consumed even when no ephemeris was found, so it has to be set again for
  // another try.
  store_flag(info.fitting, 0);
  if (req) req[idx] = 0;
  if (fail) fail[idx] = failed;
}

// One Kepler satellite of a pass: fit unless the record still serves ts.
int try_kepler(int sys, int direction, nvxlib_time ts, const eph *e, SatIptInfo &info, uint8_t *req,
               uint8_t *fail, int idx) {
  if (!e) {
    finish_try(info, req, fail, idx, 1);
    return 0;
  }
  int fits = 0;
  // A record that still matches the ephemeris and covers ts is kept, which costs no fit and adds
  // nothing to the count.
  if (!satinterpolationstat(sys, ts, e, nullptr, &info)) fits = getephpolyinfo(direction, ts, e, &info);
  finish_try(info, req, fail, idx, 0);
  return fits;
}

}  // namespace

extern "C" {

int initonesatiptinfo(SatIptInfo *info) {
  if (!info) return 0;
  // Pointers already in the record are overwritten without being freed, so it must be new or
  // already ended.
  memset(info, 0, sizeof(*info));
  info->times = static_cast<nvxlib_time *>(general()->calloc(NVX_IPT_NSAMPLE, sizeof(nvxlib_time)));
  info->samples = static_cast<double *>(general()->calloc(NVX_IPT_NSAMPLE * 3, sizeof(double)));
  info->coef = static_cast<double *>(general()->calloc(NVX_IPT_NCOEF * 3, sizeof(double)));
  if (!info->times || !info->samples || !info->coef) {
    endonesatiptinfo(info);
    return 0;
  }
  info->ncoef = NVX_IPT_NCOEF;
  info->nsample = NVX_IPT_NSAMPLE;
  return 1;
}

void endonesatiptinfo(SatIptInfo *info) {
  if (!info) return;
  release(info->times);
  release(info->samples);
  release(info->coef);
  // Clearing the rest also drops the validity flags, and with times null the fitting functions
  // refuse the record until it is initialised again.
  memset(info, 0, sizeof(*info));
}

int InitSatIptInfo(SatIptInfo *info, int n) {
  if (!info) return 0;
  for (int i = 0; i < n; ++i) {
    if (!initonesatiptinfo(&info[i])) {
      // Record i has already cleaned up after itself, so only the i records before it are undone.
      // The array itself stays with the caller.
      EndSatIptInfo(info, i);
      return -1;
    }
  }
  return 1;
}

void EndSatIptInfo(SatIptInfo *info, int n) {
  if (!info) return;
  for (int i = 0; i < n; ++i) endonesatiptinfo(&info[i]);
}

int nvxlib_create_satinfo_array(SatIptInfo **info, int n) {
  if (!info || n < 1) return 0;
  *info = static_cast<SatIptInfo *>(general()->calloc(static_cast<uint64_t>(n), sizeof(SatIptInfo)));
  if (!*info) return 0;
  // Compare with 1, not with zero: an allocation failure is reported as -1, which would pass as
  // true.
  if (InitSatIptInfo(*info, n) != 1) {
    general()->free(*info);
    *info = nullptr;
    return 0;
  }
  return n;
}

int nvxlib_release_satinfo_array(SatIptInfo **info, int n) {
  if (!info || !*info) return -1;
  // n must be the count given at creation; with a smaller one the buffers of the remaining records
  // would be leaked.
  EndSatIptInfo(*info, n);
  general()->free(*info);
  *info = nullptr;
  return 0;
}

const eph *selfiteph(nvxlib_time t, int sat, const navt *nav) {
  if (!nav || !nav->eph) return nullptr;
  return select_from(nav->eph, nav->n, t, sat);
}

const eph *selfiteph_bd3(nvxlib_time t, int sat, const navt *nav) {
  if (!nav || !nav->ephb) return nullptr;
  return select_from(nav->ephb, nav->nb, t, sat);
}

int ephplausible(const eph *e) {
  if (!e) return 0;
  int prn = 0;
  const int sys = satsys(e->sat, &prn);
  // BeiDou time runs 14 s behind GPS time, so a round BeiDou reference time of 7200 s appears as
  // 7214 s in GPS time. Taking off the 14 s lets the roundness test below apply.
  const nvxlib_time t = sys == NVX_SYS_CMP ? timeadd(e->toe, -14.0) : e->toe;
  int week = 0;
  const double s = floor(time2gpst(t, &week) + 0.5);
  if (week < 1) return 0;
  const bool time_ok = toe_time_ok(s);
  const double i0 = e->i0 * kRad2Deg;
  const bool incl = in(i0, 60.0, 65.0) || in(i0, 50.0, 58.0);
  switch (sys) {
    case NVX_SYS_GAL:
      return time_ok && in(e->A, 29e6, 32e6) && in(e->e, 0.0, 0.1) && incl && angles_nonzero(*e, false);
    case NVX_SYS_GPS:
      if (e->sat > 32) return 1;
      // GPS reference times are whole multiples of 16 s (the toe scale factor), which covers
      // the early uploads 16 or 32 s before the hour.
      if (!time_ok && static_cast<int64_t>(s) % 16 != 0) return 0;
      return in(e->A, 26e6, 27e6) && in(e->e, 0.0, 0.1) && incl && angles_nonzero(*e, true);
    case NVX_SYS_CMP: {
      if (!time_ok) return 0;
      // Geostationary satellites pass on the time test alone, because their small inclination
      // could not meet the 50 to 86 degree range below.
      if (bds_geo(prn)) return 1;
      const double odot = e->OmegaDot * kRad2Deg;
      // The two ranges of A, in metres, fit the inclined geosynchronous and the medium orbits. The
      // node must also drift westwards or stand still, by at most 6e-7 deg/s.
      return (in(e->A, 41e6, 43e6) || in(e->A, 27e6, 28.5e6)) && in(e->e, 0.0, 0.1) &&
             in(i0, 50.0, 86.0) && angles_nonzero(*e, true) && in(odot, -6e-7, 0.0);
    }
    case NVX_SYS_QZS:
      return time_ok && in(e->A, 41e6, 43e6) && in(e->e, 0.0, 0.1) && in(i0, 0.0, 50.0) &&
             angles_nonzero(*e, true);
    default: return 1;
  }
}

int getephpolyinfo(int direction, nvxlib_time ts, const eph *e, SatIptInfo *info) {
  if (!e || !info || !info->times) return 0;
  // While a reader holds the record the fit is refused before anything is changed, so the existing
  // polynomial stays usable.
  if (load_flag(info->reading)) return 0;
  // The record is invalid from here until the last assignment, so a failed solve cannot leave new
  // samples standing under the old identity.
  info->ephvalid = 0;
  const int sys = satsys(e->sat, nullptr);
  const EarthModel em = earth_model(sys);
  sample_times(*info, direction, ts, sys);
  info->sat = static_cast<uint8_t>(e->sat);
  info->ndot = e->ndot;
  info->meanmotion = e->A > 0.0 ? sqrt(em.mu / (e->A * e->A * e->A)) + e->deltan : 0.0;
  info->omgetoes = em.omega * e->toes;
  info->sqrt1mecc2 = sqrt(1.0 - e->e * e->e);
  info->relfactor = e->A > 0.0 ? kRelFactor * e->e * sqrt(e->A * em.mu) : 0.0;
  info->var = ura_variance(e->sva);
  for (int k = 0; k < info->nsample; ++k) eph2pos(info->times[k], e, info->samples + 3 * k, nullptr, nullptr, nullptr);
  if (!solve_coefficients(*info)) return 0;
  info->iode = e->iode;
  info->iodc = e->iodc;
  info->toe = e->toe;
  info->toc = e->toc;
  // Health is reduced to 0 or 1, and satinterpolationstat reduces the ephemeris's value in the
  // same way before comparing. The two must be changed together.
  info->ephsvh = e->svh != 0;
  info->m0 = e->M0;
  info->ecc = e->e;
  info->af0 = e->af0;
  info->af1 = e->af1;
  info->af2 = e->af2;
  info->ephvalid = 1;
  return 1;
}

int getgephpolyinfo(int direction, nvxlib_time ts, const geph *g, SatIptInfo *info) {
  if (!g || !info || !info->times) return 0;
  if (load_flag(info->reading)) return 0;
  info->ephvalid = 0;
  sample_times(*info, direction, ts, NVX_SYS_GLO);
  double state[6];
  memcpy(state, g->pos, sizeof(double) * 3);
  memcpy(state + 3, g->vel, sizeof(double) * 3);
  nvxlib_time state_time = g->toe;
  // The state is carried from one sample to the next, so the orbit is integrated once from toe to
  // the first sample and then only over each step. The samples must therefore be taken in order.
  for (int k = 0; k < info->nsample; ++k) geph2pos_op(info->times[k], g, info->samples + 3 * k, state, &state_time);
  if (!solve_coefficients(*info)) return 0;
  info->sat = static_cast<uint8_t>(g->sat);
  info->iode = g->iode;
  info->toe = g->toe;
  info->var = 25.0;
  info->ephsvh = static_cast<uint8_t>(g->svh);
  // The clock terms keep the ephemeris's own sign, which satinterpolationstat compares directly.
  // The clock offset itself is -taun + gamman * t.
  info->af0 = g->taun;
  info->af1 = g->gamman;
  info->ephvalid = 1;
  return 1;
}

int getalmpolyinfo(int direction, nvxlib_time ts, const alm *a, SatIptInfo *info) {
  if (!a || !info || !info->times) return 0;
  if (load_flag(info->reading)) return 0;
  info->almvalid = 0;
  // The samples and coefficients are shared: the ephemeris polynomial is gone from here on.
  info->ephvalid = 0;
  const int sys = satsys(a->sat, nullptr);
  const EarthModel em = earth_model(sys);
  // These terms must be set before the sampling loop, because alm_position reads them from the
  // record.
  info->meanmotion = a->A > 0.0 ? sqrt(em.mu / (a->A * a->A * a->A)) : 0.0;
  info->omgetoes = em.omega * a->toas;
  info->sqrt1mecc2 = sqrt(1.0 - a->e * a->e);
  info->relfactor = a->A > 0.0 ? kRelFactor * a->e * sqrt(a->A * em.mu) : 0.0;
  sample_times(*info, direction, ts, sys);
  for (int k = 0; k < info->nsample; ++k) alm_position(*a, *info, info->times[k], info->samples + 3 * k);
  if (!solve_coefficients(*info)) return 0;
  // The almanac's reference time takes the place of toe, and satinterpolationstat_alm recognises
  // the almanac by it.
  info->toe = a->toa;
  info->almsvh = a->svh != 0;
  info->m0 = a->M0;
  info->ecc = a->e;
  info->af0 = a->af0;
  info->af1 = a->af1;
  info->almvalid = 1;
  return 1;
}

int satinterpolationstat(int sys, nvxlib_time t, const eph *e, const geph *g, const SatIptInfo *info) {
  if (!info || !info->ephvalid) return 0;
  constexpr double kTol = 1e-12;
  if (kepler_system(sys)) {
    if (!e) return 0;
    if (info->iode != e->iode || info->ephsvh != (e->svh != 0)) return 0;
    if (fabs(timediff(info->toe, e->toe)) > kTol || fabs(timediff(info->toc, e->toc)) > kTol) return 0;
    // Clock terms are compared as well as the issue number, so an upload that changes only the
    // clock also leads to a new fit.
    if (fabs(info->af0 - e->af0) > kTol || fabs(info->af1 - e->af1) > kTol || fabs(info->af2 - e->af2) > kTol)
      return 0;
  } else {
    if (!g) return 0;
    if (info->iode != g->iode || info->ephsvh != static_cast<uint8_t>(g->svh)) return 0;
    if (fabs(timediff(info->toe, g->toe)) > kTol) return 0;
    if (fabs(info->af0 - g->taun) > kTol || fabs(info->af1 - g->gamman) > kTol) return 0;
  }
  return span_contains(*info, t) ? 1 : 0;
}

int satinterpolationstat_alm(int sys, nvxlib_time t, const alm *a, const SatIptInfo *info) {
  if (!a || !info || !info->almvalid || !kepler_system(sys)) return 0;
  if (info->almsvh != (a->svh != 0) || fabs(timediff(info->toe, a->toa)) > 1e-12) return 0;
  return span_contains(*info, t) ? 1 : 0;
}

void polysatclk(nvxlib_time t, const SatIptInfo *info, double *dts, double *rel) {
  // The orbit terms count from toe and the clock polynomial from toc, so the two intervals must
  // not be merged.
  const double tk = timediff(t, info->toe);
  const double M = info->m0 + (info->meanmotion + 0.5 * info->ndot * tk) * tk;
  const double E = eccentric_anomaly(M, info->ecc);
  const double tc = timediff(t, info->toc);
  *dts = info->af0 + info->af1 * tc + info->af2 * tc * tc;
  // As in eph2pos, dts contains the relativistic term only when the caller asks for it through
  // rel.
  if (rel) {
    *rel = info->relfactor * sin(E);
    *dts -= *rel;
  }
}

int udintersatposinfo(int sysmask, int direction, const obsd *obs, int n, SatIptInfo *info, const navt *nav,
                      int budget, uint8_t *fitreq, uint8_t *fitfail, uint8_t *almreq) {
  if (n <= 0 || !obs || !info || !nav) return 0;
  const nvxlib_time t0 = obs[0].time;
  // Starting 10 s beyond the observation time, on the side away from which the samples run, puts
  // that time inside the span. For direction 1 the samples go back from t0 + 10 s.
  const nvxlib_time ts = timeadd(t0, direction == 1 ? 10.0 : -10.0);
  const uint32_t start = tickget();
  int fits = 0;

  // The budget is checked between satellites, so a fit once begun is finished and may overrun it.
  // Satellites not reached keep their request bytes for a later pass.
  for (int sat = 1; sat <= NVX_IPT_NSAT && !budget_spent(start, budget); ++sat) {
    const int sys = satsys(sat, nullptr);
    SatIptInfo &rec = info[sat - 1];
    // Without a request array, each satellite of the mask is considered.
    if (!(sys & sysmask) || load_flag(rec.fitting) || (fitreq && !fitreq[sat - 1])) continue;
    store_flag(rec.fitting, 1);
    if (kepler_system(sys)) {
      fits += try_kepler(sys, direction, ts, selfiteph(t0, sat, nav), rec, fitreq, fitfail, sat - 1);
      continue;
    }
    const geph *g = select_geph(t0, sat, nav);
    if (!g) {
      finish_try(rec, fitreq, fitfail, sat - 1, 1);
      continue;
    }
    if (!satinterpolationstat(sys, ts, nullptr, g, &rec)) fits += getgephpolyinfo(direction, ts, g, &rec);
    finish_try(rec, fitreq, fitfail, sat - 1, 0);
  }

  // The almanac pass shares the start tick of the first loop, so it only gets the time left over
  // from the ephemeris fits.
  for (int sat = 1; sat <= NVX_IPT_NSAT && !budget_spent(start, budget); ++sat) {
    const int sys = satsys(sat, nullptr);
    SatIptInfo &rec = info[sat - 1];
    if (!(sys & sysmask) || load_flag(rec.fitting) || (almreq && !almreq[sat - 1])) continue;
    // An almanac fit would overwrite the shared coefficients, so a satellite whose ephemeris
    // polynomial covers ts is left alone, and its almanac request stays set.
    if (rec.ephvalid && span_contains(rec, ts)) continue;
    store_flag(rec.fitting, 1);
    if (kepler_system(sys)) {
      const alm *best = nullptr;
      double dmin = 1e10;
      for (int k = 0; k < nav->na; ++k) {
        const alm &a = nav->alm[k];
        // An entry with neither a week nor a reference time of week is treated as empty.
        if (a.sat != sat || (a.week <= 0 && a.toas < 1e-12)) continue;
        const double d = fabs(timediff(a.toa, t0));
        if (d <= dmin) {
          dmin = d;
          best = &a;
        }
      }
      if (best && !satinterpolationstat_alm(sys, ts, best, &rec)) fits += getalmpolyinfo(direction, ts, best, &rec);
    }
    store_flag(rec.fitting, 0);
    if (almreq) almreq[sat - 1] = 0;
  }
  return fits;
}

int udintersatposinfo_bd3(int direction, const obsd *obs, int n, SatIptInfo *info, const navt *nav, int budget,
                          uint8_t *fitreq, uint8_t *fitfail) {
  if (n <= 0 || !obs || !info || !nav) return 0;
  const nvxlib_time t0 = obs[0].time;
  const nvxlib_time ts = timeadd(t0, direction == 1 ? 10.0 : -10.0);
  const uint32_t start = tickget();
  int fits = 0;
  for (int prn = 1; prn <= NVX_IPT_NBD3; ++prn) {
    if (budget_spent(start, budget)) break;
    const int sat = satno(NVX_SYS_CMP, prn);
    // Records and flag arrays are indexed by BeiDou PRN here, not by satellite number as in
    // udintersatposinfo, so the two passes need separate arrays.
    SatIptInfo &rec = info[prn - 1];
    if (!sat || load_flag(rec.fitting) || (fitreq && !fitreq[prn - 1])) continue;
    store_flag(rec.fitting, 1);
    fits += try_kepler(NVX_SYS_CMP, direction, ts, selfiteph_bd3(t0, sat, nav), rec, fitreq, fitfail, prn - 1);
  }
  return fits;
}

int nvxlib_orbit_fitting(int sysmask, int direction, const obsd *obs, int n, SatIptInfo *info, const navt *nav,
                         int budget, uint8_t *fitreq, uint8_t *fitfail, uint8_t *almreq, int bd3) {
  // In this mode sysmask and almreq are not used, and there is no almanac fallback.
  if (bd3) return udintersatposinfo_bd3(direction, obs, n, info, nav, budget, fitreq, fitfail);
  return udintersatposinfo(sysmask, direction, obs, n, info, nav, budget, fitreq, fitfail, almreq);
}

}  // extern "C"

namespace orbilink::orbit {

const eph *select_eph_entries(const eph *list, const int16_t *idx, int count, nvxlib_time t, int sat) {
  if (!list) return nullptr;
  // The idx values are positions in list. On equal distance the later entry of idx wins, so idx
  // must be in store order to agree with a search of the whole list.
  return select_among(list, count, [idx](int m) { return static_cast<int>(idx[m]); }, t, sat);
}

}  // namespace orbilink::orbit
