/*
 * Decides which ambiguities the integer search tries and measures the geometry of that choice.
 * GetReadyToFixAmb has GetSearchAmb build a mask from ctx->armode, then GetPartInAmbInfo strike
 * the left-out entries from it and split the parameters into ctx->sel and ctx->other. The
 * remaining functions work from ctx->sel and so need it filled first: GetSearchFixedAmb turns it
 * back into a mask, GetExcludeParaByEle picks from it by elevation, and getarexddop computes the
 * DOP values of its satellites.
 */
#include "ambiguity/partition/partial_select.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "base/matrix/lu.hpp"
#include "base/models/combinations.h"
#include "base/models/coords.h"
#include "base/records/satellite.h"
#include "base/time/time.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/robust_lsq.h"

namespace {

using orbilink::filter::dd_entry_of;

constexpr double kTimeTol = 1e-6;
constexpr float kNoDop = 1000.0f;

const ArSatRow *find_row(const ArSatRow *tbl, int nrow, int sat) {
  for (int i = 0; tbl && i < nrow; i++)
    if (tbl[i].sat == sat) return &tbl[i];
  return nullptr;
}

// Combination 0, 1, 3 or 4 has a state updated at the DD epoch (combination 2 never counts).
bool current_wide_lane(const ArSatRow &row, nvxlib_time t) {
  for (int k : {0, 1, 3, 4}) {
    const int s = row.combidx[k];
    if (s >= 0 && s < NVX_FTR_NCOMB && fabs(timediff(row.combtime[s], t)) < kTimeTol) return true;
  }
  return false;
}

bool listed(const ArSelItem *list, int n, int sat, int type) {
  for (int i = 0; i < n; i++)
    if (list[i].sat == sat && list[i].type == type) return true;
  return false;
}

}  // namespace

extern "C" {

int GetSearchAmb(const ArSatRow *tbl, int nrow, const ddobs *dd, const fixopt *opt, const uint8_t *types,
                 const uint8_t *sats, const uint8_t *fixable, int n, ArContext *ctx, uint8_t *mask) {
  if (!mask || n <= 0) return 1;
  memset(mask, 0, static_cast<size_t>(n));
  if (!dd || !opt || !types || !sats || !fixable || !ctx) return 1;
  const ArSatRow *row[NVX_AR_MAXSEL] = {};
  bool cand[NVX_AR_MAXSEL] = {}, wide[NVX_AR_MAXSEL] = {};
  // The work arrays hold NVX_AR_MAXSEL entries; those beyond keep the 0 that memset gave their
  // mask.
  const int m = n < NVX_AR_MAXSEL ? n : NVX_AR_MAXSEL;
  int nwide = 0;
  for (int i = 0; i < m; i++) {
    if (!fixable[i] || !sats[i] || getfatherambtype(types[i]) != ctx->armode) continue;
    row[i] = find_row(tbl, nrow, sats[i]);
    const int j = dd_entry_of(*dd, sats[i]);
    // Written as a negated comparison so that a NaN elevation is refused too; an elevation equal
    // to the limit is also out.
    if (!row[i] || j < 0 || !(dd->sd[j].elr > opt->arelmask) || satsys(sats[i], nullptr) == 0) continue;
    cand[i] = true;
    wide[i] = current_wide_lane(*row[i], dd->time);
    nwide += wide[i];
  }
  // The rule needs the finished count, hence the second loop. In AR mode 1, three satellites'
  // entries with a current wide lane let every candidate through, while four restrict the mask to
  // those four.
  const bool limit = ctx->armode != 1 || nwide > 3;
  for (int i = 0; i < m; i++) {
    if (!cand[i]) continue;
    if (ctx->armode == 2 || ctx->armode == 3) mask[i] = 1;
    else if (ctx->armode == 1) mask[i] = !limit || wide[i];
  }
  return 1;
}

int GetPartInAmbInfo(const uint8_t *types, const uint8_t *sats, const double *values, int n, ArContext *ctx,
                     uint8_t *mask) {
  if (!ctx) return 1;
  ctx->nsel = 0;
  ctx->nother = 0;
  if (!types || !sats || !mask) return 1;
  const int nl = ctx->nleftout < NVX_AR_MAXLEFTOUT ? ctx->nleftout : NVX_AR_MAXLEFTOUT;
  // Left-out entries are unmasked before the split so that they end up in ctx->other and are still
  // carried as parameters. The caller's mask changes with them.
  for (int i = 0; i < n; i++)
    if (mask[i] && nl > 0 && listed(ctx->leftout, nl, sats[i], types[i])) mask[i] = 0;
  for (int i = 0; i < n; i++) {
    // The key is the distance to the nearest integer: 12.8 gives |12.8 - 13| = 0.2 and -3.4 gives
    // |-3.4 + 3| = 0.4.
    const float key = values ? static_cast<float>(fabs(values[i] - floor(values[i] + 0.5))) : 0.0f;
    if (mask[i] && ctx->nsel < NVX_AR_MAXSEL) {
      // Both lists keep the input order, so while neither is full sel[k] is the k-th masked entry
      // and other[k] the k-th unmasked one. The a and b vectors of the partition follow the same
      // order, and code that pairs them by index relies on it.
      ctx->sel[ctx->nsel++] = ArSelItem{sats[i], types[i], key};
    } else if (!mask[i] && ctx->nother < NVX_AR_MAXSEL) {
      nvx_param_item &o = ctx->other[ctx->nother++];
      // The item has more fields than the two set here; the rest must read as zero.
      memset(&o, 0, sizeof o);
      o.sat = sats[i];
      o.kind = types[i];
    }
  }
  return 1;
}

int GetReadyToFixAmb(const ArSatRow *tbl, int nrow, const ddobs *dd, const fixopt *opt, const Armidinfo *info,
                     uint8_t *mask, ArContext *ctx) {
  if (!info || !ctx) return 0;
  GetSearchAmb(tbl, nrow, dd, opt, info->flag[0], info->flag[1], info->flag[2], info->n, ctx, mask);
  GetPartInAmbInfo(info->flag[0], info->flag[1], info->a, info->n, ctx, mask);
  return ctx->nsel;
}

int GetSearchFixedAmb(const ArContext *ctx, const Armidinfo *info, uint8_t *mask) {
  if (!ctx || !info || !mask) return 1;
  const uint8_t *types = info->flag[0], *sats = info->flag[1], *fixable = info->flag[2];
  const int ns = ctx->nsel < NVX_AR_MAXSEL ? ctx->nsel : NVX_AR_MAXSEL;
  // Elevation and wide lanes are not tested again: the current content of ctx->sel decides,
  // including any change made to it since the selection.
  for (int i = 0; i < info->n; i++)
    mask[i] = types && sats && fixable && fixable[i] && getfatherambtype(types[i]) == ctx->armode &&
              listed(ctx->sel, ns, sats[i], types[i]);
  return 1;
}

int GetExcludeParaByEle(ArSelItem *out, const ArContext *ctx, const ddobs *dd, int k) {
  if (!out || !ctx || !dd) return 0;
  const int m = ctx->nsel < NVX_AR_MAXSEL ? ctx->nsel : NVX_AR_MAXSEL;
  if (k >= m) return 0;
  // A negative k drops nothing.
  if (k < 0) k = 0;
  double el[NVX_AR_MAXSEL];
  int idx[NVX_AR_MAXSEL];
  for (int i = 0; i < m; i++) {
    const int j = dd_entry_of(*dd, ctx->sel[i].sat);
    // A satellite without a DD entry counts as elevation 0 and so sorts with the low ones.
    el[i] = j >= 0 ? dd->sd[j].elr : 0.0;
  }
  getndingindex(el, m, idx, 1, 1);
  // With 8 selected and k = 3, the five lowest are copied and the three highest dropped. The array
  // out must not be ctx->sel, as items would be overwritten before they are read.
  for (int i = 0; i < m - k; i++) out[i] = ctx->sel[idx[i]];
  return m - k;
}

int getarexddop(ArContext *ctx, const ddobs *dd, const double *pos) {
  (void)pos;
  if (!ctx) return 0;
  // Set ahead of the early returns, so a call that fails cannot leave the AR-DOP of an earlier
  // selection in place.
  ctx->ardop = kNoDop;
  if (!dd) return 0;
  const int ns = ctx->nsel < NVX_AR_MAXSEL ? ctx->nsel : NVX_AR_MAXSEL;
  double N[9] = {};
  int rows = 0;
  for (int g = 0; g < NVX_DD_NGROUP; g++) {
    const int ir = dd->refidx[g];
    if (ir < 0 || ir >= dd->n || ir >= NVX_DD_MAXSAT) continue;
    const sdobs &r = dd->sd[ir];
    for (int j = 0; j < dd->n && j < NVX_DD_MAXSAT; j++) {
      const sdobs &s = dd->sd[j];
      // Differences are formed only within one system, and the reference gives no row against
      // itself.
      if (j == ir || s.sys != SYSTBL(g)) continue;
      bool in = false;
      // The search stops at the first match, so a satellite with several selected ambiguities
      // still adds one row.
      for (int i = 0; i < ns && !in; i++) in = ctx->sel[i].sat == s.sat;
      if (!in) continue;
      // The row is the reference's unit direction minus the satellite's. A reference at the zenith
      // and a satellite on the northern horizon give (0, -1, 1).
      const double a[3] = {cos(r.elr) * sin(r.azr) - cos(s.elr) * sin(s.azr),
                           cos(r.elr) * cos(r.azr) - cos(s.elr) * cos(s.azr), sin(r.elr) - sin(s.elr)};
      // Sums the normal matrix with equal weight for each row.
      for (int p = 0; p < 3; p++)
        for (int q = 0; q < 3; q++) N[p + 3 * q] += a[p] * a[q];
      rows++;
    }
  }
  // The 3 x 3 inverse on work arrays of the stack: nothing from the allocator tables.
  int index[3];
  double lu[9], scales[3];
  // A singular geometry keeps the 1000 of no geometry and returns 0: an AR-DOP of 0 would read
  // as the best geometry there is, pass the DOP gate of the subset search and skip every DOP
  // test of the validation on a selection whose position is not determined.
  if (rows < 3 || !orbilink::detail::lu_invert_with(N, 3, index, lu, scales)) return 0;
  // N holds the inverse from here on. A diagonal of 0.5, 0.7 and 1.8 gives a trace of 3.0, so
  // ardop is 1.73, hdop 1.10 and vdop 1.34.
  const double tr = N[0] + N[4] + N[8];
  // This form also stops a NaN trace. When 0 is returned for a given context, only ardop has been
  // set; edop, ndop, vdop and hdop keep their earlier values.
  if (!(tr > 0.0)) return 0;
  ctx->ardop = static_cast<float>(sqrt(tr));
  ctx->edop = static_cast<float>(sqrt(fabs(N[0])));
  ctx->ndop = static_cast<float>(sqrt(fabs(N[4])));
  ctx->vdop = static_cast<float>(sqrt(fabs(N[8])));
  ctx->hdop = static_cast<float>(sqrt(N[0] + N[4]));
  return 1;
}

}  // extern "C"
