// Named readers of the strategy switches of the float measurement update and of the VRS
// integrity values its weights use, kept in one place.
#pragma once

#include <stdint.h>

#include "base/records/corrections.h"
#include "base/records/strategy.h"

namespace orbilink::update {

// Strategy switches, in the order the strategy record declares them.
inline uint8_t fusion_pure2sw() { return GnssUltimateStrategy.fusion_1; }     // second uncombined block
inline uint8_t fusion_ifwmode() { return GnssUltimateStrategy.fusion_2; }     // IF weight mode
inline uint8_t fusion_gfwmode() { return GnssUltimateStrategy.fusion_3; }     // GF weight mode
inline uint8_t fusion_ddlockchk() { return GnssUltimateStrategy.fusion_4; }   // slip and lock rule
inline float fusion_postresthr() { return GnssUltimateStrategy.fusion_5; }    // post-fit threshold (m)
inline uint8_t fusion_nsolvemax() { return GnssUltimateStrategy.fusion_6; }   // solves per update

// VRS integrity block: the block's variance factors (0 uncombined with ionosphere estimated,
// 1 uncombined otherwise, 2 ionosphere-free and Melbourne-Wuebbena, 3 geometry-free), its
// reference sigma, and an item's count and sigma.
inline double vrs_block_scale(const NvxlibVrsIntegrity &b, int k) { return k >= 0 && k < 4 ? b.scale[k] : 1.0; }
inline double vrs_reference_sigma(const NvxlibVrsIntegrity &b) { return b.tail_s[0]; }
inline int vrs_item_count(const NvxlibVrsIntegrityItem &it) { return it.value; }
inline double vrs_item_sigma(const NvxlibVrsIntegrityItem &it) { return it.v[4]; }

}  // namespace orbilink::update
