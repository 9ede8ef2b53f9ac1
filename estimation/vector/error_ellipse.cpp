/*
 * Takes the axes as square roots of the eigenvalues of the 2 x 2 horizontal covariance block and
 * the orientation from its correlation term.
 */
#include "estimation/vector/error_ellipse.h"

#include <cmath>

extern "C" {

int getErrorEllipse(const double *Q, float *out, double sigma) {
  if (!out) return 0;
  out[0] = out[1] = out[2] = 0.0f;
  if (!Q || !(sigma > 0.0)) return 0;
  const double q00 = Q[0], q01 = Q[3], q11 = Q[4];
  const double D = std::sqrt((q00 - q11) * (q00 - q11) + 4.0 * q01 * q01);
  // Rounding can push b just below 0 for a fully correlated pair, hence the clamps. Variances 4
  // and 1 without correlation give D = 3, a = 4, b = 1, so axes 2 and 1.
  const double a = (q00 + q11 + D) / 2.0, b = (q00 + q11 - D) / 2.0;
  out[0] = static_cast<float>(a > 0.0 ? std::sqrt(a) : 0.0);
  out[1] = static_cast<float>(b > 0.0 ? std::sqrt(b) : 0.0);
  // atan2 keeps the +-45 degree orientation of an equal-variance, correlated pair.
  out[2] = static_cast<float>(q01 == 0.0 && q00 == q11 ? 0.0 : 0.5 * std::atan2(2.0 * q01, q00 - q11));
  return 1;
}

}  // extern "C"
