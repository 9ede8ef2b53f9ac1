// Random well-posed estimation problems shared by the estimation tests.
#pragma once

#include <math.h>

#include <random>
#include <vector>

namespace orbilink_test {

// A symmetric positive-definite n x n matrix (column-major): L L' + n I scaled.
inline std::vector<double> random_spd(int n, std::mt19937 &rng, double scale = 1.0) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> L(static_cast<size_t>(n) * n), S(static_cast<size_t>(n) * n, 0.0);
  for (double &e : L) e = u(rng);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += L[i + k * n] * L[j + k * n];
      S[i + j * n] = scale * (s + (i == j ? 0.5 * n : 0.0));
    }
  return S;
}

inline std::vector<double> random_vector(int n, std::mt19937 &rng, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(static_cast<size_t>(n));
  for (double &e : v) e = u(rng);
  return v;
}

// |a - b| within rel * max(1, |b|).
inline bool close_rel(double a, double b, double rel) { return fabs(a - b) <= rel * fmax(1.0, fabs(b)); }

}  // namespace orbilink_test
