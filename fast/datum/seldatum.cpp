// A new datum adjusted against the reference solution of its epoch.
#include "fast/datum/datum_refresh.h"

extern "C" int seldatum(RTKFast *, FtrFixInfo_Sim *, const solinpt *, int) { return 0; }
