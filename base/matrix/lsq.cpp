/*
 * Solves least squares problems through the normal equations and applies Kalman measurement
 * updates to a state vector and its covariance. The updates over chosen states list the active
 * indices, gather compact copies of x and P, compute the result in separate arrays and scatter it
 * back only on success. Two of them share the dense kernel filter_core through update_selected,
 * while filter_eee carries out the same algebra on a list of non-zero design entries. Work arrays
 * are held by Scratch objects, so the early returns need no clean-up code. The row-major pair at
 * the end uses its own product and inversion calls.
 */
#include "base/matrix/lsq.h"

#include <math.h>

#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/matrix/matrix_lanes.hpp"
#include "base/platform/platform.h"
#include "base/matrix/scratch.hpp"

namespace {

using orbilink::Scratch;
using orbilink::Table;

using Mat = Scratch<double>;

// A general-table array from mat (its message on failure); empty, without a call, when a
// dimension is below 1.
Mat general_mat(int n, int m) { return Mat::adopt(n >= 1 && m >= 1 ? mat(n, m) : nullptr, Table::general); }
Mat general_zeros(int n, int m) { return Mat::adopt(n >= 1 && m >= 1 ? zeros(n, m) : nullptr, Table::general); }
Mat general_eye(int n) { return Mat::adopt(n >= 1 ? eye(n) : nullptr, Table::general); }

// True when every array that the dimensions ask for is there.
bool have(const Mat &a, int n, int m) { return a || n < 1 || m < 1; }

// Column-major offset. The column is widened before the multiplication, so that a large matrix
// does not overflow int: (1, 3) with 4 rows gives 1 + 3*4 = 13.
int64_t at(int i, int j, int rows) { return i + static_cast<int64_t>(j) * rows; }

// Q = A*A^T for A n x m, formed on the upper triangle with a zero test on each element of A and
// mirrored into the lower one.
void normal_matrix(const double *A, int n, int m, double *Q) {
  for (int i = 0; i < n; ++i) {
    double *qi = Q + at(0, i, n);
    for (int k = 0; k <= i; ++k) qi[k] = 0.0;
    for (int j = 0; j < m; ++j) {
      const double *aj = A + at(0, j, n);
      double aij = aj[i];
      if (aij == 0.0) continue;
      orbilink::detail::axpy(i + 1, aij, aj, qi);
    }
    // Row i of the earlier columns can be filled now because those columns are finished: a later
    // pass clears and sums only rows 0..i of its own column.
    for (int k = 0; k < i; ++k) Q[at(i, k, n)] = qi[k];
  }
}

// A pointer may be null when its dimension is zero. H is needed only when there are both states
// and measurements.
bool core_args_ok(const double *x, const double *P, const double *H, const double *v,
                  const double *R, int n, int m) {
  if (n < 0 || m < 0) return false;
  if (n > 0 && (!x || !P)) return false;
  if (m > 0 && (!v || !R)) return false;
  return !(n > 0 && m > 0 && !H);
}

// Index list (from imat) of the states i with take(i), in increasing order, and their count;
// false when the list cannot be had. No list for n < 1.
template <typename Take>
bool select_states(int n, Take take, Scratch<int> *ix, int *k) {
  *k = 0;
  // An empty state vector is a success with k = 0 and an empty list, not a failure.
  if (n < 1) return true;
  *ix = Scratch<int>::adopt(imat(n, 1), Table::general);
  if (!*ix) return false;
  for (int i = 0; i < n; ++i)
    if (take(i)) (*ix)[(*k)++] = i;
  return true;
}

// Compact copies of x and P over the states ix[0..k-1].
void gather(const double *x, const double *P, int n, const int *ix, int k, double *xc, double *Pc) {
  // With n = 4 and ix = {1, 3}, k is 2 and Pc(0, 1), at offset 2, comes from P(1, 3), at offset
  // 13.
  for (int a = 0; a < k; ++a) {
    xc[a] = x[ix[a]];
    for (int b = 0; b < k; ++b) Pc[at(a, b, k)] = P[at(ix[a], ix[b], n)];
  }
}

// Inverse of gather. Covariances between a selected and an unselected state are not written, so
// they keep their values from before the update.
void scatter(double *x, double *P, int n, const int *ix, int k, const double *xc, const double *Pc) {
  for (int a = 0; a < k; ++a) {
    x[ix[a]] = xc[a];
    for (int b = 0; b < k; ++b) P[at(ix[a], ix[b], n)] = Pc[at(a, b, k)];
  }
}

// filter_core over the states ix[0..k-1] of x, P, H; written back on success.
int update_selected(double *x, double *P, const double *H, const double *v, const double *R, int n,
                    int m, const int *ix, int k) {
  Mat xc = general_mat(k, 1), Pc = general_mat(k, k), Hc = general_mat(k, m);
  Mat xp = general_mat(k, 1), Pp = general_mat(k, k);
  if (!have(xc, k, 1) || !have(Pc, k, k) || !have(Hc, k, m) || !have(xp, k, 1) || !have(Pp, k, k))
    return 1;
  gather(x, P, n, ix, k, xc.get(), Pc.get());
  for (int j = 0; j < m; ++j)
    for (int a = 0; a < k; ++a) Hc[at(a, j, k)] = H[at(ix[a], j, n)];
  // filter_core still reads its inputs while writing its outputs, hence the separate xp and Pp.
  // With k = 0 it still inverts R, so the call can fail although no state is selected.
  int info = filter_core(xc.get(), Pc.get(), Hc.get(), v, R, k, m, xp.get(), Pp.get());
  if (info == 0) scatter(x, P, n, ix, k, xp.get(), Pp.get());
  return info;
}

// States that take part by flag: exactly 1.
bool flagged_states(const int *flags, int n, Scratch<int> *ix, int *k) {
  return select_states(n, [flags](int i) { return flags[i] == 1; }, ix, k);
}

constexpr double kSparseZero = 1e-12;  // design entries of this magnitude or less count as zero

// The non-zero entries of H over the active states, by state and then measurement.
Scratch<nvxlib_design_entry> design_entries(const double *H, int n, int m, const int *ix, int k,
                                            int *count, bool *ok) {
  // The first pass only counts, so the list is allocated at its exact size. Both passes must apply
  // the same threshold, or the second would write past the end or leave entries unset.
  int c = 0;
  for (int a = 0; a < k; ++a)
    for (int j = 0; j < m; ++j) c += fabs(H[at(ix[a], j, n)]) > kSparseZero;
  auto list = Scratch<nvxlib_design_entry>::from(Table::general, static_cast<uint64_t>(c));
  *ok = c == 0 || list;
  *count = 0;
  if (!*ok) return list;
  for (int a = 0; a < k; ++a)
    for (int j = 0; j < m; ++j) {
      double h = H[at(ix[a], j, n)];
      if (fabs(h) > kSparseZero) list[(*count)++] = nvxlib_design_entry{a, j, h};
    }
  return list;
}

}  // namespace

extern "C" {

// A is the transposed design matrix, so n counts unknowns and m measurements. The pointers are
// checked after n, so an empty problem returns 0 even with null arrays.
int lsq(const double *A, const double *y, int n, int m, double *x, double *Q) {
  if (m < n) return -1;
  if (n < 1) return 0;
  if (!A || !y || !x || !Q) return -1;
  Mat Ay = general_mat(n, 1);
  if (!Ay) return -1;
  matmul("NN", n, 1, m, 1.0, A, y, 0.0, Ay.get());
  normal_matrix(A, n, m, Q);
  // Q enters as A*A^T and leaves as its inverse, which the next product then applies to A*y.
  int info = matinv_sym_fast(Q, n);
  if (info == 0) matmul("NN", n, 1, n, 1.0, Q, Ay.get(), 0.0, x);
  return info;
}

int filter_core(const double *x, const double *P, const double *H, const double *v, const double *R,
                int n, int m, double *xp, double *Pp) {
  if (!core_args_ok(x, P, H, v, R, n, m) || (n > 0 && (!xp || !Pp))) return 1;
  Mat F = general_mat(n, m), K = general_mat(n, m), Q = general_mat(m, m), I = general_eye(n);
  if (!have(F, n, m) || !have(K, n, m) || !have(Q, m, m) || !have(I, n, n)) return 1;
  matcpy(Q.get(), R, m, m);
  matcpy(xp, x, n, 1);
  matmul("NN", n, m, n, 1.0, P, H, 0.0, F.get());
  matmul("TN", m, m, n, 1.0, H, F.get(), 1.0, Q.get());
  // This test must stay ahead of the gain, which is built from the inverse that replaces Q.
  if (matinv_sym_fast(Q.get(), m) != 0) return 1;
  matmul("NN", n, m, m, 1.0, F.get(), Q.get(), 0.0, K.get());
  matmul("NN", n, 1, m, 1.0, K.get(), v, 1.0, xp);
  matmul("NT", n, n, m, -1.0, K.get(), H, 1.0, I.get());
  matmul("NN", n, n, n, 1.0, I.get(), P, 0.0, Pp);
  return 0;
}

int filter(double *x, double *P, const double *H, const double *v, const double *R, int n, int m) {
  if (!core_args_ok(x, P, H, v, R, n, m)) return 1;
  Scratch<int> ix;
  int k = 0;
  // A value of exactly 0.0 marks a state as unused, whatever its variance. A not-a-number variance
  // fails the comparison and also leaves the state out.
  auto active = [x, P, n](int i) { return x[i] != 0.0 && P[at(i, i, n)] > 0.0; };
  if (!select_states(n, active, &ix, &k)) return 1;
  return update_selected(x, P, H, v, R, n, m, ix.get(), k);
}

int filter_dsp(double *x, double *P, const double *H, const double *v, const double *R, int n, int m,
               const int *flags) {
  if (!core_args_ok(x, P, H, v, R, n, m) || (n > 0 && !flags)) return 1;
  Scratch<int> ix;
  int k = 0;
  if (!flagged_states(flags, n, &ix, &k)) return 1;
  return update_selected(x, P, H, v, R, n, m, ix.get(), k);
}

int filter_ee(double *x, double *P, const double *H, const double *v, const double *R, int n, int m) {
  if (!core_args_ok(x, P, H, v, R, n, m)) return 1;
  Mat xp = general_mat(n, 1), Pp = general_mat(n, n);
  if (!have(xp, n, 1) || !have(Pp, n, n)) return 1;
  // The results go to temporaries, so a failed update leaves x and P as they were.
  int info = filter_core(x, P, H, v, R, n, m, xp.get(), Pp.get());
  if (info == 0) {
    matcpy(x, xp.get(), n, 1);
    matcpy(P, Pp.get(), n, n);
  }
  return info;
}

int filter_eee(double *x, double *P, const double *H, const double *v, const double *R, int n, int m,
               const int *flags) {
  if (!core_args_ok(x, P, H, v, R, n, m) || (n > 0 && !flags)) return 1;
  // 1. Active states and their compact copies.
  Scratch<int> ix;
  int k = 0;
  if (!flagged_states(flags, n, &ix, &k)) return 1;
  Mat xc = general_mat(k, 1), Pc = general_mat(k, k);
  if (!have(xc, k, 1) || !have(Pc, k, k)) return 1;
  gather(x, P, n, ix.get(), k, xc.get(), Pc.get());
  // 2. Triplets of the non-zero design entries.
  int count = 0;
  bool ok = false;
  auto list = design_entries(H, n, m, ix.get(), k, &count, &ok);
  if (!ok) return 1;
  const nvxlib_design_entry *e = list.get();
  // 3. F = P_*H_ from the triplets.
  Mat F = general_zeros(k, m), Q = general_mat(m, m);
  if (!have(F, k, m) || !have(Q, m, m)) return 1;
  // Each triplet adds a multiple of one covariance column to one column of F: state 2, measurement
  // 0, value 0.5 adds half of column 2 of Pc to column 0.
  for (int t = 0; t < count; ++t) {
    double *fj = F.get() + at(0, e[t].meas, k);
    const double *pa = Pc.get() + at(0, e[t].state, k);
    orbilink::detail::axpy(k, e[t].value, pa, fj);
  }
  // 4. Q = R + H_^T*F on the lower triangle, each new value mirrored.
  matcpy(Q.get(), R, m, m);
  for (int t = 0; t < count; ++t) {
    int j = e[t].meas;
    // F must be complete before this loop. The running sum lives at (j, l) with l <= j, so it
    // starts from the lower triangle of R; the upper element is just a copy of it.
    for (int l = 0; l <= j; ++l) {
      double &q = Q[at(j, l, m)];
      q += F[at(e[t].state, l, k)] * e[t].value;
      Q[at(l, j, m)] = q;
    }
  }
  // 5. Inversion of the innovation covariance.
  if (matinv_sym_fast(Q.get(), m) != 0) return 1;
  // 6. Gain, state and I - K*H^T from the triplets.
  Mat K = general_mat(k, m), xp = general_mat(k, 1), I = general_eye(k), Pp = general_zeros(k, k);
  if (!have(K, k, m) || !have(xp, k, 1) || !have(I, k, k) || !have(Pp, k, k)) return 1;
  matmul("NN", k, m, m, 1.0, F.get(), Q.get(), 0.0, K.get());
  matcpy(xp.get(), xc.get(), k, 1);
  matmul("NN", k, 1, m, 1.0, K.get(), v, 1.0, xp.get());
  // Subtracts K*H^T column by column: an entry for state s and measurement j takes value times
  // column j of K from column s of I.
  for (int t = 0; t < count; ++t) {
    double *ia = I.get() + at(0, e[t].state, k);
    const double *kj = K.get() + at(0, e[t].meas, k);
    orbilink::detail::axpy(k, -e[t].value, kj, ia);
  }
  // 7. Pp = I*P_ on the upper triangle, mirrored; scattered back.
  for (int c = 0; c < k; ++c) {
    double *pc = Pp.get() + at(0, c, k);
    for (int b = 0; b < k; ++b) {
      double pbc = Pc[at(b, c, k)];
      if (pbc == 0.0) continue;
      const double *ib = I.get() + at(0, b, k);
      orbilink::detail::axpy(c + 1, pbc, ib, pc);
    }
    for (int l = 0; l < c; ++l) Pp[at(c, l, k)] = pc[l];
  }
  // The caller's x and P are first written here, so each earlier return leaves them unchanged.
  scatter(x, P, n, ix.get(), k, xp.get(), Pp.get());
  return 0;
}

int smoother(const double *xf, const double *Qf, const double *xb, const double *Qb, int n,
             double *xs, double *Qs) {
  if (n < 1) return 0;
  if (!xf || !Qf || !xb || !Qb || !xs || !Qs) return -1;
  Mat invQf = general_mat(n, n), invQb = general_mat(n, n), w = general_mat(n, 1);
  if (!invQf || !invQb || !w) return -1;
  matcpy(invQf.get(), Qf, n, n);
  matcpy(invQb.get(), Qb, n, n);
  if (matinv(invQf.get(), n) != 0 || matinv(invQb.get(), n) != 0) return -1;
  // Weights each solution by its inverse covariance. For n = 1 with xf = 10, Qf = 4, xb = 20, Qb =
  // 1, the sum is 1.25, Qs becomes 0.8, w is 2.5 + 20 = 22.5 and xs is 18. Since xf and xb are
  // read after Qs is filled, they must not overlap it.
  for (int64_t i = 0; i < static_cast<int64_t>(n) * n; ++i) Qs[i] = invQf[i] + invQb[i];
  if (matinv(Qs, n) != 0) return -1;
  matmul("NN", n, 1, n, 1.0, invQf.get(), xf, 0.0, w.get());
  matmul("NN", n, 1, n, 1.0, invQb.get(), xb, 1.0, w.get());
  matmul("NN", n, 1, n, 1.0, Qs, w.get(), 0.0, xs);
  return 0;
}

void matfprint(const double *A, int n, int m, int width, int precision, FILE *fp) {
  if (!fp || n <= 0 || (m > 0 && !A)) return;
  // The values 1, 2, 3, 4 as a 2 x 2 matrix print 1 and 3 on the first line, because storage is by
  // column.
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) fprintf(fp, "%c%*.*f", j == 0 ? ' ' : ',', width, precision, A[at(i, j, n)]);
    fprintf(fp, "%c\n", i < n - 1 ? ';' : ' ');
  }
}

void matprint(const double *A, int n, int m, int width, int precision) {
  matfprint(A, n, m, width, precision, stdout);
}

int nvxlib_lsq(const double *A, const double *w, const double *y, int m, int n, double *x, double *Q) {
  if (m < n) return -1;
  if (m < 1 || n < 1 || !A || !y || !x) return -1;
  uint64_t mn = static_cast<uint64_t>(m) * static_cast<uint64_t>(n);
  // 1. Rows scaled by the square roots of the weights.
  Mat Aw, yw;
  const double *Au = A, *yu = y;
  if (w) {
    Aw = Mat::from(Table::general, mn);
    yw = Mat::from(Table::general, static_cast<uint64_t>(m));
    if (!Aw || !yw) return -1;
    // Scaling both A and y by the root puts the full weight into the products: for w = 4 the row
    // and its y are doubled, and each product of two gains a factor of 4.
    for (int i = 0; i < m; ++i) {
      double s = sqrt(w[i]);
      yw[i] = y[i] * s;
      for (int j = 0; j < n; ++j) Aw[static_cast<int64_t>(i) * n + j] = A[static_cast<int64_t>(i) * n + j] * s;
    }
    Au = Aw.get();
    yu = yw.get();
  }
  // 2. Normal equations, in Q when given.
  Mat own, r = Mat::from(Table::general, static_cast<uint64_t>(n));
  // The normal matrix is built and inverted directly in the caller's Q. Without one, a private
  // array serves, and its failed allocation shows up as a null N in the check below.
  double *N = Q;
  if (!N) {
    own = Mat::from(Table::general, static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
    N = own.get();
  }
  if (!N || !r) return -1;
  nvxlib_matmul_d("TN", n, m, 1, 1.0, Au, yu, 0.0, r.get());
  nvxlib_matmul_d("TN", n, m, n, 1.0, Au, Au, 0.0, N);
  // 3. Solution.
  int info = nvxlib_matinv(N, n);
  if (info == 0) nvxlib_matmul_d("NN", n, n, 1, 1.0, N, r.get(), 0.0, x);
  return info;
}

// Q is the inverse normal matrix as nvxlib_lsq returns it for the same A and w. Success is 1 here,
// not 0.
int nvxlib_lsq_rescov(const double *A, const double *w, int m, int n, const double *Q, double *out) {
  if (m < 1 || n < 1 || !A || !Q || !out) return -1;
  Mat S = Mat::from(Table::general, static_cast<uint64_t>(m) * static_cast<uint64_t>(n));
  Mat T = Mat::from(Table::general, static_cast<uint64_t>(m) * static_cast<uint64_t>(m));
  if (!S || !T) return -1;
  nvxlib_matmul_d("NN", m, n, n, 1.0, A, Q, 0.0, S.get());
  nvxlib_matmul_d("NT", m, n, m, 1.0, S.get(), A, 0.0, T.get());
  // Only the diagonal of the m x m product is used. For two unweighted rows of a single 1, Q is
  // 0.5 and each out[j] is 1 - 0.5 = 0.5.
  for (int j = 0; j < m; ++j) out[j] = (w ? 1.0 / w[j] : 1.0) - T[static_cast<int64_t>(j) * m + j];
  return 1;
}

}  // extern "C"
