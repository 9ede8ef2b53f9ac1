/*
 * Ranks the integer candidates of an evaluation and derives ratios and a score from them.
 * InitAlterInfo has to prepare the slots before GetAlterinfo feeds each candidate through them,
 * and GetSigratio then reads the two slots of quantity 0. GetSumIntRatio writes sir, which is
 * quantity 22 of that comparison, so it has to run before GetAlterinfo for the new value to take
 * part. getxpro only reads fields that are already filled.
 */
#include "ambiguity/partition/cand_summary.h"

#include <math.h>

#include <algorithm>

namespace {

constexpr int kLargestFrom = 18;
constexpr float kSmallStart = 1000000.0f;

// The candidate member compared by quantity q.
float quantity(const ArCand &c, int q, bool second) {
  switch (q) {
    case 0: return c.rmsphw;
    case 1: return c.rmsph;
    case 2: return c.normpa;
    case 3: return c.msavgnw;
    case 4: return c.gfrms;
    case 5: return c.gfmax;
    case 6: return c.rmsw;
    case 7: return c.rmscode;
    case 8: return c.normpa2;
    case 9: return c.ifsig;
    case 10: return c.ifrms;
    case 11: return c.fracms;
    case 12: return c.dbxa;
    case 13: return c.sumres;
    case 14: return c.cmpa;
    case 15: return c.cmpb;
    case 16: return c.rmslisted;
    case 17: return second ? c.dfloat2b : c.dfloat;
    case 18: return c.fr03;
    case 19: return c.fr25;
    case 20: return c.fr25b;
    case 21: return c.fracok;
    case 22: return c.sir;
    case 23: return c.candratio;
    case 24: return c.fr10;
    case 25: return c.fr10b;
    case 26: return c.fr25ng;
    case 27: return c.fr25bng;
    case 28: return c.fr10ng;
    default: return c.fr10bng;
  }
}

double cap1(double x) { return x < 1.0 ? x : 1.0; }

}  // namespace

extern "C" {

int InitAlterInfo(AlterInfo *alt) {
  if (!alt) return 0;
  for (int s = 0; s < 2 * NVX_ALTER_NQ; s++)
    alt->slot[s] = ArBestEntry{s < 2 * kLargestFrom ? kSmallStart : 0.0f, 0, 0};
  return 1;
}

int EndAlterInfo(AlterInfo *alt) { return alt ? 1 : 0; }

int GetAlterinfo(const ArContext *ctx, const ArCand *cands, AlterInfo *alt, uint8_t flag2) {
  if (!ctx || !cands || !alt) return 1;
  const bool second = flag2 == 1 && ctx->armode == 2;
  // The candidate number travels as a byte, so numbers stay distinct only up to 256 candidates.
  for (int i = 0; i < ctx->ncand; i++)
    for (int q = 0; q < NVX_ALTER_NQ; q++)
      getvisubvi(&alt->slot[2 * q], &alt->slot[2 * q + 1], static_cast<uint8_t>(i), q >= kLargestFrom,
                 quantity(cands[i], q, second));
  return 1;
}

int GetSumIntRatio(const ArContext *ctx, uint8_t flag2, ArCand *cands) {
  if (!ctx || !cands) return 1;
  // With flag2 at 1 in AR mode 2 each selected ambiguity counts twice: nsel 6 gives 12.
  const int n = ctx->nsel * (flag2 == 1 && ctx->armode == 2 ? 2 : 1);
  for (int i = 0; i < ctx->ncand; i++) {
    ArCand &c = cands[i];
    c.nsir = n + c.nambc + c.nambb + c.nfather;
    // The shares are floats of whole counts: a small allowance keeps 5/6 x 6 from cutting to 4.
    const double w = static_cast<double>(c.fr25) * c.nambc + static_cast<double>(c.fr25b) * c.nambb +
                     static_cast<double>(c.fracok) * c.nfather + c.ngoodq;
    // With n = 4, ngoodq = 4, nambc = 6, fr25 = 5/6 and the other counts 0, w is 9 and nsir 10, so
    // sir is 0.9. No counts at all give 0 instead of a division by zero.
    c.sir = c.nsir > 0 ? static_cast<float>(trunc(w + 1e-4) / c.nsir) : 0.0f;
  }
  return 1;
}

int GetSigratio(ArContext *ctx, const AlterInfo *alt) {
  if (!ctx || !alt) return 1;
  ctx->sigratio = 999.0f;
  // A best of 0.004 and a second of 0.010 give 2.5; the test also keeps a zero best out of the
  // division.
  if (alt->slot[0].value > 0.0f) ctx->sigratio = alt->slot[1].value / alt->slot[0].value;
  return 1;
}

double getxpro(const ArContext *ctx, const ArContext *ctx2, const ArCand *cands, int k) {
  if (!ctx || !cands || k < 0) return 0.0;
  const ArCand &c = cands[k];
  // The ratio term is granted to candidate 0 alone and is full from a ratio of 3 upward.
  const double r = k == 0 ? cap1(ctx->ratio / 3.0) : 0.0;
  const double g = ctx2 ? 0.02 * ctx2->psucc : 0.0;
  // The weights add up to 1: 4 x 0.05 for the capped terms, 0.02 for the companion, 0.5, 0.08, and
  // 2 x 0.1 for the two shares. Changing one weight therefore shifts the scale of the score unless
  // another makes up for it.
  const double x = 0.05 * (r + cap1(c.candratio / 3.0) + cap1(ctx->nsel / 14.0) + cap1(c.nambc / 22.0)) + g +
                   0.5 * c.prob + 0.08 * ctx->psucc + 0.1 * (static_cast<double>(c.fr25) + c.fr25b);
  return std::clamp(x, 0.0, 1.0);
}

}  // extern "C"
