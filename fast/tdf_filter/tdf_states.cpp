// Entries and states of the TDF filter: deleting a system, changing a group's reference
// satellite inside the filter, aligning the references with a TDF set, and the transfer of held
// ambiguities. The filter's group reference is `refsatno` (engine number); `refsat` holds its
// PRN beside it.
#include "base/records/dd_groups.hpp"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/time/time.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/state_vector.h"
#include "fast/tdf_filter/tdf_entries.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "rtk/states/ref_transform.hpp"

namespace f = orbilink::filter;

namespace {

using orbilink::tdf_filter::kIdsPerEntry;
// Option values that mean "estimated as a state". With any other value of ionoopt or tropopt,
// change_ids leaves that id out, so a reference change moves neither its state nor its covariance.
constexpr int kIonoEstimated = 4, kTropEstimated = 3;

using orbilink::tdf_filter::entry_count;

nvxlib_time earlier(nvxlib_time a, nvxlib_time b) { return timediff(a, b) <= 0.0 ? a : b; }
template <class T>
T lesser(T a, T b) { return b < a ? b : a; }

// Ids of entry e that take part in a reference change: the five frequencies, and the
// ionosphere and troposphere ids when the options estimate them.
int change_ids(const FtrFixInfo &t, int e, int *ids) {
  // Writes five to seven ids, so the caller's array needs room for that many; the ids belong to
  // entry e, and same_param shifts them to other entries.
  int n = 0;
  for (int k = 0; k < 5; k++) ids[n++] = f::tdf_amb_id(e, k);
  if (t.opt.ionoopt == kIonoEstimated) ids[n++] = f::tdf_iono_id(e);
  if (t.opt.tropopt == kTropEstimated) ids[n++] = f::tdf_trop_id(e);
  return n;
}

// Id k of entry e's block -> the same parameter of entry j.
int same_param(int id, int e, int j) { return id + kIdsPerEntry * (j - e); }

// Step 4: the signed values of the entry that becomes the reference.
void negate_values(FtrFixInfo &t, ftrinfo &E, const int *ids, int nids) {
  // An entry's values are differences against the reference. If b minus the old reference is 3,
  // the old reference minus b is -3, so flipping the sign turns this entry into that of the old
  // reference, seen from b.
  for (int k = 0; k < nids; k++) {
    const int p = f::state_of(t, ids[k]);
    // A negative index means the filter has no state for this id, and there is nothing to flip.
    if (p >= 0) t.x[p] = -t.x[p];
  }
  for (int j = 0; j < 5; j++) {
    const int s = f::freq_of(E, j);
    if (s < 0) continue;
    f::amb_base(E, s) = -f::amb_base(E, s);
    f::amb_fixed(E, s) = -f::amb_fixed(E, s);
    f::slipsum(E, s) = -f::slipsum(E, s);
    f::slipsum2(E, s) = -f::slipsum2(E, s);
    f::slipsum0(E, s) = -f::slipsum0(E, s);
    f::amb_offset(E, s) = -f::amb_offset(E, s);
    if (j == 0) E.slotaux[s] = -E.slotaux[s];
  }
  for (int c = 0; c < 5; c++) {
    const int w = f::comb_of(E, c);
    if (w >= 0) f::comb_fixed(E, w) = -f::comb_fixed(E, w);
  }
  for (int a = 0; a < 3; a++) E.ambaux[a] = -E.ambaux[a];
}

// Step 6 for entry j: its values now refer to the new reference (entry e's already negated).
void add_values(FtrFixInfo &t, ftrinfo &J, int j, const ftrinfo &E, int e, const int *ids, int nids,
                orbilink::states::RefTransform &T) {
  // Entry e is already negated here, so adding it subtracts its former value. With b at 3 and j at
  // 5 against the old reference, e holds -3 and j becomes 5 - 3 = 2, which is j against b.
  for (int k = 0; k < nids; k++) {
    const int pe = f::state_of(t, ids[k]), pj = f::state_of(t, same_param(ids[k], e, j));
    if (pe < 0 || pj < 0) continue;
    t.x[pj] += t.x[pe];
    // Each sum made in x is recorded as a (target, source) pair, so that transform_covariance can
    // later apply the same change to P. The caller has checked that the pairs fit.
    T.pair[T.npair][0] = pj;
    T.pair[T.npair++][1] = pe;
  }
  for (int a = 0; a < 4; a++) J.ambaux[a] += E.ambaux[a];
  for (int q = 0; q < 5; q++) {
    const int sj = f::freq_of(J, q), si = f::freq_of(E, q);
    if (sj < 0 || si < 0) continue;
    f::amb_base(J, sj) += f::amb_base(E, si);
    f::amb_fixed(J, sj) += f::amb_fixed(E, si);
    f::slipsum(J, sj) += f::slipsum(E, si);
    f::slipsum2(J, sj) += f::slipsum2(E, si);
    f::slipsum0(J, sj) += f::slipsum0(E, si);
    f::amb_offset(J, sj) += f::amb_offset(E, si);
  }
  for (int c = 0; c < 5; c++) {
    const int wj = f::comb_of(J, c), wi = f::comb_of(E, c);
    if (wj >= 0 && wi >= 0) f::comb_fixed(J, wj) += f::comb_fixed(E, wi);
  }
}

// Step 9: lock figures of entry j merged with those of entry e (now the old reference).
void merge_locks(ftrinfo &J, ftrinfo &E) {
  // After the change, entry j's difference rests on both its own history and that of entry e, so
  // it may claim no more lock or fix count than the weaker of the two.
  J.ionolock = lesser(J.ionolock, E.ionolock);
  J.tropmark = lesser(J.tropmark, E.tropmark);
  J.ionolock2 = lesser(J.ionolock2, E.ionolock2);
  J.tropmark2 = lesser(J.tropmark2, E.tropmark2);
  if (timediff(J.ionotime, E.ionotime) > 0.0) J.ionotime = E.ionotime = nvxlib_time{};
  if (timediff(J.troptime, E.troptime) > 0.0) J.troptime = E.troptime = nvxlib_time{};
  for (int q = 0; q < 5; q++) {
    const int sj = f::freq_of(J, q), si = f::freq_of(E, q);
    if (sj < 0 || si < 0) continue;
    f::amb_fix_count(J, sj) = lesser(f::amb_fix_count(J, sj), f::amb_fix_count(E, si));
    f::amb_counter(J, sj) = lesser(f::amb_counter(J, sj), f::amb_counter(E, si));
    f::amb_flag(J, sj) = lesser(f::amb_flag(J, sj), f::amb_flag(E, si));
    f::amb_update_time(J, sj) = earlier(f::amb_update_time(J, sj), f::amb_update_time(E, si));
    f::amb_fix_time(J, sj) = earlier(f::amb_fix_time(J, sj), f::amb_fix_time(E, si));
  }
  for (int c = 0; c < 5; c++) {
    const int wj = f::comb_of(J, c), wi = f::comb_of(E, c);
    if (wj < 0 || wi < 0) continue;
    f::comb_fix_count(J, wj) = lesser(f::comb_fix_count(J, wj), f::comb_fix_count(E, wi));
    f::comb_fix_time(J, wj) = earlier(f::comb_fix_time(J, wj), f::comb_fix_time(E, wi));
  }
}

// Entry of satellite sat of system sys, -1 when the filter carries none.
int carried(const FtrFixInfo &t, int sys, int sat) {
  // Satellite numbers of 0 or less stand for no satellite, so they are never found, even if an
  // entry holds such a number.
  if (!t.ftrinfo || sat <= 0) return -1;
  const int n = entry_count(t);
  for (int i = 0; i < n; i++)
    if (t.ftrinfo[i].sat == sat && satsys(sat, nullptr) == sys) return i;
  return -1;
}

// Step 2 of the transfer: the held ambiguities of src entry S into dst entry D; true when a slot
// was restored.
bool restore_entry(const FtrFixInfo &src, const ftrinfo &S, ftrinfo &D) {
  bool any = false;
  for (int q = 0; q < 5; q++) {
    const int s = f::freq_of(S, q), t = f::freq_of(D, q);
    // Slots are matched by frequency; a frequency the target lacks is skipped.
    if (s < 0 || t < 0 || f::amb_counter(S, s) < 2 || f::amb_fix_count(S, s) < 2) continue;
    // Two is the smallest count that passes the test above, and it also keeps the slot's update
    // time from being cleared by the closing pass of restorefullamb_as.
    f::amb_fix_count(D, t) = 2;
    // The source's three parts are folded into the base and the other two are zeroed, so their sum
    // is unchanged: base 10, offset 0.5 and fixed 2 become 12.5, 0 and 0.
    f::amb_base(D, t) = f::amb_base(S, s) + f::amb_offset(S, s) + f::amb_fixed(S, s);
    f::amb_fixed(D, t) = 0.0;
    f::amb_offset(D, t) = 0.0;
    f::amb_flag(D, t) = 0;
    f::amb_update_time(D, t) = src.dd.time;
    any = true;
  }
  // An entry with no restored slot keeps its own auxiliary values and locks; the lines below run
  // only after a success.
  if (!any) return false;
  D.ambaux[2] = S.ambaux[1] + S.ambaux[2];
  const int s0 = f::freq_of(S, 0), t0 = f::freq_of(D, 0);
  if (s0 >= 0 && t0 >= 0) D.slotaux[t0] = S.ambaux[0] + S.slotaux[s0];
  D.tropmark = lesser(S.tropmark2, S.tropmark);
  D.ionolock = lesser(S.ionolock2, S.ionolock);
  // Only marks of at least 2 get the source's epoch; for lower marks the closing pass of
  // restorefullamb_as clears the time.
  if (D.ionolock >= 2) D.ionotime = src.dd.time;
  if (D.tropmark >= 2) D.troptime = src.dd.time;
  return true;
}

}  // namespace

extern "C" {

void delonesys_as(FtrFixInfo *ftr, int sys) {
  const int g = orbilink::sys_group(sys);
  if (!ftr || g < 0) return;
  // The group's reference is cleared before the entry check, so it is gone even when the filter
  // has no entry or index arrays.
  ftr->refsatno[g] = 0;
  ftr->refsat[g] = 0;
  if (sys == NVX_SYS_GLO) {
    ftr->glorefsat = 0;
    ftr->globias[0] = ftr->globias[1] = 0.0;
    ftr->globiasok[0] = ftr->globiasok[1] = 0;
  }
  if (!ftr->ftrinfo || !ftr->ix) return;
  int n = entry_count(*ftr);
  for (int i = 0; i < n;) {
    if (ftr->ftrinfo[i].sys != sys) {
      i++;
      continue;
    }
    // After a drop i stays where it is, so whichever entry now occupies that position is tested
    // next. The drop is given the count before removal; nftr is lowered afterwards.
    orbilink::tdf_filter::drop_entry(*ftr, i, n);
    ftr->nftr = --n;
  }
}

int chftrfixrefsat_as(FtrFixInfo *ftr, int sys, int b) {
  const int g = orbilink::sys_group(sys);
  // Nothing to change counts as success. A return of 0, by contrast, tells chrefsat_as that the
  // system must be deleted.
  if (!ftr || g < 0 || ftr->refsatno[g] == b) return 1;
  const int e = carried(*ftr, sys, b);
  if (e < 0 || !ftr->x) return 0;
  const int old = ftr->refsatno[g];
  int ids[kIdsPerEntry];
  const int nids = change_ids(*ftr, e, ids);
  ftrinfo *E = ftr->ftrinfo;
  const int n = entry_count(*ftr);
  orbilink::states::RefTransform T;
  // Worst case for the pairs: each other entry adds one per id, so 10 entries with 5 ids need 45.
  // The test comes before any value is altered, so a refusal leaves the filter as it was.
  if ((n - 1) * nids > static_cast<int>(sizeof T.pair / sizeof T.pair[0])) return 0;
  for (int k = 0; k < nids; k++) {
    const int p = f::state_of(*ftr, ids[k]);
    // States whose sign flips are listed for the covariance step, apart from the pairs of summed
    // states.
    if (p >= 0) T.diag[T.ndiag++] = p;
  }
  // This must come before the add_values loop, which relies on entry e holding negated values.
  negate_values(*ftr, E[e], ids, nids);
  int prn = 0;
  satsys(b, &prn);
  ftr->refsatno[g] = b;
  ftr->refsat[g] = prn;
  for (int j = 0; j < n; j++)
    if (j != e && E[j].sys == sys) add_values(*ftr, E[j], j, E[e], e, ids, nids, T);
  // P is transformed once, after the loop has gathered all pairs, and only when the filter keeps
  // its covariance.
  if (ftr->keepP && ftr->P && ftr->nx > 0) orbilink::states::transform_covariance(ftr->P, ftr->nx, T);
  int oprn = 0;
  const int osys = satsys(old, &oprn);
  // Entry e's slot and states are reused for the old reference, which now needs an entry of its
  // own, while b no longer has one. The number of entries therefore stays the same.
  E[e].sat = static_cast<int16_t>(old);
  E[e].prn = static_cast<uint16_t>(oprn);
  E[e].sys = static_cast<uint8_t>(osys);
  for (int j = 0; j < n; j++)
    if (j != e && E[j].sys == sys) merge_locks(E[j], E[e]);
  return 1;
}

int chrefsat_as(FtrFixInfo *ftr, const ddobs *dd) {
  if (!ftr || !dd) return 0;
  int result = 0;
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int sys = orbilink::group_sys(k);
    const int want = dd->refsatno[k];
    // A group without a reference, one already on the wanted satellite, or an empty filter needs
    // no change and counts as success.
    if (ftr->refsatno[k] == 0 || ftr->refsatno[k] == want || entry_count(*ftr) == 0) {
      result |= 1;
      continue;
    }
    // When the wanted satellite is not carried, or the change is refused, the old differences
    // cannot be re-referenced and the whole system is deleted. A wanted number of 0 is never
    // carried, so it ends here too.
    int r = 0;
    if (carried(*ftr, sys, want) >= 0) r = chftrfixrefsat_as(ftr, sys, want);
    if (r == 0) delonesys_as(ftr, sys);
    result |= r;
  }
  // The result is 1 if at least one group was in order or was changed, and 0 only if each group
  // failed.
  return result;
}

int restorefullamb_as(FtrFixInfo *src, FtrFixInfo *dst) {
  if (!src || !dst || !src->ftrinfo || !dst->ftrinfo) return 0;
  int count = 0;
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int sys = orbilink::group_sys(k);
    if (src->refsatno[k] < 0 || dst->refsatno[k] < 0) continue;
    // Ambiguities can be copied only between equal references, so src itself is moved to dst's
    // reference. The caller's source filter is modified by this; a group whose new reference src
    // does not carry is skipped.
    if (src->refsatno[k] != dst->refsatno[k]) {
      if (carried(*src, sys, dst->refsatno[k]) < 0) continue;
      chftrfixrefsat_as(src, sys, dst->refsatno[k]);
    }
    const int ns = entry_count(*src);
    for (int i = 0; i < ns; i++) {
      const ftrinfo &S = src->ftrinfo[i];
      if (S.sys != sys) continue;
      const int j = f::entry_of(*dst, S.sat);
      if (j >= 0 && j < entry_count(*dst) && restore_entry(*src, S, dst->ftrinfo[j])) count++;
    }
  }
  // This pass covers each dst entry, restored or not, and clears the times of whatever has a count
  // or mark below 2.
  const int nd = entry_count(*dst);
  for (int j = 0; j < nd; j++) {
    ftrinfo &D = dst->ftrinfo[j];
    for (int q = 0; q < 5; q++) {
      const int t = f::freq_of(D, q);
      if (t >= 0 && f::amb_fix_count(D, t) < 2) f::amb_update_time(D, t) = nvxlib_time{};
    }
    if (D.ionolock < 2) D.ionotime = nvxlib_time{};
    if (D.tropmark < 2) D.troptime = nvxlib_time{};
  }
  // Counts entries with at least one restored slot, not the slots themselves.
  return count;
}

}  // extern "C"
