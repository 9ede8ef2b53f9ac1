// Reduction strategies of partial fixing: which ambiguities of the selection the next try
// leaves out.
#include <math.h>

#include <algorithm>

#include "ambiguity/driver/fix_driver.h"
#include "ambiguity/driver/fix_strategy.hpp"
#include "base/models/combinations.h"
#include "base/platform/logger.h"
#include "base/records/ftrinfo_roles.hpp"
#include "base/records/stable_order.hpp"
#include "base/time/time.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"

namespace {

namespace f = orbilink::filter;

bool in_leftout(const ArContext &ctx, const ArSelItem &it) {
  for (int k = 0; k < ctx.nleftout; k++)
    if (ctx.leftout[k].sat == it.sat && ctx.leftout[k].type == it.type) return true;
  return false;
}

// Appends selected item j to the left-out list; true when it went in.
bool leave_out(ArContext &ctx, int j) {
  const ArSelItem &it = ctx.sel[j];
  if (in_leftout(ctx, it)) return false;
  if (ctx.nleftout >= NVX_AR_MAXLEFTOUT) {
    nvxlib_log_printfp(NVXLIB_LOG_CH_GNSS, NVXLIB_LOG_WARN, "WARN[%s] left-out list full, sat=%d not left out\r\n",
                       "setfixstgamb", it.sat);
    return false;
  }
  ctx.leftout[ctx.nleftout++] = it;
  return true;
}

int count_for(const orbilink::fixstep::Reduction &r, int n, double ratio) {
  return (n > r.minamb && ratio > 1.0 && ratio < r.ratio) ? r.drop : 1;
}

// Items flagged in `mark` are left out; then (fewer than d) further items by decreasing |key|,
// or (more than d) the d items of largest |key| among all. Returns the number appended.
int drop_marked(ArContext &ctx, const bool *mark, int d) {
  const int n = ctx.nsel;
  int nm = 0;
  for (int j = 0; j < n; j++) nm += mark[j];
  int order[NVX_AR_MAXSEL];
  for (int j = 0; j < n; j++) order[j] = j;
  orbilink::stable_order(order, n, [&](int a, int b) { return fabs(ctx.sel[a].key) > fabs(ctx.sel[b].key); });
  int added = 0;
  if (nm > d) {
    for (int k = 0; k < n && k < d; k++) added += leave_out(ctx, order[k]);
    return added;
  }
  for (int j = 0; j < n; j++)
    if (mark[j]) added += leave_out(ctx, j);
  int out = nm;
  for (int k = 0; k < n && out < d; k++) {
    const int j = order[k];
    if (mark[j] || in_leftout(ctx, ctx.sel[j])) continue;
    added += leave_out(ctx, j);
    out++;
  }
  return added;
}

// Ranks the selection by `value` (valid[j] false: not a candidate for the single lowest, 0 in the
// ascending order) and leaves out the single lowest (d = 1) or the d lowest.
int drop_lowest(ArContext &ctx, const double *value, const bool *valid, int d) {
  const int n = ctx.nsel;
  bool any = false;
  for (int j = 0; j < n; j++) any = any || valid[j];
  if (!any) return 0;
  if (d == 1) {
    int best = -1;
    for (int j = 0; j < n; j++)
      if (valid[j] && (best < 0 || value[j] < value[best])) best = j;
    return leave_out(ctx, best) ? 1 : 0;
  }
  int order[NVX_AR_MAXSEL];
  for (int j = 0; j < n; j++) order[j] = j;
  auto v = [&](int j) { return valid[j] ? value[j] : 0.0; };
  orbilink::stable_order(order, n, [&](int a, int b) { return v(a) < v(b); });
  int added = 0;
  for (int k = 0; k < n && k < d; k++) added += leave_out(ctx, order[k]);
  return added;
}

const ftrinfo *entry_of(const ArCtrl &c, int sat) {
  for (int i = 0; i < c.nsat; i++)
    if (c.sats[i].sat == sat) return &c.sats[i];
  return nullptr;
}

// Fix history of the state behind a selected ambiguity (AR mode 1 its frequency state, else its
// combination state): the epoch of its last fix and its fix run count. False when the state does
// not exist.
bool state_history(const ftrinfo &e, int type, nvxlib_time *t, int *count) {
  if (getfatherambtype(type) == 1) {
    const int d = f::freq_of(e, getamb_n_f(type));
    if (d < 0) return false;
    *t = f::amb_fix_time(e, d);
    *count = f::amb_fix_count(e, d);
    return true;
  }
  const int k = getamb_nw_f1_f2(e.sys, type, nullptr, nullptr);
  const int c = k >= 0 ? f::comb_of(e, k) : -1;
  if (c < 0) return false;
  *t = f::comb_fix_time(e, c);
  *count = f::comb_fix_count(e, c);
  return true;
}

// Young: no entry, no state, a state not fixed at the reference time of the AR mode (the last
// accepted fix of its family), or one without a fix run behind it.
bool young(const ArContext &ctx, const ArCtrl &ctrl, const ArSelItem &it) {
  const ftrinfo *e = entry_of(ctrl, it.sat);
  nvxlib_time t{};
  int count = 0;
  if (!e || !state_history(*e, it.type, &t, &count)) return true;
  if (ctx.armode >= 1 && ctx.armode <= 3 && fabs(timediff(t, ctx.reftime[ctx.armode - 1])) > 1e-6) return true;
  return count <= 1;
}

// SNR of a selected ambiguity (AR mode 1: its frequency slot, else the sum of its two
// component slots); false when a slot is missing or an SNR is 0.
bool amb_snr(const ArContext &ctx, const ddobs &dd, const ArSelItem &it, double *snr) {
  const int i = f::dd_entry_of(dd, it.sat);
  if (i < 0) return false;
  const sdobs &s = dd.sd[i];
  int fa = -1, fb = -1;
  if (ctx.armode == 1) {
    fa = getamb_n_f(it.type);
  } else if (getamb_nw_f1_f2(s.sys, it.type, &fa, &fb) < 0) {
    return false;
  }
  const int sa = f::fidx(s, fa), sb = fb >= 0 ? f::fidx(s, fb) : -1;
  if (sa < 0 || s.snrr[sa] == 0) return false;
  double v = s.snrr[sa];
  if (ctx.armode != 1) {
    if (sb < 0 || s.snrr[sb] == 0) return false;
    v += s.snrr[sb];
  }
  *snr = v;
  return true;
}

}  // namespace

extern "C" int setfixstgamb(ArContext *ctx, int stg, const ddobs *dd, const double *F, const double *Q,
                            const SeltofixRecord *tried, const ArCtrl *ctrl) {
  if (!ctx || stg < 0 || stg > 3) return 0;
  const int n = std::min<int>(ctx->nsel, NVX_AR_MAXSEL);
  if (n < 1) return 0;
  const orbilink::fixstep::Reduction r = orbilink::fixstep::reduction(stg);
  bool mark[NVX_AR_MAXSEL] = {};
  double value[NVX_AR_MAXSEL] = {};
  int d = 1;
  switch (stg) {
    case 0:  // unstable: best and second integers differ
      if (!F || !Q) return 0;
      d = count_for(r, n, ctx->ratio);
      if (ctx->singledrop) d = std::min(d, 1);
      for (int j = 0; j < n; j++) mark[j] = fabs(F[j] - F[n + j]) > 1e-6;
      return d > 0 && drop_marked(*ctx, mark, d) > 0 ? 1 : 0;
    case 1:  // young ambiguities
      if (!ctrl || !Q || !ctrl->sats) return 0;
      d = count_for(r, n, ctx->ratio);
      if (ctx->singledrop) d = std::min(d, 1);
      for (int j = 0; j < n; j++) mark[j] = young(*ctx, *ctrl, ctx->sel[j]);
      return d > 0 && drop_marked(*ctx, mark, d) > 0 ? 1 : 0;
    default: {  // 2 lowest elevation, 3 lowest SNR
      if (!dd) return 0;
      const bool nearly_full = tried && tried->capacity - tried->count < 2;
      if (nearly_full) d = n - r.keep >= 2 ? n - r.keep : 1;
      else d = count_for(r, n, ctx->ratio);
      if (ctx->singledrop) d = std::min(d, 1);  // every reduction, as for the other strategies
      for (int j = 0; j < n; j++) {
        if (stg == 2) {
          const int i = f::dd_entry_of(*dd, ctx->sel[j].sat);
          mark[j] = i >= 0;
          value[j] = i >= 0 ? dd->sd[i].elr : 0.0;
        } else {
          mark[j] = amb_snr(*ctx, *dd, ctx->sel[j], &value[j]);
        }
      }
      return d > 0 && drop_lowest(*ctx, value, mark, d) > 0 ? 1 : 0;
    }
  }
}
