// Engine solution status and NMEA GGA quality: the one mapping that the host solution, the
// NMEA writer and the solution text reader share.
#pragma once

#include <stdint.h>

namespace orbilink::solstat {

// Engine status 0 none, 1 fix, 2 float, 3 SBAS, 4 DGPS, 5 single, 6 PPP to GGA quality.
constexpr uint8_t kQualityOfStat[7] = {0, 4, 5, 0, 2, 1, 6};
// GGA quality 0..6 back to the engine status.
constexpr uint8_t kStatOfQuality[7] = {0, 5, 4, 0, 1, 2, 6};

constexpr int quality_of(int stat) { return stat >= 0 && stat <= 6 ? kQualityOfStat[stat] : 0; }
constexpr int stat_of(int quality) { return quality >= 0 && quality <= 6 ? kStatOfQuality[quality] : 0; }

}  // namespace orbilink::solstat
