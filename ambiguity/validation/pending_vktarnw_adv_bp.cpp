// Placeholder of the wide-lane family's model validation until it is merged: it refuses.
#include "ambiguity/validation/pending_checks.h"

int vktarnw_adv_bp(ArContext *, ArContext *, const fixopt *, const AlterInfo *, ArCand *, Armidinfo *, ddobs *,
                   ArCtrl *, double *, double *, double *, int, int, int32_t *, ArFixStatBlock *) {
  return 0;
}
