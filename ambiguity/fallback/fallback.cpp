/*
 * Decides by threshold tests whether a candidate fix goes on, is accepted or is refused. Each
 * check judges one ArCand together with the context's selection counts and dilution values, and
 * turns to GetPredictValid when the plain numbers leave the case open. ARManualFix_Enough and
 * ARSpe look at candidate 0 alone and, on success, write fixcode and isel through accept0; the
 * other functions leave the context unchanged and just return a verdict. AdjFixByEnviromentInfo
 * tests for fixcode 11, so the accepting rule's code must be in the context before it runs. A
 * negative k gives 0, but k has no upper check, so callers must keep it inside the arrays.
 */
#include "ambiguity/fallback/fallback.h"

#include <math.h>

#include <algorithm>

#include "ambiguity/fallback/fallback_common.hpp"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/history/predict_valid.h"

using orbilink::ar_switch;
using orbilink::fallback::env_byte;
using orbilink::fallback::norm3;
using orbilink::fallback::pred5_valid;

namespace {

// The AlterInfo best-value slots whose holder passes the rough screen at once: quantities 0..10,
// 16, 18, 19, 20, 22, 23, 24 and 25.
constexpr int kObviousSlot[19] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 32, 36, 38, 40, 44, 46, 48, 50};

// Best values of the larger-is-better quantities the screens compare with.
enum Q { kFr03 = 18, kFr25 = 19, kFr25b = 20, kSir = 22, kFr10 = 24, kFr10b = 25 };

// Slots come in pairs per quantity and the even one holds the value compared here: quantity 18
// (fr03) is read from slot 36.
float best(const AlterInfo *alt, int q) { return alt->slot[2 * q].value; }

double group2_norm(const ARModelRec &m, int feature) { return m.slot[NVX_MODEL_GROUP2 + feature].norm; }

// Shared tail of rules 20, 21 and 30. The code goes into the context even when the caller passes
// no isel. Callers ignore the result and return the prediction check's own value.
bool accept0(ArContext *ctx, int32_t *isel, uint8_t code) {
  ctx->fixcode = code;
  if (isel) *isel = 0;
  return true;
}

// Any east/north/up difference of prediction k of set 2 beyond (0.05, 0.05, 0.1).
bool pred2_off(const ArCand &c, int k) {
  // dpred2 stores three floats per prediction, so k = 4 starts at element 12.
  const float *p = c.dpred2 + 3 * k;
  return fabs(p[0]) > 0.05 || fabs(p[1]) > 0.05 || fabs(p[2]) > 0.1;
}

}  // namespace

extern "C" {

// Refusing gates come first; a candidate that survives them passes only if it is the best, or
// level with the best, in at least one quantity. Unlike the other checks, this one also returns 0
// when the companion is null.
int chkRoughAir(const ArContext *ctx, const ArContext *companion, const ArCand *cands, const AlterInfo *alt,
                const ARModelRec *models, int k) {
  if (!ctx || !companion || !cands || !alt || !models || k < 0) return 0;
  const ArCand &c = cands[k];
  // One of the four values above 0.5 is enough. The negated form also refuses a candidate whose
  // four values are all NaN.
  if (!(c.fr25 > 0.5 || c.fr25b > 0.5 || c.fr25ng > 0.5 || c.fr25bng > 0.5)) return 0;
  if (ctx->psucc < 0.01 || companion->psucc < 0.1) return 0;
  const ARModelRec &m = models[k];
  // These group 2 features need a norm of at least 0.001, while features 35 and 60 below need ten
  // times as much.
  for (int f : {5, 34, 36, 37, 38})
    if (group2_norm(m, f) < 0.001) return 0;
  for (int f : {35, 60})
    if (group2_norm(m, f) < 0.01) return 0;
  if (c.dfloat2b > 10 || c.dfloat2a > 1 || c.pairok < 0.999 || c.ion4 > 1 || c.ion95 > 5) return 0;
  // The gfmax limit widens with the number of selected ambiguities: nsel 4 gives 1.5, nsel 6 gives
  // 1.7, and from nsel 9 on it stays at 2.0.
  const double gflim = std::clamp(1.5 + 0.1 * (ctx->nsel - 4), 1.5, 2.0);
  if (c.gfmax > gflim) return 0;
  // Holding a listed best slot passes the candidate without comparing values.
  for (int s : kObviousSlot)
    if (alt->slot[s].index == k) return 1;
  // A slot names one holder, so a candidate that ties with it is missed by the index test. The >=
  // comparisons let such a tie pass.
  return (c.fr03 >= best(alt, kFr03) || c.fr25 >= best(alt, kFr25) || c.fr25b >= best(alt, kFr25b) ||
          c.sir >= best(alt, kSir) || c.fr10 >= best(alt, kFr10) || c.fr10b >= best(alt, kFr10b))
             ? 1
             : 0;
}

// Rule 20 is tried first, rule 21 second, each behind its own switch. Rule 21 asks for higher prob
// and psucc but accepts a lower sir, so a candidate with sir 0.7 can fail the first and still pass
// the second.
int ARManualFix_Enough(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, const ArCand *cands,
                       int32_t *isel) {
  (void)alt;
  if (!ctx || !cands) return 0;
  if (ctx->nsel <= 9 || ctx->iselmodel != 0) return 0;
  const ArCand &c = cands[0];
  // A missing companion counts as psucc 0, which fails the 0.95 and 0.99 limits, so neither rule
  // can accept without one.
  const double cps = companion ? companion->psucc : 0.0;
  // The product weighs the fraction by the number of ambiguities: with fr25 at 0.9, 34 give 30.6
  // and pass, while 33 give 29.7 and fail.
  const bool common = c.fr25 * c.nambc > 30 && (c.candratio > 2 || c.dfloat2a < 0.15);
  const bool on20 = ar_switch(43) != 0, on21 = ar_switch(44) != 0;
  if (on20 && ctx->ratio > 1.75 && c.msavgnw < 7.5 && c.prob > 0.45 && ctx->psucc > 0.88 && cps > 0.95 &&
      c.sir > 0.8 && common) {
    // A refusal here does not end the function: with switch 44 on, the candidate still gets its
    // chance under rule 21.
    const int r = GetPredictValid(&c, 1, 1, 6);
    if (r != 0) {
      accept0(ctx, isel, 20);
      return r;
    }
    if (!on21) return 0;
  }
  if (!on21) return 0;
  if (c.prob > 0.55 && ctx->ratio > 1.75 && c.msavgnw < 7.5 && ctx->psucc > 0.99 && cps > 0.99 &&
      c.sigfrac > 0.6 && c.skycells > 0.4 && c.skyaz > 0.8 && c.skyel > 0.95 && c.fr10 > 0.5 && c.fr10b > 0.6 &&
      c.nstrong - c.nstrongbad > 20 && c.ion95 < 0.5 && c.sir > 0.6 && c.fr25b > 0.9 && c.fr25 > 0.6 && common) {
    const int r = GetPredictValid(&c, 1, 1, 6);
    if (r != 0) accept0(ctx, isel, 21);
    return r;
  }
  return 0;
}

int ARSpe(ArContext *ctx, const ArContext *companion, const AlterInfo *alt, const ArCand *cands, int32_t *isel) {
  (void)companion;
  (void)alt;
  if (!ctx || !cands) return 0;
  const ArCand &c = cands[0];
  // All these conditions must hold together. The negated comparisons make a NaN in any of the
  // tested floats refuse.
  if (ctx->iselmodel != 0 || ctx->nsel < 7 || !(ctx->probsel > 0.9) || !(ctx->ratio > 1.5) || !(c.fr25b > 0.9) ||
      !(c.msavgnw < 1) || !(c.rmscode < 1))
    return 0;
  // Element 15 is the east component of prediction 5.
  const float *p5 = c.dpred2 + 15;
  bool marked = false;
  for (int a = 0; a < 3; a++)
    if (fabs(p5[a] - 1000.0) < 1e-6) marked = true;
  // The level passed to the prediction check reflects how well the candidate did beforehand: 2 for
  // closeness to prediction 5, 1 for a clear candratio, 0 for neither.
  uint8_t level = 0;
  if (!marked && norm3(p5) < 0.15 && c.sigfrac > 0.5)
    level = 2;
  else if (c.candratio > std::max(3.0 - 10.0 * c.codebadfr, 1.5))
    level = 1;
  const int r = GetPredictValid(&c, 1, level, 6);
  if (r != 0) accept0(ctx, isel, 30);
  return r;
}

// With switch 0 off every candidate with usable arguments passes. Otherwise three groups of tests
// run in turn: motion state 1 under switch 2, the behaviour statistic under switch 3, and a
// closing test for motion state 3. A refusal returns at once, and r carries the latest prediction
// result to the end.
int AdjFixByEnviromentInfo(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion, const AlterInfo *alt,
                           const ArCand *cands, int k) {
  (void)companion;
  (void)alt;
  if (!ar || !ctx || !cands || k < 0) return 0;
  if (!ar_switch(0)) return 1;
  const ArCand &c = cands[k];
  // Without an environment block these all read 0, so the tests for motion states 1 and 3 are
  // skipped.
  const uint8_t coarse = env_byte(ar, 0), motion = env_byte(ar, 1), nstatic = env_byte(ar, 2), sky = env_byte(ar, 5);
  const bool dynamic23 = sky == 2 || sky == 3;
  const double h = hypot(c.enufloat[0], c.enufloat[1]);
  const double l = hypot(ctx->edop, ctx->ndop);
  const double up = fabs(c.enufloat[2]);
  int r = 1;

  if (ar_switch(2) && motion == 1) {
    if (coarse == 0) {
      // Sky class: the candidate must show some strength in a suspect sky.
      if (dynamic23) {
        bool refuse;
        // Any one of the eight strengths saves the candidate. Sky class 3 asks for a little more
        // in most of them: fr25 of 0.67 suffices in class 2, but is refused in class 3 if nothing
        // else is strong.
        if (sky == 2)
          refuse = !(c.fr03 >= 0.5 || c.candratio >= 3 || c.fr25 >= 0.65 || c.sir >= 0.8 || c.prob >= 0.8 ||
                     c.codebadfr <= 0.1 || c.fr10b >= 0.6 || c.nstrongbad <= 10);
        else
          refuse = c.fr03 < 0.55 && c.candratio < 3 && c.fr25 < 0.7 && c.sir < 0.85 && c.prob < 0.85 &&
                   c.codebadfr > 0.1 && c.fr10b < 0.6 && c.nstrongbad > 5;
        if (refuse) return 0;
        // Code 11 comes from the history rule in ARManualFix_Hist. Such a fix needs further
        // support in a suspect sky: fr25 of at least 0.8 or a positive prediction check.
        if (ctx->fixcode == 11) {
          if (l > 1.5 * ctx->vdop && c.candratio < 1.25 && c.nbigdiff > 0) return 0;
          r = c.fr25 >= 0.8 ? 1 : GetPredictValid(&c, 1, 0, 6);
          if (r == 0) return 0;
        }
      }
      // Everything weak at once: the prediction decides.
      if (c.fr03 < 0.2 && c.codebadfr > 0.5 && c.rmscode > 3 && c.msavgnw > 25 && c.sir < 0.9 && c.nbigdiff > 0 &&
          c.nstrongbad != 0) {
        r = GetPredictValid(&c, 1, 2, 6);
        if (r == 0) return 0;
      }
      // Weak horizontal geometry.
      if (l > 1.5 && l > ctx->vdop) {
        // A ratio above 5 does not rescue the candidate here; it is part of the pattern that
        // refuses it, together with low skyel, low fr03 and many bad strong ambiguities.
        if (c.nstrongbad > 5 && c.nstrongbad > 0.2 * c.nstrong && c.skyel < 0.8 && c.fr03 < 0.2 && ctx->ratio > 5 &&
            c.sir < 0.9 && c.codebadfr > 0.25 && c.sigfrac > 0.8 && c.fr25b > 0.95)
          return 0;
        // The candidate's own ratio must be less than a third of the context's: candratio 1.5
        // against ratio 6 qualifies, since 4.5 is below 6.
        if (nstatic > 2 && c.nstrong != 0 && sky == 3 && c.nstrongbad > 3 && c.predmiss == 0 && c.fr25 < 0.9 &&
            c.fr25ng < 0.9 && c.msavgnw > 10 && c.dfloat2a > 0.08 && 3 * c.candratio < ctx->ratio &&
            pred2_off(c, 4))
          return 0;
        // A dfloat2a above 0.18 is enough by itself. Below that, both fr25 and fr25ng must be
        // under 0.95, so at dfloat2a 0.1 a fr25 of 0.96 keeps the flag off.
        const bool dfl = c.fr25 >= 0.95 ? c.dfloat2a > 0.18 : (c.dfloat2a > 0.18 || c.fr25ng < 0.95);
        if (nstatic > 10 && h > up && c.dfloat2a > 0.08 && c.predmiss == 0 && dfl && c.nstrongbad != 0 &&
            pred2_off(c, 4))
          return 0;
      }
      if (dynamic23 && ctx->ndop > 2.5 && ctx->edop > 2.5 && ctx->ardop > 4.5) {
        // The allowed horizontal offset is a multiple of the vertical one, between 1.2 and 2:
        // msavgnw 1.5 with 0.2 up allows 0.3.
        const double s = std::clamp(static_cast<double>(c.msavgnw), 1.2, 2.0);
        if (h > fabs(s * c.enufloat[2]) && c.fr25 < 0.95 && c.fr25ng < 0.95) return 0;
      }
    }
    // This test also applies when the coarse flag is set, as it stands outside that block. A ratio
    // and candratio both at 3 or more exempt the candidate.
    if (ar_switch(1) && dynamic23 && h > 1.5 * up && l > ctx->vdop && c.gfmax > 1.2 && c.fr25 < 0.95 &&
        c.fr25ng < 0.95 && !(ctx->ratio >= 3 && c.candratio >= 3))
      return 0;
  }

  if (ar_switch(3)) {
    const int s = GetBehaviorStat_U(cands, k, 1, nullptr);
    if (s != 0) {
      // Element 11 is the up component of prediction 3.
      const double b = fabs(c.dpred2[11]);
      double v = motion == 1 ? 0.3 : 0.6;
      if (!(s == 1 && v > b)) {
        // Status 1 keeps the full limit; other values scale it by sir. With motion other than 1
        // and sir 0.9, 0.6 becomes 0.54, while sir 0.5 gives 0.3, which the clamp lifts to 0.5.
        if (s != 1) v *= c.sir;
        v = std::clamp(v, 0.5, 1.5);
        // The larger the up difference, the higher sir must be to avoid the prediction check: 1.9
        // or less asks for more than 0.5, 3.04 for more than 0.8.
        const double bb = std::clamp(b / 3.8, 0.5, 0.95);
        r = (v <= c.dfloat2b || c.sir <= bb || (c.rmscode >= 2 && c.codebadfr >= 0.45)) ? GetPredictValid(&c, 1, 2, 6)
                                                                                         : 1;
        if (r == 0) return 0;
      }
    }
  }

  // This runs whatever switches 1 to 3 say and can overturn a positive prediction result from
  // above.
  if (motion == 3 && c.fr25ng < 0.6 && c.fr25 < 0.6 && pred2_off(c, 5)) return 0;
  return r;
}

// Refuses a candidate that strays too far from prediction 5. Strong candidates, a missing
// prediction and a last fix more than 60 away in time all pass before any distance is tested.
int AdjFixByTDFInfo(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion, const ArCand *cands, int k) {
  if (!ar || !ctx || !cands || k < 0) return 0;
  const ArCand &c = cands[k];
  if (c.candratio > 3 && ctx->hdop < ctx->vdop) return 1;
  if (c.fr25 > 0.95 && c.fr10 > 0.8) return 1;
  if (!pred5_valid(ar)) return 1;
  const double dt = fabs(timediff(c.time, ar->lastfixtime));
  if (dt > 60.0) return 1;
  const double e = norm3(c.dpred2 + 15);
  const bool still = env_byte(ar, 1) == 1;
  // T2 is the base allowance and the negative T1 tightens it, but never below 0.03. In motion
  // state 1, with dt 6 and a count gap of 1, the limit is 0.05 + 0.01 - 0.02 = 0.04.
  const double T1 = still ? -0.02 : -0.01, T2 = still ? 0.05 : 0.1;
  if (ar->lastfixmode == ctx->armode) {
    const double x = getxpro(ctx, companion, cands, k);
    if (ar->lastfixcount - 0.3 > x && e > std::max(T2 + dt / 600.0 + T1 * (ar->lastfixcount - x), 0.03)) return 0;
  }
  if (ctx->hdop > 1.5) {
    // The 100 avoids a division by zero and drives the limit down to its 0.03 floor.
    const double hv = ctx->vdop <= 0 ? 100.0 : ctx->hdop / ctx->vdop;
    if (hv > 2 && e > std::max(T2 + dt / 600.0 + T1 * hv, 0.03)) return 0;
  }
  return 1;
}

// Without a companion the checks use prediction set 0 and start from the candidate's strength;
// with one they use set 1 and look only for weak patterns. No valid prediction 5 means a pass.
int chkTDFx_Adv(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion, const ArCand *cands, int k) {
  if (!ar || !ctx || !cands || k < 0) return 0;
  if (!pred5_valid(ar)) return 1;
  const ArCand &c = cands[k];
  if (!companion) {
    int r;
    if (c.fr25 >= 0.95 || c.fr10 >= 0.8 || c.rmscode <= 0.5) {
      r = 1;
    } else if (k != 0) {
      r = GetPredictValid(&c, 0, 0, 5);
    } else if (c.fr10 >= 0.5 && c.fr25 >= 0.8 && ctx->ratio >= 1.5) {
      // The context's ratio is consulted for candidate 0 only. fr10 0.6, fr25 0.9 and ratio 2.5
      // pass outright; 0.52, 0.82 and 1.6 go to the check at level 1.
      r = (c.fr10 >= 0.55 && c.fr25 >= 0.85 && ctx->ratio >= 2) ? 1 : GetPredictValid(&c, 0, 1, 5);
    } else {
      r = GetPredictValid(&c, 0, 0, 5);
    }
    if (r == 0) return 0;
    // Asks again at level 0 for candidates that got through more easily. Of the three strong marks
    // above, only fr10 can lead here, because fr25 and rmscode are limited again.
    if (c.nbigdiff > 0 && c.fr25 < 0.95 && c.nstrong > 30 && c.rmscode > 0.5 && ctx->ardop > 2.8 && ctx->hdop > 2 &&
        c.nstrongbad > 0.1 * c.nstrong)
      return GetPredictValid(&c, 0, 0, 5);
    return r;
  }
  if (c.nbigdiff <= 0) return 1;
  // A match settles the verdict, so the two tests below are not reached. With 40 strong
  // ambiguities, 4 bad ones still pass and 5 need the prediction.
  if (c.fr25b < 0.95 && c.nstrong > 30 && c.gfmax > 0.65 && c.rmscode > 0.5 && ctx->ardop > 2.8 && ctx->hdop > 2)
    return c.nstrongbad > 0.1 * c.nstrong ? GetPredictValid(&c, 1, 0, 5) : 1;
  if (c.dfloat2a > 0.25 && c.fr25 < 0.92 && ctx->ardop > 4.5 && ctx->hdop > 3.5 && ctx->hdop > ctx->vdop)
    return GetPredictValid(&c, 1, 0, 5);
  if (c.dfloat2a > 0.15 && c.fr25 < 0.8 && c.rmscode > 2 && c.msavgnw > 10) {
    if (c.nstrong == 0 || c.nstrongbad > 0.2 * c.nstrong) return 0;
    return GetPredictValid(&c, 1, 0, 5);
  }
  return 1;
}

int chkDPP_Adv(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion, const ArCand *cands, int k) {
  if (!ar || !ctx || !cands || k < 0) return 0;
  const ArCand &c = cands[k];
  // No strong ambiguities counts as the worst share, which also avoids dividing by zero.
  const double q = c.nstrong == 0 ? 1000.0 : static_cast<double>(c.nstrongbad) / c.nstrong;
  if ((c.nstrong == 0 || q > 0.28) && c.fr25 < 0.72 && ctx->ardop > 5 && ctx->hdop > 4.5 &&
      1.5 * ctx->vdop < ctx->hdop)
    return 0;
  int r = 1;
  if (companion && c.candratio < 1.15 && c.fr25 < 0.9 && c.nstrong > 30 && q > 0.15 && c.fr10 < 0.45) {
    // One agreeing prediction of 2, 3 and 4 is enough; the candidate is refused when all three
    // fail.
    r = GetPredictValid(&c, 1, 0, 2);
    if (r == 0) r = GetPredictValid(&c, 1, 0, 3);
    if (r == 0) r = GetPredictValid(&c, 1, 0, 4);
    if (r == 0) return 0;
  }
  if (q > 0.15 && env_byte(ar, 1) == 3 && c.fr25 < 0.9 && c.sigfrac < 0.5 && c.ambq != 0 && c.nlowsnr != 0 &&
      c.lowsnrbad < 0.5) {
    // Here a clear lead is required: candratio with a companion, otherwise candidate 0 and the
    // context's ratio. The earlier prediction result in r is kept.
    if (companion) return c.candratio >= 1.5 ? r : 0;
    return (k == 0 && ctx->ratio >= 1.5) ? r : 0;
  }
  return r;
}

int RobustWeakDop(const ArCtrl *ar, const ArContext *ctx, const ArContext *companion, const ArCand *cands, int k) {
  if (!ar || !ctx || !cands || k < 0) return 0;
  const ArCand &c = cands[k];
  const double dlim = companion ? 2.0 : 1.8, alim = companion ? 5.0 : 4.0;
  const bool dop_over = ctx->edop > dlim || ctx->ndop > dlim;
  // With a horizontal value over its limit, either hdop above vdop or a high ardop makes the
  // geometry weak. Otherwise both are needed, and hdop must exceed 1.5 times vdop: vdop 1.7 asks
  // for more than 2.55.
  const bool weak = (dop_over && (ctx->hdop > ctx->vdop || ctx->ardop > alim)) ||
                    (!dop_over && ctx->ardop > alim && 1.5 * ctx->vdop < ctx->hdop);
  if (!weak) return 1;
  // In weak geometry only candidate 0 with a clear lead avoids the prediction check.
  if (companion)
    return (k == 0 && c.fr25 >= 0.8 && ctx->ratio >= 3 && c.candratio >= 3) ? 1 : GetPredictValid(&c, 1, 0, 5);
  return (k == 0 && c.fr25 >= 0.85 && ctx->ratio >= 3) ? 1 : GetPredictValid(&c, 0, 0, 5);
}

}  // extern "C"
