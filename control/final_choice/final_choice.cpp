#include "control/final_choice/final_choice.h"

// Not built yet: every operation refuses or keeps.
extern "C" {

double GetWeightFromTwoSol(const double *, const double *, ddobs *, double) { return 0.0; }
int robustcmprsolwithfast(nvxlib_time, cmpsol *, const cmpsol *, ddobs *, double) { return 0; }
int RobustMultiFixSolutionFrom2(const sol *a, const sol *, uint8_t *flag, sol *out, ddobs *) {
  if (flag) *flag = 0;
  if (a && out) *out = *a;
  return 0;
}
int SelectOneFilterAsFinalSol(rtk_single_ex **, int, uint8_t *, sol *) { return -1; }

}  // extern "C"
