// Float-ambiguity problems shared by the LAMBDA tests and benchmark: dense linear algebra written
// out plainly, and a simulated float filter whose ambiguity covariance has the strong
// correlations of real double differences.
#pragma once

#include <math.h>

#include <random>
#include <vector>

namespace orbilink_test {

using Mat = std::vector<double>;  // column-major n x n

// Lower Cholesky factor C with A = C C'; false when A is not positive definite.
inline bool cholesky(const Mat &A, int n, Mat *C) {
  C->assign(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; j++) {
    double d = A[j + j * n];
    for (int k = 0; k < j; k++) d -= (*C)[j + k * n] * (*C)[j + k * n];
    if (d <= 0.0) return false;
    (*C)[j + j * n] = sqrt(d);
    for (int i = j + 1; i < n; i++) {
      double s = A[i + j * n];
      for (int k = 0; k < j; k++) s -= (*C)[i + k * n] * (*C)[j + k * n];
      (*C)[i + j * n] = s / (*C)[j + j * n];
    }
  }
  return true;
}

// Inverse of a symmetric positive-definite matrix through its Cholesky factor.
inline bool spd_inverse(const Mat &A, int n, Mat *inv) {
  Mat C;
  if (!cholesky(A, n, &C)) return false;
  inv->assign(static_cast<size_t>(n) * n, 0.0);
  std::vector<double> col(n);
  for (int c = 0; c < n; c++) {
    for (int i = 0; i < n; i++) {  // C y = e_c
      double s = i == c ? 1.0 : 0.0;
      for (int k = 0; k < i; k++) s -= C[i + k * n] * col[k];
      col[i] = s / C[i + i * n];
    }
    for (int i = n - 1; i >= 0; i--) {  // C' x = y
      double s = col[i];
      for (int k = i + 1; k < n; k++) s -= C[k + i * n] * col[k];
      col[i] = s / C[i + i * n];
    }
    for (int i = 0; i < n; i++) (*inv)[i + c * n] = col[i];
  }
  return true;
}

// x' A x for a column-major n x n A.
inline double quad(const Mat &A, const double *x, int n) {
  double s = 0.0;
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) s += x[i] * A[i + j * n] * x[j];
  return s;
}

// Float ambiguity covariance (cycles^2) of n double differences from a float filter over
// `epochs` epochs, 10 s apart: carrier 3 mm and code 0.3 m on a 0.19 m wavelength, reference
// satellite correlation included, position unknown.
inline Mat simulated_float_covariance(int n, int epochs, std::mt19937 &rng) {
  const double lam = 0.19, sph = 0.003, scd = 0.3, kDeg = M_PI / 180.0;
  std::uniform_real_distribution<double> az(0.0, 2.0 * M_PI), el(15.0 * kDeg, 80.0 * kDeg),
      rate(-1e-4, 1e-4);
  const int ns = n + 1, np = 3 + n;
  std::vector<double> a0(ns), e0(ns), da(ns), de(ns);
  for (int i = 0; i < ns; i++) a0[i] = az(rng), e0[i] = el(rng), da[i] = rate(rng), de[i] = rate(rng);
  Mat N(static_cast<size_t>(np) * np, 0.0);
  std::vector<double> h(static_cast<size_t>(3) * ns);
  for (int t = 0; t < epochs; t++) {
    for (int i = 0; i < ns; i++) {
      const double a = a0[i] + da[i] * 10.0 * t, e = e0[i] + de[i] * 10.0 * t;
      h[3 * i] = cos(e) * sin(a), h[3 * i + 1] = cos(e) * cos(a), h[3 * i + 2] = sin(e);
    }
    // Rows j = 1..n: -(e_j - e_0) on the position, lam on ambiguity j (phase only).
    for (int kind = 0; kind < 2; kind++) {
      const double s2 = kind == 0 ? sph * sph : scd * scd;
      // Weight (I - 11'/(n+1)) / s2 of the double differences against one reference.
      auto w = [&](int r, int c) { return ((r == c ? 1.0 : 0.0) - 1.0 / (n + 1)) / s2; };
      auto A = [&](int r, int p) {
        const int j = r + 1;
        if (p < 3) return -(h[3 * j + p] - h[p]);
        return kind == 0 && p - 3 == r ? lam : 0.0;
      };
      for (int p = 0; p < np; p++)
        for (int q = 0; q < np; q++) {
          double s = 0.0;
          for (int r = 0; r < n; r++) {
            const double apr = A(r, p);
            if (apr == 0.0) continue;
            for (int c = 0; c < n; c++) s += apr * w(r, c) * A(c, q);
          }
          N[p + q * np] += s;
        }
    }
  }
  Mat Qx;
  spd_inverse(N, np, &Qx);
  Mat Q(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; j++)
    for (int i = 0; i < n; i++) Q[i + j * n] = Qx[(3 + i) + (3 + j) * np];
  return Q;
}

// Float ambiguities: integers in -50..50 plus a draw from N(0, Q).
inline std::vector<double> float_ambiguities(const Mat &Q, int n, std::mt19937 &rng) {
  Mat C;
  cholesky(Q, n, &C);
  std::normal_distribution<double> g(0.0, 1.0);
  std::uniform_int_distribution<int> u(-50, 50);
  std::vector<double> w(n), a(n);
  for (double &x : w) x = g(rng);
  for (int i = 0; i < n; i++) {
    double s = 0.0;
    for (int k = 0; k <= i; k++) s += C[i + k * n] * w[k];
    a[i] = u(rng) + s;
  }
  return a;
}

}  // namespace orbilink_test
