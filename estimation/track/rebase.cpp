/*
 * Moves an east, north, up offset from its own origin to another by rotating it to ECEF, adding
 * the shift between the origins and rotating back at the new one. The exported function skips
 * items already there, refreshes the caller's cached origin when it differs, and makes both
 * rotations for the shared step.
 */
#include "estimation/track/rebase.h"

#include <cmath>
#include <cstring>

#include "base/models/coords.h"
#include "codec/common/vectors.h"
#include "estimation/track/rebase_frames.hpp"

namespace orbilink::track {

bool same_position(const double *a, const double *b) {
  return std::fabs(a[0] - b[0]) < 1e-12 && std::fabs(a[1] - b[1]) < 1e-12 && std::fabs(a[2] - b[2]) < 1e-12;
}

void rebase_with_frames(const double *orgxyz, const double *orgpos, const double *Eorg, const double *itemxyz,
                        const double *Eitem, litesol *item) {
  double d[3], r[3];
  mqcodec_matmul("TN", 3, 1, 3, Eitem, item->enu, d, 1.0, 0.0);
  for (int i = 0; i < 3; ++i) r[i] = d[i] + itemxyz[i] - orgxyz[i];
  mqcodec_matmul("NN", 3, 1, 3, Eorg, r, item->enu, 1.0, 0.0);
  // The origin has to change together with the offset, or the next call would shift the item
  // again.
  std::memcpy(item->org, orgpos, sizeof(double) * 3);
}

}  // namespace orbilink::track

extern "C" {

void rebaselitesol(const double *orgxyz, const double *orgpos, double *cachepos,
                   double *cachexyz, litesol *item) {
  using orbilink::track::same_position;
  if (!orgxyz || !orgpos || !cachepos || !cachexyz || !item) return;
  if (same_position(item->org, orgpos)) return;
  // On entry cachepos and cachexyz must describe one point, since a match uses cachexyz without
  // converting.
  if (!same_position(item->org, cachepos)) {
    pos2ecef(item->org, cachexyz);
    std::memcpy(cachepos, item->org, sizeof(double) * 3);
  }
  double Eitem[9], Eorg[9];
  xyz2enu(item->org, Eitem);
  xyz2enu(orgpos, Eorg);
  orbilink::track::rebase_with_frames(orgxyz, orgpos, Eorg, cachexyz, Eitem, item);
}

}  // extern "C"
