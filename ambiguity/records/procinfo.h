// The controller's per-filter processing-information record as the fix steps see it: each step
// raises the step counter and sets its step-trace bit, allocation failures set failure bits.
#pragma once

#include <stdint.h>

#include "orbilink_export.h"

ORBILINK_C_BEGIN

typedef struct ftrprocinfo {
  int32_t armode;        // AR mode of the current pass
  int32_t lambdatries;   // LAMBDA tries of the pass
  int32_t lambdaruns;    // LAMBDA runs of the fix step
  int64_t tickstart;     // tick at the start of the fix step
  int64_t ticknow;
  int64_t tickused;
  double tt;             // age of the float solution at the end of the fix step (s)
  uint32_t failbits;
  int32_t nstep;         // step counter
  uint32_t trace;        // step-trace bits
} ftrprocinfo;

ORBILINK_C_END

#ifdef __cplusplus
namespace orbilink::detail {
// One step: the counter raised and the step's trace bit set (null record ignored).
inline void trace_step(ftrprocinfo *info, uint32_t bit) {
  if (!info) return;
  info->nstep++;
  info->trace |= bit;
}
}  // namespace orbilink::detail
#endif
