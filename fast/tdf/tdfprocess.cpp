// The epoch-differenced double-difference adjustment, step by step.
#include "fast/tdf/tdfprocess.hpp"

#include <math.h>
#include <string.h>

#include "base/models/coords.h"
#include "estimation/adjust_buffers.h"
#include "estimation/filter/dd_set.h"
#include "estimation/filter/refsat.h"
#include "estimation/robust_lsq.h"
#include "estimation/slips/datum_slip.hpp"
#include "fast/tdf/adjust_quality.h"
#include "fast/tdf/adjust_records.hpp"
#include "fast/tdf/adjust_steps.hpp"
#include "fast/tdf/check_rows.hpp"
#include "fast/tdf/dd_equations.h"
#include "fast/tdf/epoch_diff.h"
#include "fast/tdf/tuning.hpp"

using namespace orbilink::tdf;
using orbilink::Table;

namespace {

constexpr int kEqCap = 30;  // equations entering the adjustment

// The current set's linearisation position and flag, put back when the call ends.
struct SavedPos {
  double rr[3];
  uint8_t flag;
  bool moved = false;
  bool put_back = true;  // false: the caller reads none of cur's distances
};

// The element of one call: in the room when it fits, else from the fast table first and the
// general table as the fall-back.
struct Element {
  tdf_cmnsolve_element e{};
  bool ok = false;
  bool held = false;
  Element(int equations, int refitems, int results, AdjustRoom *room) {
    held = room && hold_element(&e, room->element, equations, refitems, results);
    ok = held || orbilink::tdf::init_element(&e, equations, refitems, results, 3, Table::fast) ||
         orbilink::tdf::init_element(&e, equations, refitems, results, 3, Table::general);
  }
  ~Element() {
    if (ok && !held) end_tdf_cmnsolve_element(&e);
  }
  Element(const Element &) = delete;
  Element &operator=(const Element &) = delete;
};

void clear_slips(ddobs &cur) {
  const int n = entries(cur);
  for (int i = 0; i < n; ++i) memset(cur.sd[i].slip, 0, sizeof cur.sd[i].slip);
}

// Step 13's choice between the remembered and the new reference of a system (keeping byte 2):
// true keeps the new one.
bool new_ref_better(const ddobs &cur, int inew, int iold) {
  int j = 0, k = 0, l = 0, m = 0;
  for (int f = 0; f < 5; ++f) {
    const sdobs &a = cur.sd[inew], &b = cur.sd[iold];
    const int sa = fidx(a, f), sb = fidx(b, f);
    if (sa >= 0 && phase_bit(a, f)) {
      ++j;
      if (!a.slip[sa]) ++k;
    }
    if (sb >= 0 && phase_bit(b, f)) {
      ++l;
      if (!b.slip[sb]) ++m;
    }
  }
  return m < k || (m == k && l < j);
}

void restore_refs(ddobs &cur, const int32_t *saved, uint8_t keep) {
  for (int g = 0; g < kGroups; ++g) {
    const int now = ref_of(cur, g), old = saved[g];
    if (now < 0 || old < 0 || old >= entries(cur) || now == old) continue;
    if (keep == 2 && new_ref_better(cur, now, old)) continue;
    chddobsrefsat(&cur, g, group_sys(g), old);
  }
}

int finish(int status, ddobs *cur, ddobs *datum, const SavedPos &pos, int wtype) {
  if (pos.moved && pos.put_back) udddist(cur, pos.rr, pos.flag);
  cur->tdf.wtype = static_cast<uint8_t>(wtype);
  datum->tdf.wtype = static_cast<uint8_t>(wtype);
  return status;
}

}  // namespace

namespace orbilink::tdf {

int tdfprocess_in(AdjustRoom *room, Ssatlist *ssats, const DiffMovModel *model, uint8_t mode, ddobs *datum,
                  ddobs *cur, int iter, uint8_t refkeep, int shifted, bool whole) {
  if (!datum || !cur) return 0;
  if (entries(*cur) != cur->n || entries(*datum) != datum->n) return 0;
  // A status left from an earlier call must not stand beside a refusal.
  cur->tdf.stat = 0;
  cur->tdfok = 0;
  // 1. Options and the move to the second positions.
  diff_opt opt{};
  const uint8_t cap = kEqCap;
  get_diff_opt(1, 0, &opt, &cap);
  SavedPos pos;
  memcpy(pos.rr, cur->rr, sizeof pos.rr);
  pos.flag = cur->diststat;
  pos.put_back = whole;
  if (second_pos_ok(*datum) && second_pos_ok(*cur)) {
    double rr[3];
    for (int a = 0; a < 3; ++a) rr[a] = datum->rr[a] + (cur->xins[a] - datum->xins[a]);
    udddist(cur, rr, 1);
    pos.moved = true;
  }
  auto restore = [&]() {
    if (pos.moved && pos.put_back) udddist(cur, pos.rr, pos.flag);
    return 0;
  };

  // 2. Enough to work with.
  if (datum->diststat == 0 || cur->n < 4) return restore();
  const int nphase = getnv_max_dd(cur, 1);
  if (nphase < 4) return restore();

  // 3. Weight type and the work element.
  const int wtype = GetTdfWgtType(datum->tdf.wtype);
  opt.wtype = static_cast<uint8_t>(wtype);
  const int niter = iter > 0 ? iter : 0;
  Element el(nphase, cur->n, niter + 1, room);
  if (!el.ok) return finish(0, cur, datum, pos, wtype);
  tdf_cmnsolve_element &e = el.e;

  // 4. Interval.
  const nvxlib_time t0 = datum->tdf.tdftime;
  if (fabs(static_cast<double>(t0.time) + t0.sec) < 1e-6) return finish(0, cur, datum, pos, wtype);
  const double dt = timediff(cur->tdf.tdftime, t0);
  if (fabs(dt) < 1e-12) {
    clear_slips(*cur);
    return finish(0, cur, datum, pos, wtype);
  }
  if (!(fabs(dt) <= tdf_dt_max())) return finish(0, cur, datum, pos, wtype);
  const bool K = pos.moved || shifted;
  const uint8_t rule1 = K ? 4 : robust_rule();

  // 5. References on entry.
  int32_t refs_in[4];
  memcpy(refs_in, cur->refidx, sizeof refs_in);

  // 6. Slips and references. Neither set's entries change in this call: each current entry's
  // datum entry is found once for every step that pairs them.
  // The two slip tests share the match and the recorded slip times' sides: the reference steps
  // between them change neither set's entries nor epochs, nor the status list.
  int dj[NVX_DD_MAXSAT];
  match_datum(*cur, *datum, dj);
  orbilink::slips::DatumSlipShare share;
  share.start(dj, entries(*cur));
  orbilink::slips::detect_sd_slips(ssats, cur, datum, sd_slip_thres(), &share);
  select_ref_adv(cur, datum, dj);
  unifyrefsat2to1(cur, datum, ssats, 0, 1);
  orbilink::slips::detect_dd_slips(ssats, cur, datum, dd_slip_thres(), &share);
  // The slip tests and reference switches change no entry's validity bits, so the phase count
  // of step 2 (at least 4) stands.

  // 7. Equations.
  reset_eqcmn(&e.eq, 3);
  e.results.count = 0;
  uint16_t mask = 0;
  if (!select_mixed_refs(cur, datum, dj, &e.ref, K ? TDF_MARK_ALL : TDF_MODE_LADDER, &mask))
    return finish(0, cur, datum, pos, wtype);
  if (!form_dd_rows(&opt, ssats, cur, datum, &e.ref, &e.eq, mask, 1, 0, 0, 1, nullptr, nullptr, 0, true, dj))
    return finish(0, cur, datum, pos, wtype);

  // 8-9. Cap and mean-deviation screen.
  selpartin_eq_st(&opt, &e, &e.eq2, &e.mid);
  int m = e.eq.n;
  if (m < 4) return finish(0, cur, datum, pos, wtype);
  if (m > 4) {
    clear_excl(e);
    const int32_t *order = robsut_adj_res_ave(&e, &e.mid);
    if (order) keep_left(e, order);
    m = e.eq.n;
    if (m < 4) return finish(0, cur, datum, pos, wtype);
  }

  // 10. First solution.
  if (!solve_set(e)) return finish(0, cur, datum, pos, wtype);
  CheckRows check;
  if (!(room && hold_check_rows(check, room->check, nphase)) && !init_check_rows(check, nphase, Table::fast))
    init_check_rows(check, nphase, Table::general);
  struct Release {
    CheckRows &c;
    ~Release() { end_check_rows(c); }
  } release{check};
  const bool checkable = form_check_rows(check, cur, datum, ssats, &e.ref, &opt, dj);
  // The high-SNR pair counts steer nothing: they are counted for the chosen result only (12.).
  auto complete = [&](adj_result &r) {
    fill_result(cur, datum, &e.eq, &opt, fabs(dt), &r, mode);
    rate_result(cur, checkable ? apply_check_rows(check, r.x) : nullptr, &r, true, false);
  };
  complete(e.mid.cur);
  append_result(e.results, e.mid.cur);

  // 11. Robust iterations.
  const double rmax = res_rate_max();
  if ((e.mid.cur.rms >= opt.rms_thres || e.mid.cur.resrate >= rmax) && m >= 4) {
    RobustBuffer rb(m);
    for (int left = niter - 1; left >= 0; --left) {
      const adj_result &c = e.mid.cur;
      if ((c.rms < opt.rms_thres && c.resrate < rmax) || e.eq.n < 5) break;
      clear_excl(e);
      const int32_t *order = getdsdindex_adj_res(&e, &e.mid, rb.get());
      if (!order) break;
      const bool first = left == niter - 1;
      const uint8_t rule = (K && !first) ? robust_rule() : rule1;
      robust_eq_cmn(&e.mid, order, e.eq.y, e.eq.n, left, rule);
      keep_left(e, order);
      if (e.eq.n < 4 || !solve_set(e)) break;
      complete(e.mid.cur);
      append_result(e.results, e.mid.cur);
    }
  }

  // 12. Choice and the slip vote at the chosen displacement.
  if (e.results.count == 0) return finish(0, cur, datum, pos, wtype);
  const int index = selbestadj_result_dd(cur, datum, &opt, &e.results, model, 1);
  if (index >= 0 && checkable) {
    const adj_result &best = e.results.res[index];
    // The check rows stand at the displacement of the last result appended: a choice of that
    // one takes them as they are.
    const eqcmn *rows = index == e.results.count - 1 ? &check.moved : apply_check_rows(check, best.x);
    // The chosen result's rate block already holds the rates of these rows (the same rows at
    // the same displacement); only the high-SNR pair counts are added.
    if (rows->n > 0) analysis_highSNR_res_info(rows, &cur->tdf.rate);
    if (cur->tdf.stat == 1 && !getabrate_dd(cur->time, rows, cur, 1, nullptr)) cur->tdf.stat = 2;
  }
  cur->tdf.chosen = static_cast<uint8_t>(index >= 0 ? index : 0);

  // 13. References and epoch noise of an accepted epoch.
  if (cur->tdf.stat == 1) {
    select_ref_adv(cur, datum, dj);
    if (refkeep) restore_refs(*cur, refs_in, refkeep);
    unifyrefsat2to1(cur, datum, ssats, 0, 0);
  }
  if (cur->tdf.stat == 1 && whole) {
    double rr[3], back[3];
    memcpy(back, cur->rr, sizeof back);
    const uint8_t backflag = cur->diststat;
    for (int a = 0; a < 3; ++a) rr[a] = datum->rr[a] + cur->tdf.dx[a];
    udddist(cur, rr, 1);
    epoch_noise(cur, datum, dj);
    udddist(cur, back, backflag);
  }

  // 14. The end.
  return finish(cur->tdf.stat == 1 ? 1 : 0, cur, datum, pos, wtype);
}

}  // namespace orbilink::tdf

extern "C" {

int tdfprocess(Ssatlist *ssats, void *, const DiffMovModel *model, uint8_t mode, ddobs *datum, ddobs *cur, int iter,
               uint8_t refkeep, double, double, double, uint8_t, int shifted) {
  AdjustRoom room;  // not cleared: see tdfprocess_in
  return tdfprocess_in(&room, ssats, model, mode, datum, cur, iter, refkeep, shifted);
}

}  // extern "C"
