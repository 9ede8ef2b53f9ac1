// Engine solution status and NMEA GGA quality: the one mapping that the host solution, the
// NMEA writer and the solution text reader share.
#pragma once

#include <stdint.h>

namespace orbilink::solstat {

// Engine status 0 none, 1 fix, 2 float, 3 SBAS, 4 DGPS, 5 single, 6 PPP to the host quality
// (the GGA codes but PPP, which keeps 6).
constexpr uint8_t kQualityOfStat[7] = {0, 4, 5, 0, 2, 1, 6};
// GGA quality 0..6 back to the engine status.
constexpr uint8_t kStatOfQuality[7] = {0, 5, 4, 0, 1, 2, 6};

constexpr int quality_of(int stat) { return stat >= 0 && stat <= 6 ? kQualityOfStat[stat] : 0; }
constexpr int stat_of(int quality) { return quality >= 0 && quality <= 6 ? kStatOfQuality[quality] : 0; }

// The GGA sentences of the solution text forms write PPP with the quality of a precise (PPS)
// fix, 3, and status 7 as 6; their reader takes 3 back as PPP and 6 as status 7.
constexpr int gga_text_quality(int stat) { return stat == 6 ? 3 : stat == 7 ? 6 : quality_of(stat); }
constexpr int stat_of_gga_text(int quality) { return quality == 3 ? 6 : quality == 6 ? 7 : stat_of(quality); }

}  // namespace orbilink::solstat
