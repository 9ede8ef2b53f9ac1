// Synthetic double-difference sets for the epoch-differenced adjustment: satellite positions
// from the real broadcast ephemerides of the ZED-F9R capture, a base 1.2 km from the rover,
// carrier phases computed from the geometry with integer ambiguities, a receiver clock term
// common to all satellites, and a little uniform phase noise.
#pragma once

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "base/models/coords.h"
#include "base/records/convert.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "estimation/filter/refsat.h"
#include "orbit/ephemeris/broadcast.h"
#include "base/records/dd_filter.h"
#include "tests/orbit/orbit_test_util.h"

namespace tdf_synth {

struct Sky {
  std::vector<eph> ephs;  // one per satellite, closest to t0
  double rr0[3] = {0, 0, 0};
  double rb[3] = {0, 0, 0};
  nvxlib_time t0{};
};

inline const Sky &sky() {
  static const Sky s = [] {
    Sky k;
    const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
    const std::vector<orbit_test::SkyEpoch> ep = orbit_test::f9r_sky();
    memcpy(k.rr0, ep.front().rr, sizeof k.rr0);
    double enu[3] = {800.0, -900.0, 5.0}, pos[3];
    ecef2pos(k.rr0, pos);
    double d[3];
    enu2ecef(pos, enu, d);
    for (int a = 0; a < 3; ++a) k.rb[a] = k.rr0[a] + d[a];
    std::vector<eph> all;
    for (const mqcodec_eph &c : cap.eph) {
      eph e{};
      nvxlib_convert_eph(&c, &e);
      all.push_back(e);
    }
    for (const eph &e : all)
      if (satsys(e.sat, nullptr) == NVX_SYS_GPS) {
        k.t0 = timeadd(e.toe, 600.0);
        break;
      }
    for (const eph &e : all) {
      const int sys = satsys(e.sat, nullptr);
      if (sys != NVX_SYS_GPS && sys != NVX_SYS_GAL && sys != NVX_SYS_CMP) continue;
      if (fabs(timediff(e.toe, k.t0)) > 7200.0) continue;
      auto it = std::find_if(k.ephs.begin(), k.ephs.end(), [&](const eph &x) { return x.sat == e.sat; });
      if (it == k.ephs.end()) k.ephs.push_back(e);
      else if (fabs(timediff(e.toe, k.t0)) < fabs(timediff(it->toe, k.t0))) *it = e;
    }
    return k;
  }();
  return s;
}

// Deterministic uniform noise in [-a, a].
struct Noise {
  uint32_t s;
  double operator()(double a) {
    s = s * 1664525u + 1013904223u;
    return a * (2.0 * ((s >> 8) / 16777216.0) - 1.0);
  }
};

inline double wavelength(int sys, int f) {
  static const double kFreq[3][2] = {{1575.42e6, 1227.60e6}, {1575.42e6, 1207.14e6}, {1561.098e6, 1207.14e6}};
  const int k = sys == NVX_SYS_GPS ? 0 : sys == NVX_SYS_GAL ? 1 : 2;
  return 299792458.0 / kFreq[k][f];
}

struct Epoch {
  nvxlib_time t{};
  double rover[3] = {0, 0, 0};  // true position
  double lin[3] = {0, 0, 0};    // linearisation position of the set
  double clk = 0;               // common receiver clock term (m)
  double noise = 0.0015;        // uniform phase noise bound (m)
  uint32_t seed = 1;
  int maxsat = 20;
};

inline double elevation(const double *rr, const double *rs) {
  double pos[3], d[3], enu[3];
  ecef2pos(rr, pos);
  for (int a = 0; a < 3; ++a) d[a] = rs[a] - rr[a];
  ecef2enu(pos, d, enu);
  return atan2(enu[2], sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
}

// Satellites above 15 degrees at t0, highest first.
inline std::vector<const eph *> visible(int maxsat) {
  const Sky &k = sky();
  std::vector<std::pair<double, const eph *>> v;
  for (const eph &e : k.ephs) {
    double rs[6], dts[2], var;
    eph2pos(k.t0, &e, rs, dts, &var, nullptr);
    const double el = elevation(k.rr0, rs);
    if (el > 15.0 * M_PI / 180.0) v.push_back({el, &e});
  }
  std::sort(v.begin(), v.end(), [](auto &a, auto &b) { return a.first > b.first; });
  std::vector<const eph *> out;
  for (auto &p : v)
    if (static_cast<int>(out.size()) < maxsat) out.push_back(p.second);
  return out;
}

inline double amb(int sat, int f) { return static_cast<double>((sat * 7 + f * 13) % 41) - 20.0; }

// Fills dd (zeroed first) for the epoch; references are the highest satellite of each system.
inline void build(const Epoch &ep, ddobs *dd) {
  const Sky &k = sky();
  memset(dd, 0, sizeof *dd);
  Noise rnd{ep.seed * 2654435761u + 17u};
  int n = 0;
  for (const eph *e : visible(ep.maxsat)) {
    double rs[6], dts[2], var;
    eph2pos(ep.t, e, rs, dts, &var, nullptr);
    double rsp[6], rsm[6];
    eph2pos(timeadd(ep.t, 0.5), e, rsp, dts, &var, nullptr);
    eph2pos(timeadd(ep.t, -0.5), e, rsm, dts, &var, nullptr);
    sdobs &s = dd->sd[n];
    int prn = 0;
    s.sys = static_cast<uint8_t>(satsys(e->sat, &prn));
    s.sat = static_cast<int16_t>(e->sat);
    s.prn = static_cast<uint8_t>(prn);
    s.nf = 2;
    s.nfmax = 4;
    for (int f = 0; f < 5; ++f) s.fslot[f] = s.nwslot[f] = -1;
    for (int f = 0; f < 4; ++f) s.ifslot[f] = -1;
    double etrue[3], elin[3];
    const double rt = geodist(rs, ep.rover, etrue), rl = geodist(rs, ep.lin, elin), rgb = geodist(rs, k.rb, etrue);
    const double rate = geodist(rsp, ep.rover, etrue) - geodist(rsm, ep.rover, etrue);
    for (int f = 0; f < 2; ++f) {
      s.fslot[f] = static_cast<int16_t>(f);
      const double lam = wavelength(s.sys, f);
      s.lam[f] = lam;
      s.L[f] = (rt - rgb + ep.clk + rnd(ep.noise)) / lam + amb(e->sat, f);
      s.P[f] = rt - rgb + ep.clk + rnd(0.3);
      s.Lr[f] = (rt + ep.clk) / lam + amb(e->sat, f) + 3.0;
      s.Dr[f] = static_cast<float>(-rate / lam);
      s.snrr[f] = static_cast<uint8_t>(48 - n / 4 - 2 * f);
      s.flags |= static_cast<uint16_t>((1u << f) | (1u << (8 + f)));
    }
    memcpy(s.rs, rs, sizeof s.rs);
    memcpy(s.e, elin, sizeof s.e);
    s.rr = rl;
    s.rho = rl - rgb;
    s.elr = elevation(ep.lin, rs);
    ++n;
  }
  dd->n = n;
  memcpy(dd->rr, ep.lin, sizeof dd->rr);
  memcpy(dd->rb, k.rb, sizeof dd->rb);
  dd->time = dd->timeb = dd->tdf.tdftime = ep.t;
  dd->diststat = 1;
  for (int g = 0; g < 4; ++g) dd->refidx[g] = -1;
  static const int kSys[4] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GAL};
  for (int g = 0; g < 4; ++g) {
    int best = -1;
    for (int i = 0; i < n; ++i)
      if (dd->sd[i].sys == kSys[g] && (best < 0 || dd->sd[i].elr > dd->sd[best].elr)) best = i;
    if (best >= 0) chddobsrefsat(dd, g, kSys[g], best);
  }
}

// The entry with the contents of its stored slots 0 and 1 exchanged and its frequencies
// pointing at their new slots: the same observations in another storage order.
inline void swap_first_slots(sdobs &s) {
  auto sw = [](auto &arr) { std::swap(arr[0], arr[1]); };
  sw(s.L), sw(s.amb0), sw(s.P), sw(s.Lr), sw(s.Dr), sw(s.auxr), sw(s.slip), sw(s.lam), sw(s.freq);
  sw(s.ionr), sw(s.snrr), sw(s.dsnr), sw(s.vfac), sw(s.slotq), sw(s.epnoise), sw(s.lockn), sw(s.code);
  sw(s.sliptime), sw(s.cres), sw(s.pnoise), sw(s.dres), sw(s.dchg);
  for (int f = 0; f < 5; ++f)
    if (s.fslot[f] == 0 || s.fslot[f] == 1) s.fslot[f] = static_cast<int16_t>(1 - s.fslot[f]);
}

// Enters every satellite of the set into the status list, tracked long enough.
inline void add_tracked(Ssatlist &l, const ddobs &dd) {
  for (int i = 0; i < dd.n; ++i) {
    const int sat = dd.sd[i].sat;
    if (l.satidx[sat - 1] >= 0 || l.n >= l.nmax) continue;
    ssat &e = l.ssat[l.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(sat);
    e.sys = dd.sd[i].sys;
    for (int f = 0; f < 5; ++f) {
      e.lock_ftr[f] = 100;
      e.phasecnt[f] = 100;
    }
    l.satidx[sat - 1] = static_cast<int16_t>(l.n++);
  }
}

// A status list holding every satellite of the set, tracked long enough.
struct Status {
  Ssatlist l{};
  Status() { InitSsatlist(&l, 60); }
  ~Status() { EndSsatlist(&l); }
  Status(const Status &) = delete;
  Status &operator=(const Status &) = delete;
  void add(const ddobs &dd) { add_tracked(l, dd); }
};

// A datum/current pair with the rover moved by d between them (current set linearised at the
// datum position).
struct Pair {
  std::unique_ptr<ddobs> datum{new ddobs()}, cur{new ddobs()};
  Status status;
  double d[3] = {0, 0, 0};
  Pair(const double *disp, double dt, uint32_t seed = 1, double noise = 0.0015, int maxsat = 20) {
    SetVKTGnssUltimateStrategy();
    const Sky &k = sky();
    memcpy(d, disp, sizeof d);
    Epoch e0;
    e0.t = k.t0;
    memcpy(e0.rover, k.rr0, sizeof e0.rover);
    memcpy(e0.lin, k.rr0, sizeof e0.lin);
    e0.clk = 12.0;
    e0.seed = seed;
    e0.noise = noise;
    e0.maxsat = maxsat;
    build(e0, datum.get());
    Epoch e1 = e0;
    e1.t = timeadd(k.t0, dt);
    for (int a = 0; a < 3; ++a) e1.rover[a] = k.rr0[a] + disp[a];
    e1.clk = 12.0 + 2.5 * dt;
    e1.seed = seed + 1000;
    build(e1, cur.get());
    status.add(*datum);
    status.add(*cur);
  }
  // Adds whole cycles to frequency f (both when f < 0) of the current entry of satellite sat.
  void slip(int sat, double cycles, int f = -1) {
    for (int i = 0; i < cur->n; ++i)
      if (cur->sd[i].sat == sat)
        for (int k = 0; k < 2; ++k)
          if (f < 0 || f == k) cur->sd[i].L[k] += cycles + 2 * k;
  }
  // Keeps the first `count` entries of system sys in both sets, references re-chosen.
  void only(int sys, int count) {
    for (ddobs *dd : {datum.get(), cur.get()}) {
      int n = 0;
      for (int i = 0; i < dd->n; ++i)
        if (dd->sd[i].sys == sys && n < count) dd->sd[n++] = dd->sd[i];
      dd->n = n;
      for (int g = 0; g < 4; ++g) dd->refidx[g] = -1;
      chddobsrefsat(dd, 0, sys, 0);
    }
  }
  double error() const {
    const double *x = cur->tdf.dx;
    return sqrt((x[0] - d[0]) * (x[0] - d[0]) + (x[1] - d[1]) * (x[1] - d[1]) + (x[2] - d[2]) * (x[2] - d[2]));
  }
};

}  // namespace tdf_synth
