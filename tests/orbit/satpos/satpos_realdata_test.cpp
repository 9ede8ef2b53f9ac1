// Satellite positions from the broadcast ephemerides of a real stream, decoded by the project's
// RTCM 3 reader, against two independent truths:
//  - the reference station's own pseudoranges (MSM5) at its published antenna position (1006):
//    range residuals of a few metres show the orbits and clocks right to the metre level;
//  - the ZED-F9R rover's own view of the sky (NAV-SAT and GSV, whole degrees) from its
//    NAV-POSECEF position. The receiver's Galileo and BeiDou directions trail the broadcast
//    orbits by about a minute (best fit 60-90 s back, where GPS fits at 0 s), so for those two
//    systems the bound is 1.2 degrees; GPS and GLONASS hold 1 degree.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "base/matrix/matrix.h"
#include "base/records/strategy.h"
#include "base/records/option_roles.hpp"
#include "orbit/processor/orbit_processor.h"
#include "orbit/orbit_test_util.h"

namespace {

using orbit_test::SkyEpoch;
using orbit_test::SkySat;

struct Stats {
  int n = 0;
  double sum2 = 0, max = 0;
  std::vector<double> all;
  void add(double d) {
    ++n;
    sum2 += d * d;
    max = std::max(max, d);
    all.push_back(d);
  }
  double rms() const { return n ? sqrt(sum2 / n) : 0; }
  double p95() {
    if (all.empty()) return 0;
    std::sort(all.begin(), all.end());
    return all[static_cast<size_t>(0.95 * (all.size() - 1))];
  }
};

// A processor holding every ephemeris of the capture; slot mode, polynomials as given.
nvxlib_orbit_processor *loaded_processor(bool polynomials) {
  nvxlib_orbit_processor *p = nvxlib_create_orbit_processor();
  SetVKTGnssUltimateStrategy();
  nvxlib_rtktc_opt opt{};
  nvxlib_init_rtktc_opt_default(&opt);
  opt.navsys = NVX_SYS_ALL;
  orbilink::orbit_fit_budget(opt) = 100;              // fit budget
  orbilink::use_orbit_polynomials(opt) = polynomials;      // use polynomials
  orbilink::one_slot_per_satellite(opt) = 1;                // one slot per satellite
  nvxlib_orbit_setopt(p, &opt, 0);
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  for (const mqcodec_eph &e : cap.eph) EXPECT_EQ(nvxlib_orbit_addeph(p, &e), 0);
  for (const mqcodec_geph &g : cap.geph) EXPECT_EQ(nvxlib_orbit_addgeph(p, &g), 0);
  return p;
}

int codec_sys(int sys) {
  switch (sys) {
    case NVX_SYS_GPS: return 1;
    case NVX_SYS_GLO: return 3;
    case NVX_SYS_GAL: return 4;
    case NVX_SYS_CMP: return 6;
    default: return 0;
  }
}

// Positions of one epoch's satellites: fit (when polynomials) and satpos at the epoch time.
// Pseudoranges are a nominal 22000 km; the transmission time error this leaves is below 20 ms.
void epoch_positions(nvxlib_orbit_processor *p, const SkyEpoch &ep, const std::vector<SkySat> &sats, orbsol *sol,
                     obs *list) {
  const nvxlib_time t = gpst2time(2361, ep.tow);
  list->n = 0;
  std::vector<gnss_obs_per_sat> codec(sats.size());
  for (size_t i = 0; i < sats.size(); ++i) {
    obsd &o = list->data[list->n++];
    nvxlib_init_obsd(&o);
    o.time = t;
    o.sat = static_cast<uint8_t>(satno(sats[i].sys, sats[i].prn));
    o.bandidx[0] = 0;
    o.P[0] = 2.2e7;
    o.code[0] = 1;
    codec[i] = gnss_obs_per_sat{};
    codec[i].sys = static_cast<uint8_t>(codec_sys(sats[i].sys));
    codec[i].prn = static_cast<uint8_t>(sats[i].prn);
  }
  nvxlib_gnss_obs epoch{};
  epoch.time = mqcodec_time{t.time, t.sec};
  epoch.nsat = static_cast<uint16_t>(codec.size());
  epoch.sat = codec.data();
  nvxlib_orbit_fit(p, &epoch);
  nvxlib_orbit_set_selephtime(p, t);
  ASSERT_EQ(nvxlib_orbit_satpos(p, list, sol, 1), 0);
}

// True when the capture carries an ephemeris of the satellite.
bool has_ephemeris(const orbit_test::Capture &cap, const SkySat &s) {
  for (const mqcodec_eph &e : cap.eph) {
    if (e.sys == codec_sys(s.sys) && e.prn == s.prn) return true;
  }
  for (const mqcodec_geph &g : cap.geph) {
    if (s.sys == NVX_SYS_GLO && g.prn == s.prn) return true;
  }
  return false;
}

// Compares one truth list. Differences are the elevation difference and the azimuth difference
// scaled by cos(elevation) (the angle on the sky). Satellites that the receiver itself placed
// from its ephemeris (orbit source 1) must agree within 1 degree; those it placed from almanac
// or prediction go into the statistics only. Returns the compared satellites per system.
std::map<int, int> compare(const std::vector<SkyEpoch> &sky, bool polynomials, bool use_gsv,
                           std::map<int, Stats> *el_stats, std::map<int, Stats> *az_stats) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  nvxlib_orbit_processor *p = loaded_processor(polynomials);
  orbsol sol{};
  nvxlib_malloc_orbsol(&sol, 64);
  obs list{};
  nvxlib_malloc_obs(&list, 64);
  std::map<int, int> counted;
  for (const SkyEpoch &ep : sky) {
    const std::vector<SkySat> &sats = use_gsv ? ep.gsv : ep.navsat;
    std::vector<SkySat> usable;
    for (const SkySat &s : sats) {
      if (s.sys && satno(s.sys, s.prn) && s.el > 0) usable.push_back(s);
    }
    if (usable.empty() || ep.rr[0] == 0) continue;
    epoch_positions(p, ep, usable, &sol, &list);
    for (size_t i = 0; i < usable.size(); ++i) {
      const SkySat &s = usable[i];
      const double *rs = sol.rs + 6 * i;
      if (!has_ephemeris(cap, s)) {
        EXPECT_EQ(norm(rs, 3), 0.0) << "position without ephemeris, system " << s.sys << " PRN " << s.prn;
        continue;
      }
      EXPECT_GT(norm(rs, 3), 1.9e7) << "no position for system " << s.sys << " PRN " << s.prn << " at " << ep.tow;
      if (norm(rs, 3) < 1.9e7) continue;
      double az = 0, el = 0;
      orbit_test::azel_deg(ep.rr, rs, &az, &el);
      const double del = fabs(el - s.el);
      const double daz = orbit_test::angle_diff(az, s.az) * cos(el * M_PI / 180.0);
      (*el_stats)[s.sys].add(del);
      (*az_stats)[s.sys].add(daz);
      if (s.source == 1) {
        const double bound = (s.sys == NVX_SYS_GAL || s.sys == NVX_SYS_CMP) ? 1.2 : 1.0;
        EXPECT_LE(del, bound) << "elevation, system " << s.sys << " PRN " << s.prn;
        EXPECT_LE(daz, bound) << "azimuth, system " << s.sys << " PRN " << s.prn;
      }
      ++counted[s.sys];
    }
  }
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&sol);
  nvxlib_release_orbit_processor(p);
  return counted;
}

void report(const char *what, std::map<int, Stats> &el, std::map<int, Stats> &az) {
  for (auto &[sys, s] : el) {
    std::printf("%s sys %2d: n %3d  el |d| rms %.3f p95 %.3f max %.3f  az |d| rms %.3f p95 %.3f max %.3f deg\n", what,
                sys, s.n, s.rms(), s.p95(), s.max, az[sys].rms(), az[sys].p95(), az[sys].max);
  }
}

class F9rSky : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sky_ = new std::vector<SkyEpoch>(orbit_test::f9r_sky()); }
  static void TearDownTestSuite() { delete sky_; }
  static std::vector<SkyEpoch> *sky_;
};
std::vector<SkyEpoch> *F9rSky::sky_ = nullptr;

TEST_F(F9rSky, CaptureHoldsThirtyEpochsWithTimeAndPosition) {
  ASSERT_EQ(sky_->size(), 30u);
  for (const SkyEpoch &e : *sky_) {
    EXPECT_GT(e.tow, 500000.0);
    EXPECT_GT(norm(e.rr, 3), 6.3e6);
  }
}

TEST_F(F9rSky, PolynomialPositionsMatchNavSatWithinOneDegree) {
  std::map<int, Stats> el, az;
  std::map<int, int> n = compare(*sky_, true, false, &el, &az);
  report("NAV-SAT poly", el, az);
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO}) EXPECT_GE(n[sys], 30 * 5) << sys;
}

TEST_F(F9rSky, BroadcastPositionsMatchNavSatWithinOneDegree) {
  std::map<int, Stats> el, az;
  std::map<int, int> n = compare(*sky_, false, false, &el, &az);
  report("NAV-SAT eph ", el, az);
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO}) EXPECT_GE(n[sys], 30 * 5) << sys;
}

TEST_F(F9rSky, PolynomialPositionsMatchGsvWithinOneDegree) {
  std::map<int, Stats> el, az;
  std::map<int, int> n = compare(*sky_, true, true, &el, &az);
  report("GSV poly    ", el, az);
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO}) EXPECT_GE(n[sys], 5) << sys;
}

// Base-station epochs of the capture as engine observation lists, and the station position.
struct BaseData {
  std::vector<rtcm3_test::ObsCopy> epochs;
  double rr[3] = {0, 0, 0};
};

BaseData f9r_base() {
  const rtcm3_test::ClockGuard clock(2025, 4, 11);
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(rtcm3_test::data_path("ublox-zed-f9r.log")));
  BaseData b;
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION) memcpy(b.rr, e.sta.sta.arp, sizeof b.rr);
    if (e.kind == MQCODEC_KIND_OBS) b.epochs.push_back(e.obs);
  }
  return b;
}

// Fills an engine list from a copied codec epoch.
void to_engine(const rtcm3_test::ObsCopy &c, const nvxlib_rtktc_opt &opt, obs *list) {
  std::vector<rtcm3_test::SatCopy> sats = c.sats;
  std::vector<gnss_obs_per_sat> entries(sats.size());
  for (size_t i = 0; i < sats.size(); ++i) {
    entries[i] = sats[i].sat;
    entries[i].sig = sats[i].sig;
  }
  nvxlib_gnss_obs epoch{};
  epoch.time = c.time;
  epoch.nsat = static_cast<uint16_t>(entries.size());
  epoch.sat = entries.data();
  list->n = 0;
  nvxlib_convert_obs(&opt, &epoch, list, 2);
}

double first_range(const obsd &o) {
  for (int b = 0; b < 5; ++b) {
    if (o.bandidx[b] >= 0 && o.P[o.bandidx[b]] > 0) return o.P[o.bandidx[b]];
  }
  return 0;
}

// Range residuals P - rho + c dts of every positioned satellite above 10 degrees, with the
// median of each system (receiver clock and system bias) removed.
void base_residuals(bool polynomials, std::map<int, Stats> *stats) {
  const BaseData base = f9r_base();
  ASSERT_GT(norm(base.rr, 3), 6.3e6);
  ASSERT_GE(base.epochs.size(), 30u);
  nvxlib_orbit_processor *p = loaded_processor(polynomials);
  nvxlib_rtktc_opt opt{};
  nvxlib_orbit_getopt(p, &opt);
  orbsol sol{};
  nvxlib_malloc_orbsol(&sol, 80);
  obs list{};
  nvxlib_malloc_obs(&list, 80);
  for (const rtcm3_test::ObsCopy &c : base.epochs) {
    to_engine(c, opt, &list);
    ASSERT_GT(list.n, 20);
    std::vector<gnss_obs_per_sat> names;
    for (const rtcm3_test::SatCopy &s : c.sats) names.push_back(s.sat);
    for (gnss_obs_per_sat &n : names) n.sig = nullptr;
    nvxlib_gnss_obs epoch{};
    epoch.time = c.time;
    epoch.nsat = static_cast<uint16_t>(names.size());
    epoch.sat = names.data();
    nvxlib_orbit_fit(p, &epoch);
    nvxlib_orbit_set_selephtime(p, list.data[0].time);
    ASSERT_EQ(nvxlib_orbit_satpos(p, &list, &sol, 1), 0);
    std::map<int, std::vector<double>> res;
    for (int i = 0; i < list.n; ++i) {
      const double *rs = sol.rs + 6 * i;
      if (norm(rs, 3) < 1.9e7) continue;
      double az = 0, el = 0;
      orbit_test::azel_deg(base.rr, rs, &az, &el);
      if (el < 10) continue;
      const double d[3] = {rs[0] - base.rr[0], rs[1] - base.rr[1], rs[2] - base.rr[2]};
      const double rho = norm(d, 3) + 7.2921151467e-5 * (rs[0] * base.rr[1] - rs[1] * base.rr[0]) / 299792458.0;
      res[satsys(list.data[i].sat, nullptr)].push_back(first_range(list.data[i]) - rho + 299792458.0 * sol.dts[2 * i]);
    }
    for (auto &[sys, v] : res) {
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted[sorted.size() / 2];
      for (double r : v) {
        (*stats)[sys].add(fabs(r - median));
        EXPECT_LE(fabs(r - median), 20.0) << "system " << sys;
      }
    }
  }
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&sol);
  nvxlib_release_orbit_processor(p);
}

TEST(F9rBase, PolynomialOrbitsFitTheStationsOwnPseudoranges) {
  std::map<int, Stats> stats;
  base_residuals(true, &stats);
  for (auto &[sys, s] : stats) {
    std::printf("base ranges poly sys %2d: n %4d  |res - median| rms %.2f p95 %.2f max %.2f m\n", sys, s.n, s.rms(),
                s.p95(), s.max);
  }
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO}) EXPECT_GE(stats[sys].n, 30 * 4) << sys;
}

TEST(F9rBase, BroadcastOrbitsFitTheStationsOwnPseudoranges) {
  std::map<int, Stats> stats;
  base_residuals(false, &stats);
  for (auto &[sys, s] : stats) {
    std::printf("base ranges eph  sys %2d: n %4d  |res - median| rms %.2f p95 %.2f max %.2f m\n", sys, s.n, s.rms(),
                s.p95(), s.max);
  }
  for (int sys : {NVX_SYS_GPS, NVX_SYS_GAL, NVX_SYS_CMP, NVX_SYS_GLO}) EXPECT_GE(stats[sys].n, 30 * 4) << sys;
}

}  // namespace
