// Single point positions of real receivers against independent antenna coordinates:
//  - the ZED-F9R capture's NTRIP reference station (MSM5, GPS/GLONASS/Galileo/BeiDou, and the
//    stream's own ephemerides, decoded by the project's RTCM 3 reader) against its 1006 position;
//  - GEONET station 3034 (RINEX 3, GPS/Galileo/QZSS) against its published coordinate, and the
//    geodetic-grade rover of the same data set on its surveyed point (first static segment).
// Bounds come from the table of real-data figures; the printed statistics are the run's figures.
#include <gtest/gtest.h>

#include "base/matrix/matrix.h"
#include "base/models/atmosphere.h"
#include "base/models/coords.h"
#include "base/models/geometry.h"
#include "base/models/wavelengths.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "orbit/orbit_test_util.h"
#include "tests/replay/sets.h"
#include "tests/replay/spp.h"
#include "tests/replay/figures.h"

namespace {

using spp_test::RawEpoch;
using spp_test::Stats;

constexpr int kAll = NVX_SYS_GPS | NVX_SYS_GLO | NVX_SYS_GAL | NVX_SYS_CMP;

struct F9rBase {
  std::vector<RawEpoch> epochs;
  double rr[3] = {0, 0, 0};
};

F9rBase f9r_base() {
  const rtcm3_test::ClockGuard clock(2025, 4, 11);
  rtcm3_test::Decoder d;
  d.feed_capture(rtcm3_test::read_file(rtcm3_test::data_path("ublox-zed-f9r.log")));
  F9rBase b;
  for (const rtcm3_test::Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION) memcpy(b.rr, e.sta.sta.arp, sizeof b.rr);
    if (e.kind != MQCODEC_KIND_OBS) continue;
    RawEpoch r;
    r.time = e.obs.time;
    for (const rtcm3_test::SatCopy &s : e.obs.sats) r.add(s.sat, s.sig, MQCODEC_OBS_NSIG);
    b.epochs.push_back(r);
  }
  return b;
}

TEST(SppRealData, F9rReferenceStationAgainstIts1006Position) {
  F9rBase base = f9r_base();
  ASSERT_GT(norm(base.rr, 3), 6.3e6);
  ASSERT_GE(base.epochs.size(), 30u);
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  nvxlib_orbit_processor *p = spp_test::processor(cap.eph, cap.geph);
  struct Case {
    const char *name;
    int mask;
    const char *h, *v;  // figures
  };
  for (const Case &c : {Case{"F9R base GPS", NVX_SYS_GPS, "spp.f9r.gps.h", "spp.f9r.gps.v"},
                        Case{"F9R base GPS+GLONASS", NVX_SYS_GPS | NVX_SYS_GLO, "spp.f9r.gpsglo.h", "spp.f9r.gpsglo.v"},
                        Case{"F9R base all", kAll, "spp.f9r.all.h", "spp.f9r.all.v"}}) {
    const Stats st = spp_test::replay(p, base.epochs, base.rr, c.mask, 2);
    st.print(c.name);
    EXPECT_GE(st.fixes, st.epochs * 9 / 10) << c.name;
    EXPECT_EQ(st.disagree, 0) << c.name;
    EXPECT_LE(Stats::rms(st.h), replay_figures::bound(c.h)) << c.name;
    EXPECT_LE(Stats::rms(st.v), replay_figures::bound(c.v)) << c.name;
    EXPECT_LE(Stats::rms(st.vel), replay_figures::bound("spp.f9r.vel")) << c.name;
  }
  nvxlib_release_orbit_processor(p);
}

// GLONASS code residuals at the reference station's 1006 position, per satellite (mean over the
// capture, after the receiver clock read from the GPS residuals of each epoch and one GLONASS
// offset common to all its satellites), for the positions the engine gives and for the same
// positions put through the 1990s PZ-90 transform, written out here. The capture's broadcasts
// are PZ-90.11, within centimetres of the GPS frame: the transform makes the residuals worse.
TEST(SppRealData, F9rGlonassResidualsWithoutTheOldFrameTransform) {
  F9rBase base = f9r_base();
  ASSERT_GT(norm(base.rr, 3), 6.3e6);
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  nvxlib_orbit_processor *p = spp_test::processor(cap.eph, cap.geph);
  nvxlib_rtktc_opt copt{};
  nvxlib_orbit_getopt(p, &copt);
  copt.navsys = NVX_SYS_ALL;
  orbsol os{};
  nvxlib_malloc_orbsol(&os, 128);
  obs list{};
  nvxlib_malloc_obs(&list, 128);
  double pos[3];
  ecef2pos(base.rr, pos);
  struct Sum { double now = 0, old = 0, el = 0; int n = 0; };
  std::vector<Sum> glo(NVX_MAXSAT + 1);
  for (RawEpoch &r : base.epochs) {
    nvxlib_gnss_obs e = r.view();
    list.n = 0;
    if (nvxlib_convert_obs(&copt, &e, &list, 2) != 0 || list.n <= 0) continue;
    nvxlib_orbit_set_selephtime(p, list.data[0].time);
    if (nvxlib_orbit_satpos(p, &list, &os, 0) != 0) continue;
    struct Res { int sat, sys; double now, old, el; };
    std::vector<Res> res;
    std::vector<double> gps;
    for (int i = 0; i < list.n; ++i) {
      const obsd &o = list.data[i];
      const double *rs = os.rs + 6 * i;
      if (o.P[0] == 0.0 || norm(rs, 3) < 1e7) continue;
      int prn = 0;
      const int sys = satsys(o.sat, &prn);
      if (sys != NVX_SYS_GPS && sys != NVX_SYS_GLO) continue;
      double u[3], azel[2];
      const double rho = geodist(rs, base.rr, u);
      satazel(pos, u, azel);
      if (azel[1] < 15.0 * spp_test::kD2R) continue;
      const double corr = NVX_CLIGHT * os.dts[2 * i] - tropmodel(o.time, pos, azel, 0.7);
      const double old_rs[3] = {1.000000022 * (rs[0] - 1.728e-6 * rs[1] - 5e-9 * rs[2]) - 0.47,
                                1.000000022 * (rs[1] + 1.728e-6 * rs[0] - 1.2e-8 * rs[2]) - 0.51,
                                1.000000022 * (rs[2] + 5e-9 * rs[0] + 1.2e-8 * rs[1]) - 2.0};
      double u_old[3];
      const double rho_old = geodist(old_rs, base.rr, u_old);
      res.push_back({o.sat, sys, o.P[0] - rho + corr, o.P[0] - rho_old + corr, azel[1]});
      if (sys == NVX_SYS_GPS) gps.push_back(o.P[0] - rho + corr);
    }
    if (gps.size() < 4) continue;
    std::sort(gps.begin(), gps.end());
    const double clk = gps[gps.size() / 2];
    for (const Res &x : res) {
      if (x.sys != NVX_SYS_GLO) continue;
      Sum &g = glo[x.sat];
      g.now += x.now - clk;
      g.old += x.old - clk;
      g.el += x.el;
      ++g.n;
    }
  }
  nvxlib_free_obs(&list);
  nvxlib_free_orbsol(&os);
  nvxlib_release_orbit_processor(p);
  double mean_now = 0, mean_old = 0;
  int nsat = 0;
  for (const Sum &g : glo) {
    if (g.n == 0) continue;
    mean_now += g.now / g.n;
    mean_old += g.old / g.n;
    ++nsat;
  }
  ASSERT_GE(nsat, 5);
  mean_now /= nsat;
  mean_old /= nsat;
  double ss_now = 0, ss_old = 0;
  printf("GLONASS sat  el(deg)  residual now  with old transform (m, common offset removed)\n");
  for (size_t sat = 0; sat < glo.size(); ++sat) {
    const Sum &g = glo[sat];
    if (g.n == 0) continue;
    const double now = g.now / g.n - mean_now, old = g.old / g.n - mean_old;
    ss_now += now * now;
    ss_old += old * old;
    int prn = 0;
    satsys(static_cast<int>(sat), &prn);
    printf("  R%02d  %5.1f  %+7.2f  %+7.2f\n", prn, g.el / g.n / spp_test::kD2R, now, old);
  }
  const double rms_now = sqrt(ss_now / nsat), rms_old = sqrt(ss_old / nsat);
  printf("GLONASS residual rms over %d satellites: now %.2f m, with the old transform %.2f m\n", nsat, rms_now,
         rms_old);
  EXPECT_LT(rms_now, rms_old);
}

struct RinexSet {
  std::vector<RawEpoch> epochs;
  std::vector<mqcodec_eph> eph;
  std::vector<mqcodec_geph> geph;
  double ion[8] = {0};
};

std::string spp_data(const std::string &name) { return std::string(ORBILINK_TEST_DATA_DIR) + "/spp/" + name; }

RinexSet rinex_set(const char *obsfile) {
  RinexSet s;
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  s.eph = nav.ephs;
  s.geph = nav.gephs;
  memcpy(s.ion, nav.navh.ion_gps, sizeof s.ion);
  s.epochs = replay_inputs::rinex_epochs(rinex_test::decode_path(spp_data(obsfile)));
  return s;
}

// doppler: the file carries Doppler (the velocity is bounded); without it no velocity may appear.
// figures: the prefix of the set's figures in the table ("<prefix>.gps.h", ...).
void run_rinex(const char *obsfile, const char *name, const double *truth, size_t nepochs, const char *figures,
               bool doppler) {
  RinexSet set = rinex_set(obsfile);
  ASSERT_EQ(set.epochs.size(), nepochs);
  ASSERT_GT(set.eph.size(), 50u);
  struct Case {
    std::string name;
    int mask;
    const char *systems;
  };
  for (const Case &c : {Case{std::string(name) + " GPS", NVX_SYS_GPS, "gps"}, Case{std::string(name) + " all", kAll, "all"}}) {
    const std::string fig = std::string(figures) + "." + c.systems;
    // The day's navigation file enters as a receiver would have received it.
    nvxlib_orbit_processor *p = spp_test::empty_processor();
    memcpy(nvxlib_get_nav(p)->ion_gps, set.ion, sizeof set.ion);
    spp_test::NavFeed feed(set.eph, set.geph);
    const Stats st = spp_test::replay(p, set.epochs, truth, c.mask, 1, nullptr, &feed);
    nvxlib_release_orbit_processor(p);
    st.print(c.name.c_str());
    printf("  navigation records delivered %zu of %zu\n", feed.delivered(), feed.size());
    EXPECT_EQ(st.fixes, st.epochs) << c.name;
    EXPECT_EQ(st.disagree, 0) << c.name;
    EXPECT_LE(Stats::rms(st.h), replay_figures::bound((fig + ".h").c_str())) << c.name;
    EXPECT_LE(Stats::rms(st.v), replay_figures::bound((fig + ".v").c_str())) << c.name;
    if (doppler)
      EXPECT_LE(Stats::rms(st.vel), replay_figures::bound((std::string(figures) + ".vel").c_str())) << c.name;
    else
      EXPECT_TRUE(st.vel.empty()) << c.name;
  }
}

TEST(SppRealData, Geonet3034AgainstItsCoordinate) {
  const double truth[3] = {-3959400.631, 3385704.533, 3667523.111};
  run_rinex("3034265G.21O", "3034 (first 60 s)", truth, 60, "spp.3034", true);
}

TEST(SppRealData, RoverOnItsSurveyedPoint) {
  const double truth[3] = {-3961953.019, 3381199.022, 3668915.417};
  // GPS L1 is the C1C signal that carries the phase (not the code-only C1W): all systems give
  // H 2.02 m, V 1.51 m (with C1W: H 1.73 m, V 3.33 m).
  run_rinex("SEPT265G.21O", "rover static (36 s)", truth, 36, "spp.rover", false);  // no Doppler in the file
}

}  // namespace
