// The Saastamoinen slant delay from zenith delays computed once for a position
// (get_tropmodel_constant), so that the satellites of an epoch share one zenith computation.
#pragma once

#include <math.h>

#include "base/time/time.h"

namespace orbilink::atmo {

constexpr double kTropMaxHeight = 10000.0;  // m: the Saastamoinen model stops here

// As tropmodel and tropmodel_inputsealevelpara (with the sea-level values the zenith delays were
// formed from): (zhd + zwd) / cos(pi / 2 - el); 0 above 10000 m or for el <= 0.
inline double zenith_slant(const double *pos, double el, double zhd, double zwd) {
  if (pos[2] > kTropMaxHeight || el <= 0.0) return 0.0;
  return (zhd + zwd) / cos(1.5707963267948966 - el);
}

// As tropmodel_inputsealevelpara_adv with sin(el) given: (zhd + zwd) / sin(el); 0 above
// 10000 m or for el <= 0.
inline double zenith_slant_sin(const double *pos, double el, double sin_el, double zhd, double zwd) {
  if (pos[2] > kTropMaxHeight || el <= 0.0) return 0.0;
  return (zhd + zwd) / sin_el;
}

// The broadcast (Klobuchar) ionosphere's terms that every satellite of an epoch shares: the
// coefficient set (the built-in one for a missing or all-zero set) and the epoch's GPS seconds.
struct IonEpoch {
  const double *c;
  double tow;
};
IonEpoch ion_epoch(nvxlib_time t, const double *ion);

// ionmodel with the epoch's terms formed before.
double ionmodel_at(const IonEpoch &e, const double *pos, const double *azel);

}  // namespace orbilink::atmo
