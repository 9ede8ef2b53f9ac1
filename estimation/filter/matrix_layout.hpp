// In-place re-layouts of compact column-major matrices, shared by the state-vector operations.
#pragma once

#include <stdint.h>

namespace orbilink::filter {

// Re-lays the m x m block of M (leading dimension m) as n x n (leading dimension n >= m) in
// place; the new rows and columns are zero. Walks backwards so no source is overwritten
// before it is read.
inline void relay_grow(double *M, int m, int n) {
  if (!M || n <= m || m < 0) return;
  for (int j = n - 1; j >= m; j--)
    for (int i = n - 1; i >= 0; i--) M[i + static_cast<int64_t>(j) * n] = 0.0;
  for (int j = m - 1; j >= 0; j--) {
    for (int i = n - 1; i >= m; i--) M[i + static_cast<int64_t>(j) * n] = 0.0;
    for (int i = m - 1; i >= 0; i--) M[i + static_cast<int64_t>(j) * n] = M[i + static_cast<int64_t>(j) * m];
  }
}

// Removes row and column pos of the n x n M (leading dimension n) in place, leaving a compact
// (n-1) x (n-1) matrix. Walks forwards: every target lies at or before its source.
inline void remove_row_col(double *M, int n, int pos) {
  if (!M || n < 1 || pos < 0 || pos >= n) return;
  int64_t t = 0;
  for (int j = 0; j < n; j++) {
    if (j == pos) continue;
    for (int i = 0; i < n; i++) {
      if (i == pos) continue;
      M[t++] = M[i + static_cast<int64_t>(j) * n];
    }
  }
}

// Row and column i of the n x n M become 0 and M(i,i) = var.
inline void reset_row_col(double *M, int n, int i, double var) {
  for (int k = 0; k < n; k++) {
    M[i + static_cast<int64_t>(k) * n] = 0.0;
    M[k + static_cast<int64_t>(i) * n] = 0.0;
  }
  M[i + static_cast<int64_t>(i) * n] = var;
}

}  // namespace orbilink::filter
