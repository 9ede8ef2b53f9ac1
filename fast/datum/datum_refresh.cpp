// The datum refresh: adoption of a new datum, the time-differenced filter's restart and save.
#include "fast/datum/datum_refresh.h"

extern "C" {
int UpdateFastFilterFixInfoSimple(FtrFixInfo_Sim *, ddobs *, RTKFast *, struct nvxlib_innerbuff *,
                                  const nvxlib_ekf_state *) {
  return 0;
}
int ReinitTdfFromDatum(RTKFast *, struct nvxlib_innerbuff *) { return 0; }
}
