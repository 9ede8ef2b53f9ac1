// The filter options that every filter state takes from the processing options at each of its
// epochs: the float filters (`extractCmnFtrOpt`) and the TDF filter (`SetTdfFtrCmnOpt`) make the
// same copy.
#pragma once

#include "base/records/dd_filter.h"
#include "base/records/option_roles.hpp"
#include "base/records/prcopt.h"

namespace orbilink {

inline void copy_common_filter_options(const prcopt &o, ftropt &f) {
  f.maxres = o.maxinnov;
  f.maxres2 = o.slipthres;
  f.posmode = static_cast<uint8_t>(position_mode(o));
  f.navsys = o.navsys;
  // The fix step finishes at once with ambiguity resolution off. (The engine switch next to the
  // position mode is set by the defaults and by the server, so it cannot be a no-fix switch: it
  // would stop every fix.)
  f.nofix = o.armode == 0 ? 1 : 0;
  for (int a = 0; a < 3; a++) f.ru[a] = o.roverpos[a];
  f.optint = o.opt65;
  f.fixticks = o.opt66;
}

}  // namespace orbilink
