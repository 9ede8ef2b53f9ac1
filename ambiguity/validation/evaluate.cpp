// Evaluation of the integer candidates of one LAMBDA search: per candidate the fixed solution,
// its position differences (float, reference, the six predictions), the residual, ionosphere and
// pseudorange statistics and, for the wide lanes with a second context, the base-frequency
// search behind them; then the summaries over the candidates and the validation of the family,
// whose acceptance is written back into the partition, the context and the fix history.
// All work memory comes from the fast scratch table (the general one when it is short).
#include <math.h>
#include <string.h>

#include <algorithm>

#include "ambiguity/bookkeeping/fix_history.h"
#include "ambiguity/bookkeeping/fixed_params.h"
#include "ambiguity/checks/code_misclosure.h"
#include "ambiguity/checks/fix_checks.h"
#include "ambiguity/checks/integer_checks.h"
#include "ambiguity/history/ar_history.h"
#include "ambiguity/history/ar_strategy.hpp"
#include "ambiguity/lambda/lambda.h"
#include "ambiguity/partition/partition.h"
#include "ambiguity/validation/evaluate_detail.hpp"
#include "ambiguity/validation/validation.h"
#include "ambiguity/validation/validation_hooks.hpp"
#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "codec/common/vectors.h"
#include "estimation/filter/dd_distances.hpp"

namespace orbilink::detail {

ArFixStatBlock &fix_stat_block() {
  static ArFixStatBlock block;
  return block;
}

EvaluationHook &last_evaluation_hook() {
  static EvaluationHook hook = nullptr;
  return hook;
}

float second_ratio(double s0, double s1) {
  if (!(s0 > 0.0)) return 999.0f;
  return static_cast<float>(std::min(s1 / s0, 999.0));
}

int collect_bigdiff(const ArContext *ctx2, const double *da2, int n, ArCand *cand) {
  cand->nbigdiff = 0;
  for (int j = 0; j < n && j < NVX_AR_MAXSEL; j++) {
    if (fabs(da2[j]) <= 0.35) continue;
    if (cand->nbigdiff >= NVX_AR_MAXBIGDIFF) break;
    const int f = getamb_n_f(ctx2->sel[j].type);
    cand->bigdiff[cand->nbigdiff][0] = ctx2->sel[j].sat;
    cand->bigdiff[cand->nbigdiff][1] = static_cast<uint8_t>(f < 0 ? 0 : f);
    cand->nbigdiff++;
  }
  return cand->nbigdiff;
}

EnuFrame enu_frame(const double *llh) {
  EnuFrame f;
  pos2ecef(llh, f.origin);
  xyz2enu(llh, f.E);
  return f;
}

// The product of mqcodec_matmul("NN", 3, 1, 3, E, r, e, 1.0, 0.0) written out: each element
// summed from zero over the columns in order, then scaled by one.
void frame_enu(const EnuFrame &f, const double *r, double *e) {
  for (int i = 0; i < 3; i++) {
    double s = 0.0;
    for (int x = 0; x < 3; x++) s += f.E[i + 3 * x] * r[x];
    e[i] = 1.0 * s;
  }
}

void prediction_differences(const ftrpred *pred, const EnuFrame &ref, const double *fixpos, float *dpred,
                            uint8_t *missing) {
  for (int i = 0; i < 18; i++) dpred[i] = 1000.0f;
  if (!pred) {
    if (missing) *missing = 1;
    return;
  }
  double d[3], enu[3];
  for (int j = 0; j < 3; j++) d[j] = fixpos[j] - ref.origin[j];
  frame_enu(ref, d, enu);
  for (int k = 0; k < 6; k++)
    for (int j = 0; j < 3; j++) {
      if (pred->entry[k].valid[j])
        dpred[3 * k + j] = static_cast<float>(enu[j] - pred->entry[k].enu[j]);
      else if (k == 4 && missing)
        *missing = 1;
    }
}

void update_consistency(ArFixHistory *h, int fam, const double *fix, const float *dpred, int nsel) {
  auto dist = [&](const double *p) {
    return sqrt((fix[0] - p[0]) * (fix[0] - p[0]) + (fix[1] - p[1]) * (fix[1] - p[1]) +
                (fix[2] - p[2]) * (fix[2] - p[2]));
  };
  auto len = [&](int k) {
    const float *d = dpred + 3 * k;
    return sqrt(static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] +
                static_cast<double>(d[2]) * d[2]);
  };
  if (dist(h->posfix[fam]) >= 0.1 && len(4) >= 0.1 && len(5) >= 0.1) {
    const bool keep = (h->nfixsum >= 20 && nsel <= 6) || (h->nfixsum >= 40 && nsel <= 8);
    if (!keep) h->nfixsum = 0;
  } else {
    h->nfixsum++;
  }
  for (int j = 0; j < 3; j++) h->posfix[fam][j] = fix[j];
}

void update_running_mean(ArFixHistory *h, const double *fix, const double *pos, int nsel) {
  double dm = 0.0, dp = 0.0;
  for (int j = 0; j < 3; j++) {
    dm += (fix[j] - h->posmean[j]) * (fix[j] - h->posmean[j]);
    dp += (fix[j] - pos[j]) * (fix[j] - pos[j]);
  }
  if (sqrt(dm) >= 0.075 || sqrt(dp) >= 2.0) {
    const int c = h->nfixcnt;
    if (c < 2 || (nsel > 5 && c < 4) || (nsel > 7 && c < 5) || nsel > 9) {
      for (int j = 0; j < 3; j++) h->posmean[j] = fix[j];
      h->nfixcnt = 0;
    }
    return;
  }
  const double c = h->nfixcnt;
  for (int j = 0; j < 3; j++) h->posmean[j] = (h->posmean[j] * c + fix[j]) / (c + 1.0);
  if (h->nfixcnt < 50) h->nfixcnt++;
}

// The ECEF-to-ENU rotation at a partition's float position.
void enu_rotation(const Arcook *cook, double *E) {
  double llh[3];
  ecef2pos(cook->b, llh);
  xyz2enu(llh, E);
}

// ENU standard deviations of the first three other parameters of a partition, E its rotation
// (the covariance rotated as covenu does: E P, then that times E').
void enu_std(const Arcook *cook, const double *E, float *out) {
  if (cook->nb < 3) return;
  double P[9], T[9], Q[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) P[i + 3 * j] = cook->Qbb[i + static_cast<size_t>(j) * cook->nb];
  mqcodec_matmul("NN", 3, 3, 3, E, P, T, 1.0, 0.0);
  mqcodec_matmul("NT", 3, 3, 3, T, E, Q, 1.0, 0.0);
  for (int i = 0; i < 3; i++) out[i] = static_cast<float>(sqrt(std::max(Q[4 * i], 0.0)));
}

}  // namespace orbilink::detail

namespace {

using orbilink::Scratch;
using orbilink::detail::enu_rotation;
using orbilink::detail::enu_std;
using orbilink::detail::validation_checks;

double distance3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The evaluation's own view of the two control records.
struct Ctl {
  ArCtrl *full = nullptr;        // full path
  ArCtrl_Sim *sim = nullptr;     // simplified path
  ftropt *opt() const { return full ? full->ftropt : sim->ftropt; }
  const ftrinfo *sats() const { return full ? full->sats : sim->sats; }
  int nsat() const { return full ? full->nsat : sim->nsat; }
  const ftrpred *pred() const { return full ? full->predenu : sim->predenu; }
};

// Local frames the candidates share: at the float position, at the reference of enuref and at
// the predictions' reference position.
struct Frames {
  orbilink::detail::EnuFrame flt, ref, pred;
};

// Work memory of one evaluation: the arrays from the scratch tables, the small tables kept for
// all candidates in place.
struct Work {
  Scratch<double> da, b, b0, iono, w, da2, b2all, int2all, F2, s2, fx;
  int m2 = 0;  // candidates F2 and s2 were made for
  // The transpose of the second decomposition's factor, when it fits here (else the search makes
  // its own each time).
  static constexpr int kLt2 = 1024;
  double lt2[kLt2];
  bool lt2_made = false;
  Scratch<uint8_t> mask2;
  Scratch<ddobs> ddc;
  bool ddc_made = false;  // ddc holds a copy of the evaluation's set
  Scratch<AlterInfo> alt;
  Scratch<ArCand> cands;
  // The code misclosures' plan, made from the first moved set: later moves change distances only.
  orbilink::detail::CodeMisclosurePlan code_plan;
  bool code_plan_made = false;
  // Where the fixed ionosphere parameters of each context go (the contexts' lists and the
  // filter's satellites stay as they are through the candidates).
  orbilink::detail::IonoPlaces iono1, iono2;
  // The second context's ionosphere check plan, made at its first candidate (the contexts' lists
  // and the set's signals stay as they are through the candidates).
  orbilink::detail::IonoCheckPlan iono_check_plan;
  bool iono_check_plan_made = false;
  bool make(int na, int nb, int ncand, int nsat, int na2, int nb2, int m2, bool second) {
    da = Scratch<double>::fast_or_general(na);
    b = Scratch<double>::fast_or_general(nb);
    b0 = Scratch<double>::fast_or_general(nb);
    iono = Scratch<double>::fast_or_general(std::max(nsat, 1));
    w = Scratch<double>::fast_or_general(NVX_AR_MAXRES);
    ddc = Scratch<ddobs>::fast_or_general(1);
    alt = Scratch<AlterInfo>::fast_or_general(1);
    cands = Scratch<ArCand>::fast_or_general(ncand);
    if (!da || !b || !b0 || !iono || !w || !ddc || !alt || !cands) return false;
    memset(cands.get(), 0, sizeof(ArCand) * ncand);
    if (second) {
      da2 = Scratch<double>::fast_or_general(na2);
      b2all = Scratch<double>::fast_or_general(nb2, ncand);
      int2all = Scratch<double>::fast_or_general(na2, ncand);
      mask2 = Scratch<uint8_t>::fast_or_general(na2 + nb2);
      fx = Scratch<double>::fast_or_general(na2 + nb2);
      if (!da2 || !b2all || !int2all || !mask2 || !fx) return false;
    }
    (void)m2;
    return true;
  }
};

// The set moved to a candidate's position, in the work copy. The checks read the set only, and
// of it only the entries below its count and the header, so the copy takes just those, once per
// evaluation; each later move first puts back what the distance update changes (ranges,
// line-of-sight vectors, distances, position, status), so that every candidate starts from the
// set's own values.
ddobs *moved_set(Work &wk, const ddobs *dd, const double *pos) {
  ddobs *c = wk.ddc.get();
  orbilink::filter::refresh_copy(*dd, *c, wk.ddc_made);
  udddist(c, pos, 1);
  return c;
}

// The code misclosures of a moved set (full path).
void code_check(Work &wk, const ArCtrl *ctrl, const double *iono, const ddobs *d, ArCand *c, double trop,
                const orbilink::detail::FixedSetValues *fixed) {
  if (!wk.code_plan_made) {
    orbilink::detail::make_code_plan(ctrl, iono != nullptr, *d, fixed, &wk.code_plan);
    wk.code_plan_made = true;
  }
  orbilink::detail::code_misclosures(wk.code_plan, iono, d, c, trop);
}

double ztrop_of(const Ctl &ctl, const ArContext *ctx, const double *b) {
  double t = 0.0;
  if (ctl.opt()) getderivedtrop(ctl.opt()->tropopt, ctx, b, &t);
  return t;
}

// The second-context search of candidate i and its statistics (AR mode 2 with flag2).
void second_context(const Ctl &ctl, ArContext *ctx, ArContext *ctx2, Arcook *cook, Arcook *cook2, const ddobs *dd,
                    const double *z, const double *G2, const ArLDZ *ldz2, Work &wk, int i, ArCand &c,
                    ftrprocinfo *info, bool simple, const orbilink::detail::FixedSetValues *fixed,
                    const Frames &fr) {
  using namespace orbilink::detail;
  trace_step(info, 0x200000);
  const int na2 = cook2->na, nb2 = cook2->nb, m = std::max<int>(ctx2->ncand, 2);
  // The search's outputs and the transpose of its factor, made at the first candidate: the
  // second partition and its factorisation stay as they are through the candidates.
  if (m != wk.m2) {
    wk.F2 = Scratch<double>::fast_or_general(na2, m);
    wk.s2 = Scratch<double>::fast_or_general(m);
    wk.m2 = wk.F2 && wk.s2 ? m : 0;
  }
  if (!wk.F2 || !wk.s2) {
    if (info) info->failbits |= 0x80000u;
    return;
  }
  const bool lt2 = static_cast<int64_t>(na2) * na2 <= Work::kLt2;
  if (lt2 && !wk.lt2_made) {
    lower_transpose(na2, ldz2->L, wk.lt2);
    wk.lt2_made = true;
  }
  // The base-frequency float values behind this candidate's wide lanes.
  UpdateArcook_x(na2 + nb2, wk.mask2.get(), wk.b.get(), cook2);
  const int r = golambda_given(na2, m, cook2->a, ldz2->L, lt2 ? wk.lt2 : nullptr, ldz2->D, ldz2->Z, ldz2->W,
                               wk.F2.get(), wk.s2.get());
  if (r != 0) {
    if (r == -2 && info) info->failbits |= 0x100000u;
    return;
  }
  const double *F0 = wk.F2.get();
  c.candratio = second_ratio(wk.s2[0], wk.s2[1]);
  c.normpa2 = static_cast<float>(wk.s2[0] / na2);
  for (int j = 0; j < na2; j++) wk.da2[j] = cook2->a[j] - F0[j];
  memcpy(wk.int2all.get() + static_cast<size_t>(i) * na2, F0, sizeof(double) * na2);
  if (!simple) collect_bigdiff(ctx2, wk.da2.get(), na2, &c);
  double *b2 = wk.b2all.get() + static_cast<size_t>(i) * nb2;
  double *iono = wk.iono.get();
  fixed_values(ctl.sats(), ctl.nsat(), ctl.opt() ? ctl.opt()->ionoopt : 0, ctl.opt() ? ctl.opt()->tropopt : 0, cook2,
               ctx2, wk.da2.get(), G2, b2, iono, nullptr, &wk.iono2);
  const double trop = ztrop_of(ctl, ctx2, b2);
  for (int j = 0; j < 3; j++) c.fixpos2[j] = b2[j];
  c.dfloat2a = static_cast<float>(distance3(c.fixpos2, cook2->b));
  c.dfloat2b = static_cast<float>(distance3(c.fixpos2, cook->b));
  c.dref = static_cast<float>(distance3(c.fixpos2, dd->rb));
  const ddobs *d2 = moved_set(wk, dd, c.fixpos2);
  if (simple) {
    identify_integer_sim(ctl.sim, d2, ctx2, F0, iono, &c, ctx, z, fixed);
    orbilink::detail::code_misclosures_sim(ctl.sim, ctl.sim->trop, d2, &c, fixed);
  } else {
    ArCtrl *ctrl = ctl.full;
    identify_integer(ctrl, d2, ctx2, F0, nullptr, iono, &c, ctx, trop, z, fixed);
    evaluate_nif(ctrl, ctx2, d2, F0, ctx, z, nullptr, &c, trop, info, fixed);
    if (!wk.iono_check_plan_made) {
      make_iono_check_plan(ctrl, ctx2, na2, ctx, ctx->nsel, d2, fixed, &wk.iono_check_plan);
      wk.iono_check_plan_made = true;
    }
    check_iono(wk.iono_check_plan, ctrl, ctx2, F0, ctx, z, d2, nullptr, ctx2->other, ctx2->nother, iono, &c);
    evaluate_bsusxa(ctrl, ctx2, wk.w.get(), F0, nullptr, iono, d2, &c, trop, info, fixed);
    code_check(wk, ctrl, iono, d2, &c, trop, fixed);
  }
  double dx[3], e[3];
  for (int j = 0; j < 3; j++) dx[j] = c.fixpos2[j] - cook->b[j];
  frame_enu(fr.flt, dx, e);
  for (int j = 0; j < 3; j++) c.enufloat2[j] = static_cast<float>(e[j]);
  uint8_t miss = 0;
  prediction_differences(ctl.pred(), fr.pred, c.fixpos2, c.dpred2, &miss);
  if (miss) c.predmiss = 1;
  if (simple) return;
  // Father ambiguities (the ambiguities of the families at and above the second context's
  // among its other parameters: families 1..3 in AR mode 1, 2..3 in mode 2, 3 in mode 3) at the
  // second fix: their mean squared fractional part and the share within 0.25 cycle. The second
  // fix's other parameters already hold them conditioned on the second fix's integers, so no
  // partition of their own is built for that.
  int nf = 0;
  double ms = 0.0;
  int ok = 0;
  const int famlo = ctx2->armode >= 1 && ctx2->armode <= 3 ? ctx2->armode : 2;
  for (int j = 0; j < ctx2->nother && j < nb2; j++) {
    const int fam = getfatherambtype(ctx2->other[j].kind);
    if (fam < famlo || fam > 3) continue;
    const double fr = b2[j] - round(b2[j]);
    ms += fr * fr;
    ok += fabs(fr) < 0.25;
    nf++;
  }
  c.nfather = nf;
  if (nf > 0 && nf < nb2) {
    c.fracms = static_cast<float>(ms / nf);
    c.fracok = static_cast<float>(static_cast<double>(ok) / nf);
  } else {
    c.nfather = 0;
  }
}

struct EvalArgs {
  Ctl ctl;
  Armidinfo *mid;
  const fixopt *fopt;
  Arcook *cook;
  ArContext *ctx;
  ddobs *dd;
  const double *cands;
  const double *norms;
  Arcook *cook2;
  ArContext *ctx2;
  double *ints2;
  uint8_t flag2;
  uint8_t *bigdiff;
  int32_t *nbig;
  ftrprocinfo *info;
  nvxlib_ekf_state *ekf;
  const double *G, *G2;
  const ArLDZ *ldz2;
  const ArTdfCtrl *tdf;
  bool simple;
};

EvalArgs args_of(Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd, const double *cands,
                 const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2, ftrprocinfo *info) {
  EvalArgs a{};
  a.mid = mid;
  a.fopt = fopt;
  a.cook = cook;
  a.ctx = ctx;
  a.dd = dd;
  a.cands = cands;
  a.norms = norms;
  a.cook2 = cook2;
  a.ctx2 = ctx2;
  a.ints2 = ints2;
  a.flag2 = flag2;
  a.info = info;
  return a;
}

void fixed_params_of(const EvalArgs &a, const double *z, double *b) {
  const int na = a.cook->na;
  double da[NVX_AR_MAXSEL];
  for (int j = 0; j < na && j < NVX_AR_MAXSEL; j++) da[j] = a.cook->a[j] - z[j];
  Scratch<double> iono = Scratch<double>::fast_or_general(std::max(a.ctl.nsat(), 1));
  getxax(a.ctl.sats(), a.ctl.nsat(), a.ctl.opt() ? a.ctl.opt()->ionoopt : 0, a.ctl.opt() ? a.ctl.opt()->tropopt : 0,
         a.cook, a.ctx, da, a.G, b, iono.get(), nullptr);
}

void history_of_fix(ArFixHistory *h, int fam, const ArContext *ctx, const ddobs *dd, const ArCand &c,
                    const double *fix, const double *pos, int best, float ratio, float psucc, int nsel) {
  if (!h || fam < 0 || fam > 2) return;
  h->tfix[fam] = dd->time;
  h->iselfix[fam] = static_cast<uint8_t>(best);
  h->ratiofix[fam] = ratio;
  h->psfix[fam] = psucc;
  for (int j = 0; j < 3; j++) h->posfix[fam][j] = fix[j];
  h->nambfix[fam] = static_cast<uint8_t>(std::min(nsel, 255));
  h->baselen[fam] = distance3(fix, pos);
  (void)ctx;
  (void)c;
}

void check_members_of_fix(ArFixHistory *h, const ArCand &c) {
  if (!h) return;
  h->lastsir = c.sir;
  h->lastambq = c.ambq;
  h->lastrmsph = c.rmsph;
  h->lastifrms = c.ifrms;
  h->lastrmsphw = c.rmsphw;
  h->lastgfmax = c.gfmax;
  h->lastfr25 = c.fr25;
  h->lastfr10 = c.fr10;
  h->lastdfloat2a = c.dfloat2a;
}

int evaluate(const EvalArgs &a) {
  using namespace orbilink::detail;
  ArContext *ctx = a.ctx;
  Arcook *cook = a.cook;
  const int na = cook->na, nb = cook->nb, ncand = ctx->ncand;
  if (!a.simple) {
    trace_step(a.info, 0x80000);
    if (a.ctl.opt() && (a.ctl.opt()->arsw & 0x08)) return 0;
  }
  if (na < 1 || nb < 3 || ncand < 2 || !a.cands) return 0;
  const bool second = a.flag2 && ctx->armode == 2 && a.ctx2 && a.cook2 && a.ldz2 && a.G2 && a.ctx2->armode == 1 &&
                      a.cook2->na > 0;
  Work wk;
  const int na2 = second ? a.cook2->na : 0, nb2 = second ? a.cook2->nb : 0;
  if (!wk.make(na, nb, ncand, a.ctl.nsat(), na2, nb2, second ? a.ctx2->ncand : 0, second)) {
    if (a.info) a.info->failbits |= 0x40000u;
    return 0;
  }
  ctx->best = 0;
  if (second) {
    memset(wk.mask2.get(), 0, na2 + nb2);
    GetNbasecookByNw(ctx, nullptr, a.ctx2, nullptr, nullptr, wk.mask2.get());
  }
  // Reference of enuref.
  double refllh[3] = {0, 0, 0}, refecef[3] = {0, 0, 0};
  if ((a.ctl.opt() && a.ctl.opt()->posmode == 3) || !a.ctl.pred()) {
    for (int j = 0; j < 3; j++) refecef[j] = a.dd->rb[j];
    ecef2pos(refecef, refllh);
  } else {
    for (int j = 0; j < 3; j++) refllh[j] = a.ctl.pred()->refpos[j];
    pos2ecef(refllh, refecef);
  }
  double fllh[3];
  ecef2pos(cook->b, fllh);
  // The float position (cook->b) stays as it is until the candidates are evaluated.
  Frames fr;
  fr.flt = enu_frame(fllh);
  fr.ref = enu_frame(refllh);
  if (a.ctl.pred()) fr.pred = enu_frame(a.ctl.pred()->refpos);
  ArCand *cands = wk.cands.get();
  ArCtrl_Sim simctl;
  Scratch<double> tropsat;
  Ctl ctl = a.ctl;
  if (a.simple) {
    simctl = *a.ctl.sim;
    ctl.sim = &simctl;
  }
  // What the checks read of the set and the filter that the candidates' moves leave as it is.
  orbilink::detail::FixedSetValues fixed;
  orbilink::detail::fixed_set_values(*a.dd, ctl.sats(), ctl.nsat(), &fixed);
  orbilink::detail::fixed_selection(ctx, 0, &fixed);
  if (second) orbilink::detail::fixed_selection(a.ctx2, 1, &fixed);
  orbilink::detail::iono_places(ctl.sats(), ctl.nsat(), ctx, &wk.iono1);
  if (second) orbilink::detail::iono_places(ctl.sats(), ctl.nsat(), a.ctx2, &wk.iono2);
  int evaluated = 0;
  for (int i = 0; i < ncand; i++) {
    trace_step(a.info, 0x100000);
    ArCand &c = cands[i];
    const double *z = a.cands + static_cast<size_t>(i) * na;
    for (int j = 0; j < na; j++) wk.da[j] = cook->a[j] - z[j];
    if (a.simple && i == 0)
      for (int j = 0; j < na && j < ctx->nsel; j++)
        ctx->sel[j].key = static_cast<float>(fabs(wk.da[j] - round(wk.da[j])));
    double *iono = wk.iono.get();
    orbilink::detail::fixed_values(ctl.sats(), ctl.nsat(), ctl.opt() ? ctl.opt()->ionoopt : 0,
                                   ctl.opt() ? ctl.opt()->tropopt : 0, cook, ctx, wk.da.get(), a.G, wk.b.get(), iono,
                                   nullptr, &wk.iono1);
    if (i == 0) memcpy(wk.b0.get(), wk.b.get(), sizeof(double) * nb);
    const double trop = ztrop_of(ctl, ctx, wk.b.get());
    if (a.simple && ctl.opt() && ctl.opt()->tropopt == 3) {
      // The fixed per-satellite parameters by satellite entry.
      if (!tropsat) tropsat = Scratch<double>::fast_or_general(std::max(ctl.nsat(), 1));
      if (tropsat) {
        for (int s = 0; s < ctl.nsat(); s++) tropsat[s] = 0.0;
        for (int j = 0; j < ctx->nother && j < nb; j++) {
          if (ctx->other[j].kind != 7) continue;
          for (int s = 0; s < ctl.nsat(); s++)
            if (ctl.sats()[s].sat == ctx->other[j].sat) tropsat[s] = wk.b[j];
        }
        simctl.trop = tropsat.get();
      }
    }
    const double *fix = wk.b.get();
    double dx[3], e[3];
    for (int j = 0; j < 3; j++) dx[j] = fix[j] - cook->b[j];
    frame_enu(fr.flt, dx, e);
    for (int j = 0; j < 3; j++) c.enufloat[j] = static_cast<float>(e[j]);
    c.dfloat = static_cast<float>(distance3(fix, cook->b));
    if (!a.simple) {
      for (int j = 0; j < 3; j++) dx[j] = fix[j] - refecef[j];
      frame_enu(fr.ref, dx, c.enuref);
    }
    uint8_t miss = 0;
    prediction_differences(ctl.pred(), fr.pred, fix, c.dpred, &miss);
    if (ctx->armode == 1 && miss) c.predmiss = 1;
    c.dref = static_cast<float>(distance3(fix, a.dd->rb));
    c.normpa = a.norms ? static_cast<float>(a.norms[i] / na) : 0.0f;
    udhisambbaseinfo(a.dd->time.time, a.dd->time.sec, fix, &c);
    const ddobs *ddc = moved_set(wk, a.dd, fix);
    if (!(a.flag2 && ctx->armode == 2)) {
      if (a.simple) {
        identify_integer_sim(ctl.sim, ddc, ctx, z, iono, &c, nullptr, nullptr, &fixed);
        orbilink::detail::code_misclosures_sim(ctl.sim, simctl.trop, ddc, &c, &fixed);
      } else {
        evaluate_bsusxa(ctl.full, ctx, wk.w.get(), z, nullptr, iono, ddc, &c, trop, a.info, &fixed);
        identify_integer(ctl.full, ddc, ctx, z, nullptr, iono, &c, nullptr, trop, nullptr, &fixed);
        code_check(wk, ctl.full, iono, ddc, &c, trop, &fixed);
        if (ctx->armode == 1) check_iono_sf(ctl.full, ctx, na, ddc, iono, &c, &fixed);
      }
    }
    if (second)
      second_context(ctl, ctx, a.ctx2, cook, a.cook2, a.dd, z, a.G2, a.ldz2, wk, i, c, a.info, a.simple, &fixed, fr);
    evaluated++;
  }
  GetSumIntRatio(ctx, a.flag2, cands);
  AlterInfo *alt = wk.alt.get();
  InitAlterInfo(alt);
  GetAlterinfo(ctx, cands, alt, a.flag2);
  GetSigratio(ctx, alt);

  ArFixHistory *h = ctx->hist;
  const double *pos = a.ctl.full ? a.ctl.full->pos : cook->b;
  int r = 0;
  int32_t best = 0;
  // Accepted in modes 1 and 3: the chosen candidate's fixed parameters replace the partition's.
  auto take_fixed = [&](int k) {
    if (k > 0) fixed_params_of(a, a.cands + static_cast<size_t>(k) * na, wk.b.get());
    else memcpy(wk.b.get(), wk.b0.get(), sizeof(double) * nb);
    memcpy(cook->b, wk.b.get(), sizeof(double) * nb);
  };
  auto give_bigdiff = [&](const ArCand &c) {
    if (a.bigdiff) memcpy(a.bigdiff, c.bigdiff, sizeof(uint8_t) * 2 * std::clamp(c.nbigdiff, 0, NVX_AR_MAXBIGDIFF));
    if (a.nbig) *a.nbig = c.nbigdiff;
  };
  switch (ctx->armode) {
    case 3:
      r = a.simple ? vktarenw_sim(ctx, a.tdf, a.fopt, nullptr, cands, nullptr)
                   : vktarenw(ctx, a.ctl.full, a.fopt, alt, cands, &best);
      if (r == 1 && best >= 0 && best < ncand) {
        take_fixed(best);
        ctx->best = best;
        ctx->poschk = cands[best].rmsph;
        if (!a.simple) {
          give_bigdiff(cands[best]);
          history_of_fix(h, 2, ctx, a.dd, cands[best], cook->b, pos, best, ctx->ratio, ctx->psucc, ctx->nsel);
        }
      }
      break;
    case 2:
      if (evaluated < 1) break;
      if (a.simple) {
        r = vktarnw_sim(ctx, a.ctx2, a.tdf, a.fopt, nullptr, cands, &best);
      } else {
        r = validation_checks().widelane(ctx, a.ctx2, a.fopt, alt, cands, a.mid, a.dd, a.ctl.full,
                                         const_cast<double *>(a.cands), second ? wk.b2all.get() : nullptr,
                                         second ? wk.int2all.get() : nullptr, nb2, a.flag2, &best,
                                         &fix_stat_block());
      }
      if (r == 1 && best >= 0 && best < ncand) {
        ArCand &c = cands[best];
        ctx->best = best;
        if (second) {
          memcpy(a.cook2->b, wk.b2all.get() + static_cast<size_t>(best) * nb2, sizeof(double) * nb2);
          if (a.ints2) memcpy(a.ints2, wk.int2all.get() + static_cast<size_t>(best) * na2, sizeof(double) * na2);
        }
        if (a.simple) {
          take_fixed(best);
          ctx->poschk = c.rmsw;
          break;
        }
        ctx->poschk = c.ifrms;
        ctx->pred2 = static_cast<float>(getxpro(ctx, a.ctx2, cands, best));
        ctx->pred3 = c.ion95;
        if (a.flag2 && a.ctx2) {
          a.ctx2->poschk = c.ifrms;
          a.ctx2->pred2 = ctx->pred2;
          a.ctx2->pred3 = ctx->pred3;
          a.ctx2->ratio = c.candratio;
        }
        give_bigdiff(c);
        if (h) {
          update_consistency(h, 1, c.fixpos2, c.dpred2, ctx->nsel);
          history_of_fix(h, 1, ctx, a.dd, c, c.fixpos, pos, best, ctx->ratio, ctx->psucc, ctx->nsel);
          if (a.ctx2 && a.ctx2->armode >= 1 && a.ctx2->armode <= 3)
            history_of_fix(h, a.ctx2->armode - 1, a.ctx2, a.dd, c, c.fixpos2, pos, best, c.candratio,
                           a.ctx2->psucc, a.ctx2->nsel);
          check_members_of_fix(h, c);
        }
      }
      if (!a.simple && h) update_running_mean(h, cands[std::clamp<int>(best, 0, ncand - 1)].fixpos2, pos, ctx->nsel);
      break;
    case 1:
      r = a.simple ? vktarn_sim(ctx, a.dd, a.tdf, a.fopt, alt, cands, &best)
                   : vktarn(ctx, a.fopt, alt, cands, a.mid, a.dd, a.ctl.full, a.cands, wk.b0.get(), nb, &best,
                            a.info, nullptr, a.ekf);
      if (r == 1 && best >= 0 && best < ncand) {
        ArCand &c = cands[best];
        take_fixed(best);
        ctx->best = best;
        if (a.simple) {
          ctx->poschk = c.rmsw;
          break;
        }
        ctx->poschk = c.rmsph;
        ctx->pred2 = static_cast<float>(getxpro(ctx, nullptr, cands, best));
        ctx->pred3 = c.ion95;
        give_bigdiff(c);
        if (h) {
          update_consistency(h, 0, c.fixpos, c.dpred, ctx->nsel);
          history_of_fix(h, 0, ctx, a.dd, c, c.fixpos, pos, best, ctx->ratio, ctx->psucc, ctx->nsel);
          check_members_of_fix(h, c);
        }
      }
      if (!a.simple && h) update_running_mean(h, cands[std::clamp<int>(best, 0, ncand - 1)].fixpos, pos, ctx->nsel);
      break;
    default:
      r = 0;
  }
  if (!a.simple && (ctx->armode == 1 || ctx->armode == 2) && r == 1 && best >= 0 && best < ncand) {
    ctx->psel = cands[best].fr25;
    if (ctx->armode == 2 && a.flag2 && a.ctx2) a.ctx2->psel = cands[best].fr25;
  }
  if (last_evaluation_hook()) last_evaluation_hook()(cands, ncand, alt);
  return r;
}

// The second partition behind the wide lanes with its decomposition and conditioning matrix;
// false (failure bit 0x20000) when any part of it cannot be had.
bool second_partition(const ArContext *ctx, const Arcook *cook, ArContext *ctx2, Arcook *cook2, ArLDZ *ldz2,
                      Scratch<double> &G2, ftrprocinfo *info) {
  Scratch<uint8_t> mask = Scratch<uint8_t>::fast_or_general(std::max(cook->nb, 1));
  bool ok = mask && cook2 && ctx2 && GetNbasecookByNw(ctx, cook, ctx2, cook2, ldz2, mask.get()) == 1;
  if (ok) G2 = Scratch<double>::fast_or_general(cook2->nb, cook2->na);
  ok = ok && G2;
  if (!ok) {
    if (info) info->failbits |= 0x20000u;
    return false;
  }
  GetArcookFixQaAndQQpart(cook2, G2.get());
  return true;
}

// The conditioning matrices of both partitions and the second partition's decomposition, with
// the ENU standard deviations when std (the context) is given; false (failure bit 0x20000)
// when any part cannot be had.
struct Conditioning {
  Scratch<double> G, G2;
  ArLDZ ldz2{};
  Scratch<double> ldzmem;  // the decomposition's matrices for up to the other-parameter count
  ~Conditioning() {
    if (ldz2.L != ldzmem.get()) EndArLDZ(&ldz2);  // made on the general table instead
  }
  // The second decomposition on scratch for n values, so that the second partition sizes it
  // in place; left empty (made by the partition) when the scratch cannot be had.
  void scratch_ldz(int n) {
    if (n < 1) return;
    const uint64_t nn = static_cast<uint64_t>(n) * n;
    ldzmem = Scratch<double>::fast_or_general(3 * nn + n);
    if (!ldzmem) return;
    ldz2.L = ldzmem.get();
    ldz2.Z = ldz2.L + nn;
    ldz2.W = ldz2.Z + nn;
    ldz2.D = ldz2.W + nn;
    ldz2.n = n;
  }
  bool make(const ArContext *ctx, Arcook *cook, ArContext *ctx2, Arcook *cook2, uint8_t flag2, ftrprocinfo *info,
            ArContext *std) {
    G = Scratch<double>::fast_or_general(cook->nb, cook->na);
    if (!G) {
      if (info) info->failbits |= 0x20000u;
      return false;
    }
    // The conditioning leaves b as it is: one rotation serves both deviations.
    double E[9] = {};
    if (std && cook->nb >= 3) enu_rotation(cook, E);
    if (std) enu_std(cook, E, std->stdfloat);
    GetArcookFixQaAndQQpart(cook, G.get());
    if (std) enu_std(cook, E, std->stdfix);
    if (!(flag2 && ctx->armode == 2)) return true;
    scratch_ldz(cook->nb);
    if (!second_partition(ctx, cook, ctx2, cook2, &ldz2, G2, info)) return false;
    if (std && cook2->nb >= 3) {
      enu_rotation(cook2, E);
      enu_std(cook2, E, std->stdfix2);
    }
    return true;
  }
};

}  // namespace

extern "C" {

int EvaluateFixCandidates(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
                          const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2,
                          uint8_t flag2, uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf,
                          const double *G, const double *G2, const ArLDZ *ldz2) {
  if (!ctrl || !fopt || !cook || !ctx || !dd || !G) return 0;
  EvalArgs a = args_of(mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, info);
  a.ctl.full = ctrl;
  a.bigdiff = bigdiff;
  a.nbig = nbig;
  a.ekf = ekf;
  a.G = G;
  a.G2 = G2;
  a.ldz2 = ldz2;
  a.simple = false;
  return evaluate(a);
}

int VKTARSdcs(ArCtrl *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
              const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2, uint8_t flag2,
              uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, nvxlib_ekf_state *ekf) {
  using namespace orbilink::detail;
  trace_step(info, 0x40000);
  if (!ctrl || !fopt || !cook || !ctx || !dd || !cands) return 0;
  if (ctrl->ftropt && (ctrl->ftropt->arsw & 0x04)) return 0;
  const int na = cook->na;
  Conditioning cond;
  if (!cond.make(ctx, cook, ctx2, cook2, flag2, info, ctx)) return 0;
  // The last fixed ambiguities as an extra candidate.
  const GnssUltimateStrategyRec &s = GnssUltimateStrategy;
  const ArFixHistory *h = ctx->hist;
  const int fam = ctx->armode - 1;
  const uint8_t lastfixcand = s.arsdcs_1, lastfixmincnt = s.arsdcs_2, lastfixmargin = s.arsdcs_3;
  const int ncand0 = ctx->ncand;
  if (lastfixcand && !ctx->noinject && h && fam >= 0 && fam <= 2 && h->nfixsum > lastfixmincnt &&
      ctx->nsel <= h->nambfix[fam] + lastfixmargin) {
    Scratch<double> ext = Scratch<double>::fast_or_general(na, ncand0 + 1);
    Scratch<double> extn = Scratch<double>::fast_or_general(ncand0 + 1);
    if (ext && extn) {
      memcpy(ext.get(), cands, sizeof(double) * na * ncand0);
      for (int i = 0; i < ncand0; i++) extn[i] = norms ? norms[i] : 0.0;
      if (getlastfixamb(ctrl, ctx, ext.get(), ncand0 + 1, dd, h) == 1 && ctx->ncand == ncand0 + 1) {
        extn[ncand0] = na * GetOParaS(cook->Qaa, na, cook->a, ext.get() + static_cast<size_t>(ncand0) * na);
        const int r = EvaluateFixCandidates(ctrl, mid, fopt, cook, ctx, dd, ext.get(), extn.get(), cook2, ctx2,
                                            ints2, flag2, bigdiff, nbig, info, ekf, cond.G.get(), cond.G2.get(), &cond.ldz2);
        ctx->ncand = static_cast<int16_t>(ncand0);
        return r;
      }
      ctx->ncand = static_cast<int16_t>(ncand0);
    }
  }
  return EvaluateFixCandidates(ctrl, mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, bigdiff, nbig,
                               info, ekf, cond.G.get(), cond.G2.get(), &cond.ldz2);
}

int VKTARSdcs_sim(ArCtrl_Sim *ctrl, Armidinfo *mid, const fixopt *fopt, Arcook *cook, ArContext *ctx, ddobs *dd,
                  const double *cands, const double *norms, Arcook *cook2, ArContext *ctx2, double *ints2,
                  uint8_t flag2, uint8_t *bigdiff, int32_t *nbig, ftrprocinfo *info, const ArTdfCtrl *tdf) {
  if (!ctrl || !fopt || !cook || !ctx || !dd || !cands) return 0;
  Conditioning cond;
  if (!cond.make(ctx, cook, ctx2, cook2, flag2, info, nullptr)) return 0;
  if (bigdiff && nbig) *nbig = 0;
  EvalArgs a = args_of(mid, fopt, cook, ctx, dd, cands, norms, cook2, ctx2, ints2, flag2, info);
  a.ctl.sim = ctrl;
  a.G = cond.G.get();
  a.G2 = cond.G2.get();
  a.ldz2 = &cond.ldz2;
  a.tdf = tdf;
  a.simple = true;
  return evaluate(a);
}

}  // extern "C"
