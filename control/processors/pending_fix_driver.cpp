// Placeholder of the fix-epoch driver until it lands: no ambiguity is fixed. A view whose fix
// is pending finishes its fix step at once (fix state 3) and reports the solution's own status
// (2 for a float solution: "ended float").
#include "control/processors/fix_driver.hpp"

#include "base/records/filter_context.h"

namespace orbilink::processors {

int run_fix(rtk_single_ex *view, prcstep *, const nvxlib_ekf_state *) {
  if (!view || !view->rtk || !view->rtk->sol) return 0;
  if (view->fixstate != 1 && view->fixstate != 2) return 0;
  view->fixstate = 3;
  return view->rtk->sol->stat;
}

}  // namespace orbilink::processors
