// Codec vector and matrix operations.
#include "codec/common/vectors.h"

#include <cmath>

// Plain loops over the caller's double arrays, with no allocation and no kept state. The norm
// rests on the inner product and the normalisation on the norm, so a null vector yields 0 in all
// three.
ORBILINK_API double mqcodec_dot(const double *a, const double *b, int n) {
  double s = 0.0;
  if (a == nullptr || b == nullptr) return s;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

ORBILINK_API double mqcodec_norm(const double *a, int n) { return std::sqrt(mqcodec_dot(a, a, n)); }

ORBILINK_API void mqcodec_cross3(const double *a, const double *b, double *c) {
  if (a == nullptr || b == nullptr || c == nullptr) return;
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

ORBILINK_API int mqcodec_normv3(const double *a, double *b) {
  if (a == nullptr || b == nullptr) return 0;
  const double r = mqcodec_norm(a, 3);
  // Written as a negated test so that a NaN length is refused along with a zero one.
  if (!(r > 0.0)) return 0;
  for (int i = 0; i < 3; ++i) b[i] = a[i] / r;
  return 1;
}

ORBILINK_API void mqcodec_matmul(const char *tr, int n, int k, int m, const double *A, const double *B,
                                 double *R, double alpha, double beta) {
  if (tr == nullptr || tr[0] == '\0' || A == nullptr || B == nullptr || R == nullptr || n <= 0 || k <= 0 ||
      m < 0)
    return;
  const bool ta = tr[0] != 'N', tb = tr[1] != 'N';
  // With beta at 0 the caller may pass an uninitialised R, since its old content does not enter
  // the result.
  const bool keep = std::fabs(beta) > 1e-15;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < k; ++j) {
      // R is written while A and B are still being read, so it must not overlap either.
      double s = 0.0;
      for (int x = 0; x < m; ++x) {
        const double a = ta ? A[x + i * m] : A[i + x * n];
        const double b = tb ? B[j + x * k] : B[x + j * m];
        s += a * b;
      }
      R[i + j * n] = keep ? alpha * s + beta * R[i + j * n] : alpha * s;
    }
  }
}
