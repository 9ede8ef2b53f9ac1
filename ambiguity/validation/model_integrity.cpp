// The integrity test with the model probability and the robust error check of an accepted
// wide-lane fix.
#include <math.h>

#include <initializer_list>

#include "ambiguity/checks/plausibility.h"
#include "ambiguity/validation/fix_model.h"
#include "ambiguity/validation/rule_terms.hpp"

namespace {

using namespace orbilink::rules;

// Candidate the integrity test looks at: the highest probability unless candidate 0 is about
// as likely.
int select_by_prob(const ArCand *cands, int n) {
  int j = 0, nrough = 0;
  double hi = -INFINITY, second = -INFINITY;
  for (int i = 0; i < n; i++) {
    const double p = cands[i].prob;
    if (p > hi) {
      second = hi;
      hi = p;
      j = i;
    } else if (p > second) {
      second = p;
    }
    if (cands[i].rough) nrough++;
  }
  const double lead = cands[j].prob - cands[0].prob;
  if (j == 0 || lead < 0.015 || (lead < 0.05 && hi - second < 0.01 && nrough > 0.7 * n)) return 0;
  return j;
}

// Folds every candidate's position into the probability-weighted running mean; the code of c:
// 0 off the mean (or zero probability), 1 first update, 2 consistent.
int update_running_mean(ArContext &x, const ArCand *cands, const ArCand &c) {
  const double p = c.prob;
  if (p <= 0) return 0;
  const bool first = x.mrgcnt < 1;
  if (first)
    for (double &m : x.mrg) m = 0.0;
  const double V0 = x.mrg[3];
  double V = V0;
  for (int i = 0; i < x.ncand; i++) V += cands[i].prob;
  for (int a = 0; a < 3; a++) {
    double s = 0.0;
    for (int i = 0; i < x.ncand; i++) s += cands[i].prob * cands[i].fixpos2[a];
    x.mrg[a] = x.mrg[a] * V0 / V + s / V;
  }
  x.mrg[3] = V;
  x.mrgcnt++;
  const double lim = fmax(0.2 * p * fmax(c.fr25, c.fr25ng), 0.05);
  if (dist3(c.fixpos2, x.mrg) > lim) return 0;
  return first ? 1 : 2;
}

// Bin of v among ascending edges; `n` when v is beyond the last.
int bin_of(double v, const double *edges, int n) {
  for (int i = 0; i < n; i++)
    if (v < edges[i]) return i;
  return n;
}

constexpr double kWeight[7] = {0.1, 0.15, 0.18, 0.2, 0.23, 0.25, 0.3};
constexpr double kMargin[7] = {0.2, 0.18, 0.15, 0.12, 0.1, 0.08, 0.05};

}  // namespace

extern "C" {

int ARIntegrityTest(ArContext *ctx, const ArContext *companion, const fixopt *opt, ArCand *cands, ARModelRec **recs,
                    const AlterInfo *alt, int32_t *isel) {
  (void)opt;
  if (!ctx || !cands || !isel || ctx->ncand < 1) return 0;
  const int n = ctx->ncand;
  const int k = select_by_prob(cands, n);
  *isel = k;
  ArCand &c = cands[k];
  const double p = c.prob, cps = companion ? companion->psucc : 0.0;
  const int code = update_running_mean(*ctx, cands, c);
  c.integ = static_cast<uint8_t>(code);
  if (!c.rough) return 0;
  const ArCand &c0 = cands[0];
  if (k == 0 && p > 0.6 && ctx->ratio > 3 && c.fr25 > 0.85 && c.fr25b > 0.85 && c.candratio > 3 &&
      (ctx->psucc > 0.6 || cps > 0.9) && pv(c, 1, 0, 6) == 1)
    return 1;
  if (p < 0.6 || code != 2 || ctx->ardop > 5) return 0;
  // Neighbours: the candidates about as likely or about as close to the float solution.
  double wn = 0.0, mn[3] = {0, 0, 0};
  for (int i = 0; i < n; i++) {
    const ArCand &q = cands[i];
    if (c0.normpa <= 0 || p - q.prob <= 0.5 || q.normpa / c0.normpa <= 1.5 || ctx->nsel < 5) {
      wn += q.prob;
      for (int a = 0; a < 3; a++) mn[a] += q.prob * q.fixpos2[a];
    }
  }
  if (wn < 0.6) return 0;
  for (double &m : mn) m /= wn;
  if (dist3(mn, c.fixpos2) >= 0.05) return 0;
  // Quality of the chosen candidate.
  const ARModelRec *rec = recs ? recs[k] : nullptr;
  auto Nv = [&](int s) { return rec ? rec->slot[s].norm : 0.0; };
  if (!(k == 0 && ctx->ratio > 1.5 && c0.candratio > 1.5)) {
    if (p <= 0.999 && c.dfloat2b >= 0.5 && c.candratio <= 3 && Nv(6) <= 0.8 && Nv(7) <= 0.8 && c.msavgnw >= 1)
      return 0;
    if (p <= 0.999 && (ctx->psucc <= 0.95 || cps <= 0.95) && c.dfloat2b >= 0.5 && Nv(0) < 0.3 &&
        (c.dfloat2b > 2 || 3 * c.msavgnw < c.dfloat2b))
      return 0;
  }
  if (p <= 0.8 && !(Nv(8) * p > 0.6 && ((c.fr10b * p > 0.6 && c.fr10 * p > 0.6) ||
                                        (c.fr10ng * p > 0.6 && c.fr10bng * p > 0.6))))
    return 0;
  if (!pv(c, 1, 1, 6)) return 0;
  int r = 0;
  for (int t : {44, 35, 42, 45}) {
    r = ARMiscChk(ctx, companion, alt, cands, k, t);
    if (!r) return 0;
  }
  ctx->fixcode = 0;
  return r;
}

int FinRobustErrorFix(const ArContext *ctx, const ArContext *companion, const AlterInfo *alt, const ArCand *cands,
                      int k) {
  (void)companion;
  if (!ctx || !alt || !cands || k < 0 || k >= ctx->ncand) return 0;
  const ArCand &c = cands[k];
  const Alt a{*alt};
  const double ps = ctx->psucc;
  const int n = ctx->ncand, n4 = ctx->nsel - 4;
  // 1: plainly poor on every count.
  if (c.prob < 0.6 && c.fr25 < 0.8 && c.fr25b < 0.8 && c.fr10 < 0.35 && c.fr10b < 0.35 &&
      c.msavgnw > 0.2 * ctx->nsel && c.gfrms > 0.5 && c.nstrongbad >= 4 && c.nstrong != 0 &&
      c.nstrongbad > 0.3 * c.nstrong)
    return 0;
  // 2, 3: kept by the prediction or by a clear wide-lane lead.
  const int pred = pv(c, 1, 0, 6);
  if (pred == 1) return 1;
  if (ps > 0.9 && a.ibest(kMsavgnw) == k && (a.best(kMsavgnw) <= 0 || a.second(kMsavgnw) / a.best(kMsavgnw) > 3))
    return 1;
  // 4: several candidates with strong integer shares at a weak success rate.
  if (c.prob <= 0.999) {
    int n8 = 0, n9 = 0;
    for (int i = 0; i < n; i++) {
      if (cands[i].fr10 > 0.8 || cands[i].fr10ng > 0.8) n8++;
      if (cands[i].fr10 > 0.9 || cands[i].fr10ng > 0.9) n9++;
    }
    if (ps < 0.5 && n8 > 1) return 0;
    if (ps < 0.8 && n9 > 1) return 0;
  }
  // 5: the float-to-fix distance against what the residuals allow.
  if (ctx->fixcode != 7 && ctx->fixcode != 8 && ctx->fixcode != 9) {
    static constexpr double gfrms_edges[7] = {0.2, 0.3, 0.5, 0.6, 0.8, 0.9, 100000};
    static constexpr double gfmax_edges[7] = {0.5, 0.7, 0.9, 1.1, 1.3, 1.5, 100000};
    static constexpr double ratio_edges[7] = {1.2, 1.5, 1.8, 2.0, 2.5, 2.8, 100000};
    const int ia = bin_of(c.gfrms, gfrms_edges, 7), ib = bin_of(c.gfmax, gfmax_edges, 7),
              id = bin_of(c.candratio, ratio_edges, 7);
    const double wa = ia < 7 ? kWeight[ia] : 0.3, wb = ib < 7 ? kWeight[ib] : 0.3, wd = id < 7 ? kMargin[id] : 0.05;
    const int nfix = ctx->hist ? ctx->hist->nfixcnt : 0;
    if (wa * c.gfrms + wb * c.gfmax + wd + 0.2 * c.msavgnw < c.dfloat2a && nfix < 3 && !pred && pred2_norm(c, 0) > 0.2)
      return 0;
  }
  // 6: another candidate with nearly the same integer ratio.
  if ((k != 0 || ctx->ratio <= 2.5 || cands[0].candratio <= 3) && ps <= 0.9 - 0.05 * n4) {
    const double L = clampd(0.05 + 0.001 * (300 - c.nsir), 0.05, 0.2);
    bool close = false;
    for (int i = 0; i < n && !close; i++)
      if (i != k && c.sir < L + cands[i].sir) close = true;
    if (close && pred != 1 && c.dfloat2b >= 0.5 + 0.1 * n4 && 8 * c.msavgnw < c.dfloat2b) return 0;
  }
  // 7.
  return c.prob >= 0.5 || c.msavgnw <= 5 || c.codebadfr <= 0.5 ? 1 : 0;
}

}  // extern "C"
