// Single point positions of real receivers against independent antenna coordinates:
//  - the ZED-F9R capture's NTRIP reference station (MSM5, GPS/GLONASS/Galileo/BeiDou, and the
//    stream's own ephemerides, decoded by the project's RTCM 3 reader) against its 1006 position;
//  - GEONET station 3034 (RINEX 3, GPS/Galileo/QZSS) against its published coordinate, and the
//    geodetic-grade rover of the same data set on its surveyed point (first static segment).
// Bounds are honest limits of code positioning with broadcast models; the printed statistics
// are the figures of the run.
#include <gtest/gtest.h>

#include "base/matrix/matrix.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "orbit/orbit_test_util.h"
#include "orbit/spp/spp_replay.h"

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
    double hrms, vrms;
  };
  for (const Case &c : {Case{"F9R base GPS", NVX_SYS_GPS, 4.0, 8.0}, Case{"F9R base all", kAll, 3.0, 6.0}}) {
    const Stats st = spp_test::replay(p, base.epochs, base.rr, c.mask, 2);
    st.print(c.name);
    EXPECT_GE(st.fixes, st.epochs * 9 / 10) << c.name;
    EXPECT_LE(Stats::rms(st.h), c.hrms) << c.name;
    EXPECT_LE(Stats::rms(st.v), c.vrms) << c.name;
    EXPECT_LE(Stats::rms(st.vel), 0.10) << c.name;
  }
  nvxlib_release_orbit_processor(p);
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
  const rinex_test::Result nav = rinex_test::decode_path(spp_data("SEPT2650.21P"));
  s.eph = nav.ephs;
  s.geph = nav.gephs;
  memcpy(s.ion, nav.navh.ion_gps, sizeof s.ion);
  const rinex_test::Result o = rinex_test::decode_path(spp_data(obsfile));
  for (const rinex_test::Epoch &e : o.epochs) {
    RawEpoch r;
    r.time = e.time;
    for (const rinex_test::Sat &sat : e.sats) r.add(sat.head, sat.sig, MQCODEC_OBS_NSIG);
    s.epochs.push_back(r);
  }
  return s;
}

void run_rinex(const char *obsfile, const char *name, const double *truth, size_t nepochs, double hbound_all) {
  RinexSet set = rinex_set(obsfile);
  ASSERT_EQ(set.epochs.size(), nepochs);
  ASSERT_GT(set.eph.size(), 50u);
  nvxlib_orbit_processor *p = spp_test::processor(set.eph, set.geph);
  memcpy(nvxlib_get_nav(p)->ion_gps, set.ion, sizeof set.ion);
  struct Case {
    std::string name;
    int mask;
    double hrms;
  };
  for (const Case &c : {Case{std::string(name) + " GPS", NVX_SYS_GPS, 3.0}, Case{std::string(name) + " all", kAll, hbound_all}}) {
    const Stats st = spp_test::replay(p, set.epochs, truth, c.mask, 1);
    st.print(c.name.c_str());
    EXPECT_EQ(st.fixes, st.epochs) << c.name;
    EXPECT_LE(Stats::rms(st.h), c.hrms) << c.name;
    EXPECT_LE(Stats::rms(st.v), 6.0) << c.name;
    EXPECT_LE(Stats::rms(st.vel), 0.05) << c.name;
  }
  nvxlib_release_orbit_processor(p);
}

TEST(SppRealData, Geonet3034AgainstItsCoordinate) {
  const double truth[3] = {-3959400.631, 3385704.533, 3667523.111};
  run_rinex("3034265G.21O", "3034 (first 60 s)", truth, 60, 2.0);
}

TEST(SppRealData, RoverOnItsSurveyedPoint) {
  const double truth[3] = {-3961953.019, 3381199.022, 3668915.417};
  // GPS L1 is the C1C signal that carries the phase (not the code-only C1W): all systems give
  // H 2.02 m, V 1.51 m (with C1W: H 1.73 m, V 3.33 m).
  run_rinex("SEPT265G.21O", "rover static (36 s)", truth, 36, 2.4);
}

}  // namespace
