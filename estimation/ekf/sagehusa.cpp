/*
 * Turns the innovations of one recurring measurement update into that update's own noise
 * variances. The estimator holds one slot per row position, so row i should carry the same kind of
 * measurement on each call. Setting R reads nz, H, z, x and P from the filter, forms H P H^T in
 * the filter's work areas, checks the rows against their limits, and only then moves the estimates
 * and writes R.
 */
#include "estimation/ekf/sagehusa.h"

#include "estimation/ekf/ekf_detail.hpp"
#include "estimation/ekf/ekf_update.h"
#include "estimation/ins/ins_matrix.h"

using namespace orbilink::ekf;

namespace {

constexpr const char *kSetR = "ins_ekf_sagehusa_setR";

// Innovation of row i, z_i - H(i, :) x, without changing z.
double row_innovation(const ins_ekf *e, int i) {
  // z must still be the raw measurement here; once an update has replaced it with the innovation,
  // H x would be subtracted twice.
  double s = e->z[i];
  for (int p = 0; p < e->nx; ++p) s -= e->H[at(i, p, e->nz)] * e->x[p];
  return s;
}

// Squared innovation of row i less the part H P H^T explains.
double unexplained(const ins_ekf *e, int i) {
  // The result can be negative: v = 0.1 with H P H^T = 0.04 gives -0.03.
  double v = row_innovation(e, i);
  return v * v - e->HPHt[at(i, i, e->nz)];
}

}  // namespace

extern "C" {

ins_ekf_sagehusa *ins_ekf_sagehusa_create(ins_ekf *ekf, int32_t n, int32_t window, const float *min_std,
                                          const float *max_std, const float *limit_std) {
  if (!ekf || n < 1 || window < 1 || !min_std || !max_std || !limit_std) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] invalid arguments: n=%d,window=%d\r\n", "ins_ekf_sagehusa_create", n, window);
    return nullptr;
  }
  auto *sh = static_cast<ins_ekf_sagehusa *>(ins_malloc(sizeof(ins_ekf_sagehusa)));
  if (!sh) {
    log_ins(NVXLIB_LOG_ERROR, kMatError, "ins_mat", 1, 1);
    return nullptr;
  }
  sh->ekf = ekf;
  sh->n = n;
  // A window of 10 gives new samples weight 0.1; a window of 1 keeps no memory.
  sh->weight = 1.0f / static_cast<float>(window);
  sh->r = ins_array<float>(n, 1);
  sh->r_max = ins_array<float>(n, 1);
  sh->r_min = ins_array<float>(n, 1);
  sh->r_limit = ins_array<float>(n, 1);
  if (!sh->r || !sh->r_max || !sh->r_min || !sh->r_limit) {
    ins_ekf_sagehusa_release(sh);
    return nullptr;
  }
  for (int i = 0; i < n; ++i) {
    // The deviations are averaged before squaring: 0.3 and 0.5 start at 0.16, not 0.17.
    double mid = (static_cast<double>(min_std[i]) + max_std[i]) / 2.0;
    sh->r[i] = static_cast<float>(mid * mid);
    sh->r_max[i] = max_std[i] * max_std[i];
    sh->r_min[i] = min_std[i] * min_std[i];
    sh->r_limit[i] = limit_std[i] * limit_std[i];
  }
  return sh;
}

void ins_ekf_sagehusa_release(ins_ekf_sagehusa *sh) {
  if (!sh) return;
  ins_free(sh->r);
  ins_free(sh->r_max);
  ins_free(sh->r_min);
  ins_free(sh->r_limit);
  ins_free(sh);
}

int ins_ekf_sagehusa_setR(ins_ekf_sagehusa *sh) {
  if (!sh || !update_ready(sh->ekf)) return -1;
  ins_ekf *e = sh->ekf;
  const int nz = e->nz;
  if (nz > sh->n) {
    log_ins(NVXLIB_LOG_ERROR, "ERROR[%s] nz(%i) > rows of the estimator(%i)\r\n", kSetR, nz, sh->n);
    return -1;
  }
  // H P H^T in the update's work areas, which the update that follows forms again.
  ins_ekf_hpht(e->PHt, e->HPHt, nz, e->nx, e->H, e->P);
  // A separate pass, so that a late row's refusal leaves earlier estimates untouched.
  for (int i = 0; i < nz; ++i)
    if (unexplained(e, i) > sh->r_limit[i]) {
      log_ins(NVXLIB_LOG_WARN, "WARN[%s] sagehusa: detect measurement error, %i!\r\n", kSetR, i);
      return -1;
    }
  ins_ekf_setR_zero(e);
  const float w = sh->weight;
  for (int i = 0; i < nz; ++i) {
    double d = unexplained(e, i);
    // Saturation skips the smoothing: with r_max 0.25, d = 0.4 sets 0.25 at once, and a following
    // d = 0.05 at weight 0.1 gives 0.23.
    if (d > sh->r_max[i]) {
      sh->r[i] = sh->r_max[i];
    } else {
      float taken = d > sh->r_min[i] ? static_cast<float>(d) : sh->r_min[i];
      sh->r[i] = (1.0f - w) * sh->r[i] + w * taken;
    }
    ins_ekf_setR(e, i, i, sh->r[i]);
  }
  return 0;
}

}  // extern "C"
