// The VRS integrity values by their roles (records in base/records/corrections.h): code reads
// them under these names only.
#pragma once

#include "base/records/corrections.h"

namespace orbilink {

// Block: variance factor k (0 uncombined with ionosphere estimated, 1 uncombined otherwise,
// 2 ionosphere-free and Melbourne-Wuebbena, 3 geometry-free; 1 outside) and reference sigma.
inline double vrs_block_scale(const NvxlibVrsIntegrity &b, int k) { return k >= 0 && k < 4 ? b.scale[k] : 1.0; }
inline double vrs_reference_sigma(const NvxlibVrsIntegrity &b) { return b.tail_s[0]; }
inline double &vrs_reference_sigma(NvxlibVrsIntegrity &b) { return b.tail_s[0]; }

// Item: ionosphere sample count, east and north gradients, scale, activity and error (sigma).
inline int vrs_item_count(const NvxlibVrsIntegrityItem &it) { return it.value; }
inline double vrs_item_grad_e(const NvxlibVrsIntegrityItem &it) { return it.v[0]; }
inline double vrs_item_grad_n(const NvxlibVrsIntegrityItem &it) { return it.v[1]; }
inline double vrs_item_scale(const NvxlibVrsIntegrityItem &it) { return it.v[2]; }
inline double vrs_item_activity(const NvxlibVrsIntegrityItem &it) { return it.v[3]; }
inline double vrs_item_error(const NvxlibVrsIntegrityItem &it) { return it.v[4]; }

}  // namespace orbilink
