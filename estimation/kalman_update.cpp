// Information-form Kalman updates over the active-state list.
#include "estimation/kalman_update.h"

#include <string.h>

#include <atomic>
#include <cmath>
#include <initializer_list>

#include "base/models/coords.h"
#include "base/platform/logger.h"
#include "base/matrix/gemm.hpp"
#include "base/matrix/matinv.h"
#include "base/matrix/matrix_lanes.hpp"
#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/records/prcopt.h"
#include "base/matrix/scratch.hpp"

namespace {

constexpr int kLogChannel = 1;  // GNSS and RTK log
constexpr int kLevelInfo = 4;  // dropped states are not a failure

std::atomic<uint64_t> g_dropped_states{0};

// Indices of the non-zero mask bytes, in increasing order, into ix (room for n); returns k.
int active_list(const char *mask, int n, int *ix) {
  int k = 0;
  for (int i = 0; i < n; i++) {
    if (mask[i] != 0) ix[k++] = i;
  }
  return k;
}

// Compact copies of the active rows/columns of an n x n matrix and an n-vector.
void gather_matrix(const double *A, int n, const int *ix, int k, double *A_) {
  for (int c = 0; c < k; c++) {
    const double *col = A + static_cast<size_t>(ix[c]) * n;
    for (int a = 0; a < k; a++) A_[a + c * k] = col[ix[a]];
  }
}
void gather_vector(const double *v, const int *ix, int k, double *v_) {
  for (int a = 0; a < k; a++) v_[a] = v[ix[a]];
}
void scatter_matrix(const double *A_, const int *ix, int k, double *A, int n) {
  for (int c = 0; c < k; c++) {
    double *col = A + static_cast<size_t>(ix[c]) * n;
    for (int a = 0; a < k; a++) col[ix[a]] = A_[a + c * k];
  }
}
void scatter_vector(const double *v_, const int *ix, int k, double *v) {
  for (int a = 0; a < k; a++) v[ix[a]] = v_[a];
}

}  // namespace

namespace orbilink::detail {

namespace {
// Words of a row-set mask over k states.
int mask_words(int k) { return (k + 31) / 32; }
}  // namespace

size_t sparse_products_work_bytes(int k, int m) {
  if (k < 1 || m < 1) return 0;
  const size_t km = static_cast<size_t>(k) * static_cast<size_t>(m);
  return sizeof(uint32_t) * static_cast<size_t>(mask_words(k)) * static_cast<size_t>(m) +
         3 * sizeof(int) * (static_cast<size_t>(m) + 1) + 2 * km + static_cast<size_t>(k);
}

namespace {
// The work areas of the sparse products: row masks of the design's columns; non-zero rows of
// every column of H (rows[colptr[x]] on); the rows column j of B can hold non-zeros in
// (brows[bptr[j]] on); which columns of N have a term.
struct SparseWork {
  uint32_t *hmask;
  int *colptr, *bptr, *bcount;
  uint8_t *rows, *brows, *started;
  SparseWork(int k, int m, void *work) {
    const int64_t km = static_cast<int64_t>(k) * m;
    hmask = static_cast<uint32_t *>(work);
    colptr = reinterpret_cast<int *>(hmask + static_cast<int64_t>(mask_words(k)) * m);
    bptr = colptr + m + 1;
    bcount = bptr + m + 1;
    rows = reinterpret_cast<uint8_t *>(bcount + m + 1);
    brows = rows + km;
    started = brows + km;
  }
};

bool sparse_sizes_fit(int k, int m, const void *work) {
  return k >= 1 && k <= 256 && m >= 1 && m <= kGemmDepth && work;
}

// Column x of the design into the pattern: its non-zero rows and their mask. With kGather the
// column is read at src[ix[r]] and copied into copy (whole, even past a value that is not
// finite); otherwise it is src[r]. False for a value that is not finite.
template <bool kGather>
bool pattern_column(int k, int x, const double *src, const int *ix, double *copy, const SparseWork &w, int &nnz) {
  const int nw = mask_words(k);
  w.colptr[x] = nnz;
  uint32_t *hm = w.hmask + static_cast<int64_t>(x) * nw;
  for (int q = 0; q < nw; q++) hm[q] = 0;
  for (int r = 0; r < k; r++) {
    const double h = kGather ? src[ix[r]] : src[r];
    if (kGather) copy[r] = h;
    if (h == 0.0) continue;
    if (!std::isfinite(h)) {
      if (kGather)
        for (int a = r + 1; a < k; a++) copy[a] = src[ix[a]];
      return false;
    }
    w.rows[nnz++] = static_cast<uint8_t>(r);
    hm[r >> 5] |= 1u << (r & 31);
  }
  return true;
}
// The pattern of the compact design from its columns' supports (DesignSupport): column x's
// non-zero rows are among the active states it lists (at[p]: compact row of state p, -1 when
// inactive), found in the same increasing order as the search over every row finds them, so the
// pattern is the same. Hc (may be null) receives the listed elements only: the others are zeros
// the sparse products do not read. False for a value that is not finite or sizes the sparse
// products refuse.
bool support_pattern(int k, int m, const double *H, int n, const int *at, const DesignSupport &sup, double *Hc,
                     void *work) {
  if (!sparse_sizes_fit(k, m, work)) return false;
  const SparseWork w(k, m, work);
  const int nw = mask_words(k);
  int nnz = 0;
  for (int x = 0; x < m; x++) {
    w.colptr[x] = nnz;
    uint32_t *hm = w.hmask + static_cast<int64_t>(x) * nw;
    for (int q = 0; q < nw; q++) hm[q] = 0;
    const uint8_t *pos = sup.pos + static_cast<int64_t>(x) * sup.width;
    for (int q = 0; q < sup.count[x]; q++) {
      const int p = pos[q], r = p < n ? at[p] : -1;
      if (r < 0) continue;
      const double h = H[p + static_cast<int64_t>(x) * n];
      if (Hc) Hc[r + static_cast<int64_t>(x) * k] = h;
      if (h == 0.0) continue;
      if (!std::isfinite(h)) return false;
      w.rows[nnz++] = static_cast<uint8_t>(r);
      hm[r >> 5] |= 1u << (r & 31);
    }
  }
  w.colptr[m] = nnz;
  return true;
}

}  // namespace

bool gather_design_pattern(int k, int m, const double *H, int n, const int *ix, double *Hc, void *work) {
  const bool fits = sparse_sizes_fit(k, m, work);
  if (!fits) {
    for (int j = 0; j < m; j++)
      for (int a = 0; a < k; a++) Hc[a + static_cast<int64_t>(j) * k] = H[ix[a] + static_cast<int64_t>(j) * n];
    return false;
  }
  const SparseWork w(k, m, work);
  int nnz = 0;
  bool finite = true;
  for (int x = 0; x < m; x++) {
    const double *col = H + static_cast<int64_t>(x) * n;
    double *hx = Hc + static_cast<int64_t>(x) * k;
    if (!finite) {
      for (int a = 0; a < k; a++) hx[a] = col[ix[a]];
      continue;
    }
    finite = pattern_column<true>(k, x, col, ix, hx, w, nnz);
  }
  w.colptr[m] = nnz;
  return finite;
}

// B = H W (k x m) and N = B H' (k x k) for a finite design H (k x m) and weight W (m x m), both
// products formed only from the non-zero elements of H: every element sums its non-zero terms
// in the order of the inner index from an exact zero, as the general product does (a term with a
// zero factor adds nothing to such a sum while the other factor is finite), so the results are
// the same bit for bit. For the same reason N's columns take the terms of a column of B only at
// the rows that column can hold non-zeros in (the rows of the design columns it sums); its
// other elements are the exact zeros they were cleared to. With wlo and whi, column j of W is
// read only at rows wlo[j] to whi[j] - 1 (the others being zeros), and the columns of B that
// share those bounds share one list of rows: those of every design column within them.
bool sparse_weighted_products(int k, int m, const double *H, const double *W, double *B, double *N, void *work,
                              const int *wlo, const int *whi, bool pattern_given, const double *l, double *b,
                              bool upper) {
  if (!sparse_sizes_fit(k, m, work)) return false;
  const int64_t km = static_cast<int64_t>(k) * m;
  const int nw = mask_words(k);
  const SparseWork w(k, m, work);
  uint32_t *hmask = w.hmask;
  int *colptr = w.colptr, *bptr = w.bptr, *bcount = w.bcount;
  uint8_t *rows = w.rows, *brows = w.brows, *started = w.started;
  if (!pattern_given) {
    int nnz = 0;
    for (int x = 0; x < m; x++)
      if (!pattern_column<false>(k, x, H + static_cast<int64_t>(x) * k, nullptr, nullptr, w, nnz))
        return false;
    colptr[m] = nnz;
  }
  const bool bounded = wlo && whi;
  // With the bounds and a finite l, B is cleared and formed only at the rows listed for its
  // columns, and b summed there alone (every other element of B is a zero whose finite product
  // with l[x] would leave b's sums, which start from +0, as they are).
  const bool listed_b = bounded && l && b && orbilink::detail::all_finite(l, m);
  if (!listed_b) memset(B, 0, sizeof(double) * static_cast<size_t>(km));
  int nb = 0;
  auto list_rows = [&](const uint32_t *acc) {
    for (int q = 0; q < nw; q++)
      for (uint32_t bits = acc[q]; bits != 0; bits &= bits - 1)
        brows[nb++] = static_cast<uint8_t>(32 * q + __builtin_ctz(bits));
  };
  for (int j = 0; j < m; j++) {
    double *bj = B + static_cast<int64_t>(j) * k;
    const double *wj = W + static_cast<int64_t>(j) * m;
    uint32_t acc[8] = {};
    const int x0 = bounded ? wlo[j] : 0, x1 = bounded ? whi[j] : m;
    const bool shared = bounded && j > 0 && x0 == wlo[j - 1] && x1 == whi[j - 1];
    if (bounded && !shared) {
      for (int x = x0; x < x1; x++)
        for (int q = 0; q < nw; q++) acc[q] |= hmask[static_cast<int64_t>(x) * nw + q];
      bptr[j] = nb;
      list_rows(acc);
    } else if (shared) {
      bptr[j] = bptr[j - 1];
    }
    if (listed_b) {
      const int end = shared ? bptr[j] + bcount[j - 1] : nb;
      for (int q = bptr[j]; q < end; q++) bj[brows[q]] = 0.0;
    }
    for (int x = x0; x < x1; x++) {
      const double w = wj[x];
      if (w == 0.0) continue;
      if (!std::isfinite(w)) return false;
      const double *hx = H + static_cast<int64_t>(x) * k;
      if (!bounded)
        for (int q = 0; q < nw; q++) acc[q] |= hmask[static_cast<int64_t>(x) * nw + q];
      for (int p = colptr[x]; p < colptr[x + 1]; p++) bj[rows[p]] += w * hx[rows[p]];
    }
    if (!bounded) {
      bptr[j] = nb;
      list_rows(acc);
    }
    bcount[j] = bounded && shared ? bcount[j - 1] : nb - bptr[j];
  }
  // Column c of N sums H(c, x) B(:, x) over x in order: its first term is added to an exact
  // zero, the others to the sum (never a negative zero, so adding a zero term leaves it as it
  // is); a column without terms is zero. The rows of a list increase, as do a design column's
  // non-zero rows: with upper, each column takes the list up to its own row.
  memset(started, 0, static_cast<size_t>(k));
  for (int x = 0; x < m; x++) {
    const double *hx = H + static_cast<int64_t>(x) * k, *bx = B + static_cast<int64_t>(x) * k;
    const uint8_t *br = brows + bptr[x];
    const int nr = bcount[x];
    int end = upper ? 0 : nr;
    for (int p = colptr[x]; p < colptr[x + 1]; p++) {
      const int c = rows[p];
      const double h = hx[c];
      double *nc = N + static_cast<int64_t>(c) * k;
      if (upper)
        while (end < nr && br[end] <= c) end++;
      if (started[c]) {
        for (int q = 0; q < end; q++) nc[br[q]] += h * bx[br[q]];
        continue;
      }
      started[c] = 1;
      memset(nc, 0, sizeof(double) * static_cast<size_t>(k));
      for (int q = 0; q < end; q++) nc[br[q]] = 0.0 + h * bx[br[q]];
    }
  }
  for (int c = 0; c < k; c++)
    if (!started[c]) memset(N + static_cast<int64_t>(c) * k, 0, sizeof(double) * static_cast<size_t>(k));
  if (!l || !b) return true;
  if (!listed_b) {
    matmul("NN", k, 1, m, 1.0, B, l, 0.0, b);
    return true;
  }
  // b = B l as the general product sums it: the columns in order, those with l[x] = 0 left out.
  memset(b, 0, sizeof(double) * static_cast<size_t>(k));
  for (int x = 0; x < m; x++) {
    const double s = l[x];
    if (s == 0.0) continue;
    const double *bx = B + static_cast<int64_t>(x) * k;
    const uint8_t *br = brows + bptr[x];
    for (int q = 0; q < bcount[x]; q++) b[br[q]] += s * bx[br[q]];
  }
  return true;
}

}  // namespace orbilink::detail

namespace {

using orbilink::detail::sparse_weighted_products;

// Largest leading block inverted apart from the diagonal (the stack room of the block inversion).
constexpr int kLeadingBlockMax = 24;
constexpr uint64_t kSignBit = uint64_t{1} << 63;

uint64_t bits_of(double v) {
  uint64_t u;
  memcpy(&u, &v, sizeof u);
  return u;
}

// W = P^-1 (k x k) as matinv_sym_into gives it bit for bit, for a P whose upper triangle is exactly
// zero outside a leading block [0, s) with 3 <= s <= kLeadingBlockMax (or s = 1) and the diagonal:
// the form of a filter's prior after position and held-ambiguity states were reset. There the
// inversion takes the diagonal-block form, each block on its own: the leading block through the
// block form itself, and a one-element block d as the block form forms it, (1/sqrt(d))^2 (its
// sums are empty, or of products of zeros: exactly +0), every element outside the blocks +0.
// False (W not yet the inverse) for any other P, and where the block form would hand the whole
// matrix to the full inversion (a diagonal value not greater than 0, a value not finite).
bool invert_leading_block_diagonal(const double *P, double *W, int k) {
  if (k < 3 || k > FILTER_LSQ_FAST_MAXK) return false;
  // s: one past the last column with a non-zero element above the diagonal (a zero, +0 or -0,
  // has no bit set but the sign; a NaN counts as non-zero, as in the block search).
  int s = 1;
  for (int c = 1; c < k; c++) {
    const double *col = P + static_cast<int64_t>(c) * k;
    uint64_t any[4] = {0, 0, 0, 0};
    int r = 0;
    for (; r + 3 < c; r += 4)
      for (int q = 0; q < 4; q++) any[q] |= bits_of(col[r + q]);
    for (; r < c; r++) any[0] |= bits_of(col[r]);
    if (((any[0] | any[1] | any[2] | any[3]) & ~kSignBit) != 0) s = c + 1;
  }
  // (A block of two is refused by the block inversion: the general path takes it.)
  if (s > kLeadingBlockMax || s >= k) return false;
  const int first = s > 1 ? s : 0;  // the first one-element block
  double B[kLeadingBlockMax * kLeadingBlockMax];
  if (first > 0) {
    int lo[kLeadingBlockMax], hi[kLeadingBlockMax];
    for (int c = 0; c < s; c++) {
      lo[c] = 0;
      hi[c] = s;
      for (int r = 0; r <= c; r++) B[r + c * s] = P[r + static_cast<int64_t>(c) * k];
    }
    if (orbilink::detail::matinv_sym_blocks_into(B, s, lo, hi) != 0) return false;
  }
  double w[FILTER_LSQ_FAST_MAXK];
  for (int i = first; i < k; i++) {
    const double d = P[i + static_cast<int64_t>(i) * k];
    if (!(d > 0.0)) return false;
    const double u = sqrt(d);
    if (!std::isfinite(u)) return false;
    const double v = 1.0 / u;
    if (!std::isfinite(v)) return false;
    w[i] = v * v;
  }
  for (int c = 0; c < k; c++) {
    double *col = W + static_cast<int64_t>(c) * k;
    memset(col, 0, sizeof(double) * static_cast<size_t>(k));
    if (c < first) memcpy(col, B + c * s, sizeof(double) * static_cast<size_t>(s));
    else col[c] = w[c];
  }
  return true;
}

// The information-form combination on compact arrays of k states. W, M, u and t are k-sized
// work areas; x_ and P_ receive the result. Returns 0, or the failed inversion's result. With
// kLeadingBlock a prior of a leading block and a diagonal is inverted as such (the same values).
template <bool kLeadingBlock = false>
int combine(int k, const double *N_, const double *b_, double *x_, double *P_, double *W,
            double *M, double *u, double *t) {
  int info = kLeadingBlock && invert_leading_block_diagonal(P_, W, k) ? 0 : orbilink::matinv_sym_into(P_, W, k);
  if (info) return info;
  matmul("NN", k, 1, k, 1.0, W, x_, 0.0, t);
  for (int a = 0; a < k; a++) u[a] = t[a] + b_[a];
  // M = W + N in its upper triangle, the only part the inversion reads (the lower one is left
  // as it was); the inverse goes straight into P_ (M is not read after it).
  for (int c = 0; c < k; c++) {
    const size_t at = static_cast<size_t>(c) * k;
    const double *w = W + at, *n = N_ + at;
    double *z = M + at;
    int r = 0;
    for (; r + 1 <= c; r += 2) orbilink::detail::store2(z + r, orbilink::detail::load2(w + r) + orbilink::detail::load2(n + r));
    if (r <= c) z[r] = w[r] + n[r];
  }
  info = orbilink::matinv_sym_into(M, P_, k);
  if (info) return info;
  matmul("NN", k, 1, k, 1.0, P_, u, 0.0, x_);
  return 0;
}

// Active-state list of a fixed-capacity work record: the first K flagged states; later ones are
// cleared in the mask, logged and counted.
template <int K>
int capped_list(char *mask, int n, int32_t *ix, const char *func, const char *format, int id) {
  int k = 0, met = 0;
  for (int i = 0; i < n; i++) {
    if (mask[i] == 0) continue;
    met++;
    if (k < K) {
      ix[k++] = i;
      continue;
    }
    mask[i] = 0;
    g_dropped_states.fetch_add(1, std::memory_order_relaxed);
    nvxlib_log_printfp(kLogChannel, kLevelInfo, format, func, id, K, met);
  }
  return k;
}

// Both fixed-capacity forms: Work has the layout of FilterLsqWork with capacity K; kLeadingBlock
// as for combine.
template <int K, bool kLeadingBlock, typename Work>
int filter_lsq_in_record(Work *w, double *x, double *P, const double *N, const double *b, int n,
                         char *mask, int id, const char *func, const char *format) {
  if (!w || n < 1 || !mask || !x || !P || !N || !b) return 1;
  bool any = false;
  for (int i = 0; i < n && !any; i++) any = mask[i] != 0;
  if (!any) return 1;

  const int k = capped_list<K>(mask, n, w->ix, func, format, id);
  // Only the leading k (vectors) and k*k (compact matrices) elements are used. The gathers and
  // the combination write every one of them before reading it; u and t are cleared for the
  // product's accumulation.
  for (double *v : {w->u, w->t}) memset(v, 0, sizeof(double) * k);
  // With every state taking part the compact arrays would be copies of the whole ones: the
  // combination works on those (it writes x and P only after both inversions succeeded).
  if (k == n) return combine<kLeadingBlock>(k, N, b, x, P, w->W, w->M, w->u, w->t);
  gather_vector(x, w->ix, k, w->x);
  gather_vector(b, w->ix, k, w->b);
  gather_matrix(P, n, w->ix, k, w->P);
  gather_matrix(N, n, w->ix, k, w->N);
  const int info = combine<kLeadingBlock>(k, w->N, w->b, w->x, w->P, w->W, w->M, w->u, w->t);
  if (info) return info;
  scatter_vector(w->x, w->ix, k, x);
  scatter_matrix(w->P, w->ix, k, P, n);
  return 0;
}

}  // namespace

namespace orbilink::detail {
uint64_t filter_lsq_dropped_states() { return g_dropped_states.load(std::memory_order_relaxed); }

bool normal_equations(double *N, double *b, const double *H, const double *l, const double *Wt, int n, int m,
                      const char *mask, const int *wlo, const int *whi, const DesignSupport *support,
                      CompactNormals *compact) {
  if (!N || !b || !H || !l || !Wt || !mask || n < 1 || m < 1) return false;
  if (compact && !compact->ix) return false;
  // Per-epoch path: scratch from the fast table, the general table only as a fall-back. n ints
  // for the active list, or in the compact form (which lists the states in compact->ix) for the
  // map from state to compact row.
  auto own = orbilink::Scratch<int>::fast_or_general(static_cast<uint64_t>(n));
  if (!own) return false;
  int *ix = compact ? compact->ix : own.get();
  const int k = active_list(mask, n, ix);
  if (k == 0) return false;
  // With every state active the compact design, normal matrix and vector are the whole ones:
  // the products read H and write N and b directly. The compact form writes N and b as they are.
  const bool all = k == n;
  const bool by_support = support && support->count && support->pos && support->width > 0 && n <= 256;
  const uint64_t km = static_cast<uint64_t>(k) * m;
  const uint64_t nd = all ? km : (compact ? 2 * km : 2 * km + k + static_cast<uint64_t>(k) * k);
  const size_t sparse_bytes = orbilink::detail::sparse_products_work_bytes(k, m);
  const uint64_t nat =
      by_support && !compact ? (sizeof(int) * static_cast<uint64_t>(n) + sizeof(double) - 1) / sizeof(double) : 0;
  auto block = orbilink::Scratch<double>::fast_or_general(nd + nat + (sparse_bytes + sizeof(double) - 1) / sizeof(double));
  if (!block) return false;
  double *B = block.get(), *b_ = b, *N_ = N, *Hc = nullptr;
  const double *H_ = H;
  int *at = compact ? own.get() : reinterpret_cast<int *>(block.get() + nd);
  void *work = block.get() + nd + nat;
  if (!all) {
    Hc = B + km;
    H_ = Hc;
    if (!compact) {
      b_ = Hc + km;
      N_ = b_ + k;
    }
  }
  // The compact design is copied and its pattern found in one pass, from the supports when given
  // (false: the sparse products cannot serve, as they would find themselves).
  bool pattern = false, usable = true, whole = all;
  if (by_support) {
    for (int p = 0; p < n; p++) at[p] = -1;
    for (int a = 0; a < k; a++) at[ix[a]] = a;
    usable = support_pattern(k, m, H, n, at, *support, Hc, work);
    pattern = usable;
  } else if (!all) {
    usable = gather_design_pattern(k, m, H, n, ix, Hc, work);
    pattern = usable;
    whole = true;
  }
  const bool sparse = usable && sparse_weighted_products(k, m, H_, Wt, B, N_, work, wlo, whi, pattern, l, b_,
                                                        compact && compact->upper);
  if (!sparse) {
    // The general products read the whole compact design.
    if (!whole)
      for (int x = 0; x < m; x++)
        for (int a = 0; a < k; a++) Hc[a + static_cast<int64_t>(x) * k] = H[ix[a] + static_cast<int64_t>(x) * n];
    // With bounds they read the whole weight as well: a copy of its blocks, zero outside them.
    orbilink::Scratch<double> wz;
    const double *Wg = Wt;
    if (wlo && whi) {
      wz = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(m) * static_cast<uint64_t>(m));
      if (!wz) return false;
      for (int j = 0; j < m; j++) {
        double *wc = wz.get() + static_cast<int64_t>(j) * m;
        const double *tc = Wt + static_cast<int64_t>(j) * m;
        for (int x = 0; x < m; x++) wc[x] = x >= wlo[j] && x < whi[j] ? tc[x] : 0.0;
      }
      Wg = wz.get();
    }
    matmul("NN", k, m, m, 1.0, H_, Wg, 0.0, B);
    matmul("NN", k, 1, m, 1.0, B, l, 0.0, b_);
    matmul("NT", k, k, m, 1.0, B, H_, 0.0, N_);
  }
  if (compact) {
    compact->k = k;
    return true;
  }
  if (all) return true;
  scatter_vector(b_, ix, k, b);
  scatter_matrix(N_, ix, k, N, n);
  return true;
}

}  // namespace orbilink::detail

extern "C" {

int ata(double *N, double *b, const double *H, const double *l, const double *Wt, int n, int m,
        const char *mask) {
  orbilink::detail::normal_equations(N, b, H, l, Wt, n, m, mask);
  return 1;
}

int filter_lsq(double *x, double *P, const double *N, const double *b, int n, const char *mask,
               int id) {
  using orbilink::Scratch;
  using orbilink::Table;
  auto ix = Scratch<int>::adopt(imat(n, 1), Table::general);
  if (!ix) {
    fatalerr("memory allocation error in filter_lsq,id=%d,size=%d\n", id, 4 * n);
    return 1;
  }
  if (!x || !P || !N || !b || !mask) return 1;
  const int k = active_list(mask, n, ix.get());
  if (k == 0) return 1;
  const bool all = k == n;
  auto general = [](int rows, int cols) { return Scratch<double>::adopt(mat(rows, cols), Table::general); };
  Scratch<double> N_, b_, x_, P_;
  if (!all) {
    N_ = general(k, k);
    b_ = general(k, 1);
    x_ = general(k, 1);
    P_ = general(k, k);
  }
  auto W = general(k, k), M = general(k, k), u = general(k, 1), t = general(k, 1);
  if ((!all && (!N_ || !b_ || !x_ || !P_)) || !W || !M || !u || !t) {
    fatalerr("memory allocation error in filter_lsq,id=%d\n", id);
    return 1;
  }
  int info;
  if (all) {
    info = combine(k, N, b, x, P, W.get(), M.get(), u.get(), t.get());
  } else {
    gather_vector(x, ix.get(), k, x_.get());
    gather_vector(b, ix.get(), k, b_.get());
    gather_matrix(P, n, ix.get(), k, P_.get());
    gather_matrix(N, n, ix.get(), k, N_.get());
    info = combine(k, N_.get(), b_.get(), x_.get(), P_.get(), W.get(), M.get(), u.get(), t.get());
    if (info == 0) {
      scatter_vector(x_.get(), ix.get(), k, x);
      scatter_matrix(P_.get(), ix.get(), k, P, n);
    }
  }
  return info ? 1 : 0;
}

int filter_lsq_fast(FilterLsqWork *work, void *, void *, double *x, double *P, const double *N,
                    const double *b, int n, char *mask, int id) {
  return filter_lsq_in_record<FILTER_LSQ_FAST_MAXK, true>(work, x, P, N, b, n, mask, id, "filter_lsq_fast",
      "INFO[%s] filter_lsq_fast,id=%d,out info,maxk=%d,curk=%d\r\n");
}

int filter_lsq_FUSIONFTR(FilterLsqWorkFusion *work, void *, void *, double *x, double *P,
                         const double *N, const double *b, int n, char *mask, int id) {
  // A null work record is refused like in the smaller form instead of being written through.
  return filter_lsq_in_record<FILTER_LSQ_FUSION_MAXK, false>(work, x, P, N, b, n, mask, id,
      "filter_lsq_FUSIONFTR",
      "INFO[%s] filter_lsq_FUSIONFTR,id=%d,out info,maxk=%d,curk=%d\r\n\r\n");
}

double baselinedh_ex(const double *r1, const double *r2) {
  double p1[3], p2[3];
  ecef2pos(r1, p1);
  ecef2pos(r2, p2);
  return p1[2] - p2[2];
}

}  // extern "C"
