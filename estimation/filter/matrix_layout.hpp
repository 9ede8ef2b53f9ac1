// In-place re-layouts of compact column-major matrices, shared by the state-vector operations.
#pragma once

#include <stdint.h>
#include <string.h>

namespace orbilink::filter {

// Re-lays the m x m block of M (leading dimension m) as n x n (leading dimension n >= m) in
// place; the new rows and columns are zero. Columns move last first, so no source is
// overwritten before it is read.
inline void relay_grow(double *M, int m, int n) {
  if (!M || n <= m || m < 0) return;
  const size_t nn = static_cast<size_t>(n), mm = static_cast<size_t>(m);
  memset(M + mm * nn, 0, sizeof(double) * (nn - mm) * nn);
  for (size_t j = mm; j-- > 0;) {
    memmove(M + j * nn, M + j * mm, sizeof(double) * mm);
    memset(M + j * nn + mm, 0, sizeof(double) * (nn - mm));
  }
}

// Removes row and column pos of the n x n M (leading dimension n) in place, leaving a compact
// (n-1) x (n-1) matrix. Columns move first first: every target lies at or before its source.
inline void remove_row_col(double *M, int n, int pos) {
  if (!M || n < 1 || pos < 0 || pos >= n) return;
  const size_t nn = static_cast<size_t>(n), p = static_cast<size_t>(pos);
  double *t = M;
  for (size_t j = 0; j < nn; j++) {
    if (j == p) continue;
    const double *col = M + j * nn;
    memmove(t, col, sizeof(double) * p);
    memmove(t + p, col + p + 1, sizeof(double) * (nn - 1 - p));
    t += nn - 1;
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
