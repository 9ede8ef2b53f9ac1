// The fast result of one epoch (stub until built).
#include "fast/result/fast_result.h"

extern "C" int GetFastResult(RTKFast *fast, ddobs *, prcstep *, const nvxlib_ekf_state *) {
  if (!fast || fast->opt.mode < 2) return 0;
  return 1;
}
