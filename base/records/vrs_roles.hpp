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

// Item (const or not): ionosphere sample count, east and north gradients, scale, activity and
// error (sigma).
template <class Item> constexpr auto &vrs_item_count(Item &it) { return it.value; }
template <class Item> constexpr auto &vrs_item_grad_e(Item &it) { return it.v[0]; }
template <class Item> constexpr auto &vrs_item_grad_n(Item &it) { return it.v[1]; }
template <class Item> constexpr auto &vrs_item_scale(Item &it) { return it.v[2]; }
template <class Item> constexpr auto &vrs_item_activity(Item &it) { return it.v[3]; }
template <class Item> constexpr auto &vrs_item_error(Item &it) { return it.v[4]; }

}  // namespace orbilink
