// Fix-step entry points whose bodies follow in the topic files.
#include "ambiguity/driver/fix_driver.h"

int ScreenFixAmb(FtrFixInfo *, const ddobs *, const int16_t *, const fixopt *, ArScreenFigures *) { return 0; }
int setfixstgamb(ArContext *, int, const ddobs *, const double *, const double *, const SeltofixRecord *,
                 const ArCtrl *) {
  return 0;
}
int GoToFix(rtkfilterfix *rtk, ftrprocinfo *, const nvxlib_ekf_state *) { return rtk ? rtk->fixstate : 0; }
int relfix_single(rtk_single_ex *, ftrprocinfo *, const nvxlib_ekf_state *) { return 0; }
