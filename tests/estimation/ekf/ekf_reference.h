// A dense textbook Kalman filter over logical ids, written out independently of the library:
// states kept in increasing id order in plain row-major matrices, full F and Q, Joseph-form
// measurement update, Gauss-Jordan inversion. The run-time-state filter is checked against it.
#pragma once

#include <math.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "estimation/ekf/ekf.h"

namespace ekf_test {

using Mat = std::vector<std::vector<double>>;

inline Mat zeros(int r, int c) { return Mat(r, std::vector<double>(c, 0.0)); }

inline Mat mul(const Mat &A, const Mat &B) {
  Mat C = zeros(static_cast<int>(A.size()), B.empty() ? 0 : static_cast<int>(B[0].size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t k = 0; k < B.size(); ++k)
      for (size_t j = 0; j < C[i].size(); ++j) C[i][j] += A[i][k] * B[k][j];
  return C;
}

inline Mat tr(const Mat &A) {
  Mat T = zeros(A.empty() ? 0 : static_cast<int>(A[0].size()), static_cast<int>(A.size()));
  for (size_t i = 0; i < A.size(); ++i)
    for (size_t j = 0; j < A[i].size(); ++j) T[j][i] = A[i][j];
  return T;
}

// Gauss-Jordan with partial pivoting; false when singular.
inline bool inverse(Mat A, Mat *out) {
  const int n = static_cast<int>(A.size());
  Mat I = zeros(n, n);
  for (int i = 0; i < n; ++i) I[i][i] = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (fabs(A[r][c]) > fabs(A[p][c])) p = r;
    if (A[p][c] == 0.0) return false;
    std::swap(A[p], A[c]);
    std::swap(I[p], I[c]);
    double d = A[c][c];
    for (int j = 0; j < n; ++j) A[c][j] /= d, I[c][j] /= d;
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = A[r][c];
      for (int j = 0; j < n; ++j) A[r][j] -= f * A[c][j], I[r][j] -= f * I[c][j];
    }
  }
  *out = I;
  return true;
}

class Reference {
 public:
  std::vector<int> ids;  // present ids, increasing
  std::vector<double> x;
  Mat P;

  int pos(int id) const {
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    return it != ids.end() && *it == id ? static_cast<int>(it - ids.begin()) : -1;
  }
  int n() const { return static_cast<int>(ids.size()); }

  void add(int id, double value, double variance) {
    int p = pos(id);
    if (p < 0) {
      p = static_cast<int>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      ids.insert(ids.begin() + p, id);
      x.insert(x.begin() + p, 0.0);
      for (auto &row : P) row.insert(row.begin() + p, 0.0);
      P.insert(P.begin() + p, std::vector<double>(ids.size(), 0.0));
    }
    x[p] = value;
    for (int k = 0; k < n(); ++k) P[p][k] = P[k][p] = 0.0;
    P[p][p] = variance;
  }

  void remove(int id) {
    int p = pos(id);
    if (p < 0) return;
    ids.erase(ids.begin() + p);
    x.erase(x.begin() + p);
    P.erase(P.begin() + p);
    for (auto &row : P) row.erase(row.begin() + p);
  }

  // x := F x, P := F P F^T + Q with F the identity except the given (id a, id b) coefficients
  // and Q the given elements (both triangles listed by the caller).
  void time_update(const std::map<std::pair<int, int>, double> &coef,
                   const std::map<std::pair<int, int>, double> &noise) {
    Mat F = zeros(n(), n()), Q = zeros(n(), n());
    for (int i = 0; i < n(); ++i) F[i][i] = 1.0;
    for (const auto &[ab, v] : coef) F[pos(ab.first)][pos(ab.second)] = v;
    for (const auto &[ab, v] : noise) Q[pos(ab.first)][pos(ab.second)] += v;
    Mat X = zeros(n(), 1);
    for (int i = 0; i < n(); ++i) X[i][0] = x[i];
    X = mul(F, X);
    for (int i = 0; i < n(); ++i) x[i] = X[i][0];
    P = mul(mul(F, P), tr(F));
    for (int i = 0; i < n(); ++i)
      for (int j = 0; j < n(); ++j) P[i][j] += Q[i][j];
  }

  // Joseph-form update with H given per (row, id), measurements z and noise R (nz x nz).
  bool measurement_update(const std::map<std::pair<int, int>, double> &h, const std::vector<double> &z, const Mat &R,
                          bool update_P = true) {
    const int nz = static_cast<int>(z.size());
    Mat H = zeros(nz, n());
    for (const auto &[ri, v] : h) H[ri.first][pos(ri.second)] = v;
    Mat S = mul(mul(H, P), tr(H)), Si;
    for (int i = 0; i < nz; ++i)
      for (int j = 0; j < nz; ++j) S[i][j] += R[i][j];
    if (!inverse(S, &Si)) return false;
    Mat K = mul(mul(P, tr(H)), Si);
    std::vector<double> v(z);
    for (int i = 0; i < nz; ++i)
      for (int k = 0; k < n(); ++k) v[i] -= H[i][k] * x[k];
    for (int i = 0; i < nz; ++i)
      for (int k = 0; k < n(); ++k) x[k] += K[k][i] * v[i];
    if (!update_P) return true;
    Mat IKH = mul(K, H);
    for (int i = 0; i < n(); ++i)
      for (int j = 0; j < n(); ++j) IKH[i][j] = (i == j ? 1.0 : 0.0) - IKH[i][j];
    P = mul(mul(IKH, P), tr(IKH));
    Mat KRK = mul(mul(K, R), tr(K));
    for (int i = 0; i < n(); ++i)
      for (int j = 0; j < n(); ++j) P[i][j] += KRK[i][j];
    return true;
  }
};

// Largest difference between the filter and the reference, relative to max(1, |reference|).
inline double max_rel_diff(const ins_ekf *e, const Reference &r) {
  double d = 0.0;
  for (int a = 0; a < r.n(); ++a) {
    int pa = e->ind[r.ids[a]];
    if (pa < 0) return INFINITY;
    d = fmax(d, fabs(e->x[pa] - r.x[a]) / fmax(1.0, fabs(r.x[a])));
    for (int b = 0; b < r.n(); ++b) {
      int pb = e->ind[r.ids[b]];
      double ref = r.P[a][b];
      d = fmax(d, fabs(e->P[pa + pb * e->nx] - ref) / fmax(1.0, fabs(ref)));
    }
  }
  return d;
}

inline bool exactly_symmetric(const ins_ekf *e) {
  for (int i = 0; i < e->nx; ++i)
    for (int j = 0; j < e->nx; ++j)
      if (e->P[i + j * e->nx] != e->P[j + i * e->nx]) return false;
  return true;
}

}  // namespace ekf_test
