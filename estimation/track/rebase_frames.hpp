// The steps of re-expressing a lite solution at a new origin, with the rotations made by the
// caller so that runs of items re-expressed at one origin make them once.
#pragma once

#include "base/records/solution.h"

namespace orbilink::track {

// Positions the same within 1e-12 on each coordinate.
bool same_position(const double *a, const double *b);

// The item's offset re-expressed at the new origin (ECEF orgxyz, geodetic orgpos, rotation Eorg
// = xyz2enu(orgpos)) from its own origin (ECEF itemxyz, rotation Eitem = xyz2enu(item->org)):
// the operations of enu2ecef and ecef2enu at those positions.
void rebase_with_frames(const double *orgxyz, const double *orgpos, const double *Eorg, const double *itemxyz,
                        const double *Eitem, litesol *item);

}  // namespace orbilink::track
