// The fast operation's steps up to the datum refresh, in their order.
#include <string.h>

#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"
#include "base/time/time.h"
#include "fast/datum/datum_refresh.h"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/outputs/outputs.h"

namespace {

constexpr uint8_t kPredReset = 6;  // failed epochs after which the prediction count restarts
constexpr uint8_t kFix = 1, kFloat = 2;

// The reference solution's strategies for the new datum.
void apply_reference(RTKFast &f, FtrFixInfo_Sim &sim) {
  const uint8_t strategy = GnssUltimateStrategy.fastdatum_strategy;
  if (strategy == 0 || f.solin_n < 1 || !sim.dpos) return;
  solinpt *ref = nullptr;
  int idx = -1;
  if (getrefsol(sim.time, &f, &ref, &idx) != 1 || !ref) return;
  if (ref->stat == kFix && sim.stat == kFix) {
    const float d = static_cast<float>(baseline_ex(sim.dpos, ref->pos, nullptr));
    if (f.refdist_n < NVX_FAST_NHIST) {
      f.refdist[f.refdist_n++] = d;
    } else {
      memmove(f.refdist, f.refdist + 1, (NVX_FAST_NHIST - 1) * sizeof f.refdist[0]);
      f.refdist[NVX_FAST_NHIST - 1] = d;
    }
  }
  if (strategy == 3) {
    seldatum(&f, &sim, ref, 1);
  } else if (strategy == 2) {
    seldatum(&f, &sim, ref, 0);
  } else if (strategy == 1 && (ref->stat == kFix || ref->stat == kFloat)) {
    sim.stat = ref->stat;
    memcpy(sim.dpos, ref->pos, sizeof ref->pos);
  }
}

}  // namespace

extern "C" int fast_epoch_datum_steps(RTKFast *fast, FRTControl *ctl, const navt *nav, ddobs *dd, prcstep *info,
                                      struct nvxlib_innerbuff *innerbuf, const nvxlib_ekf_state *ekf,
                                      uint8_t *taken) {
  if (taken) *taken = 0;
  if (!fast || !ctl || !nav || !dd) return -1;
  // The epoch's double differences; an epoch without them counts as failed.
  const int n = GetDDObsFast(fast, nav, dd, info);
  if (n <= 0) {
    char ts[40];
    time2str(fast->psr.sol.time, ts, 1);
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] GetDDObsFast failed! time=%s\r\n",
                       "nvxlib_fast_process", ts);
    // Held at 250 like every counter of the fast path (a plain byte would wrap from 255 to 0).
    if (fast->qual.nonfix_cnt < 250) ++fast->qual.nonfix_cnt;
    if (fast->qual.nonfix_cnt > kPredReset) fast->qual.pred_cnt = 0;
    return 0;
  }
  // The EKF state's aid marks.
  if (cannvx(ekf) && canusenvx(ekf)) {
    dd->insok = 1;
    dd->insstat = nvxlib_ins2rtk_stat(ekf->ins_stat);
    memcpy(dd->xins, ekf->aid_pos, sizeof dd->xins);
    memcpy(dd->vins, ekf->aid_vel, sizeof dd->vins);
  }
  // A datum ready from the filters.
  const int t = fast_take_ready_datum(fast, ctl, dd, innerbuf, ekf);
  if (taken) *taken = static_cast<uint8_t>(t == 1);
  return n;
}

extern "C" int fast_take_ready_datum(RTKFast *fast, FRTControl *ctl, ddobs *dd, struct nvxlib_innerbuff *innerbuf,
                                     const nvxlib_ekf_state *ekf) {
  if (!fast || !ctl || !dd || ctl->datum_ready != 1) return 0;
  // The mark that a reference solution was far better than the datum speaks of this refresh
  // alone: the reference strategy below may set it again.
  fast->refcmp_flag = 0;
  apply_reference(*fast, ctl->sim);
  UpdateFastFilterFixInfoSimple(&ctl->sim, dd, fast, innerbuf, ekf);
  ctl->datum_ready = 0;
  return 1;
}
