// A datum carried to the current epoch by the epoch-difference adjustment.
#include "fast/datum/datum_refresh.h"

extern "C" {
int PropagateSimDatum(FtrFixInfo_Sim *, ddobs *, Ssatlist *, const double *, ftrpred *, const DiffMovModel *, int,
                      int) {
  return -1;
}
int GetSimCmprsol(FtrFixInfo_Sim *, int, const double *, const ddobs *, int) { return 0; }
}
