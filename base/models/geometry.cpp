// Azimuth/elevation and DOPs.
#include "base/models/geometry.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matinv.h"
#include "base/models/coords.h"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kRe = 6378137.0;

double root_or_zero(double v) { return v > 0.0 ? sqrt(v) : 0.0; }

}  // namespace

extern "C" {

double satazel(const double *pos, const double *e, double *azel) {
  double az = 0.0, el = kPi / 2.0;
  if (pos && e && pos[2] > -kRe) {
    // The rotation at the receiver is the same for every satellite of an epoch: keep the last
    // two per thread (a rover and its base alternate) instead of four trigonometric calls per
    // satellite.
    struct Kept {
      double lat = NAN, lon = NAN, E[9];
    };
    thread_local Kept kept[2];
    thread_local int next = 0;
    const Kept *k = &kept[0];
    if (!(pos[0] == k->lat && pos[1] == k->lon)) {
      k = &kept[1];
      if (!(pos[0] == k->lat && pos[1] == k->lon)) {
        Kept &n = kept[next];
        next ^= 1;
        xyz2enu(pos, n.E);
        n.lat = pos[0];
        n.lon = pos[1];
        k = &n;
      }
    }
    const double *E = k->E;
    const double enu[3] = {E[0] * e[0] + E[3] * e[1] + E[6] * e[2], E[1] * e[0] + E[4] * e[1] + E[7] * e[2],
                           E[2] * e[0] + E[5] * e[1] + E[8] * e[2]};
    az = enu[0] * enu[0] + enu[1] * enu[1] < 1e-12 ? 0.0 : atan2(enu[0], enu[1]);
    if (az < 0.0) az += 2.0 * kPi;
    el = asin(enu[2] > 1.0 ? 1.0 : (enu[2] < -1.0 ? -1.0 : enu[2]));
  }
  if (azel) {
    azel[0] = az;
    azel[1] = el;
  }
  return el;
}

void dops(int ns, const double *azel, double elmin, double *dop) {
  if (!dop) return;
  memset(dop, 0, 5 * sizeof(double));
  if (!azel || ns < 4) return;
  if (ns > NVX_DOPS_MAXSAT) ns = NVX_DOPS_MAXSAT;
  // Normal matrix H'H accumulated row by row (4 x 4, column-major).
  double Q[16] = {0};
  int rows = 0;
  for (int i = 0; i < ns; i++) {
    const double az = azel[2 * i], el = azel[2 * i + 1];
    // An azimuth of exactly 0 marks a direction never computed (a cleared entry): not used.
    if (!(el >= elmin) || !(az > 0.0)) continue;
    const double h[4] = {cos(el) * sin(az), cos(el) * cos(az), sin(el), 1.0};
    for (int c = 0; c < 4; c++) {
      for (int r = 0; r < 4; r++) Q[r + 4 * c] += h[r] * h[c];
    }
    rows++;
  }
  if (rows < 4 || matinv_sym_fast(Q, 4) != 0) return;
  dop[0] = root_or_zero(Q[0] + Q[5] + Q[10] + Q[15]);
  dop[1] = root_or_zero(Q[0] + Q[5] + Q[10]);
  dop[2] = root_or_zero(Q[0] + Q[5]);
  dop[3] = root_or_zero(Q[10]);
  dop[4] = root_or_zero(Q[15]);
}

}  // extern "C"
