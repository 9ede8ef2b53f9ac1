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
