// Innovation covariance and adaptive variance factors of one equation block.
#include "rtk/update/adaptive_scale.h"
#include "rtk/update/adaptive_scale.hpp"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "base/matrix/matrix_lanes.hpp"
#include "base/matrix/scratch.hpp"
#include "estimation/robust_lsq.h"

namespace {

constexpr double kTiny = 1e-12;
constexpr int kSupportRoom = 16;  // listed columns of a row held on the stack

// Equivalent-weight factor of a normalised level s.
double equivalent_weight(double s) { return getpxsy(1, s, 1.5, 3.0); }

// Sum of the m diagonal values of E, the i-th at E[i * stride].
double trace(const double *E, uint32_t m, size_t stride) {
  double tr = 0.0;
  for (uint32_t i = 0; i < m; i++) tr += E[i * stride];
  return tr;
}

// adjkf on the diagonal values of the innovation covariance, the i-th at E[i * stride].
int adjkf_strided(const double *E, size_t stride, const double *v, double *fact, uint32_t m, double *gfact) {
  if (gfact) *gfact = 1.0;
  if (m < 1 || !E || !v || !fact || !gfact) return 0;
  for (uint32_t i = 0; i < m; i++) fact[i] = 1.0;
  const double tr = trace(E, m, stride);
  if (m < 3 || tr < kTiny) return 0;
  double vv = 0.0;
  for (uint32_t i = 0; i < m; i++) vv += v[i] * v[i];
  const double s0 = sqrt(vv / tr);

  auto ws = orbilink::Scratch<double>::fast_or_general(2 * static_cast<uint64_t>(m));
  if (!ws) return 0;
  double *w = ws.get(), *sorted = w + m;
  for (uint32_t i = 0; i < m; i++) w[i] = 0.0;
  for (uint32_t i = 0; i < m; i++) {
    const double d = E[i * stride];
    if (d < kTiny) break;
    w[i] = sqrt(v[i] * v[i] / d);
  }
  memcpy(sorted, w, sizeof(double) * m);
  std::sort(sorted, sorted + m, [](double a, double b) { return fabs(a) > fabs(b); });
  const double med = (m % 2) ? sorted[m / 2] : 0.5 * (sorted[m / 2 - 1] + sorted[m / 2]);

  int low = 0;
  for (uint32_t i = 0; i < m; i++) {
    if (w[i] > 3.0 * med && w[i] > s0 && w[i] > 1.0) {
      fact[i] = std::max(1.0 / w[i], 1e-10);
      low = 1;
    }
  }
  if (!low) {
    *gfact = equivalent_weight(s0);
    return 0;
  }
  double v1 = 0.0, d1 = 0.0;
  for (uint32_t i = 0; i < m; i++) {
    if (fact[i] != 1.0) continue;
    v1 += v[i] * v[i];
    d1 += E[i * stride];
  }
  const double s1 = d1 < kTiny ? s0 : sqrt(v1 / d1);
  *gfact = equivalent_weight(s1);
  return 1;
}

}  // namespace

extern "C" {

int computeEvk(nvxlib_time, const double *P, const double *H, const uint8_t *flags, int32_t m, int32_t n,
               double *Evk) {
  if (!P || !H || !flags || !Evk || m < 1 || n < 1) return 0;
  const size_t nn = static_cast<size_t>(n), mm = static_cast<size_t>(m);
  int k = 0;
  for (int32_t i = 0; i < n; i++) k += flags[i] != 0;
  if (k == 0) return 0;
  int nnz = 0;
  for (size_t g = 0; g < mm; g++)
    for (size_t j = 0; j < nn; j++)
      if (flags[j] && fabs(H[j + g * nn]) > kTiny) nnz++;
  if (nnz == 0) return 0;

  // Restricted covariance Psub (k x k), T = Psub Hsub^T (k x m) and the non-zero design values
  // of every row (flagged index and value), so the products follow the sparse partials.
  const size_t kk = static_cast<size_t>(k), nz = static_cast<size_t>(nnz);
  auto ws = orbilink::Scratch<double>::fast_or_general(kk * kk + kk * mm + nz);
  auto is = orbilink::Scratch<int>::fast_or_general(static_cast<uint64_t>(n) + nz + mm + 1 + kk);
  if (!ws || !is) return 0;
  double *Psub = ws.get(), *T = Psub + kk * kk, *hv = T + kk * mm;
  int *pos = is.get(), *hp = pos + n, *row0 = hp + nz, *act = row0 + mm + 1;
  for (int32_t i = 0, c = 0; i < n; i++) {
    pos[i] = flags[i] ? c : -1;
    if (flags[i]) act[c++] = i;
  }
  for (size_t b = 0; b < kk; b++) {
    const double *Pb = P + static_cast<size_t>(act[b]) * nn;
    for (size_t a = 0; a < kk; a++) Psub[a + b * kk] = Pb[act[a]];
  }
  size_t e = 0;
  for (size_t g = 0; g < mm; g++) {
    row0[g] = static_cast<int>(e);
    for (size_t j = 0; j < nn; j++) {
      const double h = H[j + g * nn];
      // The same test as the count above: a NaN is no value (it overran the arrays before).
      if (pos[j] < 0 || !(fabs(h) > kTiny)) continue;
      hp[e] = pos[j];
      hv[e++] = h;
    }
  }
  row0[mm] = static_cast<int>(e);
  memset(T, 0, sizeof(double) * kk * mm);
  for (size_t g = 0; g < mm; g++) {
    double *Tg = T + g * kk;
    for (int q = row0[g]; q < row0[g + 1]; q++) {
      const double *Pj = Psub + static_cast<size_t>(hp[q]) * kk;
      orbilink::detail::axpy(static_cast<int>(kk), hv[q], Pj, Tg);
    }
  }
  // Lower triangle of Hsub T, mirrored.
  for (size_t g = 0; g < mm; g++) {
    for (size_t q = 0; q <= g; q++) {
      double s = 0.0;
      const double *Tq = T + q * kk;
      for (int t = row0[g]; t < row0[g + 1]; t++) s += hv[t] * Tq[hp[t]];
      Evk[g + q * mm] += s;
      if (q != g) Evk[q + g * mm] = Evk[g + q * mm];
    }
  }
  return 1;
}

int adjkf(const double *Evk, const double *v, double *fact, uint32_t m, double *gfact) {
  return adjkf_strided(Evk, static_cast<size_t>(m) + 1, v, fact, m, gfact);
}

int adjkf_s(const double *Evk, const double *v, double *out, uint32_t m) {
  if (m < 1 || !out) return 0;
  for (uint32_t i = 0; i < m; i++) out[i] = 1.0;
  if (!Evk || !v) return 0;
  const double tr = trace(Evk, m, static_cast<size_t>(m) + 1);
  if (m <= 2 || tr < kTiny) return 0;
  for (uint32_t i = 0; i < m; i++)
    if (Evk[i + static_cast<size_t>(i) * m] < kTiny) return 0;
  for (uint32_t i = 0; i < m; i++) out[i] = sqrt(v[i] * v[i] / Evk[i + static_cast<size_t>(i) * m]);
  return 1;
}

}  // extern "C"

namespace orbilink::update {

int innovation_diagonal(const double *P, const double *H, const uint8_t *flags, int32_t m, int32_t n, double *d,
                        const orbilink::detail::DesignSupport *support) {
  if (!P || !H || !flags || !d || m < 1 || n < 1) return 0;
  const size_t nn = static_cast<size_t>(n);
  bool any = false;
  for (int32_t i = 0; i < n && !any; i++) any = flags[i] != 0;
  if (!any) return 0;
  const bool listed = support && support->count && support->pos && support->width > 0 && n <= 256;
  // Calls f(j) for the columns of row g that may hold a value, in increasing order: the listed
  // ones, or every column.
  auto each_column = [&](int32_t g, auto &&f) {
    if (!listed) {
      for (size_t j = 0; j < nn; j++)
        if (!f(j)) return;
      return;
    }
    const uint8_t *pos = support->pos + static_cast<size_t>(g) * static_cast<size_t>(support->width);
    for (int q = 0; q < support->count[g]; q++)
      if (pos[q] < nn && !f(static_cast<size_t>(pos[q]))) return;
  };
  bool found = false;  // no flagged value in any row leaves d as it is
  for (int32_t g = 0; g < m && !found; g++)
    each_column(g, [&](size_t j) {
      found = flags[j] && fabs(H[j + g * nn]) > kTiny;
      return !found;
    });
  if (!found) return 0;
  // The flagged values of one row with their columns, in column order.
  orbilink::Scratch<int> cols_s;
  orbilink::Scratch<double> vals_s;
  int cols_l[kSupportRoom];
  double vals_l[kSupportRoom];
  int *cols = cols_l;
  double *vals = vals_l;
  if (!listed || support->width > kSupportRoom) {
    cols_s = orbilink::Scratch<int>::fast_or_general(nn);
    vals_s = orbilink::Scratch<double>::fast_or_general(nn);
    if (!cols_s || !vals_s) return 0;
    cols = cols_s.get();
    vals = vals_s.get();
  }
  for (int32_t g = 0; g < m; g++) {
    const double *h = H + static_cast<size_t>(g) * nn;
    int c = 0;
    each_column(g, [&](size_t j) {
      if (!flags[j] || !(fabs(h[j]) > kTiny)) return true;
      cols[c] = static_cast<int>(j);
      vals[c++] = h[j];
      return true;
    });
    // Element j_t of P h summed over the row's values from zero, then h^T of it, as the whole
    // product forms its diagonal.
    double s = 0.0;
    for (int t = 0; t < c; t++) {
      const double *Pt = P + static_cast<size_t>(cols[t]);
      double pt = 0.0;
      for (int q = 0; q < c; q++) pt += vals[q] * Pt[static_cast<size_t>(cols[q]) * nn];
      s += vals[t] * pt;
    }
    d[g] += s;
  }
  return 1;
}

int adjkf_diagonal(const double *d, const double *v, double *fact, uint32_t m, double *gfact) {
  return adjkf_strided(d, 1, v, fact, m, gfact);
}

}  // namespace orbilink::update
