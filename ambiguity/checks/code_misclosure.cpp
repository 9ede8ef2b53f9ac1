#include "ambiguity/checks/code_misclosure.h"

#include <math.h>

#include <algorithm>

#include "ambiguity/checks/integer_checks.h"
#include "base/models/combinations.h"
#include "base/records/dd_groups.hpp"

namespace {

using orbilink::detail::modelled_range;
inline double range(const sdobs &s) { return modelled_range(s); }

constexpr double kD2R = M_PI / 180.0;
constexpr double kBad = 2.0;          // m
constexpr double kBadSim = 1.5;       // m
constexpr double kMinSnr = 30.0;      // dB-Hz
constexpr double kMinEl = 10.0 * kD2R;
constexpr double kAnchorSnr = 10.0;   // dB-Hz
constexpr double kHigher = 5.0 * kD2R;
constexpr double kWeaker = 2.0;       // dB-Hz
constexpr double kLarger = 0.3;       // m
constexpr int kMaxCount = 250;

struct Misc {
  double m;
  int entry, slot, group;
};

struct MiscList {
  Misc item[NVX_AR_MAXRES];
  int n = 0;
};

bool has_slot(const sdobs &s, int f) { return f >= 0 && f < 5 && s.fslot[f] >= 0 && s.fslot[f] < NVX_SD_NFREQ; }
bool code_bit(const sdobs &s, int f) { return (s.flags >> (8 + f)) & 1; }

// The set as the analysis walks it, read once: the entries of each group with a reference (the
// reference left out) in increasing order, and of every entry the slots it stores (bit f) and
// the slots that also carry its code bit.
struct Layout {
  int nd = 0;
  int nm[NVX_DD_NGROUP];
  int member[NVX_DD_NGROUP][NVX_DD_MAXSAT];
  uint8_t slots[NVX_DD_MAXSAT], code[NVX_DD_MAXSAT];

  explicit Layout(const ddobs &dd) {
    nd = std::min(dd.n, NVX_DD_MAXSAT);
    for (int &c : nm) c = 0;
    for (int j = 0; j < nd; j++) {
      const sdobs &e = dd.sd[j];
      uint8_t s = 0, c = 0;
      for (int f = 0; f < 5; f++) {
        if (!has_slot(e, f)) continue;
        s |= static_cast<uint8_t>(1u << f);
        if (code_bit(e, f)) c |= static_cast<uint8_t>(1u << f);
      }
      slots[j] = s;
      code[j] = c;
      const int g = orbilink::sys_group(e.sys);
      if (g >= 0 && reference(dd, g) >= 0 && j != dd.refidx[g]) member[g][nm[g]++] = j;
    }
  }
  // The group's reference entry, -1 when it has none in the set.
  int reference(const ddobs &dd, int g) const {
    const int ir = dd.refidx[g];
    return ir < 0 || ir >= nd ? -1 : ir;
  }
  bool has(int j, int f) const { return (slots[j] >> f) & 1; }
};

// Misclosures of every group in the order GPS, BeiDou, GLONASS, Galileo; `term` gives the
// model term of entry j on slot f and whether the entry passes the gates. at[j][f] receives the
// list index of entry j's misclosure on slot f (each entry and slot has at most one), -1 for none.
template <typename Term>
void misclosures(const ddobs &dd, const Layout &lay, MiscList &list, int (*at)[5], Term term) {
  for (int j = 0; j < lay.nd; j++)
    for (int f = 0; f < 5; f++) at[j][f] = -1;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = lay.reference(dd, g);
    if (ir < 0) continue;
    const sdobs &ref = dd.sd[ir];
    for (int q = 0; q < lay.nm[g]; q++) {
      const int j = lay.member[g][q];
      const sdobs &e = dd.sd[j];
      const unsigned both = lay.code[ir] & lay.code[j];
      for (int f = 0; f < 5 && list.n < NVX_AR_MAXRES; f++) {
        if (!((both >> f) & 1)) continue;
        double t = 0.0;
        if (!term(j, f, ref, &t)) continue;
        const double m = (range(e) - range(ref)) + (ref.P[ref.fslot[f]] - e.P[e.fslot[f]]) + t;
        at[j][f] = list.n;
        list.item[list.n++] = Misc{m, j, f, g};
      }
    }
  }
}

void set_share(ArCand *cand, double bad, double total) {
  if (total <= 0.0) return;
  cand->codebadfr = static_cast<float>(bad / total);
  if (cand->codebadfr > 0.1f) cand->codebad = 1;
}

// Satellites above the strongest-signal one that arrive weaker: their counts, and the pairs
// whose misclosure sizes the run compares (the weaker satellite's and the anchor's).
void weaker_but_higher(const ddobs &dd, const Layout &lay, const int (*at)[5], orbilink::detail::CodeMisclosurePlan &p) {
  int nlow = 0, nhigher = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    if (lay.reference(dd, g) < 0) continue;
    const int nm = lay.nm[g];
    const int *members = lay.member[g];
    for (int f = 0; f < 5; f++) {
      int anchor = -1, wm = -1;
      double best = kAnchorSnr;
      for (int q = 0; q < nm; q++) {
        const int j = members[q];
        const sdobs &e = dd.sd[j];
        if (!lay.has(j, f) || !((dd.ddflags[j] >> (8 + f)) & 1)) continue;
        const double snr = e.snrr[e.fslot[f]];
        if (snr <= best) continue;
        best = snr;
        anchor = j;
        const int im = at[j][f];
        if (im >= 0) wm = im;
      }
      if (anchor < 0 || wm < 0) continue;
      const sdobs &a = dd.sd[anchor];
      for (int q = 0; q < nm; q++) {
        const int j = members[q];
        const sdobs &e = dd.sd[j];
        if (j == anchor || !lay.has(j, f)) continue;
        if (!(e.elr - a.elr > kHigher)) continue;
        nhigher++;
        const int im = at[j][f];
        if (!(a.snrr[a.fslot[f]] - static_cast<double>(e.snrr[e.fslot[f]]) > kWeaker) || im < 0) continue;
        nlow++;
        p.pair[p.npair++] = orbilink::detail::CodeMisclosurePlan::Pair{static_cast<int16_t>(im), static_cast<int16_t>(wm)};
      }
    }
  }
  p.nlow = nlow;
  p.nhigher = nhigher;
}

}  // namespace

namespace orbilink::detail {

static_assert(NVX_AR_MAXRES == NVX_DD_MAXSAT * 5, "a plan holds every misclosure of a set");

void make_code_plan(const ArCtrl *ctrl, bool with_iono, const ddobs &dd, const FixedSetValues *fixed,
                    CodeMisclosurePlan *plan) {
  CodeMisclosurePlan &p = *plan;
  p.n = p.npairs = p.nlow = p.nhigher = p.npair = 0;
  const ftropt *opt = ctrl ? ctrl->ftropt : nullptr;
  const bool iono_est = opt && opt->ionoopt == 4 && with_iono;
  p.trop = opt && opt->tropopt == 3;
  if (dd.n <= 0) return;
  const Layout lay(dd);
  MiscList list;
  int at[NVX_DD_MAXSAT][5];
  // The gates read what a move leaves as it is; the values are the run's.
  misclosures(dd, lay, list, at, [&](int j, int f, const sdobs &, double *) {
    const sdobs &e = dd.sd[j];
    const int s = e.fslot[f];
    return (e.snrr[s] == 0 || e.snrr[s] >= kMinSnr) && (e.elr >= kMinEl || e.elr <= 0.0);
  });
  constexpr int kBuckets = CodeMisclosurePlan::kBuckets;
  for (int &v : p.start) v = 0;
  for (int a = 0; a < list.n; a++) p.start[list.item[a].group * 5 + list.item[a].slot + 1]++;
  for (int q = 0; q < kBuckets; q++) p.start[q + 1] += p.start[q];
  int fill[kBuckets];
  for (int q = 0; q < kBuckets; q++) fill[q] = p.start[q];
  for (int a = 0; a < list.n; a++) {
    const Misc &x = list.item[a];
    const int k = iono_est && ctrl ? orbilink::detail::filter_entry(fixed, ctrl->sats, ctrl->nsat, dd.sd[x.entry].sat) : -1;
    p.item[a] = CodeMisclosurePlan::Item{static_cast<int16_t>(x.entry),
                                         static_cast<int16_t>(lay.reference(dd, x.group)),
                                         static_cast<int16_t>(x.slot), static_cast<int16_t>(k < 0 ? -1 : k),
                                         static_cast<int16_t>(fill[x.group * 5 + x.slot]++)};
  }
  p.n = list.n;
  for (int q = 0; q < kBuckets; q++)
    for (int a = p.start[q]; a < p.start[q + 1]; a++) p.npairs += p.start[q + 1] - a - 1;
  if (list.n > 0) weaker_but_higher(dd, lay, at, p);
}

int code_misclosures(const CodeMisclosurePlan &p, const double *iono, const ddobs *dd, ArCand *cand,
                     double ztrop) {
  if (!dd || dd->n <= 0 || !cand) return 0;
  double m[NVX_AR_MAXRES], value[NVX_AR_MAXRES];
  for (int a = 0; a < p.n; a++) {
    const CodeMisclosurePlan::Item &x = p.item[a];
    const sdobs &e = dd->sd[x.j], &ref = dd->sd[x.ref];
    const int f = x.slot;
    double t = 0.0;
    if (x.k >= 0) t -= iono[x.k] * e.ionr[e.fslot[f]];
    if (p.trop) t += (e.mapw - ref.mapw) * ztrop;
    m[a] = value[x.at] = (range(e) - range(ref)) + (ref.P[ref.fslot[f]] - e.P[e.fslot[f]]) + t;
  }
  // Each misclosure against its reference (weight 1) and against every later one of the same
  // slot and group (weight 2). The weights are whole numbers, so their sums are exact in any
  // order and as whole-number counts: the pairs are taken per group and slot.
  int nbad1 = 0, nbad2 = 0;
  for (int q = 0; q < CodeMisclosurePlan::kBuckets; q++) {
    const int end = p.start[q + 1];
    for (int a = p.start[q]; a < end; a++) {
      const double xm = value[a];
      nbad1 += fabs(xm) > kBad;
      for (int b = a + 1; b < end; b++) nbad2 += fabs(xm - value[b]) > kBad;
    }
  }
  set_share(cand, static_cast<double>(nbad1 + 2 * nbad2), static_cast<double>(p.n + 2 * p.npairs));
  if (p.n > 0) {
    int nlowbad = 0;
    for (int q = 0; q < p.npair; q++)
      if (fabs(m[p.pair[q].m]) - fabs(m[p.pair[q].anchor]) > kLarger) nlowbad++;
    cand->nlowsnr = static_cast<uint8_t>(std::min(p.nlow, kMaxCount));
    cand->nhigher = static_cast<uint8_t>(std::min(p.nhigher, kMaxCount));
    if (p.nlow > 0) cand->lowsnrbad = static_cast<float>(nlowbad) / p.nlow;
  }
  return 1;
}

int code_misclosures(const ArCtrl *ctrl, const double *iono, const ddobs *dd, ArCand *cand, double ztrop,
                     const FixedSetValues *fixed) {
  if (!dd || dd->n <= 0 || !cand) return 0;
  CodeMisclosurePlan plan;
  make_code_plan(ctrl, iono != nullptr, *dd, fixed, &plan);
  return code_misclosures(plan, iono, dd, cand, ztrop);
}

int code_misclosures_sim(const ArCtrl_Sim *ctrl, const double *trop, const ddobs *dd, ArCand *cand,
                         const FixedSetValues *fixed) {
  if (!dd || dd->n <= 0 || !cand) return 0;
  const bool trop_est = ctrl && ctrl->ftropt && ctrl->ftropt->tropopt == 3 && trop;
  const Layout lay(*dd);
  MiscList list;
  int at[NVX_DD_MAXSAT][5];
  misclosures(*dd, lay, list, at, [&](int j, int, const sdobs &, double *t) {
    const int k = ctrl ? orbilink::detail::filter_entry(fixed, ctrl->sats, ctrl->nsat, dd->sd[j].sat) : -1;
    if (k >= 0 && trop_est) *t -= trop[k];
    return true;
  });
  // Per group and slot: each misclosure against its reference and against every other one,
  // each pair from both sides, weight 1.
  int bad = 0, total = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++)
    for (int f = 0; f < 5; f++)
      for (int a = 0; a < list.n; a++) {
        const Misc &x = list.item[a];
        if (x.group != g || x.slot != f) continue;
        total++;
        bad += fabs(x.m) > kBadSim;
        for (int b = 0; b < list.n; b++) {
          const Misc &y = list.item[b];
          if (b == a || y.group != g || y.slot != f) continue;
          total++;
          bad += fabs(x.m - y.m) > kBadSim;
        }
      }
  set_share(cand, bad, total);
  return 1;
}

}  // namespace orbilink::detail

extern "C" {

int anslysispseumisc(const ArCtrl *ctrl, const double *iono, const ddobs *dd, ArCand *cand, double ztrop) {
  return orbilink::detail::code_misclosures(ctrl, iono, dd, cand, ztrop, nullptr);
}

int anslysispseumisc_sim(const ArCtrl_Sim *ctrl, const double *trop, const ddobs *dd, ArCand *cand) {
  return orbilink::detail::code_misclosures_sim(ctrl, trop, dd, cand, nullptr);
}

}  // extern "C"
