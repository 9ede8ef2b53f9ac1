#include "ambiguity/bookkeeping/ar_rows.h"

#include <string.h>

#include "base/matrix/matrix_lanes.hpp"
#include "base/models/combinations.h"
#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/strategy_roles.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace {

// Type codes of the global parameters with ids 0..8.
constexpr uint8_t kGlobalCodes[9] = {1, 2, 3, 4, 5, 6, 7, 19, 20};
constexpr uint8_t kCodeIono = 8;
constexpr uint8_t kCodeN0 = 9;

// Writes rows while counting them; arrays are written only in fill mode.
struct RowWriter {
  SparseEntryList *list;
  uint8_t *types, *sats, *fixable;
  bool fill;
  int rows = 0;

  void entry(int col, double val) {
    if (fill) list->entries[list->count] = SparseEntry{col, rows, val};
    list->count++;
  }
  void close_row(uint8_t code, uint8_t sat, uint8_t fix) {
    if (fill) {
      types[rows] = code;
      sats[rows] = sat;
      fixable[rows] = fix;
    }
    rows++;
  }
};

// One satellite entry's states: the positions of its five slot ambiguities and its ionosphere.
struct SatStates {
  const ftrinfo &e;
  int pos[5];
  int iono;
  bool used[5] = {false, false, false, false, false};

  SatStates(const ftrinfo &entry, const int16_t *ix, int nx, int idbase, int k) : e(entry) {
    auto at = [&](int id) {
      if (id < 0 || id >= NVX_FTR_MAXIND) return -1;
      const int p = ix[id];
      return p >= 0 && p < nx ? p : -1;
    };
    for (int f = 0; f < 5; f++) pos[f] = at(orbilink::filter::amb_id(idbase, k, f));
    iono = at(orbilink::filter::iono_id(idbase, k));
  }
  bool slot_clear(int f) const {
    const int s = e.slotidx[f];
    return s >= 0 && s < NVX_FTR_NAMB && e.unfixn[s] == 0;
  }
  bool comb_clear(int k) const {
    const int c = e.combidx[k];
    return c >= 0 && c < NVX_FTR_NCOMB && e.unfixnw[c] == 0;
  }
};

// A wide-lane row of ambiguity type `code`; true when it was made and is fixable.
bool widelane_row(RowWriter &w, SatStates &st, int code) {
  int f1, f2;
  const int k = getamb_nw_f1_f2(st.e.sys, code, &f1, &f2);
  if (k < 0 || st.pos[f1] < 0 || st.pos[f2] < 0 || (st.used[f1] && st.used[f2])) return false;
  w.entry(st.pos[f1], 1.0);
  w.entry(st.pos[f2], -1.0);
  st.used[f1] = st.used[f2] = true;
  const bool fix = st.slot_clear(f1) && st.slot_clear(f2) && st.comb_clear(k);
  w.close_row(static_cast<uint8_t>(code), static_cast<uint8_t>(st.e.sat), fix ? 1 : 0);
  return fix;
}

// Rows of one satellite entry; the number of ambiguity rows it made.
int satellite_rows(RowWriter &w, SatStates &st) {
  const bool bds_order = st.e.sys == NVX_SYS_CMP && orbilink::ar_bds_band_order() != 0;
  static constexpr int kOrder[5] = {0, 1, 2, 3, 4}, kOrderBds[5] = {2, 0, 1, 3, 4};
  const int *order = bds_order ? kOrderBds : kOrder;
  int base = -1;
  for (int i = 0; i < 5 && base < 0; i++) {
    const int f = order[i];
    if (st.pos[f] >= 0 && st.slot_clear(f)) base = f;
  }
  if (base < 0) return 0;  // no base frequency: no row at all
  const int before = w.rows;
  w.entry(st.pos[base], 1.0);
  st.used[base] = true;
  w.close_row(static_cast<uint8_t>(kCodeN0 + base), static_cast<uint8_t>(st.e.sat), 1);

  bool fixed = widelane_row(w, st, bds_order ? 16 : 14);
  if (!fixed && st.e.sys == NVX_SYS_GAL) fixed = widelane_row(w, st, 17);
  if (!fixed) fixed = widelane_row(w, st, bds_order ? 14 : 16);
  widelane_row(w, st, 15);
  if (!fixed && st.e.sys == NVX_SYS_CMP) {
    fixed = widelane_row(w, st, 17);
    if (!fixed) widelane_row(w, st, 18);
  }
  const int ambrows = w.rows - before;
  if (st.iono >= 0) {
    w.entry(st.iono, 1.0);
    w.close_row(kCodeIono, static_cast<uint8_t>(st.e.sat), 0);
  }
  return ambrows;
}

}  // namespace

extern "C" int cbmat_sparse(const ftrinfo *sats, const int16_t *ix, int nx, int nsat, int idbase,
                            SparseEntryList *list, uint8_t *types, uint8_t *satsout, uint8_t *fixable, int *nrow) {
  if (!list || !ix || (nsat > 0 && !sats)) return -1;
  if (list->count != 0) return -1;
  RowWriter w{list, types, satsout, fixable, types && satsout && fixable && list->entries};

  // The fill needs to know its room first: count once when a capacity is given.
  if (w.fill && list->capacity > 0) {
    int rows = 0;
    SparseEntryList probe{0, nullptr, 0};
    cbmat_sparse(sats, ix, nx, nsat, idbase, &probe, nullptr, nullptr, nullptr, &rows);
    if (probe.count > list->capacity) w.fill = false;
  }

  for (int i = 0; i < nx; i++)
    for (int id = 0; id < 9; id++)
      if (ix[id] == i) {
        w.entry(i, 1.0);
        w.close_row(kGlobalCodes[id], 0, 0);
      }
  int ambrows = 0;
  for (int k = 0; k < nsat; k++) {
    SatStates st(sats[k], ix, nx, idbase, k);
    ambrows += satellite_rows(w, st);
  }
  if (nrow) *nrow = w.rows;
  return ambrows;
}

namespace orbilink::detail {

void dd_products(const SparseEntryList &list, const double *x, const double *P, int nx, int nrow, double *a,
                 double *Q, double *DP) {
  const size_t n = static_cast<size_t>(nrow);
  // started[r]: 1 once row r of DP has its first term, 2 once column r of Q has. Beyond
  // kMarkRows rows both are cleared first and every term added.
  constexpr int kMarkRows = 1024;
  uint8_t started[kMarkRows];
  const bool marked = nrow <= kMarkRows;
  if (marked) {
    memset(started, 0, n);
  } else {
    memset(DP, 0, sizeof(double) * n * static_cast<size_t>(nx));
    memset(Q, 0, sizeof(double) * n * n);
  }
  for (int k = 0; k < list.count; k++) {
    const SparseEntry &e = list.entries[k];
    a[e.row] += e.val * x[e.col];
    double *d = DP + e.row;
    const double *p = P + e.col;
    if (marked && !started[e.row]) {
      started[e.row] = 1;
      for (int j = 0; j < nx; j++) d[static_cast<size_t>(j) * n] = 0.0 + e.val * p[static_cast<size_t>(j) * nx];
    } else {
      for (int j = 0; j < nx; j++) d[static_cast<size_t>(j) * n] += e.val * p[static_cast<size_t>(j) * nx];
    }
  }
  for (int r = 0; marked && r < nrow; r++)
    if (!started[r])
      for (int j = 0; j < nx; j++) DP[r + static_cast<size_t>(j) * n] = 0.0;
  for (int k = 0; k < list.count; k++) {
    const SparseEntry &e = list.entries[k];  // Q(:, row) += DP(:, col) val
    double *q = Q + static_cast<size_t>(e.row) * n;
    const double *d = DP + static_cast<size_t>(e.col) * n;
    if (marked && started[e.row] == 1) {
      started[e.row] = 2;
      orbilink::detail::scaled_into(nrow, e.val, d, q);
    } else {
      orbilink::detail::axpy(nrow, e.val, d, q);
    }
  }
  for (int r = 0; marked && r < nrow; r++)
    if (started[r] != 2) memset(Q + static_cast<size_t>(r) * n, 0, sizeof(double) * n);
}

}  // namespace orbilink::detail
