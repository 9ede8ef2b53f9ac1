#include "base/matrix/matinv.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/matrix/gemm.hpp"
#include "base/matrix/lu.hpp"
#include "base/matrix/matrix_lanes.hpp"
#include "base/platform/platform.h"
#include "base/records/prcopt.h"
#include "base/matrix/scratch.hpp"

namespace {

using orbilink::Scratch;
using orbilink::Table;

constexpr const char *kMatError = "mat:matrix memory allocation error: n=%d,m=%d\n";

// Work arrays of the LU inversion.
struct LuWork {
  Scratch<int> index;
  Scratch<double> lu;
  Scratch<double> scales;
  bool ok() const { return index && lu && scales; }
};

// Through imat/mat: the fixed messages on failure.
LuWork lu_work_reported(int n) {
  LuWork w;
  w.index = Scratch<int>::adopt(imat(n, 1), Table::general);
  if (!w.index) return w;
  w.lu = Scratch<double>::adopt(mat(n, n), Table::general);
  if (!w.lu) return w;
  w.scales = Scratch<double>::adopt(mat(n, 1), Table::general);
  return w;
}

LuWork lu_work_fast(int n) {
  LuWork w;
  w.index = Scratch<int>::fast_or_general(static_cast<uint64_t>(n));
  w.lu = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
  w.scales = Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
  if (!w.ok()) fatalerr(kMatError, n, n);
  return w;
}

LuWork lu_work_silent(int n) {
  uint64_t nn = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  LuWork w;
  w.index = Scratch<int>::from(Table::general, static_cast<uint64_t>(n));
  w.lu = Scratch<double>::from(Table::general, nn);
  w.scales = Scratch<double>::from(Table::general, static_cast<uint64_t>(n));
  return w;
}

// Implicit pivoting scales 1/max|row|; false for an all-zero (or all not-a-number) row.
bool row_scales(const double *B, int n, double *v) {
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    for (int j = 0; j < n; ++j) {
      double t = fabs(B[i + static_cast<int64_t>(j) * n]);
      if (t > big) big = t;
    }
    if (!(big > 0.0)) return false;
    v[i] = 1.0 / big;
  }
  return true;
}

void swap_rows(double *B, int n, int p, int q) {
  for (int c = 0; c < n; ++c) {
    double *col = B + static_cast<int64_t>(c) * n;
    double t = col[p];
    col[p] = col[q];
    col[q] = t;
  }
}

// Pivot step of column j (already reduced): the row with the largest scaled value at or below
// the diagonal (ties to the later row) is swapped up and recorded, and the column below the
// pivot divided by it. False when no pivot exists.
bool pivot_column(double *B, int n, int j, double *v, int *index) {
  double *cj = B + static_cast<int64_t>(j) * n;
  double big = 0.0;
  int p = j;
  bool found = false;
  for (int i = j; i < n; ++i) {
    double t = v[i] * fabs(cj[i]);
    if (t >= big) {
      big = t;
      p = i;
      found = true;
    }
  }
  // Only not-a-numbers leave no candidate: such a matrix has no inverse.
  if (!found) return false;
  if (p != j) {
    swap_rows(B, n, p, j);
    v[p] = v[j];
  }
  index[j] = p;
  if (cj[j] == 0.0) return false;
  if (j < n - 1) {
    double r = 1.0 / cj[j];
    for (int i = j + 1; i < n; ++i) cj[i] *= r;
  }
  return true;
}

// Crout LU with scaled partial pivoting, in place on B; index receives the pivot rows.
// Column j is reduced by left-looking updates: B(i, j) -= B(i, k)*B(k, j) for k < min(i, j), which
// forms the same sums as the element-wise form over contiguous columns.
bool lu_decompose(double *B, int n, double *v, int *index) {
  for (int j = 0; j < n; ++j) {
    double *cj = B + static_cast<int64_t>(j) * n;
    for (int k = 0; k < j; ++k) {
      double u = cj[k];
      if (u == 0.0) continue;
      const double *ck = B + static_cast<int64_t>(k) * n;
      orbilink::detail::axpy(n - k - 1, -u, ck + k + 1, cj + k + 1);
    }
    if (!pivot_column(B, n, j, v, index)) return false;
  }
  return true;
}

// Solves L*U*b = P*e in place on b (the pivot swaps, then forward and back substitution).
void lu_substitute(const double *B, int n, const int *index, double *b) {
  for (int i = 0; i < n; ++i) {
    int q = index[i];
    double t = b[q];
    b[q] = b[i];
    b[i] = t;
  }
  for (int k = 0; k < n; ++k) {
    double s = b[k];
    if (s == 0.0) continue;
    const double *ck = B + static_cast<int64_t>(k) * n;
    orbilink::detail::axpy(n - k - 1, -s, ck + k + 1, b + k + 1);
  }
  for (int i = n - 1; i >= 0; --i) {
    const double *ci = B + static_cast<int64_t>(i) * n;
    b[i] /= ci[i];
    double s = b[i];
    if (s == 0.0) continue;
    orbilink::detail::axpy(i, -s, ci, b);
  }
}

// Blocked form of lu_decompose for larger matrices: the same pivots, found column by column
// inside panels of kPanel columns; each finished panel updates the rest of the matrix with
// one product (A22 -= L21*U12) instead of one column at a time.
constexpr int kPanel = 16;
constexpr int kBlockedFrom = 24;  // smaller matrices keep the column-by-column forms

int64_t at(int i, int j, int n) { return i + static_cast<int64_t>(j) * n; }

bool lu_decompose_blocked(double *B, int n, double *v, int *index) {
  for (int j0 = 0; j0 < n; j0 += kPanel) {
    const int j1 = n - j0 < kPanel ? n : j0 + kPanel;
    for (int j = j0; j < j1; ++j) {
      double *cj = B + at(0, j, n);
      for (int k = j0; k < j; ++k) {
        double u = cj[k];
        if (u == 0.0) continue;
        orbilink::detail::axpy(n - k - 1, -u, B + at(k + 1, k, n), cj + k + 1);
      }
      if (!pivot_column(B, n, j, v, index)) return false;
    }
    if (j1 == n) break;
    // U12 = L11^-1 * A12 (unit lower triangle of the panel), then A22 -= L21*U12.
    for (int c = j1; c < n; ++c) {
      double *cc = B + at(0, c, n);
      for (int k = j0; k < j1 - 1; ++k) {
        double u = cc[k];
        if (u != 0.0) orbilink::detail::axpy(j1 - k - 1, -u, B + at(k + 1, k, n), cc + k + 1);
      }
    }
    orbilink::detail::gemm_add(false, false, n - j1, n - j1, j1 - j0, -1.0, B + at(j1, j0, n), n,
                               B + at(j0, j1, n), n, B + at(j1, j1, n), n);
  }
  return true;
}

void swap_columns(double *X, int n, int p, int q) {
  double *a = X + static_cast<int64_t>(p) * n, *b = X + static_cast<int64_t>(q) * n;
  for (int i = 0; i < n; ++i) {
    double t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// T = inverse of the unit lower triangle of the diagonal block at (i0, i0) of B, jb x jb.
void unit_lower_inverse(const double *B, int n, int i0, int jb, double *T) {
  for (int c = 0; c < jb; ++c) {
    double *tc = T + c * jb;
    for (int i = 0; i < c; ++i) tc[i] = 0.0;
    tc[c] = 1.0;
    for (int i = c + 1; i < jb; ++i) {
      double s = 0.0;
      for (int l = c; l < i; ++l) s += B[at(i0 + i, i0 + l, n)] * tc[l];
      tc[i] = -s;
    }
  }
}

// T = inverse of the upper triangle of the diagonal block at (i0, i0) of B, jb x jb; recip
// holds the reciprocals of B's diagonal.
void upper_inverse(const double *B, int n, int i0, int jb, const double *recip, double *T) {
  for (int c = 0; c < jb; ++c) {
    double *tc = T + c * jb;
    for (int i = c + 1; i < jb; ++i) tc[i] = 0.0;
    tc[c] = recip[i0 + c];
    for (int i = c - 1; i >= 0; --i) {
      double s = 0.0;
      for (int l = i + 1; l <= c; ++l) s += B[at(i0 + i, i0 + l, n)] * tc[l];
      tc[i] = -s * recip[i0 + i];
    }
  }
}

// Rows i0..i0+jb-1 of X over columns c0..c1-1 become T times themselves (T jb x jb), through a
// copy of kChunk columns at a time.
constexpr int kChunk = 64;

void apply_block(const double *T, int jb, double *X, int n, int i0, int c0, int c1) {
  alignas(16) double copy[kPanel * kChunk];
  for (int cs = c0; cs < c1; cs += kChunk) {
    const int w = c1 - cs < kChunk ? c1 - cs : kChunk;
    for (int c = 0; c < w; ++c) {
      double *xc = X + at(i0, cs + c, n);
      memcpy(copy + c * jb, xc, sizeof(double) * static_cast<size_t>(jb));
      memset(xc, 0, sizeof(double) * static_cast<size_t>(jb));
    }
    orbilink::detail::gemm_add(false, false, jb, w, jb, 1.0, T, jb, copy, jb, X + at(i0, cs, n), n);
  }
}

// X = A^-1 from the blocked factors of P*A = L*U: Y = L^-1 (lower triangular, so the zero part
// above the diagonal is skipped), then X = U^-1*Y for all columns at once, and finally
// A^-1 = X*P (column swaps in reverse order). Diagonal blocks are applied as their explicit
// inverses, the off-diagonal parts as products. recip receives 1/U(i, i).
void lu_inverse_blocked(const double *B, int n, const int *index, double *recip, double *X) {
  alignas(16) double T[kPanel * kPanel];
  for (int i = 0; i < n; ++i) recip[i] = 1.0 / B[at(i, i, n)];
  memset(X, 0, sizeof(double) * static_cast<size_t>(n) * static_cast<size_t>(n));
  for (int j = 0; j < n; ++j) X[at(j, j, n)] = 1.0;
  for (int i0 = 0; i0 < n; i0 += kPanel) {
    const int i1 = n - i0 < kPanel ? n : i0 + kPanel;
    // Columns from i1 on are still zero in rows i0..i1-1.
    unit_lower_inverse(B, n, i0, i1 - i0, T);
    apply_block(T, i1 - i0, X, n, i0, 0, i1);
    if (i1 < n)
      orbilink::detail::gemm_add(false, false, n - i1, i1, i1 - i0, -1.0, B + at(i1, i0, n), n, X + at(i0, 0, n), n,
                                 X + at(i1, 0, n), n);
  }
  const int last = (n - 1) / kPanel * kPanel;
  for (int i0 = last; i0 >= 0; i0 -= kPanel) {
    const int i1 = n - i0 < kPanel ? n : i0 + kPanel;
    upper_inverse(B, n, i0, i1 - i0, recip, T);
    apply_block(T, i1 - i0, X, n, i0, 0, n);
    if (i0 > 0)
      orbilink::detail::gemm_add(false, false, i0, n, i1 - i0, -1.0, B + at(0, i0, n), n, X + at(i0, 0, n), n, X, n);
  }
  for (int j = n - 1; j >= 0; --j)
    if (index[j] != j) swap_columns(X, n, j, index[j]);
}

}  // namespace

namespace orbilink::detail {

bool lu_invert_with(double *A, int n, int *index, double *lu, double *scales) {
  matcpy(lu, A, n, n);
  if (!row_scales(lu, n, scales)) return false;
  if (n >= kBlockedFrom) {
    if (!lu_decompose_blocked(lu, n, scales, index)) return false;
    lu_inverse_blocked(lu, n, index, scales, A);
    return true;
  }
  if (!lu_decompose(lu, n, scales, index)) return false;
  for (int j = 0; j < n; ++j) {
    double *col = A + static_cast<int64_t>(j) * n;
    memset(col, 0, sizeof(double) * static_cast<size_t>(n));
    col[j] = 1.0;
    lu_substitute(lu, n, index, col);
  }
  return true;
}

}  // namespace orbilink::detail

namespace {

int lu_invert(double *A, int n, LuWork &&w) {
  if (!w.ok()) return -1;
  return orbilink::detail::lu_invert_with(A, n, w.index.get(), w.lu.get(), w.scales.get()) ? 0 : -1;
}

double column_dot(const double *a, const double *b, int count) {
  return count > 0 ? orbilink::detail::dot2(a, b, count) : 0.0;
}
// column_dot(a0, b, count) and column_dot(a1, b, count) in one pass over b.
void column_dot_pair(const double *a0, const double *a1, const double *b, int count, double *d0, double *d1) {
  if (count > 0) {
    orbilink::detail::dot2_pair(a0, a1, b, count, d0, d1);
  } else {
    *d0 = *d1 = 0.0;
  }
}
// Shortest sum the inversion forms four at a time; shortest row of the inverse's triangle
// (from the diagonal to the block's end) formed in chained pairs.
constexpr int kQuadFrom = 4;
constexpr int kChainRow = 8;
// Rows of the inverse's triangle formed together where their rows are long enough.
constexpr int kRows = 4;  // (the grouped step below is written out for four)
// Smallest order (or widest diagonal block) inverted with the grouped sums; smaller ones keep the
// plain loops, which cost less there. Where the compiler fuses multiplies with adds, the grouped
// sums and the plain loops would fuse at different places and differ in their last bits, so there
// the plain loops serve every order.
#if defined(__FP_FAST_FMA)
constexpr int kGroupedFrom = 1 << 30;
#else
constexpr int kGroupedFrom = 16;
#endif

// column_dot(a[j], b, count) for j = 0..3 in one pass over b.
inline __attribute__((always_inline)) void column_dot_quad(const double *const *a, const double *b, int count,
                                                        double *d) {
  if (count > 0) {
    orbilink::detail::dot2_quad(a, b, count, d);
  } else {
    d[0] = d[1] = d[2] = d[3] = 0.0;
  }
}

bool cholesky_invert(const double *A, double *out, double *W, int n);

// Inverse of a symmetric positive-definite A (upper triangle read) through W = U^T*U, written to
// out (which may be A); W is an n x n work array. False (out untouched) when a tested diagonal
// value is not greater than 0.
//
// With lo and hi (the bounds of A's diagonal blocks from diagonal_blocks, hi exclusive) only the
// elements within the blocks are formed, bit for bit the same result: the full inversion forms
// those outside as well (U keeps A's signed zeros there, V holds -0, the inverse +0), and each
// product they add to a sum within a block is a zero that leaves the two-lane sums as they are,
// so those sums may start at the block (rounded down to an even index, the lanes following the
// index's parity) and end with it. That holds while every value within the blocks is finite:
// otherwise, and when a tested diagonal value fails, the full inversion runs and decides.
// With handed (may be null) the block form does not run the full inversion itself: it sets
// *handed and returns false, out untouched. Without zero_outside the block form writes out only
// within the blocks; the elements outside them keep what they held.
template <bool blocks, bool grouped = true>
bool cholesky_invert_in(const double *A, double *out, double *W, int n, const int *lo, const int *hi,
                        bool *handed = nullptr, bool zero_outside = true) {
  auto col = [W, n](int c) { return W + static_cast<int64_t>(c) * n; };
  auto first = [lo](int i) { return blocks ? lo[i] & ~1 : 0; };
  auto end = [hi, n](int i) { return blocks ? hi[i] : n; };
  auto full = [&] {
    if (handed) {
      *handed = true;
      return false;
    }
    return cholesky_invert(A, out, W, n);
  };
  // Only the upper triangle is read; the lower one is written (step 2) before it is read.
  for (int c = 0; c < n; ++c) {
    const int r0 = first(c);
    memcpy(col(c) + r0, A + static_cast<int64_t>(c) * n + r0, sizeof(double) * static_cast<size_t>(c + 1 - r0));
  }
  bool finite = true;
  // 1. U row by row in the upper triangle: W(i, c) for c >= i, four (then two) columns per pass over row i.
  for (int i = 0; i < n && finite; ++i) {
    double *ci = col(i);
    const int b0 = first(i), e = end(i);
    if (!(ci[i] > 0.0)) return blocks && full();
    double d = ci[i] - column_dot(ci + b0, ci + b0, i - b0);
    if (!(d > 0.0)) return blocks && full();
    ci[i] = sqrt(d);
    int c = i + 1;
    // (The four-column pass pays only for sums of a few terms or more; both give the same values.)
    for (; grouped && i - b0 >= kQuadFrom && c + 3 < e; c += 4) {
      const double *a[4] = {col(c) + b0, col(c + 1) + b0, col(c + 2) + b0, col(c + 3) + b0};
      double sq[4];
      column_dot_quad(a, ci + b0, i - b0, sq);
      for (int q = 0; q < 4; ++q) {
        double *cq = col(c + q);
        cq[i] = (cq[i] - sq[q]) / ci[i];
        if constexpr (blocks) finite = finite && std::isfinite(cq[i]);
      }
    }
    for (; c + 1 < e; c += 2) {
      double *cc = col(c), *cd = col(c + 1);
      double sc, sd;
      column_dot_pair(cc + b0, cd + b0, ci + b0, i - b0, &sc, &sd);
      cc[i] = (cc[i] - sc) / ci[i];
      cd[i] = (cd[i] - sd) / ci[i];
      if constexpr (blocks) finite = finite && std::isfinite(cc[i]) && std::isfinite(cd[i]);
    }
    if (c < e) {
      double *cc = col(c);
      cc[i] = (cc[i] - column_dot(ci + b0, cc + b0, i - b0)) / ci[i];
      if constexpr (blocks) finite = finite && std::isfinite(cc[i]);
    }
    if constexpr (blocks) finite = finite && std::isfinite(ci[i]);
  }
  // 2. V = U^-1, V(k, m) kept at W(m, k) (column k of the lower triangle), 1/U(k, k) on the
  // diagonal. U(l, m) stays in the upper triangle. Each row of V depends only on itself (each
  // V(k, m) divides a sum that ends with V(k, m - 1)), so rows of one block are formed kRows at a
  // time, column by column: their chains of divisions then overlap; every value is formed as in a
  // row of its own.
  //
  // V(k, m) from its sum; false when U(m, m) fails its check.
  auto one = [&](double *ck, int k, int m, bool &fin) __attribute__((always_inline)) {
    double *cm = col(m);
    if (!(cm[m] > 0.0)) return false;
    // sum over l = k..m-1 of V(k, l)*U(l, m): V(k, k) on the diagonal, V(k, l) at W(l, k).
    double s = ck[k] * cm[k] + column_dot(ck + k + 1, cm + k + 1, m - k - 1);
    ck[m] = -s / cm[m];
    if constexpr (blocks) fin = fin && std::isfinite(ck[m]);
    return true;
  };
  // V(k, m) and V(k, m + 1) in one pass: the sum of m + 1 reads V(k, m) as its last term.
  auto two = [&](double *ck, int k, int m, bool &fin) __attribute__((always_inline)) {
    double *cm = col(m), *cn = col(m + 1);
    if (!(cm[m] > 0.0)) return false;
    auto set = [&](double d) __attribute__((always_inline)) {
      const double s = ck[k] * cm[k] + d;
      ck[m] = -s / cm[m];
      if constexpr (blocks) fin = fin && std::isfinite(ck[m]);
    };
    const double t = orbilink::detail::dot2_chained(ck + k + 1, cm + k + 1, cn + k + 1, m - k - 1, set);
    if (!(cn[m + 1] > 0.0)) return false;
    const double s = ck[k] * cn[k] + t;
    ck[m + 1] = -s / cn[m + 1];
    if constexpr (blocks) fin = fin && std::isfinite(ck[m + 1]);
    return true;
  };
  // The diagonal's reciprocal (after every earlier row of the group has read U(k, k)).
  auto invert_diagonal = [&](double *ck, int k, bool &fin) __attribute__((always_inline)) {
    if (!(ck[k] > 0.0)) return false;
    ck[k] = 1.0 / ck[k];
    if constexpr (blocks) fin = fin && std::isfinite(ck[k]);
    return true;
  };
  for (int k = 0; k < n && finite;) {
    const int e = end(k);
    if (grouped && e - k > kChainRow + kRows) {
      // Rows k..k+kRows-1 (all in one block), each with its own columns in pairs from its
      // diagonal on, exactly as alone; step m takes the pairs that start at m. A row's diagonal
      // turns into its reciprocal just before its first column, after the earlier rows' pairs
      // have read it.
      bool fin = true;
      double *c0 = col(k), *c1 = col(k + 1), *c2 = col(k + 2), *c3 = col(k + 3);
      // The first steps, as the rows start one after the other (e > k + 12: every pair fits).
      bool ok = invert_diagonal(c0, k, fin) && two(c0, k, k + 1, fin);
      ok = ok && invert_diagonal(c1, k + 1, fin) && two(c1, k + 1, k + 2, fin);
      ok = ok && invert_diagonal(c2, k + 2, fin) && two(c0, k, k + 3, fin) && two(c2, k + 2, k + 3, fin);
      ok = ok && invert_diagonal(c3, k + 3, fin) && two(c1, k + 1, k + 4, fin) && two(c3, k + 3, k + 4, fin);
      if (!ok) return blocks && full();
      int m = k + 5;
      for (; m + 2 < e; m += 2) {
        ok = two(c0, k, m, fin) && two(c2, k + 2, m, fin) && two(c1, k + 1, m + 1, fin) &&
             two(c3, k + 3, m + 1, fin);
        if (!ok) return blocks && full();
      }
      for (; m < e; ++m)
        for (int r = (m - k - 1) & 1; r < kRows; r += 2) {
          ok = m + 1 < e ? two(col(k + r), k + r, m, fin) : one(col(k + r), k + r, m, fin);
          if (!ok) return blocks && full();
        }
      finite = fin;
      k += kRows;
      continue;
    }
    double *ck = col(k);
    bool fin = true;
    if (!invert_diagonal(ck, k, fin)) return blocks && full();
    int m = k + 1;
    // Two columns at a time in rows long enough to pay.
    for (; grouped && e - k > kChainRow && m + 1 < e; m += 2)
      if (!two(ck, k, m, fin)) return blocks && full();
    for (; m < e; ++m)
      if (!one(ck, k, m, fin)) return blocks && full();
    finite = fin;
    ++k;
  }
  if (blocks && !finite) return full();
  // 3. A^-1 = V*V^T: element (l, m), l <= m, sums V(l, t)*V(m, t) over t = m..n-1 (to the
  // block's end). Four (then two) elements per pass over column m's tail.
  auto put = [out, n](int l, int m, double s) {
    out[l + static_cast<int64_t>(m) * n] = s;
    out[m + static_cast<int64_t>(l) * n] = s;
  };
  for (int m = 0; m < n; ++m) {
    const double *cm = col(m);
    const int tail = end(m) - m - 1;
    int l = 0;
    if constexpr (blocks) {
      if (zero_outside)
        for (; l < lo[m]; ++l) put(l, m, 0.0);
      else
        l = lo[m];
    }
    for (; grouped && tail >= kQuadFrom && l + 3 <= m; l += 4) {
      const double *a[4] = {col(l) + m + 1, col(l + 1) + m + 1, col(l + 2) + m + 1, col(l + 3) + m + 1};
      double sq[4], dq[4];
      for (int q = 0; q < 4; ++q) sq[q] = col(l + q)[m] * cm[m];
      column_dot_quad(a, cm + m + 1, tail, dq);
      for (int q = 0; q < 4; ++q) {
        sq[q] += dq[q];
        put(l + q, m, sq[q]);
      }
    }
    for (; l + 1 <= m; l += 2) {
      const double *cl = col(l), *ck = col(l + 1);
      // V(l, m) at W(m, l) (the diagonal when l = m), V(m, m) on the diagonal.
      double s = cl[m] * cm[m], t = ck[m] * cm[m], ds, dt;
      column_dot_pair(cl + m + 1, ck + m + 1, cm + m + 1, tail, &ds, &dt);
      s += ds;
      t += dt;
      put(l, m, s);
      put(l + 1, m, t);
    }
    if (l <= m) {
      const double *cl = col(l);
      double s = cl[m] * cm[m];
      s += column_dot(cl + m + 1, cm + m + 1, tail);
      put(l, m, s);
    }
  }
  return true;
}

bool cholesky_invert(const double *A, double *out, double *W, int n) {
  if (n >= kGroupedFrom) return cholesky_invert_in<false, true>(A, out, W, n, nullptr, nullptr);
  return cholesky_invert_in<false, false>(A, out, W, n, nullptr, nullptr);
}

// The block form, grouped when its widest block is wide enough.
bool cholesky_invert_blocks(const double *A, double *out, double *W, int n, const int *lo, const int *hi,
                            bool *handed = nullptr, bool zero_outside = true) {
  int widest = 0;
  for (int i = 0; i < n; ++i) widest = hi[i] - lo[i] > widest ? hi[i] - lo[i] : widest;
  if (widest >= kGroupedFrom) return cholesky_invert_in<true, true>(A, out, W, n, lo, hi, handed, zero_outside);
  return cholesky_invert_in<true, false>(A, out, W, n, lo, hi, handed, zero_outside);
}

// Diagonal blocks of A: the largest number of consecutive index ranges with every upper-triangle
// element outside them exactly zero. lo[i] and hi[i] (exclusive) bound the block of index i;
// top is an n-element work array. Returns the number of blocks.
int diagonal_blocks(const double *A, int n, int *lo, int *hi, int *top) {
  for (int c = 0; c < n; ++c) {
    const double *a = A + static_cast<int64_t>(c) * n;
    int r = 0;
    while (r < c && a[r] == 0.0) ++r;
    top[c] = r;
  }
  // A block starts at p when no column from p on reaches above row p.
  int blocks = 0, reach = n;
  for (int p = n - 1; p >= 0; --p) {
    reach = top[p] < reach ? top[p] : reach;
    lo[p] = reach >= p ? 1 : 0;
  }
  for (int i = 0, start = 0; i < n; ++i) {
    if (lo[i]) start = i, ++blocks;
    lo[i] = start;
  }
  for (int i = n - 1, stop = n; i >= 0; --i) {
    hi[i] = stop;
    if (lo[i] == i) stop = i;
  }
  return blocks;
}

// The inversion through the block form when A has more than one diagonal block. W has n*n + 3n
// doubles' room: the work array and the block bounds.
bool cholesky_invert_any(const double *A, double *out, double *W, int n) {
  int *lo = reinterpret_cast<int *>(W + static_cast<int64_t>(n) * n), *hi = lo + n, *top = hi + n;
  if (n > 2 && diagonal_blocks(A, n, lo, hi, top) > 1) return cholesky_invert_blocks(A, out, W, n, lo, hi);
  return cholesky_invert(A, out, W, n);
}

// 10 ms pause between empty reads of the coprocessor's reply.
void pause_10ms() {
  struct timespec ts = {0, 10000000};
  nanosleep(&ts, nullptr);
}

constexpr int kReadAttempts = 200;

// Byte size of an n x n matrix of doubles when it fits the int result of read_array.
bool matrix_bytes(int n, size_t *bytes) {
  if (n < 0) return false;
  uint64_t b = 8ull * static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  if (b > static_cast<uint64_t>(INT_MAX)) return false;
  *bytes = static_cast<size_t>(b);
  return true;
}

}  // namespace

extern "C" {

int matinv(double *A, int n) {
  if (n < 1) return 0;
  if (!A) return -1;
  return lu_invert(A, n, lu_work_reported(n));
}

int nvxlib_matinv(double *A, int n) {
  if (n < 1) return 0;
  if (!A) return -1;
  return lu_invert(A, n, lu_work_silent(n));
}

}  // extern "C"

int orbilink::matinv_fast(double *A, int n) {
  if (n < 1) return 0;
  if (!A) return -1;
  return lu_invert(A, n, lu_work_fast(n));
}

// Largest order whose inversion work (n*n + 3n doubles) the stack holds.
constexpr int kStackInverse = 24;

int orbilink::matinv_sym_into(const double *A, double *out, int n) {
  if (n < 1) return 0;
  if (!A || !out) return 1;
  if (n <= kStackInverse) {
    // The inversion writes every element of its work before it reads it.
    double work[kStackInverse * kStackInverse + 3 * kStackInverse];
    return cholesky_invert_any(A, out, work, n) ? 0 : 1;
  }
  auto w = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) * static_cast<uint64_t>(n) +
                                             3 * static_cast<uint64_t>(n));
  if (!w) {
    fatalerr(kMatError, n, n);
    return 1;
  }
  return cholesky_invert_any(A, out, w.get(), n) ? 0 : 1;
}

int orbilink::detail::matinv_sym_blocks_into(double *A, int n, const int *lo, const int *hi) {
  if (n <= 2 || !A) return 2;
  const uint64_t nn = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  bool handed = false;
  bool ok;
  if (n <= kStackInverse) {
    double work[kStackInverse * kStackInverse];
    ok = cholesky_invert_blocks(A, A, work, n, lo, hi, &handed, false);
  } else {
    // The request of matinv_sym_fast, so that the tables see the same traffic.
    auto w = Scratch<double>::fast_or_general(nn + 3 * static_cast<uint64_t>(n));
    if (!w) {
      fatalerr(kMatError, n, n);
      return 1;
    }
    ok = cholesky_invert_blocks(A, A, w.get(), n, lo, hi, &handed, false);
  }
  return ok ? 0 : 2;
}

int orbilink::detail::matinv_sym_full_into(const double *A, double *out, int n) {
  if (n < 1) return 0;
  if (!A || !out) return 1;
  auto w = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
  if (!w) return 1;
  return cholesky_invert(A, out, w.get(), n) ? 0 : 1;
}

extern "C" {

int matinv_sym_fast(double *A, int n) { return orbilink::matinv_sym_into(A, A, n); }

int matinv_sym(double *A, int n) { return matinv_sym_fast(A, n); }

int matinv_sym_PCRAM(double *A, int n) {
  if (n < 1) return 0;
  if (!A) return 1;
  auto w = Scratch<double>::adopt(mat(n, n), Table::general);
  if (!w) return 1;
  return cholesky_invert(A, A, w.get(), n) ? 0 : 1;
}

int solve(const char *tr, const double *A, const double *Y, int n, int m, double *X) {
  if (n < 1) return 0;
  if (!tr || !A || !Y || !X) return -1;
  auto inv = Scratch<double>::adopt(mat(n, n), Table::general);
  if (!inv) return -1;
  matcpy(inv.get(), A, n, n);
  int info = matinv(inv.get(), n);
  if (info == 0) matmul(tr[0] == 'N' ? "NN" : "TN", n, m, n, 1.0, inv.get(), Y, 0.0, X);
  return info;
}

int write_array(const void *data, unsigned len, int /*unused*/, int fd) {
  if (len > 0 && !data) return -1;
  const char *p = static_cast<const char *>(data);
  size_t left = len;
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return -1;
    p += w;
    left -= static_cast<size_t>(w);
  }
  return 0;
}

int read_array(void *buf, int n, int fd) {
  size_t bytes = 0;
  if (!matrix_bytes(n, &bytes) || (bytes > 0 && !buf)) return -1;
  char *p = static_cast<char *>(buf);
  size_t got = 0;
  for (int attempt = 0; attempt < kReadAttempts && got < bytes; ++attempt) {
    ssize_t r = ::read(fd, p + got, bytes - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      pause_10ms();
      continue;
    }
    got += static_cast<size_t>(r);
  }
  return got == bytes ? static_cast<int>(bytes) : -1;
}

int matinv_dsp(double *A, int n, int fd) {
  if (n < 1) return 0;
  size_t bytes = 0;
  if (!A || !matrix_bytes(n, &bytes)) return 1;
  auto reply = Scratch<double>::fast_or_general(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
  if (!reply) return 1;
  if (write_array(A, static_cast<unsigned>(bytes), 0, fd) != 0) return 1;
  if (read_array(reply.get(), n, fd) < 0) return 1;
  memcpy(A, reply.get(), bytes);
  return 0;
}

}  // extern "C"
