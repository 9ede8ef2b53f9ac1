// The candidate validation that the partial fixing calls after every successful integer
// search, behind one replaceable pointer (the default is the engine's own, VKTARSdcs; tests put
// a validation of their own in to drive the search).
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"

namespace orbilink::fixstep {

// The arguments of VKTARSdcs: control record, AR information, fix options, partition, context,
// DD set, candidates (nsel values each, ctx->ncand of them), residual norms, second partition,
// second context and its integers, second-context flag, companion pairs and their count,
// processing record and EKF state. 1 accepted (ctx->best names the candidate), 0 rejected,
// other values as the validation returns them.
using Validation = int (*)(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, ddobs *, const double *,
                           const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t *, int32_t *,
                           ftrprocinfo *, nvxlib_ekf_state *);

// The validation in use; set_validation returns the one it replaced (null restores the default).
Validation validation();
Validation set_validation(Validation v);

}  // namespace orbilink::fixstep
