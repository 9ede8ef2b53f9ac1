// Slip tests between a datum epoch and the current epoch.
#include "estimation/slips/datum_slip.h"

#include <math.h>
#include <string.h>

#include "estimation/slips/datum_slip.hpp"

#include "base/records/strategy.h"
#include "estimation/filter/dd_entries.hpp"
#include "estimation/filter/ftr_fields.hpp"
#include "estimation/slips/slip_common.hpp"

namespace f = orbilink::filter;
using orbilink::slips::DatumSlipShare;
using orbilink::slips::status_of;

namespace {

constexpr double kSameEpoch = 1e-12;  // s
constexpr double kTimeEps = 1e-12;    // s^2: strictly inside / outside the interval

// Where the last single-difference slip of slot k lies against the two epochs: < 0 strictly
// between them, > 0 outside, 0 on an epoch (or no entry).
int slip_time_side(const ssat *s, int k, nvxlib_time datum, nvxlib_time cur) {
  if (!s) return 0;
  const double p = timediff(s->sliptime_sd[k], datum) * timediff(s->sliptime_sd[k], cur);
  return p < -kTimeEps ? -1 : (p > kTimeEps ? 1 : 0);
}

// The slip-time sides of one current entry: from the share when it holds them (the other test
// of the same call found them for the same satellite), else found and kept there.
struct Sides {
  const ssat *s;
  const ddobs &datum, &cur;
  int8_t *kept;  // the entry's five sides in the share, null without one
  int operator()(int k) const {
    if (!kept) return slip_time_side(s, k, datum.time, cur.time);
    if (kept[k] == DatumSlipShare::kUnknown) kept[k] = static_cast<int8_t>(slip_time_side(s, k, datum.time, cur.time));
    return kept[k];
  }
};

// Status entry of current entry i's satellite, from the share when found there before.
const ssat *status_at(Ssatlist *ssats, DatumSlipShare *share, int i, int sat, const char *label) {
  if (!share) return status_of(ssats, sat, label);
  if (!share->status[i]) share->status[i] = status_of(ssats, sat, label);
  return share->status[i];
}

bool has_pair(const sdobs &s, int a, int b) { return f::fidx(s, a) >= 0 && f::fidx(s, b) >= 0; }
double pair_lambda(const sdobs &s, int a, int b) {
  return has_pair(s, a, b) ? s.lam[f::fidx(s, a)] + s.lam[f::fidx(s, b)] : 0.0;
}

// A jump of kind c in entry e: both frequencies slipped, change flag 0.
bool mark_jump(sdobs &e, int c, int a, int b) {
  if (!has_pair(e, a, b) || f::cidx(e, c) < 0) return false;
  f::set_slip(e, a, 1);
  f::set_slip(e, b, 1);
  e.gfchg[f::cidx(e, c)] = 0;
  return true;
}

// Clearing: a slipped slot with a passing combination and its recorded slip outside the
// interval is clean again.
void clear_passed(sdobs &e, const int *r, const Sides &side) {
  for (int k = 0; k < 5; k++) {
    if (f::fidx(e, k) < 0 || !f::slip_of(e, k)) continue;
    bool passed = false;
    for (int c = 0; c < 5 && !passed; c++) passed = r[c] == 1 && f::kind_uses(e.sys, c, k);
    if (passed && side(k) > 0) f::set_slip(e, k, 0);
  }
}

// Marking: a recorded slip strictly between the epochs marks the slot (when in the mask).
void mark_recorded(sdobs &e, uint16_t mask, const Sides &side) {
  for (int k = 0; k < 5; k++)
    if (f::has_freq_bit(mask, k) && side(k) < 0) f::set_slip(e, k, 1);
}

// First entry from `from` on of the satellite (and system when sys >= 0) other than `skip`.
int first_match(const ddobs &dd, int sat, int sys, int skip, int from = 0) {
  for (int i = from; i < f::entries(dd); i++)
    if (i != skip && dd.sd[i].sat == sat && (sys < 0 || dd.sd[i].sys == sys)) return i;
  return -1;
}

// Single-difference test of kind c for entry e against its datum d: 0, 1 or 2.
int sd_kind(sdobs &e, const sdobs &d, int c, double thres) {
  int a = -1, b = -1;
  f::kind_slots(e.sys, c, &a, &b);
  if (!((e.gfflags >> c) & 1u) || !((d.gfflags >> c) & 1u)) return 0;
  const int ce = f::cidx(e, c), cd = f::cidx(d, c);
  double change = 0.0;
  int r = 0;
  if (ce >= 0 && cd >= 0) {
    change = e.GF[ce] - d.GF[cd];
    e.dGF[ce] = change;
    e.gfchg[ce] = 1;
    r = 1;
  }
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  if (g.sdslip_on == 1 && has_pair(e, a, b)) thres = g.sdslip_fact * 0.5 * pair_lambda(e, a, b);
  if (fabs(change) > thres && mark_jump(e, c, a, b)) r = 2;
  return r;
}

// Double-difference test of kind c for current entry j (reference rc) against datum k (rd).
int dd_kind(ddobs &cur, int rc, int j, const ddobs &datum, int rd, int k, int c, double thres) {
  sdobs &ref = cur.sd[rc], &e = cur.sd[j];
  const sdobs &dref = datum.sd[rd], &dk = datum.sd[k];
  int a = -1, b = -1;
  f::kind_slots(e.sys, c, &a, &b);
  if (!((cur.ddgf[j] >> c) & 1u) || !((datum.ddgf[k] >> c) & 1u)) return 0;
  const int c_rc = f::cidx(ref, c), c_j = f::cidx(e, c), c_rd = f::cidx(dref, c), c_k = f::cidx(dk, c);
  double refchg = 0.0, satchg = 0.0, ddchg = 0.0;
  int r = 0;
  if (c_rc >= 0 && c_j >= 0 && c_rd >= 0 && c_k >= 0) {
    refchg = ref.GF[c_rc] - dref.GF[c_rd];
    satchg = e.GF[c_j] - dk.GF[c_k];
    ref.dGF[c_rc] = refchg;
    ref.gfchg[c_rc] = 1;
    e.dGF[c_j] = satchg;
    e.gfchg[c_j] = 1;
    ddchg = refchg - satchg;
    r = 1;
  }
  const GnssUltimateStrategyRec &g = GnssUltimateStrategy;
  if (g.ddslip_on == 1 && has_pair(e, a, b) && has_pair(ref, a, b))
    thres = g.ddslip_fact * 0.25 * (pair_lambda(e, a, b) + pair_lambda(ref, a, b));
  const bool jump = fabs(ddchg) > thres || fabs(refchg) > thres || fabs(satchg) > thres;
  if (jump && mark_jump(e, c, a, b)) r = 2;
  return r;
}

}  // namespace

namespace orbilink::slips {

void DatumSlipShare::start(const int *datum_of, int n) {
  dj = datum_of;
  const int m = n < 0 ? 0 : (n > NVX_DD_MAXSAT ? NVX_DD_MAXSAT : n);
  memset(side, kUnknown, sizeof side[0] * static_cast<size_t>(m));
  for (int i = 0; i < m; i++) status[i] = nullptr;
}

int detect_sd_slips(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres, DatumSlipShare *share) {
  if (!cur || !datum || fabs(timediff(cur->time, datum->time)) < kSameEpoch) return 0;
  constexpr const char *kLabel = "detectsdcycslip";
  for (int i = 0; i < f::entries(*cur); i++) {
    sdobs &e = cur->sd[i];
    // The first datum entry of the satellite is the share's.
    const int di = share ? share->dj[i] : first_match(*datum, e.sat, -1, -1);
    if (di < 0) continue;
    int r[5];
    for (int c = 0; c < 5; c++) r[c] = sd_kind(e, datum->sd[di], c, thres);
    const ssat *s = ssats ? status_at(ssats, share, i, e.sat, kLabel) : nullptr;
    const Sides side{s, *datum, *cur, share ? share->side[i] : nullptr};
    clear_passed(e, r, side);
    mark_recorded(e, e.flags, side);
  }
  return 1;
}

int detect_dd_slips(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres, DatumSlipShare *share) {
  if (!cur || !datum || fabs(timediff(cur->time, datum->time)) < kSameEpoch) return 0;
  constexpr const char *kLabel = "detectddcycslip";
  for (int g = 0; g < 4; g++) {
    const int sys = f::group_sys(g);
    const int rc = f::ref_of(*cur, g), rd = f::ref_of(*datum, g);
    if (rc < 0 || rd < 0 || cur->sd[rc].sat != datum->sd[rd].sat) continue;
    if (ssats) {
      const ssat *s = status_at(ssats, share, rc, cur->sd[rc].sat, kLabel);
      const Sides side{s, *datum, *cur, share ? share->side[rc] : nullptr};
      for (int k = 0; k < 5; k++)
        if (side(k) < 0) f::set_slip(cur->sd[rc], k, 1);
    }
    for (int j = 0; j < f::entries(*cur); j++) {
      sdobs &e = cur->sd[j];
      if (j == rc || e.sys != sys) continue;
      // No datum entry before the share's first one holds the satellite: the search starts there.
      const int d0 = share ? share->dj[j] : 0;
      const int k = d0 < 0 ? -1 : first_match(*datum, e.sat, sys, rd, d0);
      if (k < 0) continue;
      int r[5];
      for (int c = 0; c < 5; c++) r[c] = dd_kind(*cur, rc, j, *datum, rd, k, c, thres);
      const ssat *s = ssats ? status_at(ssats, share, j, e.sat, kLabel) : nullptr;
      const Sides side{s, *datum, *cur, share ? share->side[j] : nullptr};
      clear_passed(e, r, side);
      if (ssats) mark_recorded(e, cur->ddflags[j], side);
    }
  }
  return 1;
}

}  // namespace orbilink::slips

extern "C" {

int detectsdcycslip(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres) {
  return orbilink::slips::detect_sd_slips(ssats, cur, datum, thres, nullptr);
}

int detectddcycslip(Ssatlist *ssats, ddobs *cur, const ddobs *datum, double thres) {
  return orbilink::slips::detect_dd_slips(ssats, cur, datum, thres, nullptr);
}

}  // extern "C"
