// The fix processor's call of the once-a-second fix driver.
#include "control/processors/fix_driver.hpp"

#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/records/procinfo.h"

namespace orbilink::processors {

int run_fix(rtk_single_ex *view, prcstep *step, const nvxlib_ekf_state *ekf) {
  // The driver's own processing record of this fix step, started at the step's tick.
  ftrprocinfo info{};
  if (step) info.tickstart = info.ticknow = step->tick_start;
  return relfix_single(view, &info, ekf);
}

}  // namespace orbilink::processors
