// Fix checks of the fast result. Residual lists live on the stack (NVX_TDF_RESMAX values each);
// nothing here allocates but the geometry residuals' weight buffer of formgeoequation_PURE_Sim
// (fast scratch table).
#include "fast/result/fast_checks.h"

#include <algorithm>
#include <cmath>

#include "base/models/coords.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/dd_set.h"
#include "fast/datum_choice/datum_choice.h"
#include "fast/result/result_common.hpp"

namespace {

namespace rc = orbilink::fast;
using orbilink::filter::entries;

// Shares of the values of v below a (|v| < a).
double share_below(const double *v, int n, double a) {
  // An empty list gives 0, the same as no agreement at all, so a caller's minimum-share test fails
  // instead of dividing by zero.
  if (n <= 0) return 0.0;
  int c = 0;
  for (int i = 0; i < n; i++)
    if (std::fabs(v[i]) < a) c++;
  return static_cast<double>(c) / n;
}

// An empty list gives 0, which looks like a perfect fit. GetFixResultByCmprsol and
// DecideUpateDatum1ByFastSol therefore demand at least four values before they use the result.
double rms_of(const double *v, int n) {
  if (n <= 0) return 0.0;
  double s = 0.0;
  for (int i = 0; i < n; i++) s += v[i] * v[i];
  return std::sqrt(s / n);
}

// Phase residuals of the set at its position in cycles from the nearest integer (signed).
int geometry_residuals(const ddobs *W, double *v) {
  int m = getnv_max_dd(W, 1);
  // The callers' stack arrays hold NVX_TDF_RESMAX values, so a larger set is cut to that many.
  if (m > NVX_TDF_RESMAX) m = NVX_TDF_RESMAX;
  if (m <= 0) return 0;
  return formgeoequation_PURE_Sim(m, W, v, nullptr, nullptr, nullptr, 0, 1, 0.0, 1.0, 1);
}

}  // namespace

extern "C" {

int DetectTDFPriorError(RTKFast *fast, ddobs *W, double *d) {
  (void)W;
  if (!fast || !fast->datum.cmprsol) return 0;
  const cmpsol &T = fast->tdf.solb, &C = *fast->datum.cmprsol;
  if (T.stat != 1 || C.stat != 1) return 0;
  const double dist = rc::dist3(T.rr, C.rr);
  if (d) *d = dist;
  // The TDF solution carries 1 - the residual rate of its time-differenced result.
  const double bad = 1.0 - T.val;
  // T can cast doubt on C only when its own result is good enough: a val of 0.8 gives bad = 0.2
  // and passes, a val of 0.5 does not.
  return dist >= 0.3 && bad <= 0.35 ? 1 : 0;
}

int AdjTDFPriorXVar(FtrFixInfo *tdf, ddobs *W, double *P0) {
  if (!tdf || !W || !P0 || entries(*W) <= 0 || rc::valid_obs(*W) <= 0) return 0;
  double ph[NVX_TDF_RESMAX];
  int d = 0;
  GetTdfDDResiduals(W, &tdf->dd, ph, &d, nullptr, nullptr);
  const double wide = orbilink::prior_share_wide(), tight = orbilink::prior_share_tight();
  double s25 = 0.0, s10 = 0.0;
  // With too few residuals both shares stay 0, so missing evidence widens the prior just as
  // complete disagreement would.
  if (d >= orbilink::prior_min_res()) {
    s25 = share_below(ph, d, orbilink::prior_res_wide());
    if (s25 >= wide) return 1;
    s10 = share_below(ph, d, orbilink::prior_res_tight());
    if (s10 >= tight) return 1;
  }
  const double l = (tight - s10) * orbilink::prior_gain_tight() + (wide - s25) * orbilink::prior_gain_wide();
  if (l > 1.0) {
    const double g = std::min(l, static_cast<double>(orbilink::prior_gain_max()));
    // l scales the standard deviation, so the covariance takes its square: l = 3, if under the
    // cap, multiplies P0 by 9. An l of 1 or less changes nothing, so the prior is never tightened
    // here.
    for (int i = 0; i < 9; i++) P0[i] *= g * g;
  }
  return 1;
}

int GetFixResultByCmprsol(RTKFast *fast, ddobs *W) {
  if (!fast || !W || !fast->datum.cmprsol) return 0;
  const cmpsol &C = *fast->datum.cmprsol;
  if (C.stat != 1 || fast->tdf.stat != 2 || !orbilink::cmpfix_on()) return 0;
  const double a = orbilink::cmpfix_dist();
  const FtrFixInfo_Sim &D = fast->datum;
  // One of the three distances within a is enough to go on; only when all three exceed it is C
  // refused.
  if (D.d_ci > a && D.d_ct > a && D.d_it > a) return 0;
  const double b = rc::dist3(C.rr, fast->tdf.solpos);
  if (b > a) return 0;
  if (rc::valid_obs(*W) < 4) return 0;
  double ph[NVX_TDF_RESMAX], co[NVX_TDF_RESMAX];
  int d = 0, e = 0;
  GetTdfDDResiduals(W, &fast->tdf.dd, ph, &d, co, &e);
  if (d < 4 || e < 4) return 0;
  const double s25 = share_below(ph, d, orbilink::cmpfix_res_wide());
  const double s10 = share_below(ph, d, orbilink::cmpfix_res_tight());
  const double rp = rms_of(ph, d), rcode = rms_of(co, e);
  const double need = std::min(static_cast<double>(orbilink::cmpfix_share_doubt()) * fast->tdfext.tdf_doubt + orbilink::cmpfix_share_base(),
                               static_cast<double>(orbilink::cmpfix_share_max()));
  // Written as a negation so that a NaN bound, from a NaN tdf_doubt, also refuses the fix.
  if (!(s25 > need)) return 0;
  const double m = a + orbilink::cmpfix_k_wide() * (s25 - orbilink::cmpfix_ref_wide()) +
                   orbilink::cmpfix_k_tight() * (s10 - orbilink::cmpfix_ref_tight()) -
                   (orbilink::cmpfix_k_phase() * rp + orbilink::cmpfix_k_code() * rcode);
  // Good residuals cannot stretch the limit beyond a, and poor ones cannot push it below
  // cmpfix_dist_min.
  const double lim = m > a ? a : std::max(static_cast<double>(orbilink::cmpfix_dist_min()), m);
  return b < lim ? 1 : 0;
}

int AdjCmprsolRms(RTKFast *fast, ddobs *W, double *q, double *r) {
  double qv = 1000.0, rv = 0.0;
  if (q) *q = qv;
  if (r) *r = rv;
  if (!fast || !W || !fast->datum.cmprsol) return 0;
  cmpsol &C = *fast->datum.cmprsol;
  // An already small error figure is left alone; q and r then keep their defaults of 1000 and 0.
  if (C.stat != 1 || C.acc < 0.05) return 0;
  udddist(W, C.rr, 1);
  if (rc::valid_obs(*W) < 4) return 0;
  double ph[NVX_TDF_RESMAX], co[NVX_TDF_RESMAX], geo[NVX_TDF_RESMAX];
  int l = 0, m = 0;
  GetTdfDDResiduals(W, &fast->tdf.dd, ph, &l, co, &m);
  const double t = share_below(ph, l, 0.25), o = 0.2 * rms_of(ph, l);
  if (m >= 1) {
    std::sort(co, co + m);
    // The index stays below m for every m >= 1: m = 1 reads element 0, m = 10 reads element 8.
    qv = std::fabs(co[static_cast<int>(std::floor(0.8 * m))]);
  }
  const int k = geometry_residuals(W, geo);
  const double c = share_below(geo, k, 0.25), w = 0.2 * rms_of(geo, k);
  const double E = C.acc;
  bool may = t > 0.9 || c > 0.9 || (qv < 1.0 && (t > 0.6 || c > 0.6));
  // A large error figure needs stronger geometry support: E = 0.5 asks for c above 0.6, and from
  // about E = 0.8 the bound stays at 0.95.
  if (E >= 0.5 && !(c > std::min(1.2 * E, 0.95))) may = false;
  const int N = l + k;
  if (may && N >= 1) {
    // This is the mean of o and w weighted by their counts, plus up to 0.05 for each share short
    // of 1. With l = 6, k = 2, o = 0.02, w = 0.04 and t = c = 1, v is 0.02 + 0.02 * 2 / 8 = 0.025.
    const double v = (o + 0.05 - 0.05 * t) + (0.05 - 0.05 * c) + (w - o) * k / N;
    // The figure is only ever lowered. confirm_c reads C.acc after this call, so the new value
    // decides which of its error ranges applies.
    if (E > v) C.acc = v;
  }
  rv = std::max(t, c);
  if (q) *q = qv;
  if (r) *r = rv;
  return 0;
}

int DecideUpateDatum2ByFastSol(RTKFast *fast, ddobs *W, int u, int fixcode, int *out, double age) {
  // A fix with fixcode 2 is judged as float; the residual test at the end can restore it to 1.
  const int s = (fixcode == 2 && u == 1) ? 2 : u;
  if (out) *out = s;
  if (!fast || !W) return 0;
  const FtrFixInfo_Sim &D = fast->datum;
  if (D.stat != 1) return 1;
  const cmpsol *C = D.cmprsol;
  const bool cgood = C && (C->stat == 1 || C->stat == 2);
  // Age alone forces an update for a status judged fixed, or when C is unusable. A float does not
  // replace a datum that still yields a usable C on this ground.
  if ((s == 1 || !cgood) && fast->obs_interval * orbilink::dupd_age_factor() < age) return 1;
  const cmpsol &T = fast->tdf.solb;
  if (C && T.stat == 1 && C->stat == 1) {
    const double b = std::fabs(T.dt - C->dt);
    if (b > 0.999 &&
        rc::dist3(C->rr, T.rr) <= std::min(orbilink::dupd_ct_base() + b * orbilink::dupd_ct_rate(),
                                          static_cast<double>(orbilink::dupd_ct_max())))
      return 1;
  }
  if (s == 2 && u == 1 && orbilink::dupd_tdfres_on() && D.dd && W->diststat == 1 && D.dd->diststat == 1 &&
      rc::valid_obs(*W) > 3) {
    double ph[NVX_TDF_RESMAX];
    int d = 0;
    GetTdfDDResiduals(W, D.dd, ph, &d, nullptr, nullptr);
    if (d >= 4 && share_below(ph, d, 0.25) >= orbilink::dupd_share_wide() &&
        share_below(ph, d, 0.1) >= orbilink::dupd_share_tight()) {
      if (out) *out = 1;
      return 1;
    }
  }
  return 0;
}

int DecideUpateDatum1ByFastSol(RTKFast *fast, ddobs *W) {
  if (!fast || !W || !fast->datum.cmprsol) return 0;
  const cmpsol &C = *fast->datum.cmprsol;
  if (C.stat != 1 || rc::dist3(C.rr, W->rr) > 0.02) return 0;
  bool strict = true;
  double b = 0.0;
  const cmpsol &T = fast->tdf.solb;
  if (T.stat == 1) {
    b = std::fabs(T.dt - C.dt);
    // The relaxed limits need a fixed T, a long enough gap b and a C close to T: b = 2 allows
    // 0.04, and from b = 3 on the bound stays at 0.05.
    if (b > 3.0 * fast->obs_interval && b > 0.999) strict = rc::dist3(C.rr, T.rr) > std::min(0.01 * b + 0.02, 0.05);
  }
  const ddobs &td = fast->tdf.dd;
  const int c = rc::valid_obs(*W), t = rc::valid_obs(td);
  // W must keep at least 80 % of the TDF set's observations and entries: with t = 10, c = 8 passes
  // and c = 7 does not.
  if (c <= 3 || 0.8 * t > c || 0.8 * entries(td) > entries(*W)) return 0;
  double ph[NVX_TDF_RESMAX];
  int f = 0;
  GetTdfDDResiduals(W, &td, ph, &f, nullptr, nullptr);
  if (f < 4) return 0;
  const double rms = rms_of(ph, f), s10 = share_below(ph, f, 0.1), s25 = share_below(ph, f, 0.25);
  // The relaxed rms bound grows with the gap: b = 2 gives 0.075 cycles, and from b = 11 it stays
  // at 0.3.
  const double g = strict ? 0.025 : std::min(0.025 * b + 0.025, 0.3);
  return rms < g && s10 >= (strict ? 0.9 : 0.5) && s25 >= (strict ? 0.95 : 0.8) ? 1 : 0;
}

int AdjSolFixStat(sol *s, ddobs *W, const ddobs *tdfdd) {
  if (!s || !W || s->stat != 1) return 0;
  const double g = std::sqrt(static_cast<double>(s->poscov[0]) + s->poscov[1] + s->poscov[2]);
  if (!(g >= 0.2)) return 0;
  udddist(W, s->posvel, 1);
  if (rc::valid_obs(*W) < 4) return 0;
  double ph[NVX_TDF_RESMAX], geo[NVX_TDF_RESMAX];
  int n = 0;
  if (tdfdd) GetTdfDDResiduals(W, tdfdd, ph, &n, nullptr, nullptr);
  // Fewer than four residuals count as no support. If both lists are that short, f is 0 and the
  // fix is downgraded, since g is at least 0.2 here.
  const double c = n >= 4 ? share_below(ph, n, 0.25) : 0.0;
  const int k = geometry_residuals(W, geo);
  const double e = k >= 4 ? share_below(geo, k, 0.25) : 0.0;
  const double f = std::max(c, e);
  if (f > 0.8) {
    s->fixcons = static_cast<float>(f);
    return 0;
  }
  const double h = s->fixcons;
  if (g > f || (h > 0.0 && g > h)) {
    s->stat = 2;
    // fixcons rises slowly but falls at once: h = 0.5 with f = 0.7 gives 0.54, while any f below h
    // is taken as it is.
    s->fixcons = static_cast<float>(f >= h ? 0.8 * h + 0.2 * f : f);
    return 1;
  }
  return 0;
}

}  // extern "C"
