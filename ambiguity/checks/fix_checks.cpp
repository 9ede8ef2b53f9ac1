/*
 * Turns candidate ambiguity integers into double-difference residuals and reduces them to the
 * quality figures of an ArCand or to a corrected position. For most residuals GroupOrder arranges
 * the selected ambiguities by system group, Former or form_if_rows computes one value for each,
 * and Rows stores it with its weight and direction row. The evaluate functions then take sums of
 * squares, while the ionosphere checks form their values directly from the filter and set entries.
 * The C functions search for satellite entries, whereas the detail versions can read them from a
 * FixedSetValues table. getCommonY has to run before evaluatebxa, which applies its gain matrix to
 * the residuals of each integer set.
 */
#include "ambiguity/checks/fix_checks.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "ambiguity/bookkeeping/fixed_params.h"
#include "base/matrix/matinv.h"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/satellite.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/robust_lsq.h"

namespace {

using orbilink::filter::dd_entry_of;

using orbilink::detail::modelled_range;
inline double range(const sdobs &s) { return modelled_range(s); }

using orbilink::detail::trace_step;

constexpr double kR2D = 180.0 / M_PI;
constexpr double kMaxRow = 30.0;            // m (code) or cycles (averages)
constexpr uint32_t kTraceFix = 1u << 23;    // formfixres
constexpr uint32_t kTraceIf = 1u << 22;     // formifres
// The number of examined pairs is stored in a uint8_t, so this cap has to stay at or below 255.
constexpr int kMaxPairs = 250;
constexpr int kMaxEntries = 256;            // satellite entries of a filter (a byte counts them)


// Guards every use of a frequency index: f runs 0 to 4, and fslot gives the place in lam, L, P and
// the like, which is out of range when the satellite lacks that frequency. Callers test both the
// satellite and the reference before indexing.
bool has_slot(const sdobs &s, int f) { return f >= 0 && f < 5 && s.fslot[f] >= 0 && s.fslot[f] < NVX_SD_NFREQ; }
bool has_comb(const sdobs &s, int l) { return l >= 0 && l < 5 && s.nwslot[l] >= 0 && s.nwslot[l] < NVX_SD_NCOMB; }
bool has_if(const sdobs &s, int m) { return m >= 0 && m < 4 && s.ifslot[m] >= 0 && s.ifslot[m] < NVX_SD_NIF; }
// Range test on a filter ambiguity index, made before amb_base is called with it.
bool sub_index(int s) { return s >= 0 && s < NVX_FTR_NAMB; }

using orbilink::detail::FixedSetValues;
using orbilink::detail::filter_entry;
// Set entry of a satellite: from the evaluation's table when there is one (it holds the first
// entry of every satellite number below 256), else searched.
int set_entry(const FixedSetValues *fx, const ddobs &dd, int sat) {
  return fx && sat >= 0 && sat < 256 ? fx->entry[sat] : dd_entry_of(dd, sat);
}
// Returns the first list index holding the satellite, or -1. A null list counts as empty, and a
// limit of zero or less finds nothing.
int find_sel(const ArContext *c, int sat, int limit = NVX_AR_MAXSEL) {
  const int n = std::min({c ? c->nsel : 0, limit, NVX_AR_MAXSEL});
  for (int i = 0; i < n; i++)
    if (c->sel[i].sat == sat) return i;
  return -1;
}

// Write cursor over arrays owned by the caller. H, w and sats may each be null and are then
// skipped, while v is required. One row uses the same index n in all of them.
struct Rows {
  double *H, *w, *v;
  uint8_t *sats;
  int n = 0;
  const FixedSetValues *fixed = nullptr;  // weights by entry of the set starting at sd0
  const sdobs *sd0 = nullptr;
  void put(double r, const sdobs &e, const sdobs &ref) {
    // Rows past the capacity are dropped silently, so caller arrays need room for NVX_AR_MAXRES
    // rows and no more.
    if (n >= NVX_AR_MAXRES) return;
    v[n] = r;
    // The table weight is found by the distance of e from sd0, so e must be a reference into the
    // set's own array; a local copy would give a meaningless index.
    if (w) w[n] = fixed ? fixed->weight[&e - sd0] : formp_ele_sqr_cmn(e.sys, e.elr);
    if (H)
      for (int i = 0; i < 3; i++) H[3 * n + i] = e.e[i] - ref.e[i];
    // A double-difference row is labelled with its non-reference satellite; the reference is not
    // recorded.
    if (sats) sats[n] = static_cast<uint8_t>(e.sat);
    n++;
  }
};

// What one residual former run reads.
struct Former {
  const ftrinfo *sats;
  int nsat;
  const double *g;  // per-slot GLONASS values, element f + 1 for slot f
  const ftropt *opt;
  const ArContext *ctx;
  const ddobs &dd;
  const double *glov;
  double ztrop;
  const double *iono;
  const FixedSetValues *fixed = nullptr;  // the evaluation's lookup table (null: searched)

  // The ionosphere term needs both option 4 and an array, so passing null for iono leaves the term
  // out whatever the option says.
  bool iono_est() const { return opt && opt->ionoopt == 4 && iono; }
  bool trop_est() const { return opt && opt->tropopt == 3; }
  double gv(int f) const { return g ? g[f + 1] : 0.0; }
  uint8_t ifbmode() const { return opt ? opt->gloifbopt : 0; }
  double ifbcoef() const { return opt ? opt->glocoef[0] : 0.0; }
  const nvx_param_list *list() const { return &ctx->otherlist; }
  // Zenith delay times the difference of the two mapping values. With 2.0 for the satellite, 1.2
  // for the reference and a zenith value of 0.05, the term is 0.04.
  double trop(const sdobs &e, const sdobs &ref) const { return trop_est() ? (e.mapw - ref.mapw) * ztrop : 0.0; }

  // GLONASS terms of a single-frequency row on slot l.
  double glo_single(const sdobs &e, const sdobs &ref, int l) const {
    // GLONASS satellites transmit on different frequencies, so terms that cancel between
    // satellites of other systems remain here. They depend on the wavelength and frequency
    // differences between reference and satellite. The caller must have checked slot l for both.
    const int se = e.fslot[l], sr = ref.fslot[l];
    return getglobasesd(gv(l), ref.lam[sr] - e.lam[se], ref.L[sr]) -
           getgloifb_x_a(ifbmode(), ifbcoef(), glov, list(), (ref.freq[sr] - e.freq[se]) * 1e-6);
  }
  // GLONASS terms of a wide-lane row of combination l with slots (f1, f2).
  double glo_wide(const sdobs &e, const sdobs &ref, int l, int f1, int f2) const {
    // The wide-lane counterpart of glo_single: the per-slot values enter as the difference of f1
    // and f2, and wavelength and phase come from the combination. Both slots and the combination
    // must have been checked for both satellites.
    const int ce = e.nwslot[l], cr = ref.nwslot[l];
    const double a1 = e.freq[e.fslot[f1]], a2 = e.freq[e.fslot[f2]];
    const double b1 = ref.freq[ref.fslot[f1]], b2 = ref.freq[ref.fslot[f2]];
    return getglobasesd_nw(gv(f1) - gv(f2), ref.lamnw[cr] - e.lamnw[ce], ref.Lnw[cr]) -
           getgloifb_nw_x_a(ifbmode(), ifbcoef(), glov, list(), getxwb(a1, a2, b1, b2) * 1e-6,
                            getywb(a1, a2, b1, b2) * 1e-6);
  }

  // Code row: the first slot within 30 m.
  bool code(const sdobs &e, const sdobs &ref, int k, double *r) const {
    // Slots are tried in index order, and each needs a valid place and its flag bit (bit 8 for
    // slot 0 up to bit 12 for slot 4) on both satellites.
    for (int s = 0; s < 5; s++) {
      if (!has_slot(e, s) || !has_slot(ref, s) || !((e.flags >> (8 + s)) & 1) || !((ref.flags >> (8 + s)) & 1))
        continue;
      // Modelled minus observed range difference, the same sense as the carrier rows. The accepted
      // value is finally scaled by the sine of the elevation, so at 30 degrees a 4 m misclosure
      // counts as 2 m.
      double x = range(e) - range(ref) + (ref.P[ref.fslot[s]] - e.P[e.fslot[s]]);
      // The sign is opposite to that in the carrier row because the ionosphere delays code and
      // advances phase by the same amount.
      if (iono_est()) x -= e.ionr[e.fslot[s]] * iono[k];
      // A gross misclosure rejects only this slot; the next one is still tried. The gate comes
      // before the troposphere term and the elevation scaling, so a low satellite cannot pass
      // merely because its value is scaled down.
      if (fabs(x) > kMaxRow) continue;
      *r = (x + trop(e, ref)) * sin(e.elr);
      return true;
    }
    return false;
  }

  // Integer minus its running average.
  bool average(const sdobs &e, const ftrinfo &st, int type, double N, double *r) const {
    // The ambiguity's family decides which running mean applies: family 1 uses the per-frequency
    // mean, families 2 and 3 the mean of a two-frequency combination. A mean without samples
    // yields no row.
    const int fam = getfatherambtype(type);
    if (fam == 1) {
      const int K = getamb_n_f(type);
      if (st.ambcnt[K] == 0) return false;
      *r = N - st.ambavg[K];
    } else if (fam == 2 || fam == 3) {
      const int l = getamb_nw_f1_f2(e.sys, type, nullptr, nullptr);
      // The combination index is not the storage place: combidx maps it to the place in mwcnt and
      // mwavg, and is negative or out of range if there is none.
      const int c = l >= 0 ? st.combidx[l] : -1;
      if (c < 0 || c >= NVX_FTR_NCOMB || st.mwcnt[c] == 0) return false;
      *r = N - st.mwavg[c];
    } else {
      return false;
    }
    // The value has already been written when the gate fails, so a caller may use *r only after a
    // true return.
    return fabs(*r) <= kMaxRow;
  }

  // Carrier row with the integer.
  bool carrier(const sdobs &e, const sdobs &ref, const ftrinfo &st, int k, int type, double N, double *r) const {
    const int fam = getfatherambtype(type);
    if (fam == 1) {
      const int K = getamb_n_f(type);
      if (!has_slot(e, K) || !has_slot(ref, K) || !sub_index(st.slotidx[K])) return false;
      const int se = e.fslot[K], sr = ref.fslot[K];
      // The integer counts from amb_base, so the two are added before scaling to metres. With a
      // wavelength of 0.19, a reference phase of 100.0 and 99.5 for base, integer and own phase
      // together, the phase part is 0.095 m, to which the modelled range difference is added.
      double x = e.lam[se] * (ref.L[sr] - (orbilink::filter::amb_base(st, st.slotidx[K]) + N + e.L[se])) + (range(e) - range(ref));
      if (iono_est()) x += e.ionr[se] * iono[k];
      if (e.sys == NVX_SYS_GLO) x += glo_single(e, ref, K);
      *r = x + trop(e, ref);
      return true;
    }
    if (fam != 2 && fam != 3) return false;
    int f1, f2;
    const int l = getamb_nw_f1_f2(e.sys, type, &f1, &f2);
    // Acceptance of a carrier row depends on slots, types and indices, not on the integer or the
    // atmosphere values. evaluatebxa relies on this to get the same rows as getCommonY.
    if (l < 0 || !has_comb(e, l) || !has_comb(ref, l) || !has_slot(e, f1) || !has_slot(e, f2) ||
        !has_slot(ref, f1) || !has_slot(ref, f2) || !sub_index(st.slotidx[f1]) || !sub_index(st.slotidx[f2]))
      return false;
    const int ce = e.nwslot[l], cr = ref.nwslot[l];
    // The integer is that of f1 minus f2, so the base of f1 is subtracted along with N, while the
    // base of f2 is added back.
    double x = e.lamnw[ce] * (orbilink::filter::amb_base(st, st.slotidx[f2]) + ref.Lnw[cr] - (orbilink::filter::amb_base(st, st.slotidx[f1]) + N + e.Lnw[ce])) +
               (range(e) - range(ref));
    if (iono_est()) x += e.nwion[ce] * iono[k];
    if (e.sys == NVX_SYS_GLO) x += glo_wide(e, ref, l, f1, f2);
    *r = x;
    return true;
  }
};

// Set entry of each of the first ns listed ambiguities (-1 when absent), looked up once for
// the four group passes of a former.
void listed_entries(const ddobs &dd, const ArContext *ctx, int ns, int *entry, const FixedSetValues *fixed = nullptr) {
  for (int i = 0; i < ns; i++) entry[i] = set_entry(fixed, dd, ctx->sel[i].sat);
}

// The listed ambiguities of each system group in list order, as the group passes take them:
// those whose set entry is of the group's system and not its reference. order holds the list
// indices group after group, group g from first[g] to first[g + 1].
struct GroupOrder {
  int entry[NVX_AR_MAXSEL];  // set entry of each listed ambiguity, -1 when absent
  int order[NVX_AR_MAXSEL];
  int first[NVX_DD_NGROUP + 1];
  // A counting sort that keeps list order within each group. For ambiguities in groups 1, 0, 1 the
  // counts are 1 and 2, first begins 0, 1, 3, and order becomes 1, 0, 2.
  GroupOrder(const ddobs &dd, const ArContext &ctx, const FixedSetValues *fixed) {
    const int ns = std::min(ctx.nsel, NVX_AR_MAXSEL);
    listed_entries(dd, &ctx, ns, entry, fixed);
    int group[NVX_AR_MAXSEL], count[NVX_DD_NGROUP] = {};
    for (int i = 0; i < ns; i++) {
      const int j = entry[i];
      const int g = j >= 0 ? orbilink::sys_group(dd.sd[j].sys) : -1;
      const int ir = g >= 0 ? dd.refidx[g] : -1;
      // An ambiguity gets group -1, and so never enters the order, if its satellite is not in the
      // set, its group has no usable reference, or it belongs to the reference itself, whose
      // difference would be zero.
      group[i] = ir < 0 || ir >= dd.n || ir >= NVX_DD_MAXSAT || j == ir ? -1 : g;
      if (group[i] >= 0) count[group[i]]++;
    }
    first[0] = 0;
    for (int g = 0; g < NVX_DD_NGROUP; g++) first[g + 1] = first[g] + count[g];
    int next[NVX_DD_NGROUP];
    for (int g = 0; g < NVX_DD_NGROUP; g++) next[g] = first[g];
    // Running upwards through the list while advancing next[] is what keeps the list order inside
    // a group.
    for (int i = 0; i < ns; i++)
      if (group[i] >= 0) order[next[group[i]]++] = i;
  }
  // f(i, j, ref) in that order: list index, set entry and the group's reference entry.
  template <typename F>
  void each(const ddobs &dd, F f) const {
    for (int g = 0; g < NVX_DD_NGROUP; g++) {
      // This test must precede the reference lookup: refidx of an empty group may be negative,
      // whereas a group with members had its reference checked by the constructor.
      if (first[g] == first[g + 1]) continue;
      const sdobs &ref = dd.sd[dd.refidx[g]];
      for (int q = first[g]; q < first[g + 1]; q++) f(order[q], entry[order[q]], ref);
    }
  }
};

// go: the order of the former's set, selection and table.
int form_fix_rows(const Former &fm, const double *ints, bool codeflag, bool avgflag, Rows &out,
                  const GroupOrder &go) {
  // Forms one row per usable ambiguity. The order of rows follows the group order, so two calls
  // with the same set, selection and filter entries give rows that correspond one to one, provided
  // the same ones are accepted.
  const ddobs &dd = fm.dd;
  go.each(dd, [&](int i, int j, const sdobs &ref) {
    const ArSelItem &s = fm.ctx->sel[i];
    const int k = filter_entry(fm.fixed, fm.sats, fm.nsat, s.sat);
    if (k < 0) return;
    const sdobs &e = dd.sd[j];
    // Null integers are taken as zero, which suits callers that need only the directions and
    // weights.
    const double N = ints ? ints[i] : 0.0;
    double r = 0.0;
    // The code flag takes precedence: with both flags set, code rows are formed and the averages
    // are not looked at.
    const bool ok = codeflag  ? fm.code(e, ref, k, &r)
                    : avgflag ? fm.average(e, fm.sats[k], s.type, N, &r)
                              : fm.carrier(e, ref, fm.sats[k], k, s.type, N, &r);
    if (ok) out.put(r, e, ref);
  });
  return out.n;
}

// The initialiser is positional and must follow the member order of Former. ionotropblk lands in
// g, the per-slot GLONASS values, and fixed stays null until a caller sets it.
Former former_of(const ArCtrl &c, const ArContext &ctx, const ddobs &dd, const double *glov, double ztrop,
                 const double *iono) {
  return Former{c.sats, c.nsat, c.ionotropblk, c.ftropt, &ctx, dd, glov, ztrop, iono};
}

// A former's residual buffers, on the stack: nothing is allocated per candidate.
struct RowSet {
  // The sizes match the limit enforced by Rows::put, so a former cannot run past them.
  double H[3 * NVX_AR_MAXRES], w[NVX_AR_MAXRES], v[NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES];
  Rows rows() { return Rows{H, w, v, sats}; }
};

// Weighted least squares for the 3-D correction; 1, 0 with fewer than 3 rows or no solution,
// -1 without work memory.
int position_from(const RowSet &r, int n, const ddobs &dd, double *pos) {
  if (n <= 2) return 0;
  double dx[3], Q[9];
  const int info = lsq_p_fast_spt(r.H, r.w, r.v, 3, n, dx, Q, nullptr, nullptr, nullptr, nullptr);
  if (info < 0) return -1;
  if (info != 0) return 0;
  // Written only on success, so a failed solution leaves the caller's position untouched. The
  // correction is relative to dd.rr.
  for (int i = 0; i < 3; i++) pos[i] = dd.rr[i] + dx[i];
  return 1;
}

// A null w means unit weights. The callers divide by the row count, so they must make sure it is
// positive first.
double sumsq(const double *v, const double *w, int n) {
  double s = 0.0;
  for (int i = 0; i < n; i++) s += v[i] * v[i] * (w ? w[i] : 1.0);
  return s;
}

// ion4, ion95, ionmed of n values (sorted by magnitude in place).
void iono_quantiles(double *v, int n, ArCand *cand) {
  // Needs at least four values because v[3] is read. For n = 10, ion95 takes index floor(0.95 * 9
  // + 0.5) = 9 and the median index 4; for n = 21 these are 19 and 10. Signs and original order
  // are lost, so a caller that still needs them passes a copy.
  for (int i = 0; i < n; i++) v[i] = fabs(v[i]);
  std::sort(v, v + n);
  cand->ion4 = static_cast<float>(v[3]);
  cand->ion95 = static_cast<float>(v[static_cast<int>(floor(0.95 * (n - 1) + 0.5))]);
  cand->ionmed = static_cast<float>(v[n % 2 == 0 ? n / 2 - 1 : (n - 1) / 2]);
}

// The first n entries of a list by satellite, each satellite's in increasing order: from
// head[sat] through next (-1 ends), so that a search by satellite visits only its entries.
struct ListBySat {
  int16_t head[256];
  int16_t next[NVX_AR_MAXSEL];
  ListBySat(const ArContext &c, int n) {
    std::fill(head, head + 256, static_cast<int16_t>(-1));
    // Filling from the back puts the lowest index at the head. Satellites 5, 9, 5 give head[5] =
    // 0, next[0] = 2 and next[2] = -1.
    for (int i = n - 1; i >= 0; i--) {
      next[i] = head[c.sel[i].sat];
      head[c.sel[i].sat] = static_cast<int16_t>(i);
    }
  }
  int first(int sat) const { return sat >= 0 && sat < 256 ? head[sat] : -1; }
};

// Elevation edges (degrees) of the pair-test weight and their values; 0 below the first edge.
constexpr double kPairEdge[34] = {22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54,
                                  56, 58, 60, 62, 64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 91};
// Value i holds from edge i up to the next edge, so both tables must keep the same length and
// order.
constexpr double kPairG[34] = {0.021449, 0.036722, 0.056955, 0.08192,  0.111111, 0.143864, 0.179451,
                               0.217153, 0.2563,   0.296296, 0.33663,  0.376874, 0.41668,  0.455773,
                               0.493939, 0.531017, 0.566893, 0.601489, 0.634754, 0.666667, 0.697221,
                               0.726426, 0.754305, 0.780887, 0.806209, 0.830313, 0.853242, 0.875044,
                               0.895765, 0.915452, 0.934153, 0.951914, 0.96878,  1.0};

// Wide-lane pair (w1, w2) integers from N on slot K and the wide lane NW = N1 - N2.
bool pair_integers(int K, int w1, int w2, double N, double NW, double *N1, double *N2) {
  // K names the frequency whose integer N is known, and the other follows from NW. With N = 7 and
  // NW = 3 the pair is 7 and 4 if K is w1, and 10 and 7 if K is w2. On false the outputs are left
  // unset.
  if (K == w1) {
    *N1 = N;
    *N2 = N - NW;
  } else if (K == w2) {
    *N1 = NW + N;
    *N2 = N;
  } else {
    return false;
  }
  return true;
}

// Ionosphere-free residuals.
int form_if_rows(const ArCtrl &c, const ArContext &ctx, const ddobs &dd, const double *ints, const ArContext *wl,
                 const double *wlints, const double *glov, double ztrop, Rows &out, const FixedSetValues *fixed) {
  // Both integer sets are needed, because a single-frequency integer and a wide-lane integer
  // together give the two integers of the combination.
  if (!wl || !ints || !wlints) return out.n;
  // No ionosphere array is passed, since the combination removes the first-order ionospheric
  // delay.
  const Former fm = former_of(c, ctx, dd, glov, ztrop, nullptr);
  const GroupOrder go(dd, ctx, fixed);
  go.each(dd, [&](int i, int j, const sdobs &ref) {
    const ArSelItem &s = ctx.sel[i];
    if (getfatherambtype(s.type) != 1) return;
    const int k = filter_entry(fixed, c.sats, c.nsat, s.sat);
    const int iw = find_sel(wl, s.sat);
    if (k < 0 || iw < 0) return;
    const int code = wl->sel[iw].type;
    // Maps wide-lane types to combination places: 14 gives 0, and 16, 17 and 18 give 1, 2 and 3.
    // Everything else, 15 included, gives -1 and forms no row.
    const int m = code == 14 ? 0 : (code >= 16 && code <= 18 ? code - 15 : -1);
    const sdobs &e = dd.sd[j];
    int f1, f2;
    if (m < 0 || getf_if(e.sys, 14 + m, &f1, &f2) < 0) return;
    double N1, N2;
    if (!pair_integers(getamb_n_f(s.type), f1, f2, ints[i], wlints[iw], &N1, &N2)) return;
    const ftrinfo &st = c.sats[k];
    if (!has_if(e, m) || !has_if(ref, m) || !has_slot(e, f1) || !has_slot(e, f2) || !has_slot(ref, f1) ||
        !has_slot(ref, f2) || !sub_index(st.slotidx[f1]) || !sub_index(st.slotidx[f2]))
      return;
    const int ei = e.ifslot[m], ri = ref.ifslot[m];
    const int e1 = e.fslot[f1], e2 = e.fslot[f2], r1 = ref.fslot[f1], r2 = ref.fslot[f2];
    // The second wavelength is a divisor in the next expression.
    if (e.lam[e2] == 0.0) return;
    // The second ambiguity is rescaled by the wavelength ratio to cycles of the first frequency
    // before the two are combined; for GPS L1 and L2 that ratio is 60/77, about 0.779. Each
    // integer is added to its own filter base, as in the carrier rows.
    double r = e.lamif[ei] * ((orbilink::filter::amb_base(st, st.slotidx[f2]) + N2) * e.lam[e1] / e.lam[e2] + ref.Lif[ri] -
                              (N1 + orbilink::filter::amb_base(st, st.slotidx[f1]) + e.Lif[ei])) +
               (range(e) - range(ref));
    if (e.sys == NVX_SYS_GLO) {
      // A GLONASS row is formed only if flag2 is set or the values of both frequencies are
      // non-zero; otherwise the satellite is left out instead of entering uncorrected. Slot f is
      // element f + 1 here too.
      const bool on = c.flag2 || (c.ionotropblk && c.ionotropblk[f1 + 1] != 0.0 && c.ionotropblk[f2 + 1] != 0.0);
      if (!on) return;
      r += getglobasesd_if(f1 + 1, f2 + 1, c.ionotropblk, ref.ifr[ri], ref.lamif[ri] - e.lamif[ei], ref.Lif[ri]);
      const double A = (getxifb(ref.freq[r1], ref.lam[r1]) - getxifb(e.freq[e1], e.lam[e1])) * 1e-6;
      const double B =
          (getyifb(ref.lam[r1], ref.lam[r2], ref.freq[r2]) - getyifb(e.lam[e1], e.lam[e2], e.freq[e2])) * 1e-6;
      r -= getgloifb_if_x_a(fm.ifbmode(), fm.ifbcoef(), glov, &ctx.otherlist, A, B);
    }
    out.put(r + fm.trop(e, ref), e, ref);
  });
  return out.n;
}

// formfixres with the evaluation's lookup table (null: searched) and the order of its set and selection
// (null: made here).
int fix_rows(const ftrinfo *sats, int nsat, const double *ionotropblk, const ftropt *opt, const ArContext *ctx,
             const ddobs *dd, const double *ints, const double *glov, double ztrop, const double *iono, double *H,
             double *w, double *v, uint8_t codeflag, uint8_t *satsout, uint8_t avgflag, ftrprocinfo *info,
             const FixedSetValues *fixed, const GroupOrder *order = nullptr) {
  // Recorded before the argument check, so the trace also shows calls that formed no rows.
  trace_step(info, kTraceFix);
  if (!ctx || !dd || !v) return 0;
  Former fm{sats, nsat, ionotropblk, opt, ctx, *dd, glov, ztrop, iono};
  fm.fixed = fixed;
  Rows out{H, w, v, satsout};
  // The table and sd0 have to be set together: Rows::put subtracts sd0 from the entry's address as
  // soon as a table is present.
  out.fixed = fixed;
  out.sd0 = dd->sd;
  if (order) return form_fix_rows(fm, ints, codeflag != 0, avgflag != 0, out, *order);
  return form_fix_rows(fm, ints, codeflag != 0, avgflag != 0, out, GroupOrder(*dd, *ctx, fixed));
}

}  // namespace

namespace orbilink::detail {

// For D = 45 the index is int(23 / 2) = 11, edge 44, giving 0.376874. The negated comparison also
// sends a NaN to 0.
double iono_pair_g(double D) {
  // The last edge at or below D: edges 0..32 lie 2 degrees apart from 22, so the index is the
  // whole number of steps, moved onto the edge the comparisons give.
  if (!(D >= kPairEdge[0])) return 0.0;
  if (D >= kPairEdge[33]) return kPairG[33];
  // The cap at 32 is needed because the last gap is wider: at 90 degrees the division gives 34,
  // but the edge in force is 86, index 32. The two loops correct an index that rounding has put
  // one step off.
  int i = std::min(static_cast<int>((D - kPairEdge[0]) / 2.0), 32);
  while (i < 32 && D >= kPairEdge[i + 1]) i++;
  while (i > 0 && D < kPairEdge[i]) i--;
  return kPairG[i];
}

// Largest ionosphere difference accepted between two satellites, where D is the lower elevation, W
// the azimuth gap and dE the elevation difference, all in degrees. For D = 45, W = 10 and dE = 5
// it is about 0.165 + 0.264 + 0.25 + 0.050 = 0.729. D must be positive because it is a divisor.
double iono_pair_limit(double D, double W, double dE) {
  const double g = iono_pair_g(D);
  return (0.0264 - 0.0264 * g) * W + 0.0528 * fabs(dE) + 0.25 + 6.0 * g / D;
}

}  // namespace orbilink::detail

extern "C" {

// Returns the number of rows written. H, w and satsout may be null, but a null ctx, dd or v gives
// 0 rows.
int formfixres(const ftrinfo *sats, int nsat, const double *ionotropblk, const ftropt *opt, const ArContext *ctx,
               const ddobs *dd, const double *ints, const double *glov, double ztrop, const double *iono, double *H,
               double *w, double *v, uint8_t codeflag, uint8_t *satsout, uint8_t avgflag, ftrprocinfo *info) {
  return fix_rows(sats, nsat, ionotropblk, opt, ctx, dd, ints, glov, ztrop, iono, H, w, v, codeflag, satsout, avgflag,
                  info, nullptr);
}

int formifres(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints, const ArContext *wl,
              const double *wlints, const double *glov, double *H, double ztrop, double *w, double *v,
              uint8_t *satsout, ftrprocinfo *info) {
  trace_step(info, kTraceIf);
  if (!ctrl || !ctx || !dd || !v) return 0;
  Rows out{H, w, v, satsout};
  return form_if_rows(*ctrl, *ctx, *dd, ints, wl, wlints, glov, ztrop, out, nullptr);
}

int checkiono_sf(const ArCtrl *ctrl, const ArContext *ctx, int namb, const ddobs *dd, const double *iono,
                 ArCand *cand) {
  return orbilink::detail::check_iono_sf(ctrl, ctx, namb, dd, iono, cand, nullptr);
}

int checkiono(const ArCtrl *ctrl, const ArContext *ctx, int n1, const double *ints, const ArContext *wl, int nwl,
              const double *wlints, const ddobs *dd, const double *glov, const nvx_param_item *params, int nparams,
              const double *iono, ArCand *cand) {
  return orbilink::detail::check_iono(ctrl, ctx, n1, ints, wl, nwl, wlints, dd, glov, params, nparams, iono, cand,
                                      nullptr);
}

int evaluatebsusxa(const ArCtrl *ctrl, const ArContext *ctx, double *w, const double *ints, const double *glov,
                   const double *iono, const ddobs *dd, ArCand *cand, double ztrop, ftrprocinfo *info) {
  return orbilink::detail::evaluate_bsusxa(ctrl, ctx, w, ints, glov, iono, dd, cand, ztrop, info, nullptr);
}

}  // extern "C"

namespace orbilink::detail {

int check_iono_sf(const ArCtrl *ctrl, const ArContext *ctx, int namb, const ddobs *dd, const double *iono,
                  ArCand *cand, const FixedSetValues *fixed) {
  if (!cand) return 0;
  // Cleared before any early return so that quantiles from an earlier use of the candidate cannot
  // linger. noisemean is not cleared and keeps its value if no ambiguity qualifies.
  cand->ion4 = cand->ion95 = cand->ionmed = 0.0f;
  if (!ctrl || !ctrl->ftropt || ctrl->ftropt->ionoopt != 4) return 0;
  if (!ctx || !dd || !iono) return 1;
  double v[NVX_AR_MAXSEL];
  double noise = 0.0;
  int n = 0;
  // A namb of zero or less means no extra limit, not an empty selection.
  const int ns = std::min({ctx->nsel, NVX_AR_MAXSEL, namb > 0 ? namb : NVX_AR_MAXSEL});
  for (int i = 0; i < ns; i++) {
    const ArSelItem &s = ctx->sel[i];
    const int f = getamb_n_f(s.type);
    const int k = filter_entry(fixed, ctrl->sats, ctrl->nsat, s.sat), j = set_entry(fixed, *dd, s.sat);
    if (f < 0 || k < 0 || j < 0 || !has_slot(dd->sd[j], f)) continue;
    const sdobs &e = dd->sd[j];
    const int se = e.fslot[f];
    if (e.lam[se] == 0.0) continue;
    // Dividing by the wavelength turns the filter's ionosphere value, scaled to this frequency,
    // into cycles.
    v[n++] = fabs(iono[k] * e.ionr[se] / e.lam[se]);
    noise += e.epnoise[se];
  }
  // iono_quantiles reads the fourth value, so with three or fewer the quantiles stay at zero. The
  // noise mean needs only one.
  if (n > 3) iono_quantiles(v, n, cand);
  if (n > 0) cand->noisemean = static_cast<float>(noise / n);
  return 1;
}

// Collects the combinations the check can use, without looking at integers, so one plan serves
// many integer sets. Items hold indices into the set, the filter entries and both lists, and are
// valid only for those same inputs.
void make_iono_check_plan(const ArCtrl *ctrl, const ArContext *ctx, int n1, const ArContext *wl, int nwl,
                          const ddobs *dd, const FixedSetValues *fixed, IonoCheckPlan *plan) {
  // Set before the argument check, so a null input still leaves a valid empty plan.
  plan->n = 0;
  if (!ctrl || !ctx || !wl || !dd) return;
  const int ns = std::min({ctx->nsel, NVX_AR_MAXSEL, n1}), nw = std::min({wl->nsel, NVX_AR_MAXSEL, nwl});
  // The chains make each satellite visit only its own ambiguities and wide lanes, in list order. A
  // negative count is raised to zero.
  const ListBySat sel(*ctx, std::max(ns, 0)), wsel(*wl, std::max(nw, 0));
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = dd->refidx[g];
    if (ir < 0 || ir >= dd->n || ir >= NVX_DD_MAXSAT) continue;
    const sdobs &ref = dd->sd[ir];
    for (int j = 0; j < dd->n && j < NVX_DD_MAXSAT; j++) {
      const sdobs &e = dd->sd[j];
      if (j == ir || e.sys != orbilink::group_sys(g)) continue;
      const int k = filter_entry(fixed, ctrl->sats, ctrl->nsat, e.sat);
      if (k < 0) continue;
      const ftrinfo &st = ctrl->sats[k];
      for (int i = sel.first(e.sat); i >= 0; i = sel.next[i]) {
        if (getfatherambtype(ctx->sel[i].type) != 1) continue;
        for (int iw = wsel.first(e.sat); iw >= 0 && plan->n < NVX_AR_MAXRES; iw = wsel.next[iw]) {
          const int code = wl->sel[iw].type;
          if (code == 15) continue;
          const int gft = geteq_iono_byamb(code), kg = gft - 22;
          int a, b, w1, w2;
          // The negative test must come first, as it keeps a failed lookup from reaching the shift
          // by kg.
          if (gft < 0 || getf_iono(e.sys, gft, &a, &b) < 0 || !((dd->ddgf[j] >> kg) & 1)) continue;
          if (getamb_nw_f1_f2(e.sys, code, &w1, &w2) < 0) continue;
          const int K = getamb_n_f(ctx->sel[i].type);
          if (K != w1 && K != w2) continue;  // no integers of the pair
          // The geometry-free pair must be the wide-lane pair in either order, because integers
          // are known only for w1 and w2.
          if (!((a == w1 && b == w2) || (a == w2 && b == w1))) continue;
          if (!has_slot(e, a) || !has_slot(e, b) || !has_slot(ref, a) || !has_slot(ref, b) || !has_comb(e, kg) ||
              !has_comb(ref, kg) || !sub_index(st.slotidx[a]) || !sub_index(st.slotidx[b]))
            continue;
          // The checks below cover the divisors of check_iono, la * gfc and la - lb, which it then
          // uses without testing them again.
          const double la = e.lam[e.fslot[a]], lb = e.lam[e.fslot[b]], gfc = e.gfc[e.nwslot[kg]];
          if (la == 0.0 || gfc == 0.0 || la == lb) continue;
          auto s16 = [](int v) { return static_cast<int16_t>(v); };
          auto s8 = [](int v) { return static_cast<int8_t>(v); };
          plan->item[plan->n++] = {s16(j), s16(ir), s16(k), s16(i), s16(iw), s8(K), s8(w1), s8(w2), s8(a), s8(b),
                                   s8(kg), s8(g)};
        }
      }
    }
  }
}

int check_iono(const ArCtrl *ctrl, const ArContext *ctx, int n1, const double *ints, const ArContext *wl, int nwl,
               const double *wlints, const ddobs *dd, const double *glov, const nvx_param_item *params, int nparams,
               const double *iono, ArCand *cand, const FixedSetValues *fixed) {
  if (!ctrl || !ctx || !ints || !wl || !wlints || !dd || !cand) return 1;
  IonoCheckPlan plan;
  make_iono_check_plan(ctrl, ctx, n1, wl, nwl, dd, fixed, &plan);
  return check_iono(plan, ctrl, ctx, ints, wl, wlints, dd, glov, params, nparams, iono, cand);
}

// The plan must come from the same ctrl, ctx, wl and dd, since its indices are used without range
// checks. Only the integers, the ionosphere and the GLONASS values may differ between calls.
int check_iono(const IonoCheckPlan &plan, const ArCtrl *ctrl, const ArContext *ctx, const double *ints,
               const ArContext *wl, const double *wlints, const ddobs *dd, const double *glov,
               const nvx_param_item *params, int nparams, const double *iono, ArCand *cand) {
  if (!ctrl || !ctx || !ints || !wl || !wlints || !dd || !cand) return 1;
  // The troposphere is passed as zero because it is the same on both frequencies and drops out of
  // a geometry-free combination.
  const Former fm = former_of(*ctrl, *ctx, *dd, glov, 0.0, iono);
  struct Value {
    double I, G, el, az;
    int group;
  };
  Value val[NVX_AR_MAXRES];
  int n = 0;
  double noise = 0.0;
  for (int q = 0; q < plan.n && q < NVX_AR_MAXRES; q++) {
    const IonoCheckItem &it = plan.item[q];
    const sdobs &e = dd->sd[it.j], &ref = dd->sd[it.ir];
    const ftrinfo &st = ctrl->sats[it.k];
    const int a = it.a, b = it.b, w1 = it.w1, kg = it.kg;
    double N1, N2;
    if (!pair_integers(it.K, w1, it.w2, ints[it.i], wlints[it.iw], &N1, &N2)) continue;  // not in a plan
    // The geometry-free order (a, b) may be the reverse of the wide-lane order, so each integer is
    // assigned by its frequency.
    const double Na = a == w1 ? N1 : N2, Nb = b == w1 ? N1 : N2;
    const int ea = e.fslot[a], eb = e.fslot[b], ra = ref.fslot[a], rb = ref.fslot[b];
    const double la = e.lam[ea], lb = e.lam[eb], gfc = e.gfc[e.nwslot[kg]];
    double P = ref.GF[ref.nwslot[kg]] - e.GF[e.nwslot[kg]] + (orbilink::filter::amb_base(st, st.slotidx[b]) + Nb) * lb -
               (orbilink::filter::amb_base(st, st.slotidx[a]) + Na) * la;
    if (e.sys == NVX_SYS_GLO) {
      P -= getglobasesd_gf(ref.lam[ra] - la, ref.lam[rb] - lb, fm.gv(a), fm.gv(b));
      P -= getgloifb_gf_x_a_s(fm.ifbmode(), fm.ifbcoef(), glov, params, nparams, (ref.freq[ra] - e.freq[ea]) * 1e-6,
                              (ref.freq[rb] - e.freq[eb]) * 1e-6);
    }
    Value &x = val[n++];
    x.I = P / (la * gfc);
    if (fm.iono_est()) P -= iono[it.k] * gfc;
    // Scaled so that a common slip of the two integers shows as one unit: raising both by 1
    // changes P by lb - la and therefore G by -1.
    x.G = P / (la - lb);
    x.el = e.elr * kR2D;
    x.az = e.azr * kR2D;
    x.group = it.g;
    noise += e.epnoise[ea] + e.epnoise[eb];
  }
  if (n == 0) return 1;
  // The ionosphere values are copied because iono_quantiles sorts them and drops their signs,
  // while the pair test needs them signed and next to their elevation and azimuth.
  double ss = 0.0, gmax = 0.0, I[NVX_AR_MAXRES];
  for (int i = 0; i < n; i++) {
    ss += val[i].G * val[i].G;
    gmax = std::max(gmax, fabs(val[i].G));
    I[i] = val[i].I;
  }
  cand->gfrms = static_cast<float>(sqrt(ss / n));
  cand->gfmax = static_cast<float>(gmax);
  if (n >= 4) {
    iono_quantiles(I, n, cand);
    int examined = 0, passed = 0;
    for (int a = 0; a < n && examined < kMaxPairs; a++)
      for (int b = a + 1; b < n && examined < kMaxPairs; b++) {
        // Values of different groups refer to different reference satellites, so their difference
        // would also contain that of the references.
        if (val[a].group != val[b].group) continue;
        const double D = std::min(val[a].el, val[b].el);
        if (D <= 0.0) continue;
        // Brings the azimuth gap into 0 to 180 degrees: 350 and 10 differ by 340, which becomes
        // 20.
        double W = fmod(fabs(val[a].az - val[b].az), 360.0);
        if (W > 180.0) W = 360.0 - W;
        examined++;
        passed += fabs(val[a].I - val[b].I) < orbilink::detail::iono_pair_limit(D, W, val[a].el - val[b].el);
      }
    cand->npairs = static_cast<uint8_t>(examined);
    // With no usable pair npairs becomes 0 and pairok keeps its earlier value, so pairok means
    // something only if npairs is positive.
    if (examined > 0) cand->pairok = static_cast<float>(passed) / examined;
  }
  // Each value added the noise of two frequencies, hence the divisor 2n.
  cand->noisemean = static_cast<float>(noise / (2.0 * n));
  return 1;
}

int evaluate_bsusxa(const ArCtrl *ctrl, const ArContext *ctx, double *w, const double *ints, const double *glov,
                    const double *iono, const ddobs *dd, ArCand *cand, double ztrop, ftrprocinfo *info,
                    const FixedSetValues *fixed) {
  if (!ctrl || !ctx || !dd || !cand) return 1;
  RowSet r;
  // The three runs take the same set and selection: one order serves them.
  const GroupOrder go(*dd, *ctx, fixed);
  // Only the residuals are read, and the weights of the carrier rows: the rest is not formed.
  auto rows = [&](uint8_t code, uint8_t avg) {
    // Weights are requested only when both flags are zero. Each run overwrites r.v, so its figures
    // must be taken before the next run starts.
    return fix_rows(ctrl->sats, ctrl->nsat, ctrl->ionotropblk, ctrl->ftropt, ctx, dd, ints, glov, ztrop, iono,
                    nullptr, code || avg ? nullptr : r.w, r.v, code, nullptr, avg, info, fixed, &go);
  };
  int n = rows(0, 0);
  if (n > 0) {
    if (w) {
      // The caller's w receives one weight per accepted carrier row and so needs room for up to
      // NVX_AR_MAXRES. Without it the weighted figure is not formed.
      memcpy(w, r.w, sizeof(double) * n);
      cand->rmsphw = static_cast<float>(sqrt(sumsq(r.v, r.w, n) / n));
    }
    cand->rmsph = static_cast<float>(sqrt(sumsq(r.v, nullptr, n) / n));
  }
  n = rows(1, 0);
  if (n > 0) cand->rmscode = static_cast<float>(sqrt(sumsq(r.v, nullptr, n) / n));
  n = rows(0, 1);
  if (n > 0) {
    // This figure stays a mean square, unlike the phase and code figures, which are roots.
    const float ms = static_cast<float>(sumsq(r.v, nullptr, n) / n);
    // The mode decides where the result goes: 2 and 3 fill the nw fields and the share of values
    // below 0.3, 1 fills the single-frequency fields, and other modes store nothing. With 8 of 10
    // values below 0.3, fr03 is 0.8.
    if (ctx->armode == 2 || ctx->armode == 3) {
      int small = 0;
      for (int i = 0; i < n; i++) small += fabs(r.v[i]) < 0.3;
      cand->msavgnw = ms;
      cand->fr03 = static_cast<float>(small) / n;
      // Limited to 255 because the field is one byte; the mean itself still uses all n values.
      cand->navgnw = static_cast<uint8_t>(std::min(n, 255));
    } else if (ctx->armode == 1) {
      cand->msavgn = ms;
      cand->navgn = static_cast<uint8_t>(std::min(n, 255));
    }
  }
  return 1;
}

int evaluate_nif(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints, const ArContext *wl,
                 const double *wlints, const double *glov, ArCand *cand, double ztrop, ftrprocinfo *info,
                 const FixedSetValues *fixed) {
  if (!cand) return 1;
  RowSet r;
  trace_step(info, kTraceIf);
  if (!ctrl || !ctx || !dd) return 1;
  Rows out{nullptr, r.w, r.v, nullptr};
  out.fixed = fixed;
  out.sd0 = dd->sd;
  const int n = form_if_rows(*ctrl, *ctx, *dd, ints, wl, wlints, glov, ztrop, out, fixed);
  // ifsig divides by n - 3, so at least four rows are required; with fewer, both figures keep
  // their earlier values.
  if (n <= 3) return 1;
  cand->ifrms = static_cast<float>(sqrt(sumsq(r.v, nullptr, n) / n));
  cand->ifsig = static_cast<float>(sqrt(sumsq(r.v, r.w, n) / (n - 3)));
  return 1;
}

}  // namespace orbilink::detail

extern "C" {

int evaluateNIF(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints, const ArContext *wl,
                const double *wlints, const double *glov, ArCand *cand, double ztrop, ftrprocinfo *info) {
  return orbilink::detail::evaluate_nif(ctrl, ctx, dd, ints, wl, wlints, glov, cand, ztrop, info, nullptr);
}

// Solves for the position from ionosphere-free rows; the result codes are those of position_from,
// with 0 also for a null pos or dd.
int evaluatebxa_once_IF(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, const double *ints,
                        const ArContext *wl, const double *wlints, const double *glov, double *pos, double ztrop,
                        ftrprocinfo *info) {
  if (!pos || !dd) return 0;
  RowSet r;
  const int n = formifres(ctrl, ctx, dd, ints, wl, wlints, glov, r.H, ztrop, r.w, r.v, r.sats, info);
  return position_from(r, n, *dd, pos);
}

int evaluatebxa_once(const ArCtrl *ctrl, const ArContext *ctx, const double *ints, const double *values,
                     const ddobs *dd, double *pos, ftrprocinfo *info, double ztrop) {
  if (!ctrl || !ctx || !dd || !pos) return 0;
  double iono[kMaxEntries] = {};
  // The ionosphere buffer has kMaxEntries places indexed by filter entry, so the same clamped
  // count goes to the former and no entry beyond the buffer is looked up.
  const int nsat = std::min(ctrl->nsat, kMaxEntries);
  // Without ambiguity values the array stays zero, and the rows then carry no ionosphere
  // correction.
  if (values) getderivediono(ctrl->sats, nsat, ctrl->ftropt ? ctrl->ftropt->ionoopt : 0, ctx, values, iono);
  RowSet r;
  const int n = formfixres(ctrl->sats, nsat, ctrl->ionotropblk, ctrl->ftropt, ctx, dd, ints, nullptr, ztrop, iono,
                           r.H, r.w, r.v, 0, r.sats, 0, info);
  return position_from(r, n, *dd, pos);
}

// Computes what all integer sets of one selection have in common: the direction rows H, the
// weights w and the gain K = inverse(H'WH) H'W, stored with three values per row of H. evaluatebxa
// then needs only a matrix product instead of a new solution.
int getCommonY(const ArCtrl *ctrl, const ArContext *ctx, const ddobs *dd, double *H, double *w, double *K,
               uint8_t *satsout, ftrprocinfo *info) {
  if (!ctrl || !ctx || !dd) return 0;
  RowSet r;
  const int m = formfixres(ctrl->sats, ctrl->nsat, ctrl->ionotropblk, ctrl->ftropt, ctx, dd, nullptr, nullptr, 0.0,
                           nullptr, r.H, r.w, r.v, 0, r.sats, 0, info);
  if (m <= 2) return 0;
  if (H) memcpy(H, r.H, sizeof(double) * 3 * m);
  if (w) memcpy(w, r.w, sizeof(double) * m);
  if (satsout) memcpy(satsout, r.sats, static_cast<size_t>(m));
  // K is computed only if H, w and K are all given; otherwise the call still reports success with
  // whatever was copied.
  if (!H || !w || !K) return 1;
  double N[9] = {};
  for (int j = 0; j < m; j++)
    for (int p = 0; p < 3; p++)
      for (int q = 0; q < 3; q++) N[p + 3 * q] += r.H[3 * j + p] * r.w[j] * r.H[3 * j + q];
  // A normal matrix that cannot be inverted returns 0 with K unset, although H, w and satsout have
  // already been filled.
  if (matinv_sym(N, 3) != 0) return 0;
  for (int j = 0; j < m; j++)
    for (int i = 0; i < 3; i++) {
      double s = 0.0;
      for (int p = 0; p < 3; p++) s += N[i + 3 * p] * r.H[3 * j + p];
      K[i + 3 * j] = s * r.w[j];
    }
  return 1;
}

// Fast position for one integer set. K, H and w must come from getCommonY with the same ctrl, ctx
// and dd: the rows are formed again here and matched to them by index alone.
int evaluatebxa(const ArCtrl *ctrl, const ArContext *ctx, const double *K, const double *H, const double *w,
                const double *iono, const double *ints, const double *refpos, double ztrop, const ddobs *dd,
                ArCand *cand, ftrprocinfo *info) {
  if (!ctrl || !ctx || !K || !H || !w || !dd || !cand) return 0;
  RowSet r;
  const int m = formfixres(ctrl->sats, ctrl->nsat, ctrl->ionotropblk, ctrl->ftropt, ctx, dd, ints, nullptr, ztrop,
                           iono, nullptr, nullptr, r.v, 0, r.sats, 0, info);
  if (m < 3) return 0;
  double dx[3] = {};
  // The correction is the gain times the residuals, equal to the weighted least-squares solution
  // for these rows.
  for (int j = 0; j < m; j++)
    for (int i = 0; i < 3; i++) dx[i] += K[i + 3 * j] * r.v[j];
  double ss = 0.0;
  for (int j = 0; j < m; j++) {
    // What remains of each residual once the correction is applied; bxasig is the weighted root
    // mean square of these over all m rows.
    const double v = r.v[j] - (H[3 * j] * dx[0] + H[3 * j + 1] * dx[1] + H[3 * j + 2] * dx[2]);
    ss += w[j] * v * v;
  }
  for (int i = 0; i < 3; i++) cand->bxapos[i] = dd->rr[i] + dx[i];
  cand->bxasig = static_cast<float>(sqrt(ss / m));
  // The distance to a reference position is optional; without one dbxa keeps its earlier value.
  if (refpos) {
    const double d[3] = {cand->bxapos[0] - refpos[0], cand->bxapos[1] - refpos[1], cand->bxapos[2] - refpos[2]};
    cand->dbxa = static_cast<float>(sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  }
  return 1;
}

}  // extern "C"
