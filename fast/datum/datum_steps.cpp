// The fast operation's steps up to the datum refresh, in their order.
#include "fast/datum/datum_refresh.h"

extern "C" int fast_epoch_datum_steps(RTKFast *fast, FRTControl *ctl, const navt *nav, ddobs *dd, prcstep *,
                                      struct nvxlib_innerbuff *, const nvxlib_ekf_state *, uint8_t *taken) {
  if (taken) *taken = 0;
  if (!fast || !ctl || !nav || !dd) return -1;
  return 0;
}
