// Placeholders of the subset test, the fix-history fall-back rule and the closing checks until
// they are merged: each refuses.
#include "ambiguity/validation/pending_checks.h"

int ultimateAllSatsOri(const ArCtrl *, const Armidinfo *, const ddobs *, const ArContext *, const double *, void *,
                       void *, const double *, uint8_t, ArCand *, ftrprocinfo *) {
  return 0;
}
int ARManualFix_Hist(const ArCtrl *, ArContext *, ArContext *, const AlterInfo *, ArCand *, int32_t *,
                     const double *, const ddobs *) {
  return 0;
}
int chkTDFx_Adv(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return 0; }
int chkDPP_Adv(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return 0; }
int RobustWeakDop(const ArCtrl *, const ArContext *, const ArContext *, const ArCand *, int) { return 0; }
