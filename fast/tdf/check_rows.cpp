// Check equations formed once per adjustment call.
#include "fast/tdf/check_rows.hpp"

#include <string.h>

#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/tuning.hpp"

namespace orbilink::tdf {

bool init_check_rows(CheckRows &c, int capacity, Table t) {
  c = CheckRows{};
  c.table = t;
  if (capacity < 1) return false;
  nvxlib_allocator *a = table_of(t);
  c.lbar = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(double)));
  c.es = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity) * 3, sizeof(double)));
  c.base.A = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity) * 3, sizeof(double)));
  c.base.w = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(double)));
  c.base.y = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(double)));
  c.base.info = static_cast<eqcmn_info *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(eqcmn_info)));
  if (!c.lbar || !c.es || !c.base.A || !c.base.w || !c.base.y || !c.base.info) {
    end_check_rows(c);
    return false;
  }
  c.base.capacity = capacity;
  return true;
}

void end_check_rows(CheckRows &c) {
  nvxlib_allocator *a = table_of(c.table);
  for (void *p : {static_cast<void *>(c.lbar), static_cast<void *>(c.es)})
    if (p) a->free(p);
  end_set(&c.base, c.table);
  c.lbar = c.es = nullptr;
  c.formed = false;
}

bool form_check_rows(CheckRows &c, ddobs *cur, const ddobs *datum, const Ssatlist *ssats, mix_refindex_list *list,
                     const diff_opt *opt) {
  c.formed = false;
  c.base.n = 0;
  if (!c.lbar) return false;
  const double zero[3] = {0, 0, 0};
  if (!selmixrefsat_dd(cur, datum, list, 0, TDF_MARK_CHECK, nullptr) ||
      !formeq_cmn_dd(opt, ssats, cur, datum, list, &c.base, TDF_MARK_CHECK, 0, 1, 1, 0, zero, nullptr, 0))
    return false;
  for (int i = 0; i < c.base.n; ++i) {
    const eqcmn_info &q = c.base.info[i];
    const int s = find_entry(*cur, q.sat), r = find_entry(*cur, q.satref);
    const int kr = r >= 0 ? fidx(cur->sd[r], q.fref) : -1;
    if (s < 0 || kr < 0) return false;
    c.lbar[i] = (q.lam + cur->sd[r].lam[kr]) / 2.0;
    memcpy(c.es + 3 * i, cur->sd[s].e, 3 * sizeof(double));
  }
  c.formed = true;
  return true;
}

void apply_check_rows(const CheckRows &c, const double *x, eqcmn *eq2) {
  const int n = c.base.n <= eq2->capacity ? c.base.n : eq2->capacity;
  for (int i = 0; i < n; ++i) {
    const double *A = c.base.A + 3 * i, *e = c.es + 3 * i;
    memcpy(eq2->A + 3 * i, A, 3 * sizeof(double));
    eq2->w[i] = c.base.w[i];
    eq2->info[i] = c.base.info[i];
    eq2->y[i] = c.base.y[i] - (A[0] * x[0] + A[1] * x[1] + A[2] * x[2]) / c.lbar[i];
    eq2->info[i].D = c.base.info[i].D + (e[0] * x[0] + e[1] * x[1] + e[2] * x[2]) / c.base.info[i].lam;
  }
  eq2->n = n;
}

}  // namespace orbilink::tdf
