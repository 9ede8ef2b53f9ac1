// Weighted least squares and the robust-reweighting helpers.
#include "estimation/robust_lsq.h"
#include "estimation/lsq_small.hpp"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "base/matrix/matrix.h"
#include "base/matrix/scratch.hpp"

namespace {

// Solves weighted least squares for n unknowns and m measurements, with the column-major design A
// holding one column per measurement. Each solver checks its arguments, packs them into a Problem
// and an Outputs, and picks where the work lives: stack, one scratch block or an LsqFastBuffer.
// All of them then run `adjust`, which forms the normal matrix in Q, inverts it there, and derives
// the state, residuals and statistics. Solvers return 0 on success, -1 for refused arguments or no
// work memory, 1 when m < n, and otherwise the inversion's code. The remaining functions compute
// reweighting factors, medians, sort orders and scaled matrices.
constexpr double kNoRedundancy = 100000.0;  // variance of unit weight without redundancy
constexpr double kIggFloor = 0.0011111;

// Decides which weight source is read: none reads neither P nor w, vector reads w, and matrix the
// full m x m P. With diagonal the normal equations use only P's diagonal, while `weighted_square`
// still sums over the whole of P.
enum class Weights { none, matrix, diagonal, vector };

// What distinguishes the four solvers.
struct Problem {
  const double *A, *P, *w, *y;
  int n, m;
  Weights weights;
  // Changes the sums only where the weighted design is not finite: zero times infinity would
  // otherwise put a NaN into N.
  bool skip_zero_design;  // skip A(i,j) == 0 while forming the normal matrix
  const double *prior;    // 3 x 3 prior block or null
  // Also makes `adjust` write Nc and Ay and divide by m - 3 for s0.
  bool constrained;       // add lambda to N(i,i), i >= 3
  double lambda;
};

// x and Q are required; s0, rms and v may be null. Nc and Ay are touched only for a constrained
// problem.
struct Outputs {
  double *x, *Q, *s0, *rms, *v, *Nc, *Ay;
};

// Work areas: Ay (n), AP (n x m), v (m), Ax (m).
struct Work {
  double *Ay, *AP, *v, *Ax;
};

void weighted_design(const Problem &p, double *AP) {
  const size_t nm = static_cast<size_t>(p.n) * p.m;
  switch (p.weights) {
    case Weights::none:
      memcpy(AP, p.A, nm * sizeof(double));
      break;
    case Weights::matrix:
      matmul("NN", p.n, p.m, p.m, 1.0, p.A, p.P, 0.0, AP);
      break;
    case Weights::diagonal:
    case Weights::vector:
      for (int j = 0; j < p.m; j++) {
        // P's diagonal element j sits at j + j * m, so for m = 3 the weights are elements 0, 4 and
        // 8.
        const double s = p.weights == Weights::vector ? p.w[j] : p.P[j + static_cast<size_t>(j) * p.m];
        const double *a = p.A + static_cast<size_t>(j) * p.n;
        double *o = AP + static_cast<size_t>(j) * p.n;
        for (int i = 0; i < p.n; i++) o[i] = s * a[i];
      }
      break;
  }
}

// N = AP A' on one triangle, each sum written to both mirror positions.
void normal_matrix(const Problem &p, const double *AP, double *N) {
  const int n = p.n;
  memset(N, 0, static_cast<size_t>(n) * n * sizeof(double));
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < p.m; j++) {
      const double a = p.A[i + static_cast<size_t>(j) * n];
      if (p.skip_zero_design && a == 0.0) continue;
      const double *ap = AP + static_cast<size_t>(j) * n;
      // Column i of the upper triangle. With unit weights and design columns (1,2) and (1,3),
      // N(0,1) becomes 1*2 + 1*3 = 5 and N(1,1) becomes 4 + 9 = 13.
      for (int k = 0; k <= i; k++) N[k + static_cast<size_t>(i) * n] += ap[k] * a;
    }
    // Copying the finished sums makes N exactly symmetric, whatever the rounding.
    for (int k = 0; k < i; k++) N[i + static_cast<size_t>(k) * n] = N[k + static_cast<size_t>(i) * n];
  }
}

// Adds the inverse of the prior block to the top-left 3 x 3 of N; a singular block is ignored.
void add_prior(const double *prior, double *N, int n) {
  // The negated comparison also turns away a NaN in the first element.
  if (!prior || !(prior[0] > 0.0) || n < 3) return;
  // Inverted in a copy, since the caller's prior is const and `matinv_sym` works in place.
  double inv[9];
  memcpy(inv, prior, sizeof(inv));
  if (matinv_sym(inv, 3) != 0) return;
  for (int c = 0; c < 3; c++) {
    for (int r = 0; r < 3; r++) N[r + static_cast<size_t>(c) * n] += inv[r + 3 * c];
  }
}

// v' P v with the whole matrix, sum w v^2, or v'v without weights.
double weighted_square(const Problem &p, const double *v) {
  double s = 0.0;
  switch (p.weights) {
    case Weights::none:
      for (int j = 0; j < p.m; j++) s += v[j] * v[j];
      break;
    case Weights::vector:
      for (int j = 0; j < p.m; j++) s += p.w[j] * v[j] * v[j];
      break;
    case Weights::matrix:
    case Weights::diagonal:
      for (int c = 0; c < p.m; c++) {
        const double *col = p.P + static_cast<size_t>(c) * p.m;
        double t = 0.0;
        for (int r = 0; r < p.m; r++) t += v[r] * col[r];
        s += t * v[c];
      }
      break;
  }
  return s;
}

// The adjustment itself: steps shared by all four solvers.
int adjust(const Problem &p, const Outputs &o, const Work &w) {
  const int n = p.n, m = p.m;
  weighted_design(p, w.AP);
  matmul("NN", n, 1, m, 1.0, w.AP, p.y, 0.0, w.Ay);
  // Q serves as the normal matrix until the inversion below.
  normal_matrix(p, w.AP, o.Q);
  add_prior(p.prior, o.Q, n);
  if (p.constrained) {
    // Must come before the inversion, which overwrites Q. Nc receives lambda as well, so it ends
    // up as the constrained normal matrix, not its inverse.
    matcpy(o.Nc, o.Q, n, n);
    // The first three unknowns stay unconstrained. For n = 5 lambda goes to elements 18 and 24;
    // for n = 3 nothing is added.
    for (int i = 3; i < n; i++) {
      o.Q[i + static_cast<size_t>(i) * n] += p.lambda;
      o.Nc[i + static_cast<size_t>(i) * n] += p.lambda;
    }
    memcpy(o.Ay, w.Ay, static_cast<size_t>(n) * sizeof(double));
  }
  // On failure x, v, s0 and rms are left unwritten, but Q has already been overwritten, and so
  // have Nc and Ay in a constrained problem.
  const int info = matinv_sym(o.Q, n);
  if (info) return info;

  // x is written before A and y are read again for the residuals, so it must not overlap either of
  // them.
  matmul("NN", n, 1, n, 1.0, o.Q, w.Ay, 0.0, o.x);
  matmul("TN", m, 1, n, 1.0, p.A, o.x, 0.0, w.Ax);
  double vv = 0.0;
  for (int j = 0; j < m; j++) {
    w.v[j] = p.y[j] - w.Ax[j];
    vv += w.v[j] * w.v[j];
  }
  const double vpv = weighted_square(p, w.v);
  if (o.v) memcpy(o.v, w.v, static_cast<size_t>(m) * sizeof(double));
  if (o.s0) {
    // The constrained form counts only the three free unknowns: m = 8 and n = 5 divide by 5, where
    // the plain form divides by 3. Q itself is not scaled by s0.
    if (p.constrained) *o.s0 = m > 3 ? vpv / (m - 3) : kNoRedundancy;
    else *o.s0 = m <= n ? kNoRedundancy : vpv / (m - n);
  }
  // Unweighted, and divided by m rather than by the redundancy.
  if (o.rms) *o.rms = sqrt(vv / m);
  return 0;
}

Weights weights_of(const double *P, int diag) {
  // A null P means unit weights whatever diag says; only diag == 1 selects the diagonal form.
  if (!P) return Weights::none;
  return diag == 1 ? Weights::diagonal : Weights::matrix;
}

// Scratch of the allocating solvers: one block (Ay, AP, v, Ax) from the fast table first.
int adjust_with_scratch(const Problem &p, const Outputs &o) {
  // Widened before multiplying so that n * m cannot overflow int.
  const uint64_t n = static_cast<uint64_t>(p.n), m = static_cast<uint64_t>(p.m);
  auto block = orbilink::Scratch<double>::fast_or_general(n + n * m + 2 * m);
  if (!block) return -1;
  const Work w{block.get(), block.get() + n, block.get() + n + n * m, block.get() + n + n * m + m};
  return adjust(p, o, w);
}

// The work on the stack when the problem fits kLsqSmallWork, else through `larger`.
int adjust_small_or(const Problem &p, const Outputs &o, int (*larger)(const Problem &, const Outputs &)) {
  const int64_t n = p.n, m = p.m;
  // The limit is inclusive: n = 8, m = 100 needs 8 + 800 + 200 = 1008 doubles and stays on the
  // stack, while n = 10, m = 90 needs 1090 and goes to `larger`.
  if (n + n * m + 2 * m > orbilink::kLsqSmallWork) return larger(p, o);
  // The adjustment writes every element of its work before it reads it.
  double work[orbilink::kLsqSmallWork];
  return adjust(p, o, Work{work, work + n, work + n + n * m, work + n + n * m + m});
}

// The fast solvers' work record around one adjustment.
int adjust_with_buffer(const Problem &p, const Outputs &o) {
  LsqFastBuffer buf;
  // A failed init has already released whatever it obtained, so there is nothing to end here.
  if (!initLsqFastBuffer(&buf, p.n, p.m)) return -1;
  // The code is held back so that the buffer is released after a failed inversion too.
  const int info = adjust(p, o, Work{buf.Ay, buf.AP, buf.v, buf.Ax});
  endLsqFastBuffer(&buf);
  return info;
}

bool refused(const double *A, const double *y, int n, int m, const double *x, const double *Q) {
  return !A || !y || !x || !Q || n < 1 || m < 1;
}

}  // namespace

namespace orbilink::detail {

// Sets `fast` to tell which allocator owns the block; the flag must be kept with the pointer and
// handed to `free_fast_or_general`. Returns null for a dimension below 1.
double *zeros_fast_or_general(int rows, int cols, uint8_t *fast) {
  *fast = 1;
  if (double *p = zeros_fast(rows, cols)) return p;
  *fast = 0;
  return rows < 1 || cols < 1 ? nullptr : zeros(rows, cols);
}

void free_fast_or_general(double *p, uint8_t fast) {
  if (p) (fast ? nvxlib_get_allocator_fast() : nvxlib_get_allocator())->free(p);
}

}  // namespace orbilink::detail

extern "C" {

int initLsqFastBuffer(LsqFastBuffer *b, int n, int m) {
  using orbilink::detail::zeros_fast_or_general;
  if (!b) return 0;
  // Old contents are discarded without being freed, so b must not hold live blocks on entry.
  memset(b, 0, sizeof(*b));
  b->Ay = zeros_fast_or_general(n, 1, &b->Ay_fast);
  b->AP = zeros_fast_or_general(n, m, &b->AP_fast);
  b->v = zeros_fast_or_general(m, 1, &b->v_fast);
  b->Ax = zeros_fast_or_general(m, 1, &b->Ax_fast);
  b->wv = zeros_fast_or_general(1, m, &b->wv_fast);
  // All five allocations are attempted before this test; the cleanup skips the null ones.
  if (b->Ay && b->AP && b->v && b->Ax && b->wv) return 1;
  endLsqFastBuffer(b);
  return 0;
}

int endLsqFastBuffer(LsqFastBuffer *b) {
  using orbilink::detail::free_fast_or_general;
  if (!b) return 0;
  free_fast_or_general(b->Ay, b->Ay_fast);
  free_fast_or_general(b->AP, b->AP_fast);
  free_fast_or_general(b->v, b->v_fast);
  free_fast_or_general(b->Ax, b->Ax_fast);
  free_fast_or_general(b->wv, b->wv_fast);
  // Clears the pointers, so a second call finds only nulls and frees nothing.
  memset(b, 0, sizeof(*b));
  return 1;
}

int lsq_p(const double *A, const double *P, const double *y, int n, int m, double *x, double *Q,
          double *s0, double *rms, double *v, int diag, const double *prior) {
  if (refused(A, y, n, m, x, Q)) return -1;
  if (m < n) return 1;
  const Problem p{A, P, nullptr, y, n, m, weights_of(P, diag), true, prior, false, 0.0};
  return adjust_small_or(p, Outputs{x, Q, s0, rms, v, nullptr, nullptr}, adjust_with_scratch);
}

// Differs from `lsq_p` in taking no prior and in using the buffer for every size, never the stack.
int lsq_p_fast(const double *A, const double *P, const double *y, int n, int m, double *x,
               double *Q, double *s0, double *rms, double *v, int diag) {
  if (refused(A, y, n, m, x, Q)) return -1;
  if (m < n) return 1;
  const Problem p{A, P, nullptr, y, n, m, weights_of(P, diag), true, nullptr, false, 0.0};
  return adjust_with_buffer(p, Outputs{x, Q, s0, rms, v, nullptr, nullptr});
}

int lsq_p_fast_spt(const double *A, const double *w, const double *y, int n, int m, double *x,
                   double *Q, double *s0, double *rms, double *v, const double *prior) {
  if (refused(A, y, n, m, x, Q)) return -1;
  if (m < n) return 1;
  const Problem p{A, nullptr, w, y, n, m, w ? Weights::vector : Weights::none, false, prior, false, 0.0};
  return adjust_with_buffer(p, Outputs{x, Q, s0, rms, v, nullptr, nullptr});
}

}  // extern "C"

namespace orbilink {

int lsq_small(const double *A, const double *w, const double *y, int n, int m, double *x, double *Q, double *s0,
              double *rms, double *v, const double *prior) {
  if (refused(A, y, n, m, x, Q)) return -1;
  if (m < n) return 1;
  // Must stay the same Problem as in `lsq_p_fast_spt`, or the two stop giving equal results.
  const Problem p{A, nullptr, w, y, n, m, w ? Weights::vector : Weights::none, false, prior, false, 0.0};
  return adjust_small_or(p, Outputs{x, Q, s0, rms, v, nullptr, nullptr}, adjust_with_buffer);
}

}  // namespace orbilink

extern "C" {

int lsq_p_constr(const double *A, const double *P, const double *y, int n, int m, double *x,
                 double *Q, double *s0, double lambda, double *rms, double *v, int diag,
                 double *Nc, double *Ay) {
  // P is mandatory here, unlike in `lsq_p`, and Nc and Ay are checked because `adjust` writes them
  // without a null test.
  if (refused(A, y, n, m, x, Q) || !P || !Nc || !Ay) return -1;
  if (m < n) return 1;
  const Problem p{A, P, nullptr, y, n, m, weights_of(P, diag), true, nullptr, true, lambda};
  return adjust_small_or(p, Outputs{x, Q, s0, rms, v, Nc, Ay}, adjust_with_scratch);
}

// Weight factor for a residual: 1 up to k0, falling to 0 at k1. With k0 = 1, k1 = 3 and residual
// 2, r is 0.5 and the factor 0.25 * 1 / 2 = 0.125. A NaN residual fails both tests and returns
// NaN.
double getpxsy(int floor, double residual, double k0, double k1) {
  const double t = fabs(residual);
  if (t <= k0) return 1.0;
  if (t > k1) return floor ? kIggFloor : 0.0;
  const double r = (k1 - t) / (k1 - k0);
  const double f = r * r * k0 / t;
  // With the same limits, residual 2.9 gives about 0.00086, which a non-zero floor raises to
  // kIggFloor.
  return floor && f < kIggFloor ? kIggFloor : f;
}

int cmparr(const void *a, const void *b) {
  const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Sorts a copy, leaving the input order intact. The failure value -1.0 can be told from a median
// only when the values are non-negative.
double getmedian(int n, const double *values) {
  if (n < 1 || !values) return -1.0;
  auto copy = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
  if (!copy) return -1.0;
  memcpy(copy.get(), values, static_cast<size_t>(n) * sizeof(double));
  qsort(copy.get(), static_cast<size_t>(n), sizeof(double), cmparr);
  // n = 5 takes sorted element 2; n = 4 averages elements 1 and 2.
  return n % 2 ? copy[n / 2] : 0.5 * (copy[n / 2 - 1] + copy[n / 2]);
}

// Fills idx with the positions of values in sorted order; values itself is not rearranged. For
// {-5, 2, 3}, descending by magnitude, idx becomes 0, 2, 1. The exchange sort makes n(n-1)/2
// comparisons.
void getndingindex(const double *values, int n, int *idx, uint8_t ascending, uint8_t by_abs) {
  if (n < 1 || !values || !idx) return;
  for (int k = 0; k < n; k++) idx[k] = k;
  auto tmp = orbilink::Scratch<double>::fast_or_general(static_cast<uint64_t>(n));
  if (!tmp) return;  // the identity order stands
  for (int k = 0; k < n; k++) tmp[k] = by_abs ? fabs(values[k]) : values[k];
  for (int i = 0; i < n - 1; i++) {
    for (int j = i + 1; j < n; j++) {
      // Equal values are not exchanged with each other, yet ties can still change order: {3, 3, 1}
      // ascending gives 2, 1, 0.
      const bool swap = ascending ? tmp[j] < tmp[i] : tmp[j] > tmp[i];
      if (!swap) continue;
      const double t = tmp[i];
      tmp[i] = tmp[j];
      tmp[j] = t;
      const int s = idx[i];
      idx[i] = idx[j];
      idx[j] = s;
    }
  }
}

// D may be Q itself, as each element is read before the same position is written.
void getdbyq(const double *Q, int n, double *D, double s) {
  if (!Q || !D || n < 1) return;
  for (size_t k = 0; k < static_cast<size_t>(n) * n; k++) D[k] = Q[k] * s;
}

void matmulnum(double *M, int rows, int cols, double s) {
  if (!M || rows < 1 || cols < 1) return;
  for (size_t k = 0; k < static_cast<size_t>(rows) * cols; k++) M[k] *= s;
}

}  // extern "C"
