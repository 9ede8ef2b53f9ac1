/*
 * Estimates the receiver position and the clock offsets of the satellite systems from an epoch's
 * pseudoranges, and screens positions by how well the satellites agree on the receiver clock.
 * estpos_keep counts the usable satellites, then tries system combinations in turn: code_rows
 * forms the residuals, lsq_usedstates solves for the states in use, and a converged state is
 * tested, with outlying rows excluded through w.scale before iterating on. On success the
 * line-of-sight terms of the final state can pass to screen_by_estimates, which otherwise forms
 * them itself and can keep its estimates for a later call at the same position.
 */
#include "orbit/spp/spp.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/records/ssat_list.h"
#include "base/records/dd_groups.hpp"
#include "base/records/option_roles.hpp"
#include "estimation/adjust_buffers.h"
#include "estimation/lsq_small.hpp"
#include "estimation/robust_lsq.h"
#include "orbit/spp/atmo.hpp"
#include "orbit/spp/options.hpp"
#include "orbit/spp/range_estimates.hpp"

using namespace orbilink::spp;

extern "C" {

const double chisqr005[30] = {3.841,  5.991,  7.815,  9.488,  11.070, 12.592, 14.067, 15.507, 16.919, 18.307,
                              19.675, 21.026, 22.362, 23.685, 24.996, 26.296, 27.587, 28.869, 30.144, 31.410,
                              32.671, 33.924, 35.172, 36.415, 37.652, 38.885, 40.113, 41.337, 42.557, 43.773};

// Tried from the top, and the first that passes its tests ends the search, so the order is a
// preference. The literal 13 in estpos_keep's test for abandoning a combination goes with these 15
// entries.
const int nvxlib_spp_combinations[NVX_SPP_NCOMB] = {
    NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_CMP,
    NVX_SYS_GPS | NVX_SYS_CMP,
    NVX_SYS_GPS | NVX_SYS_GAL,
    NVX_SYS_GPS,
    NVX_SYS_GAL | NVX_SYS_CMP,
    NVX_SYS_CMP,
    NVX_SYS_GAL,
    NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP,
    NVX_SYS_GLO,
    NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_CMP,
    NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL,
    NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP,
    NVX_SYS_GPS | NVX_SYS_GLO,
    NVX_SYS_GLO | NVX_SYS_CMP,
    NVX_SYS_GLO | NVX_SYS_GAL,
};

}  // extern "C"

namespace {

constexpr int kNx = NVX_SPP_NX;
constexpr int kMaxRow = NVX_SPP_MAXSAT;
// Just above the 1e10 beyond which code_rows drops an entry, so a scale set to this value takes
// the satellite out.
constexpr double kExcludedScale = 10000000000.1;
using orbilink::kGroupSys;
constexpr int kMaskSats = 16;  // satellites kept in the mask and the velocity estimate

// Work of one estimate (20 rows).
struct EstposWork {
  // v, H, Hc, var, w, vpost, z and row_entry are indexed by row; scale, resflag and azel by list
  // entry. The two differ as soon as one entry is skipped.
  double v[kMaxRow];
  double H[kMaxRow * kNx];
  double Hc[kMaxRow * kNx];
  double var[kMaxRow];
  double w[kMaxRow];
  double scale[NVX_MIXPSEU_MAX];
  double vpost[kMaxRow];
  double z[kMaxRow];
  int row_entry[kMaxRow];  // list entry of each row
  int resflag[NVX_MIXPSEU_MAX];
  double azel[2 * NVX_MIXPSEU_MAX];
  double Q[kNx * kNx];
  double Qc[kNx * kNx];
};

int nsys_of(int mask) {
  int n = 0;
  for (int s : kGroupSys) n += (mask & s) != 0;
  return n;
}

constexpr auto group_of = orbilink::sys_group;

int code_rows(const MixPseuObs *list, const prcopt *opt, const navt *nav, const double *x, double *v, double *H,
              double *var, int *resflag, const double *scale, uint8_t *used, double *azel, int mask, bool full,
              SightTerms *terms = nullptr);

// A system without a usable satellite would leave its clock undetermined, and one satellite beyond
// the unknowns is needed for the tests: GPS with Galileo has 3 + 2 unknowns and so needs six.
bool feasible(int comb, const int *usable) {
  int total = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(comb & kGroupSys[k])) continue;
    if (usable[k] < 1) return false;
    total += usable[k];
  }
  return total > 3 + nsys_of(comb);
}

double sumsq(const double *a, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * a[i];
  return s;
}

// Rows of the residual pass mapped to their list entries.
void map_rows(const int *resflag, int n, int *row_entry) {
  // Rows are made in list order, so the r-th flagged entry is row r. This holds until update_mask
  // clears flags, so the map has to be made first.
  int r = 0;
  for (int i = 0; i < n && r < kMaxRow; ++i) {
    if (resflag[i]) row_entry[r++] = i;
  }
}

// Called at convergence, before the tests, so a rejected state is written too; s->stat is left
// alone and tells the difference. The position written also serves as the start of the next
// combination.
void write_solution(const MixPseuObs *list, const prcopt *opt, sol *s, const double *x, const double *Q, int nres,
                    double rms, int niter, const int *resflag, const double *azel) {
  s->time = list->time;
  for (int k = 0; k < 3; ++k) {
    s->posvel[k] = x[k];
    s->posvel[3 + k] = 0.0;
  }
  // Q is 7 by 7 by columns: 0, 8 and 16 are the variances of x, y and z, and 1, 9 and 2 the
  // covariances xy, yz and zx.
  s->poscov[0] = static_cast<float>(Q[0]);
  s->poscov[1] = static_cast<float>(Q[8]);
  s->poscov[2] = static_cast<float>(Q[16]);
  s->poscov[3] = static_cast<float>(Q[1]);
  s->poscov[4] = static_cast<float>(Q[9]);
  s->poscov[5] = static_cast<float>(Q[2]);
  const double tr = Q[0] + Q[8] + Q[16];
  s->std3d = tr > 0.0 ? sqrt(tr) : tr;
  s->type = 0;
  s->ns = static_cast<uint8_t>(nres);
  s->nres = nres;
  s->age = 0.0f;
  s->ratio = 0.0;
  s->rms = rms;
  s->niter = niter;
  double az[2 * NVX_MIXPSEU_MAX];
  int ns = 0;
  for (int i = 0; i < list->n; ++i) {
    if (!resflag[i]) continue;
    az[2 * ns] = azel[2 * i];
    az[2 * ns + 1] = azel[2 * i + 1];
    ++ns;
  }
  double dop[5] = {0, 0, 0, 0, 0};
  dops(ns, az, elmin(*opt), dop);
  for (int k = 0; k < 4; ++k) s->dop[k] = dop[k];
}

// For each of the n estimates, how many others lie within thres of it (|a - b| < thres). The
// estimates within thres of one form a run around it in value order (ord, from order_values), so
// a sorted pass counts them; the direct count stands in without an order (a value not finite) or
// for a bound that is not positive. Equal values have the same run, so their order among
// themselves does not matter.
void count_agreeing(const double *est, int n, double thres, const int *ord, int *agree) {
  if (!ord || !(thres > 0.0)) {
    for (int a = 0; a < n; ++a) {
      agree[a] = 0;
      for (int b = 0; b < n; ++b) agree[a] += b != a && fabs(est[a] - est[b]) < thres;
    }
    return;
  }
  // For the ordered values 1, 4, 12, 13 and thres 10 the runs are {1, 4}, all four, {4, 12, 13}
  // and {4, 12, 13}, giving 1, 3, 2 and 2. Neither end moves back as v grows, so the pass is
  // linear. lo stops at p at the latest, where the difference is zero.
  int lo = 0, hi = 0;
  for (int p = 0; p < n; ++p) {
    const double v = est[ord[p]];
    while (!(fabs(v - est[ord[lo]]) < thres)) ++lo;
    if (hi < p) hi = p;
    while (hi + 1 < n && fabs(v - est[ord[hi + 1]]) < thres) ++hi;
    agree[ord[p]] = hi - lo;
  }
}

// Orderings of the rows by |value| descending.
void order_desc(const double *a, int n, int *idx) { getndingindex(a, n, idx, 0, 1); }

// Rows to exclude after failed tests; returns their count.
int choose_exclusions(AdjRobustBuffer *rb, EstposWork &w, int N, int nu, double s0, int *out) {
  int a[kMaxRow], b[kMaxRow];
  order_desc(w.vpost, N, a);
  bool have_b = computeAdjFactor_spt(rb, w.Hc, w.Qc, w.w, N, nu) == 1 &&
                computeStandardRes_spt(w.z, rb, w.vpost, N, w.w, s0) == 1;
  const int *chosen = a;
  if (have_b) {
    order_desc(w.z, N, b);
    bool take_b = b[0] == a[0];
    // When the two orders disagree on the worst row, the standardised one wins if its top value is
    // 3 or more, or 1.5 times the second, or if the raw residuals have no clear leader. With z of
    // 2.4 and 2.3 and residuals of 9 m and 4 m none of these holds and the raw order is used.
    if (!take_b) {
      const double zb0 = fabs(w.z[b[0]]), zb1 = N > 1 ? fabs(w.z[b[1]]) : 0.0;
      const double va0 = fabs(w.vpost[a[0]]), va1 = N > 1 ? fabs(w.vpost[a[1]]) : 0.0;
      take_b = zb0 >= 3.0 || zb0 >= 1.5 * zb1 || (va0 <= 1.5 * va1 && fabs(zb0 - zb1) >= 1e-12);
    }
    if (take_b) chosen = b;
  }
  // Eighteen rows lose two at once, down to the 16 kept; with 16 or fewer a single row goes, and
  // the solution is formed again before the next is judged.
  const int k = N > kMaskSats ? N - kMaskSats : 1;
  for (int i = 0; i < k; ++i) out[i] = chosen[i];
  return k;
}

// Satellite mask of the next epochs from the rows of a passed estimate.
void update_mask(const MixPseuObs *list, sol *s, int *resflag, const EstposWork &w, int N, double hold) {
  if (!(N > kMaskSats || fabs(timediff(list->time, s->sppmask_time)) >= hold)) return;
  s->sppmask_time = list->time;
  memset(s->sppmask, 0, sizeof s->sppmask);
  if (N > kMaskSats) {
    int idx[kMaxRow];
    order_desc(w.vpost, N, idx);
    // The flags are the caller's, so the satellites with the largest residuals also leave the
    // velocity estimate, although the position just accepted used them.
    for (int k = 0; k < N - kMaskSats; ++k) resflag[w.row_entry[idx[k]]] = 0;
  }
  for (int i = 0; i < list->n; ++i) {
    if (resflag[i]) s->sppmask[list->data[i].sat - 1] = 1;
  }
}

// Residual of each satellite at the final state into the state list; their line-of-sight terms
// into terms (may be null).
void store_code_residuals(const MixPseuObs *list, const navt *nav, const prcopt *opt, const double *x,
                          Ssatlist *ssl, EstposWork &w, SightTerms *terms) {
  uint8_t used[kNx];
  int resflag[NVX_MIXPSEU_MAX];
  double azel[2 * NVX_MIXPSEU_MAX];
  // Local flags and angles keep the caller's as update_mask left them. The null scale brings
  // excluded satellites back, so they get a residual as well.
  const int N = code_rows(list, opt, nav, x, w.v, w.H, w.var, resflag, nullptr, used, azel, sysmask(*opt), true,
                          terms);
  int r = 0;
  for (int i = 0; i < list->n; ++i) {
    const int idx = idxssat(ssl, list->data[i].sat, "estpos_excar");
    const float res = resflag[i] && r < N ? static_cast<float>(w.v[r]) : 0.0f;
    // Counted before a missing state entry ends the turn: such a satellite still owns a row, and
    // skipping the count would give the following satellites the wrong residuals.
    if (resflag[i]) ++r;
    if (idx < 0) continue;
    ssat *e = getssat(ssl, idx, "estpos_excar");
    if (e) e->outvals[3] = res;
  }
}

}  // namespace

extern "C" {

int rescode_excar(const MixPseuObs *list, const prcopt *opt, const navt *nav, const double *x, double *v, double *H,
                  double *var, int *resflag, const double *scale, uint8_t *used, double *azel, int mask) {
  return code_rows(list, opt, nav, x, v, H, var, resflag, scale, used, azel, mask, true);
}

}  // extern "C"

namespace {

// The code rows at state x; without `full` only the row flags and the angles (the usable count).
// With `full`, the line-of-sight terms of the satellites go to terms (may be null).
int code_rows(const MixPseuObs *list, const prcopt *opt, const navt *nav, const double *x, double *v, double *H,
              double *var, int *resflag, const double *scale, uint8_t *used, double *azel, int mask, bool full,
              SightTerms *terms) {
  double pos[3];
  ecef2pos(x, pos);
  double zhd = 0, zwd = 0;
  if (full) get_tropmodel_constant(pos, &zhd, &zwd, 1013.25, 15.0, 0.7);
  if (!full) terms = nullptr;
  // Every row's broadcast ionosphere is taken at the list's time.
  const orbilink::atmo::IonEpoch ie = full ? ion_epoch_of(list->time, nav) : orbilink::atmo::IonEpoch{nullptr, 0.0};
  if (terms) {
    memcpy(terms->rr, x, sizeof terms->rr);
    memcpy(terms->pos, pos, sizeof pos);
    terms->zhd = zhd;
    terms->zwd = zwd;
    terms->nav = nav;
    terms->time = list->time;
    terms->n = 0;
  }
  memset(used, 0, kNx);
  int nv = 0;
  const int n = list->n < NVX_MIXPSEU_MAX ? list->n : NVX_MIXPSEU_MAX;
  for (int i = 0; i < n; ++i) {
    resflag[i] = 0;
    azel[2 * i] = azel[2 * i + 1] = 0.0;
  }
  for (int i = 0; i < n && nv < kMaxRow; ++i) {
    const MixPseuSat &d = list->data[i];
    if (i + 1 < n && list->data[i + 1].sat == d.sat) {
      ++i;  // both entries of a repeated satellite are left out
      continue;
    }
    const int sys = satsys(d.sat, nullptr);
    if (!(sys & mask) || !(sys & sysmask(*opt))) continue;
    if (scale && scale[i] > 1e10) continue;
    const int col = clock_column(sys);
    if (col < 0) continue;
    double e[3];
    const double r = geodist(d.rs, x, e);
    if (!(r > 0.0)) continue;
    double *ae = azel + 2 * i;
    const double el = satazel(pos, e, ae);
    // Taken before the elevation mask, since the screen also uses satellites below it.
    SightTerms::Entry *te = terms ? &terms->entry[terms->n++] : nullptr;
    if (te) {
      te->sat = d.sat;
      memcpy(te->rs, d.rs, sizeof te->rs);
      te->r = r;
      memcpy(te->e, e, sizeof e);
      te->azel[0] = ae[0];
      te->azel[1] = ae[1];
      te->has_ion = false;
    }
    if (el < elmin(*opt)) continue;
    if (!full) {
      resflag[i] = 1;
      ++nv;
      continue;
    }
    double ion = 0, vion = 0, trp = 0, vtrp = 0;
    if ((opt->ionomode == 1 || opt->ionomode == 4) && d.type >= 7 && d.type <= 13)
      ion = klobuchar_type(ie, nav, sys, d.sat, d.type, pos, ae, &vion, te ? &te->ion1 : nullptr);
    // Has to match the condition of the call above, without which ion1 stays unset.
    if (te) te->has_ion = (opt->ionomode == 1 || opt->ionomode == 4) && d.type >= 7 && d.type <= 13;
    const double sin_el = sin(ae[1]);
    if (opt->tropmode == 1 || opt->tropmode == 3) {
      trp = orbilink::atmo::zenith_slant_sin(pos, ae[1], sin_el, zhd, zwd);
      vtrp = trop_var_sin(sin_el);
    }
    design_row(H + kNx * nv, e, col, used);
    // The satellite clock offset enters a pseudorange with a minus sign, so it is added back here.
    // The clock state x[col] is in metres, dts in seconds.
    v[nv] = d.P - (r + ion + trp + x[col]) + kClight * d.dts[0];
    double vv =
        vtrp + vion + d.var_bias + d.var_eph + d.var_fix + d.var_add + varerr_code_sin(opt, d.type, sys, sin_el);
    // The scale multiplies the variance, so larger means less weight, the reverse of the scale in
    // the Doppler rows.
    if (scale) vv *= scale[i];
    var[nv] = vv;
    resflag[i] = 1;
    ++nv;
  }
  if (terms) terms->valid = true;
  return nv;
}

}  // namespace

extern "C" {

// The columns of unused clocks are zero and would make the normal matrix singular, so they are
// squeezed out before the solve and put back as zeros. With used = 1,1,1,0,1,0,0 the columns are
// 0, 1, 2, 4, and Qc[3 + 4*3] goes to Q[4 + 7*4]. Hc and Qc stay in the squeezed layout, which
// choose_exclusions takes over. A nonzero return means no solution, with dx and Q unwritten.
int lsq_usedstates(const double *H, const double *w, const double *v, int m, double *dx, double *Q, double *s0,
                   double *rms, double *vpost, double *Hc, double *Qc, const uint8_t *used) {
  int cols[kNx], nu = 0;
  for (int k = 0; k < kNx; ++k) {
    if (used[k]) cols[nu++] = k;
  }
  if (nu < 4 || m < nu) return 1;
  for (int i = 0; i < m; ++i) {
    for (int k = 0; k < nu; ++k) Hc[k + nu * i] = H[cols[k] + kNx * i];
  }
  double dxc[kNx];
  const int info = orbilink::lsq_small(Hc, w, v, nu, m, dxc, Qc, s0, rms, vpost, nullptr);
  if (info) return info;
  for (int k = 0; k < kNx; ++k) dx[k] = 0.0;
  for (int k = 0; k < kNx * kNx; ++k) Q[k] = 0.0;
  for (int a = 0; a < nu; ++a) {
    dx[cols[a]] = dxc[a];
    for (int b = 0; b < nu; ++b) Q[cols[a] + kNx * cols[b]] = Qc[a + nu * b];
  }
  return 0;
}

int estpos_pro(const MixPseuObs *list, const navt *nav, const prcopt *opt, sol *s, int *resflag, double *azel,
               Ssatlist *ssl) {
  return orbilink::spp::estpos_keep(list, nav, opt, s, resflag, azel, ssl, nullptr);
}

}  // extern "C"

// Returns 1 when a combination converged and passed the tests. The start is the position in
// s->posvel, and a failure may leave there the last state that converged but was rejected. A list
// longer than the row arrays is refused, not cut.
int orbilink::spp::estpos_keep(const MixPseuObs *list, const navt *nav, const prcopt *opt, sol *s, int *resflag,
                               double *azel, Ssatlist *ssl, SightTerms *terms) {
  if (terms) terms->valid = false;
  if (!list || !opt || !s || list->n <= 0 || list->n > kMaxRow) return 0;
  auto work = orbilink::Scratch<EstposWork>::fast_or_general(1);
  if (!work) return 0;
  EstposWork &w = *work.get();
  AdjRobustBuffer rb{};  // made when a test first fails

  // Usable satellites per system at a zero state.
  double x[kNx] = {0, 0, 0, 0, 0, 0, 0};
  uint8_t used[kNx];
  int usable[4] = {0, 0, 0, 0};
  code_rows(list, opt, nav, x, w.v, w.H, w.var, resflag, nullptr, used, azel, sysmask(*opt), false);
  for (int i = 0; i < list->n; ++i) {
    if (resflag[i]) usable[group_of(satsys(list->data[i].sat, nullptr))]++;
  }
  bool ok_comb[NVX_SPP_NCOMB];
  bool any = false;
  for (int c = 0; c < NVX_SPP_NCOMB; ++c) any |= ok_comb[c] = feasible(nvxlib_spp_combinations[c], usable);
  int result = 0;
  // Iterations are counted over the combinations together, so a slow one leaves fewer for those
  // after it.
  int spent = 0;
  for (int c = 0; any && c < NVX_SPP_NCOMB && !result && spent < NVX_SPP_MAXITER; ++c) {
    if (!ok_comb[c]) continue;
    const int comb = nvxlib_spp_combinations[c];
    // Clocks and exclusions start afresh for each combination; the position carries on from the
    // last converged state.
    for (int k = 0; k < 3; ++k) x[k] = s->posvel[k];
    for (int k = 3; k < kNx; ++k) x[k] = 0.0;
    for (int i = 0; i < list->n; ++i) w.scale[i] = 1.0;
    const int budget = NVX_SPP_MAXITER - spent;
    bool abandon = false;
    for (int k = 0; k < budget && !abandon && !result; ++k) {
      ++spent;
      for (int i = 0; i < kMaxRow * kNx; ++i) w.H[i] = 0.0;
      const int N = rescode_excar(list, opt, nav, x, w.v, w.H, w.var, resflag, w.scale, used, azel, comb);
      int M = 0;
      for (int j = 0; j < kNx; ++j) M += used[j];
      if (M >= N) break;
      for (int j = 0; j < N; ++j) w.w[j] = 1.0 / w.var[j];
      double dx[kNx], s0 = 0, rms = 0;
      if (lsq_usedstates(w.H, w.w, w.v, N, dx, w.Q, &s0, &rms, w.vpost, w.Hc, w.Qc, used)) break;
      for (int j = 0; j < kNx; ++j) x[j] += dx[j];
      const double d2 = sumsq(dx, kNx);
      // A squared length, so convergence means a step below 1 cm, clocks included.
      if (d2 >= 1e-4) {
        // From the sixth pass on, a slow combination gives way if others follow. With four left
        // the bound at k = 5 is (20 / 1 + 1) / 4 = 5.25, a step of about 2.3 m; at k = 9 it is (20
        // / 5 + 1) / 4 = 1.25. The bound tightens with each pass, and more alternatives make it
        // stricter.
        if (c <= 13 && k >= 5) {
          int after = 0;
          for (int c2 = c + 1; c2 < NVX_SPP_NCOMB; ++c2) after += ok_comb[c2];
          if (after > 0 && d2 > (20.0 / (k - 4) + 1.0) / after) abandon = true;
        }
        continue;
      }
      // Converged: solution, then the tests.
      write_solution(list, opt, s, x, w.Q, N, rms, spent, resflag, azel);
      double chi = 0;
      for (int j = 0; j < N; ++j) chi += w.w[j] * w.vpost[j] * w.vpost[j];
      int dof = N - M;
      dof = dof < 1 ? 1 : dof > 30 ? 30 : dof;
      if (chi <= chisqr005[dof - 1] && s->dop[0] > 0.0 && s->dop[0] <= maxgdop(*opt)) {
        s->stat = 5;
        for (int j = 3; j < kNx; ++j) {
          if (used[j]) s->dtr[j - 3] = x[j] / kClight;
        }
        map_rows(resflag, list->n, w.row_entry);
        update_mask(list, s, resflag, w, N, orbilink::spp_mask_hold_time(*opt));
        result = 1;
        break;
      }
      // An exclusion has to leave at least one spare row; otherwise the next combination is tried.
      if (N < M + 2) break;
      map_rows(resflag, list->n, w.row_entry);
      if (!rb.R && !initAdjRobustBuffer(&rb, kMaxRow, kNx)) break;
      int excl[kMaxRow];
      const int ne = choose_exclusions(&rb, w, N, M, s0, excl);
      // The state is kept, so the next pass starts from the converged position without these
      // satellites, and earlier exclusions of this combination stay in force.
      for (int j = 0; j < ne; ++j) w.scale[w.row_entry[excl[j]]] = kExcludedScale;
    }
  }
  // The terms are formed only along with the residuals, so without ssl they stay invalid and the
  // screen forms its own.
  if (result && ssl) store_code_residuals(list, nav, opt, x, ssl, w, terms);
  endAdjRobustBuffer(&rb);
  return result;
}

extern "C" {

int geterrpseusat_byspp(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                        const double *rr, double thres, uint8_t *mask, double *frac) {
  return orbilink::spp::screen_by_estimates(obs, n, rs, dts, nav, rr, thres, mask, frac, nullptr);
}

int sdres_byref(const MixPseuObs *list, const navt *nav, const prcopt *opt, const double *rr, const int *resflag,
                const double *azel, double *v, double *var) {
  double pos[3], zhd = 0, zwd = 0;
  ecef2pos(rr, pos);
  get_tropmodel_constant(pos, &zhd, &zwd, 1013.25, 15.0, 0.7);
  int nv = 0;
  const int n = list->n < NVX_MIXPSEU_MAX ? list->n : NVX_MIXPSEU_MAX;
  for (int sys : kGroupSys) {
    int ref = -1, raised = 0;
    double best = -1e9;
    for (int i = 0; i < n; ++i) {
      if (!resflag[i] || satsys(list->data[i].sat, nullptr) != sys) continue;
      if (azel[2 * i + 1] > best) {
        best = azel[2 * i + 1];
        ref = i;
        ++raised;
      }
    }
    if (ref < 0 || raised < 2) continue;
    double res[NVX_MIXPSEU_MAX], vr[NVX_MIXPSEU_MAX];
    for (int i = 0; i < n; ++i) {
      res[i] = 0.0;
      // A variance of -1 marks an entry without a residual; if the reference is one, the whole
      // system is left out below.
      vr[i] = -1.0;
      const MixPseuSat &d = list->data[i];
      if (!resflag[i] || satsys(d.sat, nullptr) != sys) continue;
      double e[3];
      const double r = geodist(d.rs, rr, e);
      if (!(r > 0.0)) continue;
      const double *ae = azel + 2 * i;
      double ion = 0, vion = 0;
      if (d.type >= 7 && d.type <= 10) ion = klobuchar_type(list->time, nav, sys, d.sat, d.type, pos, ae, &vion);
      const double trp = orbilink::atmo::zenith_slant(pos, ae[1], zhd, zwd);
      res[i] = d.P - (r + ion + trp) + kClight * d.dts[0];
      const double sin_el = sin(ae[1]);
      vr[i] = trop_var_sin(sin_el) + vion + d.var_bias + d.var_eph + d.var_fix + d.var_add +
              varerr_code_sin(opt, d.type, sys, sin_el);
    }
    if (vr[ref] < 0.0) continue;
    for (int i = 0; i < n && nv < kMaxRow; ++i) {
      if (i == ref || vr[i] < 0.0) continue;
      // Both residuals hold the same receiver clock, so it cancels: 105 m and 102 m give 3 m
      // whatever the clock. The variances add.
      v[nv] = res[ref] - res[i];
      var[nv++] = vr[ref] + vr[i];
    }
  }
  return nv;
}

}  // extern "C"

namespace orbilink::spp {

const SightTerms::Entry *SightTerms::find(int sat, const double *rs) const {
  for (int k = 0; k < n; ++k) {
    // The first entry of the satellite decides. Comparing the bits means that a corrected or newer
    // orbit gets its terms formed anew.
    if (entry[k].sat == sat) return memcmp(entry[k].rs, rs, sizeof entry[k].rs) == 0 ? &entry[k] : nullptr;
  }
  return nullptr;
}

bool RangeEstimates::holds(const obsd *o, int count, const double *r, const double *d, const navt *nv,
                           const double *pos) const {
  return valid && obs == o && n == count && rs == r && dts == d && nav == nv && memcmp(rr, pos, sizeof rr) == 0;
}

namespace {

// Indices of the n values in ascending order of value; false (no order) when a value is not finite.
bool order_values(const double *v, int n, int *ord) {
  for (int k = 0; k < n; ++k) {
    // A NaN would break the strict ordering that std::sort needs.
    if (!isfinite(v[k])) return false;
    ord[k] = k;
  }
  std::sort(ord, ord + n, [v](int a, int b) { return v[a] < v[b]; });
  return true;
}

// The receiver-clock estimates of every usable band of the observations at rr, by system group;
// the line-of-sight terms taken from `terms` (may be null) where they stand for the same inputs.
// The terms used go to out.sight.
void form_estimates(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav, const double *rr,
                    RangeEstimates &out, const SightTerms *terms) {
  const int nobs = n < NVX_MIXPSEU_MAX ? n : NVX_MIXPSEU_MAX;
  // The record's own terms are formed anew here, so they are never taken.
  const SightTerms *st =
      terms && terms != &out.sight && terms->valid && memcmp(terms->rr, rr, sizeof terms->rr) == 0 ? terms : nullptr;
  double pos[3], zhd = 0, zwd = 0;
  if (st) {
    memcpy(pos, st->pos, sizeof pos);
    zhd = st->zhd;
    zwd = st->zwd;
  } else {
    ecef2pos(rr, pos);
    get_tropmodel_constant(pos, &zhd, &zwd, 1013.25, 15.0, 0.7);
  }
  SightTerms &sight = out.sight;
  sight.valid = false;
  memcpy(sight.rr, rr, sizeof sight.rr);
  memcpy(sight.pos, pos, sizeof sight.pos);
  sight.zhd = zhd;
  sight.zwd = zwd;
  sight.nav = nav;
  sight.time = nvxlib_time{};
  sight.n = 0;
  int osys[NVX_MIXPSEU_MAX];
  for (int i = 0; i < nobs; ++i)
    osys[i] = obs[i].sat >= 1 && obs[i].sat <= NVX_MAXSAT ? satsys(obs[i].sat, nullptr) : 0;
  int ne = 0;
  for (int g = 0; g < 4; ++g) {
    const int sys = kGroupSys[g];
    out.begin[g] = ne;
    for (int i = 0; i < nobs; ++i) {
      const obsd &o = obs[i];
      if (osys[i] != sys) continue;
      double e[3], azel[2];
      const SightTerms::Entry *te = st ? st->find(o.sat, rs + 6 * i) : nullptr;
      const double r = sight_of(te, rs + 6 * i, rr, pos, e, azel);
      if (!(r > 0.0)) continue;
      SightTerms::Entry &se = sight.entry[sight.n++];
      se.sat = o.sat;
      memcpy(se.rs, rs + 6 * i, sizeof se.rs);
      se.r = r;
      memcpy(se.e, e, sizeof se.e);
      se.azel[0] = azel[0];
      se.azel[1] = azel[1];
      se.ion1 = 0.0;
      se.has_ion = false;
      const double trp = orbilink::atmo::zenith_slant(pos, azel[1], zhd, zwd);
      // The stored delay holds for one broadcast set and one instant, so both must match before it
      // is reused in place of a new evaluation.
      const bool same_ion = te && te->has_ion && st->nav == nav && o.time.time == st->time.time &&
                            memcmp(&o.time.sec, &st->time.sec, sizeof o.time.sec) == 0;
      const double ion0 = same_ion ? on_first_band(te->ion1, nav, sys, o.sat)
                                   : klobuchar_first(o.time, nav, sys, o.sat, pos, azel, nullptr);
      const double lam0 = syslam(sys, o.sat, 0, nav);
      for (int k = 0; k < 5; ++k) {
        const int slot = o.bandidx[k];
        if (slot < 0 || slot >= NVX_OBS_NSLOT || slot >= o.maxsig || !isvalidpseu(o.P[slot])) continue;
        const double lamk = syslam(sys, o.sat, k, nav);
        // Ionospheric delay grows with the square of the wavelength: 3 m at 0.19 m becomes about
        // 5.2 m at 0.25 m. An unknown wavelength leaves the first-band delay unscaled.
        const double f = lamk > 0.0 && lam0 > 0.0 ? (lamk / lam0) * (lamk / lam0) : 1.0;
        // What remains of the pseudorange is the receiver clock in metres. At the right position
        // the bands and satellites of a system give nearly the same value, which is what the
        // screen counts.
        out.est[ne] = o.P[slot] - (r + trp + ion0 * f) + kClight * dts[2 * i];
        out.est_sat[ne++] = o.sat;
      }
    }
  }
  out.begin[4] = ne;
  for (int g = 0; g < 4; ++g) {
    const int b = out.begin[g];
    out.ordered[g] = order_values(out.est + b, out.begin[g + 1] - b, out.ord + b);
  }
  out.obs = obs;
  out.n = n;
  out.rs = rs;
  out.dts = dts;
  out.nav = nav;
  memcpy(out.rr, rr, sizeof out.rr);
  sight.valid = true;
  out.valid = true;
}

}  // namespace

int screen_by_estimates(const obsd *obs, int n, const double *rs, const double *dts, const navt *nav,
                        const double *rr, double thres, uint8_t *mask, double *frac, RangeEstimates *keep,
                        const SightTerms *terms) {
  if (frac) *frac = 0.0;
  if (!obs || n <= 0 || !rs || !dts || !rr) {
    if (mask) {
      for (int i = 0; i < NVX_MAXSAT; ++i) mask[i] |= 1;
    }
    return 0;
  }
  RangeEstimates local;
  RangeEstimates &re = keep ? *keep : local;
  if (!re.holds(obs, n, rs, dts, nav, rr)) form_estimates(obs, n, rs, dts, nav, rr, re, terms);
  bool confirmed[NVX_MAXSAT] = {};
  int agree[NVX_MIXPSEU_MAX * 5];
  for (int g = 0; g < 4; ++g) {
    const int b = re.begin[g], ne = re.begin[g + 1] - b;
    count_agreeing(re.est + b, ne, thres, re.ordered[g] ? re.ord + b : nullptr, agree);
    for (int a = 0; a < ne; ++a) {
      const int total = ne - 1;
      if (total == 0) continue;
      const double ratio = static_cast<double>(agree[a]) / total;
      // With five estimates each has four others and more than half, so three, must agree; with
      // four it takes two of three, and with two or three all of them. A lone estimate confirms
      // nothing. One agreeing band is enough for its satellite.
      const double need = total >= 4 ? 0.5 : total == 3 ? 0.6 : 0.999;
      if (ratio > need) confirmed[re.est_sat[b + a] - 1] = true;
    }
  }
  int count = 0;
  for (int i = 0; i < n; ++i) {
    if (obs[i].sat >= 1 && obs[i].sat <= NVX_MAXSAT && confirmed[obs[i].sat - 1]) ++count;
  }
  // The fraction is taken over all observations, so satellites without a usable pseudorange lower
  // it: 6 confirmed of 8 give 0.75.
  if (frac) *frac = static_cast<double>(count) / n;
  if (mask) {
    for (int i = 0; i < NVX_MAXSAT; ++i) {
      if (!confirmed[i]) mask[i] |= 1;
    }
  }
  return count;
}

}  // namespace orbilink::spp
