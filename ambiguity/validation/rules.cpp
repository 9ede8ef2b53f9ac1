// The rule chains of the full fixing path: the single-frequency family (`vktarn`, codes 150..153)
// with its extra DOP check, and the slot-2/slot-1 family (`vktarenw`, codes 1..3).
#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/checks/plausibility.h"
#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/history/predict_valid.h"
#include "ambiguity/validation/validation.h"
#include "ambiguity/validation/validation_hooks.hpp"
#include "base/models/coords.h"
#include "base/time/time.h"

namespace orbilink::detail {

ValidationChecks &validation_checks() {
  // One table for the whole program, built on first use. It is handed out by mutable reference, so
  // an entry changed through it takes effect for all later validations.
  static ValidationChecks table;
  return table;
}

}  // namespace orbilink::detail

namespace {

using orbilink::ar_switch;
using orbilink::detail::validation_checks;

// Value that marks a missing axis of a prediction. Tests on dpred must allow for it, as it is far
// beyond each distance limit used here.
constexpr float kNoPred = 1000.0f;

// AlterInfo quantities read by the rules.
constexpr int kQRmsphw = 0, kQMsavgnw = 3, kQRmscode = 7, kQFr03 = 18;

// Each quantity takes two neighbouring slots, the best and then the second: kQMsavgnw = 3 reads
// slots 6 and 7.
const ArBestEntry &best_of(const AlterInfo *alt, int q) { return alt->slot[2 * q]; }
const ArBestEntry &second_of(const AlterInfo *alt, int q) { return alt->slot[2 * q + 1]; }

// The solution's AR block as bytes (all zero when there is none).
struct SolarBytes {
  uint8_t b[8] = {};
  explicit SolarBytes(const ArCtrl *ctrl) {
    if (ctrl && ctrl->solarblk) {
      // The block must hold at least 8 bytes. Zero is a value the rules act on: byte 2 at 0, for
      // example, selects prediction level 1 in chkFixDopPredict.
      const uint8_t *p = static_cast<const uint8_t *>(ctrl->solarblk);
      for (int i = 0; i < 8; i++) b[i] = p[i];
    }
  }
  uint8_t operator[](int i) const { return b[i]; }
};

int PV(const ArCand *cands, int k, uint8_t level, uint8_t selector) {
  // Always prediction set 0, unlike the model chain, which asks for set 1.
  return GetPredictValid(&cands[k], 0, level, selector);
}

// |E| > 0.05, |N| > 0.05 or |U| > 0.1 of prediction p.
bool deviates(const ArCand &c, int p) {
  // Prediction p takes the floats 3p to 3p + 2. A missing axis, at 1000, counts as a deviation.
  const float *d = c.dpred + 3 * p;
  return fabsf(d[0]) > 0.05f || fabsf(d[1]) > 0.05f || fabsf(d[2]) > 0.1f;
}

bool horizontal_dominates(const ArCand &c) {
  return hypot(c.enufloat[0], c.enufloat[1]) > fabs(c.enufloat[2]);
}

double distance3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Whether some track prediction of the candidate (first set) has all three of its east, north
// and up values. Only such a prediction can hold a fix within the limits of GetPredictValid: one
// with an axis missing (a track fit that predicts the height alone, its east and north fits
// rejected) would refuse every fix, and on a walking rover it is left for up to 600 s after a
// fixed run, extrapolated hundreds of metres off.
bool whole_prediction(const ArCand &c) {
  for (int k = 0; k < 6; k++) {
    const float *p = c.dpred + 3 * k;
    if (fabsf(p[0] - kNoPred) > 1e-8f && fabsf(p[1] - kNoPred) > 1e-8f && fabsf(p[2] - kNoPred) > 1e-8f) return true;
  }
  return false;
}

// After the pending rules only accepted matters: closing_steps sends anything else to the history
// rule.
enum class Decision { pending, accepted, refused };

// Family-1 history values (a missing history reads as no fix yet).
struct Family1History {
  // These defaults lead jump_found into its branch for a rover without a running fix, where no old
  // baseline is compared.
  double baselen = 0.0;
  int32_t nfixrun = 0;
  uint32_t nmissrun = 0;
  int32_t typerun = 0;
  explicit Family1History(const ArFixHistory *h) {
    if (!h) return;
    baselen = h->baselen[0];
    nfixrun = h->nfixrun[0];
    nmissrun = h->nmissrun[0];
    typerun = h->typerun;
  }
};

// The three prediction flags of the chain.
struct PredFlags {
  // 1 means passed or not asked for. p1 and p2 gate rule 150 and one waiver in pending_rules; p3
  // only steers the prediction check in vktarn_chain.
  int p1 = 1, p2 = 1, p3 = 1;
};

PredFlags prediction_flags(const ArContext *ctx, const fixopt *fopt, const SolarBytes &sb, const ArCand *cands) {
  PredFlags f;
  const ArCand &c0 = cands[0];
  // The prediction is consulted only when the geometry is weak and the ratio and integer shares
  // are poor as well; otherwise p1 stays 1.
  if (ctx->ardop >= 2.0f && ctx->sigratio <= fopt->sigthr && c0.fr25 <= 0.8f && c0.fr10 <= 0.5f &&
      c0.codebadfr >= 0.4f)
    f.p1 = PV(cands, 0, 1, 6);
  bool far5 = false;
  for (int j = 0; j < 3; j++) {
    const float a = fabsf(c0.dpred[15 + j]);
    // True if an axis of prediction 5 is off by 0.3 to 100. The upper bound keeps the 1000 of a
    // missing axis from counting as a large offset.
    far5 = far5 || (a > 0.3f && a < 100.0f);
  }
  if ((sb[5] == 2 || sb[5] == 3) && sb[1] == 1 && sb[0] == 0 && far5 && c0.fr25 <= 0.9f && c0.fr10 <= 0.6f &&
      c0.sir <= 0.95f && c0.codebadfr >= 0.4f && (c0.nstrong <= 3 || c0.nstrongbad >= 3) && c0.rmscode >= 1.5f)
    f.p2 = PV(cands, 0, 1, 6);
  const int s = GetBehaviorStat_U(cands, 0, 0, nullptr);
  if (s != 0) {
    // Height difference of prediction 3.
    const double g = fabs(c0.dpred[3 * 3 + 2]);
    double h = sb[1] == 1 ? 0.2 : 0.5;
    if (s != 1) {
      // With byte 1 not equal to 1 and sir 0.9, h is 0.5 * 0.9 = 0.45, so a dfloat of 0.45 or more
      // asks for the prediction. A g of 2.85 gives gg = 0.75; a missing height, at 1000, gives the
      // cap of 0.95.
      h = std::clamp(h * c0.sir, 0.2, 1.0);
      const double gg = std::clamp(g / 3.8, 0.5, 0.95);
      if (h <= c0.dfloat || c0.sir <= gg || (c0.rmscode >= 1.0f && c0.codebadfr >= 0.5f && c0.msavgn >= 100.0f))
        f.p3 = PV(cands, 0, 1, 6);
    }
  }
  return f;
}

// Rule 150: the strong fix on candidate 0.
bool rule150(ArContext *ctx, const fixopt *fopt, const AlterInfo *alt, ArCand *cands, Armidinfo *mid, ddobs *dd,
             ArCtrl *ctrl, const double *candints, const double *fixb, ftrprocinfo *info, int lvl,
             const PredFlags &pf) {
  ArCand &c0 = cands[0];
  const bool holds_rmsphw = best_of(alt, kQRmsphw).index == 0 || second_of(alt, kQRmsphw).index == 0;
  // Level 2 and above waives the sigratio threshold. The other conditions hold at every level.
  if (!(lvl >= 1 && ar_switch(4) && c0.ambq == 0 && c0.dref < fopt->drefthr && ctx->psucc > fopt->psthr &&
        (lvl >= 2 || ctx->sigratio > fopt->sigthr) && holds_rmsphw && c0.fr25 >= fopt->fr25thr))
    return false;
  bool ok = ctx->ardop < fopt->dopthr && pf.p1 && pf.p2;
  // Pairs of switch number and ARMiscChk number. A switched-off check counts as passed, and after
  // the first failure no further check runs.
  const int checks[4][2] = {{5, 1}, {6, 2}, {7, 39}, {8, 41}};
  for (const auto &ch : checks)
    if (ok && ar_switch(ch[0])) ok = ARMiscChk(ctx, nullptr, alt, cands, 0, ch[1]) != 0;
  if (ok && ar_switch(9)) {
    double pos[3] = {0, 0, 0}, trop = 0.0;
    if (ctrl->ftropt) getderivedtrop(ctrl->ftropt->tropopt, ctx, fixb, &trop);
    const int r = evaluatebxa_once(ctrl, ctx, candints, fixb, dd, pos, info, trop);
    // Stays at 1000 unless evaluatebxa_once returns 1, so a missing position can't pass as a close
    // one in the switch 10 test.
    double d = 1000.0;
    if (r == -1) {
      if (info) info->failbits |= 0x200000u;
    } else if (r == 1) {
      d = distance3(pos, c0.fixpos);
    }
    // Stored before the subset test, which receives the candidate record.
    c0.dbxa = static_cast<float>(d);
    ok = validation_checks().subset(ctrl, mid, dd, ctx, candints, nullptr, nullptr, c0.fixpos, 0, &c0, info) != 0;
  }
  // One of the three is enough. When dbxa is 1000, subsetchk or fr25 has to carry the fix.
  if (ok && ar_switch(10)) ok = c0.dbxa <= 0.1f || c0.subsetchk <= 0.03f || c0.fr25 >= 0.9f;
  return ok && chkFixDopPredict(ctx, ctrl, cands, 0);
}

// Jump against the last fix (step 5's search).
bool jump_found(const ArContext *ctx, const ArCtrl *ctrl, const ArCand *cands, const Family1History &h, int lvl) {
  const ArCand &c0 = cands[0];
  // With 12 strong satellites the limit is 3.96, so 4 bad ones count as a jump and 3 do not. With
  // none strong, a single bad one is enough.
  if (c0.nstrongbad > 0.33 * c0.nstrong) return true;
  const double bl = baseline_ex(ctrl->pos, c0.fixpos, nullptr);
  // Without an unbroken fix run there is no baseline to compare, so the fix is judged by its
  // distance from ctrl->pos, its phase residual and its rivals. A rival has to have passed the
  // screen and be better by more than 0.05 in sir or by at least two bad satellites.
  if (h.nfixrun == 0 || h.nmissrun != 0) {
    if (bl > 5.0 || c0.rmsph > 0.1f) return true;
    for (int k = 1; k < ctx->ncand; k++)
      if (cands[k].rough && (c0.sir + 0.05f < cands[k].sir || cands[k].nstrongbad < c0.nstrongbad - 1))
        return true;
    return false;
  }
  // If an axis of prediction 5 is missing, only the displacement test is skipped; the baseline
  // comparison below still applies.
  bool missing = false;
  for (int j = 0; j < 3; j++) missing = missing || fabs(c0.dpred[15 + j] - kNoPred) < 1e-6;
  if (!missing) {
    const double n5 = sqrt(static_cast<double>(c0.dpred[15]) * c0.dpred[15] +
                           static_cast<double>(c0.dpred[16]) * c0.dpred[16] +
                           static_cast<double>(c0.dpred[17]) * c0.dpred[17]);
    // Levels 2 and 3 get the tighter limits, 0.08 here and 0.075 for the baseline change. A jump
    // found there costs the candidate its high level.
    if (n5 > (lvl <= 1 ? 0.12 : 0.08)) return true;
  }
  return fabs(bl - h.baselen) > (lvl <= 1 ? 0.1 : 0.075);
}

// Closing candidate test of step 5 on candidate k.
bool closing_test(const ArContext *ctx, const ArCtrl *ctrl, const ArCand *cands, int k) {
  const ArCand &c = cands[k];
  // The level 2 prediction is needed only when all three indicators are weak; the DOP check
  // applies in either case.
  if (c.fr25 < 0.95f && c.fr10 < 0.8f && c.rmscode > 0.5f && !PV(cands, k, 2, 6)) return false;
  return chkFixDopPredict(ctx, ctrl, cands, k) != 0;
}

// Step 5 for a pending decision after the jump search.
Decision pending_rules(const ArContext *ctx, const ArCtrl *ctrl, const ArCand *cands, const PredFlags &pf, int lvl,
                       float rscore, uint8_t rsub, const Family1History &h) {
  // Level 0 is refused outright, while level 3 skips the thresholds and goes straight to the
  // closing test.
  if (lvl == 0) return Decision::refused;
  if (lvl != 3) {
    const ArCand &c0 = cands[0];
    // Both thresholds in single precision as the tuning was written.
    const float m = rscore * 0.01f;
    // A higher rscore lowers both thresholds: 60 gives 0.65 - 0.6 + 0.6 = 0.65 here and 0.6 - 0.6
    // + 0.9 = 0.9 below, while 0 puts both at their cap of 1.
    const float thr1 = std::clamp(0.65f - m + 0.6f, 0.5f, 1.0f);
    const float thr2 = std::min(0.6f - m + 0.9f, 1.0f);
    const float t = c0.fr25, p = ctx->psucc;
    // -1 means that no prediction is asked for, and then the rmscode limit of 3 is not applied
    // either. Only level 2 with both flags set gets this waiver.
    int level = -1;
    if (t <= thr1) {
      if (!(t > 0.5f && p > 0.8f)) return Decision::refused;
      level = 0;
    } else if (p > thr2) {
      if (!(pf.p1 && pf.p2 && lvl == 2)) level = rsub;
    } else if (lvl <= 1 && abs(h.typerun) > 5) {
      level = rsub;
    } else if (t > 0.5f && p > 0.8f) {
      level = 0;
    } else {
      return Decision::refused;
    }
    if (level >= 0 && !(PV(cands, 0, static_cast<uint8_t>(level), 6) && c0.rmscode < 3.0f)) return Decision::refused;
  }
  return closing_test(ctx, ctrl, cands, 0) ? Decision::accepted : Decision::refused;
}

void running_maxima(ArContext *ctx, const ArCand *cands) {
  // Covers every candidate, whatever the decision. sirsnap is not refreshed here, so the
  // comparison in closing_steps uses an earlier snapshot.
  for (int i = 0; i < ctx->ncand; i++) {
    const ArCand &c = cands[i];
    if (c.sir > ctx->sirmax) {
      ctx->sirmax = c.sir;
      for (int j = 0; j < 3; j++) ctx->sirmaxpos[j] = c.fixpos[j];
    }
    if (c.sir > ctx->score1) {
      ctx->score1 = c.sir;
      for (int j = 0; j < 3; j++) ctx->score1pos[j] = c.fixpos[j];
    }
  }
}

// Steps 8 to 12 of the chain on an accepted or refused decision: 1 accepted with candidate *k.
int closing_steps(ArContext *ctx, const AlterInfo *alt, ArCand *cands, ddobs *dd, ArCtrl *ctrl,
                  const double *candints, const SolarBytes &sb, Decision dec, int *kk) {
  int k = *kk;
  if (dec != Decision::accepted) {
    // A refusal is not final: the history rule may still accept and may move to another candidate,
    // but its choice then has to pass the extra refusals below.
    if (!ar_switch(14)) return 0;
    int32_t isel = k;
    if (validation_checks().history(ctrl, ctx, nullptr, alt, cands, &isel, candints, dd) == 0) return 0;
    // The index comes back from a replaceable hook, so it is checked before it is used on cands.
    if (isel < 0 || isel >= ctx->ncand) return 0;
    k = isel;
    const ArCand &c = cands[k];
    if (sb[1] == 3) {
      if (ar_switch(15) && c.fr25ng < 0.7f && c.fr25 < 0.7f && deviates(c, 5)) return 0;
      if (ar_switch(16) && c.fr25ng < 0.75f && c.fr25 < 0.75f && (c.ambq != 0 || horizontal_dominates(c))) return 0;
    }
    // nstrong is tested for zero before the division. With 30 strong satellites the float distance
    // has to exceed 3 / 30 = 0.1 for this refusal.
    if ((ctx->ratio < 1.5f || k != 0) && c.fr25 < 0.95f && c.nstrongbad != 0 && c.nstrong != 0 && c.dfloat > 0.05f &&
        c.dfloat > 3.0 / c.nstrong && (c.ambq != 0 || ((k != 0 || ctx->ratio < 1.25f) && c.nstrong > 25)))
      return 0;
    // Replaces any code the history rule left, and only after its candidate has survived the
    // refusals above.
    ctx->fixcode = 153;
  }
  // Bound again because the history rule may have changed k.
  const ArCand &c = cands[k];
  // This group applies when the horizontal geometry is weak and worse than the vertical, or when
  // the float offset is mainly horizontal.
  if (ar_switch(17) && ((hypot(ctx->edop, ctx->ndop) > 1.5 && hypot(ctx->edop, ctx->ndop) > ctx->vdop) ||
                        horizontal_dominates(c))) {
    if (sb[2] > 10 && c.dfloat > 0.08f && c.predmiss == 0 &&
        (c.fr25 >= 0.95f ? c.dfloat > 0.18f : (c.dfloat > 0.18f || c.fr25ng < 0.95f)) && c.nstrongbad != 0 &&
        deviates(c, 4))
      return 0;
    // Either of the selectors 2 and 4 is enough to keep the fix.
    if ((c.nstrong == 0 || c.nstrongbad > 0.15 * c.nstrong) && c.fr25 < 0.8f && c.fr25ng < 0.8f &&
        !PV(cands, k, 0, 2) && !PV(cands, k, 0, 4))
      return 0;
    // The allowed distance shrinks with fr25: 0.8 allows 0.16. A sirsnap of zero means there is
    // nothing to compare with, so the test is skipped.
    if (ctx->sirsnap > 0.0f && distance3(c.fixpos, ctx->sirsnappos) > c.fr25 * 0.2) return 0;
    if (ctx->ardop > 2.5f && ctx->ratio < 1.5f && c.dfloat > 0.5f && c.fr25 < 0.95f) return 0;
  }
  if (ar_switch(18) && (sb[1] == 1 || sb[1] == 2) && (sb[5] == 2 || sb[5] == 3) && c.fr25 < 0.75f && deviates(c, 5))
    return 0;
  if (ctx->ardop > 5.0f && 3.0f * ctx->vdop < ctx->hdop && (k != 0 || ctx->ratio < 2.0f) && c.fr25 < 0.85f &&
      c.fr10 < 0.5f && c.nbigdiff > 0 && c.ambq != 0) {
    // Byte 2 below 6 requires selector 5 at level 1; from 6 on, either of the selectors 3 and 4 at
    // level 0 will do.
    const bool pass = sb[2] < 6 ? PV(cands, k, 1, 5) != 0 : (PV(cands, k, 0, 3) || PV(cands, k, 0, 4));
    if (!pass) return 0;
  }
  if ((ctx->ardop > 5.0f && ctx->hdop > 4.5f) || (ctx->hdop > 3.0f && 3.0f * ctx->vdop < ctx->hdop)) {
    // Candidate 0 with a ratio of 3 or more and no bad satellite passes this line whatever its
    // fr25. The next line is stricter when hdop exceeds vdop and wants both a clean count and fr25
    // of at least 0.95.
    if ((k != 0 || ctx->ratio < 3.0f || c.nstrongbad != 0) && c.fr25 < 0.95f) return 0;
    if (ctx->hdop > ctx->vdop && (c.nstrongbad != 0 || c.fr25 < 0.95f)) return 0;
  }
  const auto &chk = validation_checks();
  // The hooks run in order, and each one only if the last passed.
  int r = chk.tdfx(ctrl, ctx, nullptr, cands, k);
  if (r) r = chk.dpp(ctrl, ctx, nullptr, cands, k);
  if (r && ar_switch(46)) r = chk.weakdop(ctrl, ctx, nullptr, cands, k);
  *kk = k;
  return r ? 1 : 0;
}

int vktarn_chain(ArContext *ctx, const fixopt *fopt, const AlterInfo *alt, ArCand *cands, Armidinfo *mid,
                 ddobs *dd, ArCtrl *ctrl, const double *candints, const double *fixb, int32_t *best,
                 ftrprocinfo *info) {
  const SolarBytes sb(ctrl);
  const Family1History h(ctx->hist);
  float rscore = 0.0f;
  uint8_t rsub = 0;
  // rsub is the level later prediction checks are asked at, and rscore sets the thresholds in
  // pending_rules.
  int lvl = getratiolevel(ctx, nullptr, cands, 0, &rscore, &rsub);
  const PredFlags pf = prediction_flags(ctx, fopt, sb, cands);

  Decision dec = Decision::pending;
  if (rule150(ctx, fopt, alt, cands, mid, dd, ctrl, candints, fixb, info, lvl, pf)) {
    dec = Decision::accepted;
    ctx->fixcode = 150;
  } else {
    const ArCand &c0 = cands[0];
    // Rule 151 does without the prediction flags and the extra checks of rule 150, but demands
    // level 2 and a nearly complete fr10.
    if (lvl >= 2 && ar_switch(11) && c0.ambq == 0 && c0.dref < fopt->drefthr && c0.fr10 > 0.999f &&
        (c0.dfloat < 0.2f || c0.rmscode < 0.5f)) {
      dec = Decision::accepted;
      ctx->fixcode = 151;
    }
  }

  // Remembered because dec changes below, while the prediction step still treats rule 150 and 151
  // fixes differently.
  const bool was_pending = dec == Decision::pending;
  bool jump = false;
  if (!ar_switch(12)) {
    // With switch 12 off nothing settles a pending decision, so it becomes a refusal that only the
    // history rule can turn.
    if (was_pending) dec = Decision::refused;
  } else {
    if (!(lvl <= 1 && was_pending && rsub != 2)) jump = jump_found(ctx, ctrl, cands, h, lvl);
    if (jump) {
      // After a jump the waivers of levels 2 and 3 no longer apply, and rsub = 1 sets the level of
      // the prediction checks here and in the next step.
      lvl = 1;
      rsub = 1;
    }
    if (was_pending) {
      dec = pending_rules(ctx, ctrl, cands, pf, lvl, rscore, rsub, h);
      if (dec == Decision::accepted) ctx->fixcode = 152;
    }
  }

  running_maxima(ctx, cands);

  int k = 0;
  if (dec == Decision::accepted && ar_switch(13)) {
    const double dt = fabs(timediff(dd->time, dd->timeb));
    const ArCand &c = cands[k];
    // With p3 failed or base data older than 30 s the prediction must confirm the fix, even if one
    // of its axes is missing. The last branch, in contrast, skips an incomplete prediction.
    if (pf.p3 == 0 || dt > 30.0) {
      if (!PV(cands, k, rsub, 6)) dec = Decision::refused;
    } else if (was_pending && !jump &&
               (ctx->ratio >= 10.0f || ctx->sigratio >= 3.0f || c.fr10 >= 0.8f || c.rmscode <= 0.5f ||
                c.fr25 >= 0.95f || c.nstrongbad <= 2)) {
      // A pending fix with one strong indicator only has to lie within 5.0 of ctrl->pos.
      if (distance3(ctrl->pos, c.fixpos) > 5.0) dec = Decision::refused;
    } else if (whole_prediction(c) && !PV(cands, k, 2, 6)) {
      dec = Decision::refused;
    }
  }

  // *best is written only on acceptance; after a refusal the caller's value is unchanged.
  if (!closing_steps(ctx, alt, cands, dd, ctrl, candints, sb, dec, &k)) return 0;
  *best = k;
  return 1;
}

}  // namespace

extern "C" {

int chkFixDopPredict(const ArContext *ctx, const ArCtrl *ctrl, const ArCand *cands, int k) {
  if (!ctx || !cands || k < 0 || k >= ctx->ncand) return 0;
  const SolarBytes sb(ctrl);
  const ArCand &c = cands[k];
  // A weak east or north geometry needs the prediction's support unless fr25 or fr10 is high.
  if ((ctx->edop > 2.0f || ctx->ndop > 2.0f) && c.fr25 < 0.99f && c.fr10 < 0.85f &&
      !PV(cands, k, sb[2] == 0 ? 1 : 0, 5))
    return 0;
  // Passes unless the horizontal DOP is clearly the worse one: vdop 2 lets hdop up to 3 through.
  if (1.5f * ctx->vdop >= ctx->hdop) return 1;
  if (sb[2] >= 19 && sb[5] == 3 && c.nstrong >= 46 && c.codebadfr < 0.15f && c.sigfrac > 0.85f &&
      c.rmscode < 0.52f && c.fr25 < 0.85f && c.fr10 < 0.6f && c.nstrongbad >= 6)
    return PV(cands, k, 0, 6) ? 1 : 0;
  return 1;
}

int vktarn(ArContext *ctx, const fixopt *fopt, const AlterInfo *alt, ArCand *cands, Armidinfo *mid, ddobs *dd,
           ArCtrl *ctrl, const double *candints, const double *fixb, int nb, int32_t *best, ftrprocinfo *info,
           const void *ruleword, nvxlib_ekf_state *ekf) {
  (void)ruleword;
  (void)ekf;
  // The chain reads ctrl and dd without further tests, so both are required here. fixb may be
  // null, but when given it needs at least 3 values.
  if (!ctx || !fopt || !alt || !cands || !dd || !ctrl || !best || ctx->ncand < 1 || (fixb && nb < 3)) return 0;
  // The code speaks for this validation alone; a rule that accepted provisionally leaves its code
  // behind when a later step refuses, as the history rule's 11 or 12 does.
  ctx->fixcode = 0;
  return vktarn_chain(ctx, fopt, alt, cands, mid, dd, ctrl, candints, fixb, best, info);
}

int vktarenw(ArContext *ctx, const ArCtrl *ctrl, const fixopt *fopt, const AlterInfo *alt, ArCand *cands,
             int32_t *best) {
  if (!ctx || !fopt || !alt || !cands || !best || ctx->ncand < 1) return 0;
  // Cleared before the option bit is read, so a switched-off family reports no old code.
  ctx->fixcode = 0;
  if (ctrl && ctrl->ftropt && (ctrl->ftropt->arsw & 0x10)) return 0;
  const ArCand &c0 = cands[0];
  const int lvl = getratiolevel(ctx, nullptr, cands, 0, nullptr, nullptr);
  auto accept = [&](int j, uint8_t code) {
    *best = j;
    ctx->fixcode = code;
    return 1;
  };
  const ArBestEntry &bm = best_of(alt, kQMsavgnw), &sm = second_of(alt, kQMsavgnw);
  const ArBestEntry &bc = best_of(alt, kQRmscode), &sc = second_of(alt, kQRmscode);
  if (lvl != 0 && c0.ambq != 2 &&
      (ctx->psucc > fopt->nwpsthr || (best_of(alt, kQRmsphw).index == 0 && ctx->sigratio > fopt->nwsigthr) ||
       c0.fr03 >= fopt->nwfr03thr || c0.fr25 >= fopt->nwfr25thr)) {
    // The better the level, the smaller the sum required: 0.5 + 0.8 = 1.3 is enough at level 2 but
    // not at level 1, where candidate 0 then needs a, b and c together.
    const double thr = lvl == 3 ? 1.0 : (lvl == 2 ? 1.25 : 1.5);
    const bool a = best_of(alt, kQFr03).index == 0 || best_of(alt, kQFr03).valid == 0;
    // A rival that leads by less than 0.1 is not held against candidate 0.
    const bool b = bm.index == 0 || sm.value - bm.value < 0.1f;
    const bool c = bc.index == 0 || sc.value - bc.value < 0.05f;
    if (c0.fr10 + c0.fr25 > thr || (a && b && c)) return accept(0, 1);
  }
  // j may be 0 again, which gives candidate 0 a second route under codes 2 and 3.
  const int j = bm.index;
  if (j >= ctx->ncand) return 0;
  const ArCand &cj = cands[j];
  if (cj.ambq != 0 || cj.fr25 < fopt->nwfr25thr || (bc.index != j && sc.value - bc.value >= 0.05f)) return 0;
  // A best value of zero or less is accepted before the division. Otherwise the second must be
  // more than twice the best: 0.9 against 0.4 gives 2.25 and passes.
  if (bm.value <= 0.0f || sm.value / bm.value > 2.0f) return accept(j, 2);
  int ismall = -1, isecond = -1;
  for (int i = 0; i < ctx->ncand; i++) {
    // Only a strictly smaller value replaces; the old smallest becomes the second.
    if (ismall < 0 || cands[i].dfloat < cands[ismall].dfloat) {
      isecond = ismall;
      ismall = i;
    }
  }
  if (ismall == j && isecond >= 0 && cands[isecond].dfloat - cands[ismall].dfloat > 0.5f) return accept(j, 3);
  return 0;
}

}  // extern "C"
