// Synthetic rover epochs for the rover-only propagation: satellite positions and clocks from the
// real broadcast ephemerides of the ZED-F9R capture (GPS, Galileo, BeiDou), a rover moving on a
// known trajectory, carrier phases and pseudoranges computed from the geometry with a receiver
// clock that drifts, integer ambiguities, Doppler from the range rate, and a little noise.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/records/fast_records.h"
#include "base/records/ssat_list.h"
#include "fast/rover_only/rover_only.h"
#include "orbit/ephemeris/broadcast.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace rover_synth {

constexpr double kC = 299792458.0;

// A trajectory: position (ECEF) at t seconds after t0: east/north speed and a slow turn.
struct Track {
  double ve = 0.0, vn = 0.0, vu = 0.0;  // m/s
  double turn = 0.0;                    // rad/s of the horizontal velocity
  void at(double t, double *rr) const {
    const tdf_synth::Sky &k = tdf_synth::sky();
    double enu[3];
    if (fabs(turn) < 1e-12) {
      enu[0] = ve * t;
      enu[1] = vn * t;
    } else {
      // Constant-rate turn of the horizontal velocity.
      const double a = turn * t;
      enu[0] = (ve * sin(a) - vn * (1.0 - cos(a))) / turn;
      enu[1] = (vn * sin(a) + ve * (1.0 - cos(a))) / turn;
    }
    enu[2] = vu * t;
    double pos[3], d[3];
    ecef2pos(k.rr0, pos);
    enu2ecef(pos, enu, d);
    for (int a = 0; a < 3; ++a) rr[a] = k.rr0[a] + d[a];
  }
};

// Modelled range as the engine forms it: geometric range, satellite clock and dry troposphere.
inline double model_range(nvxlib_time t, const double *rs, double dts, const double *rr) {
  double e[3], pos[3], azel[2];
  const double r = geodist(rs, rr, e);
  ecef2pos(rr, pos);
  satazel(pos, e, azel);
  const double zen[2] = {0.0, M_PI / 2.0};
  return r - kC * dts + tropmapf(t, pos, azel, nullptr) * tropmodel(t, pos, zen, 0.0);
}

inline double amb(int sat, int f) { return static_cast<double>((sat * 11 + f * 5) % 37) - 18.0; }

struct Sim {
  Track track;
  double noise = 0.0015;  // uniform phase noise bound (m)
  double spp_err[3] = {1.2, -0.8, 2.1};  // single-point error of the linearisation position (m)
  int maxsat = 20;
  std::vector<int> slip_sat;  // satellites whose phase jumps ...
  double slip_cycles = 0.0;   // ... by this many cycles at and after slip_time
  double slip_time = 1e99;

  // Fills the rover part of r for t seconds after t0 (the receiver clock drifts 0.3 m/s).
  void epoch(double t, OnePseuResult &r, Ssatlist *ssats, bool stamp_truth = false) const {
    const tdf_synth::Sky &k = tdf_synth::sky();
    const nvxlib_time tt = timeadd(k.t0, t);
    double rr[3];
    track.at(t, rr);
    tdf_synth::Noise rnd{static_cast<uint32_t>(llround(t * 1000.0)) * 2654435761u + 7u};
    const double clk = 30.0 + 0.3 * t;
    int n = 0;
    for (const eph *e : tdf_synth::visible(maxsat)) {
      double rs[6], dts[2], var, rsp[6], rsm[6], d2[2];
      eph2pos(tt, e, rs, dts, &var, nullptr);
      eph2pos(timeadd(tt, 0.5), e, rsp, d2, &var, nullptr);
      eph2pos(timeadd(tt, -0.5), e, rsm, d2, &var, nullptr);
      double rp[3], rm[3];
      track.at(t + 0.5, rp);
      track.at(t - 0.5, rm);
      double u[3];
      const double rate = geodist(rsp, rp, u) - geodist(rsm, rm, u);
      const int sys = satsys(e->sat, nullptr);
      obsd &o = r.obs[n];
      nvxlib_init_obsd(&o);
      o.time = tt;
      o.sat = static_cast<uint8_t>(e->sat);
      o.rcv = 1;
      o.nsig = 2;
      o.maxsig = 4;
      for (int f = 0; f < NVX_OBS_NBAND; ++f) o.bandidx[f] = -1;
      const double rho = model_range(tt, rs, dts[0], rr);
      for (int f = 0; f < 2; ++f) {
        o.bandidx[f] = static_cast<int16_t>(f);
        const double lam = lam_CDMA(sys, f);
        double L = (rho + clk + rnd(noise)) / lam + amb(e->sat, f);
        for (int s : slip_sat)
          if (s == e->sat && t >= slip_time) L += slip_cycles;
        o.L[f] = L;
        o.P[f] = rho + clk + rnd(0.3);
        o.D[f] = static_cast<float>(-(rate + 0.3) / lam);
        o.SNR[f] = static_cast<uint8_t>(49 - n / 5 - f);
      }
      memcpy(r.rs + 6 * n, rs, sizeof rs);
      memcpy(r.dts + 2 * n, dts, sizeof dts);
      r.var[n] = 1.0;
      r.svh[n] = 0;
      r.exclude[n] = 0;
      r.obsflag[n] = 0;
      ++n;
    }
    r.nobs = r.nrov = n;
    r.nbase = 0;
    sol &s = r.sol;
    s.time = tt;
    for (int a = 0; a < 3; ++a) {
      s.prev_rr[a] = rr[a] + (stamp_truth ? 0.0 : spp_err[a]);
      s.posvel[a] = s.prev_rr[a];
    }
    s.prev_time = tt;
    s.prev_stat = 5;
    s.stat = 5;
    if (ssats) add_status(r, *ssats);
  }

  // Every satellite of the epoch in the status list, tracked long and clean.
  static void add_status(const OnePseuResult &r, Ssatlist &l) {
    for (int i = 0; i < r.nrov; ++i) {
      const int sat = r.obs[i].sat;
      if (l.satidx[sat - 1] >= 0 || l.n >= l.nmax) continue;
      ssat &e = l.ssat[l.n];
      memset(&e, 0, sizeof e);
      e.sat = static_cast<uint8_t>(sat);
      e.sys = static_cast<uint8_t>(satsys(sat, nullptr));
      for (int f = 0; f < 5; ++f) {
        e.lock_rov[f] = 100;
        e.phasecnt[f] = 100;
      }
      l.satidx[sat - 1] = static_cast<int16_t>(l.n++);
    }
  }
};

// Owned records of one test: result, datum, status list and solve element.
struct Rig {
  OnePseuResult r{};
  StSim datum{};
  Ssatlist ssats{};
  tdf_cmnsolve_element e{};
  prcopt opt{};
  explicit Rig(int results = 11) {
    InitOnePseuResult(&r, 71);
    InitStSim(&datum, 71);
    InitSsatlist(&ssats, 71);
    init_tdf_cmnsolve_element(&e, 200, 71, results, 3);
    opt = prcopt_default;
    opt.elmask = 10.0 * M_PI / 180.0;
  }
  ~Rig() {
    end_tdf_cmnsolve_element(&e);
    EndSsatlist(&ssats);
    EndStSim(&datum);
    EndOnePseuResult(&r);
  }
  Rig(const Rig &) = delete;
  Rig &operator=(const Rig &) = delete;

  // The epoch t of the simulation becomes the datum, at its true position.
  void take_datum(const Sim &sim, double t) {
    sim.epoch(t, r, &ssats, true);
    r.sol.stat = 1;
    UpdateStSim(&r, &datum);
  }
};

}  // namespace rover_synth
