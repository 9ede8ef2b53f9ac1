// SPP layer of the real-data replays: observation epochs through the orbit processor and single
// point positioning, with the position and velocity errors against a known antenna position.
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
#include "tests/replay/inputs.h"
#include "tests/replay/orbits.h"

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
