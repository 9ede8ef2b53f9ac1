// The fast processor's epoch: the double differences and the datum steps, the fast result and
// the final-result step, with the mid-info packets of the epoch.
#include <stddef.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/platform/logger.h"
#include "base/records/strategy_roles.hpp"
#include "base/time/time.h"
#include "control/final_result/final_result.h"
#include "control/processors/midinfo_queue.hpp"
#include "control/processors/processors.h"
#include "fast/datum/datum_refresh.h"
#include "fast/result/fast_result.h"

namespace {

constexpr int kPacketDd = 10;     // the epoch's double differences were formed
constexpr int kPacketDatum = 11;  // a new datum was taken

}  // namespace

int nvxlib_fast_process(nvxlib_fast_processor *p, rtk_ex *rtk, prcstep *step, FRTControl *ctl, const navt *nav,
                        const nvxlib_ekf_state *ekf) {
  if (!p || !p->state || !rtk || !nav) return -1;
  RTKFast &f = *p->state;
  OnePseuResult &r = f.psr;
  // The base epoch of the result: the first base observation behind the rover ones.
  if (r.obs && r.nrov > 0 && r.nrov < r.nobs && r.obs[r.nrov].rcv == 2) r.sol.reftime = r.obs[r.nrov].time;
  if (f.opt.mode < 2) return -1;

  // The epoch's double-difference record comes from the fast scratch table, not per epoch from
  // the general one.
  auto dd = orbilink::Scratch<ddobs>::fast_or_general(1);
  if (!dd) return 0;
  // Only the header is cleared (the count with it): the entries below the count are written
  // whole when the set is formed, and those beyond it are read by no one.
  memset(reinterpret_cast<char *>(dd.get()) + offsetof(ddobs, rr), 0, sizeof(ddobs) - offsetof(ddobs, rr));
  uint8_t taken = 0;
  const int n = ctl ? fast_epoch_datum_steps(&f, ctl, nav, dd.get(), step, p->inner, ekf, &taken) : 0;
  if (n > 0) {
    if (r.nbase > 0)
      orbilink::processors::queue_packet(p->queue, p->queued, NVX_FAST_MIDQ, kPacketDd, &dd.get()->time, &dd.get()->timeb);
    if (taken)
      orbilink::processors::queue_packet(p->queue, p->queued, NVX_FAST_MIDQ, kPacketDatum, &dd.get()->time, &f.datum.time);
    GetFastResult(&f, dd.get(), step, ekf);
  }
  if (orbilink::fin_result_mode() >= 0) RobustFinResult2_UBMini(&f, dd.get(), step, ekf);
  return 0;
}
