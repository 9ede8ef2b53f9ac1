// The fast result of one epoch. The driver reads as its stages: preconditions, the three
// candidates, the branch on the TDF situation, the TDF filter update with its direct choices,
// the confirmation of C as fix, the fix confirmation with the quality grade, and the output with
// the datum upkeep. The working set W comes from the fast scratch table.
#include "fast/result/fast_result.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/records/compare.h"
#include "base/records/option_roles.hpp"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/refsat.h"
#include "estimation/track/predict_check.h"
#include "estimation/track/track.h"
#include "base/records/fixmarks.h"
#include "fast/datum/datum_carry.hpp"
#include "fast/datum/datum_refresh.h"
#include "fast/datum_choice/datum_choice.h"
#include "fast/result/fast_checks.h"
#include "fast/result/quality.hpp"
#include "fast/result/result_common.hpp"
#include "fast/tdf/motion_model.h"
#include "fast/tdf_filter/tdf_carry.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/ins_exchange/ins_exchange.h"

namespace {

namespace fr = orbilink::fast;
using orbilink::Scratch;
using orbilink::filter::entries;

constexpr double kNeverStarted = 2592000.0;  // s: a TDF datum this old was never set
constexpr double kCiApart = 0.2;             // m: C and I disagree (as the distance rules have it)
constexpr int kFewCarrying = 5;              // satellites: a fix carried by no more is not reported fixed
constexpr double kNeverDowngraded = 0.2;     // m: a fixed fast solution under this 3-D sigma keeps its status
constexpr int kWellCarried = 8;              // satellites: a fix carried by at least this many keeps its status

uint8_t sat_inc(uint8_t v) { return v < 250 ? static_cast<uint8_t>(v + 1) : v; }
bool within(nvxlib_time a, nvxlib_time b, double tol) { return std::fabs(timediff(a, b)) <= tol; }
double trace3(const double *Q) { return Q[0] + Q[4] + Q[8]; }

void set_flag(prcstep *info, uint32_t f) {
  if (info) info->flags |= f;
}

// One epoch's working state: the candidates, the chosen solution and the branch values.
struct Epoch {
  RTKFast &F;
  ddobs &dd;
  ddobs &W;
  const nvxlib_ekf_state *ekf;
  sol &S;
  FtrFixInfo_Sim &D;
  cmpsol &C;
  cmpsol &T;
  cmpsol &I;
  TdfFilterExt &X;
  nvxlib_time now;
  uint8_t mode;
  DiffMovModel model{};
  int u = 0;         // status of the epoch: 1 fix, 2 float, 0 none
  int flag = 0;      // 1 the TDF filter's own fix was taken
  int gate = 0;      // 1 the TDF filter update ran
  int fixcode = 0;   // the TDF filter's prior-fix code
  int e = 0;         // 1 confirms C as fix
  int carried = -1;  // satellites that carried the TDF filter's update of the epoch (-1 not run)
  bool graded = false;

  bool pred_valid(const double *rr) const {
    return GetPredictValid_spe(mode, &F.pred, rr, dd.rb, nullptr) == 1;
  }
  // The fast position and covariance from a candidate, its error figure and its source.
  void take(const double *rr, const double *Q, double err, uint8_t src) {
    for (int i = 0; i < 3; i++) D.pos[i] = rr[i];
    for (int i = 0; i < 9; i++) D.cov[i] = Q[i];
    F.fast_err = err;
    F.fast_src = src;
  }
  // C as fix or float when its status is 1 or 2 and its time is the epoch's; the status taken
  // (0 when none).
  int take_c(bool fixed_ok) {
    if ((C.stat != 1 && C.stat != 2) || !within(C.time, now, 1e-6)) return 0;
    const int m = (C.stat == 1 && fixed_ok) ? 1 : 2;
    take(C.rr, C.Q, C.acc, m == 1 ? 1 : 6);
    return m;
  }
};

// The TDF filter's satellites of the epoch: those that carried its update when it ran (a restart
// after failed fixing attempts empties the filter for the next epoch only), else its entries.
int tdf_sats(const Epoch &ep) { return ep.carried >= 0 ? ep.carried : ep.F.tdf.nftr; }

// Whether a carried fix rests on kWellCarried satellites or more in the TDF filter and in C.
bool well_carried(const Epoch &ep) { return tdf_sats(ep) >= kWellCarried && ep.C.n >= kWellCarried; }

// Whether the TDF filter's own fix of the epoch, carried by kWellCarried satellites or more,
// lies within the C-T agreement distance of the fast position: a slip or a multipath step in a
// carry on few satellites would move that position off the well-carried fix.
bool seconded_by_tdf(const Epoch &ep) {
  const cmpsol &T = ep.T;
  return tdf_sats(ep) >= kWellCarried && T.stat == 1 && fr::dist3(ep.D.pos, T.rr) < orbilink::agree_dist();
}

// ---- stage 1: candidates ------------------------------------------------------------------

void empty_if_far(SimDxList &list, nvxlib_time t, double tol) {
  if (list.count > 0 && list.items && std::fabs(timediff(list.items[0].ts, t)) > tol) list.count = 0;
}

void candidates(Epoch &ep) {
  RTKFast &F = ep.F;
  udlitesol(ep.dd.rb, ep.mode, &ep.S);
  const stinferpos ip{ep.I.time, {ep.I.rr[0], ep.I.rr[1], ep.I.rr[2]}, {ep.I.stat, ep.I.stat2}};
  udddobsx0by_stinferpos(&ip, &ep.dd);
  gettdf(&ep.dd, &ep.W);
  // T carried to the epoch.
  if (std::fabs(timediff(ep.W.tdf.tdftime, ep.T.time)) > 1e-12) {
    // W is written anew below (the carried set or the set's copy): only its TDF block is read.
    orbilink::tdf_filter::carry_lsq(&F.tdf, &ep.W, &ep.model, &F.ssatlist, ep.mode, false);
    empty_if_far(F.dx_tdf, F.tdf.dd.time, 1e-4);
    if (ep.W.tdf.stat == 1) AddSimDx2List(&F.dx_tdf, &ep.W.tdf);
  }
  // C carried to the epoch; the epoch's set takes the propagated copy (carried on the set
  // itself, W its copy), else W is the set's time-differenced copy.
  if (std::fabs(timediff(ep.dd.time, ep.C.time)) > 1e-12) {
    fr::carry_datum_on_set(&ep.D, ep.dd, ep.W, &F.ssatlist, &F.pred, &ep.model, ep.mode, orbilink::tdf_iter_datum());
    if (ep.D.dd) empty_if_far(F.dx_cur, ep.D.dd->time, 1e-5);
    if (ep.W.tdf.stat == 1) AddSimDx2List(&F.dx_cur, &ep.W.tdf);
  } else {
    gettdf(&ep.dd, &ep.W);
  }
  if (std::fabs(timediff(ep.W.time, F.rsfi_time)) > 1e-5) RobustSolFixInfer(&F, &ep.dd, 1, ep.ekf);
  GetPredictEnu(ep.now, ep.mode, &F.pred, &ep.S.lite.track, ep.dd.rb, &ep.C);
  if (ep.C.stat == 1 || ep.C.stat == 2) udddist(&ep.W, ep.C.rr, ep.C.stat);
  else udddist(&ep.W, ep.D.pos, ep.S.stat);
  for (int g = 0; g < 4; g++) F.qual.refsat[g] = ep.W.refsatno[g];
  if (!canusenvx(ep.ekf)) getnewslip_as(&F.tdf.dd, &ep.W, &F.ssatlist);
}

// ---- stage 3: TDF filter update and direct choices ----------------------------------------

// Prior of the TDF filter update: position x0, status s0, filter covariance P0 and own
// covariance Q0; true when it comes from the EKF state.
bool choose_prior(Epoch &ep, bool prior_error, double dtc, double *x0, int *s0, double *P0, double *Q0) {
  const cmpsol &C = ep.C;
  if (C.stat == 1 || C.stat == 2) {
    for (int i = 0; i < 3; i++) x0[i] = C.rr[i];
    for (int i = 0; i < 9; i++) P0[i] = Q0[i] = C.Q[i];
    if (C.stat == 1 && !prior_error) {
      *s0 = 1;
    } else {
      *s0 = 2;
      const double w = (C.stat == 1 && prior_error) ? std::fmin(9.0 * dtc * dtc, 900.0) : 900.0;
      for (int i = 0; i < 9; i++) P0[i] = (i % 4 == 0) ? w : 0.0;
    }
    return false;
  }
  if (canusenvx(ep.ekf)) {
    const nvxlib_ekf_state &k = *ep.ekf;
    for (int i = 0; i < 3; i++) x0[i] = k.aid_pos[i];
    *s0 = nvxlib_ins2rtk_stat(k.ins_stat);
    // Position states (ids 6..8) through the index map; absent states give zero rows.
    int p[3];
    for (int a = 0; a < 3; a++) {
      const int id = 6 + a;
      p[a] = (k.index && id < k.maxind) ? k.index[id] : -1;
      if (p[a] >= k.nx) p[a] = -1;
    }
    for (int a = 0; a < 3; a++)
      for (int b = 0; b < 3; b++)
        P0[a + 3 * b] = Q0[a + 3 * b] = (k.P && p[a] >= 0 && p[b] >= 0) ? k.P[p[a] + p[b] * k.maxnx] : 0.0;
    return true;
  }
  for (int i = 0; i < 3; i++) x0[i] = ep.D.pos[i];
  *s0 = ep.S.stat;
  for (int i = 0; i < 9; i++) P0[i] = Q0[i] = (i % 4 == 0) ? 900.0 : 0.0;
  return false;
}

// Runs the TDF filter update; returns the TDF filter's fix flag (1 a new fix).
int update_tdf(Epoch &ep, double delta) {
  RTKFast &F = ep.F;
  unifyrefsat2to1(&ep.W, &F.tdf.dd, &F.ssatlist, 1, 1);
  memset(ep.W.xprior, 0, sizeof ep.W.xprior);
  ep.W.priorkind = 0;
  ep.X.fixed = 0;
  ep.X.priorfix = 0;
  ep.fixcode = 0;
  if (orbilink::skip_tdf(F.opt) || delta >= kNeverStarted) return 0;
  double dtc = 0.0;
  const int perr = DetectTDFPriorError(&F, &ep.W, &dtc);
  if (perr) reinittdffilter_lite(&F.tdf, ep.W.tdf.tdftime, -1);
  double x0[3], P0[9], Q0[9];
  int s0 = 0;
  const bool from_ekf = choose_prior(ep, perr != 0, dtc, x0, &s0, P0, Q0);
  udddist(&ep.W, x0, static_cast<uint8_t>(s0));
  if (!from_ekf && s0 == 1) {
    AdjTDFPriorXVar(&F.tdf, &ep.W, P0);
    if (trace3(P0) > 1.0 && ep.D.d_ci > 0.5 && ep.D.d_ct > 0.5 && ep.D.d_it > 0.5) ep.W.diststat = 2;
  }
  extractconnoslip(&F.ssatlist, &ep.W);
  SetTdfFtrCmnOpt(&F, &F.tdf.opt);
  ep.X.obs_interval = F.obs_interval;
  ep.X.wgtparam = ep.S.wgtparam;
  ep.X.skipfix = orbilink::skip_tdf_fix(F.opt);
  ep.X.far_cnt = ep.D.far_cnt;
  tdffilter_tdf_pro(&F.tdf, &ep.W, &F.dd_last, P0, Q0, &ep.model, &F.pred,
                    const_cast<nvxlib_ekf_state *>(ep.ekf));
  ep.carried = ep.X.ncarried;
  ep.fixcode = ep.X.priorfix;
  return ep.X.fixed;
}

// The TDF filter's own fix as the fast solution unless it disagrees with C, T or I while
// tracking few satellites. True when taken.
bool take_tdf_fix(Epoch &ep) {
  FtrFixInfo &tdf = ep.F.tdf;
  const cmpsol &C = ep.C, &T = ep.T, &I = ep.I;
  bool reject = false;
  if (tdf.nftr <= 7) {
    if (C.stat == 1 && T.stat == 1) {
      double mid[3];
      for (int i = 0; i < 3; i++) mid[i] = 0.5 * (C.rr[i] + T.rr[i]);
      reject = fr::dist3(tdf.solpos, mid) > 0.2;
    } else if (I.stat == 1 && I.stat2 == 1) {
      reject = fr::dist3(tdf.solpos, I.rr) > 0.6;
    }
  }
  if (reject) {
    ep.X.fixed = 2;
    return false;
  }
  double Q[9];
  for (int i = 0; i < 9; i++) Q[i] = tdf.solcov[i] + ep.X.dcov[i];
  ep.take(tdf.solpos, Q, tdf.rmsstore + ep.X.drms, 7);
  ep.u = 1;
  ep.flag = 1;
  ep.gate = 1;
  return true;
}

// Steps 23 and 24: true when the epoch goes straight to the fix confirmation (stage 5).
bool direct_choice(Epoch &ep) {
  FtrFixInfo_Sim &D = ep.D;
  const cmpsol &C = ep.C, &I = ep.I;
  ep.gate = 1;
  ep.flag = 0;
  const bool doubt = D.d_ci >= orbilink::cmp_ci_max() ||
                     (D.d_ct >= orbilink::cmp_ct_max() && D.d_it >= orbilink::cmp_it_max()) ||
                     ep.X.tdf_doubt > orbilink::tdf_doubt_direct();
  if (!doubt && ep.take_c(true) == 1) {
    ep.u = 1;
    return true;
  }
  if (C.stat == 1) {
    udddist(&ep.W, C.rr, 1);
    if (GetFixResultByCmprsol(&ep.F, &ep.W)) {
      ep.u = ep.take_c(true);
      if (ep.X.tdf_doubt >= orbilink::tdf_doubt_lim()) ep.fixcode = 2;
      return true;
    }
    if (std::fabs(timediff(I.time, ep.W.time)) < 1e-12 && I.n != 0 && I.stat == 1 && I.stat2 == 1) {
      const double row = std::sqrt(I.Q[0] * I.Q[0] + I.Q[3] * I.Q[3] + I.Q[6] * I.Q[6]);
      if (D.d_ie >= 0.05 && row >= 0.05) {
        ep.u = ep.take_c(false);
        return false;
      }
      int c = D.d_ie < 0.05 ? 1 : I.stat;
      // I and C, both fixed, more than kCiApart apart: the time-differenced carry and the
      // inferred track disagree, so I is not reported as a fix (it held a 1.6 m wrong fix for
      // minutes, re-anchored to its own output every epoch).
      if (c == 1 && !(D.d_ci < kCiApart)) c = 2;
      // Without an INS position that confirms I, I replaces a fixed C only when the epoch's
      // code and phase figures do not favour C. I is re-anchored to the output every epoch, so
      // an I taken on its own word would hold the output against every later datum. (The
      // time-differenced test is left out: the TDF datum was restarted from C's datum.)
      if (D.d_ie >= 0.05 && C.stat == 1 && getWgtXN(&C, &I, &ep.W, nullptr, nullptr, 0, ep.S.wgtparam) < 0.5) {
        ep.u = ep.take_c(true);
        return ep.u == 1;
      }
      ep.u = 0;
      if ((c == 1 || c == 2) && within(I.time, ep.now, 1e-6)) {
        ep.take(I.rr, I.Q, I.acc, c == 1 ? 1 : 6);
        ep.u = c;
      }
      return ep.u == 1;
    }
  }
  ep.u = ep.take_c(false);
  return false;
}

// ---- stage 4: confirming C as fix ---------------------------------------------------------

double speed_of(const cmpsol &s) {
  return s.dt != 0.0 ? std::sqrt(s.drr[0] * s.drr[0] + s.drr[1] * s.drr[1] + s.drr[2] * s.drr[2]) / std::fabs(s.dt)
                     : 0.0;
}

int confirm_c(Epoch &ep) {
  RTKFast &F = ep.F;
  const FtrFixInfo_Sim &D = ep.D;
  cmpsol &C = ep.C;
  const cmpsol &T = ep.T, &I = ep.I;
  // Agreement of C and T.
  if (C.stat == 1 && T.stat == 1 && (D.d_ct < orbilink::agree_ct_max() || D.d_it < orbilink::agree_it_max())) {
    const double a = fr::dist3(C.rr, T.rr), L = orbilink::agree_dist();
    bool further = false;
    if (a >= L || D.d_ci >= 0.2) {
      if (a >= 2.0 * L || D.d_ci >= L / 2.0) further = true;
      else ep.flag = 0;
    } else {
      ep.flag = (a < 0.02 && D.d_it < 0.02 && D.d_ci < 0.02) ? 1 : 0;
    }
    if (!further) return 1;
  }
  // Continuity with the previous epoch.
  if (D.last_stat == 1 && (D.d_ci < 0.02 || (D.d_ci < 0.1 && D.d_ci < 2.0 * D.prev_d_ci)) && ep.pred_valid(C.rr))
    return 1;
  // Motion consistency.
  const double sC = speed_of(C), sI = speed_of(I);
  if (C.dt != 0.0 && I.dt != 0.0 && (sC + sI) / 2.0 > 0.08 && D.d_ci < std::fmin((sC + sI) / 6.0, 0.5) &&
      ep.pred_valid(C.rr))
    return 1;
  if (C.stat == 1 && C.dt != 0.0) {
    const double sI3 = (I.dt == 0.0 || (D.d_ci >= 1.0 && D.d_it >= 1.0)) ? 0.0 : sI;
    const struct {
      const cmpsol *o;
      double dist;
    } pairs[3] = {{&I, D.d_ci}, {&T, D.d_it}, {&T, D.d_ct}};
    for (const auto &pr : pairs) {
      if (pr.dist >= 0.5 || pr.o->dt == 0.0) continue;
      const double so = speed_of(*pr.o);
      const double b = std::fmin((sC + so) / 6.0, 0.5);
      if ((sC + so) / 2.0 > 0.08 && fr::dist3(C.rr, T.rr) < b &&
          ((pr.dist < b && ep.pred_valid(C.rr)) || (sC > 0.5 && so > 0.5 && sI3 > 0.5))) {
        ep.flag = 0;
        return 1;
      }
    }
  }
  // Residuals.
  ep.flag = 0;
  if (C.stat != 1) return 0;
  double q = 1000.0, r = 0.0;
  AdjCmprsolRms(&F, &ep.W, &q, &r);
  const double E = C.acc, S3 = std::sqrt(std::fmax(trace3(C.Q), 0.0));
  int e;
  bool k = false;
  if (E < 0.05) e = 1;
  else if (E < 0.2 && ep.pred_valid(C.rr)) e = 1;
  else if (ep.S.env.nstatic > 9) e = 0;
  else if (E >= 0.5) {
    if (S3 >= 0.35 && r <= 0.6) e = 0;
    else k = true, e = 0;
  } else {
    if (q < 3.0 || r > 0.6) e = 1;
    else k = true, e = 0;
  }
  if (k) e = ((S3 < 0.5 && E < 1.0) || q < 2.0) ? (ep.pred_valid(C.rr) ? 1 : 0) : 0;
  if (C.stat != 1) e = 0;
  return e;
}

// ---- stage 5: fix confirmation and quality grade ------------------------------------------

void confirm_and_grade(Epoch &ep) {
  RTKFast &F = ep.F;
  FastQuality &q = F.qual;
  q.conf_flag = 0;
  q.pred_age = static_cast<float>(std::fabs(timediff(F.qual_time, ep.now)));
  double p = 0.0;
  int v = 0;
  if (q.pred_age < 1.25f) {
    v = GetPredictValid_spe(ep.mode, &F.pred, ep.D.pos, ep.dd.rb, &p) == 1 ? 1 : 0;
    q.pred_dist = p;
  }
  bool accepted = false;
  if (ep.u != 1) {
    q.conf_cnt = 0;
  } else {
    const bool suspicious = q.pred_age < 1.01f && q.pred_cnt >= 9 && q.dtm_state <= 1 && p > 0.5;
    if (suspicious) {
      const uint8_t prev = q.conf_cnt;
      q.conf_cnt = sat_inc(q.conf_cnt);
      q.conf_flag = 1;
      if (prev <= 1) ep.u = 2;
    }
    if (ep.u == 1) {
      accepted = true;
      if (!suspicious) q.conf_cnt = 0;
      if (p >= 0.25) q.pred_cnt = 0;
      else q.pred_cnt = v ? sat_inc(q.pred_cnt) : 0;
      q.nonfix_cnt = 0;
      const double *x = ep.D.pos;
      if (std::fabs(x[0]) < 100.0 || std::fabs(x[1]) < 100.0 || std::fabs(x[2]) < 100.0) {
        q.grade = 0;
      } else {
        fr::DistGuard keep(ep.dd);
        udddist(&ep.dd, x, 1);
        const fr::QualityStats st = fr::quality_stats(ep.dd);
        fr::grade_epoch(q, fr::quality_score(st), st, fr::dist3(x, F.last_pos), F.obs_interval);
        for (int i = 0; i < 3; i++) F.last_pos[i] = x[i];
      }
      ep.graded = true;
    }
  }
  if (!accepted) {
    q.nonfix_cnt = sat_inc(q.nonfix_cnt);
    if (q.nonfix_cnt > 6) q.pred_cnt = 0;
  }
}

// ---- stage 6: output and datum upkeep -----------------------------------------------------

void write_solution(Epoch &ep) {
  RTKFast &F = ep.F;
  sol &S = ep.S;
  const double *x = ep.D.pos, *Q = ep.D.cov;
  for (int i = 0; i < 3; i++) S.posvel[i] = x[i];
  QToSolQr(S.poscov, Q);
  S.std3d = std::sqrt(std::fmax(static_cast<double>(S.poscov[0]) + S.poscov[1] + S.poscov[2], 0.0));
  S.stat = static_cast<uint8_t>(ep.u);
  // The epoch's summary, with the error figure of the chosen solution.
  S.fastcmp.time = ep.now;
  for (int i = 0; i < 3; i++) S.fastcmp.rr[i] = x[i];
  for (int i = 0; i < 9; i++) S.fastcmp.Q[i] = Q[i];
  S.fastcmp.acc = F.fast_err;
  S.fastcmp.stat = static_cast<uint8_t>(ep.u);
  if (ep.graded) {
    double llh[3];
    ecef2pos(x, llh);
    F.qual_hgt = llh[2];
  }
  if (ep.u == 1) {
    for (int i = 0; i < 3; i++) S.lite.addpos[i] = x[i];
    addlitesol(ep.dd.rb, ep.mode, &S);
    computetrackparam(ep.mode, &S);
    udlitesol(ep.dd.rb, ep.mode, &S);
  }
}

// Steps 40 to 42: the datum from the fast solution, the inferred solution and the TDF restart.
void upkeep(Epoch &ep) {
  RTKFast &F = ep.F;
  FtrFixInfo_Sim &D = ep.D;
  cmpsol &I = ep.I;
  udddist(&ep.W, D.pos, static_cast<uint8_t>(ep.u));
  bool tryb = false, update = false;
  if (ep.flag == 1) {
    const double age = D.dd ? std::fabs(timediff(ep.now, D.dd->tdf.tdftime)) : 0.0;
    int out = 0;
    if (DecideUpateDatum2ByFastSol(&F, &ep.W, ep.u, ep.fixcode, &out, age)) update = true;
    else tryb = ep.graded;
  } else {
    tryb = ep.graded;
  }
  if (tryb)
    update = I.stat == 1 && I.stat2 == 1 && D.d_ci < 0.05 && I.acc < 0.1 &&
             timediff(F.qual_time, D.time) >= 5.0 * F.obs_interval;
  if (update) update = ep.S.std3d <= 0.15 && D.dd;
  if (update) {
    orbilink::filter::copy_in_use(ep.W, *D.dd);
    D.stat = D.fixed = static_cast<uint8_t>(ep.u);
    D.err = D.err0 = F.fast_err;
  }
  // The inferred solution from the fast solution.
  const int lowI = GetLowerState(I.stat, I.stat2);
  const bool as_good = CompareStatLevel(ep.u, lowI) != 1;
  if (as_good) {
    memset(&I, 0, sizeof I);
    I.time = ep.W.time;
    I.acc = F.fast_err;
    I.stat = static_cast<uint8_t>(ep.u);
    if (ep.graded) F.qual_time = ep.W.time;
    if (!update) {
      for (int i = 0; i < 3; i++) I.rr[i] = D.pos[i] - (ep.mode == 3 ? ep.S.lite.mean.org[i] : 0.0);
      for (int i = 0; i < 9; i++) I.Q[i] = D.cov[i];
    }
  }
  if (update) {
    for (int i = 0; i < 3; i++) D.dpos[i] = D.pos[i];
    for (int i = 0; i < 9; i++) D.dcov[i] = D.cov[i];
    if (as_good) {
      for (int i = 0; i < 3; i++) I.rr[i] = D.pos[i];
      for (int i = 0; i < 9; i++) I.Q[i] = D.cov[i];
    }
    if (ep.gate == 1 && ep.fixcode != 2 && ep.X.fixed == 1 && D.stat == 1 && DecideUpateDatum1ByFastSol(&F, &ep.W) &&
        D.dd && std::fabs(timediff(D.dd->time, D.dd->timeb)) <= 30.0) {
      udddist(D.dd, D.dpos, 1);
      reinittdffilter(&F.tdf, &D);
    }
  }
}

}  // namespace

extern "C" int GetFastResult(RTKFast *fast, ddobs *dd, prcstep *info, const nvxlib_ekf_state *ekf) {
  if (!fast || fast->opt.mode < 2) return 0;
  RTKFast &F = *fast;
  FtrFixInfo_Sim &D = F.datum;
  // Stage 0: preconditions.
  if (!dd || entries(*dd) <= 0) {
    set_flag(info, 0x10u);
    return 1;
  }
  if (F.psr.sol.stat != 4 || (D.stat != 1 && D.stat != 2) || !D.cmprsol || !D.dd || !D.pos || !D.cov || !D.dpos ||
      !D.dcov) {
    set_flag(info, 0x20u);
    return 1;
  }
  auto Wbuf = Scratch<ddobs>::fast_or_general(1);
  if (!Wbuf) {
    set_flag(info, NVX_FASTF_NOMEM);
    if (info) info->flags2 |= 1u;
    return 1;
  }
  // W is first written by the epoch's copy of the set (its entries in use, its header, a clear
  // time-differenced block), before anything reads it.
  set_flag(info, NVX_FASTF_TRIED);
  TdfFilterExt *X = GetTdfFilterExt(&F.tdf);
  Epoch ep{F, *dd, *Wbuf.get(), ekf, F.psr.sol, D, *D.cmprsol, F.tdf.solb, F.psr.sol.infsol,
           X ? *X : F.tdfext, F.psr.sol.time, static_cast<uint8_t>(orbilink::position_mode(F.opt))};
  nvxlib_diffmovmodel_from_track(&ep.S.lite.track, &ep.model);
  if (!within(ep.now, D.time, 1e-6)) {
    if (ep.S.env.sky == 1 || ep.S.env.sky == 4 || ep.S.env.motion == 3) D.env = ep.S.env;
    D.env.nstatic = ep.S.env.nstatic;
  }

  // Stage 1: candidates.
  candidates(ep);
  if (ep.C.stat == 0) {
    if (!canusenvx(ekf)) return 1;
    udddist(&ep.W, ekf->aid_pos, static_cast<uint8_t>(nvxlib_ins2rtk_stat(ekf->ins_stat)));
  }

  // Stage 2: the TDF situation.
  const double delta = std::fabs(timediff(ep.W.tdf.tdftime, F.tdf.dd.tdf.tdftime));
  if (delta < 1e-12 && ep.T.stat == 1) {
    ep.u = 0;
    if (within(ep.now, ep.T.time, 1e-6)) {
      ep.take(ep.T.rr, ep.T.Q, ep.T.acc, 1);
      ep.u = 1;
    }
  } else if (ep.C.stat2 != 1) {
    ep.u = 0;
    if (ep.C.stat == 2 && within(ep.C.time, ep.now, 1e-6)) ep.u = ep.take_c(false);
  } else {
    // Stage 3: the TDF filter update and the direct choices.
    const bool run = orbilink::tdf_second_gate() == 0 ||
                     (F.tdf.dd.diststat == 1 && timediff(ep.W.tdf.tdftime, F.tdf.ttdf) > 0.99);
    bool taken = false;
    if (run) {
      const int tdfix = update_tdf(ep, delta);
      if (tdfix == 1) taken = take_tdf_fix(ep);
      if (!taken) taken = direct_choice(ep);
    } else {
      ep.fixcode = 0;
      ep.gate = 0;
    }
    if (!taken) {
      // Stage 4: confirming C as fix.
      ep.e = confirm_c(ep);
      ep.u = ep.take_c(ep.e == 1);
    }
  }

  // A fix carried by five satellites or fewer (the TDF filter's or C's, 0 unknown): with four double
  // differences for three coordinates an undetected slip or a multipath step is not seen, and
  // such carries drifted 0.10-0.16 m off while marked fixed. The fast path carries such an epoch
  // on as float; only its published status is the fix's again when C alone has few satellites
  // and the TDF filter's own well-carried fix of the epoch seconds it (below).
  const int nt = tdf_sats(ep);
  bool seconded = false;
  if (ep.u == 1 && ((nt > 0 && nt <= kFewCarrying) || (ep.C.n > 0 && ep.C.n <= kFewCarrying))) {
    seconded = seconded_by_tdf(ep);
    ep.u = 2;
  }

  // Stage 5: fix confirmation and quality grade.
  confirm_and_grade(ep);

  // Stage 6: output and datum upkeep.
  D.prev_d_ci = D.d_ci;
  D.prev_d_ct = D.d_ct;
  D.prev_d_it = D.d_it;
  D.prev_d_ie = D.d_ie;
  D.last_stat = static_cast<uint8_t>(ep.u);
  if (ep.u != 0) {
    set_flag(info, NVX_FASTF_WRITTEN);
    write_solution(ep);
    upkeep(ep);
    AdjSolFixStat(&ep.S, &ep.W, &F.tdf.dd);
    set_flag(info, NVX_FASTF_CHECKED);
    // A few-satellite fix seconded by the TDF filter is published fixed (under the 3-D sigma at
    // which a fix is never downgraded); the rules below still apply to it.
    if (seconded && ep.S.stat == 2 && ep.S.std3d < kNeverDowngraded) ep.S.stat = ep.S.fastcmp.stat = 1;
    // A fix carried from the datum is published as float once the filters have a newer result
    // that is not fixed: its basis is gone, and carried on with fewer and fewer satellites it
    // drifts by decimetres while still marked fixed. The fast path itself carries on as before,
    // so the fix is published again as soon as the filters confirm it. A carry held by
    // kWellCarried satellites or more, both in the TDF filter and in C, keeps its status: with
    // that many double differences a slip or a multipath step shows in the carry itself, and a
    // filter pass that finds no fix of its own (a weak float, a refused start) says nothing
    // against it, unless that float lay metres from the carry.
    if (ep.S.stat == 1 && !F.filt_fixed && timediff(F.filt_time, D.time) > 1e-6 &&
        (F.filt_far || !well_carried(ep)))
      ep.S.stat = ep.S.fastcmp.stat = 2;
    // A fix more than kFixApart from the filters' newest fix carried to the same epoch: two fixes
    // that disagree cannot both be right, and a blend of them is neither. Neither is published
    // fixed until the next filter result (a wrong start carried on was published 4.2 m off after
    // the other filter fixed right, and then through blends between the two).
    const cmpsol &N = F.filt_carry;
    if (ep.S.stat == 1 && N.stat != 0 && within(N.time, ep.now, 1e-4) && fr::dist3(ep.S.posvel, N.rr) > fr::kFixApart)
      F.filt_apart = 1;
    if (ep.S.stat == 1 && F.filt_apart) ep.S.stat = ep.S.fastcmp.stat = 2;
  }
  orbilink::filter::copy_in_use(ep.W, F.dd_last);
  return 1;
}
