// The TDF double-difference set (current set minus datum set, entry by entry, over the groups
// whose reference satellite is the same at both epochs) and the slips since the datum epoch.
#include <string.h>

#include "base/records/compare.h"
#include "base/records/ssat_list.h"
#include "base/time/time.h"
#include "estimation/filter/dd_entries.hpp"
#include "fast/tdf/tuning.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "fast/tdf_filter/tdf_pairs.hpp"

namespace f = orbilink::filter;

namespace {

// Per-slot values of current slot e moved to out slot s (the out entry starts as a copy of the
// current one, so its arrays are indexed like the current entry's until compacted).
void move_slot(const sdobs &c, int e, sdobs &o, int s) {
  o.L[s] = c.L[e];
  o.amb0[s] = c.amb0[e];
  o.P[s] = c.P[e];
  o.Lr[s] = c.Lr[e];
  o.Dr[s] = c.Dr[e];
  o.auxr[s] = c.auxr[e];
  o.lam[s] = c.lam[e];
  o.freq[s] = c.freq[e];
  o.ionr[s] = c.ionr[e];
  o.snrr[s] = c.snrr[e];
  o.dsnr[s] = c.dsnr[e];
  o.vfac[s] = c.vfac[e];
  o.slotq[s] = c.slotq[e];
  o.epnoise[s] = c.epnoise[e];
  o.lockn[s] = c.lockn[e];
  o.code[s] = c.code[e];
  o.sliptime[s] = c.sliptime[e];
  o.cres[s] = c.cres[e];
  o.pnoise[s] = c.pnoise[e];
  o.dres[s] = c.dres[e];
  o.dchg[s] = c.dchg[e];
}

void move_comb(const sdobs &c, int e, sdobs &o, int s) {
  o.lamnw[s] = c.lamnw[e];
  o.mwc[s] = c.mwc[e];
  o.gfc[s] = c.gfc[e];
  o.nwion[s] = c.nwion[e];
  o.dGF[s] = c.dGF[e];
  o.gfchg[s] = c.gfchg[e];
}

void move_if(const sdobs &c, int e, sdobs &o, int s) {
  o.lamif[s] = c.lamif[e];
  o.ifr[s] = c.ifr[e];
  o.ifc1[s] = c.ifc1[e];
  o.ifc2[s] = c.ifc2[e];
}

bool bit(unsigned mask, int k) { return (mask >> k) & 1u; }

// Frequencies: compact slots present at both epochs, phase and code differences where both are
// valid, and the slip flag and time of each slot.
void form_freqs(const ddobs &datum, const ddobs &cur, const sdobs &D, const sdobs &C, sdobs &O) {
  int n = 0;
  for (int j = 0; j < 5; j++) {
    O.fslot[j] = -1;
    const int e = f::fidx(C, j), d = f::fidx(D, j);
    if (e < 0 || d < 0 || n >= NVX_SD_NFREQ) continue;
    const int s = n++;
    O.fslot[j] = static_cast<int16_t>(s);
    move_slot(C, e, O, s);
    uint8_t slip = 1;
    const bool phase = bit(C.flags, j) && bit(D.flags, j);
    if (phase) {
      O.L[s] = C.L[e] - D.L[d];
      O.flags |= static_cast<uint16_t>(1u << j);
      if (C.slip[e] == 0 && D.slip[d] == 0)
        slip = 0;
      else if (C.slip[e] == 2 || C.slip[e] == 3)
        slip = 2;
    }
    O.slip[s] = slip;
    if (slip != 0) O.sliptime[s] = (!phase || C.slip[e] != 0) ? cur.time : datum.time;
    if (bit(C.flags, 8 + j) && bit(D.flags, 8 + j)) {
      O.P[s] = C.P[e] - D.P[d];
      O.flags |= static_cast<uint16_t>(1u << (8 + j));
    }
  }
  O.nf = static_cast<uint8_t>(n);
}

// The combination slots (narrow/wide lane, Melbourne-Wuebbena, geometry-free) and the
// ionosphere-free slots (phase, code), differenced the same way.
void form_combinations(const sdobs &D, const sdobs &C, sdobs &O) {
  int n = 0;
  for (int k = 0; k < 5; k++) {
    O.nwslot[k] = -1;
    const int e = f::cidx(C, k), d = f::cidx(D, k);
    if (e < 0 || d < 0 || n >= NVX_SD_NCOMB) continue;
    const int s = n++;
    O.nwslot[k] = static_cast<int16_t>(s);
    move_comb(C, e, O, s);
    const uint8_t b = static_cast<uint8_t>(1u << k);
    if (bit(C.nwflags, k) && bit(D.nwflags, k)) {
      O.Lnw[s] = C.Lnw[e] - D.Lnw[d];
      O.nwflags |= b;
    }
    if (bit(C.mwflags, k) && bit(D.mwflags, k)) {
      O.MW[s] = C.MW[e] - D.MW[d];
      O.mwflags |= b;
    }
    if (bit(C.gfflags, k) && bit(D.gfflags, k)) {
      O.GF[s] = C.GF[e] - D.GF[d];
      O.ion[s] = C.ion[e] - D.ion[d];
      O.gfflags |= b;
    }
  }
  O.nnw = static_cast<uint8_t>(n);
  n = 0;
  for (int m = 0; m < 4; m++) {
    O.ifslot[m] = -1;
    const int e = C.ifslot[m], d = D.ifslot[m];
    if (e < 0 || e >= NVX_SD_NIF || d < 0 || d >= NVX_SD_NIF || n >= NVX_SD_NIF) continue;
    const int s = n++;
    O.ifslot[m] = static_cast<int16_t>(s);
    move_if(C, e, O, s);
    if (bit(C.ifflags, m) && bit(D.ifflags, m)) {
      O.Lif[s] = C.Lif[e] - D.Lif[d];
      O.ifflags |= static_cast<uint16_t>(1u << m);
    }
    if (bit(C.ifflags, 8 + m) && bit(D.ifflags, 8 + m)) {
      O.Pif[s] = C.Pif[e] - D.Pif[d];
      O.ifflags |= static_cast<uint16_t>(1u << (8 + m));
    }
  }
  O.nif = static_cast<uint8_t>(n);
}

// Datum entry of the same system and satellite as current entry c, other than the datum's
// reference entry d; -1 when none.
int datum_match(const ddobs &datum, const sdobs &c, int d) {
  const int n = f::entries(datum);
  for (int i = 0; i < n; i++)
    if (i != d && datum.sd[i].sys == c.sys && datum.sd[i].sat == c.sat) return i;
  return -1;
}

// Marks datum slot k: slip flag 1, slip time now.
void mark(sdobs &s, int k, nvxlib_time now) {
  s.slip[k] = 1;
  s.sliptime[k] = now;
}

void mark_all(sdobs &s, nvxlib_time now) {
  for (int j = 0; j < 5; j++) {
    const int k = f::fidx(s, j);
    if (k >= 0) mark(s, k, now);
  }
}

}  // namespace

namespace orbilink::tdf_filter {

int tdf_pairs(const ddobs &datum, const ddobs &cur, TdfPairs &p) {
  int i = 0;
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    p.ref[k] = -1;
    const int sys = f::group_sys(k);
    const int c = f::ref_of(cur, k), d = f::ref_of(datum, k);
    if (sys == 0 || c < 0 || d < 0 || cur.sd[c].sat != datum.sd[d].sat || i >= NVX_DD_MAXSAT) continue;
    p.ref[k] = i;
    auto take = [&](int ce, int de) {
      p.cur[i] = static_cast<int16_t>(ce);
      p.datum[i] = static_cast<int16_t>(de);
      p.group[i] = static_cast<int8_t>(k);
      i++;
    };
    take(c, d);
    const int n = f::entries(cur);
    for (int c2 = 0; c2 < n && i < NVX_DD_MAXSAT; c2++) {
      if (c2 == c || cur.sd[c2].sys != sys) continue;
      const int d2 = datum_match(datum, cur.sd[c2], d);
      if (d2 < 0) continue;  // no datum entry: the satellite waits for the next datum
      take(c2, d2);
    }
  }
  p.n = i;
  return i;
}

}  // namespace orbilink::tdf_filter

extern "C" {

void formtdfddsat_as(const ddobs *datum, const ddobs *cur, ddobs *out, int c, int d, int o) {
  if (!datum || !cur || !out || c < 0 || c >= f::entries(*cur) || d < 0 || d >= f::entries(*datum) || o < 0 ||
      o >= NVX_DD_MAXSAT)
    return;
  const sdobs &C = cur->sd[c], &D = datum->sd[d];
  sdobs &O = out->sd[o];
  O = C;
  O.flags = 0;
  O.gfflags = O.mwflags = O.nwflags = 0;
  O.ifflags = 0;
  f::set_dd_masks(*out, o, 0, 0, 0, 0, 0);
  O.nf = 0;
  O.rho = orbilink::tdf::range_term(C) - orbilink::tdf::range_term(D);
  O.dist = 0.0;
  form_freqs(*datum, *cur, D, C, O);
  form_combinations(D, C, O);
}

int formtdfddobs_as(const ddobs *datum, const ddobs *cur, ddobs *out) {
  if (!datum || !cur || !out) return 0;
  orbilink::tdf_filter::TdfPairs p;
  const int n = orbilink::tdf_filter::tdf_pairs(*datum, *cur, p);
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int ref = p.ref[k];
    out->refidx[k] = ref;
    if (ref < 0) continue;
    out->refsat[k] = cur->sd[p.cur[ref]].prn;
    out->refsatno[k] = cur->sd[p.cur[ref]].sat;
  }
  for (int i = 0; i < n; i++) {
    formtdfddsat_as(datum, cur, out, p.cur[i], p.datum[i], i);
    const int ref = p.ref[p.group[i]];
    if (i == ref) continue;
    const sdobs &R = out->sd[ref], &E = out->sd[i];
    f::set_dd_masks(*out, i, out->ddflags[i] | (E.flags & R.flags), out->ddgf[i] | (E.gfflags & R.gfflags),
                     out->ddif[i] | (E.ifflags & R.ifflags), out->ddmw[i] | (E.mwflags & R.mwflags),
                     out->ddnw[i] | (E.nwflags & R.nwflags));
  }
  out->n = n;
  out->time = cur->time;
  out->timeb = datum->time;
  out->diststat = static_cast<uint8_t>(GetLowerState(cur->diststat, datum->diststat));
  memcpy(out->rr, cur->rr, sizeof out->rr);
  memcpy(out->rb, cur->rb, sizeof out->rb);
  return n;
}

int getnewslip_as(ddobs *datum, const ddobs *cur, Ssatlist *list) {
  if (!datum || !cur) return 1;
  const int nd = f::entries(*datum);
  const nvxlib_time now = cur->time;
  // Step 1: a group without a reference at either epoch: all its datum slots slipped.
  for (int k = 0; k < NVX_DD_NGROUP; k++) {
    const int sys = f::group_sys(k);
    bool present = false;
    for (int i = 0; i < nd && !present; i++) present = datum->sd[i].sys == sys;
    if (!present || (f::ref_of(*cur, k) >= 0 && f::ref_of(*datum, k) >= 0)) continue;
    for (int i = 0; i < nd; i++)
      if (datum->sd[i].sys == sys) mark_all(datum->sd[i], now);
  }
  // Step 2: the satellite is gone, slipped now, or its phase is lost.
  for (int i = 0; i < nd; i++) {
    sdobs &D = datum->sd[i];
    const int c = f::dd_entry_of(*cur, D.sat);
    if (c < 0) {
      mark_all(D, now);
      continue;
    }
    const sdobs &C = cur->sd[c];
    for (int j = 0; j < 5; j++) {
      const int d = f::fidx(D, j), e = f::fidx(C, j);
      if (d < 0 || e < 0) continue;
      if (C.slip[e] != 0 || (bit(D.flags, j) && !bit(C.flags, j))) mark(D, d, now);
    }
  }
  // Step 3: slips the status list saw between the two epochs.
  for (int i = 0; i < nd; i++) {
    sdobs &D = datum->sd[i];
    for (int j = 0; j < 5; j++) {
      const int d = f::fidx(D, j);
      if (d < 0) continue;
      const int idx = list ? idxssat(list, D.sat, "getnewslip_as") : -1;
      const ssat *s = idx >= 0 ? getssat(list, idx, "getnewslip_as") : nullptr;
      if (!s) {
        mark(D, d, now);
        continue;
      }
      const nvxlib_time t = s->sliptime_sd[j];
      if (timediff(t, datum->time) <= 0.0) continue;
      if (timediff(t, D.sliptime[d]) > 0.0) D.sliptime[d] = t;
      if (D.slip[d] == 0) D.slip[d] = 1;
    }
  }
  return 1;
}

}  // extern "C"
