// The four system groups of the double-difference sets, which the four-system loops also follow:
// GPS, BeiDou, GLONASS, Galileo (group 0..3).
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/satellite.h"

namespace orbilink {

constexpr int kGroupSys[NVX_DD_NGROUP] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GAL};

// System bit of group g; 0 outside 0..3.
constexpr int group_sys(int g) { return g >= 0 && g < NVX_DD_NGROUP ? kGroupSys[g] : 0; }
// Group of a system bit; -1 for a system without one.
constexpr int sys_group(int sys) {
  for (int g = 0; g < NVX_DD_NGROUP; g++)
    if (kGroupSys[g] == sys) return g;
  return -1;
}

}  // namespace orbilink
