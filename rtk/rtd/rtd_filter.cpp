// Code update of a float filter's position states from the epoch's double-differenced
// pseudoranges, with outlier screening by threshold passes and innovations and a
// position-only cross-check; it runs only when the INS state asks for it.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "base/matrix/matinv.h"
#include "base/matrix/scratch.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/models/variance.h"
#include "base/platform/logger.h"
#include "estimation/kalman_update.h"
#include "estimation/robust_lsq.h"
#include "rtk/rtd/rtd.h"
#include "rtk/rtd/rtd_common.hpp"
#include "rtk/differencing/common_sats.h"
#include "rtk/ins_exchange/ins_exchange.h"

using namespace orbilink::rtd;
using orbilink::Scratch;

namespace {

// A satellite gives at most one row, since build() marks it used once a row is stored, so the
// set's capacity also bounds every row array.
constexpr int kMaxRow = NVX_DD_MAXSAT;
constexpr int kMaxPass = 5;
constexpr double kFirstThres = 999.9;

// These factors multiply variances, not deviations: 4.5 for GLONASS raises the standard deviation
// about 2.1 times.
double sys_var_factor(int sys) {
  switch (sys) {
    case NVX_SYS_GLO: return 4.5;
    case NVX_SYS_GAL:
    case NVX_SYS_CMP: return 1.5;
    default: return 1.0;
  }
}

// Rows of one pass; the design H is n x m (one column of n states per row).
struct Rows {
  int m = 0;
  int nblock = 0;
  int block[NVX_DD_NGROUP * 5];
  double v[kMaxRow];
  double vref[kMaxRow], vsat[kMaxRow];
  int sat[kMaxRow];
};

// Walks each group band by band and gives a satellite its row in the first band whose residual is
// within `c`. Rows that share a group and band form one block, which weights() needs because they
// share the reference's error. Returns the row count.
int build(const rtdtc &tc, const ddobs &dd, double c, Rows &rw, double *H, int n, const int *ip) {
  rw.m = rw.nblock = 0;
  memset(H, 0, sizeof(double) * static_cast<size_t>(n) * kMaxRow);
  bool used[NVX_DD_MAXSAT] = {false};
  const double baselen = tc.sol ? tc.sol->baselen : 0.0;
  const int ne = dd.n < 0 ? 0 : dd.n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : dd.n;
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    const int ri = group_ref(dd, g);
    if (ri < 0) continue;
    const sdobs &r = dd.sd[ri];
    for (int b = 0; b < 5; ++b) {
      if (!ishighfreqok(r.sys, geteq_pure(b + 5))) continue;
      const int start = rw.m;
      for (int k = 0; k < ne && rw.m < kMaxRow; ++k) {
        const sdobs &e = dd.sd[k];
        if (used[k] || k == ri || e.sys != r.sys) continue;
        const int sk = code_slot(e, b), sr = code_slot(r, b);
        if (sk < 0 || sr < 0 || !(dd.ddflags[k] & (0x100u << b))) continue;
        const double v = dd_code_residual(r, sr, e, sk);
        nvxlib_log_printf(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_TRACE, " P(%3i_%i %8.3f)", e.sat, b, v);
        if (fabs(v) > c) {
          nvxlib_log_printf(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_TRACE, "D");
          // The satellite is not marked used here, so a later band may still supply its row.
          continue;
        }
        const int j = rw.m++;
        used[k] = true;
        if (rw.m % 5 == 0) nvxlib_log_printf(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_TRACE, "\r\n");
        double *col = H + static_cast<size_t>(j) * n;
        // Only the three position columns are filled; the memset above leaves every other state at
        // zero, which next_threshold() uses to skip terms.
        for (int a = 0; a < 3; ++a) col[ip[a]] = e.e[a] - r.e[a];
        rw.v[j] = v;
        rw.sat[j] = e.sat;
        const double fac = sys_var_factor(e.sys);
        rw.vsat[j] = varerr_geopure(b + 7, &e, baselen) * fac;
        rw.vref[j] = varerr_geopure(b + 7, &r, baselen) * fac;
      }
      // A band that gave no row adds no block, so the block sizes sum to `m`.
      if (rw.m > start) rw.block[rw.nblock++] = rw.m - start;
    }
  }
  return rw.m;
}

// R of the rows, and W = R^-1; false when R is singular.
bool weights(const Rows &rw, double *R, double *W) {
  const int m = rw.m;
  ddcov_ex(rw.block, rw.nblock, rw.vref, rw.vsat, m, R);
  // The inverse is formed in place, so R is copied first; next_threshold() still needs R itself.
  memcpy(W, R, sizeof(double) * m * m);
  return matinv(W, m) == 0;
}

// New threshold after a pass (step 4); R may be inflated and W refreshed.
double next_threshold(const Rows &rw, double c, const double *H, const double *P, int n, double *R, double *W) {
  const int m = rw.m;
  if (m < 9) return 0.8;
  double a[kMaxRow];
  for (int i = 0; i < m; ++i) a[i] = fabs(rw.v[i]);
  qsort(a, m, sizeof(double), cmpdouble);
  // The fourth smallest residual shows how well the better rows agree. Below 0.3 the next limit is
  // 0.9; at 0.4 it is 3 * 0.4 = 1.2; from 0.6 on the innovation test decides.
  const double W4 = a[3];
  if (W4 < 0.3) return 0.9;
  if (W4 < 0.6) return 3.0 * W4;
  // Innovation test: S_ii = h_i' P h_i + R_ii over the rows.
  bool changed = false;
  for (int i = 0; i < m; ++i) {
    const double *h = H + static_cast<size_t>(i) * n;
    double s = R[i + i * m];
    for (int p = 0; p < n; ++p) {
      if (h[p] == 0.0) continue;
      for (int q = 0; q < n; ++q) {
        if (h[q] != 0.0) s += h[p] * P[p + static_cast<size_t>(q) * n] * h[q];
      }
    }
    if (s <= 0.0) continue;
    const double z = rw.v[i] / sqrt(s), az = fabs(z);
    // The limit only shrinks in this loop, so it ends just under the smallest failing residual:
    // failures of 5.0 and 3.2 give 3.199, and both rows drop out at the next build().
    if (az > 2.0 && fabs(rw.v[i]) <= c) c = fabs(rw.v[i]) - 0.001;
    if (az > 0.5 && az <= 2.0) {
      // The inflation is continuous at the lower edge: z = 0.5 gives a factor of 1, z = 1 gives 4
      // and z = 2 gives 16.
      R[i + i * m] *= 4.0 * z * z;
      changed = true;
    }
  }
  if (changed) {
    memcpy(W, R, sizeof(double) * m * m);
    // If the inflated R cannot be inverted, zero weights replace whatever the failed inversion
    // left in W.
    if (matinv(W, m) != 0) memset(W, 0, sizeof(double) * m * m);
  }
  return c;
}

// Position-only least squares on the threshold-screened residuals (step 6).
bool cross_check(const ddobs &dd, double c) {
  double v[kMaxRow], e[3 * kMaxRow], w[kMaxRow], x[3], Q[9], rms = 0.0;
  const int m = ddpseures(&dd, nullptr, v, e, w, nullptr, nullptr, nullptr, c, 1);
  double Wd[kMaxRow * kMaxRow];
  memset(Wd, 0, sizeof(double) * m * m);
  // The weights of this check are diagonal, so unlike weights() it ignores the correlation through
  // the shared reference.
  for (int i = 0; i < m; ++i) Wd[i + i * m] = w[i];
  if (m < 3 || lsq_p(e, Wd, v, 3, m, x, Q, nullptr, &rms, nullptr, 1, nullptr) != 0) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_ERROR, "ERROR[%s] error\r\n", "rtdpos_filter");
    return false;
  }
  return rms <= 1.5;
}

}  // namespace

extern "C" {

// Comparing instead of subtracting keeps small differences: 0.3 - 0.1 converted to int would be 0
// and count as equal.
int cmpdouble(const void *a, const void *b) {
  const double x = *static_cast<const double *>(a), y = *static_cast<const double *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// The context only borrows the filter's arrays, so the filter must outlive it. The state count is
// kept as a pointer because rtdtc_prc() reads it afresh at each epoch. With no filter the context
// stays zeroed.
int rtdtc_init_byrtkfilterfix(rtdtc *tc, rtkfilterfix *rtk) {
  if (!tc) return 0;
  memset(tc, 0, sizeof *tc);
  if (!rtk || !rtk->ftr) return 0;
  tc->x = rtk->ftr->x;
  tc->P = rtk->ftr->P;
  tc->pnx = &rtk->ftr->nx;
  tc->idx = rtk->ftr->ix;
  tc->sol = rtk->sol;
  return 1;
}

int rtdpos_filter(rtdtc *tc, ddobs *dd, double *dx, double *P, char *mask) {
  if (!tc || !dd || !dx || !P || !mask || !tc->idx) return 0;
  const int n = tc->nx;
  int ip[3];
  for (int a = 0; a < 3; ++a) {
    ip[a] = tc->idx[a];
    if (ip[a] < 0 || ip[a] >= n) return 0;
  }
  // P[i * (n + 1)] is the i-th diagonal element, so this is the root of the summed position
  // variances.
  const double spread = sqrt(P[ip[0] * (n + 1)] + P[ip[1] * (n + 1)] + P[ip[2] * (n + 1)]);
  auto H = Scratch<double>::fast_or_general(n, kMaxRow);
  auto R = Scratch<double>::fast_or_general(kMaxRow, kMaxRow);
  auto W = Scratch<double>::fast_or_general(kMaxRow, kMaxRow);
  auto N = Scratch<double>::fast_or_general(n, n);
  auto b = Scratch<double>::fast_or_general(n, 1);
  if (!H || !R || !W || !N || !b) return 0;
  Rows rw;
  double c = kFirstThres;
  int prev = 0;
  for (int pass = 1; pass <= kMaxPass; ++pass) {
    build(*tc, *dd, c, rw, H.get(), n, ip);
    // A position already known to better than 0.5 m is corrected only when the first pass finds at
    // least ten rows.
    if (pass == 1 && spread < 0.5 && rw.m <= 9) return 0;
    if (rw.m > 0 && !weights(rw, R.get(), W.get())) return 0;
    // An unchanged row count ends the passes, with rows and weights freshly built. As `prev`
    // starts at 0, an empty first pass stops here too.
    if (rw.m == prev) break;
    prev = rw.m;
    if (rw.m > 0) c = next_threshold(rw, c, H.get(), P, n, R.get(), W.get());
  }
  const int m = rw.m;
  if (m == 0) return 0;
  ata(N.get(), b.get(), H.get(), rw.v, W.get(), n, m, mask);
  if (filter_lsq(dx, P, N.get(), b.get(), n, mask, 0) != 0) return 0;
  // P has already been changed at this point, so the caller has to pass a copy that it can discard
  // on a 0.
  if (m >= 9 && !cross_check(*dd, c)) return 0;
  return 4;
}

// Returns -1 when the update does not apply and 0 otherwise, even if nothing was corrected;
// `updated` tells the two apart.
int rtdtc_prc(rtdtc *tc, ddobs *dd, const nvxlib_ekf_state *ekf) {
  if (!tc || !dd) return -1;
  tc->updated = 0;
  tc->time = dd->time;
  if (!cannvx(ekf) || !(ekf->aid_flags & NVX_EKF_AID_RTD)) return -1;
  if (!tc->x || !tc->P || !tc->pnx || !tc->idx) return 0;
  const int n = *tc->pnx;
  tc->nx = n;
  // The position states must be consecutive, because udddist() is handed a pointer to the first of
  // them.
  if (n < 3 || tc->idx[0] < 0 || tc->idx[0] + 3 > n) return 0;
  auto dx = Scratch<double>::fast_or_general(n, 1);
  auto Pc = Scratch<double>::fast_or_general(n, n);
  auto mask = Scratch<char>::fast_or_general(static_cast<uint64_t>(n));
  if (!dx || !Pc || !mask) return 0;
  memset(dx.get(), 0, sizeof(double) * n);
  memcpy(Pc.get(), tc->P, sizeof(double) * n * n);
  memset(mask.get(), 1, static_cast<size_t>(n));
  double saved[3];
  memcpy(saved, dd->rr, sizeof saved);
  const uint8_t mark = dd->diststat;
  // Residuals must refer to the filter's own position, so the set's distances are moved there and
  // put back afterwards, whatever the outcome.
  udddist(dd, tc->x + tc->idx[0], 4);
  const int stat = rtdpos_filter(tc, dd, dx.get(), Pc.get(), mask.get());
  udddist(dd, saved, mark);
  if (stat != 0) {
    // State and covariance change only together and only on success; a failed attempt leaves the
    // filter as it was.
    for (int i = 0; i < n; ++i) tc->x[i] += dx[i];
    memcpy(tc->P, Pc.get(), sizeof(double) * n * n);
    tc->updated = 1;
  }
  return 0;
}

}  // extern "C"
