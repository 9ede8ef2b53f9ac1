// Antenna phase-centre models.
#include "base/models/antenna.h"

#include <math.h>

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr int kGrid = 19;

// Linear interpolation of a 19-value grid at position g (clamped to the ends).
double grid_value(const double *var, double g) {
  // k is the node at or below g. The two tests that follow keep i + 1 at 18 or less, so the
  // interpolation stays inside the grid; g = 2.25 gives 0.75*var[2] + 0.25*var[3].
  const double k = floor(g);
  if (k < 0.0) return var[0];
  if (k >= kGrid - 1) return var[kGrid - 1];
  const int i = static_cast<int>(k);
  return var[i] * (1.0 - g + k) + var[i + 1] * (g - k);
}

}  // namespace

extern "C" {

void antmodel(const pcv *pcv, const double *del, const double *azel, int opt, double *dant) {
  if (!pcv || !azel || !dant) return;
  // Unit vector towards the satellite in east, north, up, from azimuth azel[0] and elevation
  // azel[1] in radians.
  const double e[3] = {sin(azel[0]) * cos(azel[1]), cos(azel[0]) * cos(azel[1]), sin(azel[1])};
  // Zenith angle counted in grid steps: elevation 90 degrees gives 0, 30 degrees gives 12 and the
  // horizon gives 18, the last node.
  const double g = (90.0 - azel[1] * 180.0 / kPi) / 5.0;
  for (int i = 0; i < 5; i++) {
    double d = 0.0;
    for (int j = 0; j < 3; j++) d += (pcv->off[i][j] + (del ? del[j] : 0.0)) * e[j];
    dant[i] = -d + (opt ? grid_value(pcv->var[i], g) : 0.0);
  }
}

void antmodel_s(const pcv *pcv, double nadir, double *dant) {
  if (!pcv || !dant) return;
  const double g = nadir * 180.0 / kPi / 25.0;
  for (int i = 0; i < 5; i++) dant[i] = grid_value(pcv->var[i], g);
}

}  // extern "C"
