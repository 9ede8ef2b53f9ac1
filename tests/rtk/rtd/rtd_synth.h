// Synthetic inputs of the code-differential tests. Double-difference sets: satellites 20200 km
// away at chosen azimuth/elevation above a rover, a base 1 km away, code single differences
// from the true geometry plus chosen errors, formed at an approximate rover position. DGNSS
// epochs: rover pseudoranges with a receiver clock and errors that their corrections remove.
// The fast processor's state for `rtdpos` is a zeroed heap record with default options.
#pragma once

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/models/wavelengths.h"
#include "base/records/corrections.h"
#include "base/records/obs.h"
#include "rtk/rtd/rtd.h"
#include "base/records/satellite.h"
#include "base/records/dd_filter.h"

namespace rtd_synth {

constexpr double kD2R = M_PI / 180.0;

// Zeroed fast processor state (no datum: stsim1 not valid) with the default options. rtdpos
// reads the options, writes psr.sol and reads and writes the rover datum stsim1 only, so none
// of the record's buffers are needed.
struct FastState {
  std::unique_ptr<RTKFast> rec;
  FastState() : rec(new RTKFast) {
    memset(static_cast<void *>(rec.get()), 0, sizeof(RTKFast));
    initial_opt_default(&rec->opt);
  }
  RTKFast *get() { return rec.get(); }
  prcopt &opt() { return rec->opt; }
  sol &s() { return rec->psr.sol; }
  StSim &datum() { return rec->stsim1; }
};

struct Sat {
  int sat;
  double az, el;     // degrees
  double err = 0.0;  // code error of the single difference (m)
  uint8_t snr = 45;
};

struct Scene {
  double posr[3] = {35.0 * kD2R, 139.0 * kD2R, 60.0};
  double rr[3];  // true rover position
  double rb[3];  // base position
  Scene() {
    pos2ecef(posr, rr);
    const double enu[3] = {600.0, -800.0, 5.0};
    double d[3];
    enu2ecef(posr, enu, d);
    for (int k = 0; k < 3; ++k) rb[k] = rr[k] + d[k];
  }
  // Satellite position of az/el (degrees) seen from the true rover.
  void satpos(double az, double el, double *rs) const {
    const double enu[3] = {cos(el * kD2R) * sin(az * kD2R), cos(el * kD2R) * cos(az * kD2R), sin(el * kD2R)};
    double u[3];
    enu2ecef(posr, enu, u);
    for (int k = 0; k < 3; ++k) rs[k] = rr[k] + 20200e3 * u[k];
  }
  // The set formed at x0 (ECEF); each group's reference is its first satellite in `sats`.
  void form(const std::vector<Sat> &sats, const double *x0, ddobs &dd) const {
    memset(&dd, 0, sizeof dd);
    for (int g = 0; g < NVX_DD_NGROUP; ++g) dd.refidx[g] = -1;
    static constexpr int kSys[4] = {NVX_SYS_GPS, NVX_SYS_CMP, NVX_SYS_GLO, NVX_SYS_GAL};
    for (size_t i = 0; i < sats.size(); ++i) {
      sdobs &d = dd.sd[i];
      const Sat &s = sats[i];
      int prn = 0;
      d.sys = static_cast<uint8_t>(satsys(s.sat, &prn));
      d.prn = static_cast<uint8_t>(prn);
      d.sat = static_cast<int16_t>(s.sat);
      for (int f = 0; f < 5; ++f) d.fslot[f] = -1;
      d.fslot[0] = 0;
      d.nf = 1;
      satpos(s.az, s.el, d.rs);
      double e[3], eb[3], et[3];
      const double r0 = geodist(d.rs, x0, e), rb0 = geodist(d.rs, rb, eb), rt = geodist(d.rs, rr, et);
      d.rr = r0;
      d.rho = r0 - rb0;
      d.dist = 0.0;
      memcpy(d.e, e, sizeof e);
      d.P[0] = (rt - rb0) + s.err;
      d.elr = s.el * kD2R;
      d.elb = s.el * kD2R;
      d.snrr[0] = s.snr;
      d.flags = 0x101;
      dd.ddflags[i] = 0x100;
      for (int g = 0; g < 4; ++g) {
        if (kSys[g] == d.sys && dd.refidx[g] < 0) {
          dd.refidx[g] = static_cast<int32_t>(i);
          dd.refsat[g] = prn;
          dd.refsatno[g] = s.sat;
        }
      }
    }
    dd.n = static_cast<int32_t>(sats.size());
    memcpy(dd.rr, x0, 3 * sizeof(double));
    memcpy(dd.rb, rb, sizeof rb);
    dd.time.time = 1700000000;
  }
  // A position offset from the truth by enu (m).
  void offset(const double *enu, double *x) const {
    double d[3];
    enu2ecef(posr, enu, d);
    for (int k = 0; k < 3; ++k) x[k] = rr[k] + d[k];
  }
  double error(const double *x) const {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (x[k] - rr[k]) * (x[k] - rr[k]);
    return sqrt(s);
  }
};

inline double dist(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// n satellites of one system spread over the sky; errors from a fixed pseudo-random pattern
// scaled by `noise` (m).
inline std::vector<Sat> ring(int first_sat, int n, double noise, double az0 = 0.0) {
  static constexpr double kPattern[12] = {0.31, -0.52, 0.12, 0.77, -0.25, -0.64, 0.45, -0.08, 0.58, -0.39, 0.21, -0.70};
  std::vector<Sat> s;
  for (int i = 0; i < n; ++i) {
    Sat x{first_sat + i, az0 + 360.0 * i / n, 20.0 + (i * 53) % 65};
    x.err = noise * kPattern[i % 12];
    s.push_back(x);
  }
  return s;
}

// ---- DGNSS epochs -------------------------------------------------------------------------------

constexpr double kClock = 1234.5;  // rover receiver clock (m)

// Rover observations of satellites sats[i] at azimuth 360 i / n; each pseudorange carries the
// receiver clock, an error that its correction removes, and a chosen blunder.
struct Epoch {
  Scene sc;
  prcopt opt{};
  navt nav{};
  std::vector<obsd> obs;
  std::vector<double> rs, dts;
  std::vector<uint8_t> svh;
  std::vector<int> iode;
  std::unique_ptr<nvxlib_dgnsscorrdata> corr = std::make_unique<nvxlib_dgnsscorrdata>();
  nvxlib_time t{1700000000, 0.0};

  explicit Epoch(const std::vector<int> &sats) {
    initial_opt_default(&opt);
    opt.navsys = NVX_SYS_ALL;
    opt.elmask = 10.0 * M_PI / 180.0;
    opt.maxtdiff = 30.0;
    nav.n = 1;
    nav.ng = 1;
    const int n = static_cast<int>(sats.size());
    obs.assign(n, obsd{});
    rs.assign(6 * n, 0.0);
    dts.assign(2 * n, 0.0);
    svh.assign(n, 0);
    iode.assign(n, 7);
    for (int i = 0; i < n; ++i) {
      obsd &o = obs[i];
      nvxlib_init_obsd(&o);
      o.sat = static_cast<uint8_t>(sats[i]);
      o.rcv = 1;
      o.time = t;
      o.bandidx[0] = 0;
      o.nsig = 1;
      sc.satpos(360.0 * i / n, 20.0 + (i * 37) % 60, &rs[6 * i]);
      dts[2 * i] = 1e-5 * (i + 1);
      double e[3];
      const double r = geodist(&rs[6 * i], sc.rr, e);
      const double err = 3.0 + 0.7 * i;  // ionosphere, orbit and clock errors the correction holds
      o.P[0] = r + kClock - NVX_CLIGHT * dts[2 * i] + err;
      set_corr(sats[i], 0, t, -err);
    }
  }
  void set_corr(int sat, int slot, nvxlib_time ct, double prc, int iod = 7) {
    nvxlib_dgnsscorr &c = corr->corr[sat - 1][slot];
    c.time = ct;
    c.dprc = prc;
    c.drrc = 0.0f;
    c.diod = iod;
    if (corr->n[sat - 1] < slot + 1) corr->n[sat - 1] = slot + 1;
  }
  int select(std::vector<int> &sel, std::vector<int> &oi, std::vector<int> &ci) {
    const int n = static_cast<int>(obs.size());
    sel.assign(n, 0);
    oi.assign(n, 0);
    ci.assign(n, 0);
    std::vector<int> spare(n, 0);
    return selcorrsats(&opt, &nav, obs.data(), n, iode.data(), corr.get(), sel.data(), oi.data(), ci.data(),
                       spare.data());
  }
  int solve(sol &s) {
    std::vector<int> sel, oi, ci;
    const int ns = select(sel, oi, ci);
    double start[3];
    const double off[3] = {30.0, -20.0, 10.0};
    sc.offset(off, start);
    for (int k = 0; k < 3; ++k) s.posvel[k] = start[k];
    return rtdpos_corr(&s, &opt, nullptr, obs.data(), static_cast<int>(obs.size()), &nav, svh.data(), dts.data(),
                       rs.data(), sel.data(), oi.data(), ci.data(), ns, corr.get());
  }
};

}  // namespace rtd_synth
