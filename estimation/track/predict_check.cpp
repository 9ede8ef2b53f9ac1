/*
 * Turns an ECEF position into an east, north, up offset and subtracts it from the six predicted
 * offsets of a record. One helper forms these differences with a validity mark per axis, and the
 * three exported functions judge them by fixed thresholds, by the caller's limits or as one summed
 * distance. Nothing is kept between calls, and input the helper refuses gives a result of 0.
 */
#include "estimation/track/predict_check.h"

#include <cmath>

#include "base/models/coords.h"

namespace {

// Large enough to fail the threshold tests by itself, so they need no look at the validity marks;
// caller limits must stay at or below it for that to hold.
constexpr double kInvalidAxis = 1000.0;  // difference given to an axis without a prediction

// Differences item offset - position offset, per item, at the chosen origin.
struct Differences {
  double r[6][3];
  bool valid[6][3];
};

bool differences(uint8_t posmode, const predenu *p, const double *rr, const double *rb,
                 Differences *d) {
  if (!p || !rr) return false;
  double pos[3], org[3];
  if (posmode == 3) {
    if (!rb) return false;
    ecef2pos(rb, pos);
    for (int i = 0; i < 3; ++i) org[i] = rb[i];
  } else {
    for (int i = 0; i < 3; ++i) pos[i] = p->refpos[i];
    pos2ecef(pos, org);
  }
  double dx[3], q[3];
  for (int i = 0; i < 3; ++i) dx[i] = rr[i] - org[i];
  ecef2enu(pos, dx, q);
  for (int k = 0; k < 6; ++k)
    for (int a = 0; a < 3; ++a) {
      d->valid[k][a] = p->entry[k].valid[a] == 1;
      d->r[k][a] = d->valid[k][a] ? p->entry[k].enu[a] - q[a] : kInvalidAxis;
    }
  return true;
}

// The circle reaches past the sides of the square: 0.12 m east with 0.03 m north gives 0.0153 and
// passes, though 0.12 exceeds 0.1. A NaN on any axis is refused.
bool accepted(const double *r) {
  if (!(std::fabs(r[2]) < 0.2)) return false;
  if (std::fabs(r[0]) < 0.1 && std::fabs(r[1]) < 0.1) return true;
  return r[0] * r[0] + r[1] * r[1] < 0.016;
}

}  // namespace

extern "C" {

int GetPredictValid_spe(uint8_t posmode, const predenu *p, const double *rr, const double *rb,
                        double *dmin) {
  if (dmin) *dmin = 0.0;
  Differences d;
  if (!differences(posmode, p, rr, rb, &d)) return 0;
  int ok = 0;
  bool have = false;
  for (int k = 0; k < 5; ++k) {
    if (accepted(d.r[k])) {
      ok = 1;
      // Without dmin the first match settles the answer; with it the loop goes on, as a later item
      // may lie nearer.
      if (!dmin) return 1;
    }
    if (dmin && d.valid[k][0] && d.valid[k][1] && d.valid[k][2]) {
      const double len = std::sqrt(d.r[k][0] * d.r[k][0] + d.r[k][1] * d.r[k][1] + d.r[k][2] * d.r[k][2]);
      if (!have || len < *dmin) *dmin = len;
      have = true;
    }
  }
  return ok;
}

int RobustMov_Cmn(uint8_t posmode, const predenu *p, const double *rr, const double *rb,
                  const double *lim) {
  Differences d;
  if (!lim || !differences(posmode, p, rr, rb, &d)) return 0;
  for (int k = 0; k < 6; ++k)
    if (std::fabs(d.r[k][0]) < lim[0] && std::fabs(d.r[k][1]) < lim[1] && std::fabs(d.r[k][2]) < lim[2])
      return 1;
  return 0;
}

// A result of 0 can mean refused input, no valid axis or full agreement.
double GetMrgDMov_Cmn(uint8_t posmode, const predenu *p, const double *rr, const double *rb) {
  Differences d;
  if (!differences(posmode, p, rr, rb, &d)) return 0.0;
  double s = 0.0;
  for (int k = 0; k < 6; ++k)
    for (int a = 0; a < 3; ++a)
      if (d.valid[k][a]) s += d.r[k][a] * d.r[k][a];
  return std::sqrt(s);
}

}  // extern "C"
