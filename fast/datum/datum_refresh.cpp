// The datum refresh: adoption of a new datum, the time-differenced filter's restart and save
// into the inner buffer, and its restore from there into a filter that never started.
#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/scratch.hpp"
#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/records/option_roles.hpp"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "control/blocks/tdf_block.h"
#include "estimation/filter/dd_distances.hpp"
#include "estimation/filter/dd_set.h"
#include "estimation/track/track.h"
#include "fast/datum/datum_refresh.h"
#include "fast/datum_choice/datum_choice.h"
#include "fast/result/result_common.hpp"
#include "fast/tdf_filter/tdf_carry.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/outputs/outputs.h"
#include "rtk/prior/prior.h"

namespace {

using orbilink::Scratch;

constexpr double kSameSet = 1e-4;        // s: a set already carried to the epoch
constexpr double kSameItem = 1e-5;       // s: displacement-list epochs
constexpr double kNeverStarted = 2592000.0;  // s: a TDF datum this old was never set
constexpr double kReinitAge = 30.0;      // s: oldest datum double differences the TDF filter restarts from
constexpr double kDtmMove = 0.05;        // m: C moved by the adoption
constexpr double kFarFromCarry = 3.0;    // m: a float this far from a carried fix speaks against it
constexpr uint8_t kFix = 1, kFloat = 2;

using orbilink::fast::dist3;
using orbilink::fast::kFixApart;

double age_of(const ddobs &dd) { return timediff(dd.time, dd.timeb); }

int rover_mode(const RTKFast &f) { return orbilink::position_mode(f.opt); }

// A list whose first displacement starts elsewhere than `t` starts again.
void restart_list(SimDxList &l, nvxlib_time t, double tol) {
  if (l.count > 0 && l.items && fabs(timediff(l.items[0].ts, t)) > tol) l.count = 0;
}

// Step 6's prior check of C.
void check_prior(RTKFast &f, const ddobs &dd, const nvxlib_ekf_state *ekf, const solinpt *ref) {
  cmpsol *C = f.datum.cmprsol;
  if (!C) return;
  pos0 extra{};
  const pos0 *px = nullptr;
  if (ref) {
    extra.time = ref->time;
    extra.stat = ref->stat;
    memcpy(extra.pos, ref->pos, sizeof extra.pos);
    px = &extra;
  }
  double P[3], var[3];
  sol &s = f.psr.sol;
  if (GetPorirPosFlt(s.time, nullptr, &s.lite.track, rover_mode(f), dd.rb, nullptr, ekf, nullptr, nullptr,
                     &s.infsol, px, P, var, nullptr, nullptr) <= 0)
    return;
  double L = C->stat == kFix ? 0.1 : (C->stat2 == kFix ? 0.3 : 1.0);
  const double sig = sqrt(std::max(var[0], 0.0) + std::max(var[1], 0.0) + std::max(var[2], 0.0));
  L = std::max(L, 3.0 * sig);
  if (dist3(P, C->rr) > L) {
    if (C->stat == kFix) C->stat = kFloat;
    if (C->stat2 == kFix) C->stat2 = kFloat;
  }
}

}  // namespace

extern "C" {

int TakeOutFastInnerBuff(RTKFast *fast, nvxlib_innerbuff *ib, nvxlib_time now) {
  if (!fast || !ib || ib->status != NVX_INNERBUFF_RESTORE) return 0;
  RTKFast &f = *fast;
  if (fabs(timediff(now, f.tdf.dd.time)) < kNeverStarted) {
    // The filter runs already: the saved block is dropped.
    ib->nbytes = 0;
    ib->status = NVX_INNERBUFF_IDLE;
    return 0;
  }
  // Never more than the buffer holds, whatever the record claims.
  const int cap = std::clamp(ib->capacity, 0, static_cast<int>(sizeof ib->buff));
  const int n = std::clamp(ib->nbytes, 0, cap);
  nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO, "INFO[%s] TakeOutFastInnerBuff,nbytes=%d,maxnbytes=%d\r\n\r\n",
                     "TakeOutFastInnerBuff", n, cap);
  pb_block_ctx ctx{};
  ctx.tdf = &f.tdf;
  ctx.pred = &f.psr.sol.lite.track;
  ib->result = Input_pb_block_mix(&ctx, ib->buff, n);
  ib->nbytes = 0;
  ib->status = NVX_INNERBUFF_IDLE;
  char ts[40];
  time2str(f.tdf.dd.time, ts, 3);
  nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO, "INFO[%s] TakeOutFastInnerBuff,ret=%d,time=%s\r\n,\r\n",
                     "TakeOutFastInnerBuff", ib->result, ts);
  if (ib->result == NVX_PB_RESTORED) reinittdffilter_lite_black(&f.tdf, now);
  return ib->result;
}

int ReinitTdfFromDatum(RTKFast *fast, nvxlib_innerbuff *innerbuf) {
  if (!fast) return 0;
  FtrFixInfo_Sim &D = fast->datum;
  if (D.stat != kFix || !D.dd || !D.dpos || age_of(*D.dd) > kReinitAge) return 0;
  udddist(D.dd, D.dpos, D.stat);
  reinittdffilter(&fast->tdf, &D);
  if (innerbuf && innerbuf->status == NVX_INNERBUFF_IDLE) {
    innerbuf->status = NVX_INNERBUFF_WRITING;
    const int cap = std::clamp(innerbuf->capacity, 0, static_cast<int>(sizeof innerbuf->buff));
    const int n = Encode_TDFFilter(innerbuf->buff, cap, &fast->tdf, &fast->psr.sol.lite.track);
    // Only a whole block counts as written; a refused one leaves the buffer idle and empty.
    if (n > 0) {
      innerbuf->nbytes = n;
      innerbuf->status = NVX_INNERBUFF_WRITTEN;
    } else {
      innerbuf->nbytes = 0;
      innerbuf->status = NVX_INNERBUFF_IDLE;
    }
  }
  return 1;
}

int UpdateFastFilterFixInfoSimple(FtrFixInfo_Sim *sim, ddobs *dd, RTKFast *fast, nvxlib_innerbuff *innerbuf,
                                  const nvxlib_ekf_state *ekf) {
  // 1. A usable new datum and the two working sets.
  if (!sim || !dd || !fast) return 0;
  if (sim->stat != kFix && sim->stat != kFloat) return 0;
  FtrFixInfo_Sim &D = fast->datum;
  if (!sim->cmprsol || !D.cmprsol || !sim->dd || !D.dd) return 0;
  Scratch<ddobs> wd = Scratch<ddobs>::fast_or_general(1);
  Scratch<ddobs> wn = Scratch<ddobs>::fast_or_general(1);
  if (!wd || !wn) return 0;
  ddobs &Wd = *wd.get(), &Wn = *wn.get();
  sol &s = fast->psr.sol;
  const nvxlib_time now = s.time;
  const int mode = rover_mode(*fast);

  // 2. Comparison solutions, prediction, the inferred brief's distances.
  memset(sim->cmprsol, 0, sizeof *sim->cmprsol);
  memset(D.cmprsol, 0, sizeof *D.cmprsol);
  GetPredictEnu(now, mode, &fast->pred, &s.lite.track, dd->rb, nullptr);
  DiffMovModel model{};
  nvxlib_diffmovmodel_from_track(&s.lite.track, &model);
  const stinferpos ip{s.infsol.time, {s.infsol.rr[0], s.infsol.rr[1], s.infsol.rr[2]},
                      {s.infsol.stat, s.infsol.stat2}};
  udddobsx0by_stinferpos(&ip, dd);

  // 3. The new datum carried to the epoch.
  gettdf(dd, &Wn);
  PropagateSimDatum(sim, &Wn, &fast->ssatlist, Wn.rb, &fast->pred, &model, mode,
                    orbilink::tdf_iter_newdatum());
  if (Wn.tdf.stat == 1) AddSimDx2List(&fast->dx_fix, &Wn.tdf);

  // 4. The TDF filter's own step.
  if (fabs(timediff(dd->time, fast->tdf.solb.time)) > kSameSet) {
    gettdf(dd, &Wd);
    // Wd is the set's copy again in step 5: only its TDF block is read.
    orbilink::tdf_filter::carry_lsq(&fast->tdf, &Wd, &model, &fast->ssatlist, static_cast<uint8_t>(mode), false);
    restart_list(fast->dx_tdf, fast->tdf.dd.time, kSameSet);
    if (Wd.tdf.stat == 1) AddSimDx2List(&fast->dx_tdf, &Wd.tdf);
  }

  // 5. The current datum carried to the epoch.
  gettdf(dd, &Wd);
  if (fabs(timediff(dd->time, D.cmprsol->time)) > kSameSet) {
    PropagateSimDatum(&D, &Wd, &fast->ssatlist, Wd.rb, &fast->pred, &model, mode, orbilink::tdf_iter_datum());
    restart_list(fast->dx_cur, D.dd->time, kSameItem);
    if (Wd.tdf.stat == 1) AddSimDx2List(&fast->dx_cur, &Wd.tdf);
  }

  // 6. Distances between the candidates, the reference solution and the prior check of C.
  SetTermSolDeltaPos(fast);
  solinpt *ref = nullptr;
  int refidx = -1;
  getrefsol(now, fast, &ref, &refidx);
  check_prior(*fast, *dd, ekf, ref);

  // 7. The environment seen since the datum epoch.
  if (fabs(timediff(now, D.time)) > 1e-6) {
    if (s.env.sky == 1 || s.env.sky == 4 || s.env.motion == 3) D.env = s.env;
    D.env.nstatic = s.env.nstatic;
  }

  // 8. C before the choice; the inference of a fixed solution once per epoch.
  double c0[3];
  memcpy(c0, D.cmprsol->rr, sizeof c0);
  if (fabs(timediff(now, fast->rsfi_time)) > kSameItem) RobustSolFixInfer(fast, dd, 0, ekf);

  // 9. Adopt or keep. A new fix carried to the epoch is kept for the fast result's check, as it
  // is before the choice may move the datum to one of its alternatives.
  fast->filt_carry = *sim->cmprsol;
  if (sim->stat != kFix) fast->filt_carry.stat = 0;
  fast->filt_apart = 0;
  double own[3] = {};
  const bool own_fix = sim->stat == kFix && sim->dpos && sim->ndpos >= 3;
  if (own_fix) memcpy(own, sim->dpos, sizeof own);
  const int k = UpdateFFType(sim, fast);
  int adopt = -1;  // -1 leaves dd as it was
  switch (k) {
    case 0:
    case 4:
      adopt = 1;
      break;
    case 1:
      adopt = UnifySelectAlterFilterSol(&fast->tdf, &D, sim, mode) == 1;
      break;
    case 2: {
      int r = SelectNewOldFilterFixInfoByWeight(fast, &fast->tdf, &D, sim, &Wn, &fast->meandist, &fast->ndist,
                                                &fast->meansig, s.wgtparam, &fast->nsig,
                                                &fast->ffw_cnt, now);
      if (r == 0) r = UnifySelectAlterFilterSol(&fast->tdf, &D, sim, mode);
      adopt = r == 1;
      break;
    }
    case 3: {
      const double lim = 3.0 * fast->obs_interval;
      const bool apart = fabs(timediff(sim->dd->tdf.tdftime, D.dd->tdf.tdftime)) >= lim ||
                         fabs(timediff(sim->time, D.time)) >= lim;
      adopt = apart ? 1 : 0;
      break;
    }
    case 5:
      adopt = 0;
      break;
    default:
      break;
  }
  int result = 0;
  fast->filt_time = sim->time;
  fast->filt_fixed = sim->stat == kFix ? 1 : 0;
  // A newer float metres from the fix C carries: the carry's integers are in doubt, however many
  // satellites carry it (a wrong start of a filter was carried on by the TDF filter for minutes
  // while both filters floated 3-7 m from it; the single-frequency floats are within about 1 m).
  fast->filt_far = sim->stat != kFix && D.cmprsol->stat == kFix && sim->cmprsol->stat != 0 &&
                   fabs(timediff(sim->cmprsol->time, D.cmprsol->time)) < kSameSet &&
                   dist3(sim->cmprsol->rr, D.cmprsol->rr) > kFarFromCarry;
  // The caller's set may lack the tail: only the entries and the header go back.
  if (adopt == 1) {
    CopyFtrFixInfo_Sim(&D, sim);
    fast->rsfi_time = nvxlib_time{};
    if (k == 0 || k == 3 || k == 4) {
      fast->nsig = 1;
      fast->meansig = sim->sigma;
    }
    result = 1;
    orbilink::filter::copy_epoch_part(Wn, *dd);
    // The fix adopted through an alternative of its integers more than kFixApart from its own
    // position (the one that suits the old carry): the carry and the fix still disagree.
    if (own_fix && D.dpos && dist3(D.dpos, own) > kFixApart) fast->filt_apart = 1;
  } else if (adopt == 0) {
    orbilink::filter::copy_epoch_part(Wd, *dd);
  }

  // 10. The inner buffer's block into a filter that never started.
  TakeOutFastInnerBuff(fast, innerbuf, now);

  // 11. After an adoption: a moved C, the TDF filter's restart.
  if (result == 1) {
    if (fast->qual.dtm_state == 1 && dist3(D.cmprsol->rr, c0) > kDtmMove) fast->qual.dtm_state = 2;
    ReinitTdfFromDatum(fast, innerbuf);
  }

  // 12. The log line.
  nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_INFO,
                     "INFO[%s] UpdateFastFilterFixInfoSimple,currentFFType=%d,n-id=%d,udstat=%d,cmprsolstat=%d,"
                     "cmprsoltt=%f\r\n\r\n",
                     "UpdateFastFilterFixInfoSimple", k, sim->id, result, D.cmprsol->stat, D.cmprsol->dt);
  return result;
}

}  // extern "C"
