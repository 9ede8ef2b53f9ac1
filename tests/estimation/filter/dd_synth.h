// A synthetic double-difference set: n GPS satellites with phase and code on slots 0 and 1,
// satellite 1 the reference. Shared by the allocation test and the benchmark.
#pragma once

#include <cstring>
#include <memory>

#include "base/records/dd_filter.h"

namespace orbilink_test {

inline std::unique_ptr<ddobs> gps_dd_set(int n) {
  std::unique_ptr<ddobs> dd(new ddobs);
  std::memset(dd.get(), 0, sizeof(ddobs));
  for (int &r : dd->refidx) r = -1;
  dd->n = n;
  dd->refidx[0] = 0;
  for (int i = 0; i < n; ++i) {
    sdobs &e = dd->sd[i];
    e.sys = 1;
    e.sat = static_cast<int16_t>(i + 1);
    for (int16_t &k : e.fslot) k = -1;
    e.fslot[0] = 0;
    e.fslot[1] = 1;
    e.lam[0] = 0.19;
    e.lam[1] = 0.244;
    e.L[0] = e.L[1] = 1e6 + i;
    e.P[0] = e.P[1] = 2e7 + i;
    e.dist = 2e7;
    e.vfac[0] = e.vfac[1] = 1.0;
    e.elr = e.elb = 0.7;
    dd->ddflags[i] = 0x0303;
  }
  return dd;
}

}  // namespace orbilink_test
