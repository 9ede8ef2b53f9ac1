// Pair marks, mixed references and equation rows of the epoch-differenced double differences.
#include "fast/tdf/dd_equations.h"

#include <math.h>
#include <string.h>

#include <bit>

#include "base/models/variance.h"
#include "base/records/satellite.h"
#include "estimation/filter/refsat.h"
#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/entry_table.hpp"
#include "fast/tdf/mixed_refs.hpp"
#include "fast/tdf/tuning.hpp"

using namespace orbilink::tdf;
namespace filter = orbilink::filter;

namespace {

// Level k of the ladder is bit 0x0002 << k of a pair mark, so ten levels fill bits 0x0002 to
// 0x0400. The 0x03FF mask in mark_pairs relies on this count.
constexpr int kLevels = 10;  // SNR levels 0..9 of the ladder

// Slots of frequency f in both entries with the phase-valid bit in both.
bool pair_exists(const sdobs &c, const sdobs &d, int f) {
  return fidx(c, f) >= 0 && fidx(d, f) >= 0 && phase_bit(c, f) && phase_bit(d, f);
}

int cur_slip(const sdobs &c, int f) { return filter::slip_of(c, f); }

// Both bits are needed: the mask bit says the pair belongs to the chosen selection, the REF bit
// that it may also serve others as a reference. In check mode a slipped pair has the first without
// the second, so it can still form its own row.
bool usable(const sdobs &c, int f, uint16_t mask) {
  return (c.pmark[f] & mask) && (c.pmark[f] & TDF_MARK_REF);
}

// Length of the difference of two direction vectors; near zero means the two satellites are seen
// in almost the same direction.
double los_dist(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Step 1 of the pair marks; returns the entries with a marked pair and fills level counts.
bool mark_pairs(ddobs &cur, const ddobs &dat, const int *dj, uint16_t mode, uint16_t *mask) {
  const int n = entries(cur);
  int level_count[kLevels] = {0};
  int marked = 0;
  for (int i = 0; i < n; ++i) {
    sdobs &c = cur.sd[i];
    // Marks are cleared before the datum test, so an entry the datum lacks can't keep marks of an
    // earlier call, which form_dd_rows would read.
    for (int f = 0; f < 5; ++f) c.pmark[f] = 0;
    if (dj[i] < 0) continue;
    const sdobs &d = dat.sd[dj[i]];
    uint16_t levels = 0;
    for (int f = 0; f < 5; ++f) {
      if (!pair_exists(c, d, f)) continue;
      uint16_t m = 0;
      if (mode == TDF_MODE_LADDER) {
        if (cur_slip(c, f)) continue;
        const int sc = c.snrr[fidx(c, f)], sdat = d.snrr[fidx(d, f)];
        // The last bit is level 9, which every unslipped pair reaches whatever its SNR. Example:
        // SNR 40 now and 36 in the datum give first levels 2 and 3, so k0 is 3, the ladder bits
        // are 0x03F0 and the full mark is 0x17F0.
        m = static_cast<uint16_t>(ladder_marks(sc, sdat) | TDF_MARK_REF | 0x0400);
      } else if (mode == TDF_MARK_CHECK) {
        // A slip takes away only the right to be a reference; the pair stays selected.
        m = TDF_MARK_CHECK | (cur_slip(c, f) ? 0 : TDF_MARK_REF);
      } else if (mode == TDF_MARK_ALL) {
        m = TDF_MARK_ALL | TDF_MARK_REF;
      }
      c.pmark[f] = m;
      levels |= m;
    }
    // Counts entries, not pairs: levels gathers the marks of all five frequencies, so a satellite
    // counts once here and once per level below.
    if (levels) ++marked;
    // The level bits 0x0002 << k, k = 0..9, that are set, lowest first.
    for (unsigned b = (levels >> 1) & 0x03FFu; b != 0; b &= b - 1) ++level_count[std::countr_zero(b)];
  }
  if (mode != TDF_MODE_LADDER) {
    *mask = mode;
    // Outside the ladder the mode value is itself the mark bit, so it serves as the mask. The mask
    // is set even when fewer than five entries are marked and the result is false.
    return marked >= 5;
  }
  // Example: counts 0, 0, 4, 7, 11 pick level 4, the first with ten entries, and the mask becomes
  // 0x0020.
  const int chosen = orbilink::tdf::ladder_level(level_count, kLevels);
  if (level_count[chosen] < 5) return false;
  *mask = static_cast<uint16_t>(0x0002 << chosen);
  return true;
}

}  // namespace

extern "C" {

int selmixrefsat_dd(ddobs *cur, const ddobs *datum, mix_refindex_list *list, int, uint16_t mode, uint16_t *maskout) {
  if (!cur || !datum || !list || !list->item) return 0;
  int dj[NVX_DD_MAXSAT];
  match_datum(*cur, *datum, dj);
  return select_mixed_refs(cur, datum, dj, list, mode, maskout);
}

int formeq_cmn_dd(const diff_opt *opt, const Ssatlist *ssats, const ddobs *cur, const ddobs *datum,
                  const mix_refindex_list *list, eqcmn *set, uint16_t mask, uint8_t persat, uint8_t tocycles,
                  uint8_t subtract, uint8_t gate, const double *x, const int *skip, int nskip) {
  // The final true asks for weights; with no known matches passed, the callee matches the datum
  // itself.
  return orbilink::tdf::form_dd_rows(opt, ssats, cur, datum, list, set, mask, persat, tocycles, subtract, gate, x,
                                     skip, nskip, true);
}

int selrefsat_adv(ddobs *cur, const ddobs *datum) {
  if (!cur || !datum) return 0;
  int dj[NVX_DD_MAXSAT];
  match_datum(*cur, *datum, dj);
  return select_ref_adv(cur, datum, dj);
}

}  // extern "C"

namespace orbilink::tdf {

void match_datum(const ddobs &cur, const ddobs &datum, int *dj) {
  const int n = entries(cur);
  const EntryTable of(datum);
  for (int i = 0; i < n; ++i) dj[i] = of(cur.sd[i].sat);
}

int select_mixed_refs(ddobs *cur, const ddobs *datum, const int *dj, mix_refindex_list *list, uint16_t mode,
                      uint16_t *maskout) {
  if (!cur || !datum || !list || !list->item) return 0;
  const int n = entries(*cur);
  uint16_t mask = 0;
  // Marks and mask are written before the list is checked, so a 0 return can still leave new marks
  // in cur and a nonzero mask with the caller.
  const bool marked = mark_pairs(*cur, *datum, dj, mode, &mask);
  if (maskout) *maskout = mask;
  // Clearing comes before the early return, so a failed selection leaves no reference of an
  // earlier call in the list.
  for (int i = 0; i < list->count; ++i) clear_ref_item(list->item[i]);
  if (!marked || list->count < n) return 0;

  struct Acc {
    const ddobs &cur;
    uint16_t mask;
    // The leading :: is needed because this member hides the free function of the same name.
    bool usable(int i, int f) const { return ::usable(cur.sd[i], f, mask); }
    int snr(int i, int f) const { return cur.sd[i].snrr[fidx(cur.sd[i], f)]; }
    double elev(int i) const { return cur.sd[i].elr; }
    int sys(int i) const { return cur.sd[i].sys; }
  };
  RefCandidate cand[NVX_DD_MAXSAT];
  // A share of 0.2 rounds to 2 top candidates out of 8 and 1 out of 3, but to 0 out of 2, in which
  // case that system gets no reference of its own and its entries go to the borrowing loop.
  const bool own = choose_own_refs(n, Acc{*cur, mask}, 0.2, cand, list);

  // Entries still without a reference borrow one from another entry.
  const double losmin = ref_los_min();
  for (int i = 0; i < n; ++i) {
    if (list->item[i].idx >= 0) continue;
    int order[4] = {0, 0, 0, 0};
    get_mixrefsat_sys_iter(cur->sd[i].sys, order);
    bool done = false;
    // A zero in order[0] means there is no system to borrow from, and the entry stays without a
    // reference.
    for (int s = 0; s < 4 && !done && order[0]; ++s) {
      for (int j = 0; j < n && !done; ++j) {
        if (j == i || cur->sd[j].sys != order[s]) continue;
        const mix_refindex &lend = list->item[j];
        // What is borrowed is the lender's reference, not the lender. It must not be entry i
        // itself, since a satellite differenced with itself gives an empty row.
        if (lend.idx < 0 || lend.idx == i) continue;
        // Nearly equal directions would make the row's coefficients almost vanish, so such a
        // reference is passed over and the search goes on.
        if (los_dist(cur->sd[lend.idx].e, cur->sd[i].e) < losmin) continue;
        // The copy includes the reference frequencies. An entry that has borrowed can lend in turn
        // to later ones, so the outcome depends on entry order.
        list->item[i] = lend;
        done = true;
      }
    }
  }
  return own ? 1 : 0;
}

int select_ref_adv(ddobs *cur, const ddobs *datum, const int *dj) {
  if (!cur || !datum) return 0;
  const int n = entries(*cur);
  // Entries of each system with the phase bit of each frequency: an entry's score counts, for
  // each of its usable frequencies, the other entries of its system with that bit. A reference
  // change moves no phase bit, so the counts are made once for all systems.
  int bits[kGroups][5] = {};
  for (int j = 0; j < n; ++j) {
    const int g = sys_group(cur->sd[j].sys);
    if (g < 0 || g >= kGroups) continue;
    // The phase bits 0..4 of the entry that are set, lowest first.
    for (unsigned b = cur->sd[j].flags & 0x1Fu; b != 0; b &= b - 1) ++bits[g][std::countr_zero(b)];
  }
  int switched = 0;
  for (int g = 0; g < kGroups; ++g) {
    const int sys = group_sys(g);
    const int ref = ref_of(*cur, g);
    if (ref < 0) continue;
    int score[NVX_DD_MAXSAT] = {0};
    const int *with_bit = bits[g];
    int best = -1;
    for (int i = 0; i < n; ++i) {
      const sdobs &c = cur->sd[i];
      if (c.sys != sys || dj[i] < 0) continue;
      for (int f = 0; f < 5; ++f) {
        const int k = fidx(c, f);
        // The slip flag is per slot, hence k, while the phase bit goes by frequency.
        if (k < 0 || !phase_bit(c, f) || c.slip[k]) continue;
        score[i] += with_bit[f] - 1;  // c itself has the bit
      }
      // Equal scores go to the higher elevation, and a full tie keeps the earlier entry.
      if (best < 0 || score[i] > score[best] || (score[i] == score[best] && c.elr > cur->sd[best].elr)) best = i;
    }
    if (best < 0 || best == ref) continue;
    const int gain = score[best] - score[ref];
    // A reference that scores nothing, for example because the datum lacks it, gets ratio 1, which
    // avoids a division by zero.
    const double ratio = score[ref] < 1 ? 1.0 : static_cast<double>(gain) / score[ref];
    // Both tests must hold, so small gains don't make the reference flip. From a score of 10, 13
    // is not enough because the ratio is just 0.3, while 14 switches.
    if (gain >= 3 && ratio > 0.3) switched |= chddobsrefsat(cur, g, sys, best);
  }
  return switched ? 1 : 0;
}

int form_dd_rows(const diff_opt *opt, const Ssatlist *ssats, const ddobs *cur, const ddobs *datum,
                 const mix_refindex_list *list, eqcmn *set, uint16_t mask, uint8_t persat, uint8_t tocycles,
                 uint8_t subtract, uint8_t gate, const double *x, const int *skip, int nskip, bool weights,
                 const int *known) {
  // Rows are appended from set->n on and never reset here, so the caller empties the set for a
  // fresh system. The result counts rows that were already there.
  if (!opt || !cur || !datum || !list || !list->item || !set || !set->A || (subtract && !x)) return 0;
  const int n = entries(*cur);
  if (list->count < n) return 0;
  const double dt = timediff(cur->time, datum->time);
  int own[NVX_DD_MAXSAT];
  if (!known) match_datum(*cur, *datum, own);
  const int *dj = known ? known : own;
  for (int g = 0; g < kGroups; ++g) {
    const int sys = group_sys(g);
    for (int i = 0; i < n; ++i) {
      const sdobs &s = cur->sd[i];
      if (s.sys != sys) continue;
      bool skipped = false;
      for (int k = 0; skip && k < nskip; ++k) skipped |= skip[k] == s.sat;
      const mix_refindex &it = list->item[i];
      if (skipped || it.idx < 0 || it.idx >= n || it.idx == i) continue;
      const sdobs &r = cur->sd[it.idx];
      const int ds = dj[i], dr = dj[it.idx];
      if (ds < 0 || dr < 0) continue;
      const sdobs &sd0 = datum->sd[ds], &rd0 = datum->sd[dr];
      // The change of the range terms between the epochs doesn't depend on frequency, so it is
      // taken once for all rows of the pair.
      const double drho_s = range_term(s) - range_term(sd0), drho_r = range_term(r) - range_term(rd0);

      // A row's frequencies and the slots of its four entries, found once for the row.
      struct Row {
        double E, D;
        int f, fr, e, e0, q, q0;
      } rows[5];
      int nrow = 0, best = -1;
      for (int m = 0; m < 5; ++m) {
        if (!(s.pmark[m] & mask)) continue;
        // The reference may be used on another frequency than the satellite's, so fr, not m,
        // indexes its slots and phase bits.
        const int fr = it.f[m];
        const int e = fidx(s, m), e0 = fidx(sd0, m), q = fidx(r, fr), q0 = fidx(rd0, fr);
        if (e < 0 || e0 < 0 || q < 0 || q0 < 0) continue;
        if (!phase_bit(s, m) || !phase_bit(sd0, m) || !phase_bit(r, fr) || !phase_bit(rd0, fr)) continue;
        // Cycles become metres with each epoch's own wavelength, as a frequency can sit in
        // different slots in the two sets.
        const double dphi_s = s.lam[e] * s.L[e] - sd0.lam[e0] * sd0.L[e0];
        const double dphi_r = r.lam[q] * r.L[q] - rd0.lam[q0] * rd0.L[q0];
        const double E = -(dphi_s - dphi_r) + (drho_s - drho_r);
        // Gating happens before the best row is chosen, so a rejected row can't stand for its
        // satellite in persat mode.
        if (!isfinite(E) || (gate && fabs(E) > opt->misc_gate)) continue;
        rows[nrow] = {E, dphi_s - drho_s, m, fr, e, e0, q, q0};
        // The strict comparison keeps the lower frequency when SNRs are equal.
        if (best < 0 || s.snrr[e] > s.snrr[rows[best].e]) best = nrow;
        ++nrow;
      }
      if (nrow == 0) continue;
      // The status entries of the satellite and its reference, looked up once for its rows.
      const ssat *ss = ssats ? ssat_of(ssats, s.sat) : nullptr;
      const ssat *sr = ssats ? ssat_of(ssats, r.sat) : nullptr;
      for (int k = 0; k < nrow; ++k) {
        if (persat && k != best) continue;
        // A full set ends the whole call, not just this satellite; the rows already written stay
        // valid.
        if (set->n >= set->capacity) return set->n > 3 ? 1 : 0;
        const Row &w = rows[k];
        const int e = w.e, e0 = w.e0, q = w.q, q0 = w.q0;
        const int row = set->n;
        double *A = set->A + 3 * row;
        for (int a = 0; a < 3; ++a) A[a] = s.e[a] - r.e[a];
        double y = w.E, D = w.D;
        // The part explained by x is removed. D gets it with a plus because D is phase minus range
        // while y is range minus phase, and D concerns the satellite alone, hence s.e instead of
        // A.
        if (subtract) {
          y -= A[0] * x[0] + A[1] * x[1] + A[2] * x[2];
          D += s.e[0] * x[0] + s.e[1] * x[1] + s.e[2] * x[2];
        }
        const double lam_s = s.lam[e], lam_r = r.lam[q];
        if (tocycles) {
          // The two sides may have different wavelengths, so the double difference is divided by
          // their mean, while D uses the satellite's own.
          y /= (lam_s + lam_r) / 2.0;
          D /= lam_s;
        }
        set->y[row] = y;
        if (weights) set->w[row] = formp_ele_sqr_cmn(sys, (s.elr + r.elr) / 2.0);
        eqcmn_info &in = set->info[row];
        // Zeroing matters because pmc, dop, dopref and ddop are filled only when their
        // observations exist; otherwise they must read 0.
        memset(&in, 0, sizeof in);
        in.f = static_cast<uint8_t>(w.f);
        in.sat = static_cast<uint8_t>(s.sat);
        in.fref = static_cast<uint8_t>(w.fr);
        in.satref = static_cast<uint8_t>(r.sat);
        in.snr = s.snrr[e];
        in.snrref = r.snrr[q];
        in.slip = static_cast<uint8_t>(s.slip[e] | (ss ? ss->slip_sd[w.f] : 0));
        in.slipref = static_cast<uint8_t>(r.slip[q] | (sr ? sr->slip_sd[w.fr] : 0));
        in.lock = lock_count(ss, w.f);
        in.lockref = lock_count(sr, w.fr);
        in.el = static_cast<float>(s.elr);
        in.elref = static_cast<float>(r.elr);
        in.D = D;
        in.lam = lam_s;
        if (s.P[e] != 0.0 && sd0.P[e0] != 0.0)
          in.pmc = static_cast<float>((s.L[e] - sd0.L[e0]) - (s.P[e] - sd0.P[e0]) / lam_s);
        const bool dops = s.Dr[e] != 0.0f && sd0.Dr[e0] != 0.0f;
        const bool dopr = fabs(r.Dr[q]) > 1e-12 && fabs(rd0.Dr[q0]) > 1e-12;
        // Phase change plus the mean Doppler times dt, which nearly cancel without a slip.
        // Example: dt 2 s with Dopplers 100 and 104 adds 204 cycles.
        const double cs = (s.Lr[e] - sd0.Lr[e0]) + dt / 2.0 * (s.Dr[e] + sd0.Dr[e0]);
        const double cr = (r.Lr[q] - rd0.Lr[q0]) + dt / 2.0 * (r.Dr[q] + rd0.Dr[q0]);
        if (dops) in.dop = static_cast<float>(cs);
        if (dopr) in.dopref = static_cast<float>(cr);
        // The two residuals are in cycles of different wavelengths, so they are differenced in
        // metres and then brought back to mean cycles.
        if (dops && dopr) in.ddop = static_cast<float>((lam_r * cr - lam_s * cs) / ((lam_s + lam_r) / 2.0));
        set->n = row + 1;
      }
    }
  }
  return set->n > 3 ? 1 : 0;
}

}  // namespace orbilink::tdf

