// Terms the wide-lane acceptance rules share: best, second and best-holder of an AlterInfo
// quantity, the prediction check of a candidate, distances between fixed positions and the
// completeness and length of a prediction difference.
#pragma once

#include <math.h>
#include <stdint.h>

#include "ambiguity/history/predict_valid.h"
#include "ambiguity/partition/cand_summary.h"
#include "ambiguity/records/ar_records.h"

namespace orbilink::rules {

// AlterInfo quantities read by the rules.
enum AltQ : int {
  kRmsphw = 0, kRmsph = 1, kNormpa = 2, kMsavgnw = 3, kGfrms = 4, kRmscode = 7, kNormpa2 = 8, kFr03 = 18,
  kFr25 = 19, kFr25b = 20, kSir = 22, kCandratio = 23, kFr10 = 24, kFr10b = 25,
};

struct Alt {
  const AlterInfo &a;
  double best(int q) const { return a.slot[2 * q].value; }
  double second(int q) const { return a.slot[2 * q + 1].value; }
  int ibest(int q) const { return a.slot[2 * q].index; }
  int isecond(int q) const { return a.slot[2 * q + 1].index; }
  // j holds the best value, or the second one within `tol` of the best.
  bool best_or_near(int q, int j, double tol) const {
    return ibest(q) == j || (isecond(q) == j && fabs(second(q) - best(q)) <= tol);
  }
  // second / best, `fallback` when the best is not positive.
  double spread(int q, double fallback) const { return best(q) > 0.0 ? second(q) / best(q) : fallback; }
};

inline double dist3(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

inline double clampd(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

constexpr double kNoPrediction = 1000.0;

// Prediction difference k of set 2 (`dpred2`) has all three components.
inline bool pred2_complete(const ArCand &c, int k) {
  for (int a = 0; a < 3; a++)
    if (fabs(c.dpred2[3 * k + a] - kNoPrediction) < 1e-6) return false;
  return true;
}
inline double pred2_norm(const ArCand &c, int k) {
  const float *p = c.dpred2 + 3 * k;
  return sqrt(static_cast<double>(p[0]) * p[0] + static_cast<double>(p[1]) * p[1] + static_cast<double>(p[2]) * p[2]);
}

// PV(set, level, selector) on one candidate.
inline int pv(const ArCand &c, int set, int level, int selector) {
  return GetPredictValid(&c, static_cast<uint8_t>(set), static_cast<uint8_t>(level), static_cast<uint8_t>(selector));
}

}  // namespace orbilink::rules
