#include "base/matrix/gemm.hpp"

#include "base/matrix/matrix_lanes.hpp"

namespace orbilink::detail {

namespace {

constexpr int kVecs = 4;          // two-lane vectors down a full tile
constexpr int kRows = 2 * kVecs;  // rows of a full tile
constexpr int kCols = 3;          // columns of a tile
constexpr int kDepth = kGemmDepth;  // inner-dimension slice: a panel of op(A) is kRows x kDepth

// A tile of 2*vecs rows x cols sums: a holds 2*vecs consecutive values of op(A)(., x) at
// a + x*2*vecs, b the values op(B)(x, c) at b + x*bx + c*bj. The sums are added to column c of
// the tile at z + c*ldz, all 2*vecs rows when `rows` says so, else its first `rows` values.
template <int vecs, int cols>
void tile(int depth, const double *a, const double *b, int64_t bx, int64_t bj, double *z, int64_t ldz,
          int rows) {
  Lane2 acc[cols][vecs];
  const double *bc[cols];
#pragma GCC unroll 4
  for (int c = 0; c < cols; ++c) {
    bc[c] = b + c * bj;
#pragma GCC unroll 4
    for (int v = 0; v < vecs; ++v) acc[c][v] = splat2(0.0);
  }
  for (int x = 0; x < depth; ++x) {
    Lane2 av[vecs];
#pragma GCC unroll 4
    for (int v = 0; v < vecs; ++v) av[v] = load2(a + 2 * v);
#pragma GCC unroll 4
    for (int c = 0; c < cols; ++c) {
      Lane2 bv = splat2(*bc[c]);
      bc[c] += bx;
#pragma GCC unroll 4
      for (int v = 0; v < vecs; ++v) acc[c][v] = acc[c][v] + av[v] * bv;
    }
    a += 2 * vecs;
  }
  if (rows == 2 * vecs) {
#pragma GCC unroll 4
    for (int c = 0; c < cols; ++c)
#pragma GCC unroll 4
      for (int v = 0; v < vecs; ++v) store2(z + c * ldz + 2 * v, load2(z + c * ldz + 2 * v) + acc[c][v]);
    return;
  }
  alignas(16) double t[2 * vecs];
  for (int c = 0; c < cols; ++c) {
    for (int v = 0; v < vecs; ++v) store2(t + 2 * v, acc[c][v]);
    for (int i = 0; i < rows; ++i) z[c * ldz + i] += t[i];
  }
}

template <int vecs>
void tile_cols(int cols, int depth, const double *a, const double *b, int64_t bx, int64_t bj, double *z,
               int64_t ldz, int rows) {
  switch (cols) {
    case 4: tile<vecs, 4>(depth, a, b, bx, bj, z, ldz, rows); break;
    case 3: tile<vecs, 3>(depth, a, b, bx, bj, z, ldz, rows); break;
    case 2: tile<vecs, 2>(depth, a, b, bx, bj, z, ldz, rows); break;
    default: tile<vecs, 1>(depth, a, b, bx, bj, z, ldz, rows); break;
  }
}

// Rows r0..r0+rows-1 of op(A) over x0..x0+depth-1, scaled by alpha, as a panel of `height`
// interleaved rows (rows beyond `rows` are zero).
void pack_panel(bool ta, const double *A, int64_t lda, int r0, int rows, int height, int x0, int depth,
                double alpha, double *p) {
  for (int x = 0; x < depth; ++x) {
    double *q = p + x * height;
    int i = 0;
    if (ta) {
      for (; i < rows; ++i) q[i] = alpha * A[(x0 + x) + static_cast<int64_t>(r0 + i) * lda];
    } else {
      const double *col = A + (x0 + x) * lda + r0;
      for (; i < rows; ++i) q[i] = alpha * col[i];
    }
    for (; i < height; ++i) q[i] = 0.0;
  }
}

}  // namespace

void gemm_add(bool ta, bool tb, int n, int k, int m, double alpha, const double *A, int64_t lda,
              const double *B, int64_t ldb, double *Z, int64_t ldz) {
  alignas(16) double panel[kRows * kDepth];
  const int64_t bx = tb ? ldb : 1, bj = tb ? 1 : ldb;
  for (int x0 = 0; x0 < m; x0 += kDepth) {
    const int depth = m - x0 < kDepth ? m - x0 : kDepth;
    for (int r0 = 0; r0 < n; r0 += kRows) {
      const int rows = n - r0 < kRows ? n - r0 : kRows;
      // The last rows take the shortest tile that holds them.
      const int vecs = rows > 6 ? 4 : rows > 4 ? 3 : rows > 2 ? 2 : 1;
      pack_panel(ta, A, lda, r0, rows, 2 * vecs, x0, depth, alpha, panel);
      for (int j0 = 0; j0 < k; j0 += kCols) {
        const int cols = k - j0 < kCols ? k - j0 : kCols;
        const double *b = B + x0 * bx + j0 * bj;
        double *z = Z + j0 * ldz + r0;
        if (vecs == 4) tile_cols<4>(cols, depth, panel, b, bx, bj, z, ldz, rows);
        else if (vecs == 3) tile_cols<3>(cols, depth, panel, b, bx, bj, z, ldz, rows);
        else if (vecs == 2) tile_cols<2>(cols, depth, panel, b, bx, bj, z, ldz, rows);
        else tile_cols<1>(cols, depth, panel, b, bx, bj, z, ldz, rows);
      }
    }
  }
}

bool all_finite(const double *a, int64_t count) {
  // x*0 is 0 for every finite x and a not-a-number otherwise.
  Lane2 acc = splat2(0.0), zero = splat2(0.0);
  int64_t i = 0;
  for (; i + 1 < count; i += 2) acc = acc + load2(a + i) * zero;
  double s = acc[0] + acc[1];
  if (i < count) s += a[i] * 0.0;
  return s == 0.0;
}

}  // namespace orbilink::detail
