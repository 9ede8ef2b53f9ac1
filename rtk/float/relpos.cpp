#include "rtk/float/relpos.h"

#include <math.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/platform/platform.h"
#include "base/platform/wrappers.h"
#include "base/records/compare.h"
#include "base/records/fixmarks.h"
#include "base/records/option_views.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "base/records/dd_groups.hpp"
#include "base/records/option_roles.hpp"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/kalman_update.h"
#include "estimation/filter/refsat.h"
#include "estimation/filter/state_vector.h"
#include "estimation/filter/upkeep.h"
#include "estimation/slips/ins_repair.h"
#include "estimation/track/track.h"
#include "rtk/rtd/rtd.h"
#include "fast/tdf/slip_sums.h"
#include "fast/tdf/tdfprocess.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"
#include "rtk/float/relpos_steps.hpp"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/prior/prior.h"
#include "rtk/update/dd_update.h"
#include "rtk/update/dd_update.hpp"
#include "rtk/states/ambiguity.h"
#include "rtk/states/atmosphere.h"
#include "rtk/states/reference_change.h"
#include "rtk/writer/solution_writer.h"

namespace orbilink::relpos {

namespace {

using orbilink::kGroupSys;
constexpr double kTimeTol = 1e-3;       // INS and fix-aid times against the epoch (s)
constexpr double kDatumTol = 1e-12;     // previous brief against the datum (s)
// Rate at which a line of sight turns (rad/s): about the mean motion of the satellites' orbits
// (GPS 1.46e-4, GLONASS 1.55e-4, Galileo 1.24e-4 rad/s).
constexpr double kLosRate = 1.5e-4;
// The datum moves to the filter's solution only when the two lie this many of the solution's
// 3-D sigmas apart: then the offset is the code position's error, not the filter's.
constexpr double kDatumSigmas = 3.0;
constexpr double kInsMaxDist = 0.5;     // float position against the INS position (m)
constexpr int kMinAmbInsCheck = 5;      // ambiguities below which an INS-aided filter restarts
// Update mode words: exactly 1 takes the repaired (fixed) ambiguities as phase rows at the code
// indices; bit 0 with another bit takes the code double differences there (bit 1, the wide-lane
// block, stays clear).
constexpr int32_t kUpdateRepaired = 1;
constexpr int32_t kUpdateCodeRows = 1 | 4;

// True when some entry of the set has phase on two or more frequencies.
bool two_frequencies(const ddobs &dd) {
  for (int i = 0; i < dd.n && i < NVX_DD_MAXSAT; ++i) {
    const unsigned m = dd.ddflags[i] & 0x1fu;
    if (m & (m - 1u)) return true;
  }
  return false;
}

bool ins_valid(const nvxlib_ekf_state *ins) { return ins != nullptr && ins->valid != 0; }

double tsec(nvxlib_time t) { return static_cast<double>(t.time) + t.sec; }
bool tzero(nvxlib_time t) { return t.time == 0 && t.sec == 0.0; }

// Number of ambiguity states present (slots whose id maps to a state).
int count_ambiguities(const FtrFixInfo &f) {
  int n = 0;
  for (int k = 0; k < f.nftr; ++k)
    for (int s = 0; s < 5; ++s) {
      const int id = f.idbase + 6 * k + 2 + s;
      if (id < f.maxind && f.ix[id] >= 0) ++n;
    }
  return n;
}

// Ionosphere activity of a VRS block: an active ionosphere makes the baseline count as long.
double vrs_baseline(NvxlibVrsIntegrity *vrs, nvxlib_time t, double L) {
  iono_active_anlysis(vrs, t);
  return vrs->ionomean > 0.008 || vrs->ionofrac > 0.05 ? 999999.99 : L + 50.0 * vrs->vrsfactor;
}

// The filter's own solution at the datum's epoch, when it has one (fix or float), as an ECEF
// position. The datum set's position is the epoch's prior, which for a moving rover is the code
// solution and may lie tens of metres off.
bool datum_solution(const cmpsol &ps, const ddobs &datum, int posmode, double *p) {
  if (ps.stat != 1 && ps.stat != 2) return false;
  if (!(fabs(timediff(ps.time, datum.time)) < kDatumTol)) return false;
  for (int i = 0; i < 3; ++i) p[i] = ps.rr[i] + (posmode == 3 ? datum.rb[i] : 0.0);
  return true;
}

// The prior of the update's write-back: the epoch's position sources fused at the solution's
// time, with the spread as s0 and the number of sources used as c.
int fuse_prior(void *, const rtkfilterfix *rtk, const ddobs *dd, const nvxlib_ekf_state *ins, double *p,
               double *s0, int *c) {
  sol *s = rtk->sol;
  return GetPorirPosFlt(s->time, &s->predhist[0], &s->predhist[1], rtk->ftr->opt.posmode, dd->rb, s, ins,
                        &rtk->prevsol, &rtk->cmprsol, &s->infsol, nullptr, p, nullptr, s0, c);
}

double prior_ins_age(void *, const nvxlib_ekf_state *ins) { return pgistate_dt(ins); }

}  // namespace

// The datum's geometry moves to the filter's solution for the check only (relpos_steps.hpp).
int tdf_against_datum(const cmpsol &prev, Ssatlist *ssats, int posmode, ddobs *datum, ddobs *w, uint8_t shifted) {
  nvxlib_memcount_func used = nvxlib_get_memusedfunc();
  if (used) used();
  double p[3];
  bool move = datum_solution(prev, *datum, posmode, p);
  if (move) {
    // The datum's position error e leaves about kLosRate * |dt| * |e| in each double difference
    // across the interval dt: move only where that exceeds half the check's RMS threshold, and
    // only to a solution whose own 3-D spread lies well inside the offset.
    const double offset = baseline_ex(p, datum->rr, nullptr);
    const double dt = fabs(timediff(w->time, datum->time));
    const double sigma = sqrt(fabs(prev.Q[0]) + fabs(prev.Q[4]) + fabs(prev.Q[8]));
    move = kLosRate * dt * offset > 0.5 * orbilink::tdf_rms_thres() && offset > kDatumSigmas * sigma;
  }
  orbilink::filter::KeptDistances saved;
  if (move) {
    orbilink::filter::keep_distances(*datum, saved);
    udddist(datum, p, datum->diststat);
  }
  // No motion model scores the candidates here, unlike the fast path's checks: scored against
  // the track of the last fixes, a phase jump without a slip flag (half a cycle on one satellite
  // of a static real run) passed the check, and the fix step then took integers off their true
  // values. Scored on their residuals alone such phases are marked slipped.
  const int ok = tdfprocess(ssats, nullptr, nullptr, static_cast<uint8_t>(posmode), datum, w,
                            orbilink::ftr_robust_iter(), orbilink::ftr_ref_keep(),
                            0.0, 0.0, 0.0, 0, shifted);
  if (move) orbilink::filter::restore_distances(saved, *datum);
  if (used) used();
  return ok;
}

void iono_switch(rtkfilterfix &rtk, ftropt &opt, double baseline) {
  if (opt.ionoopt != 4) return;
  rtk.ionodist = kIonoBaseline;
  if (baseline >= kIonoBaseline) {
    if (rtk.ionostate != 1 || baseline - kIonoBaseline > kIonoBand)
      rtk.ionostate = 2;
    else
      opt.ionoopt = 1;
  } else if (rtk.ionostate != 2 || kIonoBaseline - baseline > kIonoBand) {
    opt.ionoopt = 1;
    rtk.ionostate = 1;
  }
}

void trop_switch(ftropt &opt, double baseline, double dh) {
  if (baseline < 30000.0 && opt.tropopt == 3 && fabs(dh) < 50.0) opt.tropopt = 1;
}

double adapt_factor(double b, double c, int count) {
  if (count >= 10) return 9.0;
  return std::clamp(54.0 / std::min(b, c) + count, 1.001, 9.0);
}

void full_reset(rtkfilterfix &rtk, ddobs &dd, const nvxlib_ekf_state *ins, nvxlib_time t, double baseline,
                double dh) {
  FtrFixInfo &f = *rtk.ftr;
  sol &s = *rtk.sol;
  // Filter state.
  memset(&f.time, 0, sizeof f.time);
  if (f.x) memset(f.x, 0, sizeof(double) * f.maxnx);
  if (f.P) memset(f.P, 0, sizeof(double) * f.maxnx * f.maxnx);
  f.fixval = 0.0;
  f.fixstat = 0;
  for (int k = 0; k < f.opt.nsatmax; ++k) nvxlib_init_ftrinfo(&f.ftrinfo[k]);
  f.nftr = 0;
  f.nx = 0;
  for (int i = 0; i < f.maxind; ++i) f.ix[i] = -1;
  for (int id = 0; id < 3; ++id) expandx(&f, id);
  memset(f.refsat, 0, sizeof f.refsat);
  f.glorefsat = 0;
  memset(f.globias, 0, sizeof f.globias);
  memset(f.globiasok, 0, sizeof f.globiasok);
  memset(f.tfixfam, 0, sizeof f.tfixfam);
  memset(&f.ifbtime, 0, sizeof f.ifbtime);
  f.narcand = 0;
  // Filter context.
  rtk.resettime = s.time;
  memset(&rtk.cmprsol, 0, sizeof rtk.cmprsol);
  memset(rtk.resetaux, 0, sizeof rtk.resetaux);
  memset(&rtk.adaptqtime, 0, sizeof rtk.adaptqtime);
  rtk.nupdate = 0;
  rtk.statavg[0] = 0.0;
  rtk.statcnt = 0;
  rtk.epochflags = 0;
  rtk.nfail = 0;
  memset(&rtk.inflatetime, 0, sizeof rtk.inflatetime);
  rtk.ambvarfac = 1.0f;
  // Solution counters.
  s.lockcnt = std::min(s.lockcnt, 10);
  s.arcnt[0] = s.arcnt[1] = 0;
  // INS position and velocity states of filter 0.
  if (ins_valid(ins) && (ins->aid_flags & NVX_EKF_AID_POS)) extract_ekf_state(&rtk, ins, 1);
  // The time update of the empty state.
  udddamb(&f, &dd);
  udion(baseline, dd.time, &f, &dd, nullptr, dd.rr, dd.rb);
  udddmwavg(&f, &s, &dd);
  udtrop_ex(&f, baseline, dh);
  udifb_ex(t, &f);
  f.starttime = t;
}

int reopen_ambiguities(rtkfilterfix &rtk) {
  if (!rtk.ftr || !rtk.ftr->x || !rtk.ftr->ix) return 0;
  FtrFixInfo &f = *rtk.ftr;
  int n = 0;
  for (int k = 0; k < f.nftr; ++k)
    for (int s = 0; s < 5; ++s) {
      const int id = f.idbase + 6 * k + 2 + s;
      const int pos = id < f.maxind ? f.ix[id] : -1;
      if (pos < 0 || pos >= f.nx) continue;
      double var = NVX_AMB_VAR0;
      InitAmbVar(&f, 0, &f.dd, f.ftrinfo[k].sat, s, &var);
      initx_ex(&f, pos, f.x[pos], var);
      ++n;
    }
  rtk.prevsol.stat = 0;
  return n;
}

}  // namespace orbilink::relpos

using namespace orbilink::relpos;
using orbilink::Scratch;

extern "C" {

int relpos_single_epoch(rtkfilterfix *rtk, ddobs *dd, Ssatlist *ssats, const nvxlib_ekf_state *ins,
                        NvxlibVrsIntegrity *vrs) {
  if (!rtk || !rtk->ftr || !rtk->sol || !dd) return 0;
  FtrFixInfo &f = *rtk->ftr;
  sol &s = *rtk->sol;
  ftropt &opt = f.opt;
  const nvxlib_time t = dd->time;

  // 1-3: ionosphere and troposphere switches of the epoch.
  opt.optsave[0] = opt.ionoopt;
  opt.optsave[1] = opt.tropopt;
  double L = s.baselen;
  const double dh = s.hgtdiff;
  if (vrs && vrs->n > 0) L = vrs_baseline(vrs, s.time, L);
  iono_switch(*rtk, opt, L);
  trop_switch(opt, L, dh);

  // 4: the work set of the measurement update (step 21).
  Scratch<ddobs> work = Scratch<ddobs>::fast_or_general(1);
  if (!work) return 0;
  ddobs &w = *work.get();
  memset(&rtk->cmprsol, 0, sizeof rtk->cmprsol);
  dd->tdf.tdftime = dd->time;
  // The epoch's own references, which the continuity check may change.
  int32_t refidx[NVX_DD_NGROUP];
  memcpy(refidx, dd->refidx, sizeof refidx);

  // 5: datum shift of an INS-aided datum.
  uint8_t shifted = 0;
  if (f.dd.insok && dd->insok) {
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = dd->vins[i] - f.dd.vins[i] + f.dd.rr[i];
    udddist(dd, p, 4);
    shifted = 1;
  }

  // 6-7: epoch-differenced continuity against the filter's datum, on the set itself (no step
  // reads a set's entries beyond its count, and none of these changes the count).
  const bool tdf_ok = tdf_against_datum(rtk->prevsol, ssats, opt.posmode, &f.dd, dd, shifted) != 0;
  if (!tdf_ok) {
    for (int g = 0; g < NVX_DD_NGROUP; ++g)
      if (refidx[g] >= 0) chddobsrefsat(dd, g, kGroupSys[g], refidx[g]);
    rcycslpDF(dd);
  }
  if (tdf_ok && fabs(timediff(rtk->prevsol.time, f.dd.time)) < kDatumTol) {
    getcmprsol(dd, rtk->prevsol.rr, rtk->prevsol.Q, nullptr, rtk->prevsol.stat, opt.posmode, &rtk->cmprsol, 0.0);
    rtk->cmprsol.ddt2 = f.dd.tdf.tt;
  }

  // 8-10: reference satellites, slip marks, INS-aided repair.
  rtk->epochflags = 0;
  const int chref = chrefsat(&f, dd);
  initslip(f.ftrinfo, f.nftr);
  int repaired = 0;
  if (ins_valid(ins)) {
    unifyrefsat2to1(dd, &f.dd, ssats, 1, 1);
    repaired = repairslipbyins(&f.dd, dd, &f, ins, 0, 0, nullptr) ? 1 : 0;
  }
  if (chref == 0) return 0;

  // 11: process-noise adaptation.
  if (GnssUltimateStrategy.adaptqsw) {
    const double a = timediff(t, s.adapttime), b = timediff(s.adapttime, f.starttime),
                 c = timediff(s.adapttime, rtk->adaptqtime);
    if (a > 0.0 && a < 3600.0 && b > 0.0 && c > 0.0) {
      adaptQ(f.P, f.nx, adapt_factor(b, c, s.adaptcnt));
      memset(&s.adapttime, 0, sizeof s.adapttime);
      rtk->adaptqtime = t;
    }
  }

  // 12-15: time update of ambiguities, ionosphere, bias and wide-lane averages.
  udddamb(&f, dd);
  udion(L, t, &f, dd, vrs, dd->rr, dd->rb);
  rtk->ambvarfac = 1.0f;
  if (rtk->cmprsol.stat >= 2) ScreenAmbRoughBias(rtk, dd);
  udifb_ex(t, &f);
  udddmwavg(&f, &s, dd);

  // 16: too few entries for a solution.
  if (f.nftr <= 3) return 0;

  // 17: continuity or restart.
  rtk->dtlast = fabs(tzero(f.time) ? tsec(t) : timediff(t, f.time));
  const bool reset = restarts(rtk->dtlast, rtk->resetreq);
  if (reset) full_reset(*rtk, *dd, ins, t, L, dh);
  // The filter's processing interval (`interval`) stays 0, so the fix step's covariance inflation
  // after gross misfits may repeat at each float epoch and the hold datum is not cleared by age.
  // Made ten processing intervals apart (the interval measured or 1 s), the inflation let an
  // irregular pass schedule of a walking single-frequency rover deliver a fixed row more than
  // 5 cm off.

  // 18-20: brief block, prior position, process noise.
  udlitesol(dd->rr, opt.posmode, &s);
  if (!(ins_valid(ins) && (ins->aid_flags & NVX_EKF_AID_POS) && f.filterid == 0))
    PriorPosFlt(rtk, dd, ins, reset ? 1 : 0);
  if (!reset) prcnoise(&f, dd, f.P, vrs, rtk->dtlast, L);

  // 21: measurement update. The position states were just re-initialised with a wide prior, so
  // on two frequencies the code double differences of the epoch go in beside the phase: without
  // them a filter whose ambiguities are still loose stays wherever its prior put it (metres off)
  // and its float solution is worse than the code-differential one. On one frequency they stay
  // out: there the receiver's code multipath (metres on a low-cost L1 receiver) is not checked
  // by any combination and biases the ambiguities the fix step then takes.
  extractconnoslip(ssats, dd);
  // The update works on a copy: the set is left as the epoch leaves it. Only the entries in use
  // and the header are copied.
  orbilink::filter::copy_in_use(*dd, w);
  const int32_t mode = repaired ? kUpdateRepaired : two_frequencies(w) ? kUpdateCodeRows : 0;
  orbilink::update::PriorSource prior;
  prior.fuse = orbilink::relpos::fuse_prior;
  prior.ins_age = orbilink::relpos::prior_ins_age;
  const int upd = orbilink::update::fusion_dd_solve(rtk, &w, ins, mode, vrs, &prior);

  // 22: float solution and the INS consistency rule.
  const int namb = count_ambiguities(f);
  if (s.stat == 2) {
    rtk->fixstate = 1;
    if (ins) {
      bool clear = false;
      if (!ins_valid(ins)) {
        clear = !tzero(ins->time);
      } else if (!reset && baseline_ex(s.posvel, ins->aid_pos, nullptr) > kInsMaxDist) {
        clear = namb < kMinAmbInsCheck || (ins->aid_flags & NVX_EKF_AID_POS);
      } else {
        clear = namb < kMinAmbInsCheck;
      }
      if (clear) memset(&f.time, 0, sizeof f.time);
    }
  }

  // 23: the solution writer.
  setsolresult_single(&f, rtk, opt.posmode, &s, &w, dd->rb);
  return upd == 2 ? 1 : 0;
}

int relpos_single(rtk_single_ex *view, const double *rr, const obsd *obs, const int *sat, int n, const int *iu,
                  const int *ib, const navt *nav, const double *rs, const double *dts, const uint8_t *svh, int *list,
                  const nvxlib_ekf_state *ins, const nvxlib_fixaid *aid, rtdtc *rtd, NvxlibVrsIntegrity *vrs) {
  // 1: refusals and the epoch's buffers.
  if (n < 1 || !view || !view->rtk || !view->rtk->ftr || !view->rtk->sol || !obs || !sat || !iu || !ib || !rr)
    return 0;
  if (view->fixstate == 2 && orbilink::fltwhilefix(view->opt) == 0) return 0;
  view->fixstate = 0;
  rtkfilterfix &rtk = *view->rtk;
  FtrFixInfo &f = *rtk.ftr;
  sol &s = *rtk.sol;
  const int nsd = std::min(n, NVX_SD_MAXREC);
  Scratch<sdobs> sd = Scratch<sdobs>::fast_or_general(static_cast<uint64_t>(nsd));
  Scratch<ddobs> dd = Scratch<ddobs>::fast_or_general(1);
  Scratch<sdhdr> hdr = Scratch<sdhdr>::fast_or_general(1);
  if (!sd || !dd || !hdr) return 0;
  nvxlib_init_empty_sdobss(nsd, sd.get());
  // The set's fields after its entries, the count among them; the double-difference former
  // copies every entry it counts whole, and no reader goes beyond the count.
  memset(&dd.get()->rr, 0, sizeof(ddobs) - offsetof(ddobs, rr));
  memset(hdr.get(), 0, sizeof(sdhdr));

  // 2: ionosphere correlation distance of the base.
  int band = 0;
  rtk.ionodist = getestiondis(view->rb, &band);
  rtk.resetreq = view->resetreq;

  // 3: linearisation position.
  double xlin[3];
  getlinearcoor(&view->opt, &s, f.ix, f.P, f.x, f.nx, xlin, rtk.roughpos);

  // 4: filter options of this epoch.
  extractCmnFtrOpt(&view->opt, &f.opt);

  // 5: single and double differences.
  cmnopt cv{};
  getcmnoptfromrtk_single(view, &cv);
  sdopt_view sv{cv.opt, cv.ssatlist, cv.rb, cv.satflag};
  const int sdok = formsdobs(&sv, rr, obs, sat, nsd, iu, ib, nav, rs, dts, svh, hdr.get(), sd.get(), list);
  cmnfddctx ctx{&rtk.prevsol, nullptr, 0};
  cmnfddopt fv{};
  getcmnfddoptfromrtk(&view->opt, view->ssats, &f, &ctx, &s, &fv);
  ddopt_view dv{fv.opt, fv.ssatlist, fv.ftrsats, fv.nftrsat, f.refsatno, fv.cmpsol, 0.0, fv.maxdd};
  const int ddok = sdok ? formddobs(&dv, dd.get(), hdr.get(), sd.get(), nullptr) : 0;
  ddobs &d = *dd.get();

  // 6: INS aid.
  if (ins_valid(ins) && fabs(timediff(ins->time, s.time)) < kTimeTol) {
    d.insok = 1;
    d.insstat = nvxlib_ins2rtk_stat(ins->ins_stat);
    memcpy(d.xins, ins->aid_pos, sizeof d.xins);
    memcpy(d.vins, ins->pos2, sizeof d.vins);
  }
  // 7: outside fix aid.
  if (aid && aid->stat != 0) {
    d.priorkind = 0;
    if (timediff(d.time, aid->time) < kTimeTol) {
      d.priorkind = aid->stat;
      memcpy(d.xprior, aid->pos, sizeof d.xprior);
    }
  }

  // 8: geometric distances at the linearisation position and at the statically inferred one.
  udddist(&d, xlin, s.stat);
  const stinferpos ip{s.infsol.time, {s.infsol.rr[0], s.infsol.rr[1], s.infsol.rr[2]},
                      {s.infsol.stat, s.infsol.stat2}};
  udddobsx0by_stinferpos(&ip, &d);

  // 9: RTD update of filter 0, then the epoch body.
  if (ddok) {
    if (rtk.filterid == 0 && rtd) rtdtc_prc(rtd, &d, ins);
    relpos_single_epoch(&rtk, &d, view->ssats, ins, vrs);
    if (rtk.fixstate == 1) view->fixstate = 1;
  }
  return 1;
}

}  // extern "C"
