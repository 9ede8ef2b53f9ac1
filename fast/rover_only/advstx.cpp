// The rover-only propagation of a datum epoch, step by step, with the completion of its results,
// the pull of the single-point position toward it and the slip vote at fixed coordinates.
#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "base/records/satellite.h"
#include "base/matrix/scratch.hpp"
#include "base/records/compare.h"
#include "base/records/option_roles.hpp"
#include "estimation/adjust_buffers.h"
#include "fast/environment/environment.h"
#include "fast/rover_only/rover_only.h"
#include "fast/rover_only/st_work.hpp"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/adjust_steps.hpp"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/epoch_diff.h"
#include "fast/tdf/motion_model.h"
#include "fast/tdf/rover_slips.h"
#include "fast/tdf/tuning.hpp"
#include "rtk/ins_exchange/ins_exchange.h"

using namespace orbilink::rover;
using namespace orbilink::tdf;

namespace {

constexpr int kMaxAzel = 2 * 256;

double norm3(const double *a) { return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
double dist3(const double *a, const double *b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return norm3(d);
}

bool second_ok(const StSim &st) { return st.xvalid != 0 && st.xtype == 1; }

double wavelength_of(int sat, int f, const navt *nav) {
  const int sys = satsys(sat, nullptr);
  if (sys == NVX_SYS_GLO) return f <= 1 ? satwavelen_ex(sat, f, nav) : 0.0;
  return lam_CDMA(sys, f);
}

// The check rows of one call: every pair in check mode, formed once at the record's position in
// metres; each result moves them to its displacement and into cycles (only the values change).
class StCheckRows {
 public:
  explicit StCheckRows(int capacity) : cap_(capacity) {
    using orbilink::Scratch;
    d_ = Scratch<double>::fast_or_general(static_cast<uint64_t>(capacity) * 14);
    q_ = Scratch<eqcmn_info>::fast_or_general(static_cast<uint64_t>(capacity) * 2);
    if (!d_ || !q_) return;
    double *p = d_.get();
    base_ = {p, p + 3 * cap_, p + 4 * cap_, q_.get(), 0, cap_};
    moved_ = {p + 5 * cap_, p + 8 * cap_, p + 9 * cap_, q_.get() + cap_, 0, cap_};
    lbar_ = p + 10 * cap_;
    es_ = p + 11 * cap_;
  }
  bool form(StSim *cur, const StSim *datum, const navt *nav, const double *azel, const Ssatlist *ssats,
            mix_refindex_list *ref, const diff_opt *opt, double elmask, const StPairing *pairing = nullptr) {
    if (!d_ || !q_) return false;
    base_.n = 0;
    formed_ = run_misc_condition(cur, datum, nav, azel, ssats, ref, 1, ST_MODE_CHECK, elmask, nullptr, pairing) &&
              form_eq_cmn(opt, nav, ssats, cur, azel, datum, ref, 1, &base_, ST_MODE_CHECK, 0, 0, 0, 0, nullptr,
                          pairing);
    if (!formed_) return false;
    // The rows of one satellite come one after another: its index is looked up once.
    int sat = -1, i = -1;
    for (int r = 0; r < base_.n; ++r) {
      const eqcmn_info &q = base_.info[r];
      lbar_[r] = (q.lam + wavelength_of(q.satref, q.fref, nav)) / 2.0;
      if (q.sat != sat) {
        sat = q.sat;
        i = st_index(*cur, sat);
      }
      for (int a = 0; a < 3; ++a) es_[3 * r + a] = i >= 0 ? cur->e[3 * i + a] : 0.0;
    }
    moved_.n = base_.n;
    memcpy(moved_.A, base_.A, sizeof(double) * 3 * base_.n);
    memcpy(moved_.w, base_.w, sizeof(double) * base_.n);
    memcpy(moved_.info, base_.info, sizeof(eqcmn_info) * base_.n);
    return true;
  }
  bool formed() const { return formed_; }
  // The rows at displacement x in cycles, as the equation former makes them with the
  // displacement subtracted (the same operations in the same order), into set.
  bool vote_rows(const double *x, eqcmn *set) const {
    if (!formed_ || !set || !set->A || set->capacity < base_.n) return false;
    for (int r = 0; r < base_.n; ++r) {
      const double *A = base_.A + 3 * r, *e = es_ + 3 * r;
      memcpy(set->A + 3 * r, A, 3 * sizeof(double));
      double y = base_.y[r], v = base_.info[r].D;
      y -= A[0] * x[0] + A[1] * x[1] + A[2] * x[2];
      v += e[0] * x[0] + e[1] * x[1] + e[2] * x[2];
      set->y[r] = y / lbar_[r];
      set->w[r] = base_.w[r];
      set->info[r] = base_.info[r];
      set->info[r].D = v / base_.info[r].lam;
    }
    set->n = base_.n;
    return true;
  }
  // The rows at displacement x, values in cycles; null when they could not be formed.
  const eqcmn *at(const double *x) {
    if (!formed_) return nullptr;
    for (int r = 0; r < base_.n; ++r) {
      const double *A = base_.A + 3 * r, *e = es_ + 3 * r;
      moved_.y[r] = (base_.y[r] - (A[0] * x[0] + A[1] * x[1] + A[2] * x[2])) / lbar_[r];
      moved_.info[r].D = (base_.info[r].D + e[0] * x[0] + e[1] * x[1] + e[2] * x[2]) / base_.info[r].lam;
    }
    return &moved_;
  }

 private:
  int cap_;
  orbilink::Scratch<double> d_;
  orbilink::Scratch<eqcmn_info> q_;
  eqcmn base_{}, moved_{};
  double *lbar_ = nullptr, *es_ = nullptr;
  bool formed_ = false;
};

// Step 11.1 to 11.4: the further checks of an accepted result; the status they leave.
uint8_t check_accepted(const StSim &cur, const StSim &datum, const adj_result_list &list, const adj_result &best,
                       const diff_opt &opt) {
  const ddtdf &b = best.tail;
  bool doubt = false;
  // 1. The jump of the second position against the displacement and the motion models.
  if (second_ok(cur) && second_ok(datum) && fabs(timediff(st_epoch(cur), datum.adj.tdftime)) < 1.8) {
    double p[3];
    for (int a = 0; a < 3; ++a) p[a] = cur.xpos[a] - (datum.xpos[a] + b.dx[a]);
    const double J = norm3(p);
    if (J > 0.05)
      for (int k = 0; k < NVX_MOVMODEL_N; ++k)
        if (b.codes[k] && fabs(b.dev[k]) > 0.15 && fabs(J - b.dev[k]) < 0.12) doubt = true;
  }
  // 2. A poor fit must agree with the median of the robust solutions.
  if (!doubt && b.rms > opt.rms_thres && best.resrate > 0.2) {
    double mid[3];
    if (!getMid_result(&list, mid)) {
      doubt = true;
    } else {
      const double lim = (list.capacity < 6 || b.speed > 0.8) ? 0.8 : 0.2;
      doubt = dist3(b.dx, mid) > lim;
    }
  }
  // 3. A poor fit with a weak geometry.
  if (!doubt && best.resrate > 0.3 && b.dop > 10.0) doubt = true;
  if (!doubt) return ST_STAT_OK;
  // 4. A motion model that predicted the displacement rescues it.
  for (int k = 0; k < NVX_MOVMODEL_N; ++k)
    if (b.codes[k] == DIFFMOVTYPELIST[k] + 1 && b.dev[k] < 0.2) return ST_STAT_OK;
  return ST_STAT_SUSPECT;
}

}  // namespace

extern "C" {

}  // extern "C"

namespace {

// The completion with the check rows of the call (none: the residual rate stays 1).
void complete_result(StSim *cur, const StSim *datum, tdf_cmnsolve_element *e, const diff_opt *opt, double dt,
                     adj_result *res, StCheckRows *check) {
  const eqcmn &eq = e->eq;
  ddtdf &b = res->tail;
  b.wtype = opt->wtype;
  b.rms = res->rms;
  b.ns = geteqcmn_ns(&eq);
  b.dop = getxsdop(eq.A, eq.n, 3);
  const double s = res->rms * res->rms < res->s0 ? res->rms * res->rms : res->s0;
  getdbyq(res->Q, 3, b.dQ, s);
  b.trace = b.dQ[0] + b.dQ[4] + b.dQ[8];
  for (int a = 0; a < 3; ++a) b.dx[a] = cur->rr[a] + res->x[a] - datum->rr[a];
  b.tt = dt;
  b.tdftime = st_epoch(*cur);
  b.speed = fabs(dt) > 0.0 ? norm3(b.dx) / fabs(dt) : 0.0;
  memset(&b.rate, 0, sizeof b.rate);
  res->resrate = 1.0;
  // The check: every pair in check mode at the solved displacement, in cycles. The high-SNR pair
  // counts steer nothing; they are counted for the chosen result only.
  const eqcmn *rows = check ? check->at(res->x) : nullptr;
  if (rows && rows->n > 0) {
    rate_block(rows, &b.rate, false);
    res->resrate = b.rate.resrate;
  }
  // Chain values of the displacement list.
  b.val[0] = fabs(b.tt);
  b.val[1] = b.rms;
  b.val[2] = 1.0 - res->resrate;
  b.n = b.ns;
}

}  // namespace

extern "C" {

int getadj_result_other_st(StSim *cur, const StSim *datum, const navt *nav, const double *azel, const Ssatlist *ssats,
                           tdf_cmnsolve_element *e, const diff_opt *opt, uint8_t phase, double dt, double elmask,
                           adj_result *res) {
  if (!cur || !datum || !e || !opt || !res) return 1;
  if (phase && azel) {
    StCheckRows check(e->eq2.capacity > 0 ? e->eq2.capacity : 1);
    check.form(cur, datum, nav, azel, ssats, &e->ref, opt, elmask);
    complete_result(cur, datum, e, opt, dt, res, &check);
  } else {
    complete_result(cur, datum, e, opt, dt, res, nullptr);
  }
  return 1;
}

int AdvStX(tdf_cmnsolve_element *e, Ssatlist *ssats, OnePseuResult *res, StSim *datum, const navt *nav,
           uint8_t phase, uint8_t replace, uint8_t envflag, SimDxList *dxlist, const prcopt *opt, void *,
           const uint8_t *cap, ddtdf *out, int) {
  return adv_stx(e, ssats, res, datum, nav, phase, replace, envflag, dxlist, opt, cap, out, nullptr);
}

}  // extern "C"

int orbilink::rover::adv_stx(tdf_cmnsolve_element *e, Ssatlist *ssats, OnePseuResult *res, StSim *datum,
                             const navt *nav, uint8_t phase, uint8_t replace, uint8_t envflag, SimDxList *dxlist,
                             const prcopt *opt, const uint8_t *cap, ddtdf *out, const spp::SightTerms *sight) {
  if (!e || !res || !datum || !opt || !e->eq.A || !e->eq2.A || !e->mid.res || !e->ref.item) return 0;
  // 1. Something to propagate.
  if (res->nrov < 1 || res->sol.prev_stat == 0) return 0;
  EnviromentInfo &env = res->sol.env;
  const EnviromentInfo before = env;
  memset(&env, 0, sizeof env);
  env.nstatic = before.nstatic;
  const double elmask = opt->elmask;
  const uint8_t coarse = phase ? static_cast<uint8_t>(StrategyA(res->obs, res->nrov, ssats, elmask)) : 0;

  // 2. The current epoch's record.
  WorkStSim work(res->nrov);
  if (!work.ok()) return 0;
  StSim &cur = work.get();
  double azel[kMaxAzel] = {0};
  form_stsim(res, &cur, azel, 1, sight);
  cur.prevscore = datum->adj.score;
  const nvxlib_time tcur = st_epoch(cur);
  const double dt = cur.n > 0 ? timediff(tcur, datum->adj.tdftime) : 0.0;

  // 3. Shift to the second position.
  double saved_rr[3];
  memcpy(saved_rr, cur.rr, sizeof saved_rr);
  const uint8_t saved_stat = cur.stat;
  bool moved = false;
  if (second_ok(cur) && second_ok(*datum) && fabs(dt) < 3.0) {
    double rr[3];
    for (int a = 0; a < 3; ++a) rr[a] = datum->rr[a] + (cur.xpos[a] - datum->xpos[a]);
    udstdist(&cur, rr, 1);
    res->shifted = 1;
    moved = true;
  }

  // 4. Missing and inconsistent phases become slips.
  if (phase && ssats) {
    const obs dl = st_list(*datum), cl = st_list(cur);
    if (dl.n > 0 && cl.n > 0) CvrtMiss2Slip(ssats, &dl, &cl, 1, nav);
  }

  uint8_t status = ST_STAT_NONE;
  diff_opt dopt{};
  get_diff_opt(phase, coarse, &dopt, cap);
  dopt.wtype = static_cast<uint8_t>(GetTdfWgtType(datum->adj.wtype));
  const int capacity = e->results.capacity;
  do {
    // 5. Enough at both epochs, within the interval limits.
    if (datum->n < 1 || cur.n < 4 || datum->n < 4) break;
    const double span = fabs(timediff(tcur, st_epoch(*datum)));
    if (span < dopt.eps || span > dopt.dt_max) break;
    if (getnv_st(cur.obs, cur.n, phase) < 4) break;

    // 6. Iterations, first rule and selection mode.
    reset_eqcmn(&e->eq, 3);
    e->results.count = 0;
    const int iters = capacity > 0 ? capacity - 1 : 0;
    const uint8_t rule1 = iters < 6 ? 3 : moved ? 4 : orbilink::st_robust_rule();
    const uint16_t selmode = moved ? ST_MODE_ALL : phase ? ST_MODE_LADDER : ST_MODE_CODE;

    // 7. Pairs, equations, cap and the mean-deviation screen.
    // The observations of both records stay as they are from here on: one pairing serves every
    // pair selection and equation forming below.
    StPairing pairing;
    pair_records(cur, *datum, pairing);
    uint16_t mask = 0;
    if (!run_misc_condition(&cur, datum, nav, azel, ssats, &e->ref, phase, selmode, elmask, &mask, &pairing)) break;
    if (!form_eq_cmn(&dopt, nav, ssats, &cur, azel, datum, &e->ref, phase, &e->eq, mask, 2, 0, 0, 1, nullptr,
                     &pairing))
      break;
    selpartin_eq_st(&dopt, e, &e->eq2, &e->mid);
    if (e->eq.n < 4) break;
    if (e->eq.n > 4) {
      clear_excl(*e);
      const int32_t *order = robsut_adj_res_ave(e, &e->mid);
      if (order) keep_left(*e, order);
      if (e->eq.n < 4) break;
    }

    // 8. The first solution.
    if (!solve_set(*e)) break;
    StCheckRows check(e->eq2.capacity > 0 ? e->eq2.capacity : 1);
    const bool checkable = phase && check.form(&cur, datum, nav, azel, ssats, &e->ref, &dopt, elmask, &pairing);
    auto complete = [&](adj_result &r) {
      complete_result(&cur, datum, e, &dopt, dt, &r, checkable ? &check : nullptr);
    };
    complete(e->mid.cur);
    append_result(e->results, e->mid.cur);

    // 9. Robust iterations.
    const double rmax = orbilink::res_rate_max();
    auto good = [&](const adj_result &r) { return r.rms < dopt.rms_thres && (!phase || r.resrate < rmax); };
    if (!good(e->mid.cur) && e->eq.n >= 4) {
      RobustBuffer rb(e->eq.n);
      bool first = true;
      for (int left = iters; left > 0;) {
        if (good(e->mid.cur)) break;
        if (e->eq.n - GetCrossReferenceSatelliteCount(e->eq.info, e->eq.n) < 5) break;
        --left;
        clear_excl(*e);
        const int32_t *order = getdsdindex_adj_res(e, &e->mid, rb.get());
        if (!order) break;
        const uint8_t rule = (moved && !first) ? orbilink::robust_rule() : rule1;
        first = false;
        robust_eq_cmn(&e->mid, order, e->eq.y, e->eq.n, left, rule);
        keep_left(*e, order);
        if (e->eq.n < 4 || !solve_set(*e)) break;
        complete(e->mid.cur);
        append_result(e->results, e->mid.cur);
      }
    }

    // 10. The best result.
    if (e->results.count < 1) break;
    DiffMovModel model{};
    nvxlib_diffmovmodel_from_track(&res->sol.lite.track, &model);
    const int index = getbest_prob_index(tcur, &dopt, &e->results, &model, phase ? 1 : 0, orbilink::st_score_flag());
    if (index < 0) break;
    const adj_result &best = e->results.res[index];

    // 11. Into the current record, with its status.
    cur.time = datum->adj.tdftime;
    memcpy(cur.basepos, datum->rr, sizeof cur.basepos);
    cur.adj = best.tail;
    cur.adj.chosen = static_cast<uint8_t>(index);
    if (best.tail.score <= 0.001) status = ST_STAT_NONE;
    else if (!phase) status = ST_STAT_CODE;
    else if (best.tail.score > orbilink::st_accept_score()) status = check_accepted(cur, *datum, e->results, best, dopt);
    else status = ST_STAT_SUSPECT;

    // 12. An accepted result votes on the slip marks at its displacement.
    // The check rows of step 8 are these rows before the displacement: nothing they depend on
    // (pairs, references, slip marks, angles) has changed since, so they are moved, not formed anew.
    if (status == ST_STAT_OK) {
      e->eq2.n = 0;
      const bool rows =
          checkable ? check.vote_rows(best.x, &e->eq2)
                    : run_misc_condition(&cur, datum, nav, azel, ssats, &e->ref, 1, ST_MODE_CHECK, elmask, nullptr,
                                         &pairing) &&
                          form_eq_cmn(&dopt, nav, ssats, &cur, azel, datum, &e->ref, 1, &e->eq2, ST_MODE_CHECK, 0, 1,
                                      1, 0, best.x, &pairing);
      if (rows && !getabrateallsky(tcur, &e->eq2, ssats, 1, &cur.adj.rate, 1)) status = ST_STAT_SUSPECT;
    }
    cur.adj.stat = status;
  } while (false);

  // 13. The end, on every path.
  if (moved) udstdist(&cur, saved_rr, saved_stat);
  if (out) *out = cur.adj;
  if (replace) CopyStsim(datum, &cur);
  if (envflag) {
    // The previous block is the one this epoch started from, not the current block as step 1
    // left it: that one is cleared but for its static count, so its motion class and counters
    // would be lost every epoch and the transitions after unmatched motion never seen.
    res->sol.env_prev = before;
    EnviromentInfo &now = res->sol.env;
    memset(&now, 0, sizeof now);
    now.nstatic = before.nstatic;
    now.nunmatched = before.nunmatched;
    now.nmatched = before.nmatched;
    now.ttrans = before.ttrans;
    DetectEnviromentInfo(&cur, res, coarse);
  }
  if (dxlist && status != ST_STAT_NONE) {
    AddSimDx2List(dxlist, &cur.adj);
    updatepsolfix_infer(tcur, orbilink::position_mode(*opt), dxlist, &res->sol.infsol);
  }
  return status;
}

extern "C" {

int AdjustSPP(OnePseuResult *res, StSim *datum, const nvxlib_ekf_state *ekf) {
  if (!res) return 0;
  sol &s = res->sol;
  bool pulled = false;
  // 1. Toward the propagated position.
  if (s.prev_stat == 5 && datum && datum->adj.stat != 0) {
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = datum->basepos[a] + datum->adj.dx[a] - s.posvel[a];
    const double len = norm3(d);
    if (len > 30.0) return 0;
    double f = len >= 5.0 ? 5.0 / len : 1.0;
    if (f > 0.95) f = 0.95;
    for (int a = 0; a < 3; ++a) s.posvel[a] += f * d[a];
    pulled = true;
  }
  // 2. Toward a fresh INS position.
  if (cannvx(ekf) && pgistate_dt(ekf) < 1.0) {
    const double e = dist3(ekf->aid_pos, s.posvel);
    const double w = e > 30.0 ? 1.0 : e >= 2.0 ? pow((e - 2.0) / 28.0, 3.0) : 0.0;
    for (int a = 0; a < 3; ++a) s.posvel[a] += w * (ekf->aid_pos[a] - s.posvel[a]);
  }
  if (!pulled) return 0;
  // 3. The moved solution becomes the saved single-point solution and the datum's position.
  s.prev_time = s.time;
  memcpy(s.prev_rr, s.posvel, sizeof s.prev_rr);
  for (int k = 0; k < 6; ++k) {
    s.prev_q[k] = s.poscov[k];
    s.prev_q[6 + k] = s.velcov[k];
  }
  s.prev_stat = s.stat;
  s.prev_vstat = s.vstat;
  if (res->nrov > 0 && dist3(datum->rr, s.posvel) > 1e-6) {
    memcpy(datum->rr, s.posvel, sizeof datum->rr);
    udsimdistinfo(res, datum, nullptr, 1);
  }
  return 1;
}

int StEpdiff_csd_fixCoor(Ssatlist *ssats, OnePseuResult *res, StSim *datum, const navt *nav, const prcopt *opt,
                         int rcv) {
  if (!res || !datum || !opt) return 0;
  const int count = rcv == 1 ? res->nrov : res->nbase;
  // 1. The current epoch of the receiver.
  WorkStSim work(count);
  if (!work.ok()) return 0;
  StSim &cur = work.get();
  double azel[kMaxAzel] = {0};
  if (!formstsim(res, &cur, azel, rcv)) return 0;
  // 2. The slip vote at fixed coordinates.
  if (datum->n > 0 && datum->obs && fabs(timediff(st_epoch(cur), st_epoch(*datum))) >= 1e-6) {
    const obs dl = st_list(*datum), cl = st_list(cur);
    CvrtMiss2Slip(ssats, &dl, &cl, rcv, nav);
    const int n = getnv_st(cur.obs, cur.n, 1);
    if (n < 1) return 0;
    tdf_cmnsolve_element el{};
    if (!orbilink::tdf::init_element(&el, n, cur.n, 0, 3, orbilink::Table::fast) &&
        !orbilink::tdf::init_element(&el, n, cur.n, 0, 3, orbilink::Table::general))
      return 0;
    diff_opt zero{};
    if (runMiscCondition(&cur, datum, nav, azel, ssats, &el.ref, 1, ST_MODE_CHECK, opt->elmask, nullptr) &&
        formeq_cmn(&zero, nav, ssats, &cur, azel, datum, &el.ref, 1, &el.eq, ST_MODE_CHECK, 0, 1, 0, 0, nullptr))
      getabrateallsky(st_epoch(cur), &el.eq, ssats, 1, nullptr, rcv);
    end_tdf_cmnsolve_element(&el);
  }
  // 3. The current epoch becomes the datum.
  datum->stat = cur.stat;
  datum->stat2 = cur.stat2;
  memcpy(datum->rr, cur.rr, sizeof datum->rr);
  memcpy(datum->vr, cur.vr, sizeof datum->vr);
  const int n = cur.n < datum->nmax ? cur.n : datum->nmax;
  for (int i = 0; i < n; ++i) {
    datum->obs[i] = cur.obs[i];
    memcpy(datum->rs + 6 * i, cur.rs + 6 * i, 6 * sizeof(double));
    datum->ddist[i] = cur.ddist[i];
    datum->dist[i] = cur.dist[i];
    memcpy(datum->e + 3 * i, cur.e + 3 * i, 3 * sizeof(double));
    if (datum->sst) datum->sst[i] = cur.sst[i];
  }
  datum->n = n;
  datum->adj.tdftime = st_epoch(cur);
  return 1;
}

}  // extern "C"
