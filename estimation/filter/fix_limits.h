// Fix-history limits of a float filter, read by the float update, the ambiguity resolution and
// the fast path.
#pragma once

#include <stdint.h>

#include "base/records/dd_filter.h"
#include "base/time/time.h"
#include "orbilink_export.h"

ORBILINK_C_BEGIN

// Deactivates the smallest-valued ambiguity states beyond nmax; 0 when nothing was in excess.
ORBILINK_API int exclueMaxNumOutParam(FtrFixInfo *f, const double *val, uint8_t *active,
                                      int nmax, int mode);
ORBILINK_API double GetRobsutValueLmt(nvxlib_time t, const FtrFixInfo *f);
ORBILINK_API double GetAmbProcNoise(const FtrFixInfo *f, double span);
ORBILINK_API double GetmaxXL(const FtrFixInfo *f);
ORBILINK_API int GetGoToRobustInfo(nvxlib_time t, const FtrFixInfo *f);

ORBILINK_C_END
