// Ambiguity states of the float filter: time update, initial values and variances, geometric
// misfits and their screening, slip marking and wide-lane / ambiguity averages.
#include "rtk/states/ambiguity.h"

#include <math.h>
#include <string.h>

#include "base/models/combinations.h"
#include "base/models/wavelengths.h"
#include "base/records/strategy.h"
#include "base/time/time.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/upkeep.h"
#include "rtk/states/entries.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace s = orbilink::states;
namespace f = orbilink::filter;

namespace {

constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;
constexpr double kAmbJump = 150.0;     // cycles between the state and a new estimate
constexpr double kAmbStale = 120.0;    // s without a measurement update
constexpr double kAvgJump = 30.0;      // cycles between a value and its running average
constexpr double kAvgStale = 180.0;    // s without a value
// The cap fits the 8-bit counters. Once it is reached, each new value weighs 1/250, so the average
// keeps following slow changes.
constexpr int kAvgMaxCount = 250;
constexpr int kGloGroup = 2;

// Slip, jump and stale lead to a full re-initialisation; the two graded slips keep the state's
// value and only reset its variance.
enum Reason { kKeep = 0, kSlip = 1, kJump = 2, kStale = 3, kSlipSmall = 5, kSlipLarge = 6 };

// Slot k present (stored) in both records.
bool both_have(const sdobs &a, const sdobs &b, int k) { return f::fidx(a, k) >= 0 && f::fidx(b, k) >= 0; }

// Returns 0.0 for a slot that is not stored, so callers that must tell this from a real zero check
// the slot first.
double estimate(const sdobs &x, int k) {
  const int d = f::fidx(x, k);
  return d < 0 ? 0.0 : x.amb0[d];
}

// SNR factor of the initial variance (integer dB-Hz).
double snr_factor(int snr) {
  if (snr <= 24) return 2.0;
  if (snr <= 37) return 2.0 - (snr - 25) / 13.0;
  if (snr <= 59) return 1.0 - (snr - 38) * 0.4 / 11.0;
  return 0.2;
}

// Elevation factor, e in degrees.
double elev_factor(double e) {
  if (e < 10.0) return 4.0;
  if (e < 30.0) return 5.0 - e / 10.0;
  if (e < 60.0) return 3.0 - e / 30.0;
  return 2.2 - e / 50.0;
}

// Code-consistency of the group: mean and deviation of |dP - drho| of the other entries.
void code_spread(const ddobs &dd, int self, int ref, double *mean, double *dev) {
  double v[NVX_DD_MAXSAT];
  int n = 0;
  const sdobs &r = dd.sd[ref];
  const int ne = f::entries(dd);
  for (int j = 0; j < ne && n < NVX_DD_MAXSAT; j++) {
    const sdobs &o = dd.sd[j];
    if (j == self || o.sys != dd.sd[self].sys) continue;
    for (int k = 0; k < 5; k++) {
      if (!both_have(o, r, k)) continue;
      v[n++] = fabs(r.P[f::fidx(r, k)] - o.P[f::fidx(o, k)] - r.rho + o.rho);
      // One value per satellite, from the first slot shared with the reference, so satellites with
      // many signals do not dominate the statistics.
      break;
    }
  }
  *mean = avg_std(v, n, dev);
}

double rough_bias(const FtrFixInfo &ftr, const sdobs &e, const sdobs &r, int k, double amb) {
  if (!both_have(e, r, k)) return 0.0;
  return getAmbInitRoughBias(amb, ftr.opt.gloifbopt, ftr.opt.glocoef, &e, &r, ftr.globias, k, ftr.idbase);
}

// Re-initialisation of slot k of entry ei against set entry i and its reference r.
void reinit_slot(FtrFixInfo &ftr, const ddobs &dd, int ei, int i, int r, int k) {
  ftrinfo &fe = ftr.ftrinfo[ei];
  const sdobs &e = dd.sd[i], &ref = dd.sd[r];
  const int d = s::sub_of(fe, k);
  if (d < 0) return;
  const double b = both_have(e, ref, k) ? rough_bias(ftr, e, ref, k, estimate(ref, k) - estimate(e, k)) : 0.0;
  fe.roughbias[d] = static_cast<int32_t>(s::round_int(b));
  double var = NVX_AMB_VAR0;
  const double v = InitAmbVar(&ftr, 0, &dd, e.sat, k, &var);
  reintddamb(&ftr, ei, k, v, var);
}

// Hands out the combination sub-indices whose two slots have sub-indices.
void give_comb_indices(ftrinfo &fe) {
  for (int c = 0; c < 5; c++) {
    int a = -1, b = -1;
    if (geteq_nw(fe.sys, c, &a, &b) < 0 || s::sub_of(fe, a) < 0 || s::sub_of(fe, b) < 0) continue;
    if (fe.combidx[c] >= 0 || fe.ncomb >= fe.maxcomb || fe.ncomb >= NVX_FTR_NCOMB) continue;
    fe.combidx[c] = fe.ncomb++;
  }
}

// Numbers are handed out in order of first appearance and kept from then on. False means that the
// entry has no room, and the callers then skip the slot.
bool give_slot_index(ftrinfo &fe, int k) {
  if (fe.slotidx[k] >= 0) return s::sub_of(fe, k) >= 0;
  if (fe.nslot >= fe.maxslot || fe.nslot >= NVX_FTR_NAMB) return false;
  fe.slotidx[k] = fe.nslot++;
  return true;
}

// Step 1: entries whose satellite left the set. A system absent from the whole set (no
// reference of its group: the base sent that system's message late or not at all this second)
// keeps its entries, so one lost message does not reset the other systems' states.
void drop_lost_satellites(FtrFixInfo &ftr, const ddobs &dd) {
  for (int i = 0; i < s::entry_count(ftr);) {
    const int g = orbilink::sys_group(ftr.ftrinfo[i].sys);
    // After a removal `i` stays put, because another entry may now stand in that place and has to
    // be tested too.
    if ((g < 0 || f::ref_of(dd, g) >= 0) && s::dd_entry_of(dd, ftr.ftrinfo[i].sat) < 0)
      s::remove_entry(ftr, i);
    else
      i++;
  }
}

// Step 2: the integer single-difference bias of the GLONASS reference per slot 0, 1.
void renew_glonass_bias(FtrFixInfo &ftr, ddobs &dd) {
  const int r = f::ref_of(dd, kGloGroup);
  if (r < 0) return;
  sdobs &ref = dd.sd[r];
  for (int k = 0; k < 2; k++) {
    if (f::fidx(ref, k) < 0) {
      ftr.globias[k] = 0.0;
      ftr.globiasok[k] = 0;
      continue;
    }
    const double est = estimate(ref, k);
    const bool renew = f::slip_of(ref, k) != 0 || ref.prn != ftr.glorefsat || fabs(ftr.globias[k] - est) > kAmbJump ||
                       ftr.globiasok[k] == 0;
    if (!renew) continue;
    if (s::phase_bit(ref.flags, k)) {
      ftr.globias[k] = s::round_int(est);
      // Marking the reference as slipped carries the change on: update_tracked() sees it and
      // resets the ambiguities formed against this slot, which would otherwise still contain the
      // old integer.
      f::set_slip(ref, k, 1);
      ftr.globiasok[k] = 1;
    } else {
      ftr.globias[k] = 0.0;
      ftr.globiasok[k] = 0;
    }
  }
  // Stored after the loop, so that both slots still see a change of reference.
  ftr.glorefsat = ref.prn;
}

// Step 3 for one tracked satellite: sub-indices, new states and the reason of a reset.
void update_tracked(FtrFixInfo &ftr, const ddobs &dd, int ei, int i, int r) {
  ftrinfo &fe = ftr.ftrinfo[ei];
  const sdobs &e = dd.sd[i], &ref = dd.sd[r];
  int reason[5] = {kKeep, kKeep, kKeep, kKeep, kKeep};
  for (int k = 0; k < 5; k++) {
    if (!both_have(e, ref, k) || !give_slot_index(fe, k)) continue;
    if (!s::phase_bit(dd.ddflags[i], k)) continue;
    const int d = s::sub_of(fe, k);
    double var = NVX_AMB_VAR0;
    const double v = InitAmbVar(&ftr, 0, &dd, e.sat, k, &var);
    const int id = f::amb_id(ftr.idbase, ei, k);
    if (f::state_of(ftr, id) < 0 && expandx(&ftr, id) == 0) {
      const int pos = f::state_of(ftr, id);
      if (pos >= 0) initx_ex(&ftr, pos, 0.0, var);
      // The integer goes into the offset and the state starts at zero, so the state holds only a
      // small remainder and the jump test below sees no difference.
      f::amb_base(fe, d) = s::round_int(v);
    }
    const int se = f::slip_of(e, k), sr = f::slip_of(ref, k);
    if (se == 1 || sr != 0) reason[k] = kSlip;
    if (se == 2) reason[k] = kSlipLarge;
    if (se == 3) reason[k] = kSlipSmall;
    const int pos = f::state_of(ftr, id);
    // Offset and state together form the ambiguity: 1200 + 0.3 against a new estimate of 1400
    // differs by 199.7 cycles and counts as a jump.
    if (pos >= 0 && fabs(ftr.x[pos] + f::amb_base(fe, d) - v) > kAmbJump) reason[k] = kJump;
    if (timediff(dd.time, f::amb_update_time(fe, d)) > kAmbStale) reason[k] = kStale;
    fe.seentime[d] = dd.time;
  }
  give_comb_indices(fe);
  for (int k = 0; k < 5; k++) {
    const int pos = s::amb_state(ftr, ei, k);
    if (pos < 0 || reason[k] == kKeep || !s::phase_bit(dd.ddflags[i], k)) continue;
    // For these slips the present value remains the best guess, so only the variance is set, to
    // 0.125 or 0.5 cycles squared.
    if (reason[k] == kSlipSmall || reason[k] == kSlipLarge)
      initx_ex(&ftr, pos, ftr.x[pos], reason[k] == kSlipSmall ? 0.125 : 0.5);
    else
      reinit_slot(ftr, dd, ei, i, r, k);
  }
}

// Step 3 for a satellite new to the filter: a fresh entry at the end.
void add_entry(FtrFixInfo &ftr, const ddobs &dd, int i, int r) {
  const int n = s::entry_count(ftr);
  if (n >= s::entry_capacity(ftr)) return;
  // State ids depend on the entry number, so anything still stored under this number is removed
  // before another satellite takes it over.
  for (int j = 0; j < s::kIdsPerEntry; j++) shrinkx(&ftr, s::entry_id(ftr, n, j), nullptr);
  ftrinfo &fe = ftr.ftrinfo[n];
  const sdobs &e = dd.sd[i], &ref = dd.sd[r];
  nvxlib_init_ftrinfo(&fe);
  fe.sat = e.sat;
  fe.prn = e.prn;
  fe.sys = e.sys;
  for (int k = 0; k < 5; k++) {
    if (!both_have(e, ref, k) || !s::phase_bit(dd.ddflags[i], k) || !give_slot_index(fe, k)) continue;
    const int d = s::sub_of(fe, k);
    fe.roughbias[d] = static_cast<int32_t>(s::round_int(rough_bias(ftr, e, ref, k, estimate(ref, k) - estimate(e, k))));
    double var = NVX_AMB_VAR0;
    f::amb_base(fe, d) = s::round_int(InitAmbVar(&ftr, 0, &dd, e.sat, k, &var));
    fe.seentime[d] = dd.time;
  }
  give_comb_indices(fe);
  ftr.nftr = n + 1;
}

// Updates the tracked satellites first and appends the new ones afterwards. A group without a
// reference is left untouched, because no double difference can be formed for it.
void update_group(FtrFixInfo &ftr, ddobs &dd, int g) {
  const int r = f::ref_of(dd, g);
  if (r < 0) return;
  const int sys = f::group_sys(g);
  int fresh[NVX_DD_MAXSAT], nfresh = 0;
  const int ne = f::entries(dd);
  for (int i = 0; i < ne; i++) {
    if (i == r || dd.sd[i].sys != sys) continue;
    const int ei = s::find_entry(ftr, dd.sd[i].sat);
    if (ei < 0)
      fresh[nfresh++] = i;
    else
      update_tracked(ftr, dd, ei, i, r);
  }
  if (nfresh == 0) return;
  ftr.refsat[g] = dd.sd[r].prn;
  ftr.refsatno[g] = dd.sd[r].sat;
  for (int j = 0; j < nfresh; j++) add_entry(ftr, dd, fresh[j], r);
}

// Whether set entry i is its group's reference (or has no group reference).
bool is_reference(const ddobs &dd, int i) {
  // Callers skip entries for which this is true, so after the test they can use the group's
  // reference index without checking it again.
  const int g = f::sys_group(dd.sd[i].sys);
  return g < 0 || f::ref_of(dd, g) == i || f::ref_of(dd, g) < 0;
}

// Step 4: slots that lost their double-difference phase.
void drop_slots(FtrFixInfo &ftr, const ddobs &dd) {
  const int ne = f::entries(dd);
  for (int i = 0; i < ne; i++) {
    if (is_reference(dd, i)) continue;
    const int ei = s::find_entry(ftr, dd.sd[i].sat);
    if (ei < 0) continue;
    for (int k = 0; k < 5; k++)
      if (!s::phase_bit(dd.ddflags[i], k)) shrinkx(&ftr, f::amb_id(ftr.idbase, ei, k), nullptr);
  }
}

// Step 5: states of slots that gained phase, added in one covariance re-layout.
void add_states(FtrFixInfo &ftr, const ddobs &dd) {
  int pos[NVX_DD_MAXSAT * 5];
  double var[NVX_DD_MAXSAT * 5];
  int nnew = 0;
  const int nx_before = ftr.nx;
  const int ne = f::entries(dd);
  for (int i = 0; i < ne; i++) {
    if (is_reference(dd, i)) continue;
    const int ei = s::find_entry(ftr, dd.sd[i].sat);
    if (ei < 0) continue;
    ftrinfo &fe = ftr.ftrinfo[ei];
    for (int k = 0; k < 5; k++) {
      const int d = s::sub_of(fe, k), id = f::amb_id(ftr.idbase, ei, k);
      if (d < 0 || !s::phase_bit(dd.ddflags[i], k) || f::state_of(ftr, id) >= 0) continue;
      if (expandx_index(&ftr, id) != 0 || f::state_of(ftr, id) < 0) continue;
      double v = NVX_AMB_VAR0;
      f::amb_base(fe, d) = s::round_int(InitAmbVar(&ftr, 0, &dd, dd.sd[i].sat, k, &v));
      ftr.x[f::state_of(ftr, id)] = 0.0;
      // Position and variance are remembered because the covariance has no room for this state
      // until expandx_P() has run.
      pos[nnew] = f::state_of(ftr, id);
      var[nnew++] = v;
    }
  }
  if (nnew == 0) return;
  expandx_P(&ftr, nx_before);
  for (int j = 0; j < nnew; j++) initx_ex(&ftr, pos[j], 0.0, var[j]);
}

// Step 6: fewer than two locked entries restart the filter at the next epoch.
void check_lock(FtrFixInfo &ftr) {
  const int n = s::entry_count(ftr);
  int locked = 0;
  for (int i = 0; i < n; i++) {
    const ftrinfo &fe = ftr.ftrinfo[i];
    for (int k = 0; k < 5; k++) {
      const int d = s::sub_of(fe, k);
      if (d >= 0 && f::amb_fix_count(fe, d) > 0) {
        // Counts satellites, not slots: one locked slot is enough, and the break prevents a second
        // count.
        locked++;
        break;
      }
    }
  }
  if (locked >= 2) return;
  ftr.time = nvxlib_time{};
  for (int i = 0; i < n; i++) {
    // With the counts cleared, the process noise and the misfit screening treat every ambiguity as
    // unlocked.
    memset(f::amb_fix_count(ftr.ftrinfo[i]), 0, sizeof f::amb_fix_count(ftr.ftrinfo[i]));
    memset(f::comb_fix_count(ftr.ftrinfo[i]), 0, sizeof f::comb_fix_count(ftr.ftrinfo[i]));
  }
}

// Running average with count capped at 250; returns the old average.
double add_to_average(float &avg, uint8_t &cnt, nvxlib_time &t, nvxlib_time now, double v) {
  const double old = avg;
  // The sum is formed as int, so it cannot wrap at 255. With an average of 10.0 over 3 values, a
  // new value of 12 gives (3 * 10 + 12) / 4 = 10.5.
  const int c = cnt + 1 > kAvgMaxCount ? kAvgMaxCount : cnt + 1;
  cnt = static_cast<uint8_t>(c);
  avg = static_cast<float>(((c - 1) * old + v) / c);
  t = now;
  return old;
}

// A cleared average carries a zero time, so its first value also counts as due and starts it at a
// count of one.
bool restart_due(double avg, nvxlib_time last, nvxlib_time now, double v, bool slipped) {
  return slipped || fabs(v - avg) > kAvgJump || timediff(now, last) > kAvgStale;
}

bool slot_slipped(const sdobs &e, const sdobs &r, int k) { return f::slip_of(e, k) != 0 || f::slip_of(r, k) != 0; }

void wide_lane_averages(ftrinfo &fe, const sdobs &e, const sdobs &r, nvxlib_time now) {
  for (int j = 0; j < 5; j++) {
    if (!((e.mwflags >> j) & 1u) || !((r.mwflags >> j) & 1u)) continue;
    int a = -1, b = -1;
    if (geteq_mw(e.sys, j, &a, &b) < 0) continue;
    // Each record numbers its combinations on its own, so the three sub-indices may differ for the
    // same combination `j`.
    const int ce = f::cidx(e, j), cr = f::cidx(r, j), c = f::comb_of(fe, j);
    const int da = s::sub_of(fe, a), db = s::sub_of(fe, b);
    if (!both_have(e, r, a) || !both_have(e, r, b) || ce < 0 || cr < 0 || c < 0 || da < 0 || db < 0) continue;
    // The integer offsets of the two slots are taken out of the reference-minus-satellite value,
    // so the average is of the remainder and does not depend on the size of the ambiguities.
    const double H = f::amb_base(fe, db) - f::amb_base(fe, da) + (r.MW[cr] - e.MW[ce]);
    if (restart_due(fe.mwavg[c], fe.mwtime[c], now, H, slot_slipped(e, r, a) || slot_slipped(e, r, b))) {
      fe.mwavg[c] = fe.mwdev[c] = fe.mwsd[c] = 0.0f;
      fe.mwcnt[c] = 0;
      fe.mwtime[c] = nvxlib_time{};
    }
    const double old = add_to_average(fe.mwavg[c], fe.mwcnt[c], fe.mwtime[c], now, H);
    const int n = fe.mwcnt[c];
    fe.mwdev[c] = static_cast<float>(fabs(H - fe.mwavg[c]));
    // This follows how far the average moves, not the scatter of the values. It starts at 4.0; if
    // the second value shifts the average by 0.2, it becomes (0.2 + 4.0 * 1) / 2 = 2.1.
    fe.mwsd[c] = n < 2 ? 4.0f : static_cast<float>((fabs(old - fe.mwavg[c]) + fe.mwsd[c] * (n - 1)) / n);
  }
}

void ambiguity_averages(ftrinfo &fe, const sdobs &e, const sdobs &r, nvxlib_time now) {
  for (int j = 0; j < 5; j++) {
    const int d = s::sub_of(fe, j);
    if (d < 0 || !both_have(e, r, j)) continue;
    if (!s::phase_bit(e.flags, j) || !s::code_bit(e.flags, j) || !s::phase_bit(r.flags, j) || !s::code_bit(r.flags, j))
      continue;
    // What remains of the estimate after the integer offset is removed; the filter state itself
    // does not enter.
    const double A = estimate(r, j) - (estimate(e, j) + f::amb_base(fe, d));
    // These averages are indexed by slot `j`, whereas the offset above uses the entry's sub-index
    // `d`.
    if (restart_due(fe.ambavg[j], fe.ambtime[j], now, A, slot_slipped(e, r, j))) {
      fe.ambavg[j] = fe.ambdev[j] = fe.ambsd[j] = 0.0f;
      fe.ambcnt[j] = 0;
      fe.ambtime[j] = nvxlib_time{};
    }
    add_to_average(fe.ambavg[j], fe.ambcnt[j], fe.ambtime[j], now, A);
    const int n = fe.ambcnt[j];
    const double dev = fabs(A - fe.ambavg[j]);
    fe.ambdev[j] = static_cast<float>(dev);
    // The first value has no spread, the second sets it to its own deviation, and later ones are
    // averaged in with weight 1/n.
    fe.ambsd[j] = n < 2 ? 0.0f : (n == 2 ? static_cast<float>(dev) : static_cast<float>((dev + fe.ambsd[j] * (n - 1)) / n));
  }
}

// One locked ambiguity under screening.
struct Misfit {
  int ei, i, k;
  double b;
  bool reset;
};

void misfit_stats(const Misfit *m, int n, double *mean, double *rms, int *left) {
  double sa = 0.0, s2 = 0.0;
  int c = 0;
  for (int j = 0; j < n; j++) {
    if (m[j].reset) continue;
    sa += fabs(m[j].b);
    s2 += m[j].b * m[j].b;
    c++;
  }
  *left = c;
  // With nothing left, mean and RMS keep the values of the previous round, and the caller's loop
  // ends on the zero count.
  if (c == 0) return;
  *mean = sa / c;
  *rms = sqrt(s2 / c);
}

// GLONASS terms of a DD phase row, in metres: the reference's single difference over the two
// wavelengths (its SD integer taken from the filter's reference bias) less the fixed or
// estimated inter-frequency bias. Without it a DD of two channels keeps C*(1/lam_e - 1/lam_r)
// of the receivers' clock difference C.
double glonass_terms(const sdobs &e, const sdobs &r, int de, int dr, uint8_t gloifbopt, const double *glocoef,
                     const double *globias, int slot, int idbase) {
  // Reference biases exist for slots 0 and 1 only, so higher slots use zero.
  const double bias = (globias && slot < 2) ? globias[slot] : 0.0;
  return getglobasesd(bias, r.lam[dr] - e.lam[de], r.L[dr]) -
         getgloifb_x(gloifbopt, glocoef, nullptr, nullptr, idbase, slot, (r.freq[dr] - e.freq[de]) * 1e-6);
}

}  // namespace

extern "C" {

// Combines two estimates of the ambiguity, one from the stored code-based values and one from
// phase and geometry, and returns a whole number. The early returns leave the default variance in
// place, so a caller gets a usable pair even when it gets 0.
double InitAmbVar(const FtrFixInfo *ftr, int unused, const ddobs *dd, int sat, int slot, double *var) {
  (void)unused;
  if (var) *var = NVX_AMB_VAR0;
  if (!dd) return 0.0;
  const int i = s::dd_entry_of(*dd, sat);
  if (i < 0) return 0.0;
  const int g = f::sys_group(dd->sd[i].sys);
  const int r = g < 0 ? -1 : f::ref_of(*dd, g);
  if (r < 0 || !both_have(dd->sd[i], dd->sd[r], slot)) return 0.0;
  const sdobs &e = dd->sd[i], &ref = dd->sd[r];
  const int de = f::fidx(e, slot), dr = f::fidx(ref, slot);
  const double lam = e.lam[de];
  // Written as a negation so that a NaN wavelength is rejected as well as zero or a negative one.
  if (!(lam > 0.0)) return 0.0;
  const double h = (ref.P[dr] - (e.P[de] + ref.rho - e.rho)) / lam;
  const double d2 = ref.amb0[dr] - e.amb0[de];
  double m;
  // The code misses the geometry by more than 30 cycles. If the other satellites misfit too, the
  // geometry is doubtful and the stored estimates are used alone; if they agree, the miss belongs
  // to this pair and is added as a correction.
  if (fabs(h) > 30.0) {
    double mean = 0.0, dev = 0.0;
    code_spread(*dd, i, r, &mean, &dev);
    m = (mean >= 5.0 || dev >= 6.0) ? d2 : h + d2;
  } else if (e.sys == NVX_SYS_GLO && ftr) {
    // The phase value with the GLONASS terms the filter's rows carry (see getAmbInitRoughBias).
    const double glo = glonass_terms(e, ref, de, dr, ftr->opt.gloifbopt, ftr->opt.glocoef, ftr->globias, slot,
                                     ftr->idbase);
    m = (d2 - (ref.rho - e.rho) / lam - e.L[de] + ref.L[dr] + glo / lam) / 2.0;
  } else {
    // The plain mean of both estimates: 104 cycles from the stored values and 100 from phase and
    // geometry give 102.
    m = (d2 - (ref.rho - e.rho) / lam - e.L[de] + ref.L[dr]) / 2.0;
  }
  if (var) {
    const double el = 0.5 * (e.elr + e.elb) * kRadToDeg;
    // With a wavelength of 0.19029 m, 38 dB-Hz and 60 degrees both factors are 1 and the variance
    // equals NVX_AMB_VAR0; at 24 dB-Hz and 5 degrees it is 2 * 4 = 8 times as large.
    const double base = 30.0 / lam;
    *var = base * base * snr_factor(e.snrr[de]) * elev_factor(el);
  }
  return s::round_int(m);
}

double getAmbInitRoughBias(double amb, uint8_t gloifbopt, const double *glocoef, const sdobs *e, const sdobs *r,
                           const double *globias, int slot, int idbase) {
  if (!e || !r || slot < 0 || slot > 4) return 0.0;
  const int de = f::fidx(*e, slot), dr = f::fidx(*r, slot);
  if (de < 0 || dr < 0 || !s::phase_bit(e->flags, slot) || !s::phase_bit(r->flags, slot)) return 0.0;
  const double lam = e->lam[de];
  if (!(lam > 0.0)) return 0.0;
  // Phase less ambiguity is compared with the geometric range in metres. A correct ambiguity
  // leaves a value near zero, and one that is 3 cycles too large gives about -3 after the
  // division.
  double v = (e->rho - r->rho) + lam * (r->L[dr] - e->L[de] - amb);
  if (e->sys == NVX_SYS_GLO) v += glonass_terms(*e, *r, de, dr, gloifbopt, glocoef, globias, slot, idbase);
  return v / lam;
}

// Works on the phases that carry no slip mark yet. To have an effect the marks must be set before
// udddamb(), which re-initialises ambiguities whose slot is marked 1.
int rcycslpDF(ddobs *dd) {
  if (!dd) return 0;
  const int minsnr = orbilink::slip_snr_min();
  const int ne = f::entries(*dd);
  for (int i = 0; i < ne; i++) {
    sdobs &e = dd->sd[i];
    for (int k = 0; k < 5; k++) {
      const int d = f::fidx(e, k);
      if (d < 0 || !s::phase_bit(e.flags, k) || e.slip[d] != 0) continue;
      // A stored SNR of 0 means none was reported: only the continuity rule applies then.
      bool mark = e.snrr[d] != 0 && e.snrr[d] < minsnr;
      if (!mark) {
        bool checked = false;
        for (int c = 0; c < 5 && !checked; c++) {
          int a = -1, b = -1;
          if (geteq_iono(e.sys, c, &a, &b) < 0 || (a != k && b != k)) continue;
          // One checked combination containing the slot is enough to vouch for its continuity.
          checked = (e.gfflags >> c) & 1u;
        }
        mark = !checked;
      }
      if (mark) e.slip[d] = 1;
    }
  }
  return 1;
}

// The order matters. Lost satellites go first to free their entries, the GLONASS bias comes before
// the groups because it may mark the reference as slipped, and states are removed before new ones
// are added.
int udddamb(FtrFixInfo *ftr, ddobs *dd) {
  if (!ftr || !dd || !ftr->ix || !ftr->x) return 0;
  drop_lost_satellites(*ftr, *dd);
  renew_glonass_bias(*ftr, *dd);
  for (int g = 0; g < NVX_DD_NGROUP; g++) update_group(*ftr, *dd, g);
  drop_slots(*ftr, *dd);
  add_states(*ftr, *dd);
  check_lock(*ftr);
  const int n = s::entry_count(*ftr);
  // Rebuilt at the end because entries may have moved or been added; places without an entry or a
  // match get -1.
  for (int i = 0; i < NVX_DD_MAXSAT; i++) ftr->ddindex[i] = i < n ? s::dd_entry_of(*dd, ftr->ftrinfo[i].sat) : -1;
  return 1;
}

// Uses the integer offsets that udddamb() maintains, so it belongs after that call in an epoch.
// Satellites without a filter entry are skipped.
int udddmwavg(FtrFixInfo *ftr, const sol *solution, const ddobs *dd) {
  if (!ftr || !solution || !dd) return 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int r = f::ref_of(*dd, g);
    if (r < 0) continue;
    const int ne = f::entries(*dd);
    for (int i = 0; i < ne; i++) {
      if (i == r || dd->sd[i].sys != f::group_sys(g)) continue;
      const int ei = s::find_entry(*ftr, dd->sd[i].sat);
      if (ei < 0) continue;
      wide_lane_averages(ftr->ftrinfo[ei], dd->sd[i], dd->sd[r], solution->time);
      ambiguity_averages(ftr->ftrinfo[ei], dd->sd[i], dd->sd[r], solution->time);
    }
  }
  return 1;
}

int ScreenAmbRoughBias(rtkfilterfix *rtk, ddobs *dd) {
  if (!rtk || !rtk->ftr || !dd || rtk->cmprsol.stat < 2) return 0;
  FtrFixInfo &ftr = *rtk->ftr;
  if (!ftr.x || !ftr.ix) return 0;
  Misfit m[NVX_DD_MAXSAT * 5];
  int n = 0;
  const int ne = f::entries(*dd);
  for (int i = 0; i < ne; i++) {
    if (is_reference(*dd, i)) continue;
    const int ei = s::find_entry(ftr, dd->sd[i].sat);
    if (ei < 0) continue;
    const sdobs &ref = dd->sd[f::ref_of(*dd, f::sys_group(dd->sd[i].sys))];
    const ftrinfo &fe = ftr.ftrinfo[ei];
    for (int k = 0; k < 5; k++) {
      const int d = s::sub_of(fe, k), pos = s::amb_state(ftr, ei, k);
      // Only ambiguities with at least one counted fix are judged; younger ones neither raise the
      // RMS nor get reset.
      if (!s::phase_bit(dd->ddflags[i], k) || d < 0 || f::amb_fix_count(fe, d) <= 0 || pos < 0) continue;
      m[n++] = Misfit{ei, i, k, rough_bias(ftr, dd->sd[i], ref, k, ftr.x[pos] + f::amb_base(fe, d)), false};
    }
  }
  int left = 0, nreset = 0;
  double mean = 0.0, rms = 0.0;
  misfit_stats(m, n, &mean, &rms, &left);
  while (left > 0 && rms > 5.0) {
    int now = 0;
    for (int j = 0; j < n; j++) {
      // The largest value cannot exceed the RMS times the root of the count, so at least ten items
      // are needed for a reset. With one misfit of 100 and nineteen of 1 the RMS is 22.4, the
      // ratio 4.5 triggers, and the next RMS is 1.
      if (m[j].reset || fabs(m[j].b) / rms <= 3.0) continue;
      Misfit &x = m[j];
      ftrinfo &fe = ftr.ftrinfo[x.ei];
      fe.roughbias[s::sub_of(fe, x.k)] = 0;
      double var = NVX_AMB_VAR0;
      const double v = InitAmbVar(&ftr, 0, dd, dd->sd[x.i].sat, x.k, &var);
      reintddamb(&ftr, x.ei, x.k, v, var);
      f::set_slip(dd->sd[x.i], x.k, 1);
      x.reset = true;
      now++;
    }
    // A large RMS without a clear outlier would repeat unchanged, so the loop stops here.
    if (now == 0) break;
    nreset += now;
    misfit_stats(m, n, &mean, &rms, &left);
  }
  // Judged on what is left after the resets: a misfit shared by all of them points to a common
  // cause, and the variance factor is raised.
  if (rms > 50.0 && mean > 50.0) rtk->ambvarfac = 3.0f;
  return nreset;
}

}  // extern "C"
