// The middle term of the rover-only slip marks' common terms.
#pragma once

namespace orbilink::tdf {

// Terms a middle is taken of without ordering them all (more take the ordering itself).
constexpr int kMiddleMax = 64;

// The middle element v[n/2] of the n terms ordered by magnitude, largest first, equal
// magnitudes in their given order (0 for n < 1). v may be left reordered.
double middle_by_magnitude(double *v, int n);

}  // namespace orbilink::tdf
