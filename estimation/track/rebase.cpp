#include "estimation/track/rebase.h"

#include <cmath>
#include <cstring>

#include "base/models/coords.h"

extern "C" {

void rebaselitesol(const double *orgxyz, const double *orgpos, double *cachepos,
                   double *cachexyz, litesol *item) {
  if (!orgxyz || !orgpos || !cachepos || !cachexyz || !item) return;
  auto same = [](const double *a, const double *b) {
    return std::fabs(a[0] - b[0]) < 1e-12 && std::fabs(a[1] - b[1]) < 1e-12 &&
           std::fabs(a[2] - b[2]) < 1e-12;
  };
  if (same(item->org, orgpos)) return;
  if (!same(item->org, cachepos)) {
    pos2ecef(item->org, cachexyz);
    std::memcpy(cachepos, item->org, sizeof(double) * 3);
  }
  double d[3], r[3];
  enu2ecef(item->org, item->enu, d);
  for (int i = 0; i < 3; ++i) r[i] = d[i] + cachexyz[i] - orgxyz[i];
  ecef2enu(orgpos, r, item->enu);
  std::memcpy(item->org, orgpos, sizeof(double) * 3);
}

}  // extern "C"
