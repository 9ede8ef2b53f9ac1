/*
 * Judges a fix candidate by comparing its stored position differences with fixed limits, keeping
 * no state of its own between calls. The differences are read as six consecutive triples, so
 * prediction k starts at element 3k, and small helpers pick the array and turn a level into
 * limits. The whole-triple, single-axis and vertical tests are independent entry points.
 * FinalAltCheck reads no differences itself: it passes the candidate through refusing gates, then
 * a shortcut, then a vote.
 */
#include "ambiguity/history/predict_valid.h"

#include <math.h>

#include "ambiguity/history/ar_history.h"

namespace {

// Lies far above every limit used here, so an axis without a prediction fails the limit tests with
// no separate check.
constexpr double kNoPred = 1000.0;

const float *pred_set(const ArCand *c, uint8_t set) { return set == 0 ? c->dpred : c->dpred2; }

bool available(const float *p) {
  for (int i = 0; i < 3; i++)
    if (fabs(p[i] - kNoPred) < 1e-8) return false;
  return true;
}

bool inside(const float *p, const double *lim) {
  return fabs(p[0]) < lim[0] && fabs(p[1]) < lim[1] && fabs(p[2]) < lim[2];
}

double length(const float *p) {
  return sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] +
              static_cast<double>(p[2]) * p[2]);
}

void level_limits(uint8_t level, double *lim) {
  const double s = level == 0 ? 0.05 : (level == 1 ? 0.1 : 0.2);
  lim[0] = lim[1] = s;
  lim[2] = 2.0 * s;
}

// Levels 1 to 3 here equal levels 0 to 2 of level_limits, so the same level number is one step
// tighter on a single axis. Levels above 4 use the last entry, which keeps the index inside the
// tables.
double axis_limit(uint8_t level, uint8_t axis) {
  static const double kHoriz[5] = {0.02, 0.05, 0.1, 0.2, 1.0};
  static const double kUp[5] = {0.05, 0.1, 0.2, 0.4, 2.0};
  const int l = level > 4 ? 4 : level;
  return axis == 2 ? kUp[l] : kHoriz[l];
}

bool is_best(const AlterInfo *alt, int q) { return alt && alt->slot[2 * q].index == 0; }

}  // namespace

extern "C" {

int GetPredictValid(const ArCand *cand, uint8_t set, uint8_t level, uint8_t selector) {
  if (!cand) return 0;
  const float *dp = pred_set(cand, set);
  double L[3];
  level_limits(level, L);
  if (selector <= 5) {
    const int k0 = selector;
    if (!inside(dp + 3 * k0, L)) return 0;
    if (k0 >= 3) return 1;
    int out = 0;
    for (int k = k0 + 1; k < 6; k++)
      if (!inside(dp + 3 * k, L)) out++;
    // Five outliers are possible only for selector 0. At level 0, a last prediction 0.06 off in
    // east alone is outside the 0.05 limit, yet its length stays below 0.2 and the candidate
    // passes. A missing last prediction has a length of at least 1000 and refuses.
    return (out == 5 && length(dp + 15) > 0.2) ? 0 : 1;
  }
  const int q = getpredictlmt(cand, set, L, nullptr);
  int kk = -1;
  bool big = false, any_avail = false, all_far = true;
  for (int k = 0; k < 6; k++) {
    const float *p = dp + 3 * k;
    if (inside(p, L)) {
      kk = k;
      break;
    }
    if (available(p)) {
      const double d = length(p);
      any_avail = true;
      if (d > 100.0) big = true;
      if (!(d > 15.0)) all_far = false;
    }
  }
  if (kk < 0) return 0;
  if (kk >= 3) return 1;
  // Only predictions before kk were measured, because the loop stops at the first match. With kk =
  // 2, prediction 0 at 20 and prediction 1 missing, all available ones are far and the candidate
  // is refused; prediction 1 at 3 would clear this test.
  if (big || (any_avail && all_far)) return 0;
  bool out[6] = {};
  int nout = 0;
  for (int k = kk + 1; k < 6; k++)
    if (!inside(dp + 3 * k, L)) {
      out[k] = true;
      nout++;
    }
  if (q == 1 && out[3] && out[4] && out[5]) return 0;
  // The sum is 5 exactly when every prediction after kk is outside, for example kk = 2 with three
  // outliers.
  if (kk + nout == 5 && length(dp + 15) > 0.2) return 0;
  return 1;
}

int GetPredictValid_SIM(const ArCand *cand, uint8_t set, uint8_t level, uint8_t mask) {
  if (!cand) return 0;
  const float *dp = pred_set(cand, set);
  double L[3];
  level_limits(level, L);
  for (int k = 0; k < 6; k++)
    if ((mask >> k) & 1u && inside(dp + 3 * k, L)) return 1;
  return 0;
}

int GetPredictValid_ENUX(const ArCand *cand, uint8_t set, uint8_t level, uint8_t selector, uint8_t axis) {
  if (!cand || axis > 2) return 0;
  const float *dp = pred_set(cand, set);
  const double l = axis_limit(level, axis);
  if (selector <= 5) return fabs(dp[3 * selector + axis]) < l ? 1 : 0;
  for (int k = 0; k < 6; k++)
    if (fabs(dp[3 * k + axis]) < l) return 1;
  return 0;
}

int GetPredictValid_ENUX_SIM(const ArCand *cand, uint8_t set, uint8_t level, uint8_t mask, uint8_t axis) {
  if (!cand || axis > 2) return 0;
  const float *dp = pred_set(cand, set);
  const double l = axis_limit(level, axis);
  for (int k = 0; k < 6; k++)
    if ((mask >> k) & 1u && fabs(dp[3 * k + axis]) < l) return 1;
  return 0;
}

// One real axis is enough here, whereas available() demands all three, so a result of 1 does not
// promise a complete prediction.
int CheckPredictEnuValid(const ArCand *cand, uint8_t set, uint8_t selector) {
  if (!cand) return 0;
  const float *dp = pred_set(cand, set);
  const int first = selector <= 5 ? selector : 0;
  const int last = selector <= 5 ? selector : 5;
  for (int k = first; k <= last; k++)
    for (int i = 0; i < 3; i++)
      if (fabs(dp[3 * k + i] - kNoPred) > 1e-8) return 1;
  return 0;
}

int GetBehaviorStat_U(const ArCand *cands, int i, uint8_t set, double *bound) {
  if (!cands || i < 0) return 0;
  const float *p = pred_set(&cands[i], set) + 9;
  const double E = fabs(p[0]), N = fabs(p[1]), U = fabs(p[2]);
  if (U >= 999.0) return 0;
  // The vertical bound grows with the horizontal difference, from 0.2 up to 3.8: E = 2 and N = 4
  // give 1.5, so U = 1.6 returns 2. Without a horizontal prediction the widest bound applies.
  double b = (E >= 999.0 || N >= 999.0) ? 3.8 : fmin((E + N) * 0.25, 3.8);
  b = fmax(b, 0.2);
  if (bound) *bound = b;
  return U <= b ? 1 : 2;
}

int FinalAltCheck(const ArContext *ctx, const ArContext *companion, const ArCand *c, int refuse,
                  const AlterInfo *alt) {
  if (!ctx || !c || !ctx->hist) return 0;
  const ArFixHistory &h = *ctx->hist;
  const ArContext *co = companion;
  if (ctx->armode == 3 || refuse) return 0;
  if (!(h.nfixrun[0] >= 1 && h.nfixrun[0] <= 9) && !(h.nmissrun[0] > 20)) return 0;
  if (c->prob < 0.5 || ctx->nsel < 6 || h.nfixcnt < 2 || ctx->ardop > 10) return 0;
  if (co) {
    if (!(ctx->ratio >= 1.5 && c->candratio >= 1.5 && ctx->ratio + c->candratio >= 4)) return 0;
  } else if (!(ctx->ratio >= 1.75)) {
    return 0;
  }
  if (getratiolevel(ctx, co, c, 0, nullptr, nullptr) == 0) return 0;
  if (ctx->psucc < 0.6 || (co && co->psucc < 0.5)) return 0;
  if (c->sir < 0.6 || c->dfloat2a > 0.4 || c->msavgnw > 10 || c->dfloat2b > 8 || c->fr25 < 0.6 ||
      c->fr25b < 0.6 || c->rmsph > 0.15 || c->ifrms > 0.15)
    return 0;

  // The first five votes below all need S, so without it at most two can be cast and the result is
  // 0. With no companion, a ratio of 1.9 passes the 1.75 gate above but still ends in refusal.
  const bool S = co ? (ctx->ratio > 1.5 && c->candratio > 1.75 && ctx->ratio + c->candratio > 4) : ctx->ratio > 2;
  if (S && c->sir > 0.88 && c->dfloat2a < 0.2 && c->msavgnw < 1.5 && c->fr10 > 0.78 && c->rmsph < 0.035 &&
      c->rmscode < 1.5 && c->rmsphw < 0.035 && c->fr03 >= 0.5 && c->gfrms < 0.6 && ctx->nsel > 6)
    return 1;

  int v = 0;
  const double fn = static_cast<double>(c->fr25) * c->nambc;
  if (c->rough != 0 && S && c->fr25 > 0.8 && c->fr25b > 0.85 && c->prob > 0.8 &&
      (!co || ctx->psucc > 0.9 || co->psucc > 0.9))
    v++;
  if (S && c->msavgnw < 3 && c->dfloat2b < 2 && (!co || co->psucc > 0.95) && c->prob > 0.9 && c->sir > 0.85) v++;
  if (c->msavgnw < 2.5 && c->gfrms < 0.6 && c->sir > 0.8 && S && c->dfloat2a < 0.2 && c->fr10 > 0.45 &&
      c->fr10b > 0.6 && c->ion95 < 1)
    v++;
  // A null alt makes is_best false, which rules out this vote and the next; four of the remaining
  // five must then hold.
  if (c->dfloat2b < 2 && c->msavgnw < 1.5 && c->sir > 0.8 && S && ctx->psucc > 0.9 && is_best(alt, 17) &&
      is_best(alt, 22) && is_best(alt, 24) && is_best(alt, 25))
    v++;
  if (c->sir > 0.8 && c->fr25b > 0.85 && c->fr25 > 0.8 && ctx->psucc > 0.95 && S && is_best(alt, 8) &&
      is_best(alt, 23) && c->pairok > 0.99 && c->dfloat2a < 0.2)
    v++;
  if (ctx->nsel >= 9 && c->msavgnw < 7.5 && ctx->ratio > 1.75 && c->prob > 0.75 && ctx->psucc > 0.9 &&
      c->sir > 0.8 && (!co || co->psucc > 0.95) && fn > 20 && (c->candratio > 2 || c->dfloat2a < 0.15))
    v++;
  if (ctx->nsel >= 8 && ctx->psucc > 0.9 && c->msavgnw < 7.5 && ctx->ratio > 1.75 && c->prob > 0.7 &&
      (!co || co->psucc > 0.9) && c->sigfrac > 0.6 && c->skycells > 0.4 && c->skyaz > 0.8 && c->skyel > 0.95 &&
      c->fr10 > 0.45 && c->fr10b > 0.6 && c->nstrong - c->nstrongbad >= 21 && c->fr25 > 0.8 && c->fr25b > 0.85 &&
      c->sir > 0.75 && c->ion95 < 0.5 && fn > 20 && (c->candratio > 2 || c->dfloat2a < 0.15))
    v++;
  return v >= 4 ? 1 : 0;
}

}  // extern "C"
