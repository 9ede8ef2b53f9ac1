// Small readers shared by the fast result, its checks and the datum refresh.
#pragma once

#include <math.h>

#include "base/models/coords.h"
#include "base/records/dd_filter.h"
#include "estimation/filter/dd_entries.hpp"

namespace orbilink::fast {

// m: two fixes of one epoch this far apart disagree (the datum refresh marks a fix adopted
// this far from its own position, the fast result one this far from the filters' newest fix).
constexpr double kFixApart = 0.10;

inline double dist3(const double *a, const double *b) {
  const double x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return sqrt(x * x + y * y + z * z);
}

// Valid observations of a set: per entry, each frequency slot with its phase or its code
// double-difference bit set.
inline int valid_obs(const ddobs &dd) {
  const int n = orbilink::filter::entries(dd);
  int c = 0;
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 5; k++)
      if (((dd.ddflags[i] >> k) & 1u) || ((dd.ddflags[i] >> (8 + k)) & 1u)) c++;
  return c;
}

// Distances of a set moved to a trial position and put back where they were.
class DistGuard {
 public:
  explicit DistGuard(ddobs &dd) : dd_(dd), stat_(dd.diststat) {
    for (int i = 0; i < 3; i++) rr_[i] = dd.rr[i];
  }
  DistGuard(const DistGuard &) = delete;
  DistGuard &operator=(const DistGuard &) = delete;
  ~DistGuard() { udddist(&dd_, rr_, stat_); }

 private:
  ddobs &dd_;
  uint8_t stat_;
  double rr_[3];
};

}  // namespace orbilink::fast
