// Orbit polynomials: fitting a full four-system constellation, and the per-epoch read of 40
// satellite positions, velocities and clocks from the fitted polynomials.
#include <benchmark/benchmark.h>
#include <math.h>

#include <vector>

#include "base/records/satellite.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "orbit/processor/orbit_processor.h"

namespace {

constexpr double kDeg = M_PI / 180.0;
// As seconds since 1970: 315964800 (start of GPS time) + 2361 * 604800 + 518400 = 1744416000.
constexpr uint32_t kToe = 1744416000;  // 2025-04-11 24:00 GPS, 518400 s of week 2361

// Builds the k-th of n satellites of a system. Small offsets in k make the orbits differ, while
// the correction terms are the same for all.
mqcodec_eph kepler(int sys, int prn, double a, double incl, int k, int n) {
  mqcodec_eph e{};
  e.sys = static_cast<uint16_t>(sys);
  e.prn = static_cast<uint16_t>(prn);
  e.iode = 10 + k;
  e.week = 2361;
  // BeiDou reference times count in BeiDou time, 14 s behind GPS time.
  e.toe = e.toc = sys == 6 ? kToe + 14 : kToe;
  // Unshifted for BeiDou as well: second 518400 of the week in BeiDou time is the same instant as
  // kToe + 14 in GPS time.
  e.toe_sow = 518400;
  e.a = a;
  e.e = 0.005 + 0.0001 * k;
  e.i0 = incl * kDeg;
  // Spreads satellites over six planes with nodes at 1, 61, ... 301 degrees, while m0 spaces them
  // along the orbit. For k = 7 of n = 32 the node is 61 degrees and m0 about 1.47 rad.
  e.omega0 = (360.0 * (k % 6) / 6 + 1) * kDeg;
  e.omega = 0.3 + 0.01 * k;
  e.m0 = 2 * M_PI * k / n + 0.1;
  e.delta_n = 4e-9;
  e.omega_dot = -8e-9;
  e.crs = 20;
  e.crc = 200;
  e.cus = 5e-6;
  e.cuc = 1e-6;
  e.af0 = 1e-5;
  e.af1 = 1e-12;
  return e;
}

// Builds a position and velocity on a circle. Nodes repeat every 3 slots and the in-plane angle
// every 8, so the 24 slots get 24 different combinations; slot 5 has node 120 and angle 180
// degrees.
mqcodec_geph glonass(int slot) {
  mqcodec_geph g{};
  g.sys = 3;
  g.prn = static_cast<uint16_t>(slot);
  g.toe = kToe;
  const double r = 25510e3, v = 3953.0, incl = 64.8 * kDeg, node = 120.0 * ((slot - 1) % 3) * kDeg;
  const double u = 45.0 * (slot - 1) * kDeg;
  const double p[3] = {r * cos(u), r * sin(u), 0}, w[3] = {-v * sin(u), v * cos(u), 0};
  // Tilts a vector from the orbit plane about x by the inclination, then turns it about z to the
  // node. Position and velocity must go through the same rotation to stay perpendicular.
  auto rot = [&](const double *x, double *y) {
    const double x1 = x[0], y1 = x[1] * cos(incl), z1 = x[1] * sin(incl);
    y[0] = x1 * cos(node) - y1 * sin(node);
    y[1] = x1 * sin(node) + y1 * cos(node);
    y[2] = z1;
  };
  rot(p, g.pos);
  rot(w, g.vel);
  g.tau_n = 1e-5;
  return g;
}

// Owns the processor p and releases it on destruction, so an instance must not be copied. sats and
// names grow together: the same index means the same satellite in both. The constructor loads 121
// satellites.
struct Constellation {
  nvxlib_orbit_processor *p;
  std::vector<int> sats;
  std::vector<gnss_obs_per_sat> names;
  explicit Constellation(bool slots) {
    SetVKTGnssUltimateStrategy();
    p = nvxlib_create_orbit_processor();
    nvxlib_rtktc_opt opt{};
    // Defaults first, then the overrides; the result is handed over before any ephemeris is added.
    nvxlib_init_rtktc_opt_default(&opt);
    opt.navsys = NVX_SYS_ALL;
    orbilink::orbit_fit_budget(opt) = 1000;
    orbilink::use_orbit_polynomials(opt) = 1;
    orbilink::one_slot_per_satellite(opt) = slots;
    nvxlib_orbit_setopt(p, &opt, 0);
    for (int k = 0; k < 32; ++k) add(kepler(1, k + 1, 26560e3, 55, k, 32));
    for (int k = 0; k < 30; ++k) add(kepler(4, k + 1, 29600e3, 56, k, 30));
    for (int k = 0; k < 5; ++k) add(kepler(6, k + 1, 42164e3, 1, k, 5));
    // PRNs start at 19 here, giving 19 to 48, to stay clear of the five high-orbit BeiDou
    // satellites numbered 1 to 5 above.
    for (int k = 0; k < 30; ++k) add(kepler(6, k + 19, 27906e3, 55, k, 30));
    for (int k = 0; k < 24; ++k) {
      const mqcodec_geph g = glonass(k + 1);
      nvxlib_orbit_addgeph(p, &g);
      sats.push_back(satno(NVX_SYS_GLO, k + 1));
      names.push_back(gnss_obs_per_sat{3, static_cast<uint8_t>(k + 1), 0, 0, 0, 0, nullptr});
    }
  }
  ~Constellation() { nvxlib_release_orbit_processor(p); }
  void add(const mqcodec_eph &e) {
    nvxlib_orbit_addeph(p, &e);
    sats.push_back(satno(nvxlib_convert_sysid(e.sys), e.prn));
    names.push_back(gnss_obs_per_sat{static_cast<uint8_t>(e.sys), static_cast<uint8_t>(e.prn), 0, 0, 0, 0, nullptr});
  }
  // Describes an epoch that merely names the satellites, without signals. epoch.sat points into
  // names, so names must not change during the call.
  int fit(nvxlib_time t) {
    nvxlib_gnss_obs epoch{};
    epoch.time = mqcodec_time{t.time, t.sec};
    epoch.nsat = static_cast<uint16_t>(names.size());
    epoch.sat = names.data();
    return nvxlib_orbit_fit(p, &epoch);
  }
};

void BM_OrbitFitFullConstellation(benchmark::State &state) {
  Constellation c(false);
  const nvxlib_time t = {kToe, 0.0};
  int fits = 0;
  for (auto _ : state) {
    // Each iteration fits the same time t, so the valid flags left by the previous pass are
    // cleared first to have the work done again. This loop is part of the measured time.
    for (int i = 0; i < NVX_IPT_NSAT; ++i) c.p->iptinfo[i].ephvalid = 0;
    fits = c.fit(t);
    benchmark::DoNotOptimize(fits);
  }
  state.counters["fits"] = fits;
  // The inverted rate is time divided by fits times iterations, in seconds: 121 fits in 242 us
  // give 2e-6.
  state.counters["us_per_fit"] = benchmark::Counter(fits, benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}
BENCHMARK(BM_OrbitFitFullConstellation)->Unit(benchmark::kMicrosecond);

void BM_OrbitPositions40(benchmark::State &state) {
  Constellation c(true);
  nvxlib_time t = {kToe, 0.0};
  // One fit at kToe before the loop; the timed part only reads the polynomials.
  c.fit(t);
  obs list{};
  nvxlib_malloc_obs(&list, 40);
  orbsol sol{};
  nvxlib_malloc_orbsol(&sol, 40);
  for (int i = 0; i < 40; ++i) {
    obsd &o = list.data[list.n++];
    nvxlib_init_obsd(&o);
    // Steps of 3 reach index 117 of 121, so no satellite repeats and all four systems are present:
    // 11 GPS, 10 Galileo, 12 BeiDou and 7 GLONASS.
    o.sat = static_cast<uint8_t>(c.sats[(i * 3) % c.sats.size()]);
    o.bandidx[0] = 0;
    o.P[0] = 2.2e7;
    o.code[0] = 1;
  }
  int positioned = 0;
  int64_t k = 0;
  for (auto _ : state) {
    // Offsets run 0.2, 0.4, ... 199.8 and then return to 0, staying within 200 s of the fit time.
    t = timeadd(nvxlib_time{kToe, 0.0}, 0.2 * (++k % 1000));  // a new epoch every time
    for (int i = 0; i < list.n; ++i) list.data[i].time = t;
    nvxlib_orbit_set_selephtime(c.p, t);
    nvxlib_orbit_satpos(c.p, &list, &sol, 1);
    benchmark::DoNotOptimize(sol.rs[0]);
  }
  // rs holds six values per satellite, so 6 * i is its first coordinate; zero counts as no
  // position. Only the last epoch is checked.
  for (int i = 0; i < list.n; ++i) positioned += sol.rs[6 * i] != 0.0;
  state.counters["positioned"] = positioned;
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&sol);
}
BENCHMARK(BM_OrbitPositions40)->Unit(benchmark::kMicrosecond);

}  // namespace
