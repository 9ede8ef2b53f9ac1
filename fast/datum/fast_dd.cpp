// The fast epoch's double differences from the code-differential pairs.
#include "fast/datum/datum_refresh.h"

extern "C" int GetDDObsFast(RTKFast *, const navt *, ddobs *, prcstep *) { return 0; }
