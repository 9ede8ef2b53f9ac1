// Replay of real observation epochs through the orbit processor and single point positioning,
// with the position and velocity errors against a known antenna position.
#pragma once

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/models/coords.h"
#include "base/records/convert.h"
#include "base/records/prcopt.h"
#include "base/records/solution.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "orbit/processor/orbit_processor.h"
#include "orbit/spp/spp.h"
#include "tests/orbit/m8p_inputs.h"

namespace spp_test {

constexpr double kD2R = 3.14159265358979323846 / 180.0;

using replay_inputs::RawEpoch;

struct Stats {
  std::vector<double> h, v, vel;
  int epochs = 0, fixes = 0;
  int disagree = 0;  // epochs whose return value and solution status disagree
  static double rms(const std::vector<double> &a) {
    double s = 0;
    for (double x : a) s += x * x;
    return a.empty() ? NAN : sqrt(s / a.size());  // over no samples no bound holds
  }
  static double p95(std::vector<double> a) {
    if (a.empty()) return NAN;
    for (double &x : a) x = fabs(x);
    std::sort(a.begin(), a.end());
    return a[static_cast<size_t>(0.95 * (a.size() - 1))];
  }
  void print(const char *name) const {
    printf("%-28s epochs %4d solved %4d  H rms %.2f p95 %.2f  V rms %.2f p95 %.2f m  vel rms %.3f m/s (n %zu)\n", name,
           epochs, fixes, rms(h), p95(h), rms(v), p95(v), rms(vel), vel.size());
  }
};

inline prcopt spp_options(int sysmask) {
  prcopt o{};
  initial_opt_default(&o);
  o.navsys = sysmask;
  o.elmask = 10.0 * kD2R;
  o.ionomode = 4;
  o.tropmode = 1;
  o.errmodel[0] = 100.0;
  o.errmodel[1] = 0.01;
  o.errmodel[2] = 0.01;
  o.gdopmax = 30.0;
  orbilink::spp_mask_hold_time(o) = 0.999f;  // mask hold time
  orbilink::rover_doppler_velocity(o) = 1;       // rover Doppler velocity
  orbilink::base_doppler_velocity(o) = 1;       // base Doppler velocity
  return o;
}

// An orbit processor in list mode on the broadcast model, holding no ephemerides yet.
inline nvxlib_orbit_processor *empty_processor() {
  nvxlib_orbit_processor *p = nvxlib_create_orbit_processor();
  SetVKTGnssUltimateStrategy();
  nvxlib_rtktc_opt opt{};
  nvxlib_init_rtktc_opt_default(&opt);
  opt.navsys = NVX_SYS_ALL;
  orbilink::use_orbit_polynomials(opt) = 0;  // broadcast model
  orbilink::one_slot_per_satellite(opt) = 0;  // list store
  nvxlib_orbit_setopt(p, &opt, 0);
  return p;
}

// The same, holding every given ephemeris at once (a short capture whose stream carried them all
// before or while its epochs were recorded).
inline nvxlib_orbit_processor *processor(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph) {
  nvxlib_orbit_processor *p = empty_processor();
  for (const mqcodec_eph &e : eph) nvxlib_orbit_addeph(p, &e);
  for (const mqcodec_geph &g : geph) nvxlib_orbit_addgeph(p, &g);
  return p;
}

// Navigation records handed to the orbit processor in time order, as a receiver delivers them:
// each record once the epoch time reaches its transmission time (the frame time for GLONASS; the
// reference time when a file gives none). A record broadcast later never serves an earlier epoch.
class NavFeed {
 public:
  NavFeed(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph) : eph_(eph), geph_(geph) {
    for (size_t i = 0; i < eph.size(); ++i) items_.push_back({eph[i].t_trans ? eph[i].t_trans : eph[i].toe, false, i});
    for (size_t i = 0; i < geph.size(); ++i)
      items_.push_back({geph[i].t_frame ? geph[i].t_frame : geph[i].toe, true, i});
    std::stable_sort(items_.begin(), items_.end(), [](const Item &a, const Item &b) { return a.at < b.at; });
  }
  // Hands over every record sent at or before t; returns how many went in.
  int deliver(nvxlib_orbit_processor *p, nvxlib_time t) {
    int n = 0;
    for (; next_ < items_.size() && static_cast<int64_t>(items_[next_].at) <= t.time; ++next_, ++n) {
      const Item &it = items_[next_];
      if (it.glo)
        nvxlib_orbit_addgeph(p, &geph_[it.index]);
      else
        nvxlib_orbit_addeph(p, &eph_[it.index]);
    }
    return n;
  }
  size_t delivered() const { return next_; }
  size_t size() const { return items_.size(); }

 private:
  struct Item {
    uint32_t at;
    bool glo;
    size_t index;
  };
  std::vector<mqcodec_eph> eph_;
  std::vector<mqcodec_geph> geph_;
  std::vector<Item> items_;
  size_t next_ = 0;
};

// Positions every epoch; errors of the solutions against truth (ECEF) go into the statistics.
inline Stats replay(nvxlib_orbit_processor *p, std::vector<RawEpoch> &epochs, const double *truth, int sysmask,
                    int rcv, int *returned_ok = nullptr, NavFeed *feed = nullptr) {
  Stats st;
  nvxlib_rtktc_opt copt{};
  nvxlib_orbit_getopt(p, &copt);
  copt.navsys = NVX_SYS_ALL;
  const prcopt popt = spp_options(sysmask);
  orbsol os{};
  nvxlib_malloc_orbsol(&os, 128);
  obs list{};
  nvxlib_malloc_obs(&list, 128);
  sol s{};
  double pos[3];
  ecef2pos(truth, pos);
  int ok = 0;
  char msg[64];
  for (RawEpoch &r : epochs) {
    nvxlib_gnss_obs e = r.view();
    list.n = 0;
    if (nvxlib_convert_obs(&copt, &e, &list, rcv) != 0 || list.n <= 0) continue;
    ++st.epochs;
    if (feed) feed->deliver(p, list.data[0].time);
    nvxlib_orbit_set_selephtime(p, list.data[0].time);
    if (nvxlib_orbit_satpos(p, &list, &os, 0) != 0) continue;
    const int n = list.n < 71 ? list.n : 71;
    const int solved = pntpos_ex_new(list.data, n, nvxlib_get_nav(p), &popt, &s, msg, os.rs, os.dts, os.var,
                                     os.svh, nullptr, nullptr);
    ok += solved;
    // Solved epochs are the ones the call says it solved; the solution's status must agree.
    if ((solved != 0) != (s.stat == 5)) ++st.disagree;
    if (!solved) continue;
    ++st.fixes;
    const double d[3] = {s.posvel[0] - truth[0], s.posvel[1] - truth[1], s.posvel[2] - truth[2]};
    double enu[3];
    ecef2enu(pos, d, enu);
    st.h.push_back(sqrt(enu[0] * enu[0] + enu[1] * enu[1]));
    st.v.push_back(enu[2]);
    if (s.vstat == 5) st.vel.push_back(sqrt(s.posvel[3] * s.posvel[3] + s.posvel[4] * s.posvel[4] + s.posvel[5] * s.posvel[5]));
  }
  if (returned_ok) *returned_ok = ok;
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&os);
  return st;
}

}  // namespace spp_test
