// Builders of double-difference sets for the reference-satellite and slip tests.
#pragma once

#include <string.h>

#include <memory>
#include <vector>

#include "base/records/obs.h"
#include "base/records/dd_filter.h"

namespace dd_test {

// One entry: satellite, system bit, slots present (stored in slot order), elevation (rad).
struct Sat {
  int sat, sys;
  std::vector<int> slots;
  double el = 0.5;
  std::vector<int> slipped = {};
};

inline std::unique_ptr<ddobs> make_dd(const std::vector<Sat> &sats, nvxlib_time t = nvxlib_time{1000, 0.0}) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time = t;
  for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
  for (const Sat &s : sats) {
    sdobs &e = dd->sd[dd->n++];
    nvxlib_init_empty_sdobs(&e);
    e.sat = static_cast<int16_t>(s.sat);
    e.prn = static_cast<uint8_t>(s.sat);
    e.sys = static_cast<uint8_t>(s.sys);
    e.elr = s.el;
    int d = 0;
    for (int k : s.slots) {
      e.fslot[k] = static_cast<int16_t>(d);
      e.lam[d] = 0.19 + 0.01 * k;
      e.L[d] = 1000.0 + k;
      e.flags |= static_cast<uint16_t>(1u << k);
      d++;
    }
    for (int k : s.slipped) e.slip[e.fslot[k]] = 1;
    e.gfflags = 0x1F;
    e.ifflags = 0x0F;
    e.mwflags = 0x1F;
    e.nwflags = 0x1F;
  }
  return dd;
}

}  // namespace dd_test
