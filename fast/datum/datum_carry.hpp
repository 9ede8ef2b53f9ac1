// The datum carried to an epoch on the epoch's set itself, for a caller that hands the carried
// set's epoch part back to that set anyway.
#pragma once

#include "fast/datum/datum_refresh.h"

namespace orbilink::fast {

// The same as forming the time-differenced copy `work` of `dd` (gettdf), carrying sim to it
// with dd's base position as the offset (PropagateSimDatum) and handing its epoch part back to
// dd (copy_epoch_part), with one copy of the entries instead of two: dd itself is carried, as
// its copy would be, then copied whole into `work`, and its own TDF block is put back. dd and
// work must be different sets. Returns PropagateSimDatum's value.
int carry_datum_on_set(FtrFixInfo_Sim *sim, ddobs &dd, ddobs &work, Ssatlist *ssatlist, ftrpred *pred,
                       const DiffMovModel *model, int mode, int iterations);

}  // namespace orbilink::fast
