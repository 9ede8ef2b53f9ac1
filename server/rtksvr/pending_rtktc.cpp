// Placeholder until the RTK controller's operations land: no controller table is available, so
// the server refuses to start (RunRTK reports a failed allocation) instead of running without one.
#include "control/rtktc/rtktc.h"

extern "C" const nvxlib_rtktc_ifx *nvxlib_get_rtktc_ifx(void) { return nullptr; }
