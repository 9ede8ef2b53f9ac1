#include "fast/datum_choice/datum_choice.h"

// Not built yet: every operation refuses.
extern "C" {

int GetTdfDDResiduals(const ddobs *, const ddobs *, double *, int *nphase, double *, int *ncode) {
  if (nphase) *nphase = 0;
  if (ncode) *ncode = 0;
  return 0;
}
int TdfDDResidualList(const ddobs *, double *, int) { return 0; }
double getWgtXN(const cmpsol *, const cmpsol *, ddobs *, const ddobs *, const uint8_t *, int, double) { return 0.0; }
int SelectNewOldFilterFixInfoByWeight(RTKFast *, FtrFixInfo *, FtrFixInfo_Sim *, FtrFixInfo_Sim *, ddobs *, double *,
                                      int32_t *, double *, double, int32_t *, uint8_t *, nvxlib_time) {
  return 0;
}
int UnifySelectAlterFilterSol(FtrFixInfo *, FtrFixInfo_Sim *, FtrFixInfo_Sim *, int) { return 0; }
int UpdateFFType(const FtrFixInfo_Sim *, const RTKFast *) { return -1; }
int SetTermSolDeltaPos(RTKFast *) { return 0; }
int RobustSolFixInfer(RTKFast *, ddobs *, int, const nvxlib_ekf_state *) { return 0; }
int MergeSolIntoCmprsol(RTKFast *, const cmpsol *, ddobs *) { return 0; }
int AdjIncrement2_by13(RTKFast *) { return 0; }
int SumSimDxIncrement(const SimDxList *, const SimDxList *, double *) { return 0; }

}  // extern "C"
