#include "ambiguity/checks/integer_checks.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>

#include "base/matrix/matrix.h"
#include "base/models/combinations.h"
#include "base/models/variance.h"
#include "base/models/wavelengths.h"
#include "base/platform/platform.h"
#include "base/records/prcopt.h"
#include "base/records/satellite.h"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/filter/dd_entries.hpp"

namespace fr = orbilink::filter;  // roles of the filter entry members

namespace orbilink::detail {

const uint8_t *systems_by_sat() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int s = 0; s < 256; s++) t[s] = static_cast<uint8_t>(satsys(s, nullptr));
    return t;
  }();
  return table.data();
}

}  // namespace orbilink::detail

namespace {

inline double range(const sdobs &s) { return orbilink::detail::modelled_range(s); }

constexpr double kGood = 0.25;      // cycles: a residual this close counts as integer
constexpr double kTight = 0.1;
constexpr double kVeryBad = 0.8;
constexpr double kStrongSnr = 41.0; // dB-Hz
constexpr double kStrongEl = 30.0;  // degrees
constexpr double kR2D = 180.0 / M_PI;

inline double round_half_up(double x) { return floor(x + 0.5); }
inline uint8_t clamp8(int v) { return static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v)); }
using orbilink::detail::systems_by_sat;

// What the residual former reads of a control record: the full filter's or the simplified one's.
struct FilterView {
  const ftrinfo *sats;
  int nsat;
  int nx;
  const int16_t *idxmap;
  const ftropt *opt;
  const double *ionotropblk;  // full filter only
  int idbase;                 // full filter only
  const double *trop;         // simplified filter only: per-entry troposphere values
  bool sim;
};

FilterView view_of(const ArCtrl &c) {
  return {c.sats, c.nsat, c.nx, c.idxmap, c.ftropt, c.ionotropblk, c.ambidbase, nullptr, false};
}
FilterView view_of(const ArCtrl_Sim &c) {
  return {c.sats, c.nsat, c.nx, c.idxmap, c.ftropt, nullptr, 0, c.trop, true};
}


using orbilink::detail::FixedSetValues;

bool in_table(int sat) { return sat >= 0 && sat < 256; }

int find_sel(const ArContext *ctx, int sat) {
  if (!ctx) return -1;
  const int n = std::min<int>(ctx->nsel, NVX_AR_MAXSEL);
  for (int i = 0; i < n; i++)
    if (ctx->sel[i].sat == sat) return i;
  return -1;
}

using orbilink::filter::dd_entry_of;

bool has_slot(const sdobs &s, int f) {
  return f >= 0 && f < 5 && s.fslot[f] >= 0 && s.fslot[f] < NVX_SD_NFREQ;
}
bool has_comb(const sdobs &s, int l) {
  return l >= 0 && l < 5 && s.nwslot[l] >= 0 && s.nwslot[l] < NVX_SD_NCOMB;
}
bool sub_index(int s) { return s >= 0 && s < NVX_FTR_NAMB; }

// Everything one residual former run needs besides its outputs.
struct Former {
  const FilterView &c;
  const ddobs &dd;
  const ArContext *ctx;
  const double *ints;
  const ArContext *wl;
  const double *wlints;
  const double *glov;
  const double *iono;
  double ztrop;
  bool onlylisted;
  const FixedSetValues *fixed;  // the evaluation's lookup tables (null: searched)

  bool state(int id) const {
    if (!c.idxmap || id < 0 || id >= NVX_FTR_MAXIND) return false;
    const int p = c.idxmap[id];
    return p >= 0 && (c.nx <= 0 || p < c.nx);
  }
  // The simplified filter numbers seven ids per entry from 9: ambiguities, ionosphere, troposphere.
  int amb_id(int k, int f) const {
    return c.sim ? orbilink::filter::tdf_amb_id(k, f) : fr::amb_id(c.idbase, k, f);
  }
  int iono_id(int k) const { return c.sim ? orbilink::filter::tdf_iono_id(k) : orbilink::filter::iono_id(c.idbase, k); }
  int trop_id(int k) const { return orbilink::filter::tdf_trop_id(k); }
  bool iono_est() const { return c.opt && c.opt->ionoopt == 4; }
  bool trop_est() const { return c.opt && c.opt->tropopt == 3; }
  double g(int f) const { return c.ionotropblk ? c.ionotropblk[f + 1] : 0.0; }
  uint8_t ifbmode() const { return c.opt ? c.opt->gloifbopt : 0; }
  double ifbcoef() const { return c.opt ? c.opt->glocoef[0] : 0.0; }
  const nvx_param_list *bias_list() const { return ctx ? &ctx->otherlist : nullptr; }

  // Shared tail of a residual: ionosphere and troposphere.
  double common(double r, double ionfac, int k, const sdobs &e, const sdobs &ref) const {
    if (iono_est() && iono) r += ionfac * iono[k];
    if (!trop_est()) return r;
    if (!c.sim) return r + (e.mapw - ref.mapw) * ztrop;
    if (c.trop && state(trop_id(k))) r -= c.trop[k];
    return r;
  }

  // How a single-frequency slot l of a listed entry of slot K has its integer (0: none, 1: the
  // listed value, 2 and 3: less or plus its wide lane's, whose listed entry goes into *iw).
  uint8_t single_integer(int isel, int K, int l, int sys, int16_t *iw) const {
    if (isel < 0) return 0;
    if (l == K) return 1;
    const int w = orbilink::detail::listed_entry(fixed, wl, ctx->sel[isel].sat);
    if (w < 0 || !wlints) return 0;
    int f1, f2;
    if (getamb_nw_f1_f2(sys, wl->sel[w].type, &f1, &f2) < 0) return 0;
    *iw = static_cast<int16_t>(w);
    if (f1 == K && f2 == l) return 2;
    if (f1 == l && f2 == K) return 3;
    return 0;
  }
  // The integer of a single-frequency item (0 without one).
  double integer(const orbilink::detail::ResidualItem &it) const {
    switch (it.kind) {
      case 1:
        return ints[it.isel];
      case 2:
        return ints[it.isel] - wlints[it.iw];
      case 3:
        return wlints[it.iw] + ints[it.isel];
      default:
        return 0.0;
    }
  }
};

struct Outputs {
  double *rcyc, *rmet, *rint;
  uint8_t *sats, *slots;
  double *weights;
  const FixedSetValues *fixed = nullptr;  // the weights by entry of the set's entries
  const orbilink::detail::ResidualPlan *kept = nullptr;  // the run's plan when kept in fixed
  int n = 0;
  int nhist = 0, nchanged = 0;  // residuals on slots with a fix history, and of them changed
  // Fix-history comparison of the simplified filter: the candidate integer against the last fix.
  void history(int nfix, double lastfix, bool with_int, double N) {
    if (nfix <= 1 || n < 1) return;
    nhist++;
    if (with_int ? fabs(N - lastfix) > kGood : fabs(rcyc[n - 1]) > kGood) nchanged++;
  }
  // e is entry j of the set.
  void put(double r, double lam, double N, bool with_int, const sdobs &e, int j, int slot) {
    if (n >= NVX_AR_MAXRES) return;
    if (!with_int) r -= round_half_up(r / lam) * lam;
    rmet[n] = r;
    rcyc[n] = r / lam;
    sats[n] = static_cast<uint8_t>(e.sat);
    slots[n] = static_cast<uint8_t>(slot);
    if (weights) weights[n] = fixed ? fixed->weight[j] : formp_ele_sqr_cmn(e.sys, e.elr);
    if (rint) rint[n] = r / lam + (with_int ? N : 0.0);
    n++;
  }
};

using orbilink::detail::ResidualItem;
using orbilink::detail::ResidualPlan;

// The items of family 1 of one satellite: every frequency slot with a state.
void plan_single(const Former &fm, ResidualPlan &p, const ResidualItem &sat, const sdobs &e, const sdobs &ref) {
  const ftrinfo &st = fm.c.sats[sat.k];
  const int isel = sat.isel;
  const int K = isel >= 0 ? getamb_n_f(fm.ctx->sel[isel].type) : -1;
  for (int l = 0; l < 5; l++) {
    if (!fm.state(fm.amb_id(sat.k, l)) || !sub_index(st.slotidx[l]) || !has_slot(e, l) || !has_slot(ref, l)) continue;
    ResidualItem it = sat;
    it.l = static_cast<uint8_t>(l);
    it.kind = fm.single_integer(isel, K, l, e.sys, &it.iw);
    if (it.kind == 0 && fm.onlylisted) continue;
    if (e.lam[e.fslot[l]] == 0.0) continue;
    p.add(it);
  }
}

// The residual of a family 1 item.
void single_frequency(const Former &fm, Outputs &out, const ResidualItem &it, const sdobs &e, const sdobs &ref) {
  const ftrinfo &st = fm.c.sats[it.k];
  const int l = it.l;
  const bool with_int = it.kind != 0;
  const double N = fm.integer(it);
  const int se = e.fslot[l], sr = ref.fslot[l];
  const double lam = e.lam[se];
  const int a = st.slotidx[l];
  double r = lam * (ref.L[sr] - (fr::amb_base(st, a) + N + e.L[se])) + (range(e) - range(ref));
  if (e.sys == NVX_SYS_GLO && fm.c.sim) {
    // Each entry's own wavelength, no bias terms.
    r = ref.lam[sr] * ref.L[sr] + range(e) - ((fr::amb_base(st, a) + N + e.L[se]) * lam + range(ref));
  } else if (e.sys == NVX_SYS_GLO) {
    r += getglobasesd(fm.g(l), ref.lam[sr] - lam, ref.L[sr]);
    r -= getgloifb_x_a(fm.ifbmode(), fm.ifbcoef(), fm.glov, fm.bias_list(), (ref.freq[sr] - e.freq[se]) * 1e-6);
  }
  r = fm.common(r, e.ionr[se], it.k, e, ref);
  const int before = out.n;
  out.put(r, lam, N, with_int, e, it.j, l);
  if (fm.c.sim && out.n > before) out.history(fr::amb_fix_count(st, a), fr::amb_fixed(st, a), with_int, N);
}

// The five wide-lane combinations of one system: geteq_nw's result and frequency slots, looked
// up once per system group rather than per entry.
struct WideLanes {
  int eq[5], f1[5], f2[5];
  void fill(int sys) {
    for (int l = 0; l < 5; l++) eq[l] = geteq_nw(sys, l, &f1[l], &f2[l]);
  }
};

// The items of families 2 and 3 of one satellite: the wide-lane combinations with both slot
// states (wls: those of e's system).
void plan_wide(const Former &fm, ResidualPlan &p, const ResidualItem &sat, const sdobs &e, const sdobs &ref,
               const WideLanes &wls) {
  const ftrinfo &st = fm.c.sats[sat.k];
  const int isel = sat.isel;
  const int listed = isel >= 0 ? getamb_nw_f1_f2(e.sys, fm.ctx->sel[isel].type, nullptr, nullptr) : -1;
  for (int l = 0; l < 5; l++) {
    if (wls.eq[l] < 0) continue;
    const int f1 = wls.f1[l], f2 = wls.f2[l];
    if (fm.ctx->armode == 3 && !(f1 == 2 && f2 == 1)) continue;
    if (!has_comb(e, l) || !has_comb(ref, l) || !has_slot(e, f1) || !has_slot(e, f2) || !has_slot(ref, f1) ||
        !has_slot(ref, f2))
      continue;
    if (!sub_index(st.slotidx[f1]) || !sub_index(st.slotidx[f2]) || !fm.state(fm.amb_id(sat.k, f1)) ||
        !fm.state(fm.amb_id(sat.k, f2)))
      continue;
    const bool with_int = listed == l;
    if (!with_int && fm.onlylisted) continue;
    if (e.lamnw[e.nwslot[l]] == 0.0) continue;
    ResidualItem it = sat;
    it.l = static_cast<uint8_t>(l);
    it.kind = with_int ? 1 : 0;
    it.f1 = static_cast<uint8_t>(f1);
    it.f2 = static_cast<uint8_t>(f2);
    p.add(it);
  }
}

// The residual of a family 2 or 3 item.
void wide_lane(const Former &fm, Outputs &out, const ResidualItem &it, const sdobs &e, const sdobs &ref) {
  const ftrinfo &st = fm.c.sats[it.k];
  const int l = it.l, f1 = it.f1, f2 = it.f2;
  const bool with_int = it.kind != 0;
  const double NW = with_int ? fm.ints[it.isel] : 0.0;
  const int ce = e.nwslot[l], cr = ref.nwslot[l];
  const double lam = e.lamnw[ce];
  const double amb = fr::amb_base(st, st.slotidx[f1]) - fr::amb_base(st, st.slotidx[f2]);
  double r = lam * (ref.Lnw[cr] - (amb + NW + e.Lnw[ce])) + (range(e) - range(ref));
  if (e.sys == NVX_SYS_GLO && fm.c.sim) {
    r = ref.lamnw[cr] * ref.Lnw[cr] + range(e) - ((amb + NW + e.Lnw[ce]) * lam + range(ref));
  } else if (e.sys == NVX_SYS_GLO) {
    r += getglobasesd_nw(fm.g(f1) - fm.g(f2), ref.lamnw[cr] - lam, ref.Lnw[cr]);
    const double a1 = e.freq[e.fslot[f1]], a2 = e.freq[e.fslot[f2]];
    const double b1 = ref.freq[ref.fslot[f1]], b2 = ref.freq[ref.fslot[f2]];
    const double X = getxwb(a1, a2, b1, b2), Y = getywb(a1, a2, b1, b2);
    r -= getgloifb_nw_x_a(fm.ifbmode(), fm.ifbcoef(), fm.glov, fm.bias_list(), X * 1e-6, Y * 1e-6);
  }
  r = fm.common(r, e.nwion[ce], it.k, e, ref);
  const int before = out.n;
  out.put(r, lam, NW, with_int, e, it.j, l);
  const int c = st.combidx[l];
  if (fm.c.sim && out.n > before && c >= 0 && c < NVX_FTR_NCOMB) out.history(fr::comb_fix_count(st, c), fr::comb_fixed(st, c), with_int, NW);
}

// SNR order of a satellite's first two residuals: the larger residual on the higher SNR.
bool snr_order(const Outputs &out, int first, const sdobs &e, bool family1) {
  auto snr = [&](int i) {
    const int slot = out.slots[i];
    if (family1) return has_slot(e, slot) ? static_cast<int>(e.snrr[e.fslot[slot]]) : 0;
    int f1, f2;
    if (geteq_nw(e.sys, slot, &f1, &f2) < 0 || !has_slot(e, f1)) return 0;
    return static_cast<int>(e.snrr[e.fslot[f1]]);
  };
  const int s1 = snr(first), s2 = snr(first + 1);
  if (s1 == 0 || s2 == 0) return false;
  const double r1 = fabs(out.rcyc[first]), r2 = fabs(out.rcyc[first + 1]);
  return r2 >= r1 ? s2 >= s1 : s1 > s2;
}

struct Shares {
  int n = 0, n25 = 0, n10 = 0;
  void add(double x) {
    n++;
    n25 += fabs(x) <= kGood;
    n10 += fabs(x) <= kTight;
  }
  float fr25() const { return n ? static_cast<float>(n25) / n : 0.0f; }
  float fr10() const { return n ? static_cast<float>(n10) / n : 0.0f; }
};

// Integer-likeness class of a signal: its lock count must exceed it to count as settled.
int signal_class(const sdobs &e, int code) {
  switch (e.sys) {
    case NVX_SYS_GPS:
      return (code >= 16 && code <= 18) || (code >= 24 && code <= 26) ? -1 : 6;
    case NVX_SYS_CMP:
      return e.prn >= 6 && e.prn <= 58 ? 6 : 2;
    case NVX_SYS_GAL:
      if (code >= 27 && code <= 29) return 2;
      if (code == 1) return -1;
      if (code >= 24 && code <= 26) return 10;
      return 6;
    default:
      return 6;
  }
}

float signal_fraction(const ddobs &dd) {
  int slots = 0, settled = 0;
  for (int i = 0; i < dd.n && i < NVX_DD_MAXSAT; i++) {
    const sdobs &e = dd.sd[i];
    for (int f = 0; f < 5; f++) {
      if (!has_slot(e, f) || !((e.flags >> f) & 1)) continue;
      const int s = e.fslot[f];
      slots++;
      settled += static_cast<int>(e.lockn[s]) > signal_class(e, e.code[s]);
    }
  }
  return slots ? static_cast<float>(settled) / slots : 0.0f;
}

bool strong(const sdobs &e, int slot, bool family1) {
  if (e.elr * kR2D > kStrongEl) return true;
  if (family1) return has_slot(e, slot) && e.snrr[e.fslot[slot]] >= kStrongSnr;
  int f1, f2;
  if (geteq_nw(e.sys, slot, &f1, &f2) < 0 || !has_slot(e, f1) || !has_slot(e, f2)) return false;
  return e.snrr[e.fslot[f1]] >= kStrongSnr && e.snrr[e.fslot[f2]] >= kStrongSnr;
}

// Sky cell of an entry: 3 * azimuth sector (45 degrees) + elevation band (30 degrees), -1 when
// outside the sky.
int sky_cell(const sdobs &e) {
  const double az = e.azr * kR2D, el = e.elr * kR2D;
  if (!(az >= 0.0 && az < 360.0)) return -1;
  const int s = static_cast<int>(az / 45.0);
  const int b = el < 30.0 ? 0 : (el < 60.0 ? 1 : (el < 91.0 ? 2 : -1));
  if (s > 7 || b < 0) return -1;
  return 3 * s + b;
}

// A sky cell as bits of a coverage mask: the cell, its sector and its band (0 for -1).
uint64_t sky_bits(int c) {
  if (c < 0) return 0;
  return uint64_t{1} << c | uint64_t{1} << (24 + c / 3) | uint64_t{1} << (32 + c % 3);
}

// The candidate's coverage from the mask of the cells of its good residuals.
void put_sky(ArCand *cand, uint64_t mask) {
  const int nc = std::popcount(mask & 0xffffffu), ns = std::popcount((mask >> 24) & 0xffu),
            nb = std::popcount((mask >> 32) & 7u);
  cand->skycells = nc / 24.0f;
  cand->skyaz = ns / 8.0f;
  cand->skyel = nb / 3.0f;
}

// Slot of a listed entry as the residual former writes it: frequency or combination index.
int listed_slot(const ArSelItem &s, uint8_t armode) {
  if (armode == 1) return getamb_n_f(s.type);
  return getamb_nw_f1_f2(satsys(s.sat, nullptr), s.type, nullptr, nullptr);
}

struct Quality {
  ArCand *cand;
  int good = 0, count = 0, bad = 0, verybad = 0;
  void check(double x, uint8_t sat, uint8_t slot) {
    count++;
    cand->nchecked++;
    if (fabs(x) < kGood) {
      good++;
      return;
    }
    bad++;
    verybad += fabs(x) >= kVeryBad;
    if (cand->nbigdiff >= 0 && cand->nbigdiff < NVX_AR_MAXBIGDIFF) {
      cand->bigdiff[cand->nbigdiff][0] = sat;
      cand->bigdiff[cand->nbigdiff][1] = slot;
      cand->nbigdiff++;
    }
  }
};

double median_abs(const double *r, int n) {
  double a[NVX_AR_MAXRES];
  for (int i = 0; i < n; i++) a[i] = fabs(r[i]);
  std::sort(a, a + n);
  return n % 2 ? a[n / 2] : 0.5 * (a[n / 2 - 1] + a[n / 2]);
}

// Residual buffers of one former run, on the stack: nothing is allocated per candidate.
struct ResidualSet {
  double rcyc[NVX_AR_MAXRES], rmet[NVX_AR_MAXRES], w[NVX_AR_MAXRES];
  uint8_t sats[NVX_AR_MAXRES], slots[NVX_AR_MAXRES];
  int n = 0;
};

// The items of a former run on the set's entries, group after group.
void make_plan(const Former &fm, const ddobs &dd, ResidualPlan &p) {
  p.n = 0;
  const ArContext *ctx = fm.ctx;
  const FixedSetValues *fixed = fm.fixed;
  const int nd = std::min<int>(dd.n, NVX_DD_MAXSAT);
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = dd.refidx[g];
    if (ir < 0 || ir >= nd) continue;
    const sdobs &ref = dd.sd[ir];
    WideLanes wls;
    if (ctx->armode == 2 || ctx->armode == 3) wls.fill(orbilink::group_sys(g));
    for (int j = 0; j < nd; j++) {
      const sdobs &e = dd.sd[j];
      if (j == ir || e.sys != orbilink::group_sys(g)) continue;
      const int k = orbilink::detail::filter_entry(fixed, fm.c.sats, fm.c.nsat, e.sat);
      if (k < 0) continue;
      if (fm.iono_est() && !fm.state(fm.iono_id(k))) continue;
      const int isel = orbilink::detail::listed_entry(fixed, ctx, e.sat);
      if (isel < 0 && fm.onlylisted) continue;
      ResidualItem sat{};
      sat.j = static_cast<int16_t>(j);
      sat.ir = static_cast<int16_t>(ir);
      sat.k = static_cast<int16_t>(k);
      sat.isel = static_cast<int16_t>(isel);
      sat.iw = -1;
      sat.first = true;
      const int n0 = p.n;
      if (ctx->armode == 1)
        plan_single(fm, p, sat, e, ref);
      else if (ctx->armode == 2 || ctx->armode == 3)
        plan_wide(fm, p, sat, e, ref, wls);
      for (int q = n0 + 1; q < p.n; q++) p.item[q].first = false;
    }
  }
}

using orbilink::detail::ResidualFacts;

// The residuals of each satellite in increasing order, so that a search by satellite need not
// pass over every residual: chains from head[sat] through next (-1 ends one); residuals beyond
// the chains' room are searched in turn after them.
struct ResidualsBySat {
  int16_t head[256];
  int16_t next[NVX_AR_MAXRES];
  const uint8_t *sats;
  int n;
  ResidualsBySat(const uint8_t *s, int count) : sats(s), n(count) {
    for (int16_t &h : head) h = -1;
    for (int i = std::min(n, NVX_AR_MAXRES) - 1; i >= 0; i--) {
      next[i] = head[sats[i]];
      head[sats[i]] = static_cast<int16_t>(i);
    }
  }
  // f(i) for the residuals of sat in increasing i until f returns true.
  template <typename F>
  void each(int sat, F f) const {
    if (sat < 0 || sat > 255) return;
    for (int i = head[sat]; i >= 0; i = next[i])
      if (f(i)) return;
    for (int i = NVX_AR_MAXRES; i < n; i++)
      if (sats[i] == sat && f(i)) return;
  }
};

// The residuals the ambiguity-quality check reads, in its order: f(i) for each until f returns
// false. sats and slots are the run's, n its count.
template <typename F>
void quality_order(const ArContext *ctx, const ArContext *wl, const uint8_t *sats, const uint8_t *slots, int n, F f) {
  const ResidualsBySat by(sats, std::max(n, 0));
  bool stop = false;
  if (!wl || ctx->armode != 1) {
    // The first residual of each listed ambiguity's satellite and slot.
    for (int s = 0; s < std::min<int>(ctx->nsel, NVX_AR_MAXSEL) && !stop; s++) {
      const int slot = listed_slot(ctx->sel[s], ctx->armode);
      by.each(ctx->sel[s].sat, [&](int i) {
        if (slots[i] != slot) return false;
        stop = !f(i);
        return true;
      });
    }
  } else {
    // Every residual on either frequency of each listed wide lane.
    for (int s = 0; s < std::min<int>(wl->nsel, NVX_AR_MAXSEL) && !stop; s++) {
      int f1, f2;
      if (getamb_nw_f1_f2(satsys(wl->sel[s].sat, nullptr), wl->sel[s].type, &f1, &f2) < 0) continue;
      by.each(wl->sel[s].sat, [&](int i) {
        if (slots[i] == f1 || slots[i] == f2) stop = !f(i);
        return stop;
      });
    }
  }
}


// The facts of a kept plan's residuals (fixed: the values it is kept in).
void make_facts(const Former &fm, const ddobs &dd, const FixedSetValues &fixed, ResidualPlan &p) {
  ResidualFacts &f = p.facts;
  const uint8_t *sys_of = systems_by_sat();
  const ArContext *ctx = fm.ctx;
  const bool family1 = ctx->armode == 1;
  const int nsel = std::min<int>(ctx->nsel, NVX_AR_MAXSEL);
  bool group[NVX_DD_NGROUP] = {};
  f.nstrong = f.nstrongng = 0;
  for (int i = 0; i < p.n; i++) {
    const ResidualItem &it = p.item[i];
    const uint8_t sat = static_cast<uint8_t>(dd.sd[it.j].sat), slot = it.l;
    f.sat[i] = sat;
    f.slot[i] = slot;
    const int sys = sys_of[sat];
    const int g = orbilink::sys_group(sys);
    if (g >= 0) group[g] = true;
    uint8_t flags = sys != NVX_SYS_GLO ? ResidualFacts::kOffGlonass : 0;
    for (int s = 0; family1 && s < nsel; s++)
      if (ctx->sel[s].sat == sat && listed_slot(ctx->sel[s], 1) == slot) {
        flags |= ResidualFacts::kListed;
        break;
      }
    const int j = fixed.entry[sat];
    f.sky[i] = j >= 0 ? sky_bits(sky_cell(dd.sd[j])) : 0;
    if (j >= 0 && strong(dd.sd[j], slot, family1)) {
      flags |= ResidualFacts::kStrong;
      f.nstrong++;
      if (flags & ResidualFacts::kOffGlonass) f.nstrongng++;
    }
    f.flags[i] = flags;
  }
  f.nsys = 0;
  for (bool g : group) f.nsys += g;
  f.nchecks = 0;
  quality_order(ctx, fm.wl, f.sat, f.slot, p.n, [&](int i) {
    if (f.nchecks >= NVX_AR_MAXRES) {
      f.nchecks = -1;
      return false;
    }
    f.checks[f.nchecks++] = static_cast<int16_t>(i);
    return true;
  });
}

// The plan of a former run: kept in the evaluation's values for later runs with the same
// contexts and filter (*kept true), else made in `local`.
const ResidualPlan &plan_of(const Former &fm, const ddobs &dd, ResidualPlan &local, bool &kept) {
  const FixedSetValues *fixed = fm.fixed;
  kept = false;
  if (!fixed) {
    make_plan(fm, dd, local);
    return local;
  }
  const orbilink::detail::PlanKey key{fm.ctx, fm.wl, fm.c.sats, fm.c.idxmap, fm.c.nsat, fm.c.nx, dd.n,
                                      fm.wlints != nullptr, fm.c.sim, fm.onlylisted};
  kept = true;
  for (int i = 0; i < fixed->nplans; i++)
    if (fixed->plankey[i] == key) return fixed->plans[i];
  if (fixed->nplans >= orbilink::detail::kKeptPlans) {
    kept = false;
    make_plan(fm, dd, local);
    return local;
  }
  ResidualPlan &p = fixed->plans[fixed->nplans];
  make_plan(fm, dd, p);
  make_facts(fm, dd, *fixed, p);
  fixed->plankey[fixed->nplans++] = key;
  return p;
}

// The residual former of both filters; outputs hold NVX_AR_MAXRES elements.
void form_residuals(const FilterView &v, const ddobs *dd, const ArContext *ctx, const double *ints,
                    const ArContext *wl, const double *wlints, const double *glov, const double *iono, double ztrop,
                    bool onlylisted, Outputs &out, int *nsatres, int *nsnrorder) {
  if (!dd || !ctx || !out.rcyc || !out.rmet || !out.sats || !out.slots || (ctx->nsel > 0 && !ints)) return;
  const Former fm{v, *dd, ctx, ints, wl, wlints, glov, iono, ztrop, onlylisted, out.fixed};
  ResidualPlan local;
  bool kept = false;
  const ResidualPlan &plan = plan_of(fm, *dd, local, kept);
  out.kept = kept ? &plan : nullptr;
  // Per satellite: its residuals' count and SNR order once they are all made.
  int first = 0;
  const sdobs *prev = nullptr;
  auto close = [&](const sdobs &e) {
    const int made = out.n - first;
    if (made > 0 && nsatres) (*nsatres)++;
    if (made >= 2 && nsnrorder && snr_order(out, first, e, ctx->armode == 1)) (*nsnrorder)++;
  };
  for (int i = 0; i < plan.n; i++) {
    const ResidualItem &it = plan.item[i];
    const sdobs &e = dd->sd[it.j], &ref = dd->sd[it.ir];
    if (it.first) {
      if (prev) close(*prev);
      first = out.n;
      prev = &e;
    }
    if (ctx->armode == 1)
      single_frequency(fm, out, it, e, ref);
    else
      wide_lane(fm, out, it, e, ref);
  }
  if (prev) close(*prev);
}

void put_shares(ArCand *cand, const Shares &all, const Shares &ng) {
  cand->cnt25 = clamp8(all.n25);
  cand->fr25 = all.fr25();
  cand->fr10 = all.fr10();
  cand->nambc = clamp8(all.n);
  if (ng.n > 0) {
    cand->cnt25ng = clamp8(ng.n25);
    cand->fr25ng = ng.fr25();
    cand->fr10ng = ng.fr10();
    cand->nambng = clamp8(ng.n);
  }
}

void put_rms(ArCand *cand, bool family1, double sum, int n, double sumlisted, int nlisted) {
  cand->rmsw = static_cast<float>(sqrt(sum / n));
  if (family1) cand->rmslisted = nlisted ? static_cast<float>(sqrt(sumlisted / nlisted)) : 0.0f;
}

void put_strong(ArCand *cand, int nstrong, int nbad, int nstrongng, int nbadng) {
  cand->nstrong = clamp8(nstrong);
  cand->nstrongbad = clamp8(nbad);
  cand->nstrongng = clamp8(nstrongng);
  cand->nstrongbadng = clamp8(nbadng);
}

// Steps 2 to 5 of misc_intratio with a kept plan's facts (n its residual count): the counts in
// one pass, the sums in their own.
void misc_from_facts(ArCand *cand, bool family1, const double *rcyc, const double *rmet, const double *weights,
                     int n, const ResidualFacts &f) {
  Shares all, ng;
  int nbad = 0, nbadng = 0;
  uint64_t sky = 0;
  for (int i = 0; i < n; i++) {
    const double x = rcyc[i];
    const uint8_t flags = f.flags[i];
    all.add(x);
    if (flags & ResidualFacts::kOffGlonass) ng.add(x);
    if (flags & ResidualFacts::kStrong) {
      const bool bad = fabs(x) > kGood;
      nbad += bad;
      if (flags & ResidualFacts::kOffGlonass) nbadng += bad;
    }
    if (!(fabs(x) >= kGood)) sky |= f.sky[i];  // as the searched form: a NaN counts
  }
  put_shares(cand, all, ng);
  cand->nsys = static_cast<uint8_t>(f.nsys);
  double sum = 0.0, sumlisted = 0.0;
  int nlisted = 0;
  for (int i = 0; i < n; i++) {
    const double v = rmet[i] * rmet[i] * (weights ? weights[i] : 1.0);
    sum += v;
    if (!family1 || !(f.flags[i] & ResidualFacts::kListed)) continue;
    sumlisted += v;
    nlisted++;
  }
  put_rms(cand, family1, sum, n, sumlisted, nlisted);
  put_strong(cand, f.nstrong, nbad, f.nstrongng, nbadng);
  put_sky(cand, sky);
}

// chkMiscIntratio with the set's fixed values (null: found in the set) and the facts of the
// run's kept plan (null: worked out here).
int misc_intratio(const ddobs *dd, const ArContext *ctx, ArCand *cand, const double *rcyc, const double *rmet,
                  const double *weights, const uint8_t *sats, const uint8_t *slots, int n, const FixedSetValues *fixed,
                  const ResidualFacts *facts = nullptr) {
  if (!dd || !ctx || !cand) return 0;
  cand->sigfrac = fixed ? fixed->sigfrac : signal_fraction(*dd);
  if (n < 1 || !rcyc || !rmet || !sats || !slots) return 0;
  if (facts) {
    misc_from_facts(cand, ctx->armode == 1, rcyc, rmet, weights, n, *facts);
    return 1;
  }
  // 2. Shares of all and of the non-GLONASS residuals, and the systems behind them.
  Shares all, ng;
  bool group[NVX_DD_NGROUP] = {};
  int sysof[NVX_AR_MAXRES];  // each residual's system, kept for step 4
  const uint8_t *sys_of = systems_by_sat();
  for (int i = 0; i < n; i++) {
    all.add(rcyc[i]);
    const int sys = sys_of[sats[i]];
    if (i < NVX_AR_MAXRES) sysof[i] = sys;
    if (sys != NVX_SYS_GLO) ng.add(rcyc[i]);
    const int g = orbilink::sys_group(sys);
    if (g >= 0) group[g] = true;
  }
  put_shares(cand, all, ng);
  cand->nsys = 0;
  for (bool g : group) cand->nsys += g;
  // 3. Weighted RMS in metres, and over the listed ambiguities (family 1): a residual counts
  // once when a listed ambiguity has its satellite and slot.
  uint8_t listed[NVX_AR_MAXRES];
  const int nmark = std::min(n, NVX_AR_MAXRES);
  if (ctx->armode == 1) {
    memset(listed, 0, static_cast<size_t>(nmark));
    const ResidualsBySat by(sats, nmark);
    for (int s = 0; s < std::min<int>(ctx->nsel, NVX_AR_MAXSEL); s++) {
      const int slot = listed_slot(ctx->sel[s], 1);
      by.each(ctx->sel[s].sat, [&](int i) {
        if (slots[i] == slot) listed[i] = 1;
        return false;
      });
    }
  }
  auto is_listed = [&](int i) {
    if (i < nmark) return listed[i] != 0;
    for (int s = 0; s < std::min<int>(ctx->nsel, NVX_AR_MAXSEL); s++)
      if (ctx->sel[s].sat == sats[i] && listed_slot(ctx->sel[s], 1) == slots[i]) return true;
    return false;
  };
  double sum = 0.0, sumlisted = 0.0;
  int nlisted = 0;
  for (int i = 0; i < n; i++) {
    const double v = rmet[i] * rmet[i] * (weights ? weights[i] : 1.0);
    sum += v;
    if (ctx->armode != 1 || !is_listed(i)) continue;
    sumlisted += v;
    nlisted++;
  }
  put_rms(cand, ctx->armode == 1, sum, n, sumlisted, nlisted);
  // Set entries of the residuals' satellites, looked up once for steps 4 and 5.
  int entry[NVX_AR_MAXRES];
  const int ncached = std::min(n, NVX_AR_MAXRES);
  for (int i = 0; i < ncached; i++) entry[i] = fixed ? fixed->entry[sats[i]] : dd_entry_of(*dd, sats[i]);
  auto entry_of = [&](int i) { return i < ncached ? entry[i] : dd_entry_of(*dd, sats[i]); };
  // 4. Residuals on strong observations.
  int nstrong = 0, nbad = 0, nstrongng = 0, nbadng = 0;
  for (int i = 0; i < n; i++) {
    const int j = entry_of(i);
    if (j < 0 || !strong(dd->sd[j], slots[i], ctx->armode == 1)) continue;
    const bool bad = fabs(rcyc[i]) > kGood;
    nstrong++;
    nbad += bad;
    if ((i < NVX_AR_MAXRES ? sysof[i] : sys_of[sats[i]]) != NVX_SYS_GLO) {
      nstrongng++;
      nbadng += bad;
    }
  }
  put_strong(cand, nstrong, nbad, nstrongng, nbadng);
  // 5. Sky coverage of the good residuals.
  uint64_t sky = 0;
  for (int i = 0; i < n; i++) {
    if (fabs(rcyc[i]) >= kGood) continue;
    const int j = entry_of(i);
    if (j >= 0) sky |= sky_bits(sky_cell(dd->sd[j]));
  }
  put_sky(cand, sky);
  return 1;
}

// chkUpperIntratio, with the facts of the run's kept plan when given.
int upper_intratio(ArCand *cand, const double *rcyc, const uint8_t *sats, int n, const ResidualFacts *facts) {
  if (!cand || !rcyc || !sats) return 1;
  Shares all, ng;
  const uint8_t *sys = systems_by_sat();
  for (int i = 0; i < n; i++) {
    all.add(rcyc[i]);
    if (facts ? (facts->flags[i] & ResidualFacts::kOffGlonass) != 0 : sys[sats[i]] != NVX_SYS_GLO) ng.add(rcyc[i]);
  }
  cand->fr25b = all.fr25();
  cand->fr10b = all.fr10();
  cand->nambb = clamp8(all.n);
  if (ng.n > 0) {
    cand->fr25bng = ng.fr25();
    cand->fr10bng = ng.fr10();
    cand->nambbng = clamp8(ng.n);
  }
  return 1;
}

// chkAmbQualityOfFix, with the facts of the run's kept plan when given (ctx and wl the plan's).
int amb_quality(const ArContext *ctx, const ArContext *wl, const double *rcyc, const uint8_t *sats,
                const uint8_t *slots, int n, ArCand *cand, const ResidualFacts *facts) {
  if (!ctx || !cand || (n > 0 && (!rcyc || !sats || !slots))) return 0;
  Quality q{cand};
  if (facts && facts->nchecks >= 0) {
    for (int k = 0; k < facts->nchecks; k++) {
      const int i = facts->checks[k];
      q.check(rcyc[i], facts->sat[i], facts->slot[i]);
    }
  } else {
    quality_order(ctx, wl, sats, slots, n, [&](int i) {
      q.check(rcyc[i], sats[i], slots[i]);
      return true;
    });
  }
  cand->ngoodq = clamp8(q.good);
  cand->ncheckq = clamp8(q.count);
  cand->ambq = q.verybad ? 2 : (q.bad ? 1 : 0);
  return cand->ambq;
}

}  // namespace

extern "C" {

int checkLNint_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                   const ArContext *wl, const double *wlints, const double *glov, const double *iono, double ztrop,
                   double *rcyc, double *rmet, double *rint, uint8_t *sats, uint8_t *slots, int *nsatres,
                   int *nsnrorder, double *weights, uint8_t onlylisted) {
  if (nsatres) *nsatres = 0;
  if (nsnrorder) *nsnrorder = 0;
  if (!ctrl) return 0;
  const FilterView v = view_of(*ctrl);
  Outputs out{rcyc, rmet, rint, sats, slots, weights};
  form_residuals(v, dd, ctx, ints, wl, wlints, glov, iono, ztrop, onlylisted != 0, out, nsatres, nsnrorder);
  return out.n;
}

int formintres_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                   const ArContext *wl, const double *wlints, const double *iono, double *rcyc, double *rmet,
                   double *rint, uint8_t *sats, uint8_t *slots, int *nsatres, int *nsnrorder, double *weights,
                   uint8_t onlylisted, int *nhist, int *nchanged) {
  if (nsatres) *nsatres = 0;
  if (nsnrorder) *nsnrorder = 0;
  if (nhist) *nhist = 0;
  if (nchanged) *nchanged = 0;
  if (!ctrl) return 0;
  const FilterView v = view_of(*ctrl);
  Outputs out{rcyc, rmet, rint, sats, slots, weights};
  form_residuals(v, dd, ctx, ints, wl, wlints, nullptr, iono, 0.0, onlylisted != 0, out, nsatres, nsnrorder);
  if (nhist) *nhist = out.nhist;
  if (nchanged) *nchanged = out.nchanged;
  return out.n;
}

int chkUpperIntratio(ArCand *cand, const double *rcyc, const uint8_t *sats, int n) {
  return upper_intratio(cand, rcyc, sats, n, nullptr);
}

int chkMiscIntratio(const ddobs *dd, const ArContext *ctx, ArCand *cand, const double *rcyc, const double *rmet,
                    const double *weights, const uint8_t *sats, const uint8_t *slots, int n) {
  return misc_intratio(dd, ctx, cand, rcyc, rmet, weights, sats, slots, n, nullptr);
}

int chkAmbQualityOfFix(const ArContext *ctx, const ArContext *wl, const double *rcyc, const uint8_t *sats,
                       const uint8_t *slots, int n, ArCand *cand) {
  return amb_quality(ctx, wl, rcyc, sats, slots, n, cand, nullptr);
}

int identifyInteger_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                        const double *glov, const double *iono, ArCand *cand, const ArContext *wl, double ztrop,
                        const double *wlints) {
  return orbilink::detail::identify_integer(ctrl, dd, ctx, ints, glov, iono, cand, wl, ztrop, wlints, nullptr);
}

int identifyInteger_new_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                            const double *glov, const double *iono, ArCand *cand, const ArContext *wl,
                            const double *wlints) {
  (void)glov;  // the simplified filter carries no GLONASS bias terms
  return orbilink::detail::identify_integer_sim(ctrl, dd, ctx, ints, iono, cand, wl, wlints, nullptr);
}

int getabintvflg_new(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                     const ArContext *wl, const double *wlints, const double *glov, const double *iono, double ztrop,
                     float *share) {
  ResidualSet r;
  r.n = checkLNint_new(ctrl, dd, ctx, ints, wl, wlints, glov, iono, ztrop, r.rcyc, r.rmet, nullptr, r.sats, r.slots,
                       nullptr, nullptr, nullptr, 1);
  if (r.n < 1) return 0;
  int good = 0, within = 1;
  for (int i = 0; i < r.n; i++) {
    good += fabs(r.rcyc[i]) < kGood;
    if (fabs(r.rcyc[i]) > 0.5) within = 0;
  }
  if (share) *share = static_cast<float>(good) / r.n;
  return within;
}

int InitArLDZ(ArLDZ *rec, int n) {
  if (!rec || n <= 0) return 0;
  rec->L = zeros(n, n);
  rec->D = zeros(n, 1);
  rec->Z = eye(n);
  rec->W = zeros(n, n);
  if (!rec->L || !rec->D || !rec->Z || !rec->W) {
    EndArLDZ(rec);
    fatalerr("nvxlib_malloc memory error in initarLDZ\n");
    return 0;
  }
  rec->n = n;
  return 1;
}

int EndArLDZ(ArLDZ *rec) {
  if (!rec) return 0;
  nvxlib_allocator *a = nvxlib_get_allocator();
  for (double **p : {&rec->L, &rec->D, &rec->Z, &rec->W}) {
    if (*p) a->free(*p);
    *p = nullptr;
  }
  rec->n = 0;
  return 1;
}

}  // extern "C"

namespace {

// The residuals of one former run into r (weights only with `weights`), as checkLNint_new and
// formintres_sim form them; the fix-history counts of the simplified filter into nhist and
// nchanged when given. *facts: those of the run's plan when it is kept in fixed, else null.
int residuals_of(const FilterView &v, const ddobs *dd, const ArContext *ctx, const double *ints, const ArContext *wl,
                 const double *wlints, const double *glov, const double *iono, double ztrop, ResidualSet &r,
                 bool weights, const FixedSetValues *fixed, const ResidualFacts **facts, int *nhist = nullptr,
                 int *nchanged = nullptr) {
  Outputs out{r.rcyc, r.rmet, nullptr, r.sats, r.slots, weights ? r.w : nullptr};
  out.fixed = fixed;
  form_residuals(v, dd, ctx, ints, wl, wlints, glov, iono, ztrop, false, out, nullptr, nullptr);
  if (nhist) *nhist = out.nhist;
  if (nchanged) *nchanged = out.nchanged;
  *facts = out.kept && out.kept->n == out.n ? &out.kept->facts : nullptr;
  return out.n;
}

}  // namespace

namespace orbilink::detail {

void fixed_set_values(const ddobs &dd, const ftrinfo *sats, int nsat, FixedSetValues *out) {
  out->sigfrac = signal_fraction(dd);
  const int n = orbilink::filter::entries(dd);
  orbilink::filter::first_index_by_sat(out->entry, dd.sd, n);
  orbilink::filter::first_index_by_sat(out->filter, sats, nsat);
  for (int i = 0; i < n; i++) out->weight[i] = formp_ele_sqr_cmn(dd.sd[i].sys, dd.sd[i].elr);
  out->selctx[0] = out->selctx[1] = nullptr;
  out->nplans = 0;
}

void fixed_selection(const ArContext *ctx, int t, FixedSetValues *out) {
  if (t < 0 || t > 1) return;
  out->selctx[t] = ctx;
  if (!ctx) return;
  orbilink::filter::first_index_by_sat(out->sel[t], ctx->sel, std::min<int>(ctx->nsel, NVX_AR_MAXSEL));
}

int listed_entry(const FixedSetValues *fixed, const ArContext *ctx, int sat) {
  if (fixed && ctx && in_table(sat))
    for (int t = 0; t < 2; t++)
      if (fixed->selctx[t] == ctx) return fixed->sel[t][sat];
  return find_sel(ctx, sat);
}

int identify_integer(const ArCtrl *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                     const double *glov, const double *iono, ArCand *cand, const ArContext *wl, double ztrop,
                     const double *wlints, const FixedSetValues *fixed) {
  if (!cand || !ctrl) return 0;
  const FilterView v = view_of(*ctrl);
  ResidualSet r;
  const ResidualFacts *facts = nullptr;
  r.n = residuals_of(v, dd, ctx, ints, wl, wlints, glov, iono, ztrop, r, true, fixed, &facts);
  if (r.n < 1) return 0;
  amb_quality(ctx, wl, r.rcyc, r.sats, r.slots, r.n, cand, facts);
  double sum = 0.0, sumabs = 0.0;
  for (int i = 0; i < r.n; i++) {
    sum += r.rcyc[i];
    sumabs += fabs(r.rcyc[i]);
  }
  const double mean = sum / r.n;
  double ss = 0.0;
  for (int i = 0; i < r.n; i++) ss += (r.rcyc[i] - mean) * (r.rcyc[i] - mean);
  cand->sumres = static_cast<float>(fabs(sum));
  cand->sumabsres = static_cast<float>(sumabs);
  cand->medres = static_cast<float>(median_abs(r.rcyc, r.n));
  cand->stdres = static_cast<float>(sqrt(ss / r.n));
  misc_intratio(dd, ctx, cand, r.rcyc, r.rmet, r.w, r.sats, r.slots, r.n, fixed, facts);
  if (wl) {
    ResidualSet b;
    const ResidualFacts *bfacts = nullptr;
    b.n = residuals_of(v, dd, wl, wlints, nullptr, nullptr, glov, iono, ztrop, b, false, fixed, &bfacts);
    if (b.n > 0) upper_intratio(cand, b.rcyc, b.sats, b.n, bfacts);
  }
  return 1;
}

int identify_integer_sim(const ArCtrl_Sim *ctrl, const ddobs *dd, const ArContext *ctx, const double *ints,
                         const double *iono, ArCand *cand, const ArContext *wl, const double *wlints,
                         const FixedSetValues *fixed) {
  if (!cand || !ctrl) return 0;
  const FilterView v = view_of(*ctrl);
  ResidualSet r;
  int nhist = 0, nchanged = 0;
  const ResidualFacts *facts = nullptr;
  r.n = residuals_of(v, dd, ctx, ints, wl, wlints, nullptr, iono, 0.0, r, true, fixed, &facts, &nhist, &nchanged);
  if (r.n < 1) return 0;
  amb_quality(ctx, wl, r.rcyc, r.sats, r.slots, r.n, cand, facts);
  misc_intratio(dd, ctx, cand, r.rcyc, r.rmet, r.w, r.sats, r.slots, r.n, fixed, facts);
  if (nhist > 0) cand->histchg = static_cast<float>(nchanged) / nhist;
  if (wl) {
    ResidualSet b;
    const ResidualFacts *bfacts = nullptr;
    b.n = residuals_of(v, dd, wl, wlints, nullptr, nullptr, nullptr, iono, 0.0, b, false, fixed, &bfacts);
    if (b.n > 0) upper_intratio(cand, b.rcyc, b.sats, b.n, bfacts);
  }
  return 1;
}

}  // namespace orbilink::detail
