// Redundancy numbers, standardised residuals and DOPs.
#include "estimation/adjust_buffers.h"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "base/matrix/matinv.h"
#include "base/matrix/matmul.h"
#include "base/matrix/scratch.hpp"
#include "estimation/robust_lsq.h"

namespace {

constexpr double kNoDop = 1000.0;

// PDOP of a 3 x m geometry whose normal matrix N = G G' is given.
double pdop_of_normal(double *N, const double *pos, double *enu) {
  if (matinv_sym(N, 3) != 0) return kNoDop;
  if (pos && enu) {
    double llh[3], Q[9];
    ecef2pos(pos, llh);
    covenu(llh, N, Q);
    enu[0] = sqrt(Q[0]);
    enu[1] = sqrt(Q[4]);
    enu[2] = sqrt(Q[8]);
  }
  return sqrt(N[0] + N[4] + N[8]);
}

#if !defined(__FP_FAST_FMA)
// (Where multiplies and adds fuse, the general form's loops and these would fuse differently: there
// the general form serves.)
// N = A A' of a 3 x m matrix A (column-major), as matmul("NT", 3, 3, m, 1.0, A, A, 0.0, N) forms
// it: each element from +0, the terms A(j, x) A(r, x) of the non-zero A(j, x) added one after
// the other in the order of x (matmul's column updates add them in groups of up to four, each
// group term by term, which is the same sequence of additions).
void normal_of_rows3(const double *A, int m, double *N) {
  for (int j = 0; j < 3; j++) {
    double z0 = 0.0, z1 = 0.0, z2 = 0.0;
    for (int x = 0; x < m; x++) {
      const double *a = A + 3 * static_cast<size_t>(x);
      const double s = a[j];
      if (s == 0.0) continue;
      z0 += s * a[0];
      z1 += s * a[1];
      z2 += s * a[2];
    }
    N[3 * j] = z0;
    N[3 * j + 1] = z1;
    N[3 * j + 2] = z2;
  }
}

// The trace of N^-1 (added from +0 in the order of the diagonal) for a symmetric 3 x 3 N with no
// zero above its diagonal (one diagonal block), as matinv_sym's Cholesky inversion forms the
// diagonal of the inverse: the factor U row by row, V = U^-1 row by row, then each (V V')(m, m)
// with its sums as the two-lane dot products give them for one or two terms ((0 + p) + 0 and
// (0 + p) + (0 + q)). False, trace not written, where N has a zero above the diagonal (the
// inversion then takes its block form) or a check of the inversion fails (it then refuses).
bool inverse_trace3(const double *N, double *trace) {
  const double a00 = N[0], a01 = N[3], a11 = N[4], a02 = N[6], a12 = N[7], a22 = N[8];
  if (a01 == 0.0 || a02 == 0.0 || a12 == 0.0) return false;
  if (!(a00 > 0.0)) return false;
  const double d0 = a00 - 0.0;
  if (!(d0 > 0.0)) return false;
  const double u00 = sqrt(d0);
  const double u01 = (a01 - 0.0) / u00, u02 = (a02 - 0.0) / u00;
  if (!(a11 > 0.0)) return false;
  const double d1 = a11 - ((0.0 + u01 * u01) + 0.0);
  if (!(d1 > 0.0)) return false;
  const double u11 = sqrt(d1);
  const double u12 = (a12 - ((0.0 + u01 * u02) + 0.0)) / u11;
  if (!(a22 > 0.0)) return false;
  const double d2 = a22 - ((0.0 + u02 * u02) + (0.0 + u12 * u12));
  if (!(d2 > 0.0)) return false;
  const double u22 = sqrt(d2);
  if (!(u00 > 0.0) || !(u11 > 0.0) || !(u22 > 0.0)) return false;
  const double v00 = 1.0 / u00;
  const double v01 = -(v00 * u01 + 0.0) / u11;
  const double v02 = -(v00 * u02 + ((0.0 + v01 * u12) + 0.0)) / u22;
  const double v11 = 1.0 / u11;
  const double v12 = -(v11 * u12 + 0.0) / u22;
  const double v22 = 1.0 / u22;
  double t = 0.0;
  t += v00 * v00 + ((0.0 + v01 * v01) + (0.0 + v02 * v02));
  t += v11 * v11 + ((0.0 + v12 * v12) + 0.0);
  t += v22 * v22 + 0.0;
  *trace = t;
  return true;
}
#endif

}  // namespace

extern "C" {

int initAdjRobustBuffer(AdjRobustBuffer *b, int m, int n) {
  using orbilink::detail::zeros_fast_or_general;
  if (!b) return 0;
  memset(b, 0, sizeof(*b));
  if (m < 1 || n < 1) return 0;
  b->R = zeros_fast_or_general(m, m, &b->R_fast);
  b->AQ = zeros_fast_or_general(m, n, &b->AQ_fast);
  b->AQA = zeros_fast_or_general(m, m, &b->AQA_fast);
  if (!b->R || !b->AQ || !b->AQA) {
    endAdjRobustBuffer(b);
    return 0;
  }
  b->m = m;
  b->n = static_cast<uint32_t>(n);
  return 1;
}

int endAdjRobustBuffer(AdjRobustBuffer *b) {
  using orbilink::detail::free_fast_or_general;
  if (!b) return 0;
  free_fast_or_general(b->R, b->R_fast);
  free_fast_or_general(b->AQ, b->AQ_fast);
  free_fast_or_general(b->AQA, b->AQA_fast);
  memset(b, 0, sizeof(*b));
  return 1;
}

int computeAdjFactor_spt(AdjRobustBuffer *b, const double *A, const double *Q, const double *W,
                         int m, int n) {
  if (!b || !A || !Q || !W || m < 1 || n < 1 || !b->R) return 0;
  if (m > b->m || static_cast<uint32_t>(n) > b->n) return 0;  // made for a smaller problem
  matmul("TN", m, n, n, 1.0, A, Q, 0.0, b->AQ);
  matmul("NN", m, m, n, 1.0, b->AQ, A, 0.0, b->AQA);
  for (int c = 0; c < m; c++) {
    for (int r = 0; r < m; r++) {
      const size_t e = r + static_cast<size_t>(c) * m;
      b->R[e] = (r == c ? 1.0 : 0.0) - b->AQA[e] * W[c];
    }
  }
  return 1;
}

int computeStandardRes_spt(double *out, const AdjRobustBuffer *b, const double *v, int m,
                           const double *W, double s0) {
  if (m <= 0) return 1;
  if (!out || !b || !b->R || !v || !W || m > b->m) return 0;
  for (int i = 0; i < m; i++) {
    const double r = b->R[i + static_cast<size_t>(i) * m];
    if (!(r * s0 >= 1e-12)) return 0;
    out[i] = v[i] * sqrt(W[i] / (r * s0));
  }
  return 1;
}

double getxsdop(const double *A, int m, int n) {
  if (!A || m < n || m < 1 || n < 1) return kNoDop;
#if !defined(__FP_FAST_FMA)
  // Three unknowns (every caller): the normal matrix on the stack, formed as below.
  if (n == 3) {
    double N3[9];
    normal_of_rows3(A, m, N3);
    double trace;
    if (inverse_trace3(N3, &trace)) return sqrt(trace);
    if (matinv_sym(N3, 3) != 0) return kNoDop;
    trace = 0.0;
    for (int i = 0; i < 3; i++) trace += N3[4 * i];
    return sqrt(trace);
  }
#endif
  const uint64_t nn = static_cast<uint64_t>(n) * n;
  auto N = orbilink::Scratch<double>::fast_or_general(nn);
  if (!N) return kNoDop;
  memset(N.get(), 0, nn * sizeof(double));
  matmul("NT", n, n, m, 1.0, A, A, 0.0, N.get());
  if (matinv_sym(N.get(), n) != 0) return kNoDop;
  double trace = 0.0;
  for (int i = 0; i < n; i++) trace += N[i + static_cast<size_t>(i) * n];
  return sqrt(trace);
}

double getxsdop_e(const double *G, int m, const double *pos, double *enu) {
  if (!G || m <= 2) return kNoDop;
  double N[9];
  matmul("NT", 3, 3, m, 1.0, G, G, 0.0, N);
  return pdop_of_normal(N, pos, enu);
}

double getxsdop_selH(const double *H, int m, int stride, const double *pos, double *enu) {
  if (!H || m < 3 || stride < 3) return kNoDop;
  // N = G G' straight from the rows, without a gathered copy.
  double N[9] = {0};
  for (int j = 0; j < m; j++) {
    const double *g = H + static_cast<size_t>(j) * stride;
    for (int c = 0; c < 3; c++) {
      for (int r = 0; r < 3; r++) N[r + 3 * c] += g[r] * g[c];
    }
  }
  return pdop_of_normal(N, pos, enu);
}

double getddobsFTRdop(const FtrFixInfo *f, const ddobs *dd, double *enu) {
  if (!f || !dd || !f->ftrinfo) return kNoDop;
  const int n = dd->n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd->n;
  if (n < 3) return kNoDop;
  // N = G G' accumulated row by row: one row e(sat) - e(ref) per filter satellite.
  double N[9] = {0};
  int rows = 0;
  for (int k = 0; k < f->nftr; k++) {
    int j = 0;
    while (j < n && dd->sd[j].sat != f->ftrinfo[k].sat) j++;
    if (j == n) continue;
    const int g = getsysm(dd->sd[j].sys);
    if (g < 0) continue;
    const int ref = dd->refidx[g];
    if (ref < 0 || ref >= n) continue;
    double row[3];
    for (int c = 0; c < 3; c++) row[c] = dd->sd[j].e[c] - dd->sd[ref].e[c];
    for (int c = 0; c < 3; c++) {
      for (int r = 0; r < 3; r++) N[r + 3 * c] += row[r] * row[c];
    }
    rows++;
  }
  return rows < 3 ? kNoDop : pdop_of_normal(N, dd->rr, enu);
}

}  // extern "C"
