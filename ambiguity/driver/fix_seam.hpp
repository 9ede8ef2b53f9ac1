// The candidate validation that the partial fixing calls after every successful integer
// search, behind one replaceable pointer (the default is the engine's own; tests put a
// validation of their own in to drive the search).
#pragma once

#include <stdint.h>

#include "ambiguity/records/ar_records.h"
#include "ambiguity/records/procinfo.h"
#include "base/records/dd_filter.h"
#include "base/records/ekf_state.h"
#include "base/records/filter_context.h"

namespace orbilink::fixstep {

// Control record, AR information, fix options, partition, context, DD set, candidates (nsel
// values per candidate, ctx->ncand of them), residual norms, second partition, second context
// and its integer vector, second-context flag, companion area (pairs), rule word, processing
// record and EKF state. 1 accepted (the context's `best` names the candidate and the partition
// holds its fixed solution), 0 rejected, other values as the validation returns them.
using Validation = int (*)(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, const ddobs *,
                           const double *, const double *, Arcook *, ArContext *, double *, uint8_t,
                           uint8_t (*)[2], int *, ftrprocinfo *, const nvxlib_ekf_state *);

// The validation in use; set_validation returns the one it replaced (null restores the default).
Validation validation();
Validation set_validation(Validation v);

// Placeholder until the candidate evaluation is merged: rejects every candidate set.
int pending_validation(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, const ddobs *,
                       const double *, const double *, Arcook *, ArContext *, double *, uint8_t,
                       uint8_t (*)[2], int *, ftrprocinfo *, const nvxlib_ekf_state *);

}  // namespace orbilink::fixstep
