// Placeholder of the subset test until it is merged: it refuses.
#include "ambiguity/validation/pending_checks.h"

int ultimateAllSatsOri(const ArCtrl *, const Armidinfo *, const ddobs *, const ArContext *, const double *, void *,
                       void *, const double *, uint8_t, ArCand *, ftrprocinfo *) {
  return 0;
}
