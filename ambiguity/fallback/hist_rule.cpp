/*
 * Accepts a candidate because it agrees with the last fix kept in the history. ARManualFix_Hist
 * checks that this history is fresh and good enough, gathers the shared inputs in a Rule, then
 * runs rule 11 on one candidate and, if that gives nothing, rule 12 over the list. For a
 * candidate, screen and prep come first; a score function then adds points for position, baseline
 * and float agreement, and its verdict is direct acceptance or a call of GetPredictValid. Geometry
 * tests can still refuse the result. Success marks the run in the shared history and writes
 * fixcode to the contexts.
 */
#include "ambiguity/fallback/hist_rule.h"

#include <math.h>

#include <algorithm>

#include "ambiguity/fallback/fallback_common.hpp"
#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/history/predict_valid.h"

using orbilink::ar_switch;
using orbilink::fallback::dist3;
using orbilink::fallback::env_byte;
using orbilink::fallback::norm3;

namespace {

// Scores are sums of decimals such as 1.5 + 0.6, which need not equal 2.1 exactly in binary. The
// possible sums lie much further apart than this tolerance.
constexpr double kScoreTol = 1e-6;

bool same(double score, double v) { return fabs(score - v) < kScoreTol; }

// Everything one candidate's scoring reads.
struct Rule {
  const ArCtrl *ar;
  ArContext *ctx;
  ArContext *co;            // companion or null
  const ArFixHistory *h;
  int i;                    // family index of F
  int fam;                  // F
  int k0;                   // the candidate the rule 11 tries
  bool D;                   // the family-1 fix is newer than the wide-lane fix and not missed
  double g;                 // float motion not explained by the comparison solution's shift
  double dfloatmove;        // |pos - floatposfix|
  int set;                  // prediction set of the checks
};

// Per candidate: prediction distance, limit and flag, agreement level.
struct Cand {
  const ArCand *c;
  int j;
  double e;
  double L;
  int q;
  int a;
};

// Residual statistics no worse than at the last fix.
bool screen(const Rule &R, const ArCand &c, bool rule12) {
  // The count to compare with comes from the companion when there is one, matching the family that
  // R.i indexes.
  const ArFixHistory &h = *R.h;
  const int nsel = R.co ? R.co->nsel : R.ctx->nsel;
  if (c.rmsph > 0.15 || c.ifrms > 0.1) return false;
  // A rise counts only when both values are above zero: from 0.02 to 0.06 is 0.04 and refuses, but
  // a last value of 0 skips the test.
  if (c.ifrms > 1e-6 && h.lastifrms > 1e-6 && c.ifrms - h.lastifrms > 0.035) return false;
  // A larger phase residual is tolerated if the last fix used at least as many ambiguities as are
  // selected now.
  if (c.rmsph - h.lastrmsph > 0.05 && h.nambfix[R.i] < nsel) return false;
  if (rule12 && c.ambq == 2) return false;
  return true;
}

// Fills K for the score functions and returns the agreement level with the history. 0 means no
// agreement, and both rules then drop the candidate.
int prep(const Rule &R, const ArCand *cands, const double *fixed, const ddobs *dd, int j, Cand *out) {
  const ArCand &c = cands[j];
  // fixed holds one row of ctx->nsel values per candidate, so with nsel 12 candidate 2 starts at
  // element 24.
  const double *row = fixed + static_cast<size_t>(j) * R.ctx->nsel;
  out->c = &c;
  out->j = j;
  out->a = checkhisselamb(R.ar, R.ctx, row, dd, R.h);
  out->e = norm3((R.co ? c.dpred2 : c.dpred) + 15);
  out->L = 0.0;  // stays 0 (no position agreement by limit) when no prediction is usable
  out->q = getpredictlmt(&c, static_cast<uint8_t>(R.set), nullptr, &out->L);
  return out->a;
}

// The level is held at 0 or above before the cast, since -1 would turn into 255.
int pv(const Rule &R, const ArCand &c, int level) {
  return GetPredictValid(&c, static_cast<uint8_t>(R.set), static_cast<uint8_t>(std::max(level, 0)), 6);
}

// Outcome of a scored candidate: 1 direct acceptance, 2 prediction check, 0 refused.
enum Verdict { kRefuse = 0, kDirect = 1, kCheck = 2 };

// Family 1 without companion, limits from the prediction spread.
Verdict score_n(const Rule &R, const Cand &K, bool rule12) {
  // Points are 1.5 for closeness to the prediction or the last position, 0.4 for a steady float
  // and 0.6 for an unchanged baseline. The first alone clears the 1.4 limit; the other two
  // together reach just 1.0 and need the extra conditions below.
  const ArCand &c = *K.c;
  const ArFixHistory &h = *R.h;
  const double L = K.L, e = K.e;
  const double lim = std::min(L, 0.075);
  const double dpos = dist3(c.fixpos, h.posfix[R.i]);
  // A nonzero q sets the position limit to 0, which no distance can be below, so only the
  // prediction can then earn these points.
  double s = (e >= lim && dpos >= (K.q ? 0.0 : 0.1)) ? 0.0 : 1.5;
  if (R.g < lim || R.dfloatmove < (K.q ? 0.0 : 0.1)) s += 0.4;
  if (fabs(dist3(R.ar->pos, c.fixpos) - h.baselen[R.i]) < lim) s += 0.6;
  // In rule 12 the two exceptions below are open to the first ten candidates only.
  const bool jok = !rule12 || K.j <= 9;
  // Float and baseline agree but the prediction just misses. With L 0.08, e lies between 0.075 and
  // 0.1, and closeness to the last position, e below 0.092 or more than two fixes must back it.
  const bool one = same(s, 1.0) && jok && e < std::min(1.25 * L, 0.125) &&
                   (dpos < (K.q ? 0.0 : 0.15) || e < std::min(1.15 * L, 0.1) || h.nfixcnt > 2);
  // With only the baseline agreeing, low residuals, a good psucc and at least five fixes are
  // required as well.
  const bool six = same(s, 0.6) && jok && e < std::min(1.35 * L, 0.15) && c.rmsphw < 0.1 && R.ctx->psucc > 0.8 &&
                   h.nfixcnt >= 5 && c.nstrongbad < 0.3 * c.nstrong;
  // A good score still needs e inside its limit. When L is 0 nothing is below it, so the
  // prediction check decides.
  if (one || six || s > 1.4) return e < std::min(1.5 * L, 0.2) ? kDirect : kCheck;
  return kCheck;
}

// Family 3 without companion.
Verdict score_c(const Rule &R, const Cand &K) {
  const ArCand &c = *K.c;
  const ArFixHistory &h = *R.h;
  // These limits are fixed and do not use L. Without the 1.5, a steady float (1.0) plus a matching
  // baseline (0.5) still gives 1.5 and passes, while float plus ratio gives 1.2 and goes to the
  // check.
  double s = (dist3(c.fixpos, h.posfix[R.i]) >= 0.4 && K.e >= 0.3) ? 0.0 : 1.5;
  if (R.dfloatmove < 0.1 || K.e < 0.075) s += 1.0;
  if (fabs(c.dfloat - h.baselen[R.i]) < 0.2) s += 0.5;
  if (fabs(c.candratio - h.ratiofix[R.i]) < 0.1) s += 0.2;
  return s > 1.4 ? kDirect : kCheck;
}

// With companion, limits from the prediction spread.
Verdict score_w(const Rule &R, const Cand &K, bool rule12) {
  const ArCand &c = *K.c;
  const ArFixHistory &h = *R.h;
  const double L = K.L, e = K.e;
  const double lim = std::min(L, 0.075);
  // own is the last position of the context's own family, whereas R.i points to the companion's.
  // The caller has checked that armode is 1 to 3.
  const double *own = h.posfix[R.ctx->armode - 1];
  double sh[3];
  for (int a = 0; a < 3; a++) sh[a] = R.ar->refpos[a] + own[a];
  // These 2.5 points clear the 2.4 limit alone. Without them, several of the smaller agreements
  // must come together.
  double s = (e >= lim && dist3(c.fixpos2, h.posfix[R.i]) >= (K.q ? 0.0 : 0.1)) ? 0.0 : 2.5;
  if (dist3(c.fixpos, sh) < std::min(2.5 * L, 0.2) || dist3(c.fixpos, own) < (K.q ? 0.0 : 0.25)) s += 0.4;
  if (R.g < lim || R.dfloatmove < (K.q ? 0.0 : 0.1)) s += 0.5;
  if (fabs(dist3(R.ar->pos, c.fixpos2) - h.baselen[R.i]) < lim) s += 1.5;
  if (fabs(c.dfloat2a - h.lastdfloat2a) < lim) s += 0.6;
  // 2.1 arises only from baseline (1.5) plus dfloat2a (0.6). That pair gets its own stricter test,
  // unless D is set, in which case 2.1 stays below 2.4 and goes to the check.
  const int m = (same(s, 2.1) && !R.D) ? 1 : 0;
  const double elim = std::min(1.5 * L, rule12 ? 0.125 : 0.2);
  const bool direct = (m == 0 && s > 2.4) ||
                      (m == 1 && (!rule12 || K.j <= 9) && e < std::min(1.25 * L, 0.1) && c.rmsphw < 0.1 &&
                       R.co->psucc > 0.8 && h.nfixcnt >= 3 && c.nstrongbad < 0.3 * c.nstrong);
  return (direct && e < elim) ? kDirect : kCheck;
}

// Fixed limits of rule 12 for the candidate rule 11 has tried, with companion.
Verdict fixed_w(const Rule &R, const Cand &K) {
  const ArCand &c = *K.c;
  const ArFixHistory &h = *R.h;
  const double e = K.e;
  const double *own = h.posfix[R.ctx->armode - 1];
  double sh[3];
  for (int a = 0; a < 3; a++) sh[a] = R.ar->refpos[a] + own[a];
  // Same points as score_w, but with fixed distances in place of those derived from L.
  double s = (e >= 0.1 && dist3(c.fixpos2, h.posfix[R.i]) >= 0.135) ? 0.0 : 2.5;
  if (dist3(c.fixpos, sh) < 0.2 || dist3(c.fixpos, own) < 0.3) s += 0.4;
  if (R.g < 0.1 || R.dfloatmove < 0.135) s += 0.5;
  if (fabs(dist3(R.ar->pos, c.fixpos2) - h.baselen[R.i]) < 0.1) s += 1.5;
  if (fabs(c.dfloat2a - h.lastdfloat2a) < 0.1) s += 0.6;
  // The 2.1 case implies e of at least 0.1, so this covers 0.1 to 0.135. Passing lifts the score
  // over 2.4; a larger e leaves it at 2.1 and leads to the check.
  if (e < 0.135 && same(s, 2.1)) {
    if (!(c.rmsphw < 0.1 && R.co->psucc > 0.75 && K.j <= 9 && h.nfixcnt >= 3 && c.nstrongbad < 0.33 * c.nstrong))
      return kCheck;
    s = 2.6;
  }
  return (s > 2.4 && e < 0.25) ? kDirect : kCheck;
}

// Fixed limits of rule 12, family 1 without companion.
Verdict fixed_n(const Rule &R, const Cand &K) {
  const ArCand &c = *K.c;
  const ArFixHistory &h = *R.h;
  const double e = K.e;
  const double dpos = dist3(c.fixpos, h.posfix[R.i]);
  // Same points as score_n with fixed distances.
  double s = (e >= 0.1 && dpos >= 0.135) ? 0.0 : 1.5;
  if (R.g < 0.1 || R.dfloatmove < 0.135) s += 0.4;
  if (fabs(dist3(R.ar->pos, c.fixpos) - h.baselen[R.i]) < 0.1) s += 0.6;
  if (e < 0.135 && same(s, 1.0)) {
    // Raises 1.0 over the limit. For example, e 0.12 with dpos 0.16 needs at least three fixes,
    // while e 0.11 does not. If not raised, the score ends in the check.
    if (K.j <= 9 && (!(e >= 0.115 && dpos >= 0.15) || h.nfixcnt > 2)) s = 1.5;
  } else if (e < 0.2 && same(s, 0.6)) {
    if (c.rmsphw < 0.1 && R.ctx->psucc > 0.8 && K.j <= 9 && h.nfixcnt >= 5 && c.nstrongbad < 0.33 * c.nstrong)
      s = 1.5;
    else
      return kCheck;
  }
  return (s > 1.4 && e < 0.25) ? kDirect : kCheck;
}

// Geometry tests of rule 11 with companion: false refuses.
bool geometry_w(const Rule &R, const ArCand &c) {
  // Each test refuses only when several weak signs meet; a single one is not enough.
  const ArContext &x = *R.ctx;
  const uint8_t nstatic = env_byte(R.ar, 2);
  if (x.ardop > 3 && x.hdop > x.vdop && c.sir < 0.9 && c.candratio < 1.5 && c.sigfrac < 0.5 && c.nbigdiff > 0)
    return false;
  // The last clause is the exemption: candratio 2 is spared with edop and ndop both at 2 or less,
  // but at ndop 2.5 it would have to reach 3.
  if (x.hdop > x.vdop && nstatic != 0 && (c.fr25 < 0.85 || c.fr10 < 0.4) && (c.nbigdiff > 0 || c.candratio < 1.2) &&
      c.nstrongbad > 3 && c.nstrong > 20 && (c.dfloat2b > 0.08 || c.dfloat2a > 0.08) &&
      !(c.candratio >= 1.5 && (c.candratio >= 3 || (x.edop <= 2 && x.ndop <= 2))))
    return false;
  // The prediction is asked only when candratio is at least 1.25; below that the candidate is
  // refused without it.
  if (x.psucc < 0.95 && x.hdop > 1.2 * x.vdop && c.candratio < 1.5 && c.gfmax > 0.6 && c.fr25 < 0.8 && c.fr10 < 0.5 &&
      c.nbigdiff > 0 && c.nstrong > 30 && c.nstrongbad > 0.2 * c.nstrong &&
      !(c.candratio >= 1.25 && GetPredictValid(&c, 1, 1, 6)))
    return false;
  if (x.hdop > 5) {
    if (x.hdop > x.vdop && c.fr25 < 0.7 && c.nstrong != 0 && c.sigfrac < 0.8 && c.nstrongbad > 0.2 * c.nstrong)
      return false;
    // With psucc 0.92 a candratio of 3 avoids this refusal; below 0.9 it no longer helps.
    if (3 * x.vdop < x.hdop && x.psucc < 0.95 && (x.psucc < 0.9 || c.candratio < 3) && c.fr25 < 0.98 &&
        c.nstrongbad != 0 && c.sigfrac < 0.8 && c.nbigdiff > 0 && c.ambq != 0)
      return false;
    if (x.hdop > 2 * x.vdop && c.candratio < 1.8 && x.psucc < 0.9 && c.fr25 < 0.9 && c.nstrongbad != 0 &&
        c.nstrong >= 26 && c.sigfrac < 0.8 && c.nstrongbad > 0.1 * c.nstrong)
      return false;
  }
  if (x.hdop > 3 && c.fr25 < 0.6 && c.nstrongbad > 0.3 * c.nstrong) return false;
  return true;
}

// Closing tests of a rule-12 acceptance: false refuses.
bool closing12(const Rule &R, const ArCand &c, int j) {
  const ArContext &x = *R.ctx;
  const uint8_t nstatic = env_byte(R.ar, 2);
  // Without a companion this is the only closing test.
  if (!R.co) {
    return !(x.hdop > x.vdop && x.ratio < 3 && nstatic != 0 && c.nstrongbad > 3 && (c.fr25 < 0.85 || c.fr10 < 0.4));
  }
  // Several tests from here on mirror geometry_w, some with small differences, so a changed limit
  // in one function should be compared with the other.
  if (x.ardop > 3 && x.hdop > x.vdop && c.sir < 0.9 && c.candratio < 1.5 && c.sigfrac < 0.5 && c.nbigdiff > 0)
    return false;
  if (1.5 * x.vdop < x.hdop && c.candratio < 1.2 && (j != 0 || x.ratio < 1.2) && c.dfloat2a > 0.18 &&
      c.dfloat2a > c.dfloat2b && c.gfmax > 0.5 && c.nstrongbad != 0 && c.nbigdiff > 0 && c.sigfrac < 0.8 &&
      c.fr25 < 0.8 && c.fr10 < 0.7)
    return false;
  if (x.hdop > x.vdop && nstatic != 0 && (c.fr25 < 0.85 || c.fr10 < 0.4) && c.nbigdiff > 0 && c.nstrongbad > 3 &&
      c.nstrong > 20 && (c.dfloat2b > 0.08 || c.dfloat2a > 0.08) &&
      !(c.candratio >= 1.5 && (c.candratio >= 3 || (x.edop <= 2 && x.ndop <= 2))))
    return false;
  if (x.hdop > 1.2 * x.vdop && x.psucc < 0.95 && c.candratio < 1.5 && c.gfmax > 0.6 && c.fr25 < 0.8 &&
      c.fr10 < 0.5 && c.nbigdiff > 0 && c.nstrong >= 31 && c.nstrongbad > 0.2 * c.nstrong &&
      !(c.candratio >= 1.25 && GetPredictValid(&c, 1, 1, 6)))
    return false;
  if (x.hdop > 5 && x.hdop > x.vdop && c.fr25 < 0.7 && c.nstrong != 0 && c.sigfrac < 0.8 &&
      c.nstrongbad > 0.2 * c.nstrong)
    return false;
  if (x.hdop > x.vdop && c.sigfrac < 0.5 && c.nbigdiff > 0 && c.nstrong > 20 && c.nstrongbad != 0 &&
      !(j == 0 && x.ratio >= 3) && c.candratio < 3 && c.ambq != 0 && c.dfloat2a - c.dfloat2b > 0.05 &&
      c.fr25b - c.fr25 > 0.05 && c.gfmax > 0.6) {
    // With a nonzero static count either prediction 3 or 4 may save the candidate at level 0;
    // otherwise prediction 5 must agree at level 1.
    if (nstatic != 0) {
      if (!GetPredictValid(&c, 1, 0, 3) && !GetPredictValid(&c, 1, 0, 4)) return false;
    } else if (!GetPredictValid(&c, 1, 1, 5)) {
      return false;
    }
  }
  if (x.hdop > 5 && 3 * x.vdop < x.hdop && x.psucc < 0.95 && (x.psucc < 0.9 || c.candratio < 3) && c.fr25 < 0.98 &&
      c.nstrongbad != 0 && c.sigfrac < 0.8 && c.nbigdiff > 0 && c.ambq != 0)
    return false;
  if (x.hdop > 2.5 && 1.5 * x.vdop < x.hdop && c.candratio < 1.5 && c.fr25 < 0.7 && c.sir < 0.8 && c.nbigdiff > 0 &&
      c.nstrong > 30 && c.nstrongbad != 0 && c.dfloat2a > 0.1 && c.sigfrac < 0.7 && c.nstrongbad > 0.25 * c.nstrong)
    return false;
  return true;
}

// Writes through ctx->hist, because R.h is read-only. runflag is indexed by armode - 1, hence the
// range test on the companion.
void flag_run(const Rule &R) {
  ArFixHistory *h = R.ctx->hist;
  h->runflag[R.ctx->armode - 1] = 1;
  if (R.co && R.co->armode >= 1 && R.co->armode <= 3) h->runflag[R.co->armode - 1] = 1;
}

// Both contexts receive the same code, so later checks see it whichever one they read.
int take(const Rule &R, int j, uint8_t code, int32_t *isel) {
  if (isel) *isel = j;
  R.ctx->fixcode = code;
  if (R.co) R.co->fixcode = code;
  return 1;
}

// Rule 11 on candidate k0: 1 accepted, 0 hand over to rule 12.
int rule11(const Rule &R, const ArCand *cands, const double *fixed, const ddobs *dd, int32_t *isel) {
  Cand K;
  // screen runs first, so prep is not called for a candidate with poor residuals.
  if (!screen(R, cands[R.k0], false) || prep(R, cands, fixed, dd, R.k0, &K) == 0) return 0;
  const ArCand &c = *K.c;
  if (!R.co) {
    Verdict v;
    int level = K.a - 1;
    if (R.fam == 1) {
      v = score_n(R, K, false);
    } else if (R.fam == 3) {
      v = score_c(R, K);
      // Family 3 is checked at level 2 whatever its agreement level.
      level = 2;
    } else {
      return 0;
    }
    if (v == kCheck && pv(R, c, level) == 0) return 0;
    flag_run(R);
    return take(R, R.k0, 11, isel);
  }
  // The geometry tests follow the score and can refuse even a direct verdict. The run is flagged
  // only after them.
  if (score_w(R, K, false) == kCheck && pv(R, c, K.a - 1) == 0) return 0;
  if (!geometry_w(R, c)) return 0;
  flag_run(R);
  return take(R, R.k0, 11, isel);
}

// Rule 12 over all candidates: the index taken, or -1.
int rule12(const Rule &R, const ArCand *cands, const double *fixed, const ddobs *dd) {
  const ArFixHistory &h = *R.h;
  // The first candidate that passes wins, not the one with the highest score, so the order of the
  // list matters.
  for (int j = 0; j < R.ctx->ncand; j++) {
    Cand K;
    if (!screen(R, cands[j], true) || prep(R, cands, fixed, dd, j, &K) == 0) continue;
    if (!R.co && R.fam != 1 && R.fam != 3) continue;
    const ArCand &c = *K.c;
    // From the eleventh candidate on, the agreement with the history no longer raises the check
    // level.
    const int level = j < 10 ? K.a - 1 : 0;
    Verdict v;
    int lv = level;
    // The choice goes by index and run length alone: k0 with a run of 5 or more takes the fixed
    // limits even if switch 41 kept rule 11 from running.
    if (j != R.k0 || h.nfixrun[R.i] <= 4) {
      if (R.co) {
        v = score_w(R, K, true);
      } else if (R.fam == 1) {
        v = score_n(R, K, true);
      } else {
        v = score_c(R, K);
        lv = K.a == 3 ? 2 : 1;
      }
    } else {
      // The second try of k0 is closed when q is nonzero or the family-1 fix is the newer one.
      if (K.q != 0 || R.D) continue;
      if (R.co) {
        v = fixed_w(R, K);
      } else if (R.fam == 3) {
        v = score_c(R, K);
        lv = 2;
      } else {
        v = fixed_n(R, K);
      }
    }
    // A direct verdict skips the prediction check.
    if (v == kDirect || pv(R, c, lv) != 0) return j;
  }
  return -1;
}

}  // namespace

extern "C" {

int ARManualFix_Hist(const ArCtrl *ar, ArContext *ctx, ArContext *companion, const AlterInfo *alt,
                     const ArCand *cands, int32_t *isel, const double *fixed, const ddobs *dd) {
  (void)alt;
  if (!ar || !ctx || !cands || !fixed || !dd || !ctx->hist || ctx->ncand < 1) return 0;
  if (ctx->armode < 1 || ctx->armode > 3) return 0;
  // The history is read for the companion's family when there is one, otherwise for the context's
  // own.
  const int fam = companion ? companion->armode : ctx->armode;
  if (fam < 1 || fam > 3) return 0;
  const ArFixHistory &h = *ctx->hist;
  const int i = fam - 1;
  // An empty run, a long flagged run, poor residuals at the last fix or a baseline over 4 rule the
  // history out as a reference.
  if (h.nfixrun[i] == 0 || h.nflagrun[i] > 65 || h.lastifrms > 0.1 || h.lastrmsph > 0.15 || h.lastdfloat2a > 1 ||
      h.baselen[i] > 4)
    return 0;
  // These signs refuse only when all seven hold.
  if (h.lastrmsphw > 0.05 && h.psfix[i] < 0.5 && h.lastsir < 0.5 && h.lastambq == 2 && h.lastgfmax > 1.5 &&
      h.lastfr25 < 0.5 && h.lastfr10 < 0.2)
    return 0;

  Rule R{};
  R.ar = ar;
  R.ctx = ctx;
  R.co = companion;
  R.h = &h;
  R.i = i;
  R.fam = fam;
  R.k0 = companion ? ctx->iselmodel : 0;
  // iselmodel may lie beyond the candidate list, and cands[k0] is read next.
  if (R.k0 >= ctx->ncand) return 0;
  R.D = companion && timediff(h.tfix[0], h.tfix[1]) > 1e-6 && h.nmissrun[0] == 0;
  double sh[3];
  for (int a = 0; a < 3; a++) sh[a] = ar->refpos[a] + h.floatposfix[a];
  // Example: the float moved from 0 to 2.0 east while refpos is 1.95 east. Then g is 0.05 and
  // dfloatmove 2.0, so g still earns the steady-float points.
  R.g = dist3(ar->pos, sh);
  R.dfloatmove = dist3(ar->pos, h.floatposfix);
  R.set = companion ? 1 : 0;
  const double age = fabs(timediff(dd->time, h.tfix[i]));

  // Rule 11 needs a run of at least 5 and an age up to 60, rule 12 a run of 3 and an age up to 30.
  // At age 45 only rule 11 is open; with a run of 4, only rule 12.
  if (ar_switch(41) && age <= 60.0 && h.nfixrun[i] > 4 && rule11(R, cands, fixed, dd, isel)) return 1;

  if (!ar_switch(42) || age > 30.0 || h.nfixrun[i] < 3) return 0;
  const int j = rule12(R, cands, fixed, dd);
  if (j < 0) return 0;
  // The run is flagged before the closing tests, so the flag remains when they refuse, while
  // fixcode and isel are written only after them.
  flag_run(R);
  if (!closing12(R, cands[j], j)) return 0;
  return take(R, j, 12, isel);
}

}  // extern "C"
