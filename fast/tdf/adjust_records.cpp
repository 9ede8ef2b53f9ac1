// Work records of the epoch-difference adjustments and the orderings used by their robust
// exclusions.
#include "fast/tdf/adjust_records.h"

#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/adjust_buffers.h"
#include "estimation/robust_lsq.h"
#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/epoch_diff.h"

namespace orbilink::tdf {

namespace {

// Allocates and releases the work arrays of an epoch-difference adjustment, and ranks or screens
// its equations so that outliers can be left out. The exported init functions run shared helpers
// on the general table, while init_element accepts any table and records it for the release. In a
// robust iteration a solve fills mid.res and mid.cur, an ordering function turns them into an
// index list, and getLeftEqAfterRobust packs the rows not marked in mid.excl. The orderings and
// the mean-deviation screen write into the same arrays of mid, so a later call replaces what an
// earlier one left there.
template <typename T>
T *take(Table t, int count) {
  if (count < 1) return nullptr;
  void *p = table_of(t)->calloc(static_cast<uint64_t>(count), sizeof(T));
  return static_cast<T *>(p);
}

void give(Table t, void *p) {
  if (p) table_of(t)->free(p);
}

// Refused arguments leave the set untouched. Past that check the memset drops whatever pointers
// the set held, so a set that still owns arrays must be ended first. At least 3 columns are
// required because copying and packing move 3 design values per row.
int init_set(eqcmn *s, int capacity, int columns, Table t) {
  if (!s || capacity < 1 || columns < 3) return 0;
  memset(s, 0, sizeof *s);
  s->A = take<double>(t, capacity * columns);
  s->w = take<double>(t, capacity);
  s->y = take<double>(t, capacity);
  s->info = take<eqcmn_info>(t, capacity);
  // All four requests are made before this test, so each pointer is either null or an array from t
  // and end_set can release a partly made set.
  if (!s->A || !s->w || !s->y || !s->info) {
    end_set(s, t);
    return 0;
  }
  s->capacity = capacity;
  return 1;
}

int init_mid(adj_miditerinfo *m, int capacity, Table t) {
  if (!m || capacity < 1) return 0;
  memset(m, 0, sizeof *m);
  m->res = take<double>(t, capacity);
  m->sres = take<double>(t, capacity);
  m->ords = take<int32_t>(t, capacity);
  m->ordr = take<int32_t>(t, capacity);
  m->excl = take<int32_t>(t, capacity);
  if (!m->res || !m->sres || !m->ords || !m->ordr || !m->excl) {
    end_mid(m, t);
    return 0;
  }
  m->capacity = capacity;
  return 1;
}

// Unlike the result list, the count equals the length at once. Each item is reset to -1 because a
// zero would read as entry 0 with frequency 0.
int init_refs(mix_refindex_list *l, int count, Table t) {
  if (!l || count < 1) return 0;
  l->item = take<mix_refindex>(t, count);
  l->count = 0;
  if (!l->item) return 0;
  l->count = count;
  for (int i = 0; i < count; ++i) reset_mix_refindex(&l->item[i]);
  return 1;
}

int init_results(adj_result_list *l, int capacity, Table t) {
  if (!l || capacity < 1) return 0;
  l->res = take<adj_result>(t, capacity);
  l->count = 0;
  // A failed request leaves capacity 0, which append_result treats as a list that takes nothing.
  l->capacity = l->res ? capacity : 0;
  return l->res ? 1 : 0;
}

}  // namespace

// t must be the table the arrays came from. Pointers and counts are cleared, so a second call
// releases nothing.
void end_set(eqcmn *s, Table t) {
  give(t, s->A);
  give(t, s->w);
  give(t, s->y);
  give(t, s->info);
  s->A = s->w = s->y = nullptr;
  s->info = nullptr;
  s->n = s->capacity = 0;
}

void end_mid(adj_miditerinfo *m, Table t) {
  give(t, m->res);
  give(t, m->sres);
  give(t, m->ords);
  give(t, m->ordr);
  give(t, m->excl);
  m->res = m->sres = nullptr;
  m->ords = m->ordr = m->excl = nullptr;
  m->used = m->capacity = 0;
}

int init_element(tdf_cmnsolve_element *e, int equations, int refitems, int results, int columns, Table t) {
  if (!e) return 0;
  memset(e, 0, sizeof *e);
  // Stored before the first request, because end_tdf_cmnsolve_element reads it to pick the table
  // when a later step fails.
  e->table = static_cast<uint8_t>(t);
  // The first failure stops the chain. Parts not reached are still zero from the memset, so the
  // release passes over them.
  bool ok = init_set(&e->eq, equations, columns, t) && init_set(&e->eq2, equations, columns, t) &&
            init_mid(&e->mid, equations, t);
  if (ok && refitems > 0) ok = init_refs(&e->ref, refitems, t);
  if (ok && results > 0) ok = init_results(&e->results, results, t);
  if (!ok) {
    end_tdf_cmnsolve_element(e);
    return 0;
  }
  return 1;
}

}  // namespace orbilink::tdf

using orbilink::Table;
using namespace orbilink::tdf;

extern "C" {

int init_eqcmn(eqcmn *set, int capacity, int columns) {
  return init_set(set, capacity, columns, Table::general);
}

int end_eqcmn(eqcmn *set) {
  if (!set) return 0;
  end_set(set, Table::general);
  return 1;
}

int reset_eqcmn(eqcmn *set, int columns) {
  if (!set || columns < 3) return 0;
  // Every reader stops at the count and forming a row writes all of it, so the rows held are
  // cleared, not the whole capacity (all of it when the count is out of range).
  const size_t cap = set->capacity > 0 ? static_cast<size_t>(set->capacity) : 0;
  // With capacity 100 and n = 40, 40 rows are cleared; with n = -1 or 101, all 100 are. columns
  // must match the value given at init, as it sets how far the clearing of A reaches.
  const size_t c = set->n >= 0 && static_cast<size_t>(set->n) <= cap ? static_cast<size_t>(set->n) : cap;
  if (set->A) memset(set->A, 0, c * static_cast<size_t>(columns) * sizeof(double));
  if (set->w) memset(set->w, 0, c * sizeof(double));
  if (set->y) memset(set->y, 0, c * sizeof(double));
  if (set->info) memset(set->info, 0, c * sizeof(eqcmn_info));
  set->n = 0;
  return 1;
}

// A refusal leaves dst with its old rows and count, so a caller that wants an empty set must zero
// n itself, as keep_left does.
int copy_eqcmn(const eqcmn *src, eqcmn *dst) {
  if (!src || !dst || src->n <= 0 || src->n > dst->capacity || src == dst) return 0;
  const size_t n = static_cast<size_t>(src->n);
  memmove(dst->A, src->A, 3 * n * sizeof(double));
  memmove(dst->w, src->w, n * sizeof(double));
  memmove(dst->y, src->y, n * sizeof(double));
  memmove(dst->info, src->info, n * sizeof(eqcmn_info));
  dst->n = src->n;
  return 1;
}

int init_adj_miditerinfo(adj_miditerinfo *info, int capacity) {
  return init_mid(info, capacity, Table::general);
}

int end_adj_miditerinfo(adj_miditerinfo *info) {
  if (!info) return 0;
  end_mid(info, Table::general);
  return 1;
}

int init_mix_refindex_list(mix_refindex_list *list, int count) {
  return init_refs(list, count, Table::general);
}

int reset_mix_refindex(mix_refindex *item) {
  if (!item) return 0;
  orbilink::tdf::clear_ref_item(*item);
  return 1;
}

int end_mix_refindex_list(mix_refindex_list *list) {
  if (!list) return 0;
  give(Table::general, list->item);
  list->item = nullptr;
  list->count = 0;
  return 1;
}

int init_adj_result_list(adj_result_list *list, int capacity) {
  return init_results(list, capacity, Table::general);
}

int end_adj_result_list(adj_result_list *list) {
  if (!list) return 0;
  give(Table::general, list->res);
  list->res = nullptr;
  list->count = list->capacity = 0;
  return 1;
}

int init_tdf_cmnsolve_element(tdf_cmnsolve_element *e, int equations, int refitems, int results, int columns) {
  return init_element(e, equations, refitems, results, columns, Table::general);
}

// Releases through the table recorded at init. An element set up by hold_element points into its
// caller's room and must not be passed here.
int end_tdf_cmnsolve_element(tdf_cmnsolve_element *e) {
  if (!e) return 0;
  const Table t = e->table ? Table::fast : Table::general;
  end_set(&e->eq, t);
  end_set(&e->eq2, t);
  end_mid(&e->mid, t);
  give(t, e->ref.item);
  e->ref.item = nullptr;
  e->ref.count = 0;
  give(t, e->results.res);
  e->results.res = nullptr;
  e->results.count = e->results.capacity = 0;
  return 1;
}

int get_diff_opt(uint8_t phase, uint8_t coarse, diff_opt *opt, const uint8_t *cap) {
  if (!opt) return 0;
  // The weight type belongs to the caller, so it is carried across the memset.
  const uint8_t wtype = opt->wtype;
  memset(opt, 0, sizeof *opt);
  opt->wtype = wtype;
  // Three sets of gates: fine phase, coarse phase and code. For code the coarse flag has no
  // effect.
  if (phase && !coarse) {
    opt->rms_gate = 0.1;
    opt->trace_gate = 0.2;
    opt->gate3 = 0.2;
    opt->rms_thres = orbilink::tdf_rms_thres();
    opt->misc_gate = 30.0;
  } else if (phase) {
    opt->rms_gate = 0.5;
    opt->trace_gate = 2.0;
    opt->gate3 = 0.6;
    opt->rms_thres = 0.1;
    opt->misc_gate = 30.0;
  } else {
    opt->rms_gate = 30.0;
    opt->trace_gate = 100.0;
    opt->gate3 = 0.2;
    opt->rms_thres = 10.0;
    opt->misc_gate = 100.0;
  }
  opt->eps = 1e-12;
  opt->dt_max = 180.0;
  opt->speed_gate = 5000.0;
  if (phase) {
    opt->c1 = 0.05;
    opt->c2 = 0.05;
    opt->c3 = 0.1414;
  }
  // hascap tells a given cap of 0 from no cap, since cap is 0 in both cases.
  opt->hascap = cap ? 1 : 0;
  opt->cap = cap ? *cap : 0;
  return 1;
}

int geteqcmn_ns(const eqcmn *set) {
  if (!set || !set->info) return 0;
  uint8_t seen[NVX_MAXSAT + 1] = {0};
  int n = 0;
  for (int i = 0; i < set->n; ++i) {
    const int s = set->info[i].sat;
    if (s < 1 || s > NVX_MAXSAT || seen[s]) continue;
    seen[s] = 1;
    ++n;
  }
  return n;
}

// Each list ends with the asking system itself. For any other system the return is still 1 but
// order keeps its contents, so the caller should fill it beforehand.
int get_mixrefsat_sys_iter(int sys, int *order) {
  if (!order) return 0;
  static const int kGps[4] = {NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GPS};
  static const int kGlo[4] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GAL, NVX_SYS_GLO};
  static const int kGal[4] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GAL};
  static const int kCmp[4] = {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_GLO, NVX_SYS_CMP};
  const int *src = sys == NVX_SYS_GPS   ? kGps
                   : sys == NVX_SYS_GLO ? kGlo
                   : sys == NVX_SYS_GAL ? kGal
                   : sys == NVX_SYS_CMP ? kCmp
                                        : nullptr;
  if (src) memcpy(order, src, 4 * sizeof(int));
  return 1;
}

// Needs mid->res and mid->cur from a solve of these same rows. The result points into mid and
// holds until the next ordering.
int32_t *getdsdindex_adj_res(tdf_cmnsolve_element *e, adj_miditerinfo *mid, AdjRobustBuffer *rb) {
  if (!e || !mid) return nullptr;
  const int m = e->eq.n;
  if (m < 1 || m > mid->capacity) return nullptr;
  bool std_made = false;
  if (rb && rb->R) {
    std_made = computeAdjFactor_spt(rb, e->eq.A, mid->cur.Q, e->eq.w, m, 3) == 1 &&
               computeStandardRes_spt(mid->sres, rb, mid->res, m, e->eq.w, mid->cur.s0) == 1;
  }
  bool raw = !std_made;
  // With five equations or fewer, cross-system references or a DOP above 5 also make the raw
  // residuals decide.
  if (!raw && m <= 5) raw = GetCrossReferenceSatelliteCount(e->eq.info, m) > 0 || getxsdop(e->eq.A, m, 3) > 5.0;
  getndingindex(mid->res, m, mid->ordr, 0, 1);
  if (raw) return mid->ordr;
  getndingindex(mid->sres, m, mid->ords, 0, 1);
  if (mid->ordr[0] == mid->ords[0]) return mid->ords;
  const double a = fabs(mid->sres[mid->ords[0]]);
  const double b = m > 1 ? fabs(mid->sres[mid->ords[1]]) : 0.0;
  // The standardised order wins when its worst value is large or stands clear of the second: 2.4
  // against 1.5 passes, as 2.4 >= 2.25.
  if (a >= 3.0 || a >= 1.5 * b) return mid->ords;
  const double c = fabs(mid->res[mid->ordr[0]]);
  const double c2 = m > 1 ? fabs(mid->res[mid->ordr[1]]) : 0.0;
  if (c > 1.5 * c2) return mid->ordr;
  // Equal leading standardised residuals cannot single out an equation. This happens with 4
  // equations and 3 unknowns, where one redundancy gives them all the same size, so the raw order
  // decides.
  if (fabs(a - b) < 1e-12 && (c > 1.5 * fabs(mid->res[mid->ords[0]]) || m <= 5)) return mid->ordr;
  return mid->ords;
}

// Scores each equation by elevation or by elevation and SNR, overwriting sres and ords. Kinds 0
// and 1 stay in radians, as only the ranking matters. For elevations of 30 and 50 degrees and SNR
// 40 and 44, kind 2 gives 41 and the default 41.6.
int32_t *getdsdindex_adj_ele(const eqcmn *set, adj_miditerinfo *mid, int kind) {
  if (!set || !mid || set->n < 1 || set->n > mid->capacity) return nullptr;
  const int m = set->n;
  constexpr double kDeg = 180.0 / M_PI;
  for (int i = 0; i < m; ++i) {
    const eqcmn_info &q = set->info[i];
    const double es = q.el, er = q.elref;
    double v;
    switch (kind) {
      case 0: v = es + er; break;
      case 1: v = es < er ? es : er; break;
      case 2: v = 0.25 * ((es + er) * kDeg + q.snr + q.snrref); break;
      default: v = 0.1 * (es + er) * kDeg + 0.4 * (q.snr + q.snrref); break;
    }
    mid->sres[i] = v;
  }
  getndingindex(mid->sres, m, mid->ords, 1, 0);
  return mid->ords;
}

// Overwrites the solve's residuals in res and sres, so a new solve is needed before
// getdsdindex_adj_res. Marks are only added to excl; clear them first.
int32_t *robsut_adj_res_ave(tdf_cmnsolve_element *e, adj_miditerinfo *mid) {
  if (!e || !mid) return nullptr;
  const int m = e->eq.n;
  if (m <= 4 || m > mid->capacity) return nullptr;
  const double *y = e->eq.y;
  // res holds each equation's level, sres its spread over the others.
  for (int i = 0; i < m; ++i) {
    double level = 0.0, spread = 0.0;
    for (int j = 0; j < m; ++j) {
      if (j == i) continue;
      level += fabs(y[j]);
      spread += fabs(fabs(y[j]) - fabs(y[i]));
    }
    mid->res[i] = level / (m - 1);
    mid->sres[i] = spread / (m - 1);
  }
  getndingindex(mid->sres, m, mid->ordr, 0, 0);
  int kept = m;
  bool any = false;
  for (int k = 0; k < m; ++k) {
    const int i = mid->ordr[k];
    const double level = mid->res[i], spread = mid->sres[i];
    // For misclosures 1, 1, 1, 1, 1, 101 the last has level 1 and spread 100 and is excluded. The
    // others have level 21 and spread 20, so the screen stops there.
    if (!(spread > 3.0 * level || (spread > 100.0 && spread > 1.2 * level))) break;
    mid->excl[i] = 1;
    any = true;
    const int before = kept--;
    // Stops once an exclusion leaves four equations, one more than the three unknowns.
    if (before < 6) break;
  }
  return any ? mid->ordr : nullptr;
}

// A null order keeps the rows' own sequence. dst must not be the working set, since rows are read
// in arbitrary order while dst fills from the front. A smaller dst takes only the first rows that
// fit.
int getLeftEqAfterRobust(const tdf_cmnsolve_element *e, const int32_t *order, const adj_miditerinfo *mid, eqcmn *dst) {
  if (!e || !mid || !dst) return 0;
  const eqcmn &s = e->eq;
  int n = 0;
  for (int k = 0; k < s.n && n < dst->capacity; ++k) {
    const int i = order ? order[k] : k;
    if (i < 0 || i >= s.n || (i < mid->capacity && mid->excl[i])) continue;
    memcpy(dst->A + 3 * n, s.A + 3 * i, 3 * sizeof(double));
    dst->w[n] = s.w[i];
    dst->y[n] = s.y[i];
    dst->info[n] = s.info[i];
    ++n;
  }
  dst->n = n;
  return n;
}

}  // extern "C"
