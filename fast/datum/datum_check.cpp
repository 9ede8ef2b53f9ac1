// The exported datum check.
#include "fast/datum/datum_refresh.h"

extern "C" void chkftrdtm(RTKFast *, FtrFixInfo_Sim *) {}
