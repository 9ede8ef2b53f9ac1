// Double-difference sets and their reference satellites.
#include "rtk/differencing/double_diff.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "base/time/time.h"
#include "estimation/filter/dd_entries.hpp"
#include "base/records/ftrinfo_roles.hpp"
#include "rtk/differencing/reference_codes.hpp"

namespace {

// Turns the single-difference records of an epoch into a double-difference set. formddobs ranks
// and copies records, finds a reference entry per group, then combines the flags of each remaining
// entry with those of its reference. References are indices into the selected entries, so
// selection has to come first, and the code check reads the masks written just before it.
// Reference choice narrows a candidate list through successive filters and scores what is left.
// Two further services list the satellites usable for output and recount a solution against that
// list; they share an array whose count sits at index NVX_MAXSAT.
constexpr int kNFreq = 5;
constexpr int kNGroup = NVX_DD_NGROUP;
// Sizes the stack arrays of select_records; records beyond the first 71 are not considered.
constexpr int kMaxRec = 71;
constexpr double kR2D = 180.0 / M_PI;
constexpr double kLockWeight = 0.00137;      // priority per epoch of lock or continuity
constexpr double kHighEl = 0.9075712110370514;  // 52 degrees
// An SNR stored as 0 also counts as weak, since the test is for a value above this.
constexpr uint8_t kWeakSnr = 34;
constexpr double kCodeConsistent = 100.0;    // m, code pair agreement of a DD entry
constexpr double kRefKeepMargin = 5.0;       // score lead needed to replace the reference
constexpr double kTimeTol = 1e-6;

int group_sys(int g) { return SYSTBL(g); }

// Null for a missing list, a number out of range or a satellite the list does not hold; callers
// have to test for it.
const ssat *entry(const Ssatlist *ssats, int sat) {
  if (!ssats || sat < 1 || sat > NVX_MAXSAT) return nullptr;
  const int i = idxssat(ssats, sat, "formddobs");
  return i < 0 ? nullptr : getssat(const_cast<Ssatlist *>(ssats), i, "formddobs");
}

// Flag bits go by frequency (phase f at bit f, code f at bit 8 + f, so code 2 is bit 10), while
// the value arrays go by slot. fslot translates, and its sign is tested before it serves as an
// index.
bool phase_valid(const sdobs &d, int f) { return d.fslot[f] >= 0 && (d.flags & (1u << f)); }
bool code_valid(const sdobs &d, int f) { return d.fslot[f] >= 0 && (d.flags & (1u << (8 + f))); }

// Subtracts 50 from a high satellite whose every slotted frequency is weak.
double high_weak_penalty(const sdobs &d) {
  if (d.elr < kHighEl) return 0.0;
  for (int f = 0; f < kNFreq; ++f)
    if (d.fslot[f] >= 0 && d.snrr[d.fslot[f]] > kWeakSnr) return 0.0;
  return -50.0;
}

// Elevation is in radians, at most about 1.57, so the 100 and 200 taken off outweigh it
// completely. Lock terms come on top for strategies 1 to 6; any other value, or a satellite
// without a list entry, is ranked on elevation and these deductions alone.
double priority(const sdobs &d, const ssat *ss, uint8_t strategy) {
  double p = ss ? ss->el : d.elr;
  if (d.sys == NVX_SYS_GLO) p -= 100.0;
  if (d.onephase) p -= 200.0;
  if (!ss || strategy == 0 || strategy > 6) return p;
  // At most three frequencies contribute. A continue inside the switch moves on to the next
  // frequency without counting this one, so a frequency lacking the needed history does not use up
  // a place.
  int used = 0;
  for (int f = 0; f < kNFreq && used < 3; ++f) {
    if (d.fslot[f] < 0 || d.slip[d.fslot[f]]) continue;
    const double pc = ss->phasecnt[f], lc = ss->lock_ftr[f];
    // Strategies 3 to 6 stop rewarding phase continuity after 250 epochs; strategy 1 uses the full
    // count.
    const double pc250 = std::min(pc, 250.0);
    switch (strategy) {
      case 1:
        if (pc == 0) continue;
        p += kLockWeight * pc;
        break;
      case 2:
        if (lc == 0) continue;
        p += kLockWeight * lc;
        break;
      case 3:
        if (pc == 0 || lc == 0) continue;
        p += kLockWeight * (lc + pc250);
        break;
      case 4:
        if (pc == 0) continue;
        // Lock weighs a quarter of continuity and may be missing: pc = 400 and lc = 200 add
        // 0.00137 * 250 + 0.0003425 * 200 = 0.411.
        p += kLockWeight * pc250 + (lc != 0 ? kLockWeight / 4.0 * lc : 0.0);
        break;
      case 5:
        if (pc == 0 || lc == 0) continue;
        // Far heavier than elevation: pc = 100 and lc = 50 already add 45.
        p += 0.3 * pc250 + 0.3 * lc;
        break;
      default:  // 6
        if (pc == 0 || lc == 0) continue;
        p += 0.2 * pc250 + 0.1 * lc;
        break;
    }
    ++used;
  }
  if (strategy == 6 && used == 0) p -= 5.0;
  if (strategy == 3 || strategy == 5 || strategy == 6) p += high_weak_penalty(d);
  return p;
}

// rank(k) = 1 + records of higher priority + earlier records of equal priority.
void ranks(const double *pri, const int *idx, int n, int *rank) {
  // Breaking ties by position makes the ranks distinct, so a limit of k admits exactly k records:
  // priorities 3, 5, 5 get ranks 3, 1, 2.
  for (int a = 0; a < n; ++a) {
    int r = 1;
    for (int b = 0; b < n; ++b) {
      const double pa = pri[idx[a]], pb = pri[idx[b]];
      if (pb > pa || (pb == pa && b < a)) ++r;
    }
    rank[a] = r;
  }
}

// A satellite without a list entry has no continuity, which keeps it out of the set except in mode
// 1.
bool has_continuity(const ssat *ss) {
  if (!ss) return false;
  for (int f = 0; f < kNFreq; ++f)
    if (ss->phasecnt[f] != 0) return true;
  return false;
}

int group_of(int sys) { return getsysm(sys); }

bool has_ftr_entry(const ddopt_view &v, int sat) {
  if (!v.ftr) return false;
  for (int i = 0; i < v.nftr; ++i)
    if (v.ftr[i].sat == sat) return true;
  return false;
}

const ftrinfo *ftr_entry(const ddopt_view &v, int sat) {
  if (!v.ftr) return nullptr;
  for (int i = 0; i < v.nftr; ++i)
    if (v.ftr[i].sat == sat) return &v.ftr[i];
  return nullptr;
}

using orbilink::filter::dd_entry_of;

constexpr auto set_masks = orbilink::filter::set_dd_masks;

// The bit is held in three places, and all are cleared together so that code_valid and readers of
// either mask agree.
void clear_code(ddobs &dd, int i, int f) {
  const uint16_t bit = static_cast<uint16_t>(1u << (8 + f));
  dd.ddflags[i] &= static_cast<uint16_t>(~bit);
  dd.sd[i].ddflags = dd.ddflags[i];
  dd.sd[i].flags &= static_cast<uint16_t>(~bit);
}

// Counterpart of clear_code for the code bits; wide-lane masks cleared in the meantime are not
// restored.
void set_code(ddobs &dd, int i, int f) {
  const uint16_t bit = static_cast<uint16_t>(1u << (8 + f));
  dd.ddflags[i] |= bit;
  dd.sd[i].ddflags = dd.ddflags[i];
  dd.sd[i].flags |= bit;
}

// Code consistency of one entry against its reference: pairs whose code differences disagree
// by more than 100 m lose their codes; codes of consistent pairs are restored afterwards.
void check_codes(ddobs &dd, int i, int ref, const ddopt_view &v) {
  sdobs &e = dd.sd[i];
  const sdobs &r = dd.sd[ref];
  double dP[kNFreq] = {};
  bool had[kNFreq] = {};
  for (int f = 0; f < kNFreq; ++f) {
    if (!(dd.ddflags[i] & (1u << (8 + f)))) continue;
    had[f] = true;
    const double pr = r.fslot[f] >= 0 ? r.P[r.fslot[f]] : 0.0;
    // Reference minus entry, so a double-differenced code. Geometry and clocks are the same on
    // each frequency, which is why two of these values can be compared directly.
    dP[f] = pr - e.P[e.fslot[f]];
    float &q = e.slotq[e.fslot[f]];
    // Raises the slot's code quality figure to the filter's code noise when that is larger; it is
    // not lowered.
    if (v.codenoise > q) q = static_cast<float>(v.codenoise);
  }
  bool ok[5] = {};
  for (int l = 0; l < 5; ++l) {
    int a, b;
    geteq_iono(e.sys, l, &a, &b);
    // Tests had, the state before this loop, so a code already cleared by an earlier pair is still
    // compared in later ones.
    if (a < 0 || !had[a] || !had[b]) continue;
    // Differences of 12 m and 150 m are 138 m apart, so both codes of that pair are dropped.
    if (fabs(dP[a] - dP[b]) <= kCodeConsistent) {
      ok[l] = true;
      continue;
    }
    clear_code(dd, i, a);
    clear_code(dd, i, b);
    const uint8_t m = static_cast<uint8_t>(~((1u << a) | (1u << b)));
    dd.ddmw[i] &= m;
    e.ddmw = dd.ddmw[i];
    e.mwflags &= m;
  }
  // With one frequency there is no pair to compare, so the first test counts as passed.
  const bool c0 = v.opt->nfreq == 1 ? true : ok[0], c1 = ok[1], c2 = ok[2], c3 = ok[3];
  if (c0) {
    if (had[0] && had[1] && !c1 && !c2) {
      set_code(dd, i, 0);
      set_code(dd, i, 1);
    }
  } else if (had[1] && had[2] && !c1 && c2) {
    set_code(dd, i, 1);
    set_code(dd, i, 2);
  } else if (had[1] && had[2] && c1 && !c2) {
    set_code(dd, i, 0);
    set_code(dd, i, 2);
  }
  if (!c3 && had[0] && (c1 || c0)) set_code(dd, i, 0);
}

// Selection of the records into the set, by rank.
void select_records(const ddopt_view &v, ddobs &dd, const sdhdr &hdr, const sdobs *sd) {
  const int nrec = std::min<int>(hdr.n, kMaxRec);
  double pri[kMaxRec];
  const uint8_t strategy = GnssUltimateStrategy.ddref_method;
  for (int i = 0; i < nrec; ++i) pri[i] = priority(sd[i], entry(v.ssats, sd[i].sat), strategy);
  // The limit is the smallest of the option, the set's capacity and the caller's limit; a caller's
  // limit of 0 or less means none.
  int maxdd = std::min(v.opt->maxsat, NVX_DD_MAXSAT);
  if (v.maxdd > 0) maxdd = std::min(maxdd, static_cast<int>(v.maxdd));

  int idx[kMaxRec], rank[kMaxRec], m = 0;
  // Mode 1 works on codes, so it takes the records without asking for phase continuity.
  if (v.opt->mode == 1) {
    for (int i = 0; i < nrec; ++i) idx[m++] = i;
  } else {
    for (int i = 0; i < nrec; ++i)
      if (group_of(sd[i].sys) >= 0 && has_continuity(entry(v.ssats, sd[i].sat))) idx[m++] = i;
    // Fewer than four candidates leave the set empty, and formddobs then returns 0, unless they
    // already exceed maxdd.
    if (m <= maxdd && m < 4) return;
  }
  ranks(pri, idx, m, rank);
  for (int a = 0; a < m && dd.n < NVX_DD_MAXSAT; ++a) {
    // Rank decides who enters, but the entries keep the order of the input records.
    if (rank[a] > maxdd) continue;
    dd.sd[dd.n++] = sd[idx[a]];
    ssat *ss = const_cast<ssat *>(entry(v.ssats, sd[idx[a]].sat));
    if (ss) ss->inddset = 1;
  }
}

// ---- reference choice ------------------------------------------------------------------------

struct Cand {
  // Index into dd.sd, not into the candidate list; it stays valid while the list shrinks.
  int idx;
  // s1 is the elevation in degrees. s2 starts equal to it, gains the SNR term once a frequency is
  // chosen, and is what choose compares.
  double s1, s2;
};

struct CandList {
  Cand c[NVX_DD_MAXSAT];
  int n = 0;
  // Keeps the candidates passing `keep`; false (list unchanged) when none would remain.
  template <typename F>
  bool keep_if(F keep) {
    Cand t[NVX_DD_MAXSAT];
    int m = 0;
    // Calls keep exactly once per candidate, in list order. Predicates that step a position
    // counter through a parallel array rely on this.
    for (int i = 0; i < n; ++i)
      if (keep(c[i])) t[m++] = c[i];
    if (m == 0) return false;
    std::copy(t, t + m, c);
    n = m;
    return true;
  }
};

// Rows follow the group index, columns the order of trial; -1 marks no frequency. The order
// matters because best_frequency gives a tie to the earlier one.
constexpr int kFreqOrder[4][kNFreq] = {
    {0, 1, 2, -1, -1},  // GPS
    {0, 2, 3, 1, 4},    // BeiDou
    {0, 1, -1, -1, -1}, // GLONASS
    {0, 1, 2, 3, 4},    // Galileo
};

// Carrier-phase modes (2 and up) need a phase, the lower modes a code.
bool usable_on(const sdobs &d, int f, int mode) { return mode >= 2 ? phase_valid(d, f) : code_valid(d, f); }

// Picks the frequency usable by the most candidates. For BeiDou, counts of 6, 8 and 8 on
// frequencies 0, 2 and 3 give 2, as a later one must be strictly better.
int best_frequency(const ddobs &dd, const CandList &l, int g, int mode) {
  int best = -1, bestn = -1;
  for (int o = 0; o < kNFreq; ++o) {
    const int f = kFreqOrder[g][o];
    if (f < 0) continue;
    int cnt = 0;
    for (int i = 0; i < l.n; ++i)
      if (usable_on(dd.sd[l.c[i].idx], f, mode)) ++cnt;
    if (cnt > bestn) {
      bestn = cnt;
      best = f;
    }
  }
  return best < 0 ? 0 : best;
}

uint8_t snr_on(const sdobs &d, int f) { return d.fslot[f] >= 0 ? d.snrr[d.fslot[f]] : 0; }

// Keeps roughly the strongest third, by SNR when more than half of the candidates have one,
// otherwise by elevation. Candidates without an SNR drop out in the first case, since the
// threshold is above 0.
void strength(const ddobs &dd, CandList &l, int f) {
  double v[NVX_DD_MAXSAT];
  int nz = 0;
  for (int i = 0; i < l.n; ++i)
    if (snr_on(dd.sd[l.c[i].idx], f) != 0) v[nz++] = snr_on(dd.sd[l.c[i].idx], f);
  if (2 * nz > l.n) {
    std::sort(v, v + nz, [](double a, double b) { return a > b; });
    // With ten values this is the fourth strongest, capped at 35: a 42 there gives 35, a 31 gives
    // 31. The cap keeps good signals from being dropped merely because others are stronger.
    const double thr = std::min(v[static_cast<int>(0.3 * nz)], 35.0);
    l.keep_if([&](const Cand &c) { return snr_on(dd.sd[c.idx], f) >= thr; });
    return;
  }
  for (int i = 0; i < l.n; ++i) v[i] = l.c[i].s1;
  std::sort(v, v + l.n, [](double a, double b) { return a > b; });
  // Truncating to a whole degree lets near-equal elevations through: 55.8 at this position gives a
  // threshold of 55.
  const double thr = trunc(v[static_cast<int>(0.3 * l.n)]);
  l.keep_if([&](const Cand &c) { return c.s1 >= thr; });
}

bool slip_free_phase(const sdobs &d, int f) { return phase_valid(d, f) && !d.slip[d.fslot[f]]; }

// Finds the highest phase count that at least three candidates reach, else 1. Counts of 5, 4, 4, 3
// give 4, which drops the last candidate.
void phase_count_filter(const ddobs &dd, CandList &l) {
  int thr = 1;
  for (int t = 5; t >= 2; --t) {
    int cnt = 0;
    for (int i = 0; i < l.n; ++i)
      if (dd.sd[l.c[i].idx].nphase >= t) ++cnt;
    if (cnt >= 3) {
      thr = t;
      break;
    }
  }
  l.keep_if([&](const Cand &c) { return dd.sd[c.idx].nphase >= thr; });
}

bool fixed_at(const nvxlib_time &t, const nvxlib_time &ref) { return fabs(timediff(t, ref)) <= kTimeTol; }

// Candidates whose wide-lane (a) or best-frequency (b) ambiguities were fixed at the previous
// fixed solution; the current reference always counts as both.
void fixed_history_filter(const ddopt_view &v, const ddobs &dd, CandList &l, int f, int g) {
  // The caller has checked that prevsol exists and is fixed.
  const nvxlib_time t = v.prevsol->time;
  const int cur = v.refsatno ? v.refsatno[g] : 0;
  bool ma[NVX_DD_MAXSAT] = {}, mb[NVX_DD_MAXSAT] = {};
  int cnta[5] = {}, cntb = 0;
  for (int i = 0; i < l.n; ++i) {
    const sdobs &d = dd.sd[l.c[i].idx];
    const bool isref = cur > 0 && d.sat == cur;
    const ftrinfo *fe = ftr_entry(v, d.sat);
    for (int k = 0; k < 5; ++k) {
      bool mark = isref;
      if (!mark && fe && (d.nwflags & (1u << k))) {
        const int s = fe->combidx[k];
        // Needs a fix at the time of the previous solution and a fix count of at least 3; the
        // single-frequency test below asks for 6.
        mark = s >= 0 && s < NVX_FTR_NCOMB && fixed_at(orbilink::filter::comb_fix_time(*fe, s), t) && orbilink::filter::comb_fix_count(*fe, s) >= 3;
      }
      if (mark) {
        ma[i] = true;
        ++cnta[k];
      }
    }
    bool mk = isref;
    if (!mk && fe) {
      const int s = fe->slotidx[f];
      mk = s >= 0 && s < NVX_FTR_NAMB && fixed_at(orbilink::filter::amb_fix_time(*fe, s), t) && orbilink::filter::amb_fix_count(*fe, s) >= 6;
    }
    if (mk) {
      mb[i] = true;
      ++cntb;
    }
  }
  // Three candidates must share the same wide-lane combination; two on one and one on another are
  // not enough.
  const bool suff_a = *std::max_element(cnta, cnta + 5) >= 3, suff_b = cntb >= 3;
  int both = 0;
  for (int i = 0; i < l.n; ++i) both += ma[i] && mb[i];
  bool keep[NVX_DD_MAXSAT];
  // Prefers candidates with both kinds of fix, then wide-lane, then best frequency. With too few
  // of each, the list is left alone.
  if (suff_a && suff_b && both >= 3) {
    for (int i = 0; i < l.n; ++i) keep[i] = ma[i] && mb[i];
  } else if (suff_a) {
    std::copy(ma, ma + l.n, keep);
  } else if (suff_b) {
    std::copy(mb, mb + l.n, keep);
  } else {
    return;
  }
  int pos = 0;
  l.keep_if([&](const Cand &) { return keep[pos++]; });
}

// Highest s2 wins, the first on a tie, but the current reference stays if it trails by less than
// 5: at a best of 265, 261 stays and 260 is replaced. A current reference already filtered out
// gets no such preference.
int choose(const ddopt_view &v, const ddobs &dd, const CandList &l, int g) {
  if (l.n == 1) return l.c[0].idx;
  int best = 0;
  for (int i = 1; i < l.n; ++i)
    if (l.c[i].s2 > l.c[best].s2) best = i;
  const int cur = v.refsatno ? v.refsatno[g] : 0;
  if (cur > 0) {
    for (int i = 0; i < l.n; ++i) {
      if (dd.sd[l.c[i].idx].sat != cur) continue;
      if (l.c[best].s2 - l.c[i].s2 < kRefKeepMargin) return l.c[i].idx;
      break;
    }
  }
  return l.c[best].idx;
}

int reference_of_group(const ddopt_view &v, const ddobs &dd, int g) {
  const int sys = group_sys(g);
  const int mode = v.opt->mode;
  CandList l;
  for (int i = 0; i < dd.n; ++i) {
    if (dd.sd[i].sys != sys) continue;
    const double el = dd.sd[i].elr * kR2D;
    l.c[l.n++] = Cand{i, el, el};
  }
  // One satellite cannot form a double difference, so its group gets no reference.
  if (l.n < 2) return -1;
  // A fifth of the group, rounded down but at least one: 12 candidates need 2 agreeing partners, 9
  // need 1.
  const int need = std::max(1, static_cast<int>(0.2 * l.n));
  int idx[NVX_DD_MAXSAT], agree[NVX_DD_MAXSAT];
  for (int i = 0; i < l.n; ++i) idx[i] = l.c[i].idx;
  orbilink::rtkdiff::code_agreement_counts(dd, idx, l.n, agree);
  int pos = 0;
  // If no candidate has enough agreement, the later filters are skipped and choose works on
  // elevation alone.
  if (l.keep_if([&](const Cand &) { return agree[pos++] >= need; })) {
    const int f = best_frequency(dd, l, g, mode);
    const bool step3 =
        mode != 0 && l.keep_if([&](const Cand &c) { return dd.sd[c.idx].fslot[f] >= 0 && usable_on(dd.sd[c.idx], f, mode); });
    if (step3) {
      // One SNR unit counts as much as five degrees: SNR 45 at 60 degrees scores 285.
      for (int i = 0; i < l.n; ++i) l.c[i].s2 = l.c[i].s1 + 5.0 * snr_on(dd.sd[l.c[i].idx], f);
      strength(dd, l, f);
      if (mode >= 2) {
        int nfree = 0;
        for (int i = 0; i < l.n; ++i) nfree += slip_free_phase(dd.sd[l.c[i].idx], f);
        // Slipped candidates are removed only if at least three slip-free ones remain.
        if (nfree >= 3) l.keep_if([&](const Cand &c) { return slip_free_phase(dd.sd[c.idx], f); });
        phase_count_filter(dd, l);
        if (v.prevsol && v.prevsol->stat == 1) fixed_history_filter(v, dd, l, f, g);
      }
    }
  }
  return choose(v, dd, l, g);
}

}  // namespace

namespace orbilink::rtkdiff {

// The code minus modelled range still holds the receiver clock difference, which candidates share,
// so the values are compared with each other and not with zero. Values of 100, 110 and 125 m give
// counts 1, 2, 1.
void code_agreement_counts(const ddobs &dd, const int *idx, int n, int *agree) {
  double off[NVX_DD_MAXSAT][kNFreq];
  unsigned has[NVX_DD_MAXSAT];
  for (int i = 0; i < n; ++i) {
    const sdobs &x = dd.sd[idx[i]];
    has[i] = 0;
    for (int f = 0; f < kNFreq; ++f) {
      if (!code_valid(x, f)) continue;
      off[i][f] = x.P[x.fslot[f]] - x.rho;
      has[i] |= 1u << f;
    }
    agree[i] = 0;
  }
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      // off is filled only where has carries the bit, so the mask must be tested before off is
      // read.
      const unsigned both = has[i] & has[j];
      for (int f = 0; f < kNFreq; ++f) {
        if (!(both & (1u << f)) || !(fabs(off[i][f] - off[j][f]) < kRefCodeAgree)) continue;
        ++agree[i];
        ++agree[j];
        // One agreeing frequency is enough; stopping here counts a pair once.
        break;
      }
    }
}

}  // namespace orbilink::rtkdiff

extern "C" {

int SelectDDRefSat(const ddopt_view *view, const ddobs *dd, int32_t *refs) {
  if (!refs) return 2;
  // Set before the checks, so a failed call leaves no old indices behind.
  for (int g = 0; g < kNGroup; ++g) refs[g] = -1;
  if (!view || !view->opt || !dd) return 2;
  if (dd->n <= 0) return 1;
  bool any = false;
  for (int g = 0; g < kNGroup; ++g) {
    refs[g] = reference_of_group(*view, *dd, g);
    any = any || refs[g] >= 0;
  }
  return any ? 0 : 3;
}

int formddobs(const ddopt_view *view, ddobs *dd, const sdhdr *hdr, const sdobs *sd, const int32_t *given) {
  if (!view || !view->opt || !dd || !hdr || !sd) return 0;
  // Every reader stops at the entry count, and the entries below it are copied whole below:
  // clear the fields after the entries, and of the entries only those the last set held
  // beyond what this one fills (all of them when the count held is out of range).
  const int held = dd->n >= 0 && dd->n <= NVX_DD_MAXSAT ? dd->n : NVX_DD_MAXSAT;
  memset(dd->rr, 0, offsetof(ddobs, tdf) - offsetof(ddobs, rr));
  memcpy(dd->rr, hdr->rr, sizeof dd->rr);
  memcpy(dd->rb, hdr->rb, sizeof dd->rb);
  dd->time = hdr->time;
  dd->timeb = hdr->timeb;
  memcpy(dd->hdra, hdr->hdra, sizeof dd->hdra);
  memcpy(dd->hdrb, hdr->hdrb, sizeof dd->hdrb);
  // held already has the previous count; select_records appends from zero.
  dd->n = 0;
  for (int g = 0; g < kNGroup; ++g) dd->refidx[g] = -1;

  select_records(*view, *dd, *hdr, sd);
  // If the last set held 20 entries and this one 14, the six left over are cleared.
  if (held > dd->n) memset(dd->sd + dd->n, 0, sizeof(sdobs) * static_cast<size_t>(held - dd->n));

  int32_t refs[kNGroup] = {-1, -1, -1, -1};
  if (given) {
    for (int g = 0; g < kNGroup; ++g) {
      // Zero or negative means no reference given for the group. A PRN that was not selected also
      // leaves the group without one.
      if (given[g] <= 0) continue;
      for (int i = 0; i < dd->n; ++i)
        if (dd->sd[i].sys == group_sys(g) && dd->sd[i].prn == given[g]) {
          refs[g] = i;
          break;
        }
    }
  } else {
    SelectDDRefSat(view, dd, refs);
    if (view->ftr && view->nftr > 0 && view->refsatno) {
      for (int g = 0; g < kNGroup; ++g) {
        // A chosen reference the filter holds no entry for gives way to the filter's current one,
        // provided that one is in the set.
        if (refs[g] < 0 || has_ftr_entry(*view, dd->sd[refs[g]].sat)) continue;
        const int cur = dd_entry_of(*dd, view->refsatno[g]);
        if (view->refsatno[g] > 0 && cur >= 0) refs[g] = cur;
      }
    }
  }
  memcpy(dd->refidx, refs, sizeof refs);
  dd->ddmark = 5;

  int count[kNGroup] = {};
  const bool codecheck = view->opt->mode == 2 && view->opt->nfreq >= 1;
  for (int i = 0; i < dd->n; ++i) {
    const int g = group_of(dd->sd[i].sys);
    if (g < 0 || refs[g] < 0) continue;
    // Counts the reference as well, so 1 means it stands alone.
    ++count[g];
    if (i == refs[g]) continue;
    const sdobs &e = dd->sd[i], &r = dd->sd[refs[g]];
    // An observation or combination can be differenced only if both the entry and its reference
    // have it.
    set_masks(*dd, i, e.flags & r.flags, e.gfflags & r.gfflags, e.ifflags & r.ifflags, e.mwflags & r.mwflags,
              e.nwflags & r.nwflags);
    if (codecheck) check_codes(*dd, i, refs[g], *view);
  }
  for (int g = 0; g < kNGroup; ++g) {
    if (refs[g] < 0) continue;
    dd->refsat[g] = dd->sd[refs[g]].prn;
    dd->refsatno[g] = dd->sd[refs[g]].sat;
    if (view->opt->mode != 2) continue;
    // With no partner there is nothing to difference: the reference index is withdrawn and the
    // masks are cleared.
    if (count[g] == 1) {
      dd->refidx[g] = -1;
      for (int i = 0; i < dd->n; ++i)
        if (group_of(dd->sd[i].sys) == g) set_masks(*dd, i, 0, 0, 0, 0, 0);
    } else if (count[g] <= 3) {
      for (int i = 0; i < dd->n; ++i) {
        if (group_of(dd->sd[i].sys) != g) continue;
        // Groups of two or three entries are weighted down: a factor of 1 becomes 3, one of 6
        // stays.
        for (int s = 0; s < NVX_SD_NFREQ; ++s) dd->sd[i].vfac[s] = std::max(dd->sd[i].vfac[s], 3.0);
      }
    }
  }
  return dd->n > 0;
}

int getoutputinfo_rtd_infer(const ddopt_view *view, const double *rr, const double *rb, const obsd *obs,
                            const int *sat, int n, const int *iu, const int *ib, const double *rs,
                            const uint8_t *svh, int *list) {
  // Returns before the list is touched, so its count keeps the old value.
  if (n <= 0) return 0;
  if (!view || !view->opt || !rr || !obs || !sat || !iu || !ib || !rs || !list) return 0;
  // The count lies behind the entries, so list needs room for NVX_MAXSAT + 1 values.
  list[NVX_MAXSAT] = 0;
  double pos[3];
  ecef2pos(rr, pos);
  for (int i = 0; i < n; ++i) {
    const int s = sat[i];
    const obsd &ro = obs[iu[i]], &bo = obs[ib[i]];
    if (group_of(satsys(s, nullptr)) < 0 || bo.flag != 0) continue;
    if (satexclude(s, svh ? svh[iu[i]] : 0, view->opt) || satexclude(s, svh ? svh[ib[i]] : 0, view->opt)) continue;
    double e[3], eb[3], azel[2];
    // rs holds six values per observation and is indexed like obs, with iu for the rover and ib
    // for the base.
    if (geodist(rs + 6 * iu[i], rr, e) <= 0.0) continue;
    if (geodist(rs + 6 * ib[i], rb ? rb : rr, eb) <= 0.0) continue;
    if (satazel(pos, e, azel) < view->opt->elmask) continue;
    bool ok = false;
    for (int f = 0; f < kNFreq && !ok; ++f) {
      const int a = ro.bandidx[f], b = bo.bandidx[f];
      if (a < 0 || b < 0 || a >= NVX_OBS_NSLOT || b >= NVX_OBS_NSLOT) continue;
      // One frequency with a phase at both receivers, or a code at both, is enough.
      ok = (fabs(ro.L[a]) > 1e-12 && fabs(bo.L[b]) > 1e-12) || (fabs(ro.P[a]) > 1e-12 && fabs(bo.P[b]) > 1e-12);
    }
    if (ok && list[NVX_MAXSAT] < NVX_MAXSAT) list[list[NVX_MAXSAT]++] = s;
  }
  return 1;
}

// Rebuilds s->ns from the satellites whose satuse is 3; those absent from the list drop to 2.
// Looping over satellite numbers counts a number listed twice once.
void udddsatoutinfo(sol *s, Ssatlist *ssats, const int *list) {
  if (!s || !ssats || !list) return;
  s->ns = 0;
  const int nl = std::min(list[NVX_MAXSAT], NVX_MAXSAT);
  for (int sat = 1; sat <= NVX_MAXSAT; ++sat) {
    if (ssats->satidx[sat - 1] < 0) continue;
    ssat *e = getssat(ssats, ssats->satidx[sat - 1], "udddsatoutinfo");
    if (!e || e->satuse != 3) continue;
    if (std::find(list, list + nl, sat) != list + nl) ++s->ns;
    else e->satuse = 2;
  }
}

}  // extern "C"
