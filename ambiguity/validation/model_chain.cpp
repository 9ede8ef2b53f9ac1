// The wide-lane acceptance chain: model probability of every screened candidate, then the
// integrity test, the fall-back rules and the closing checks, and the running maxima the rules
// of later epochs compare with.
#include <math.h>
#include <string.h>

#include "ambiguity/fallback/fallback.h"
#include "ambiguity/fallback/hist_rule.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/fix_model_detail.hpp"
#include "ambiguity/validation/rule_terms.hpp"
#include "base/matrix/scratch.hpp"
#include "base/platform/logger.h"
#include "base/time/time.h"

namespace {

using orbilink::ar_switch;
using orbilink::Scratch;

// The attempt's work block: the model records, their pointer list, the network input and the
// alternative-score block, taken in one piece (fast table first).
struct ModelWork {
  // Owns the memory. The four pointers below only point into it and must not be used once the
  // block is gone.
  Scratch<uint8_t> block;
  ARModelRec *recs = nullptr;
  ARModelRec **ptrs = nullptr;
  double *input = nullptr;
  AlterInfo *scores = nullptr;

  explicit ModelWork(int ncand) {
    const uint64_t n = static_cast<uint64_t>(ncand);
    // The carving below has to add up to this sum in the same order: records, pointer list,
    // network input, scores. A new part needs its size here and its own step of p.
    const uint64_t bytes = n * sizeof(ARModelRec) + n * sizeof(ARModelRec *) +
                           NVX_ARMODEL_NINPUT * sizeof(double) + sizeof(AlterInfo);
    block = Scratch<uint8_t>::fast_or_general(bytes);
    // On failure the pointers stay null, so the caller has to test the object before using them.
    if (!block) return;
    uint8_t *p = block.get();
    recs = reinterpret_cast<ARModelRec *>(p);
    p += n * sizeof(ARModelRec);
    ptrs = reinterpret_cast<ARModelRec **>(p);
    p += n * sizeof(ARModelRec *);
    input = reinterpret_cast<double *>(p);
    p += NVX_ARMODEL_NINPUT * sizeof(double);
    scores = reinterpret_cast<AlterInfo *>(p);
    for (int i = 0; i < ncand; i++) {
      orbilink::fixmodel::prepare_record(recs[i]);  // GetModel writes the rest before reading it
      // Record i belongs to candidate i. The integrity test relies on this when it reads recs[k]
      // for the candidate k it chose.
      ptrs[i] = &recs[i];
    }
    memset(input, 0, NVX_ARMODEL_NINPUT * sizeof(double));
    memset(static_cast<void *>(scores), 0, sizeof(AlterInfo));
  }
  explicit operator bool() const { return static_cast<bool>(block); }
};

// The candidate a lone-candidate rescue evaluates although it failed the screen, or -1.
int rescue_candidate(const ArCand *cands, int n) {
  // A later candidate takes the lead only by more than 0.1: ratios 1.0, 1.05 and 1.2 keep 0 at the
  // second and move to 2 at the third. If no ratio exceeds 0.1, best stays -1.
  int best = cands[0].candratio > 0.1 ? 0 : -1;
  double bestv = best == 0 ? cands[0].candratio : 0.0;
  int agree = 0;
  for (int k = 1; k < n; k++) {
    if (cands[k].candratio > bestv + 0.1) {
      best = k;
      bestv = cands[k].candratio;
    }
    if (cands[0].pairok != 0 && fabs(cands[k].pairok - cands[0].pairok) < 0.001) agree++;
  }
  // The leader needs a ratio above 2, or else all other candidates must have a pairok within 0.001
  // of candidate 0's non-zero one. With n = 1, agree and n - 1 are both 0, so a single candidate
  // above 0.1 is rescued.
  if (best >= 0 && (cands[best].candratio > 2 || agree == n - 1)) return best;
  return -1;
}

// Model probability of every candidate that passes the screen (or is rescued).
void evaluate_candidates(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, ArCand *cands,
                         ModelWork &w) {
  const int ncand = ctx->ncand;
  bool forced = false;
  int n = 0;
  for (int i = 0; i < ncand; i++) {
    ArCand &c = cands[i];
    // A rescued candidate is not screened again: it has already failed once, and a second run
    // would overwrite the mark the rescue gave it.
    if (!forced) c.rough = static_cast<uint8_t>(chkRoughAir(ctx, companion, cands, alt, w.recs, i));
    if (c.rough || forced) {
      double out[2] = {0.0, 0.0};
      c.prob = 0.0f;
      // The network runs only on a complete input vector. If the conversion or the run fails, the
      // zero set above stands and the candidate still counts as evaluated.
      if (Convert2ARData(w.input, ctx, companion, w.ptrs[i]) == NVX_ARMODEL_NINPUT) {
        if (RunARBP(w.input, NVX_ARMODEL_NINPUT, out, 2))
          c.prob = static_cast<float>(out[1]);
        else
          nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN,
                             "WARN[%s] network output of candidate %d unusable, probability 0\r\n", "vktarnw_adv_bp",
                             i);
      }
      if (forced) break;
      n++;
      continue;
    }
    c.prob = 0.0f;
    forced = false;
    // Reached at the last candidate when none has passed. Setting i to b - 1 lets the loop's
    // increment land on b (b = 2 gives i = 1, then 2), where the forced pass evaluates it and
    // leaves the loop. The rough mark stays set because the integrity test refuses a candidate
    // without it.
    if (n == 0 && i == ncand - 1) {
      const int b = rescue_candidate(cands, ncand);
      if (b >= 0) {
        cands[b].rough = 1;
        forced = true;
        n = 0;
        i = b - 1;
      }
    }
  }
}

void keep_if_larger(float v, const double *pos, float &best, double *bestpos) {
  // Strictly larger, so on a tie the earlier position is kept and value and position change
  // together.
  if (v > best) {
    best = v;
    memcpy(bestpos, pos, 3 * sizeof(double));
  }
}

}  // namespace

extern "C" {

int vktarnw_adv_bp(ArContext *ctx, ArContext *companion, const fixopt *fopt, const AlterInfo *alt, ArCand *cands,
                   Armidinfo *mid, ddobs *dd, ArCtrl *ctrl, double *cands_in, double *fixed, double *ints2, int n2,
                   int flag2, int32_t *isel, ArFixStatBlock *stat) {
  (void)mid, (void)fixed, (void)ints2, (void)n2, (void)flag2;
  if (!ctx || !alt || !cands || !isel || ctx->ncand < 1) return 0;
  if (ctrl && ctrl->ftropt && (ctrl->ftropt->arsw & 0x20)) return 0;
  // Cleared before the work block is taken, so a failed allocation leaves no code from an earlier
  // attempt.
  ctx->fixcode = 0;
  ModelWork w(ctx->ncand);
  if (!w) return 0;
  GetModel(ctx, companion, fopt, alt, cands, w.ptrs);
  GetArAlterInfo(ctx, w.scores, w.ptrs);
  evaluate_candidates(ctx, companion, alt, cands, w);

  // Integrity test with the model probability.
  ctx->fixcode = 0;
  // With switch 23 off, *isel is still the caller's value, which may be out of range; hence the
  // range test that follows.
  int f = ar_switch(23) ? ARIntegrityTest(ctx, companion, fopt, cands, w.ptrs, alt, isel) : 0;
  const bool valid = *isel >= 0 && *isel < ctx->ncand;
  // The model's own choice is stored before the fall-back chain can move *isel; the probability
  // maxima below use it.
  ctx->probsel = valid ? cands[*isel].prob : 0.0f;
  ctx->iselmodel = static_cast<uint8_t>(valid ? *isel : 0);
  if (stat && ctx->filterid >= 0 && ctx->filterid < NVX_AR_NFIXSTAT) {
    ArFixStat &e = stat->entry[ctx->filterid];
    e.integ = static_cast<uint8_t>(f);
    e.isel = *isel;
    e.ratio = ctx->ratio;
    if (valid) {
      e.prob = cands[*isel].prob;
      e.fr25 = cands[*isel].fr25;
      e.fr25ng = cands[*isel].fr25ng;
    }
  }

  // Fall-back chain on the candidate index, which a step may change.
  if (!f && ar_switch(24)) f = ARManualFix(ctx, companion, alt, cands, isel, ctrl);
  // A fall-back runs only while f is 0. An acceptance can still be withdrawn by FinRobustErrorFix,
  // after which ARSpe gets its turn, and AdjFixByEnviromentInfo has the last word on f.
  if (!f && ar_switch(25)) f = ARManualFix_Enough(ctx, companion, alt, cands, isel);
  if (!f && ar_switch(26)) f = ARManualFix_Hist(ctrl, ctx, companion, alt, cands, isel, cands_in, dd);
  if (f && ar_switch(27)) f = FinRobustErrorFix(ctx, companion, alt, cands, *isel);
  if (!f && ar_switch(28)) f = ARSpe(ctx, companion, alt, cands, isel);
  if (f && ar_switch(29)) f = AdjFixByEnviromentInfo(ctrl, ctx, companion, alt, cands, *isel);
  int result = 0;
  if (f) {
    // Each closing check runs only if the one before it passed, so a single refusal settles the
    // result.
    result = AdjFixByTDFInfo(ctrl, ctx, companion, cands, *isel);
    if (result) result = chkTDFx_Adv(ctrl, ctx, companion, cands, *isel);
    if (result) result = chkDPP_Adv(ctrl, ctx, companion, cands, *isel);
    if (result && ar_switch(46)) result = RobustWeakDop(ctrl, ctx, companion, cands, *isel);
  }

  // Running maxima, with the chosen and the model's candidate.
  const int k = *isel >= 0 && *isel < ctx->ncand ? *isel : 0;
  const ArCand &c = cands[k];
  keep_if_larger(c.sir, c.fixpos2, ctx->sirmax, ctx->sirmaxpos);
  keep_if_larger(c.sir, c.fixpos2, ctx->score1, ctx->score1pos);
  // The snapshot is taken after the update, so it already includes this attempt.
  ctx->sirsnap = ctx->sirmax;
  memcpy(ctx->sirsnappos, ctx->sirmaxpos, sizeof ctx->sirsnappos);
  const ArCand &cm = cands[ctx->iselmodel < ctx->ncand ? ctx->iselmodel : 0];
  keep_if_larger(cm.prob, cm.fixpos2, ctx->probmax, ctx->probmaxpos);
  keep_if_larger(cm.prob, cm.fixpos2, ctx->score2, ctx->score2pos);

  // Old base data: the prediction decides.
  if (result == 1 && dd && fabs(timediff(dd->time, dd->timeb)) > 30.0 && ar_switch(30))
    result = orbilink::rules::pv(c, 1, 0, 6);

  // Set for refused attempts as well. A ratio above 1.75 is enough; otherwise fr10 = 0.7 with fr25
  // = 0.9 gives 1.6, above 1.55, but then all four quality limits must hold too.
  ctx->lastrule = c.candratio > 1.75 || ((c.sir > 0.825 || c.fr10 + c.fr25 > 1.55) && c.nstrongbad <= 3 &&
                                         c.normpa2 < 0.075 && c.rmscode < 2 && c.msavgnw < 2)
                      ? 1
                      : 0;
  // A step may have set a code before a later one refused.
  if (!result) ctx->fixcode = 0;
  return result;
}

}  // extern "C"
