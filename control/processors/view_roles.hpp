// Bytes of the single-filter view (`rtk_single_ex`) that the processor and controller steps
// give by role only, under one name each.
#pragma once

#include "base/records/dd_filter.h"

namespace orbilink {

// 1: the filter refused the current pseudorange result (the final selection does not wait).
inline uint8_t &skip_byte(rtk_single_ex &v) { return v.flag2; }
// 1 once the controller has filled the view from the filter set and given it its options.
inline uint8_t &setup_byte(rtk_single_ex &v) { return v.flag3; }
// 1 when the reference position moved by more than 1 cm at the last filter epoch.
inline uint8_t &ref_moved_byte(rtk_single_ex &v) { return v.eflag1; }

}  // namespace orbilink
