// The calibration quantities of the filter, shared by the dynamic calibration and the INS
// solution.
#pragma once

#include "ins/calib/ins_calib.h"
#include "ins/filter/inskf.h"

namespace orbilink::calib {

// Levers, installation angles (roll, pitch, yaw of the body-to-vehicle matrix), biases and scale
// factors of the mechanization, each with the deviation of its filter state, or the configured
// deviation for a state the filter does not hold (for the biases 0 unless bias_std_configured).
void from_filter(ins_calib *c, const inskf *kf, const inscfg *cfg, bool bias_std_configured);

}  // namespace orbilink::calib
