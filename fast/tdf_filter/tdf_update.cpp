// One epoch of the time-differenced (TDF) filter: the re-initialisations, the least-squares
// carry of the datum, the TDF phase equations, and the update itself (entries and ambiguities
// brought in line with the TDF set, slip typing and jump estimates, position prior, held
// ambiguities, pre-fit repair, a Kalman update in up to three passes with outlier exclusion,
// the epoch's statistics).
#include <math.h>
#include <string.h>

#include <cmath>

#include "base/matrix/scratch.hpp"
#include "base/matrix/row_states.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/records/compare.h"
#include "base/records/fast_records.h"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "estimation/adjust_buffers.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/fix_limits.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "estimation/filter/upkeep.h"
#include "estimation/kalman_update.h"
#include "estimation/robust_lsq.h"
#include "fast/tdf/tdfprocess.hpp"
#include "fast/tdf/tuning.hpp"
#include "fast/tdf_filter/tdf_carry.hpp"
#include "fast/tdf_filter/tdf_entries.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "fast/tdf_filter/tdf_lookup.hpp"

namespace f = orbilink::filter;
using orbilink::Scratch;
using orbilink::tdf_filter::SatIndex;

namespace {

constexpr int kIonoEstimated = 4, kTropEstimated = 3;
constexpr double kStale = 3600.0;       // s without an estimate before a slot restarts
constexpr double kJumpFar = 20.0;       // cycles: a jump this far from the offset restarts wide
constexpr double kVarNear = 900.0, kVarFar = 90000.0;
constexpr double kVarHeld = 1e-9, kVarKnown = 1e-8;
constexpr double kRejectCycles = 150.0;
constexpr int kMaxParams = 40;
constexpr double kIfInterval = 30.0;  // s from the datum at which ionosphere-free rows join
constexpr double kIfReject = 30.0;    // m: ionosphere-free residual limit

double abs_d(double a) { return a < 0 ? -a : a; }

int count(const FtrFixInfo &t) { return orbilink::tdf_filter::entry_count(t); }

// The states a design row was written at (three position states, the ambiguity, the ionosphere
// and the troposphere; repeats possible), in the order written.
struct RowCols {
  uint8_t n;
  int16_t c[6];
};
constexpr int kRowRoom = 5 * NVX_DD_MAXSAT;  // rows of a set: one per frequency of an entry

// The positions of the non-zero elements of design row h, in increasing order, from the states
// the row was written at (every other element is zero); returns their count.
int row_nonzeros(const RowCols &rc, const double *h, int *nz) {
  int s[6];
  const int k = orbilink::sorted_states(rc.c, rc.n, s);
  int c = 0;
  for (int a = 0; a < k; a++)
    if (h[s[a]] != 0.0) nz[c++] = s[a];
  return c;
}

// formtdfeq_as and formtdfnormal_as with the filter entry of each set entry given (null: looked
// up here) and the set's phase bound given (negative: found here); form_eqs lists the states of
// each row it writes in cols when given (room for kRowRoom rows).
int form_eqs(const int16_t *ix, ftrinfo *sats, const ftropt *opt, int n, int nx, const ddobs *dd, const double *x,
             double *v, double *H, double *W, uint8_t *used, uint8_t *satlist, uint8_t *types, int *nsatused,
             uint8_t reject, double *prio, const int *sd_entry, RowCols *cols = nullptr);
int form_normal(FtrFixInfo *ftr, const ddobs *dd, const double *x, double *N, double *b, double *v, int M,
                uint8_t *used, uint8_t *satlist, uint8_t *types, int *n, int *nsat, uint8_t reject, double *prio,
                const int *sd_entry, int bound);

// Highest phase frequency index of a system.
int max_phase_freq(int sys) {
  if (sys == NVX_SYS_GAL) return 3;
  if (sys == NVX_SYS_CMP) return 4;
  return 2;
}

void mark_phases(sdobs &s, nvxlib_time t) {
  for (int j = 0; j < 5; j++) {
    const int k = f::fidx(s, j);
    if (k < 0) continue;
    s.slip[k] = 1;
    s.sliptime[k] = t;
  }
}

void mark_datum(FtrFixInfo &t, nvxlib_time at, int sat) {
  const int n = f::entries(t.dd);
  for (int i = 0; i < n; i++) {
    if (sat >= 0 && t.dd.sd[i].sat != sat) continue;
    mark_phases(t.dd.sd[i], at);
    if (sat >= 0) return;  // the first entry of that satellite
  }
}

// Forgets every entry: the state is the position only.
void forget_all(FtrFixInfo &t) {
  for (int e = 0; e < t.opt.nsatmax && t.ftrinfo; e++) nvxlib_init_ftrinfo(&t.ftrinfo[e]);
  t.nftr = 0;
  t.nx = 0;
  for (int i = 0; i < t.maxind && t.ix; i++) t.ix[i] = -1;
  for (int a = 0; a < 3; a++) expandx(&t, a);
}

bool phase_ok(const ddobs &D, int e, int m) { return f::has_freq_bit(D.ddflags[e], m); }
bool code_ok(const ddobs &D, int e, int m) { return f::has_freq_bit(D.ddflags[e], 8 + m); }

// The TDF jump (cycles) of frequency m of entry e against reference r; false without a valid
// wavelength.
bool jump_estimate(const ddobs &D, int e, int r, int m, double *A) {
  const sdobs &E = D.sd[e], &R = D.sd[r];
  const int se = f::fidx(E, m), sr = f::fidx(R, m);
  if (se < 0 || sr < 0 || !(E.lam[se] > 0.0)) return false;
  const double lam = E.lam[se], dl = (R.L[sr] - E.L[se]) * lam;
  double a = (dl - orbilink::tdf::range_term(R) + orbilink::tdf::range_term(E)) / lam;
  if (D.diststat != 1 && code_ok(D, e, m)) {
    const double q = (dl - R.P[sr] + E.P[se]) / lam;
    if (abs_d(a - q) < (D.diststat == 2 ? 5.0 : 10.0)) a = q;
  }
  *A = a;
  return true;
}

bool slot_slipped(const sdobs &s, int m) { return f::slip_of(s, m) != 0; }

// Slip type of frequency m of carried entry j for D entry e against reference r.
int slip_type(const FtrFixInfo &t, const ddobs &D, int e, int r, int j, int m, nvxlib_time now) {
  const sdobs &E = D.sd[e], &R = D.sd[r];
  const ftrinfo &J = t.ftrinfo[j];
  if (!phase_ok(D, e, m)) return 4;
  const int se = f::fidx(E, m), sr = f::fidx(R, m), s = f::freq_of(J, m);
  int type = 0;
  if (se < 0 || sr < 0 || s < 0) return 0;
  if (!(E.lam[se] > 0.0)) return 4;  // no usable wavelength counts as no valid phase
  const nvxlib_time tupd = f::amb_update_time(J, s);
  const bool se_slip = E.slip[se] && timediff(E.sliptime[se], tupd) >= 0.0;
  const bool sr_slip = R.slip[sr] && timediff(R.sliptime[sr], tupd) >= 0.0;
  if (se_slip || sr_slip) {
    type = 1;
    if (E.slip[se] == 2) type = 6;
    if (E.slip[se] == 3) type = 5;
  }
  if (abs_d(timediff(now, tupd)) > kStale) type = 2;
  return type;
}

void reset_widelanes(ftrinfo &J, int m) {
  for (int k = 0; k < 5; k++) {
    int f1 = -1, f2 = -1;
    if (geteq_nw(J.sys, k, &f1, &f2) < 0 || (f1 != m && f2 != m)) continue;
    const int w = f::comb_of(J, k);
    if (w < 0) continue;
    f::comb_fixed(J, w) = 0;
    f::comb_fix_count(J, w) = 0;
    f::comb_fix_time(J, w) = nvxlib_time{};
  }
}

// Types 1, 2, 4: the ambiguity restarts from the estimated jump.
void restart_ambiguity(FtrFixInfo &t, int j, int m, double A) {
  ftrinfo &J = t.ftrinfo[j];
  const int s = f::freq_of(J, m);
  if (s < 0) return;
  const double prev = f::amb_base(J, s), rounded = floor(A + 0.5);
  if (abs_d(prev) < 1e-12) f::amb_base(J, s) = rounded;
  f::amb_fixed(J, s) = 0;
  f::amb_fix_count(J, s) = 0;
  f::amb_flag(J, s) = 0;
  f::amb_fix_time(J, s) = nvxlib_time{};
  const int p = f::state_of(t, f::tdf_amb_id(j, m));
  if (p >= 0) initx_ex(&t, p, 0.0, abs_d(prev - rounded) > kJumpFar ? kVarFar : kVarNear);
  reset_widelanes(J, m);
}

// A new entry for D entry e (group reference r).
void add_entry(FtrFixInfo &t, const ddobs &D, int e, int r, nvxlib_time now) {
  ftrinfo &J = t.ftrinfo[t.nftr];
  nvxlib_init_ftrinfo(&J);
  const sdobs &E = D.sd[e], &R = D.sd[r];
  J.sat = E.sat;
  J.prn = E.prn;
  J.sys = E.sys;
  for (int m = 0; m < 5; m++) {
    if (!phase_ok(D, e, m) || f::fidx(E, m) < 0 || f::fidx(R, m) < 0 || J.nslot >= J.maxslot) continue;
    const int s = J.nslot++;
    J.slotidx[m] = static_cast<int16_t>(s);
    double A = 0.0;
    if (slot_slipped(E, m) || slot_slipped(R, m)) {
      if (abs_d(f::amb_base(J, s)) < 1e-12 && jump_estimate(D, e, r, m, &A)) f::amb_base(J, s) = floor(A + 0.5);
    } else {
      f::amb_flag(J, s) = 1;
      f::amb_fix_count(J, s) = 2;  // the jump is known to be zero
    }
    f::amb_update_time(J, s) = now;
  }
  for (int k = 0; k < 5; k++) {
    int f1 = -1, f2 = -1;
    if (geteq_nw(J.sys, k, &f1, &f2) < 0 || f1 >= J.maxslot || f2 >= J.maxslot) continue;
    if (f::freq_of(J, f1) < 0 || f::freq_of(J, f2) < 0 || J.ncomb >= J.maxcomb) continue;
    const int w = J.ncomb++;
    J.combidx[k] = static_cast<int16_t>(w);
    f::comb_fixed(J, w) = 0;
    f::comb_fix_count(J, w) = 0;
  }
  t.nftr++;
}

// Step 4: slip types, jumps and new satellites, group by group; the index of the filter's entries
// (at) takes the new ones.
void align_entries(FtrFixInfo &t, const ddobs &D, nvxlib_time now, SatIndex &at) {
  const int nd = f::entries(D);
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int r = f::ref_of(D, k), sys = f::group_sys(k);
    if (r < 0) continue;
    int fresh[NVX_DD_MAXSAT], nfresh = 0;
    for (int e = 0; e < nd; e++) {
      if (e == r || D.sd[e].sys != sys) continue;
      const int j = at.ftr[D.sd[e].sat];
      if (j < 0) {
        fresh[nfresh++] = e;
        continue;
      }
      for (int m = 0; m < 5; m++) {
        if (f::fidx(D.sd[e], m) < 0 || f::fidx(D.sd[r], m) < 0) continue;
        const int type = slip_type(t, D, e, r, j, m, now);
        if (type == 5 || type == 6) {
          const int p = f::state_of(t, f::tdf_amb_id(j, m));
          if (p >= 0) initx_ex(&t, p, 0.0, type == 5 ? 0.125 : 0.5);
        } else if (type == 1 || type == 2 || type == 4) {
          double A = 0.0;
          if (type != 4 && !jump_estimate(D, e, r, m, &A)) A = 0.0;
          restart_ambiguity(t, j, m, A);
        }
      }
    }
    if (nfresh == 0) continue;
    t.refsatno[k] = D.refsatno[k];
    t.refsat[k] = D.refsat[k];
    for (int q = 0; q < nfresh && t.nftr < t.opt.nsatmax; q++) {
      at.join(D.sd[fresh[q]].sat, t.nftr);
      add_entry(t, D, fresh[q], r, now);
    }
  }
}

bool is_reference(const ddobs &D, int e) {
  for (int k = 0; k < NVX_DD_NGROUP; k++)
    if (f::ref_of(D, k) == e) return true;
  return false;
}

// Step 5: ambiguities without a valid TDF phase leave the state.
void remove_params(FtrFixInfo &t, const ddobs &D, const SatIndex &at) {
  const int nd = f::entries(D);
  for (int e = 0; e < nd; e++) {
    const int j = is_reference(D, e) ? -1 : at.ftr[D.sd[e].sat];
    if (j < 0) continue;
    bool kept = false;
    for (int m = 0; m < 5; m++) {
      if (f::freq_of(t.ftrinfo[j], m) < 0) continue;
      if (!phase_ok(D, e, m)) shrinkx(&t, f::tdf_amb_id(j, m), nullptr);
      kept = kept || f::state_of(t, f::tdf_amb_id(j, m)) >= 0;
    }
    if (!kept) {
      shrinkx(&t, f::tdf_iono_id(j), nullptr);
      shrinkx(&t, f::tdf_trop_id(j), nullptr);
    }
  }
}

// Step 6: missing parameters join with their listed variances; never beyond the capacity. A
// parameter refused for want of room is counted in `nrefused`.
void add_params(FtrFixInfo &t, const ddobs &D, const SatIndex &at) {
  int ids[NVX_TDF_MAXNX];
  double var[NVX_TDF_MAXNX];
  int nnew = 0;
  const int nx0 = t.nx, nd = f::entries(D);
  auto add = [&](int id, double v) {
    if (f::state_of(t, id) >= 0) return false;
    if (t.nx >= t.maxnx || nnew >= NVX_TDF_MAXNX || expandx_index(&t, id) != 0) {
      t.nrefused++;
      return false;
    }
    ids[nnew] = id;
    var[nnew++] = v;
    return true;
  };
  for (int e = 0; e < nd; e++) {
    const int j = is_reference(D, e) ? -1 : at.ftr[D.sd[e].sat];
    if (j < 0) continue;
    ftrinfo &J = t.ftrinfo[j];
    for (int m = 0; m < 5; m++) {
      const int s = f::freq_of(J, m);
      if (s < 0 || !phase_ok(D, e, m)) continue;
      add(f::tdf_amb_id(j, m), f::amb_fix_count(J, s) > 1 ? kVarKnown : kVarNear);
    }
    if (t.opt.ionoopt == kIonoEstimated && add(f::tdf_iono_id(j), kVarKnown)) J.ionolock = 0;
    if (t.opt.tropopt == kTropEstimated && add(f::tdf_trop_id(j), kVarKnown)) J.tropmark = 0;
  }
  if (nnew == 0) return;
  expandx_P(&t, nx0);
  for (int q = 0; q < nnew; q++) {
    const int p = f::state_of(t, ids[q]);
    if (p >= 0) initx_excar(t.P, t.x, t.nx, p, 0.0, var[q]);
  }
}

// Step 7: atmosphere states not updated in this epoch restart.
void restart_atmosphere(FtrFixInfo &t, nvxlib_time now) {
  for (int j = 0; j < count(t); j++) {
    ftrinfo &J = t.ftrinfo[j];
    int p = f::state_of(t, f::tdf_trop_id(j));
    if (t.opt.tropopt == kTropEstimated && p >= 0 && timediff(J.troptime, now) != 0.0) {
      initx_excar(t.P, t.x, t.nx, p, 0.0, kVarKnown);
      J.troptime = nvxlib_time{};
      J.tropmark = 0;
    }
    p = f::state_of(t, f::tdf_iono_id(j));
    if (t.opt.ionoopt == kIonoEstimated && p >= 0 && timediff(J.ionotime, now) != 0.0) {
      initx_excar(t.P, t.x, t.nx, p, 0.0, kVarKnown);
      J.ionotime = nvxlib_time{};
      J.ionolock = 0;
    }
  }
}

// Step 8: the position states take the current set's position with the prior covariance.
void position_prior(FtrFixInfo &t, const ddobs &cur, const double *pcov) {
  int p[3];
  for (int a = 0; a < 3; a++) p[a] = f::state_of(t, a);
  for (int a = 0; a < 3; a++) {
    if (p[a] < 0) continue;
    t.x[p[a]] = cur.rr[a];
    for (int i = 0; i < t.nx; i++) t.P[p[a] + i * t.nx] = t.P[i + p[a] * t.nx] = 0.0;
  }
  for (int a = 0; a < 3; a++)
    for (int b = 0; b < 3; b++)
      if (p[a] >= 0 && p[b] >= 0) t.P[p[a] + p[b] * t.nx] = pcov ? pcov[a + 3 * b] : 0.0;
}

// Step 9: ambiguities fixed at least twice are held at their fixed integer.
void hold_fixed(FtrFixInfo &t, const ddobs &D, const SatIndex &at) {
  for (int j = 0; j < count(t); j++) {
    ftrinfo &J = t.ftrinfo[j];
    const int e = at.set_entry(J.sat), k = orbilink::sys_group(J.sys);
    if (e < 0 || k < 0) continue;
    const int r = f::ref_of(D, k);
    if (r < 0) continue;
    for (int m = 0; m < 5; m++) {
      const int s = f::freq_of(J, m), p = f::state_of(t, f::tdf_amb_id(j, m));
      if (s < 0 || p < 0 || f::amb_fix_count(J, s) <= 1 || f::fidx(D.sd[r], m) < 0) continue;
      initx_excar(t.P, t.x, t.nx, p, f::amb_fixed(J, s), kVarHeld);
    }
  }
}

void clear_exclusions(FtrFixInfo &t) {
  for (int j = 0; j < count(t); j++)
    for (int m = 0; m < 5; m++) f::slot_flag(t.ftrinfo[j], m) = 0;
}

// Excludes frequency m of filter entry j (-1 none) from the next pass.
void exclude(FtrFixInfo &t, int j, int m) {
  if (j >= 0 && m >= 0 && m <= 4) f::slot_flag(t.ftrinfo[j], m) = 1;
}

// Upper bound of the phase equations of a set: the phase bits of its non-reference entries.
int phase_bound(const ddobs &D) {
  int n = 0;
  for (int e = 0; e < f::entries(D); e++) {
    if (is_reference(D, e)) continue;
    for (int m = 0; m < 5; m++) n += phase_ok(D, e, m) ? 1 : 0;
  }
  return n;
}

// Wavelength of equation type m of set entry e (0 when e < 0 or absent).
double lambda_of(const ddobs &D, int e, int m) {
  if (e < 0) return 0.0;
  const int s = f::fidx(D.sd[e], m);
  return s < 0 ? 0.0 : D.sd[e].lam[s];
}

double eq_lambda(const ddobs &D, int sat, int m, int *slot_out) {
  const int e = f::dd_entry_of(D, sat);
  if (e < 0) return 0.0;
  const int s = f::fidx(D.sd[e], m);
  if (slot_out) *slot_out = s;
  return s < 0 ? 0.0 : D.sd[e].lam[s];
}

// Step 10: pre-fit repair of the ambiguities not yet fixed.
void prefit_repair(FtrFixInfo &t, const ddobs &D, nvxlib_time now, int M, double *v, uint8_t *sats, uint8_t *types,
                   const SatIndex &at, const int *sd_entry) {
  int remain = 0;
  for (int j = 0; j < count(t); j++) {
    ftrinfo &J = t.ftrinfo[j];
    for (int m = 0; m < 5; m++) {
      const int s = f::freq_of(J, m);
      if (s < 0) continue;
      if (f::amb_fix_count(J, s) < 1) f::slot_flag(J, m) = 1;
      else remain++;
    }
  }
  if (remain < 3 || M < 1) return;
  const int n = form_eqs(t.ix, t.ftrinfo, &t.opt, count(t), t.nx, &D, t.x, v, nullptr, nullptr, nullptr, sats, types,
                         nullptr, 0, nullptr, sd_entry);
  for (int q = 0; q < n; q++) {
    const int j = at.ftr[sats[q]], m = types[q];
    const double lam = eq_lambda(D, sats[q], m, nullptr);
    if (j < 0 || !(lam > 0.0)) continue;
    ftrinfo &J = t.ftrinfo[j];
    const int s = f::freq_of(J, m), p = f::state_of(t, f::tdf_amb_id(j, m));
    if (s < 0 || p < 0) continue;
    const double r = v[q] / lam, c = r + 0.5 + t.x[p], qv = t.P[p + p * t.nx];
    if (abs_d(r) > orbilink::prefit_jump()) {
      f::amb_base(J, s) = floor(c + f::amb_base(J, s));
      f::amb_fixed(J, s) = 0;
      f::amb_fix_count(J, s) = 1;
      initx_excar(t.P, t.x, t.nx, p, 0.0, 1.0);
    } else if (f::amb_fix_count(J, s) <= 1 &&
               qv > r * r * orbilink::prefit_var_k1() * orbilink::prefit_var_k2() &&
               qv > orbilink::prefit_var_min()) {
      f::amb_base(J, s) = floor(c + f::amb_base(J, s));
      f::amb_fixed(J, s) = 0;
      const double nv = r * r * 4.0;
      initx_excar(t.P, t.x, t.nx, p, 0.0, nv > orbilink::prefit_var_floor() ? nv : orbilink::prefit_var_floor());
      f::amb_fix_count(J, s) = 1;
    } else {
      continue;
    }
    f::amb_update_time(J, s) = now;
  }
  clear_exclusions(t);
}

// Work arrays of one update, from the fast scratch table first.
struct UpdateWork {
  int nx = 0, M = 0;
  Scratch<double> v, N, b, x, P, xp, H, prio;
  Scratch<uint8_t> used, sats, types;
  Scratch<char> mask;
  Scratch<FilterLsqWork> lsq;
  ddobs *geo = nullptr;  // the update's set, its distances moved by each pass
  f::KeptDistances kept{};  // the set's own distances, put back before each pass and at the end
  // The filter's and the set's entries do not change during the update: their lookups are the
  // epoch's (the satellites' entries, and the filter entry of each set entry for the equations).
  const SatIndex *idx = nullptr;
  const int *entry_of_sd = nullptr;
  int bound = -1;  // the set's phase bound (the phase masks do not change either)
  bool take(int nx_, int M_) {
    nx = nx_;
    M = M_;
    v = Scratch<double>::fast_or_general(M);
    N = Scratch<double>::fast_or_general(nx, nx);
    b = Scratch<double>::fast_or_general(nx);
    x = Scratch<double>::fast_or_general(nx);
    xp = Scratch<double>::fast_or_general(nx);
    P = Scratch<double>::fast_or_general(nx, nx);
    used = Scratch<uint8_t>::fast_or_general(nx);
    mask = Scratch<char>::fast_or_general(nx);
    sats = Scratch<uint8_t>::fast_or_general(M);
    types = Scratch<uint8_t>::fast_or_general(M);
    lsq = Scratch<FilterLsqWork>::fast_or_general(1);
    if (nx >= kMaxParams + 1) prio = Scratch<double>::fast_or_general(nx);
    return v && N && b && x && xp && P && used && mask && sats && types && lsq &&
           (nx < kMaxParams + 1 || prio);
  }
};

enum class Pass { accepted, next, failed };

// Step 13: post-fit statistics of the accepted pass.
void post_fit(FtrFixInfo &t, TdfEpochStat &st, const ddobs &G, const UpdateWork &w, int n, double e) {
  int n01 = 0, n025 = 0, nlos = 0;
  bool consistent[NVX_DD_MAXSAT] = {};
  for (int q = 0; q < n; q++) {
    const int m = w.types[q];
    const int j = w.idx->ftr[w.sats[q]], de = w.idx->dd[w.sats[q]];
    const double lam = lambda_of(G, de, m);
    if (m > 4 || j < 0 || !(lam > 0.0)) continue;
    const double r = abs_d(w.v[q] / lam);
    n01 += r < 0.1;
    n025 += r < 0.25;
    ftrinfo &J = t.ftrinfo[j];
    if (r > 0.25 && r * lam > 3.0 * e) f::slot_flag(J, m) = 1;
    const int s = f::freq_of(J, m);
    if (s >= 0 && f::amb_fix_count(J, s) >= 2) {
      st.nhold++;
      if (r > 0.35) {
        f::slot_flag(J, m) = 1;
      } else {
        st.nholdok++;
        if (de >= 0) consistent[de] = true;
      }
    }
  }
  st.fr01 = n > 0 ? static_cast<double>(n01) / n : 0.0;
  st.fr025 = n > 0 ? static_cast<double>(n025) / n : 0.0;
  double los[3 * NVX_DD_MAXSAT];
  for (int e2 = 0; e2 < f::entries(G); e2++) {
    const int k = orbilink::sys_group(G.sd[e2].sys), r = k < 0 ? -1 : f::ref_of(G, k);
    if (!consistent[e2] || r < 0) continue;
    for (int a = 0; a < 3; a++) los[3 * nlos + a] = G.sd[e2].e[a] - G.sd[r].e[a];
    nlos++;
  }
  st.nlos = nlos;
  if (nlos >= 4) st.xsdop = getxsdop(los, nlos, 3);
}

// Step 12b: ionosphere-free rows of the entries whose two ambiguities are estimated, added to
// the normal equations N (nx x nx) and b at state x; touched states are flagged in `used`.
void add_if_rows(const FtrFixInfo &t, const ddobs &D, const double *x, double *N, double *b, uint8_t *used,
                 const SatIndex &at) {
  const int nx = t.nx, nd = f::entries(D);
  int pos[3];
  for (int a = 0; a < 3; a++) pos[a] = f::state_of(t, a);
  double h[NVX_TDF_MAXNX];
  int cols[5];
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int r = f::ref_of(D, k), sys = f::group_sys(k);
    if (r < 0) continue;
    const sdobs &R = D.sd[r];
    for (int m = 0; m < 4; m++) {
      int f1 = -1, f2 = -1;
      const int T = geteq_if(sys, m, &f1, &f2);
      if (T < 0 || f1 < 0 || f2 < 0 || f1 > 4 || f2 > 4) continue;
      if (sys == NVX_SYS_GAL && (T == 17 || T == 21)) continue;
      if (sys == NVX_SYS_GPS && (T == 16 || T == 17 || T == 20 || T == 21)) continue;
      if (sys == NVX_SYS_GLO && T != 14 && T != 18) continue;
      for (int e = 0; e < nd; e++) {
        const sdobs &E = D.sd[e];
        if (e == r || E.sys != sys || !((D.ddif[e] >> m) & 1u)) continue;
        const int j = at.ftr[E.sat];
        if (j < 0) continue;
        const ftrinfo &J = t.ftrinfo[j];
        if (f::slot_flag(J, f1) || f::slot_flag(J, f2)) continue;
        const int p1 = f::state_of(t, f::tdf_amb_id(j, f1)), p2 = f::state_of(t, f::tdf_amb_id(j, f2));
        const int s1 = f::freq_of(J, f1), s2 = f::freq_of(J, f2);
        const int e1 = f::fidx(E, f1), e2 = f::fidx(E, f2);
        const int i = E.ifslot[m], ir = R.ifslot[m];
        if (p1 < 0 || p2 < 0 || s1 < 0 || s2 < 0 || e1 < 0 || e2 < 0) continue;
        if (i < 0 || i >= NVX_SD_NIF || ir < 0 || ir >= NVX_SD_NIF || !(E.lam[e2] > 0.0)) continue;
        if (sys == NVX_SYS_GLO && (f::amb_fix_count(J, s1) < 2 || f::amb_fix_count(J, s2) < 2)) continue;
        const double N1 = f::amb_base(J, s1) + x[p1], N2 = f::amb_base(J, s2) + x[p2];
        const double c = E.lamif[i], kk = E.ifr[i];
        const double v = c * (N2 * E.lam[e1] / E.lam[e2] + R.Lif[ir] - N1 - E.Lif[i]) -
                         orbilink::tdf::range_term(R) + orbilink::tdf::range_term(E);
        if (abs_d(v) > kIfReject) continue;
        const double var = varerr_geoif_tdf(T, &E);
        if (!(var > 0.0)) continue;
        const double wgt = 1.0 / var;
        int nc = 0;
        for (int a = 0; a < 3; a++)
          if (pos[a] >= 0) h[pos[a]] = E.e[a] - R.e[a], cols[nc++] = pos[a];
        h[p1] = c;
        h[p2] = -c * kk;
        cols[nc++] = p1;
        cols[nc++] = p2;
        for (int q = 0; q < nc; q++) {
          const int ci = cols[q];
          used[ci] = 1;
          b[ci] += h[ci] * wgt * v;
          for (int u = 0; u < nc; u++) N[ci + cols[u] * nx] += h[ci] * wgt * h[cols[u]];
        }
      }
    }
  }
}

// One pass of step 12: 1 accepted, 0 next pass, -1 failed.
Pass run_pass(FtrFixInfo &t, UpdateWork &w, int p, double dttdf, int *n_out, double *e_out) {
  const int nx = t.nx;
  int n = 0, nsat = 0;
  // The equations read the entries in use and the header only, and only the distance update
  // changes the set: each pass starts from its own distances (the first finds them in place).
  if (p > 0) f::restore_distances(w.kept, *w.geo);
  if (!form_normal(&t, w.geo, t.x, w.N.get(), w.b.get(), w.v.get(), w.M, w.used.get(), w.sats.get(), w.types.get(),
                   &n, &nsat, 1, w.prio ? w.prio.get() : nullptr, w.entry_of_sd, w.bound))
    return Pass::failed;
  // Beyond 40 states the lowest-priority ambiguities leave the estimation; their equations
  // leave the normal equations too (kept, they would hold a float ambiguity as if known).
  if (nx >= kMaxParams + 1 && exclueMaxNumOutParam(&t, w.prio.get(), w.used.get(), kMaxParams, 1) &&
      !form_normal(&t, w.geo, t.x, w.N.get(), w.b.get(), w.v.get(), w.M, w.used.get(), w.sats.get(), w.types.get(),
                   &n, &nsat, 1, w.prio.get(), w.entry_of_sd, w.bound))
    return Pass::failed;
  if (abs_d(dttdf) >= kIfInterval) add_if_rows(t, *w.geo, t.x, w.N.get(), w.b.get(), w.used.get(), *w.idx);
  for (int i = 0; i < nx; i++) w.mask[i] = static_cast<char>(w.used[i] != 0);
  memcpy(w.P.get(), t.P, sizeof(double) * nx * nx);
  memset(w.x.get(), 0, sizeof(double) * nx);
  if (filter_lsq_fast(w.lsq.get(), nullptr, nullptr, w.x.get(), w.P.get(), w.N.get(), w.b.get(), nx, w.mask.get(),
                      1) != 0)
    return Pass::failed;
  for (int i = 0; i < nx; i++) w.xp[i] = t.x[i] + w.x[i];
  double pos[3];
  for (int a = 0; a < 3; a++) pos[a] = w.xp[f::state_of(t, a)];
  udddist(w.geo, pos, 2);
  n = form_eqs(t.ix, t.ftrinfo, &t.opt, count(t), nx, w.geo, w.xp.get(), w.v.get(), nullptr, nullptr, nullptr,
               w.sats.get(), w.types.get(), nullptr, 1, nullptr, w.entry_of_sd);
  *n_out = n;
  if (n < 1) return Pass::next;
  const double e = getrms(w.v.get(), n);
  *e_out = e;
  const int nn = n > 5 * NVX_DD_MAXSAT ? 5 * NVX_DD_MAXSAT : n;
  // The acceptance reads the largest magnitude only; the whole order is needed for exclusions.
  const double vmax = orbilink::tdf_filter::largest_magnitude(w.v.get(), nn);
  if (e < 0.1 && (p >= 2 || n < 5 || vmax < 2.0 * e || vmax < 0.02)) return Pass::accepted;
  if (e >= 0.1 && n < 5) return Pass::failed;
  int order[5 * NVX_DD_MAXSAT];
  getndingindex(w.v.get(), nn, order, 0, 1);
  const int k = static_cast<int>(0.2 * n + 0.5);
  for (int q = 0; q < k && q < nn; q++) exclude(t, w.idx->ftr[w.sats[order[q]]], w.types[order[q]]);
  return Pass::next;
}

// Steps 15 and 16: bookkeeping of the estimated slots and the position-only integer share.
void after_commit(FtrFixInfo &t, TdfEpochStat &st, UpdateWork &w, nvxlib_time now) {
  for (int j = 0; j < count(t); j++) {
    ftrinfo &J = t.ftrinfo[j];
    bool any = false;
    for (int m = 0; m < 5; m++) {
      const int s = f::freq_of(J, m);
      if (s < 0) continue;
      const int p = f::state_of(t, f::tdf_amb_id(j, m));
      if (p < 0) {
        f::amb_update_time(J, s) = nvxlib_time{};
        continue;
      }
      any = true;
      if (f::amb_fix_count(J, s) < 1) f::amb_fix_count(J, s) = 1;
      f::amb_update_time(J, s) = now;
      st.namb++;
      if (abs_d(floor(t.x[p] + 0.5) - t.x[p]) < 0.2) st.nint++;
    }
    if (t.opt.ionoopt == kIonoEstimated) {
      if (f::state_of(t, f::tdf_iono_id(j)) >= 0) {
        J.ionolock = 1;
        J.ionotime = now;
      } else if (!any) {
        J.ionolock = 0;
        J.ionotime = nvxlib_time{};
      }
    }
    if (t.opt.tropopt == kTropEstimated) {
      if (f::state_of(t, f::tdf_trop_id(j)) >= 0) {
        J.tropmark = 1;
        J.troptime = now;
      } else if (!any) {
        J.tropmark = 0;
        J.troptime = nvxlib_time{};
      }
    }
  }
  clear_exclusions(t);
  // Position-only residuals: every other state 0.
  for (int i = 0; i < t.nx; i++) w.xp[i] = 0.0;
  double pos[3];
  for (int a = 0; a < 3; a++) w.xp[f::state_of(t, a)] = pos[a] = t.x[f::state_of(t, a)];
  udddist(w.geo, pos, 2);
  const int n = form_eqs(t.ix, t.ftrinfo, &t.opt, count(t), t.nx, w.geo, w.xp.get(), w.v.get(), nullptr, nullptr,
                         nullptr, w.sats.get(), w.types.get(), nullptr, 0, nullptr, w.entry_of_sd);
  int nin = 0;
  for (int q = 0; q < n; q++) {
    const double lam = lambda_of(*w.geo, w.idx->dd[w.sats[q]], w.types[q]);
    if (!(lam > 0.0)) continue;
    const double r = abs_d(w.v[q] / lam);
    nin += abs_d(floor(r + 0.5) - r) < 0.25;
  }
  st.frint = n > 0 ? static_cast<double>(nin) / n : 0.0;
}

// Step 12 to 14 with the epoch's lookups of the entries (at, sd_entry) and the set's phase bound
// (negative: found here); 1 accepted, 0 failed (the caller re-initialises), -1 no update (too
// few states or equations), -2 no work memory.
int update(FtrFixInfo &t, TdfEpochStat &st, ddobs &D, nvxlib_time now, double dttdf, const SatIndex &at,
           const int *sd_entry, int bound) {
  if (t.nx < 3) return -1;
  const int ny = getnymax_fd(&t, &D, 1, 0);
  if (ny < 4) return -1;
  if (bound < 0) bound = phase_bound(D);
  UpdateWork w;
  if (!w.take(t.nx, bound > ny ? bound : ny)) return -2;
  w.bound = bound;
  // The passes work on D itself, which has its own distances back whichever way the update ends.
  w.geo = &D;
  f::keep_distances(D, w.kept);
  w.idx = &at;
  w.entry_of_sd = sd_entry;
  struct PutBack {
    const f::KeptDistances &k;
    ddobs &d;
    ~PutBack() { f::restore_distances(k, d); }
  } put_back{w.kept, D};
  clear_exclusions(t);
  int n = 0;
  double e = 0.0;
  Pass r = Pass::next;
  for (int p = 0; p < 3 && r == Pass::next; p++) r = run_pass(t, w, p, dttdf, &n, &e);
  if (r != Pass::accepted) return 0;
  post_fit(t, st, *w.geo, w, n, e);
  memcpy(t.x, w.xp.get(), sizeof(double) * t.nx);
  memcpy(t.P, w.P.get(), sizeof(double) * t.nx * t.nx);
  int ids[NVX_SHRINK_MAXIDS], nids = 0;
  for (int id = 3; id < t.maxind && nids < NVX_SHRINK_MAXIDS; id++) {
    const int p = f::state_of(t, id);
    if (p >= 0 && !w.used[p]) ids[nids++] = id;
  }
  if (nids > 0) {
    int nx = t.nx;
    if (ShrinkParamList(ids, nids, t.maxind, t.ix, t.x, t.P, nullptr, &nx) != 0) return 0;
    t.nx = nx;
  }
  st.rms = e;
  t.rmsstore = e;
  after_commit(t, st, w, now);
  return 1;
}

}  // namespace

extern "C" {

int reinittdffilter_lite_inner(FtrFixInfo *ftr, int i) {
  if (!ftr || !ftr->ftrinfo || !ftr->ix) return 1;
  orbilink::tdf_filter::drop_entry(*ftr, i, count(*ftr));
  return 1;
}

int reinittdffilter_lite(FtrFixInfo *ftr, nvxlib_time t, int i) {
  if (!ftr) return 1;
  if (i == -1) {
    forget_all(*ftr);
    mark_datum(*ftr, t, -1);
  } else if (i >= 0 && i < count(*ftr) && ftr->ftrinfo) {
    const int sat = ftr->ftrinfo[i].sat;
    reinittdffilter_lite_inner(ftr, i);
    ftr->nftr--;
    mark_datum(*ftr, t, sat);
  }
  return 1;
}

int reinittdffilter_lite_black(FtrFixInfo *ftr, nvxlib_time t) {
  reinittdffilter_lite(ftr, t, -1);
  if (ftr) mark_datum(*ftr, t, -1);
  return 1;
}

int reinittdffilter(FtrFixInfo *ftr, const FtrFixInfo_Sim *sim) {
  if (!ftr || !sim || !sim->dd) return 0;
  TdfFilterExt *ext = GetTdfFilterExt(ftr);
  ftr->ttdf = nvxlib_time{};
  // The states in use are cleared: the restart keeps the position states only, and a state added
  // later has its value and its row and column of P cleared as it is added.
  const size_t nx = static_cast<size_t>(ftr->nx < 0 ? 0 : (ftr->nx > ftr->maxnx ? ftr->maxnx : ftr->nx));
  if (ftr->x) memset(ftr->x, 0, sizeof(double) * nx);
  if (ftr->P) memset(ftr->P, 0, sizeof(double) * nx * nx);
  ftr->stat = 0;
  ftr->rmsstore = 0.0;
  forget_all(*ftr);
  for (int k = 0; k < NVX_DD_NGROUP; k++) ftr->refsatno[k] = ftr->refsat[k] = 0;
  ftr->glorefsat = 0;
  ftr->globias[0] = ftr->globias[1] = 0.0;
  ftr->globiasok[0] = ftr->globiasok[1] = 0;
  orbilink::filter::copy_in_use(*sim->dd, ftr->dd);
  for (int e = 0; e < f::entries(ftr->dd); e++)
    for (int k = 0; k < NVX_SD_NFREQ; k++) {
      ftr->dd.sd[e].slip[k] = 0;
      ftr->dd.sd[e].sliptime[k] = nvxlib_time{};
    }
  memset(&ftr->solb, 0, sizeof ftr->solb);
  if (ext) {
    ext->drms = sim->err;
    ext->denv = sim->env;
    const int d = sim->npos;
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++) ext->dcov[3 * a + b] = sim->cov && d >= 3 ? sim->cov[a * d + b] : 0.0;
  }
  return 1;
}

}  // extern "C"

namespace {

int form_eqs(const int16_t *ix, ftrinfo *sats, const ftropt *opt, int n, int nx, const ddobs *dd, const double *x,
             double *v, double *H, double *W, uint8_t *used, uint8_t *satlist, uint8_t *types, int *nsatused,
             uint8_t reject, double *prio, const int *sd_entry, RowCols *cols) {
  if (nsatused) *nsatused = 0;
  if (!ix || !sats || !opt || !dd || !x || !v || nx < 3) return 0;
  auto state = [&](int id) { const int p = ix[id]; return p >= 0 && p < nx ? p : -1; };
  const int nd = f::entries(*dd);
  int m = 0, nuse = 0;
  bool entry_used[NVX_DD_MAXSAT] = {};
  if (used) memset(used, 0, nx);
  // The filter entry of each set entry: the last one of its satellite (-1 none), looked up once
  // instead of for every frequency.
  int own[NVX_DD_MAXSAT];
  const int *entry_of_sd = sd_entry;
  if (!entry_of_sd) {
    orbilink::tdf_filter::sd_entries(sats, n, *dd, own);
    entry_of_sd = own;
  }
  // The entries of each group that can form equations (not the group's reference, with a filter
  // entry), in their order: listed once instead of passed over for every frequency.
  int16_t members[NVX_DD_NGROUP][NVX_DD_MAXSAT];
  int nmembers[NVX_DD_NGROUP] = {};
  for (int e = 0; e < nd; e++) {
    const int k = orbilink::sys_group(dd->sd[e].sys);
    if (k < 0 || e == f::ref_of(*dd, k) || entry_of_sd[e] < 0) continue;
    members[k][nmembers[k]++] = static_cast<int16_t>(e);
  }
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int r = f::ref_of(*dd, k), sys = f::group_sys(k);
    if (r < 0) continue;
    const sdobs &R = dd->sd[r];
    for (int fq = 0; fq <= max_phase_freq(sys); fq++) {
      for (int u = 0; u < nmembers[k]; u++) {
        const int e = members[k][u];
        const sdobs &E = dd->sd[e];
        const int j = entry_of_sd[e];
        ftrinfo &J = sats[j];
        const int se = f::fidx(E, fq), sr = f::fidx(R, fq), s = f::freq_of(J, fq);
        if (se < 0 || sr < 0 || s < 0 || f::slot_flag(J, fq) || !phase_ok(*dd, e, fq)) continue;
        const int pa = state(f::tdf_amb_id(j, fq));
        if (pa < 0 || (sys == NVX_SYS_GLO && f::amb_fix_count(J, s) <= 1)) continue;
        const int pi = state(f::tdf_iono_id(j)), pt = state(f::tdf_trop_id(j));
        if ((opt->tropopt == kTropEstimated && pt < 0) || (opt->ionoopt == kIonoEstimated && pi < 0)) continue;
        const double lam = E.lam[se];
        if (!(lam > 0.0)) continue;
        const double gr = orbilink::tdf::range_term(R), ge = orbilink::tdf::range_term(E);
        double val = sys == NVX_SYS_GLO
                         ? R.lam[sr] * R.L[sr] - lam * E.L[se] - gr + ge
                         : lam * (R.L[sr] - E.L[se] - f::amb_base(J, s) - f::slipsum0(J, s) - x[pa]) - gr + ge;
        if (opt->ionoopt == kIonoEstimated) val += x[pi] * E.ionr[se];
        if (opt->tropopt == kTropEstimated) val -= x[pt];
        if (reject && abs_d(val / lam) > kRejectCycles) continue;
        v[m] = val;
        if (W) W[m] = 1.0 / varerr_geopure_tdf(fq, &E);
        if (H) {
          double *h = H + static_cast<size_t>(m) * nx;
          memset(h, 0, sizeof(double) * nx);
          RowCols *rc = cols && m < kRowRoom ? &cols[m] : nullptr;
          if (rc) rc->n = 0;
          for (int a = 0; a < 3; a++) {
            const int pp = state(a);
            if (pp >= 0) h[pp] = E.e[a] - R.e[a];
            if (rc && pp >= 0) rc->c[rc->n++] = static_cast<int16_t>(pp);
          }
          h[pa] = lam;
          if (rc) rc->c[rc->n++] = static_cast<int16_t>(pa);
          if (opt->ionoopt == kIonoEstimated) h[pi] = -E.ionr[se];
          if (rc && opt->ionoopt == kIonoEstimated) rc->c[rc->n++] = static_cast<int16_t>(pi);
          if (opt->tropopt == kTropEstimated) h[pt] = 1.0;
          if (rc && opt->tropopt == kTropEstimated) rc->c[rc->n++] = static_cast<int16_t>(pt);
        }
        if (used) {
          for (int a = 0; a < 3; a++)
            if (state(a) >= 0) used[state(a)] = 1;
          used[pa] = 1;
          if (opt->ionoopt == kIonoEstimated) used[pi] = 1;
          if (opt->tropopt == kTropEstimated) used[pt] = 1;
        }
        if (prio) prio[pa] = E.elr * 1000.0 + E.snrr[se] + (f::amb_fix_count(J, s) >= 2 ? 10000.0 : 0.0);
        if (satlist) satlist[m] = static_cast<uint8_t>(E.sat);
        if (types) types[m] = static_cast<uint8_t>(fq);
        if (!entry_used[e]) nuse++;
        entry_used[e] = true;
        m++;
      }
    }
  }
  if (nsatused) *nsatused = nuse;
  return m;
}

int form_normal(FtrFixInfo *ftr, const ddobs *dd, const double *x, double *N, double *b, double *v, int M,
                uint8_t *used, uint8_t *satlist, uint8_t *types, int *n, int *nsat, uint8_t reject, double *prio,
                const int *sd_entry, int bound) {
  if (n) *n = 0;
  if (nsat) *nsat = 0;
  if (!ftr || !dd || !x || !N || !b || !v || M < 1) return 0;
  const int nx = ftr->nx;
  if ((bound < 0 ? phase_bound(*dd) : bound) > M) return 0;
  auto H = Scratch<double>::fast_or_general(M, nx);
  auto W = Scratch<double>::fast_or_general(M);
  if (!H || !W) return 0;
  int ns = 0;
  RowCols cols[kRowRoom];
  const int m = form_eqs(ftr->ix, ftr->ftrinfo, &ftr->opt, count(*ftr), nx, dd, x, v, H.get(), W.get(), used,
                         satlist, types, &ns, reject, prio, sd_entry, cols);
  if (n) *n = m;
  if (nsat) *nsat = ns;
  if (m <= 3 || ns <= 3) return 0;
  memset(N, 0, sizeof(double) * nx * nx);
  memset(b, 0, sizeof(double) * nx);
  // A row touches a few states: its zero elements add nothing. N starts at +0 and so is never
  // -0, and with h[i]*W[q] finite a zero h[j] adds a signed zero, which leaves N as it is: only
  // the non-zero elements are formed, in the same order (every element beyond the list's room or
  // where h[i]*W[q] is not finite). The non-zero elements are found among the states the row was
  // written at (searched for in the whole row beyond the room of the lists).
  int nz[NVX_TDF_MAXNX];
  const bool listed = nx <= NVX_TDF_MAXNX, by_cols = m <= kRowRoom;
  for (int q = 0; q < m; q++) {
    const double *h = H.get() + static_cast<size_t>(q) * nx;
    if (!listed) {
      for (int i = 0; i < nx; i++) {
        if (h[i] == 0.0) continue;
        const double hw = h[i] * W[q];
        b[i] += hw * v[q];
        for (int j = 0; j < nx; j++) N[i + j * nx] += hw * h[j];
      }
      continue;
    }
    int c = 0;
    if (by_cols) {
      c = row_nonzeros(cols[q], h, nz);
    } else {
      for (int i = 0; i < nx; i++)
        if (h[i] != 0.0) nz[c++] = i;
    }
    for (int a = 0; a < c; a++) {
      const int i = nz[a];
      const double hw = h[i] * W[q];
      b[i] += hw * v[q];
      if (std::isfinite(hw)) {
        for (int e = 0; e < c; e++) N[i + nz[e] * nx] += hw * h[nz[e]];
      } else {
        for (int j = 0; j < nx; j++) N[i + j * nx] += hw * h[j];
      }
    }
  }
  return 1;
}

}  // namespace

extern "C" {

int formtdfeq_as(const int16_t *ix, ftrinfo *sats, const ftropt *opt, int n, int nx, const ddobs *dd, const double *x,
                 double *v, double *H, double *W, uint8_t *used, uint8_t *satlist, uint8_t *types, int *nsatused,
                 uint8_t reject, double *prio) {
  return form_eqs(ix, sats, opt, n, nx, dd, x, v, H, W, used, satlist, types, nsatused, reject, prio, nullptr);
}

int formtdfnormal_as(FtrFixInfo *ftr, const ddobs *dd, const double *x, double *N, double *b, double *v, int M,
                     uint8_t *used, uint8_t *satlist, uint8_t *types, int *n, int *nsat, uint8_t reject,
                     double *prio) {
  return form_normal(ftr, dd, x, N, b, v, M, used, satlist, types, n, nsat, reject, prio, nullptr, -1);
}

int tdffilter_tdf_pro_lsq(FtrFixInfo *ftr, ddobs *cur, const DiffMovModel *model, ftrpred *pred, Ssatlist *list,
                          uint8_t mode) {
  (void)pred;  // the adjustment does not read it
  return orbilink::tdf_filter::carry_lsq(ftr, cur, model, list, mode, true);
}

int tdffilter_tdf_pro(FtrFixInfo *ftr, ddobs *cur, void *ignored, const double *pcov, const double *dcov_in,
                      const DiffMovModel *model, ftrpred *pred, nvxlib_ekf_state *ekf) {
  (void)ignored;
  TdfFilterExt *ext = ftr ? GetTdfFilterExt(ftr) : nullptr;
  if (ext) ext->ncarried = 0;
  if (!ftr || !cur || !ftr->ftrinfo || !ftr->ix || !ftr->x || !ftr->P) return 0;
  const nvxlib_time now = cur->time;
  ftr->stat = 4;
  auto Dbuf = Scratch<ddobs>::fast_or_general(1);
  if (!Dbuf) return 0;
  ddobs &D = *Dbuf.get();
  // The set is formed in its header, cleared here, and in its entries below its count, each
  // written whole by the forming (a copy of the current entry); those beyond are read by no one.
  memset(reinterpret_cast<char *>(&D) + offsetof(ddobs, rr), 0, sizeof D - offsetof(ddobs, rr));
  if (formtdfddobs_as(&ftr->dd, cur, &D) <= 3) {
    reinittdffilter_lite(ftr, now, -1);
    return 0;
  }
  if (ext) ext->dttdf = timediff(now, ftr->dd.time);
  chrefsat_as(ftr, &D);
  // From here on the set's entries do not change; the filter's change as the entries absent from
  // the set leave, and then only as new ones join at the end (they enter the index as they join).
  // The rest changes states, slots and flags only. The satellites' entries and the filter entry
  // of each set entry are looked up once, and so is the set's phase bound.
  SatIndex at;
  at.build_set(D);
  for (int i = 0; i < count(*ftr);) {
    if (at.set_entry(ftr->ftrinfo[i].sat) < 0) reinittdffilter_lite(ftr, now, i);
    else i++;
  }
  at.build_filter(*ftr);
  align_entries(*ftr, D, now, at);
  int sd_entry[NVX_DD_MAXSAT];
  orbilink::tdf_filter::sd_entries(ftr->ftrinfo, count(*ftr), D, sd_entry);
  int bound = -1;
  remove_params(*ftr, D, at);
  add_params(*ftr, D, at);
  restart_atmosphere(*ftr, now);
  position_prior(*ftr, *cur, pcov);
  hold_fixed(*ftr, D, at);
  TdfEpochStat scratch_st{};
  TdfEpochStat &st = ext ? ext->st : scratch_st;
  if (orbilink::prefit_repair_on() && st.ddstat == 1) {
    const int M = bound = phase_bound(D);
    auto v = Scratch<double>::fast_or_general(M > 0 ? M : 1);
    auto s = Scratch<uint8_t>::fast_or_general(M > 0 ? M : 1);
    auto ty = Scratch<uint8_t>::fast_or_general(M > 0 ? M : 1);
    if (v && s && ty) prefit_repair(*ftr, D, now, M, v.get(), s.get(), ty.get(), at, sd_entry);
    else clear_exclusions(*ftr);
  }
  if (ext && st.tstat == 1) {
    ext->st_fix = st;
    ext->t_fix = ftr->ttdf;
  }
  st = TdfEpochStat{};
  st.ddstat = cur->diststat;
  if (dcov_in) memcpy(st.dcov_in, dcov_in, sizeof st.dcov_in);
  memcpy(st.tdfpos, D.rr, sizeof st.tdfpos);
  const int r = update(*ftr, st, D, now, ext ? ext->dttdf : 0.0, at, sd_entry, bound);
  if (ext) ext->ncarried = r == 0 ? 0 : count(*ftr);
  if (r == -2) return 0;  // no work memory: nothing updated, nothing stamped
  // The epoch is stamped whether or not an update ran, so that the next epoch's gap is measured
  // from this one; without an update what was prepared stays.
  ftr->ttdf = now;
  if (ext) ext->ttdf2 = now;
  if (r < 0) {
    st.tstat = ftr->stat2;
    return 0;
  }
  int accepted = 0;
  if (r == 0) {
    reinittdffilter_lite(ftr, now, -1);
  } else {
    accepted = 1;
    double pv = 0.0;
    for (int a = 0; a < 3; a++) {
      const int p = f::state_of(*ftr, a);
      pv += ftr->P[p + p * ftr->nx];
    }
    st.posvar = pv;
    if (!(ext && ext->skipfix)) {
      if (GoToFix_Sim(ftr, &D, cur, pred, model, nullptr, ekf) == 0) reinittdffilter_lite(ftr, now, -1);
    }
  }
  st.tstat = ftr->stat2;
  return accepted;
}

}  // extern "C"

namespace orbilink::tdf_filter {

int carry_lsq(FtrFixInfo *ftr, ddobs *cur, const DiffMovModel *model, Ssatlist *list, uint8_t mode, bool whole) {
  if (!ftr || !cur) return 1;
  TdfFilterExt *ext = GetTdfFilterExt(ftr);
  memset(&ftr->solb, 0, sizeof ftr->solb);
  const double *dcov = ext ? ext->dcov : nullptr;
  const double drms = ext ? ext->drms : 0.0;
  if (abs_d(timediff(cur->time, ftr->dd.time)) < 1e-12) {
    cur->tdf.stat = 1;
    getcmprsol_pure(cur, ftr->dd.rr, dcov, cur->rb, 1, mode, &ftr->solb, drms);
    cur->tdf.tt = 0.0;
    cur->tdf.n = 0;
    return 1;
  }
  orbilink::tdf::AdjustRoom room;  // not cleared: see tdfprocess_in
  orbilink::tdf::tdfprocess_in(&room, list, model, mode, &ftr->dd, cur, orbilink::tdf_robust_iter(), 0, 0, whole);
  if (cur->tdf.stat != 0) {
    getcmprsol_pure(cur, ftr->dd.rr, dcov, cur->rb, 1, mode, &ftr->solb, drms);
    cur->tdf.tt = timediff(cur->tdf.tdftime, ftr->dd.tdf.tdftime);
    cur->tdf.n = cur->tdf.ns;
  }
  return 1;
}

}  // namespace orbilink::tdf_filter
