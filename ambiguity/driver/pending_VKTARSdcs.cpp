// Placeholder for the candidate evaluation and rule validation, which another change brings:
// without it no candidate set is accepted.
#include "ambiguity/driver/fix_seam.hpp"

namespace orbilink::fixstep {

int pending_validation(ArCtrl *, Armidinfo *, const fixopt *, Arcook *, ArContext *, const ddobs *, const double *,
                       const double *, Arcook *, ArContext *, double *, uint8_t, uint8_t (*)[2], int *ruleword,
                       ftrprocinfo *, const nvxlib_ekf_state *) {
  if (ruleword) *ruleword = 0;
  return 0;
}

namespace {
Validation g_validation = pending_validation;
}

Validation validation() { return g_validation; }
Validation set_validation(Validation v) {
  const Validation old = g_validation;
  g_validation = v ? v : pending_validation;
  return old;
}

}  // namespace orbilink::fixstep
