// Satellite positions of an epoch from broadcast ephemerides or the orbit polynomials.
#include "orbit/satpos/satpos.h"

#include <math.h>
#include <string.h>

#include "base/matrix/matrix.h"
#include "base/platform/platform.h"
#include "base/records/satellite.h"
#include "orbit/ephemeris/broadcast.h"
#include "orbit/ephemeris/constants.hpp"
#include "orbit/fit/satiptinfo.hpp"

namespace {

using namespace orbilink::orbit;

constexpr double kVelStep = 1e-3;    // s, step of the velocity and drift differences
constexpr double kClockVar = 900.0;  // m^2, a clock from the broadcast clock model alone

// Pseudorange of the first band 0..4 with a slot and a positive range; 0 when none.
double first_range(const obsd &o) {
  for (int b = 0; b < 5; ++b) {
    const int slot = o.bandidx[b];
    if (slot >= 0 && slot < NVX_OBS_NSLOT && o.P[slot] > 0.0) return o.P[slot];
  }
  return 0.0;
}

bool same_broadcast(const eph &a, const eph &b) {
  constexpr double kTol = 1e-12;
  const double va[] = {a.af0, a.af1, a.af2, a.A, a.e, a.i0, a.Omega0, a.omega, a.M0,
                       a.deltan, a.OmegaDot, a.idot, a.crc, a.crs, a.cuc, a.cic, a.cis, a.toes};
  const double vb[] = {b.af0, b.af1, b.af2, b.A, b.e, b.i0, b.Omega0, b.omega, b.M0,
                       b.deltan, b.OmegaDot, b.idot, b.crc, b.crs, b.cuc, b.cic, b.cis, b.toes};
  for (size_t k = 0; k < sizeof va / sizeof va[0]; ++k) {
    if (fabs(va[k] - vb[k]) > kTol) return false;
  }
  return a.iode == b.iode && a.iodc == b.iodc && a.sva == b.sva && a.svh == b.svh && a.week == b.week &&
         a.code == b.code && a.flag == b.flag;
}

// Store entries of each satellite in store order, so that each selection looks at its
// satellite's entries only. n is -2 when the store holds more entries than the lists (then the
// store is searched whole). The lists depend on nothing but the satellite of each entry, so a
// thread keeps those of its last stores and takes them again while a store holds the same
// satellites entry by entry (ephemerides replaced in their slots leave them as they are).
struct SatEntries {
  static constexpr int kMax = 1024;
  int n = -1;                 // -1: nothing gathered
  const eph *list = nullptr;  // the store gathered
  int16_t start[NVX_IPT_NSAT + 1];  // entries of satellite s: idx[start[s - 1] .. start[s])
  int16_t idx[kMax];
  uint8_t sat_of[kMax];  // satellite of each entry at the gathering; 0 outside 1..NVX_IPT_NSAT
  int16_t gps[kMax];     // entries of the GPS satellite numbers 1..NVX_NSATGPS, in store order
  int ngps = 0;

  static uint8_t listed(int sat) { return sat >= 1 && sat <= NVX_IPT_NSAT ? static_cast<uint8_t>(sat) : 0; }

  // True when the lists were gathered from this store and it holds the same satellites.
  bool holds(const eph *l, int count) const {
    if (n < 0 || l != list || count != n) return false;
    for (int k = 0; k < count; ++k) {
      if (listed(l[k].sat) != sat_of[k]) return false;
    }
    return true;
  }

  void gather(const eph *l, int count) {
    list = l;
    if (!l || count > kMax) {
      n = -2;
      return;
    }
    int16_t next[NVX_IPT_NSAT] = {};
    for (int k = 0; k < count; ++k) {
      const uint8_t sat = listed(l[k].sat);
      sat_of[k] = sat;
      if (sat) ++next[sat - 1];
    }
    start[0] = 0;
    for (int i = 0; i < NVX_IPT_NSAT; ++i) {
      start[i + 1] = static_cast<int16_t>(start[i] + next[i]);
      next[i] = start[i];
    }
    ngps = 0;
    for (int k = 0; k < count; ++k) {
      const int sat = sat_of[k];
      if (sat) idx[next[sat - 1]++] = static_cast<int16_t>(k);
      if (sat && sat <= NVX_NSATGPS) gps[ngps++] = static_cast<int16_t>(k);
    }
    n = count;
  }
};

// The entries of one call of satposs: the thread's kept lists, checked against the store at the
// call's first selection.
class CallEntries {
 public:
  explicit CallEntries(SatEntries &kept) : kept_(kept) {}
  const SatEntries &of(const eph *list, int count) {
    if (!checked_ || list != list_ || count != count_) {
      if (!kept_.holds(list, count)) kept_.gather(list, count);
      checked_ = true;
      list_ = list;
      count_ = count;
      have_af0_ = false;
    }
    return kept_;
  }

  // The clock offsets af0 of the gathered GPS entries (gps[] order) of the store `of` was last
  // asked for, copied once per call: the store does not change during a call, and the copy search
  // compares them densely.
  const double *gps_af0() {
    if (!have_af0_) {
      for (int m = 0; m < kept_.ngps; ++m) af0_[m] = list_[kept_.gps[m]].af0;
      have_af0_ = true;
    }
    return af0_;
  }

 private:
  SatEntries &kept_;
  bool checked_ = false;
  const eph *list_ = nullptr;
  int count_ = 0;
  bool have_af0_ = false;
  double af0_[SatEntries::kMax];  // uncleared: only the first ngps are read, after they are copied
};

// Duplicate guard of GPS: true when another GPS satellite carries an entry equal to the
// satellite's ephemeris. Which of the two is the genuine broadcast cannot be told, so neither is
// positioned while the copy stays in the store. The satellite's ephemeris is its entry with the
// smallest |toe - t| <= 7800 s (later entry on a tie). The searches run over the entries gathered
// for the call (the satellite's own for its ephemeris, those of the GPS satellite numbers 1 to
// NVX_NSATGPS in store order for the copies), else over the whole store.
bool duplicated_gps(const navt &nav, int sat, nvxlib_time t, CallEntries &call) {
  const SatEntries &entries = call.of(nav.eph, nav.n);
  // The nearest entry over store indices given in store order (later entry on a tie).
  const auto nearest = [&](int count, auto index) {
    int k = -1;
    double dmin = 7800.0;
    for (int m = 0; m < count; ++m) {
      const int j = index(m);
      if (j < 0) continue;
      const double d = fabs(timediff(nav.eph[j].toe, t));
      if (d <= dmin) {
        dmin = d;
        k = j;
      }
    }
    return k;
  };
  if (entries.n < 0 || sat < 1 || sat > NVX_NSATGPS) {
    const int k = nearest(nav.n, [&](int m) { return nav.eph[m].sat == sat ? m : -1; });
    if (k < 0) return false;
    const eph &e = nav.eph[k];
    for (int m = 0; m < nav.n; ++m) {
      const eph &o = nav.eph[m];
      // A different clock offset already rules the copy out (the first term of same_broadcast).
      if (o.sat == sat || fabs(o.af0 - e.af0) > 1e-12) continue;
      if (satsys(o.sat, nullptr) == NVX_SYS_GPS && same_broadcast(o, e)) return true;
    }
    return false;
  }
  // The satellite's own entries, in store order.
  const int first = entries.start[sat - 1];
  const int k = nearest(entries.start[sat] - first, [&](int m) { return static_cast<int>(entries.idx[first + m]); });
  if (k < 0) return false;
  const eph &e = nav.eph[k];
  // Any entry of another GPS satellite; a different clock offset rules the copy out before
  // anything else is looked at.
  const double *af0 = call.gps_af0();
  for (int m = 0; m < entries.ngps; ++m) {
    if (fabs(af0[m] - e.af0) > 1e-12) continue;
    const int j = entries.gps[m];
    if (entries.sat_of[j] == sat) continue;
    if (same_broadcast(nav.eph[j], e)) return true;
  }
  return false;
}

// selfiteph (selfiteph_bd3 with bd3) through the entries gathered for the call.
const eph *select_listed(nvxlib_time t, int sat, const navt *nav, int bd3, CallEntries &call) {
  const eph *list = bd3 ? nav->ephb : nav->eph;
  const SatEntries &entries = call.of(list, bd3 ? nav->nb : nav->n);
  if (entries.n < 0 || sat < 1 || sat > NVX_IPT_NSAT)
    return bd3 ? selfiteph_bd3(t, sat, nav) : selfiteph(t, sat, nav);
  const int first = entries.start[sat - 1];
  return select_eph_entries(list, entries.idx + first, entries.start[sat] - first, t, sat);
}

// Position and clock at t from the polynomial record.
void poly_state(const SatIptInfo &info, nvxlib_time t, int sys, double *rs, double *dts) {
  eval_poly(info, t, rs);
  if (kepler_system(sys)) {
    double rel = 0.0;
    polysatclk(t, &info, dts, &rel);
  } else {
    *dts = info.af1 * timediff(t, info.toe) - info.af0;
  }
}

// Zeroes the outputs of observation i.
void clear_outputs(int i, double *rs, double *dts, double *var, uint8_t *svh) {
  memset(rs + 6 * i, 0, sizeof(double) * 6);
  dts[2 * i] = dts[2 * i + 1] = 0.0;
  var[i] = 0.0;
  svh[i] = 0;
}

// The broadcast record chosen for a satellite at the selection time: the ephemeris of a system
// with a Kepler clock, else the GLONASS-form record; null when none. QZSS under its own numbers
// thus has a clock but no position (position_from takes the ephemeris only for kepler_system).
// The choice depends on the selection time alone, so an epoch's clock and position share it.
struct Broadcast {
  const eph *e = nullptr;
  const geph *g = nullptr;
};

Broadcast select_broadcast(nvxlib_time seltime, int sat, int sys, const navt *nav, int bd3) {
  Broadcast b;
  if (kepler_clock_system(sys)) b.e = bd3 ? selfiteph_bd3(seltime, sat, nav) : selfiteph(seltime, sat, nav);
  else b.g = select_geph(seltime, sat, nav);
  return b;
}

// select_broadcast through the store's entries of a call of satposs.
Broadcast select_broadcast(nvxlib_time seltime, int sat, int sys, const navt *nav, int bd3, CallEntries &entries) {
  Broadcast b;
  if (kepler_clock_system(sys)) b.e = select_listed(seltime, sat, nav, bd3, entries);
  else b.g = select_geph(seltime, sat, nav);
  return b;
}

// Clock offset at t; only Keplerian systems and GLONASS have a broadcast clock here.
int clock_from(nvxlib_time t, int sys, const Broadcast &b, double *dts) {
  if (b.e) {
    *dts = eph2clk(t, b.e);
    return 1;
  }
  if (b.g && sys == NVX_SYS_GLO) {
    *dts = geph2clk(t, b.g);
    return 1;
  }
  return 0;
}

// Position, velocity, clock and drift at t; the broadcast record is used only without a
// polynomial record.
int position_from(nvxlib_time t, int sys, int ephopt, const Broadcast &b, double *rs, double *dts, double *var,
                  uint8_t *svh, SatIptInfo *info, int32_t *iode, int32_t *toesow) {
  *svh = 0;
  if (ephopt != 0) {
    *svh = 255;
    return 0;
  }
  const nvxlib_time t1 = timeadd(t, kVelStep);
  double rs1[3], dts1 = 0.0;
  if (info) {
    if (!info->ephvalid) return 0;
    store_flag(info->reading, 1);
    if (!span_contains(*info, t)) {
      store_flag(info->reading, 0);
      return 0;
    }
    poly_state(*info, t, sys, rs, dts);
    poly_state(*info, t1, sys, rs1, &dts1);
    *var = info->var;
    *svh = info->ephsvh;
    if (iode) *iode = info->iode;
    if (toesow) *toesow = whole_sow(info->toe);
    store_flag(info->reading, 0);
  } else if (!kepler_system(sys)) {
    const geph *g = b.g;
    if (!g) return 0;
    geph2pos(t, g, rs, dts, var);
    geph2pos(t1, g, rs1, &dts1, nullptr);
    *svh = g->svh != 0;
    if (iode) *iode = g->iode;
    if (toesow) *toesow = whole_sow(g->toe);
  } else {
    const eph *e = b.e;
    if (!e) return 0;
    double rel = 0.0;
    eph2pos(t, e, rs, dts, var, &rel);
    eph2pos(t1, e, rs1, &dts1, nullptr, &rel);
    *svh = e->svh != 0;
    if (iode) *iode = e->iode;
    if (toesow) *toesow = whole_sow(e->toe);
  }
  for (int k = 0; k < 3; ++k) rs[3 + k] = (rs1[k] - rs[k]) / kVelStep;
  dts[1] = (dts1 - dts[0]) / kVelStep;
  return 1;
}

}  // namespace

extern "C" {

int getsatiptinfovalid(const SatIptInfo *info, nvxlib_time t) {
  return info && info->ephvalid && span_contains(*info, t) ? 1 : 0;
}

int satclkbyeph(nvxlib_time t, nvxlib_time seltime, int sat, const navt *nav, double *dts, int bd3) {
  if (!nav || !dts) return 0;
  const int sys = satsys(sat, nullptr);
  return clock_from(t, sys, select_broadcast(seltime, sat, sys, nav, bd3), dts);
}

int satposone(nvxlib_time t, nvxlib_time seltime, int sat, int ephopt, const navt *nav, double *rs, double *dts,
              double *var, uint8_t *svh, SatIptInfo *info, int32_t *iode, int32_t *toesow, int bd3) {
  const int sys = satsys(sat, nullptr);
  // Only the broadcast branch selects a record.
  const Broadcast b = ephopt == 0 && !info ? select_broadcast(seltime, sat, sys, nav, bd3) : Broadcast{};
  return position_from(t, sys, ephopt, b, rs, dts, var, svh, info, iode, toesow);
}

void satposs(SatIptInfo *info, nvxlib_time seltime, const obsd *obs, int n, const navt *nav, int ephopt, double *rs,
             double *dts, double *var, uint8_t *svh, uint8_t *bd3src, int32_t *iode, int32_t *toesow,
             const uint8_t *excl, int usepoly, int bd3) {
  if (!obs || !nav || n <= 0) return;
  const int count = n < NVX_SATPOS_MAXOBS ? n : NVX_SATPOS_MAXOBS;
  thread_local SatEntries kept[2];  // Kepler store, BeiDou-3 store
  CallEntries entries(kept[bd3 ? 1 : 0]);
  for (int i = 0; i < count; ++i) {
    const int sat = obs[i].sat;
    if (sat < 1 || sat > NVX_IPT_NSAT) continue;  // not a satellite number: no record, no output
    int prn = 0;
    const int sys = satsys(sat, &prn);
    if (bd3 && sys != NVX_SYS_CMP) continue;
    const int idx = bd3 ? prn - 1 : sat - 1;
    if (idx < 0) continue;
    SatIptInfo *rec = info ? &info[idx] : nullptr;
    const bool positioned = fabs(rs[6 * i]) > 1e-4;

    bool fresh = true;  // outputs still to be cleared for this observation
    if (usepoly && rec) {
      if (!rec->ephvalid) {
        if (bd3src[i] != (bd3 ? 1 : 0)) continue;
        if (bd3 && positioned) continue;
      } else if (toesow && toesow[i] == whole_sow(rec->toe) && svh[i] == rec->ephsvh && iode[i] == rec->iode) {
        continue;
      }
    }
    if (bd3) {
      if (positioned) continue;
      fresh = false;
    }
    if (fresh) clear_outputs(i, rs, dts, var, svh);

    if (excl && excl[sat - 1]) continue;
    const double P = first_range(obs[i]);
    if (P <= 0.0) continue;
    nvxlib_time t = timeadd(obs[i].time, -P * kInvClight);
    double clk = 0.0;
    const Broadcast b = select_broadcast(seltime, sat, sys, nav, bd3, entries);
    if (!clock_from(t, sys, b, &clk)) continue;
    t = timeadd(t, -clk);

    const int slot0 = obs[i].bandidx[0];
    if (sys == NVX_SYS_GPS && slot0 >= 0 && slot0 < NVX_OBS_NSLOT && obs[i].code[slot0] <= 38 && nav->n > 0 &&
        duplicated_gps(*nav, sat, t, entries))
      continue;

    int32_t *toe_out = toesow ? &toesow[i] : nullptr;
    if (!position_from(t, sys, ephopt, b, rs + 6 * i, dts + 2 * i, &var[i], &svh[i], rec, &iode[i], toe_out))
      continue;
    if (rec) {
      rec->lastobstime = obs[i].time;
      rec->lastpr = P;
    }
    if (dts[2 * i] == 0.0) {
      if (!clock_from(t, sys, b, &dts[2 * i])) continue;
      dts[2 * i + 1] = 0.0;
      var[i] = kClockVar;
    }
    bd3src[i] = bd3 ? 1 : 0;
  }
}

void satposs_eph_alm_mix(SatIptInfo *info, nvxlib_time t, const obsd *obs, int n, const navt *nav, uint8_t *sat,
                         double *rs, uint8_t *svh, double *dts, uint8_t *fromalm) {
  if (!info || !obs || !nav || n <= 0) return;
  for (int i = 0; i < n; ++i) {
    const int s = obs[i].sat;
    sat[i] = static_cast<uint8_t>(s);
    if (s < 1 || s > NVX_IPT_NSAT) continue;
    SatIptInfo &rec = info[s - 1];
    nvxlib_time tt = t;
    if (rec.lastpr > 0.0 && fabs(timediff(rec.lastobstime, t)) <= 1800.0) tt = timeadd(t, -rec.lastpr * kInvClight);
    double var = 0.0;
    memset(rs + 6 * i, 0, sizeof(double) * 6);
    satposone(tt, t, s, 0, nav, rs + 6 * i, dts + 2 * i, &var, &svh[i], &rec, nullptr, nullptr, 0);
    if (norm(rs + 6 * i, 3) > 1e-12) {
      fromalm[i] = 0;
      continue;
    }
    svh[i] = 0;
    fromalm[i] = 1;
    if (!rec.almvalid) continue;
    store_flag(rec.reading, 1);
    if (span_contains(rec, tt)) {
      double r1[3];
      eval_poly(rec, tt, rs + 6 * i);
      eval_poly(rec, timeadd(tt, kVelStep), r1);
      for (int k = 0; k < 3; ++k) rs[6 * i + 3 + k] = (r1[k] - rs[6 * i + k]) / kVelStep;
      svh[i] = rec.almsvh;
    }
    store_flag(rec.reading, 0);
  }
}

}  // extern "C"
