// Synthetic epochs for the differencing tests: a rover and a base 1 km apart, satellites at
// chosen azimuth/elevation 20200 km away, observations built from the geometry, and a
// satellite list holding every satellite used.
#pragma once

#include <math.h>
#include <string.h>

#include <vector>

#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/prcopt.h"
#include "base/records/satellite.h"
#include "base/records/option_roles.hpp"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "rtk/differencing/common_sats.h"
#include "rtk/differencing/double_diff.h"
#include "rtk/differencing/single_diff.h"

namespace rtkdiff_test {

constexpr double kD2R = M_PI / 180.0;
constexpr double kC = 299792458.0;

struct SatSpec {
  int sat;
  double az, el;       // degrees
  int nfreq = 2;       // frequencies 0..nfreq-1 present at both receivers
  uint8_t snr = 45;
  bool phase = true;
};

// Thirty satellites (20 GPS, 10 BeiDou) spread over the sky, two frequencies each.
inline std::vector<SatSpec> thirty_sats() {
  std::vector<SatSpec> sats;
  // Index 0 to 19 gives satellites 1 to 20, index 20 to 29 gives 131 to 140; elevation climbs from
  // 15 to 73 degrees.
  for (int i = 0; i < 30; ++i) sats.push_back({i < 20 ? i + 1 : 111 + i, 12.0 * i, 15.0 + 2.0 * i});
  return sats;
}

// Call order matters: glonass_channel() before build(), which needs the channel for the
// wavelength; continuous() after build(), which creates the list entries it fills; form_sd()
// before the double differences, which read hdr and sd.
struct Epoch {
  prcopt opt{};
  Ssatlist ssats{};
  navt nav{};
  std::vector<geph> gephs;
  double rr[3], rb[3], posr[3];
  std::vector<obsd> obs;   // rover records then base records
  std::vector<double> rs, dts;
  std::vector<int> sat, iu, ib;
  sdhdr hdr{};
  std::vector<sdobs> sd = std::vector<sdobs>(NVX_SD_MAXREC);
  int nsd = 0;

  Epoch() {
    initial_opt_default(&opt);
    SetVKTGnssUltimateStrategy();
    posr[0] = 45.0 * kD2R;
    posr[1] = 10.0 * kD2R;
    posr[2] = 100.0;
    pos2ecef(posr, rr);
    // East 600 m and north 800 m make a horizontal offset of 1000 m.
    const double enu[3] = {600.0, 800.0, 0.0};
    double d[3];
    enu2ecef(posr, enu, d);
    for (int i = 0; i < 3; ++i) rb[i] = rr[i] + d[i];
    InitSsatlist(&ssats, 200 > 255 ? 255 : 200);
  }
  ~Epoch() { EndSsatlist(&ssats); }
  // The destructor releases the satellite list and nav.geph points into gephs, so a copy would
  // release the list twice and keep a pointer into the other object.
  Epoch(const Epoch &) = delete;
  Epoch &operator=(const Epoch &) = delete;

  ssat *entry(int s) { return getssat(&ssats, ssats.satidx[s - 1], "test"); }

  void add_entry(int s) {
    // A negative index marks a satellite without an entry; a repeated one keeps its entry and
    // state.
    if (ssats.satidx[s - 1] >= 0) return;
    ssat &e = ssats.ssat[ssats.n];
    memset(&e, 0, sizeof e);
    e.sat = static_cast<uint8_t>(s);
    e.sys = static_cast<uint8_t>(satsys(s, nullptr));
    ssats.satidx[s - 1] = ssats.n++;
  }

  void glonass_channel(int s, int fcn) {
    geph g{};
    g.sat = s;
    g.fcn = fcn;
    gephs.push_back(g);
    // push_back may move the storage, so the pointer is taken again after each addition.
    nav.geph = gephs.data();
    nav.ng = static_cast<int>(gephs.size());
  }

  double wavelength(int s, int f) const {
    const int sys = satsys(s, nullptr);
    return sys == NVX_SYS_GLO ? satwavelen_ex(s, f, &nav) : lam_CDMA(sys, f);
  }

  // Builds both receivers' observations (rover sorted, then base sorted) and the common lists.
  void build(const std::vector<SatSpec> &specs) {
    const int n = static_cast<int>(specs.size());
    // Rover records fill 0 to n-1 and base records n to 2n-1; rs holds six values and dts two per
    // record, under the same index.
    obs.assign(2 * n, obsd{});
    rs.assign(6 * 2 * n, 0.0);
    dts.assign(2 * 2 * n, 0.0);
    sat.clear();
    iu.clear();
    ib.clear();
    for (int i = 0; i < n; ++i) {
      const SatSpec &sp = specs[i];
      add_entry(sp.sat);
      const double enu[3] = {cos(sp.el * kD2R) * sin(sp.az * kD2R), cos(sp.el * kD2R) * cos(sp.az * kD2R),
                             sin(sp.el * kD2R)};
      double u[3];
      enu2ecef(posr, enu, u);
      double s[3];
      // The direction is taken from the rover, and both receivers get this one satellite position;
      // its velocity stays zero in rs.
      for (int k = 0; k < 3; ++k) s[k] = rr[k] + 20200e3 * u[k];
      for (int rcv = 0; rcv < 2; ++rcv) {
        const int idx = rcv * n + i;
        obsd &o = obs[idx];
        nvxlib_init_obsd(&o);
        o.sat = static_cast<uint8_t>(sp.sat);
        o.rcv = static_cast<uint8_t>(rcv + 1);
        o.time.time = 1700000000;
        memcpy(&rs[6 * idx], s, sizeof s);
        dts[2 * idx] = 1e-4;
        double e[3];
        const double rho = geodist(s, rcv == 0 ? rr : rb, e);
        for (int f = 0; f < sp.nfreq; ++f) {
          o.bandidx[f] = static_cast<int16_t>(f);
          o.nsig = static_cast<uint8_t>(f + 1);
          const double lam = wavelength(sp.sat, f);
          // Rover minus base leaves the range difference plus 5 m on every satellite, which
          // cancels between satellites.
          o.P[f] = rho + 1.5 * f + (rcv == 0 ? 3.0 : -2.0);
          // Phase is in cycles, and 0.0 stands for none. The per-frequency 1000 cancels between
          // receivers, and the 17 cycles between satellites of equal wavelength.
          o.L[f] = sp.phase && lam > 0 ? rho / lam + 1000.0 * (f + 1) + rcv * 17 : 0.0;
          o.SNR[f] = sp.snr;
          o.D[f] = -100.0f;
          o.code[f] = static_cast<uint8_t>(1 + f);
        }
      }
      sat.push_back(sp.sat);
      iu.push_back(i);
      ib.push_back(n + i);
    }
  }

  int form_sd(int *list = nullptr, uint8_t slmet = 0) {
    // Written into opt on each call, so a call without the argument puts it back to 0.
    orbilink::slmet(opt) = slmet;
    sdopt_view v{&opt, &ssats, rb, nullptr};
    const int r = formsdobs(&v, rr, obs.data(), sat.data(), static_cast<int>(sat.size()), iu.data(), ib.data(),
                            &nav, rs.data(), dts.data(), nullptr, &hdr, sd.data(), list);
    nsd = hdr.n;
    return r;
  }

  // Gives every satellite phase continuity and lock, as the slip step would after many epochs.
  void continuous(int epochs) {
    for (int i = 0; i < ssats.n; ++i)
      for (int f = 0; f < 5; ++f) {
        ssats.ssat[i].phasecnt[f] = epochs;
        // The lock count is 8 bits wide and stops at 250: 300 epochs give phasecnt 300 but lock
        // 250.
        ssats.ssat[i].lock_ftr[f] = static_cast<uint8_t>(epochs > 250 ? 250 : epochs);
      }
  }

  // The view points into this Epoch, which must outlive it; tests change its fields before use.
  ddopt_view ddview() { return ddopt_view{&opt, &ssats, nullptr, 0, nullptr, nullptr, 0.0, 0}; }
};

}  // namespace rtkdiff_test
