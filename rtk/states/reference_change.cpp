// Reference-satellite change of the float filter's double-difference states.
#include "rtk/states/reference_change.h"

#include <math.h>

#include "base/records/satellite.h"
#include "base/time/time.h"
#include "estimation/filter/refsat.h"
#include "rtk/states/entries.hpp"
#include "rtk/states/ref_transform.hpp"
#include "base/records/ftrinfo_roles.hpp"

namespace s = orbilink::states;
namespace f = orbilink::filter;

namespace {

using Transform = s::RefTransform;
using s::transform_covariance;

// On a tie `a` is returned. A zeroed time lies before any real epoch, so an unset time on either
// side wins and the merged entry counts as unset too.
nvxlib_time earlier(nvxlib_time a, nvxlib_time b) { return timediff(a, b) <= 0.0 ? a : b; }

// Wavelength of a satellite's slot in the set (0 when it has none).
double slot_lam(const ddobs &dd, int sat, int slot) {
  // The satellite may be absent from the set, as an old reference that is no longer observed can
  // be. The 0 returned then makes lam_ratio fall back to a weight of 1.
  const int i = s::dd_entry_of(dd, sat);
  const int d = i < 0 ? -1 : f::fidx(dd.sd[i], slot);
  return d < 0 ? 0.0 : dd.sd[i].lam[d];
}

// Weight lam_b / lam_k of a GLONASS ambiguity's covariance at a change to reference b (1 where
// a wavelength is missing).
double lam_ratio(double lam_b, double lam_k) { return lam_b > 0.0 && lam_k > 0.0 ? lam_b / lam_k : 1.0; }

// Swapping the two satellites of a double difference flips its sign, DD(old, new) = -DD(new, old),
// so each signed value held for the entry is negated, the counters included. Spreads, counts,
// times and flags have no sign and stay. This must run exactly once per change, before
// add_entry_values and before the GLONASS bias is moved.
void negate_entry_values(ftrinfo &e) {
  for (int k = 0; k < 5; k++) {
    const int d = s::sub_of(e, k);
    if (d < 0) continue;
    f::amb_base(e, d) = -f::amb_base(e, d);
    f::amb_fixed(e, d) = -f::amb_fixed(e, d);
    f::amb_repair_last(e, d) = -f::amb_repair_last(e, d);
    f::amb_repair_frac(e, d) = -f::amb_repair_frac(e, d);
    f::amb_repair_since_fix(e, d) = -f::amb_repair_since_fix(e, d);
    f::amb_offset(e, d) = -f::amb_offset(e, d);
    f::amb_repair_total(e, d) = -f::amb_repair_total(e, d);
    f::amb_counter(e, d) = -f::amb_counter(e, d);
  }
  for (int c = 0; c < 5; c++) {
    const int d = f::comb_of(e, c);
    if (d < 0) continue;
    f::comb_fixed(e, d) = -f::comb_fixed(e, d);
    f::comb_value(e, d) = -f::comb_value(e, d);
    f::comb_repair_frac(e, d) = -f::comb_repair_frac(e, d);
    f::comb_base_offset(e, d) = -f::comb_base_offset(e, d);
    f::comb_repair_int(e, d) = -f::comb_repair_int(e, d);
    f::comb_repair_sum(e, d) = -f::comb_repair_sum(e, d);
    f::comb_counter(e, d) = -f::comb_counter(e, d);
    e.mwavg[d] = -e.mwavg[d];
  }
}

// Entry k's signed values now refer to the new reference (entry e's values already negated).
void add_entry_values(ftrinfo &k, const ftrinfo &e) {
  // Because e is already negated, adding it performs the subtraction DD(k, old) - DD(new, old).
  // With 7 for k and 3 for e before the change, e holds -3 and k becomes 4.
  for (int l = 0; l < 5; l++) {
    // The same slot can sit at different sub-indices in the two entries, so each is looked up on
    // its own. A slot missing from either entry is left alone.
    const int a = s::sub_of(k, l), b = s::sub_of(e, l);
    if (a < 0 || b < 0) continue;
    f::amb_base(k, a) += f::amb_base(e, b);
    f::amb_fixed(k, a) += f::amb_fixed(e, b);
    f::amb_repair_last(k, a) += f::amb_repair_last(e, b);
    f::amb_repair_frac(k, a) += f::amb_repair_frac(e, b);
    f::amb_repair_since_fix(k, a) += f::amb_repair_since_fix(e, b);
    f::amb_offset(k, a) += f::amb_offset(e, b);
    f::amb_repair_total(k, a) += f::amb_repair_total(e, b);
    f::amb_counter(k, a) += f::amb_counter(e, b);
  }
  for (int c = 0; c < 5; c++) {
    const int a = f::comb_of(k, c), b = f::comb_of(e, c);
    if (a < 0 || b < 0) continue;
    f::comb_fixed(k, a) += f::comb_fixed(e, b);
    f::comb_value(k, a) += f::comb_value(e, b);
    f::comb_repair_frac(k, a) += f::comb_repair_frac(e, b);
    f::comb_base_offset(k, a) += f::comb_base_offset(e, b);
    f::comb_repair_int(k, a) += f::comb_repair_int(e, b);
    f::comb_repair_sum(k, a) += f::comb_repair_sum(e, b);
    f::comb_counter(k, a) += f::comb_counter(e, b);
    k.mwavg[a] += e.mwavg[b];
    // A spread is not signed, so the two are averaged instead of added: 0.2 and 0.4 give 0.3.
    k.mwdev[a] = 0.5f * (k.mwdev[a] + e.mwdev[b]);
    k.mwsd[a] = 0.5f * (k.mwsd[a] + e.mwsd[b]);
  }
}

// Bookkeeping of entry l merged with that of entry e (which now carries the old reference).
void merge_bookkeeping(FtrFixInfo &ftr, ftrinfo &l, const ftrinfo &e) {
  // The re-expressed value depends on both entries, so it may claim no more than the weaker one:
  // the lower count, the earlier time and the higher flag are kept. Fix counts of 12 and 5 leave
  // 5.
  const bool iono = ftr.opt.ionoopt == s::kIonoEstimated;
  if (iono && timediff(l.ionotime, e.ionotime) != 0.0) l.ionotime = nvxlib_time{};
  for (int k = 0; k < 5; k++) {
    const int a = s::sub_of(l, k), b = s::sub_of(e, k);
    if (a < 0 || b < 0) continue;
    if (f::amb_fix_count(e, b) < f::amb_fix_count(l, a)) f::amb_fix_count(l, a) = f::amb_fix_count(e, b);
    // Update times that differ share no common epoch, so the time is cleared instead of taking
    // either one.
    if (timediff(f::amb_update_time(l, a), f::amb_update_time(e, b)) != 0.0) f::amb_update_time(l, a) = nvxlib_time{};
    f::amb_fix_time(l, a) = earlier(f::amb_fix_time(l, a), f::amb_fix_time(e, b));
    l.obstime2[a] = earlier(l.obstime2[a], e.obstime2[b]);
    if (f::amb_flag(e, b) > f::amb_flag(l, a)) f::amb_flag(l, a) = f::amb_flag(e, b);
  }
  for (int c = 0; c < 5; c++) {
    const int a = f::comb_of(l, c), b = f::comb_of(e, c);
    if (a < 0 || b < 0) continue;
    if (f::comb_fix_count(e, b) < f::comb_fix_count(l, a)) f::comb_fix_count(l, a) = f::comb_fix_count(e, b);
    f::comb_fix_time(l, a) = earlier(f::comb_fix_time(l, a), f::comb_fix_time(e, b));
    f::comb_time(l, a) = earlier(f::comb_time(l, a), f::comb_time(e, b));
    l.mwtime[a] = earlier(l.mwtime[a], e.mwtime[b]);
    if (f::comb_flag(e, b) > f::comb_flag(l, a)) f::comb_flag(l, a) = f::comb_flag(e, b);
    if (e.mwcnt[b] < l.mwcnt[a]) l.mwcnt[a] = e.mwcnt[b];
  }
  if (iono) {
    if (e.ionolock < l.ionolock) l.ionolock = e.ionolock;
    if (timediff(l.ionotime, e.ionotime) > 0.0) {
      l.ionotime = nvxlib_time{};
      l.ionolock = 0;
    }
  }
}

// Step 3: the group's reference is gone from the filter; all its entries and states go.
void drop_group(FtrFixInfo &ftr, int g, int sys) {
  ftr.refsat[g] = ftr.refsatno[g] = 0;
  if (sys == NVX_SYS_GLO) {
    // The bias is tied to the reference satellite, so it cannot outlive it.
    ftr.glorefsat = 0;
    ftr.globias[0] = ftr.globias[1] = 0.0;
    ftr.globiasok[0] = ftr.globiasok[1] = 0;
  }
  // remove_entry moves the later entries down one place and lowers nftr. The index therefore
  // advances only past an entry that stays, and the count is read again on each pass; stepping on
  // after a removal would skip the entry that moved into place i.
  for (int i = 0; i < s::entry_count(ftr);) {
    if (ftr.ftrinfo[i].sys == sys)
      s::remove_entry(ftr, i);
    else
      i++;
  }
}

// Step 9: the datum set follows the filter's reference of the group.
void align_datum(FtrFixInfo &ftr, int g, int sys) {
  const int n = f::entries(ftr.dd);
  for (int i = 0; i < n; i++)
    if (ftr.dd.sd[i].sat == ftr.refsatno[g] && ftr.refsatno[g] != 0) {
      // The set wants the position of the new reference among its own entries, not a satellite
      // number. If the satellite is not in the datum set, the set is left unchanged.
      chddobsrefsat(&ftr.dd, g, sys, i);
      return;
    }
}

// Moves the group to reference b, whose entry is e. No state is added or removed and entry e keeps
// its place, so the state positions collected in T while x is changed still hold when the
// covariance is transformed later.
void change_reference(FtrFixInfo &ftr, int g, int sys, int e, int b, const ddobs &dd) {
  ftrinfo *E = ftr.ftrinfo;
  ftrinfo &fe = E[e];
  // The old reference is saved here because refsat[g] is overwritten below, while entry e must
  // still be relabelled with it at the end.
  const int o = satno(sys, ftr.refsat[g]);
  const int oprn = ftr.refsat[g];
  const bool iono = ftr.opt.ionoopt == s::kIonoEstimated;
  const int n = s::entry_count(ftr);
  const int bsat = satno(sys, b);
  Transform T;
  T.scaled = sys == NVX_SYS_GLO;
  // Steps 2 and 6 on x: every other entry first, then the sign of entry e.
  for (int k = 0; k < n; k++) {
    if (k == e || E[k].sys != sys) continue;
    // Indices 0 to 4 are the ambiguity slots and 5 is the ionosphere, which takes part only when
    // it is estimated.
    for (int l = 0; l < 6; l++) {
      if (l == 5 && !iono) continue;
      const int pk = l < 5 ? s::amb_state(ftr, k, l) : s::iono_state(ftr, k);
      const int pe = l < 5 ? s::amb_state(ftr, e, l) : s::iono_state(ftr, e);
      if (pk < 0 || pe < 0) continue;
      // This needs x(e) with its old sign, so the sign change waits for the next loop. With x(k) =
      // 5 and x(e) = 2, k becomes 3 and e then becomes -2.
      ftr.x[pk] -= ftr.x[pe];
      // The weight is stored at the index that the pair below fills, so npair may only advance
      // afterwards. The weights affect the covariance alone; x is always changed with a factor of
      // 1.
      if (T.scaled) T.pair_scale[T.npair] = l < 5 ? lam_ratio(slot_lam(dd, bsat, l), slot_lam(dd, E[k].sat, l)) : 1.0;
      T.pair[T.npair][0] = pk;
      T.pair[T.npair++][1] = pe;
    }
  }
  for (int l = 0; l < 6; l++) {
    if (l == 5 && !iono) continue;
    const int pe = l < 5 ? s::amb_state(ftr, e, l) : s::iono_state(ftr, e);
    if (pe < 0) continue;
    ftr.x[pe] = -ftr.x[pe];
    // Entry e will describe the old reference, so its own wavelength ratio is taken against
    // satellite o.
    if (T.scaled) T.diag_scale[T.ndiag] = l < 5 ? lam_ratio(slot_lam(dd, bsat, l), slot_lam(dd, o, l)) : 1.0;
    T.diag[T.ndiag++] = pe;
  }
  // Steps 3 and 4: entry e's signed values; the GLONASS bias moves to the new reference.
  negate_entry_values(fe);
  if (sys == NVX_SYS_GLO) {
    for (int k = 0; k < 2; k++) {
      const int d = s::sub_of(fe, k), pe = s::amb_state(ftr, e, k);
      if (d >= 0 && pe >= 0) {
        // Base and state were both negated above, so this subtracts the full ambiguity of the new
        // reference. A bias of 10 with a former base of 4 and state of 0.5 becomes 10 - 4.5 = 5.5.
        ftr.globias[k] += f::amb_base(fe, d) + ftr.x[pe];
      } else {
        // Without an ambiguity for this slot the bias cannot be carried over, so it is cleared and
        // marked as not valid.
        ftr.globias[k] = 0.0;
        ftr.globiasok[k] = 0;
      }
    }
    ftr.glorefsat = b;
  }
  // Step 5.
  ftr.refsat[g] = b;
  ftr.refsatno[g] = satno(sys, b);
  // Step 6 on the bookkeeping values.
  for (int k = 0; k < n; k++)
    if (k != e && E[k].sys == sys) add_entry_values(E[k], fe);
  // Step 7.
  if (ftr.keepP && ftr.P && ftr.nx > 0) transform_covariance(ftr.P, ftr.nx, T);
  // Step 8.
  fe.sat = static_cast<int16_t>(o);
  fe.prn = static_cast<uint16_t>(oprn);
  fe.sys = static_cast<uint8_t>(sys);
  // Entry e keeps its own counts and times; only the other entries of the group are merged with
  // it.
  for (int l = 0; l < n; l++)
    if (l != e && E[l].sys == sys) merge_bookkeeping(ftr, E[l], fe);
}

}  // namespace

extern "C" {

int chftrfixrefsat(FtrFixInfo *ftr, int sys, ddobs *dd) {
  const int g = f::sys_group(sys);
  if (!ftr || !dd || g < 0 || !ftr->ix || !ftr->x) return 0;
  if (s::entry_count(*ftr) == 0) return 1;
  // A reference of 0 means the set has none for this group. The search is then skipped, e stays -1
  // and the group is dropped.
  const int b = dd->refsat[g];
  int e = -1;
  for (int i = 0; i < s::entry_count(*ftr) && b != 0; i++)
    if (ftr->ftrinfo[i].sys == sys && ftr->ftrinfo[i].prn == b) e = i;
  if (e < 0) {
    drop_group(*ftr, g, sys);
    return 0;
  }
  // With an unchanged reference the states are left as they are, but the datum set is still
  // aligned below.
  if (b != ftr->refsat[g]) change_reference(*ftr, g, sys, e, b, *dd);
  align_datum(*ftr, g, sys);
  return 1;
}

int chrefsat(FtrFixInfo *ftr, ddobs *dd) {
  if (!ftr || !dd) return 0;
  // The results are combined with OR, so 1 does not mean that every group succeeded: if one group
  // is unchanged and another was dropped, the result is still 1.
  int result = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int sys = f::group_sys(g);
    if (!(ftr->opt.navsys & sys)) continue;
    // A group absent from the set keeps its reference and states (see udddamb).
    if (ftr->refsat[g] == 0 || ftr->refsat[g] == dd->refsat[g] || dd->refidx[g] < 0)
      result |= 1;
    else
      result |= chftrfixrefsat(ftr, sys, dd);
  }
  return result;
}

}  // extern "C"
