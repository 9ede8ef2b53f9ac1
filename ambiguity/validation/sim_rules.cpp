// The time-differenced filter's acceptance of candidate 0: the simplified rule sets of the three
// ambiguity families, judged against the simplified prediction checks and the TDF solution.
#include <math.h>

#include <algorithm>

#include "ambiguity/checks/plausibility.h"
#include "ambiguity/history/predict_valid.h"
#include "ambiguity/validation/validation.h"

namespace {

// Prediction checks of candidate 0: S over a prediction mask, X on the up axis.
struct Pred {
  // Borrowed pointer: a Pred must not outlive the candidate array it points into. The validators
  // build one on the stack for a single call.
  const ArCand *c;
  int S(uint8_t set, uint8_t level, uint8_t mask) const { return GetPredictValid_SIM(c, set, level, mask); }
  int X(uint8_t set, uint8_t level, uint8_t mask) const { return GetPredictValid_ENUX_SIM(c, set, level, mask, 2); }
};

// Geometry terms of the simplified rules: J the vertical over horizontal DOP, K the TDF distance
// limit, d the distance of the fix from the TDF solution.
struct TdfTerms {
  // These defaults stand when there is no TDF control: d = 1e9 exceeds the largest K of 0.2, so a
  // missing TDF solution fails each distance test without a null check there.
  double J = 1.0, K = 0.2, d = 1e9;
  bool good = false;  // TDF value below 10 with a count above 3
  TdfTerms(const ArContext *ctx, const ArTdfCtrl *tdf, const ArCand &c) {
    const double hz = hypot(ctx->edop, ctx->ndop);
    // A zero horizontal DOP gives the neutral ratio 1 instead of a division by zero.
    J = hz > 0.0 ? ctx->vdop / hz : 1.0;
    // The limit shrinks with the DOP ratio: J = 0.5 gives 0.1, J of 1 or more stays at 0.2, and J
    // of 0.15 or less stops at 0.03.
    K = std::clamp(0.2 * J, 0.03, 0.2);
    if (tdf) {
      const double dx[3] = {c.fixpos[0] - tdf->pos[0], c.fixpos[1] - tdf->pos[1], c.fixpos[2] - tdf->pos[2]};
      d = sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
      // The valid byte is not looked at here, so a rule that relies on d or good has to pair it
      // with tdf_valid.
      good = tdf->value < 10.0 && tdf->count > 3;
    }
  }
};

bool horizontal_dominates(const ArCand &c) { return hypot(c.enufloat[0], c.enufloat[1]) > fabs(c.enufloat[2]); }

// Closing tests of a taken candidate; set is the prediction set of the DOP-ratio test.
bool closing_sim(const ArContext *ctx, const ArCand &c, const Pred &p, const TdfTerms &t, uint8_t set) {
  // Each test here can only refuse. The prediction check comes last in the condition, so it runs
  // just for weak geometry and can rescue the candidate.
  if (t.J < 0.8 && ctx->ardop > 5.0f && c.fr10 < 0.85f && (ctx->edop > 2.0f || ctx->ndop > 2.0f) && !p.S(set, 1, 32))
    return false;
  // Strong ambiguities excuse the candidate when few are bad: with nstrong = 30 the limit is 4.5,
  // so 4 bad ones pass and 5 do not. With none counted there is no excuse.
  if (ctx->ardop > 5.0f && c.fr25 < 0.85f && c.rmscode > 2.0f && !(c.nstrong != 0 && c.nstrongbad <= 0.15 * c.nstrong))
    return false;
  // Asks prediction set 1 whatever set the caller passed.
  if (ctx->nsel <= 6 && c.fr25 < 0.95f && c.rmscode > 2.0f && !p.S(1, 0, 31)) return false;
  return true;
}

bool tdf_valid(const ArTdfCtrl *tdf) { return tdf && tdf->valid == 1; }

// Steps 1 to 4 of the family-1 rules.
bool family1_taken(const ArContext *ctx, const ArTdfCtrl *tdf, const fixopt *fopt, const AlterInfo *alt,
                   const ArCand *cands, const Pred &p) {
  const ArCand &c = cands[0];
  // The ARMiscChk calls stand last so that they run only once the cheap thresholds hold. A failure
  // here is not final; the steps below still judge the candidate.
  if (ctx->ratio > fopt->ratiothr && c.ambq == 0 && c.fr10 > 0.9f && ctx->psucc > fopt->psthr &&
      alt->slot[0].index == 0 && ctx->sigratio > fopt->sigthr && c.fr25 >= fopt->fr25thr &&
      ctx->ardop < fopt->dopthr && ARMiscChk(ctx, nullptr, alt, cands, 0, 1) &&
      ARMiscChk(ctx, nullptr, alt, cands, 0, 2) && ARMiscChk(ctx, nullptr, alt, cands, 0, 41))
    return true;
  // Returns either way, so a candidate this high in fr10 never reaches the later steps. The dfloat
  // limit grows with nsel: 6 gives 0.7, and from 9 on it stays at 1.0.
  if (c.fr10 > 0.999f)
    return (c.dfloat < std::min(0.5 + 0.1 * (ctx->nsel - 4), 1.0) && ctx->psucc > 0.9f) || p.S(0, 1, 31);
  if (c.fr10 > 0.8f) return p.S(0, 0, 31);
  // Better geometry asks for a higher prediction level: ardop 3.0 gives 2, 4.0 gives 1 and 6.0
  // gives 0.
  const uint8_t L = ctx->ardop < 3.5f ? 2 : (ctx->ardop < 5.5f ? 1 : 0);
  return tdf && tdf->count >= 3 && c.dfloat < 0.05f && c.ambq == 0 &&
         ((c.fr10 > 0.5f && c.histchg < 0.01f) || c.fr10 > 0.9f) && ctx->ratio > fopt->ratiothr && p.S(0, L, 31);
}

// Steps 6 and 7 of the family-1 rules: the TDF solution test, then the geometry test.
bool family1_by_tdf(const ArContext *ctx, const ArTdfCtrl *tdf, const ArCand &c, const Pred &p, const TdfTerms &t) {
  // The distance limit K is required in any case; the last group then needs one more support. At
  // fr25 of 0.9 or less the prediction mask drops bit 8 (31 becomes 23).
  if (ctx->ratio > 1.5f && c.fr25 > 0.8f && tdf_valid(tdf) && c.dfloat < 0.2f &&
      (t.good || ctx->ardop < 4.0f || c.fr10 > 0.6f) && t.d < t.K &&
      (t.good || (t.J > 1.2 && c.nambc > 20 && c.fr25 < 2.0f * c.fr10) || p.S(0, 2, c.fr25 > 0.9f ? 31 : 23)))
    return true;
  // Besides judging the solution, tdf_valid here guarantees a non-null tdf for the flag read
  // below.
  if (!(ctx->nsel >= 7 && c.ambq == 0 && c.fr25 > 0.6f && tdf_valid(tdf) && fabsf(c.enufloat[0]) < 0.2f &&
        fabsf(c.enufloat[1]) < 0.2f && fabsf(c.enufloat[2]) < 0.4f && (t.good || ctx->ardop < 8.0f || c.fr10 > 0.3f)))
    return false;
  if (!tdf->flag) return t.d < t.K;
  if (c.fr25 <= 0.8f && ctx->ratio <= 1.8f) return false;
  // With the horizontal part dominant, a fixed 0.1 m replaces K, and fr25 and the ratio must both
  // be high, where the line above was content with one of them.
  if (hypot(ctx->edop, ctx->ndop) > ctx->vdop || horizontal_dominates(c))
    return c.fr25 > 0.8f && t.d < 0.1 && ctx->ratio > 1.8f;
  return t.d < t.K;
}

}  // namespace

extern "C" {

int vktarenw_sim(const ArContext *ctx, const ArTdfCtrl *tdf, const fixopt *fopt, const void *unused,
                 const ArCand *cands, const void *unused2) {
  (void)tdf;
  (void)fopt;
  (void)unused;
  (void)unused2;
  if (!ctx || !cands || ctx->ncand < 1) return 0;
  const ArCand &c = cands[0];
  // The second alternative ignores ratio and ambq. Its dfloat limit is 2.4 for nsel = 8 and stays
  // at 3.0 from nsel = 14 on.
  return ((ctx->ratio > 1.5f && c.ambq == 0) ||
          (c.fr10 > 0.999f && c.dfloat < std::min(2.0 + 0.1 * (ctx->nsel - 4), 3.0)))
             ? 1
             : 0;
}

// Runs the family-1 steps first and gives a candidate they refuse a second chance through the TDF
// solution. Both ways then face the history limit and the closing tests. tdf may be null, the
// other tested pointers may not.
int vktarn_sim(const ArContext *ctx, const ddobs *dd, const ArTdfCtrl *tdf, const fixopt *fopt, const AlterInfo *alt,
               const ArCand *cands, int32_t *best) {
  (void)dd;
  if (!ctx || !fopt || !alt || !cands || !best || ctx->ncand < 1) return 0;
  const ArCand &c = cands[0];
  const Pred p{&c};
  const TdfTerms t(ctx, tdf, c);
  bool taken = family1_taken(ctx, tdf, fopt, alt, cands, p);
  if (taken && c.fr10 < 0.5f) taken = p.S(0, 2, 31) != 0;
  if (!taken) taken = family1_by_tdf(ctx, tdf, c, p, t);
  if (!taken || c.histchg > 0.1f || !closing_sim(ctx, c, p, t, 0)) return 0;
  *best = 0;
  return 1;
}

// Tries several routes in turn, each only if the earlier ones failed, then tightens a pass with
// further checks. A candidate that still fails gets a last try against the TDF solution, and the
// closing tests apply to either outcome. tdf and main may be null.
int vktarnw_sim(const ArContext *ctx, const ArContext *main, const ArTdfCtrl *tdf, const fixopt *fopt,
                const void *unused, const ArCand *cands, int32_t *best) {
  (void)fopt;
  (void)unused;
  if (!ctx || !cands || !best || ctx->ncand < 1) return 0;
  const ArCand &c = cands[0];
  const Pred p{&c};
  const TdfTerms t(ctx, tdf, c);
  const int nsel = ctx->nsel;
  const int n = tdf ? tdf->nsat : 0;
  // f is the dfloat2b limit, growing with nsel: 4 gives 1.0, 10 gives 1.6, and 14 or more gives
  // 2.0.
  const double f = std::min(0.1 * (nsel - 4) + 1.0, 2.0);
  double h = std::max(1.0 - 0.1 * (nsel - 4), 0.0);
  // g is the share of TDF satellites not selected, and psucc must exceed it: 8 of 20 gives 0.6.
  // Above 10 selected it is 0.
  double g = nsel <= 10 && n > 0 ? 1.0 - static_cast<double>(nsel) / n : 0.0;
  // Without a TDF satellite count both success limits become nearly unreachable, which pushes the
  // decision towards the prediction checks.
  if (n <= 0) h = g = 0.999;
  // A smaller rmscode asks for a higher prediction level, for example 0.4 gives 2.
  const uint8_t L = c.rmscode < 0.3f ? 3 : (c.rmscode < 0.45f ? 2 : (c.rmscode < 0.6f ? 1 : 0));
  const double psm = main ? main->psucc : 0.0;
  const double tdfratio = tdf && tdf->count > 0 ? static_cast<double>(tdf->count2) / tdf->count : 0.0;
  const int count = tdf ? tdf->count : 0;

  bool pass = false;
  if (ctx->ratio > 1.5f && c.candratio > 1.5f && c.ambq == 0) {
    const bool step1 =
        ctx->psucc > g &&
        (c.codebadfr < 0.2f || (ctx->psucc > 0.8f && c.codebadfr < 0.4f && c.fr10 > 0.9f && c.dfloat2b < 0.5f)) &&
        (c.rmscode >= 0.3f
             ? ((c.fr10 > 0.95f && c.fr10b > 0.95f && c.skyel > 0.5f) ||
                (ctx->psucc > 0.95f && c.fr25 > 0.95f && psm > 0.95))
             : (c.fr25 > 0.95f || (c.fr10 > 0.6f && c.skyel > 0.5f) ||
                (c.nstrongbad == 0 && c.nstrong > 5 && tdfratio > 0.4)));
    if (step1) {
      if (nsel <= 6 && f < c.dfloat2b && !(c.fr10 >= 0.9f && c.fr10b >= 0.9f)) {
        pass = p.S(1, L, 31);
      } else if (nsel <= 6 && c.sigfrac < 0.6f && psm < 0.8 && c.fr10 < 0.9f && c.fr10b < 0.9f &&
                 (ctx->ratio < 5.0f || c.candratio < 5.0f)) {
        pass = p.S(1, 1, 31);
      } else if (c.dfloat2b <= 2.0 * f || c.sigfrac >= 0.6f || c.fr10 >= 0.9f) {
        bool larger = false;
        // Other candidates are only compared, never chosen: one with a larger candratio makes
        // candidate 0 need a prediction check if it also has far ambiguities or a large dfloat2a.
        for (int i = 1; i < ctx->ncand; i++) larger = larger || cands[i].candratio > c.candratio;
        if ((c.nbigdiff > 0 || c.dfloat2a > 0.25f) && larger) {
          pass = p.S(1, 1, 31);
        } else if (psm >= h && (psm >= 0.95 || f >= c.dfloat2b)) {
          pass = true;
        } else {
          const uint8_t G = (c.sigfrac > 0.8f && nsel > 10) ? 2 : ((c.sigfrac > 0.6f && nsel > 8) ? 1 : 0);
          pass = p.X(1, G, 31);
        }
      } else {
        pass = p.S(1, 1, 31);
      }
    }
    if (!pass) {
      pass = p.S(1, 1, 31);
      if (!pass) {
        // -1 means no up-axis check, hence a signed type. sigfrac 0.7 with nsel 12 misses level 1
        // for want of satellites and gets level 0.
        const int G = (c.sigfrac > 0.8f && nsel > 20)   ? 2
                      : (c.sigfrac > 0.6f && nsel > 15) ? 1
                      : (c.sigfrac > 0.3f && nsel > 10) ? 0
                                                        : -1;
        if (G >= 0) pass = p.X(1, static_cast<uint8_t>(G), 31);
      }
    }
  }
  if (!pass) {
    if (count > 2 && c.dfloat2b < 0.05f && c.ambq != 2 && ((c.fr10 > 0.5f && c.histchg < 0.01f) || c.fr10 > 0.9f) &&
        c.candratio > 1.5f)
      pass = true;
    else if (c.fr10 > 0.999f && c.fr10b > 0.999f)
      pass = p.S(1, 1, 31) || (c.nambc > 13 && c.candratio > 3.0f && ctx->psucc > 0.6f && f > c.dfloat2b &&
                               (c.sigfrac > 0.6f || c.nambc >= 30));
  }
  if (!pass && (c.sigfrac > 0.6f || c.ambq == 0) && (c.fr10 > 0.8f || c.fr10b > 0.8f)) pass = p.S(1, 0, 31);

  if (pass) {
    // From here on a pass can only be withdrawn. Low fractions or a dfloat2b above f must be made
    // good by the up-axis check at level 2.
    bool ok = (c.fr10 >= 0.5f && c.fr10b >= 0.5f && f >= c.dfloat2b) || p.X(1, 2, 31);
    if (ok && !(c.candratio >= 1.8f || 2.0f * c.candratio >= ctx->ratio || c.dfloat + 0.05f >= c.dfloat2b ||
                c.dfloat2a <= 0.05f))
      ok = p.S(1, 0, 31);
    if (ok && !(c.nstrong < 16 || c.candratio >= 10.0f || c.dfloat2a <= 0.05f || c.fr10 >= 0.9f)) ok = p.S(1, 0, 31);
    if (ok && c.ambq != 0 && !(ctx->ratio > 3.0f && c.candratio > 3.0f)) {
      // The tolerated share of far ambiguities falls as nstrong rises: 50 gives 0.1, 25 or fewer
      // 0.2, 100 or more 0.05.
      const double lim = c.nstrong == 0 ? 0.2 : std::clamp(5.0 / c.nstrong, 0.05, 0.2);
      // With nothing checked, a single far ambiguity counts as a full share and so refuses.
      const double share = c.nchecked > 0 ? static_cast<double>(c.nbigdiff) / c.nchecked : (c.nbigdiff > 0 ? 1.0 : 0.0);
      if (share >= lim) ok = false;
    }
    if (ok && (c.histchg > 0.1f || (count > 2 && f < c.dfloat2b) ||
               (c.fr25 < 0.95f && c.fr25b < 0.95f && c.rmscode > 0.6f && c.ion95 > 0.1f && c.fr25b * c.nambb < 10.0f)))
      ok = false;
    pass = ok;
  }
  if (!pass) {
    // Also reached by candidates refused in the block above. Both alternatives need a valid TDF
    // solution within K and dfloat2b below 0.05; an empty ncheckq skips the quality share,
    // otherwise 9 good of 10 pass and 8 do not.
    pass = (((ctx->ratio > 1.5f || c.candratio > 3.0f) && c.fr25 > 0.8f && tdf_valid(tdf) && c.dfloat2b < 0.05f &&
             c.dfloat2a < 0.2f && t.d < t.K) ||
            (ctx->ratio > 3.0f && c.candratio > 3.0f && tdf_valid(tdf) && c.dfloat2b < 0.05f && c.ambq != 2 &&
             (c.ncheckq == 0 || static_cast<double>(c.ngoodq) / c.ncheckq > 0.8) && t.d < t.K));
    if (pass && ctx->ardop > 5.0f && c.fr25 < 0.95f && c.codebadfr > 0.5f) pass = p.S(1, 0, 31);
  }
  if (!pass || !closing_sim(ctx, c, p, t, 1)) return 0;
  *best = 0;
  return 1;
}

}  // extern "C"
