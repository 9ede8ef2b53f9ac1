// The dilution figures of a host solution. The position block has no room for them, so they
// ride in the spare block: words 0 to 3 hold PDOP, HDOP, VDOP and TDOP as doubles.
#pragma once

#include <math.h>
#include <string.h>

#include "base/records/solution.h"

namespace orbilink::soldops {

enum { kPdop = 0, kHdop = 1, kVdop = 2, kTdop = 3, kCount = 4 };

inline void put(solinfo *s, const double *dop) {
  if (s == nullptr || s->solext == nullptr) return;
  for (int k = 0; k < kCount; ++k) memcpy(&s->solext->word[k], &dop[k], sizeof(double));
}

// Zeros when the solution has no spare block.
inline void get(const solinfo *s, double *dop) {
  for (int k = 0; k < kCount; ++k) dop[k] = 0.0;
  if (s == nullptr || s->solext == nullptr) return;
  for (int k = 0; k < kCount; ++k) memcpy(&dop[k], &s->solext->word[k], sizeof(double));
}

// PDOP, HDOP, VDOP and TDOP of a single-point solution's GDOP, PDOP, HDOP and VDOP: with one
// receiver clock GDOP^2 = PDOP^2 + TDOP^2.
inline void of_single(const sol &s, double *dop) {
  const double t2 = s.dop[0] * s.dop[0] - s.dop[1] * s.dop[1];
  dop[kPdop] = s.dop[1];
  dop[kHdop] = s.dop[2];
  dop[kVdop] = s.dop[3];
  dop[kTdop] = t2 > 0.0 ? sqrt(t2) : 0.0;
}

}  // namespace orbilink::soldops
