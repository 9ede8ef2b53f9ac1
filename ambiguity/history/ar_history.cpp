/*
 * Judges integer candidates by what earlier fixes left in the per-satellite records and the fix
 * history, using limits from the strategy record. The ratio level scores a search ratio together
 * with an ambiguity count, the agreement check and the predicted vector read the same slots
 * through history_slot, and the position limits come from the scatter of the predictions stored in
 * the candidate. The history is only read here; the one change to a context is the raised
 * candidate count after a predicted vector is appended.
 */
#include "ambiguity/history/ar_history.h"

#include <math.h>
#include <string.h>

#include "ambiguity/history/ar_strategy.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/time/time.h"
#include "estimation/filter/upkeep.h"

namespace fr = orbilink::filter;

namespace {

constexpr double kHistSpan = 3600.0;  // s, a family fix older than this is no history
constexpr double kSlotSpan = 180.0;   // s, a slot fixed longer before the family fix is stale
constexpr double kSameFix = 1e-6;     // s, a slot fixed together with the family's last fix
constexpr double kSameInt = 1e-12;
// A component at this value marks a prediction that is missing.
constexpr double kNoPred = 1000.0;

// Count-adjusted score: A - B / r^2, raised with many ambiguities, lowered at the listed counts.
double count_score(double r, int m, float a, float b, int m0, const uint8_t *cnt, const float *sub, int ncnt,
                   float r0, float d, float f, float g) {
  // For positive b the score climbs towards a as r grows: a = b = 100 gives 75 at r = 2 and 96 at
  // r = 5. The gain for many ambiguities is the smallest of three terms, so g caps it; a large
  // count with r not above r0 gets no gain.
  double s = a - b / (r * r);
  if (m > m0 && r > r0) {
    s += fmin(s * (m - m0) / d, fmin(s * f, static_cast<double>(g)));
  } else {
    for (int i = 0; i < ncnt; i++)
      if (m == cnt[i]) {
        s -= sub[i];
        break;
      }
  }
  return s;
}

double history_bonus(int h, const float *bonus) {
  if (h <= 0) return 0.0;
  // Counts 1 to 4 take bonus[0] to bonus[3]; from 5 on the last entry applies.
  return bonus[h >= 5 ? 4 : h - 1];
}

double pred_len(const float *dpred, int i) {
  const float *p = dpred + 3 * i;
  return sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] +
              static_cast<double>(p[2]) * p[2]);
}

const ftrinfo *find_entry(const ArCtrl *ar, int sat) {
  for (int i = 0; i < ar->nsat; i++)
    if (ar->sats[i].sat == sat) return &ar->sats[i];
  return nullptr;
}

// The fix-history slot of a selected ambiguity: fixed integer, pending shift, run count, time.
struct HistSlot {
  double fixed, shift;
  int32_t count;
  nvxlib_time time;
};

// Family 1 finds its slot by frequency, the other families by signal combination. Both index steps
// are range-checked, and on false the caller's slot is left untouched.
bool history_slot(const ftrinfo &e, int family, int type, HistSlot *out) {
  if (family == 1) {
    const int f = getamb_n_f(type);
    if (f < 0 || f > 4) return false;
    const int s = e.slotidx[f];
    if (s < 0 || s >= NVX_FTR_NAMB) return false;
    *out = {fr::amb_fixed(e, s), fr::amb_offset(e, s), fr::amb_fix_count(e, s), fr::amb_fix_time(e, s)};
    return true;
  }
  const int k = getamb_nw_f1_f2(e.sys, type, nullptr, nullptr);
  if (k < 0 || k > 4) return false;
  const int c = e.combidx[k];
  if (c < 0 || c >= NVX_FTR_NCOMB) return false;
  *out = {fr::comb_fixed(e, c), fr::comb_repair_int(e, c), fr::comb_fix_count(e, c), fr::comb_fix_time(e, c)};
  return true;
}

// Sample deviations of one group of prediction differences.
struct Spread {
  int n = 0;
  double e = 0.0, nn = 0.0, u = 0.0;
  double len() const { return sqrt(e * e + nn * nn + u * u); }
};

// Gathers the components of the valid predictions only. An empty group reports spread 0, which
// would look like perfect agreement, so users must test n before trusting the deviations.
Spread group_spread(const float *dp, const bool *valid, int first, int last) {
  double ve[6], vn[6], vu[6];
  Spread s;
  for (int i = first; i <= last; i++) {
    if (!valid[i]) continue;
    ve[s.n] = dp[3 * i];
    vn[s.n] = dp[3 * i + 1];
    vu[s.n] = dp[3 * i + 2];
    s.n++;
  }
  if (s.n == 0) return s;
  avg_std(ve, s.n, &s.e);
  avg_std(vn, s.n, &s.nn);
  avg_std(vu, s.n, &s.u);
  return s;
}

void set_limits(double *lim, double e, double n, double u, const double *floor) {
  lim[0] = fmax(e, floor[0]);
  lim[1] = fmax(n, floor[1]);
  lim[2] = fmax(u, floor[2]);
}

// limits = max(min(k * spread, limits), floor), component-wise.
void clamp_limits(double *lim, const Spread &s, double ke, double ku, const double *floor) {
  // The floor is applied last and can raise a limit above the one passed in: spread 0.005 with
  // factor 3 and an incoming limit of 0.02 gives 0.015, which a floor of 0.03 lifts to 0.03.
  set_limits(lim, fmin(ke * s.e, lim[0]), fmin(ke * s.nn, lim[1]), fmin(ku * s.u, lim[2]), floor);
}

}  // namespace

extern "C" {

// Tests run from level 3 downwards and the first that holds wins. In families 1 and 2, c is the
// plain score and t adds the history bonus; either may pass its own limit. k is not checked
// against the number of candidates, so the caller must keep it in range.
int getratiolevel(const ArContext *c1, const ArContext *c2, const ArCand *cands, int k, float *score,
                  uint8_t *sublevel) {
  if (!c1 || c1->armode < 1 || c1->armode > 3) return 0;
  if (c1->armode == 2 && !c2) return 0;
  if (c1->armode != 3 && (!cands || k < 0)) return 0;
  const double R = c1->ratio;
  const int n = c1->nsel;
  const int H = c1->hist ? c1->hist->nfixcnt : 0;

  if (c1->armode == 3) {
    const orbilink::RatioLevelC b = orbilink::ratio_level_c();
    const double s = count_score(R, n, b.a, b.b, b.m0, b.cnt, b.sub, 3, b.r0, b.d, b.f, b.g);
    const int lvl = s > b.lev[0] ? 3 : (s > b.lev[1] ? 2 : (s > b.lev[2] ? 1 : 0));
    if (score) *score = static_cast<float>(fmax(s, static_cast<double>(b.floor)));
    return lvl;
  }

  const ArCand &cand = cands[k];
  int lvl = 0;
  double c;
  if (c1->armode == 1) {
    const orbilink::RatioLevelN b = orbilink::ratio_level_n();
    c = count_score(R, n, b.a, b.b, b.m0, b.cnt, b.sub, 4, b.r0, b.d, b.f, b.g);
    const double t = c + history_bonus(H, b.bonus);
    const double u = pred_len(cand.dpred, 5);
    if (n > b.nmin[0] && (c > b.lev[0] || t > b.lev[1])) {
      lvl = 3;
    } else if (n > b.nmin[1] && (c > b.lev[2] || t > b.lev[3])) {
      lvl = 2;
    } else if (c > b.lev[4] || t > b.lev[5] || R > b.rmin || H > b.hmin || (H > 0 && R > b.rhist && u < b.ulen)) {
      lvl = 1;
      uint8_t sl = 0;
      if (n > b.nmin[2] && (c > b.slev[0] || t > b.slev[1]))
        sl = 2;
      else if (n > b.nmin[3] && (c > b.slev[2] || t > b.slev[3]))
        sl = 1;
      // Written at level 1 only, so a caller that reads it at other levels must set it beforehand.
      if (sublevel) *sublevel = sl;
      c = fmax(c, static_cast<double>(b.floor));
    }
  } else {
    const orbilink::RatioLevelW b = orbilink::ratio_level_w();
    // The main score rests on the candidate's own ratio and the companion's ambiguity count; the
    // search ratio R can add g and must also pass rlev for levels 2 and 3.
    const double f = cand.candratio;
    const int e = c2->nsel;
    c = count_score(f, e, b.a, b.b, b.m0, b.cnt, b.sub, 4, b.r0, b.d, b.f, b.g);
    double g = 0.0;
    if (R > b.rsec) {
      const double h = count_score(R, n, b.ha, b.hb, b.hm0, b.hcnt, b.hsub, 3, b.hr0, b.hd, b.hf, b.hg);
      // The first threshold that h exceeds ends the search, so a later entry matters only if it is
      // lower than those before it.
      for (int i = 0; i < 4; i++)
        if (h > b.hthr[i]) {
          g = b.hval[i];
          break;
        }
    }
    const double t = g + c + history_bonus(H, b.bonus);
    const double u = pred_len(cand.dpred2, 5);
    if (e > b.nmin[0] && (c > b.lev[0] || t > b.lev[1]) && R > b.rlev[0]) {
      lvl = 3;
    } else if (e > b.nmin[1] && (c > 80.0 || t > 90.0) && R > b.rlev[1]) {
      lvl = 2;
    } else if (c > b.lev[2] || t > b.lev[3] || (f > b.fmin && f + R > b.fsum) || H > b.hmin ||
               (H > 0 && f > b.fhist && u < b.ulen)) {
      lvl = 1;
      uint8_t sl = 0;
      if (e > b.nmin[2] && (c > b.slev[0] || t > b.slev[1]))
        sl = 2;
      else if (e > b.nmin[3] && (c > b.slev[2] || t > b.slev[3]))
        sl = 1;
      if (sublevel) *sublevel = sl;
      c = fmax(c, static_cast<double>(b.floor));
    }
  }
  if (score) *score = static_cast<float>(c);
  return lvl;
}

int checkhisselamb(const ArCtrl *ar, const ArContext *ctx, const double *amb, const ddobs *dd,
                   const ArFixHistory *hist) {
  if (!ar || !ctx || !amb || !dd || !hist || ctx->armode < 1 || ctx->armode > 3) return 0;
  const int m = ctx->armode;
  const nvxlib_time T = hist->tfix[m - 1];
  if (fabs(timediff(dd->time, T)) > kHistSpan) return 0;
  int E = 0, I = 0, J = 0;
  for (int k = 0; k < ctx->nsel && k < NVX_AR_MAXSEL; k++) {
    const ftrinfo *e = find_entry(ar, ctx->sel[k].sat);
    if (!e || getsysm(e->sys) < 0) continue;
    HistSlot s;
    if (!history_slot(*e, m, ctx->sel[k].type, &s)) continue;
    E++;
    if (s.count < 2) continue;
    const double x = fabs(timediff(T, s.time));
    if (x >= kSlotSpan) continue;
    // A slot from an older fix may disagree without ending the check: it then counts in E but not
    // in I, which weakens the agreement.
    if (fabs(s.fixed - amb[k]) < kSameInt) {
      I++;
      if (x > kSameFix) J++;
    } else if (x < kSameFix) {
      return 0;  // a slot of the last fix holds another integer
    }
  }
  // E = 9 gives a cut of 4, so three matches are refused and four go on.
  if (I < static_cast<int>(E * 0.5)) return 0;
  const int c = hist->nambfix[m - 1];
  const uint32_t s = hist->nfixsum;
  const int32_t r = hist->nfixrun[m - 1];
  if (I == ctx->nsel && I >= 8 && J == 0 && I == c && (s > 50 || r > 100)) return 3;
  if (ctx->nsel - I > fmin(0.2 * c, 1.0) || J > 1 || I <= fmax(0.7 * c, 6.0) || (I <= 8 && s <= 80 && r <= 160))
    return 1;
  return 2;
}

int getlastfixamb(const ArCtrl *ar, ArContext *ctx, double *cands, int maxcand, const ddobs *dd,
                  const ArFixHistory *hist) {
  if (!ar || !ctx || !cands || !dd || !hist || ctx->armode < 1 || ctx->armode > 3) return 0;
  const int m = ctx->armode;
  const int nsel = ctx->nsel;
  if (ctx->ncand < 1 || ctx->ncand + 1 > maxcand || nsel < 1) return 0;
  const nvxlib_time T = hist->tfix[m - 1];
  if (fabs(timediff(dd->time, T)) > kHistSpan || nsel > hist->nambfix[m - 1] + 2) return 0;
  // Built in place of the next candidate; only a successful append raises the count.
  double *v = cands + static_cast<size_t>(ctx->ncand) * nsel;
  // The first candidate only fills the space: every entry must be replaced before the append, so
  // none of its integers is carried over unchecked.
  memcpy(v, cands, sizeof(double) * nsel);
  int replaced = 0, old = 0;
  for (int j = 0; j < nsel && j < NVX_AR_MAXSEL; j++) {
    const ftrinfo *e = find_entry(ar, ctx->sel[j].sat);
    if (!e) continue;
    if (getsysm(e->sys) < 0) return 0;
    HistSlot s;
    if (!history_slot(*e, m, ctx->sel[j].type, &s)) continue;
    const double x = fabs(timediff(s.time, T));
    if (s.count < 2 || x >= kSlotSpan) continue;
    v[j] = s.fixed + s.shift;
    replaced++;
    if (x > kSameFix) old++;
  }
  // At most one entry may stem from a fix other than the family's last one, and a single entry
  // without usable history refuses the whole vector.
  if (old > 1 || replaced != nsel) return 0;
  // A vector equal to an existing candidate is not appended. After a refusal its values remain in
  // the buffer past ncand and count as leftovers.
  for (int c = 0; c < ctx->ncand; c++) {
    const double *h = cands + static_cast<size_t>(c) * nsel;
    int j = 0;
    while (j < nsel && fabs(h[j] - v[j]) <= kSameInt) j++;
    if (j == nsel) return 0;
  }
  ctx->ncand++;
  return 1;
}

int getpredictlmt(const ArCand *cand, int set, double *lim, double *scalar) {
  if (!cand) return 0;
  const float *dp = set == 0 ? cand->dpred : cand->dpred2;
  bool valid[6];
  for (int i = 0; i < 6; i++) {
    valid[i] = true;
    for (int c = 0; c < 3; c++)
      if (fabs(dp[3 * i + c] - kNoPred) < 1e-8) valid[i] = false;
  }
  const Spread A = group_spread(dp, valid, 0, 4);
  const Spread B = group_spread(dp, valid, 3, 5);
  const Spread All = group_spread(dp, valid, 0, 5);
  static const double kFloorAll[3] = {0.03, 0.03, 0.06};
  static const double kFloorB[3] = {0.04, 0.04, 0.08};
  static const double kFloorWide[3] = {0.05, 0.05, 0.1};

  // A tight group decides: limits from its spread, else the scalar.
  auto tight = [&](const Spread &s, double k, const double *floor, double ks, double smin) {
    if (lim)
      clamp_limits(lim, s, k, k, floor);
    else if (scalar)
      *scalar = fmax(ks * s.len(), smin);
    return 1;
  };
  // The groups overlap and the first tight one returns, so the order matters: all six predictions,
  // then the last three, then the pair 3 and 5 under stricter bounds, and the first five at the
  // end.
  if (All.n >= 4 && All.e + All.nn < 0.025 && All.u < 0.03) return tight(All, 3.0, kFloorAll, 2.0, 0.05);
  if (B.n == 3 && B.e + B.nn < 0.035 && B.u < 0.05) return tight(B, 3.0, kFloorB, 2.5, 0.06);
  if (B.n == 2 && valid[3] && valid[5] && B.e < 0.01 && B.nn < 0.01 && B.u < 0.02)
    return tight(B, 4.0, kFloorAll, 3.0, 0.07);
  if (A.n >= 4 && A.e + A.nn < 0.025 && A.u < 0.03) return tight(A, 3.0, kFloorAll, 2.0, 0.05);

  if (lim) {
    const Spread *groups[3] = {&All, &A, &B};
    const double *floors[3] = {kFloorAll, kFloorAll, kFloorB};
    for (int i = 0; i < 3; i++) {
      const Spread &s = *groups[i];
      if (s.n == 0) continue;
      const double e = 3.5 * s.e, n = 3.5 * s.nn, u = 3.0 * s.u;
      // The first group whose scaled spread fits inside all three incoming limits replaces them,
      // even when the result is 0 because its length reaches 0.05.
      if (e < lim[0] && n < lim[1] && u < lim[2]) {
        set_limits(lim, e, n, u, floors[i]);
        return s.len() < 0.05 ? 1 : 0;
      }
    }
    if (All.n == 0) return 0;
    const double l = sqrt(lim[0] * lim[0] + lim[1] * lim[1] + lim[2] * lim[2]);
    // A spread too wide for the incoming limits leaves them unchanged.
    if (4.0 * All.len() >= l) return 0;
    clamp_limits(lim, All, 4.0, 3.5, kFloorWide);
    return All.len() < 0.05 ? 1 : 0;
  }
  if (scalar && All.n > 0) {
    *scalar = fmax(2.5 * All.len(), 0.08);
    // A length of 0.03 gives 0.075, stored as 0.08, and returns 1; a length of 0.05 gives 0.125,
    // which is stored although the result is 0.
    return 2.5 * All.len() < 0.1 ? 1 : 0;
  }
  return 0;
}

}  // extern "C"
