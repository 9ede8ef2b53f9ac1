// Check equations formed once per adjustment call.
#include "fast/tdf/check_rows.hpp"

#include <string.h>

#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/entry_table.hpp"
#include "fast/tdf/tuning.hpp"

namespace orbilink::tdf {

// Builds the double-difference check equations once and then shifts them to any trial displacement
// without forming them again. Arrays come from init_check_rows or from the caller's room,
// form_check_rows fills base and copies it to moved, and apply_check_rows may then run any number
// of times before end_check_rows. Since base stays as formed and moved is recomputed from it,
// displacements do not add up from call to call.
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
  c.moved.A = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity) * 3, sizeof(double)));
  c.moved.w = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(double)));
  c.moved.y = static_cast<double *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(double)));
  c.moved.info = static_cast<eqcmn_info *>(a->calloc(static_cast<uint64_t>(capacity), sizeof(eqcmn_info)));
  if (!c.lbar || !c.es || !c.base.A || !c.base.w || !c.base.y || !c.base.info || !c.moved.A || !c.moved.w ||
      !c.moved.y || !c.moved.info) {
    end_check_rows(c);
    return false;
  }
  c.base.capacity = c.moved.capacity = capacity;
  return true;
}

void end_check_rows(CheckRows &c) {
  // Held arrays belong to the caller's room, so they are only forgotten, not freed.
  if (c.held) {
    c = CheckRows{};
    return;
  }
  nvxlib_allocator *a = table_of(c.table);
  for (void *p : {static_cast<void *>(c.lbar), static_cast<void *>(c.es)})
    if (p) a->free(p);
  end_set(&c.base, c.table);
  end_set(&c.moved, c.table);
  c.lbar = c.es = nullptr;
  c.formed = false;
}

bool form_check_rows(CheckRows &c, ddobs *cur, const ddobs *datum, const Ssatlist *ssats, mix_refindex_list *list,
                     const diff_opt *opt, const int *known) {
  // Cleared first, so that after a failure moved has no rows and apply_check_rows returns an empty
  // set instead of old ones.
  c.formed = false;
  c.base.n = c.moved.n = 0;
  if (!c.lbar) return false;
  if (!cur || !datum) return false;
  int own[NVX_DD_MAXSAT];
  if (!known) match_datum(*cur, *datum, own);
  const int *dj = known ? known : own;
  const double zero[3] = {0, 0, 0};
  if (!select_mixed_refs(cur, datum, dj, list, TDF_MARK_CHECK, nullptr) ||
      !form_dd_rows(opt, ssats, cur, datum, list, &c.base, TDF_MARK_CHECK, 0, 1, 1, 0, zero, nullptr, 0, false, dj))
    return false;
  const EntryTable of(*cur);
  for (int i = 0; i < c.base.n; ++i) {
    const eqcmn_info &q = c.base.info[i];
    const int s = of(q.sat), r = of(q.satref);
    const int kr = r >= 0 ? fidx(cur->sd[r], q.fref) : -1;
    // One row whose satellite, reference or reference frequency is not found rejects the whole
    // set.
    if (s < 0 || kr < 0) return false;
    // Wavelengths of 0.19 m and 0.25 m give 0.22 m.
    c.lbar[i] = (q.lam + cur->sd[r].lam[kr]) / 2.0;
    memcpy(c.es + 3 * i, cur->sd[s].e, 3 * sizeof(double));
  }
  // What does not depend on the displacement is copied once.
  const size_t n = static_cast<size_t>(c.base.n);
  memcpy(c.moved.A, c.base.A, 3 * n * sizeof(double));
  memcpy(c.moved.w, c.base.w, n * sizeof(double));
  memcpy(c.moved.y, c.base.y, n * sizeof(double));
  // The info is copied whole because apply_check_rows rewrites only D.
  memcpy(c.moved.info, c.base.info, n * sizeof(eqcmn_info));
  c.moved.n = c.base.n;
  c.formed = true;
  return true;
}

// x is the full displacement from zero, not a step from the last one. The returned set is
// overwritten by the next call.
const eqcmn *apply_check_rows(CheckRows &c, const double *x) {
  for (int i = 0; i < c.moved.n; ++i) {
    const double *A = c.base.A + 3 * i, *e = c.es + 3 * i;
    // The design product is in metres, so it is divided into cycles: 0.044 m over 0.22 m lowers
    // the value by 0.2.
    c.moved.y[i] = c.base.y[i] - (A[0] * x[0] + A[1] * x[1] + A[2] * x[2]) / c.lbar[i];
    // D concerns one satellite, so it uses that satellite's line of sight and own wavelength, and
    // the shift is added.
    c.moved.info[i].D = c.base.info[i].D + (e[0] * x[0] + e[1] * x[1] + e[2] * x[2]) / c.base.info[i].lam;
  }
  return &c.moved;
}

}  // namespace orbilink::tdf
