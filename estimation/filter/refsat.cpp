// Reference-satellite change and unification of double-difference sets.
#include "estimation/filter/refsat.h"

#include "estimation/filter/dd_entries.hpp"

namespace f = orbilink::filter;

namespace {

// Each double-difference mask of the entries of system sys = own mask AND the reference's.
void recompute_masks(ddobs &dd, int sys, int r) {
  const sdobs &ref = dd.sd[r];
  for (int i = 0; i < f::entries(dd); i++) {
    sdobs &s = dd.sd[i];
    if (s.sys != sys) continue;
    dd.ddflags[i] = s.ddflags = static_cast<uint16_t>(s.flags & ref.flags);
    dd.ddgf[i] = s.ddgf = static_cast<uint8_t>(s.gfflags & ref.gfflags);
    dd.ddif[i] = s.ddif = static_cast<uint16_t>(s.ifflags & ref.ifflags);
    dd.ddmw[i] = s.ddmw = static_cast<uint8_t>(s.mwflags & ref.mwflags);
    dd.ddnw[i] = s.ddnw = static_cast<uint8_t>(s.nwflags & ref.nwflags);
  }
}

void set_reference(ddobs &dd, int g, int index) {
  dd.refidx[g] = index;
  dd.refsat[g] = dd.sd[index].prn;
  dd.refsatno[g] = dd.sd[index].sat;
  recompute_masks(dd, f::group_sys(g), index);
}

bool slot_present(const sdobs &s, int k) { return f::fidx(s, k) >= 0 && f::has_freq_bit(s.flags, k); }

// Step 3: the check is active when at least half of the group's present slots are slip-free.
bool slip_check_active(const ddobs &dd, int sys) {
  int counted = 0, clean = 0;
  for (int i = 0; i < f::entries(dd); i++) {
    const sdobs &s = dd.sd[i];
    if (s.sys != sys) continue;
    for (int k = 0; k < 5; k++) {
      if (!slot_present(s, k)) continue;
      counted++;
      clean += f::slip_of(s, k) == 0;
    }
  }
  return 2 * clean >= counted;
}

int find_sat(const ddobs &dd, int sys, int sat) {
  for (int i = 0; i < f::entries(dd); i++)
    if (dd.sd[i].sys == sys && dd.sd[i].sat == sat) return i;
  return -1;
}

// Step 4 acceptance with an active check: one slot shared with the first set's reference and
// slip-free here.
bool match_acceptable(const sdobs &t, const sdobs &ref1) {
  for (int k = 0; k < 5; k++)
    if (slot_present(t, k) && f::has_freq_bit(ref1.flags, k) && f::slip_of(t, k) == 0) return true;
  return false;
}

// Step 5: highest-elevation satellite of the first set present in both on the first slot that
// yields one; slip conditions only in the first pass.
bool choose_common(ddobs &first, ddobs &second, int g, bool check) {
  const int sys = f::group_sys(g);
  for (int pass = 0; pass < 2; pass++) {
    for (int k = 0; k < 5; k++) {
      int best_l = -1, best_t = -1;
      for (int l = 0; l < f::entries(first); l++) {
        const sdobs &a = first.sd[l];
        if (a.sys != sys || !slot_present(a, k)) continue;
        int t = -1;
        for (int j = 0; j < f::entries(second); j++) {
          const sdobs &b = second.sd[j];
          if (b.sys == sys && b.sat == a.sat && f::has_freq_bit(b.flags, k)) {
            t = j;
            break;
          }
        }
        if (t < 0 || f::fidx(second.sd[t], k) < 0) continue;
        if (pass == 0 && (f::slip_of(a, k) != 0 || (check && f::slip_of(second.sd[t], k) != 0))) continue;
        if (best_l < 0 || a.elr > first.sd[best_l].elr) {
          best_l = l;
          best_t = t;
        }
      }
      if (best_l >= 0) {
        set_reference(first, g, best_l);
        set_reference(second, g, best_t);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" {

int chddobsrefsat(ddobs *dd, int group, int sys, int index) {
  if (!dd || group < 0 || group > 3 || index < 0 || index >= f::entries(*dd)) return 0;
  dd->refidx[group] = index;
  dd->refsat[group] = dd->sd[index].prn;
  dd->refsatno[group] = dd->sd[index].sat;
  recompute_masks(*dd, sys, index);
  return 1;
}

int unifyrefsat2to1(ddobs *first, ddobs *second, const Ssatlist *ssats, uint8_t slipcheck, uint8_t newref) {
  (void)ssats;
  if (!first || !second) return 0;
  for (int g = 0; g < 4; g++) {
    const int sys = f::group_sys(g);
    const int r1 = f::ref_of(*first, g), r2 = f::ref_of(*second, g);
    if (r1 < 0 || r2 < 0 || first->sd[r1].sat == second->sd[r2].sat) continue;
    second->refidx[g] = -1;
    const bool check = slipcheck && slip_check_active(*second, sys);
    const sdobs &ref1 = first->sd[r1];
    const int t = find_sat(*second, sys, ref1.sat);
    if (t >= 0 && (!check || match_acceptable(second->sd[t], ref1))) set_reference(*second, g, t);
    if (newref && second->refidx[g] < 0) choose_common(*first, *second, g, check);
  }
  return 1;
}

}  // extern "C"
