// Small readers shared by the fall-back acceptance checks (C++ only).
#pragma once

#include <math.h>
#include <stdint.h>

#include "ambiguity/records/ar_records.h"

namespace orbilink::fallback {

// Byte i of the solution's environment block (0 coarse flag, 1 motion state, 2 static count,
// 5 sky class); 0 while the fix step has no block.
inline uint8_t env_byte(const ArCtrl *ar, int i) {
  return (ar && ar->solarblk) ? static_cast<const uint8_t *>(ar->solarblk)[i] : 0;
}

inline double norm3(const float *p) {
  return sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] +
              static_cast<double>(p[2]) * p[2]);
}

inline double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Prediction 5 (the time-differenced one) valid on all three axes.
inline bool pred5_valid(const ArCtrl *ar) {
  if (!ar || !ar->predenu) return false;
  const uint8_t *v = ar->predenu->entry[5].valid;
  return v[0] && v[1] && v[2];
}

}  // namespace orbilink::fallback
