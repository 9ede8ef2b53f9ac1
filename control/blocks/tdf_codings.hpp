// Codings of the double-difference set and the track-fit prediction model, as templates over a
// coder (block_coder.hpp): the same walk writes, sizes and reads each record. F is the record
// type, const for writing.
#pragma once

#include <string.h>

#include <type_traits>

#include "base/records/obs.h"
#include "base/records/solution.h"
#include "control/blocks/block_coder.hpp"
#include "base/records/dd_filter.h"

namespace orbilink::blocks {

// Counts of a set the codings can carry: at most 40 entries with slot capacities 4, 4, 3.
inline bool sobs_fits(const sdobs &e) {
  return e.nfmax <= NVX_SD_NFREQ && e.nnwmax <= NVX_SD_NCOMB && e.nifmax <= NVX_SD_NIF;
}
inline bool ddobs_fits(const ddobs &d) {
  if (d.n < 0 || d.n > NVX_DD_MAXSAT) return false;
  for (int i = 0; i < d.n; ++i) {
    if (!sobs_fits(d.sd[i])) return false;
  }
  return true;
}

// A restored entry's slot maps point inside its capacities; the used-slot counts follow them.
inline bool map_ok(const int16_t *map, int n, int cap) {
  for (int k = 0; k < n; ++k) {
    if (map[k] < -1 || map[k] >= cap) return false;
  }
  return true;
}
inline int map_used(const int16_t *map, int n) {
  int used = 0;
  for (int k = 0; k < n; ++k) used += map[k] >= 0;
  return used;
}
inline bool ddobs_consistent(ddobs &d) {
  for (int i = 0; i < d.n; ++i) {
    sdobs &e = d.sd[i];
    if (!map_ok(e.fslot, 5, e.nfmax) || !map_ok(e.nwslot, 5, e.nnwmax) || !map_ok(e.ifslot, 4, e.nifmax))
      return false;
    e.nf = static_cast<uint8_t>(map_used(e.fslot, 5));
    e.nnw = static_cast<uint8_t>(map_used(e.nwslot, 5));
    e.nif = static_cast<uint8_t>(map_used(e.ifslot, 4));
  }
  for (int g = 0; g < NVX_DD_NGROUP; ++g) {
    if (d.refidx[g] < -1 || d.refidx[g] >= NVX_DD_MAXSAT) return false;
  }
  return true;
}

// Per-slot arrays after the six count bytes of an entry, np / nc / nt values each.
template <class C, class E>
void code_sobs_arrays(C &c, E &e, int np, int nc, int nt) {
  auto each = [&](auto &arr, int n, auto put) {
    for (int i = 0; i < n; ++i) put(arr[i]);
  };
  auto f64 = [&](auto &v) { c.f64(v); };
  auto f32 = [&](auto &v) { c.f32(v); };
  auto u8 = [&](auto &v) { c.u8(v); };
  each(e.L, np, f64);
  each(e.amb0, np, f64);
  each(e.P, np, f64);
  each(e.Lnw, nc, f64);
  each(e.MW, nc, f64);
  each(e.GF, nc, f64);
  each(e.ion, nc, f64);
  each(e.gfchg, nc, u8);
  each(e.dGF, nc, f64);
  each(e.Lif, nt, f64);
  each(e.Pif, nt, f64);
  for (int i = 0; i < nt; ++i) c.f64_none();  // third ionosphere-free array: no member
  // The geometric range term the adjustments use is the modelled difference plus the distance
  // change accumulated since (`dist`, which the coding has no place for): the whole term is
  // carried, and a restored entry holds it in `rho` with no change accumulated.
  if constexpr (C::reading) {
    c.f64(e.rho);
    e.dist = 0.0;
  } else {
    double term = e.rho + e.dist;
    c.f64(term);
  }
  c.f32(e.elr);
  c.f32(e.elb);
  c.f32(e.azr);
  each(e.slip, np, u8);
  for (int i = 0; i < np; ++i) c.time(e.sliptime[i]);
  each(e.e, 3, f64);
  c.u16(e.flags);
  c.u8(e.gfflags);
  c.u16(e.ifflags);
  c.u8(e.mwflags);
  c.u8(e.nwflags);
  c.u8(e.hemi);
  c.f64(e.mapw);
  each(e.lam, np, f64);
  each(e.freq, np, f64);
  each(e.lamnw, nc, f64);
  each(e.mwc, nc, f64);
  each(e.gfc, nc, f64);
  each(e.lamif, nt, f64);
  each(e.ifr, nt, f64);
  each(e.ifc1, nt, f64);
  each(e.ifc2, nt, f64);
  each(e.ionr, np, f64);
  each(e.nwion, nc, f64);
  c.u8(e.ncode);
  c.u8(e.nphase);
  each(e.snrr, np, u8);
  each(e.rs, 3, f64);
  c.f64(e.rr);
  each(e.vfac, np, f64);
  each(e.cres, np, f32);
  each(e.pnoise, np, f32);
  each(e.dres, np, f32);
  each(e.lockn, np, u8);
  c.f64(e.trop);
  c.u8(e.onephase);
  for (int i = 0; i < np; ++i) c.i16(e.pmark[i]);
}

// One entry: the three slot maps, the capacities np, nc, nt, PRN, satellite, system, then the
// arrays. Reading initialises the entry first and keeps the maps and bytes read; false when a
// capacity read passes the record's.
template <class C, class E>
bool code_sobs(C &c, E &e) {
  if constexpr (C::reading) {
    int16_t maps[14];
    for (int16_t &m : maps) c.i16(m);
    uint8_t np = 0, nc = 0, nt = 0, prn = 0, sat = 0, sys = 0;
    c.u8(np);
    c.u8(nc);
    c.u8(nt);
    c.u8(prn);
    c.u8(sat);
    c.u8(sys);
    if (!c.ok || np > NVX_SD_NFREQ || nc > NVX_SD_NCOMB || nt > NVX_SD_NIF) {
      c.ok = false;
      return false;
    }
    nvxlib_init_empty_sdobs(&e);
    e.prn = prn;
    e.sat = sat;
    e.sys = sys;
    memcpy(e.fslot, maps, sizeof e.fslot);
    memcpy(e.nwslot, maps + 5, sizeof e.nwslot);
    memcpy(e.ifslot, maps + 10, sizeof e.ifslot);
    e.nfmax = np;
    e.nnwmax = nc;
    e.nifmax = nt;
    code_sobs_arrays(c, e, np, nc, nt);
  } else {
    for (int16_t m : e.fslot) c.i16(m);
    for (int16_t m : e.nwslot) c.i16(m);
    for (int16_t m : e.ifslot) c.i16(m);
    c.u8(e.nfmax);
    c.u8(e.nnwmax);
    c.u8(e.nifmax);
    c.u8(e.prn);
    c.u8(e.sat);
    c.u8(e.sys);
    code_sobs_arrays(c, e, e.nfmax, e.nnwmax, e.nifmax);
  }
  return c.ok;
}

// Entries and first header part. Reading re-initialises the entries the set held before.
template <class C, class F>
bool code_sdobs(C &c, F &d) {
  int n = d.n;
  if constexpr (C::reading) {
    const int held = d.n >= 0 && d.n <= NVX_DD_MAXSAT ? d.n : NVX_DD_MAXSAT;
    for (int i = 0; i < held; ++i) nvxlib_init_empty_sdobs(&d.sd[i]);
    uint8_t count = 0;
    c.u8(count);
    c.u8_none();
    if (!c.ok || count > NVX_DD_MAXSAT) {
      c.ok = false;
      return false;
    }
    n = d.n = count;
  } else {
    c.u8(d.n);
    c.u8(4);
  }
  for (int i = 0; i < n; ++i) {
    if (!code_sobs(c, d.sd[i])) return false;
  }
  for (int a = 0; a < 3; ++a) c.f64(d.rr[a]);
  for (int a = 0; a < 3; ++a) c.f64(d.rb[a]);
  c.time(d.time);
  c.time(d.timeb);
  for (int i = 0; i < 4; ++i) c.f64(d.hdra[i]);
  for (int i = 0; i < 4; ++i) c.f64(d.hdrb[i]);
  return c.ok;
}

// Second header part and the time-differenced block: e entries' masks, g groups' references.
template <class C, class F>
void code_ddobs_tail(C &c, F &d, int e, int g) {
  for (int i = 0; i < e; ++i) c.u16(d.ddflags[i]);
  for (int i = 0; i < e; ++i) c.u8(d.ddgf[i]);
  for (int i = 0; i < e; ++i) c.u16(d.ddif[i]);
  for (int i = 0; i < e; ++i) c.u8(d.ddmw[i]);
  for (int i = 0; i < e; ++i) c.u8(d.ddnw[i]);
  for (int k = 0; k < g; ++k) c.i32(d.refidx[k]);
  for (int k = 0; k < g; ++k) c.u8(d.refsat[k]);
  for (int k = 0; k < g; ++k) c.u8(d.refsatno[k]);
  c.u8(d.tdfok);
  c.u8(d.diststat);
  c.time(d.tdf.tdftime);
  for (int a = 0; a < 3; ++a) c.f64(d.tdf.dx[a]);
  for (int i = 0; i < 9; ++i) c.f64(d.tdf.dQ[i]);
  c.f64(d.tdf.rms);
  c.f64(d.tdf.tt);
  c.u8(d.tdf.stat);
  c.u8(d.tdf.ns);
  c.f64(d.tdf.val[2]);
}

// The whole set as the fast-control block and block 63 carry it: bytes 40 and 4, entries, tail.
template <class C, class F>
bool code_ddobs(C &c, F &d) {
  uint8_t e = NVX_DD_MAXSAT, g = NVX_DD_NGROUP;
  c.u8(e);
  c.u8(g);
  if (C::reading && (e > NVX_DD_MAXSAT || g > NVX_DD_NGROUP)) {
    c.ok = false;
    return false;
  }
  if (!code_sdobs(c, d)) return false;
  code_ddobs_tail(c, d, e, g);
  return c.ok;
}

// Track-fit prediction model: per axis a the fit times, coefficients, rms / base / sum and
// validity of the three models and the axis's coefficient count; then the fitted byte, the
// newest entry, the mean and the origin.
template <class C, class T>
void code_predictenu(C &c, T &p) {
  for (int a = 0; a < 3; ++a) {
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) c.time(p.fittime[m][a]);
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) {
      for (int j = 0; j < 3; ++j) c.f64(p.coef[m][3 * a + j]);
    }
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) c.f64(p.rms[m][a]);
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) c.f64(p.base[m][a]);
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) c.f64(p.sum[m][a]);
    for (int m = 0; m < NVX_TRACK_NMODEL; ++m) c.u8(p.valid[m][a]);  // a 16-bit value and a byte
    c.u8(p.d[a]);
  }
  c.u8(p.fitted);
  for (int a = 0; a < 3; ++a) c.f64(p.last[a]);
  for (int a = 0; a < 3; ++a) c.u8(p.lastvalid[a]);
  for (int a = 0; a < 3; ++a) c.f64(p.mean[a]);
  for (int a = 0; a < 3; ++a) c.u8(p.isstatic[a]);
  for (int a = 0; a < 3; ++a) c.f64(p.origin[a]);
}

}  // namespace orbilink::blocks
