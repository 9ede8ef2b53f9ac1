// The check equations of one adjustment call: every marked pair in check mode, formed once at
// zero displacement and moved to each solution's displacement by its design row, so the robust
// iterations do not re-form the same rows. Also the result completion shared with
// getadj_result_other_dd.
#pragma once

#include <math.h>
#include <string.h>

#include "base/matrix/scratch.hpp"
#include "base/records/ssat.h"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/adjust_records.h"
#include "fast/tdf/adjust_records.hpp"
#include "base/records/dd_filter.h"

namespace orbilink::tdf {

struct CheckRows {
  eqcmn base{};            // rows at zero displacement, values in cycles
  eqcmn moved{};           // the rows at the last displacement applied
  double *lbar = nullptr;  // mean wavelength of each row's two slots (m)
  double *es = nullptr;    // line of sight of each row's satellite (3 per row)
  Table table = Table::general;
  bool formed = false;
  bool held = false;       // the arrays are the caller's (see hold_check_rows)
};

bool init_check_rows(CheckRows &c, int capacity, Table t);
void end_check_rows(CheckRows &c);

// Room for the check rows of up to R pairs, held by the caller.
template <int R>
struct CheckRoom {
  SetRoom<R> base, moved;
  double lbar[R];
  double es[3 * R];
};

// As init_check_rows with the arrays in the room; false (c untouched) when the capacity does not
// fit. Only the weights are cleared: the rows are formed without weights, every other array is
// written up to the row count before it is read.
template <int R>
bool hold_check_rows(CheckRows &c, CheckRoom<R> &room, int capacity) {
  if (capacity < 1 || capacity > R) return false;
  c = CheckRows{};
  hold_set(&c.base, room.base, capacity);
  hold_set(&c.moved, room.moved, capacity);
  memset(room.base.w, 0, static_cast<size_t>(capacity) * sizeof(double));
  c.lbar = room.lbar;
  c.es = room.es;
  c.held = true;
  return true;
}

// Marks the pairs in check mode and forms their rows; false when they cannot be formed. dj (null:
// matched here) holds the current entries' datum entries as match_datum gives them.
bool form_check_rows(CheckRows &c, ddobs *cur, const ddobs *datum, const Ssatlist *ssats, mix_refindex_list *list,
                     const diff_opt *opt, const int *dj = nullptr);
// The check rows at displacement x (only values and misclosures change with x).
const eqcmn *apply_check_rows(CheckRows &c, const double *x);

// Steps of the result completion: tail from the solve, then the rate block from the check rows
// (none: cleared); `checked` false leaves the residual rate at 1. `pairs` false leaves the
// high-SNR pair counts at 0 (they are only reported, so a caller may count them for the chosen
// result alone).
void fill_result(const ddobs *cur, const ddobs *datum, const eqcmn *eq, const diff_opt *opt, double absdt,
                 adj_result *res, uint8_t mode);
void rate_result(const ddobs *cur, const eqcmn *check, adj_result *res, bool checked = true, bool pairs = true);

// Rate block of an equation set in cycles (m > 0), and the vote sums of equation i against the
// others, shared by the double-difference and the rover-only votes.
void rate_block(const eqcmn *eq, tdf_rateblk *rate, bool pairs = true);
void vote_sums(const eqcmn *eq, int i, double thres, double *cons, double *incons);

// The slip vote over an equation set: a flagged or large-residual equation is voted against the
// others and its slot's mark follows a decisive vote. `slot(q)` gives the slot of equation q: a
// handle that tests false when the slot is not kept, with marked(), raise() and lower().
// Result as getslipmatchstat_adv over the slots examined and the marks the vote disputed.
template <class Slot>
int vote_slip_marks(const eqcmn *eq, double thres, Slot slot) {
  int examined = 0, changed = 0;
  for (int i = 0; i < eq->n; ++i) {
    const eqcmn_info &q = eq->info[i];
    if (!(q.slip || q.slipref) && fabs(eq->y[i]) < 0.5) {
      ++examined;
      continue;
    }
    double cons = 0.0, incons = 0.0;
    vote_sums(eq, i, thres, &cons, &incons);
    const bool slip = cons <= incons;
    auto h = slot(q);
    if (!h) continue;
    const bool marked = h.marked();
    if (!marked) ++examined;
    if (marked == slip) continue;
    if (!marked) {
      ++changed;
      if (chSlipStat_adv(1, cons, incons)) h.raise();
    } else if (chSlipStat_adv(0, cons, incons)) {
      h.lower();
    }
  }
  return getslipmatchstat_adv(examined, changed);
}

}  // namespace orbilink::tdf
