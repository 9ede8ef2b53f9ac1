/*
 * Reduces a residual vector to one figure, 0 for null or empty input; 3 and -4 give an RMS of 3.54
 * and a largest magnitude of 4.
 */
#include "estimation/vector/rms.h"

#include <cmath>

extern "C" {

double calrms(const double *v, int n) {
  if (!v || n <= 0) return 0.0;
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += v[i] * v[i];
  return std::sqrt(s / n);
}

double maxabs(const double *v, int n) {
  if (!v || n < 1) return 0.0;
  double m = 0.0;
  for (int i = 0; i < n; ++i)
    if (std::fabs(v[i]) > m) m = std::fabs(v[i]);
  return m;
}

}  // extern "C"
