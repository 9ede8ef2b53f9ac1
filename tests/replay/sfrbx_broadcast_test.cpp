// The ephemerides the replay converter takes from the u-blox rover's own navigation frames
// (RXM-SFRBX: GPS subframes, GLONASS strings), read back from its schedule, against an
// independent decode of the same broadcasts: the navigation files of the GLW1 CORS station
// (Galway, 196 m from the M8P base, another make of receiver) for the hour of run 1, read
// through the library's RINEX reader. Satellite positions and clocks of both come from the
// library's orbit functions over each ephemeris' validity interval. The capture carries no
// licence: read from the shared data folder, skipped without it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "base/records/convert.h"
#include "codec/binary/rtcm3/rtcm3_test_util.h"
#include "codec/rinex/rinex_test_util.hpp"
#include "orbit/ephemeris/broadcast.h"
#include "tests/tools/replay/replay_streams.h"
#include "tools/replay/converter.hpp"

namespace {

namespace rp = orbilink::replay;

const std::string kDir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/";

struct Carried {
  bool ok = false;
  std::vector<mqcodec_eph> gps;
  std::vector<mqcodec_geph> glo;
};

// The converter's schedule of run 1, its rover pipe decoded by the library's kyvo reader.
const Carried &carried() {
  static const Carried c = [] {
    Carried r;
    std::vector<uint8_t> ubx, base;
    if (!rp::read_input(kDir + "run1-static/rover-20181004-1237.ubx.gz", &ubx) ||
        !rp::read_input(kDir + "run1-static/base-20181004-1236.rtcm3", &base))
      return r;
    rp::Schedule s;
    if (!rp::convert_ubx_with_rtcm3_base(ubx, base, 0, &s)) return r;
    const std::string path = replay_test::temp_path("sfrbx_broadcast.schedule");
    if (rp::write_schedule(s, path) != ORBILINK_SCHEDULE_OK) return r;
    const replay_test::Streams st = replay_test::read_schedule(path);
    remove(path.c_str());
    const replay_test::Decoded d =
        replay_test::decode(st.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(st.header.start));
    r.gps = d.ephs;
    r.glo = d.gephs;
    r.ok = true;
    return r;
  }();
  return c;
}

nvxlib_time at(uint32_t t, double dt) { return timeadd(nvxlib_time{static_cast<int64_t>(t), 0.0}, dt); }

double distance(const double *a, const double *b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct Worst {
  double pos = 0.0, clk = 0.0;  // m, s
  double radius = 1e300;        // least orbit radius of ours (m)
};

// Largest difference of two ephemerides over toe +- span, sampled every step: orbit(t, e, rs,
// dts) gives a position and clock.
template <class E, class Orbit>
Worst compare(const E &ours, const E &theirs, uint32_t toe, double span, double step, Orbit orbit) {
  Worst w;
  for (double dt = -span; dt <= span; dt += step) {
    double ra[3], rb[3], ca = 0.0, cb = 0.0;
    orbit(at(toe, dt), &ours, ra, &ca);
    orbit(at(toe, dt), &theirs, rb, &cb);
    w.pos = fmax(w.pos, distance(ra, rb));
    w.clk = fmax(w.clk, fabs(ca - cb));
    w.radius = fmin(w.radius, sqrt(ra[0] * ra[0] + ra[1] * ra[1] + ra[2] * ra[2]));
  }
  return w;
}

#define NEED_DATA(path)                                                                        \
  if (!carried().ok || !rinex_test::exists(path)) GTEST_SKIP() << "M8P capture or GLW1 files absent: " << kDir

// Same slot, same tb and frequency channel; positions within 1 m (the RINEX file rounds the
// broadcast values) and clocks within 1 ns over tb +-15 min.
TEST(SfrbxBroadcast, GlonassEqualsTheCorsStation) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  const std::string nav = kDir + "glw1-cors/glw1277m.18g.gz";
  NEED_DATA(nav);
  const rinex_test::Result cors = rinex_test::decode_path(nav);
  ASSERT_EQ(cors.gephs.size(), 42u);  // every record of the file
  ASSERT_GE(carried().glo.size(), 8u);
  Worst all;
  for (const mqcodec_geph &ours : carried().glo) {
    const mqcodec_geph *theirs = nullptr;
    for (const mqcodec_geph &g : cors.gephs)
      if (g.prn == ours.prn && g.toe == ours.toe) theirs = &g;
    ASSERT_NE(theirs, nullptr) << "slot " << ours.prn << " toe " << ours.toe;
    EXPECT_EQ(ours.channel, theirs->channel) << "slot " << ours.prn;
    EXPECT_EQ(ours.health, theirs->health) << "slot " << ours.prn;
    geph a{}, b{};
    ASSERT_EQ(nvxlib_convert_geph(&ours, &a), 0);
    ASSERT_EQ(nvxlib_convert_geph(theirs, &b), 0);
    const Worst w = compare(a, b, ours.toe, 900.0, 60.0, [](nvxlib_time t, const geph *g, double *rs, double *dts) {
      double var = 0.0;
      geph2pos(t, g, rs, dts, &var);
    });
    EXPECT_GT(w.radius, 2.5e7) << "slot " << ours.prn;  // a GLONASS orbit
    EXPECT_LT(w.pos, 1.0) << "slot " << ours.prn;
    EXPECT_LT(w.clk, 1e-9) << "slot " << ours.prn;
    all.pos = fmax(all.pos, w.pos);
    all.clk = fmax(all.clk, w.clk);
  }
  printf("GLONASS: %zu ephemerides, largest difference %.2g m, %.3g s\n", carried().glo.size(), all.pos, all.clk);
}

// Same PRN and toe, identical IODE; positions within 1 cm and clocks within 10 ps over toe +-2 h.
TEST(SfrbxBroadcast, GpsEqualsTheCorsStation) {
  const rtcm3_test::ClockGuard clock(2018, 10, 4);
  const std::string nav = kDir + "glw1-cors/glw1277m.18n.gz";
  NEED_DATA(nav);
  const rinex_test::Result cors = rinex_test::decode_path(nav);
  ASSERT_EQ(cors.ephs.size(), 61u);
  ASSERT_GE(carried().gps.size(), 10u);
  Worst all;
  for (const mqcodec_eph &ours : carried().gps) {
    const mqcodec_eph *theirs = nullptr;
    for (const mqcodec_eph &e : cors.ephs)
      if (e.prn == ours.prn && e.toe == ours.toe) theirs = &e;
    ASSERT_NE(theirs, nullptr) << "PRN " << ours.prn << " toe " << ours.toe;
    EXPECT_EQ(ours.iode, theirs->iode) << "PRN " << ours.prn;
    EXPECT_EQ(ours.iodc, theirs->iodc) << "PRN " << ours.prn;
    eph a{}, b{};
    ASSERT_EQ(nvxlib_convert_eph(&ours, &a), 0);
    ASSERT_EQ(nvxlib_convert_eph(theirs, &b), 0);
    const Worst w = compare(a, b, ours.toe, 7200.0, 300.0, [](nvxlib_time t, const eph *e, double *rs, double *dts) {
      double var = 0.0;
      eph2pos(t, e, rs, dts, &var, nullptr);
    });
    EXPECT_GT(w.radius, 2.6e7) << "PRN " << ours.prn;  // a GPS orbit
    EXPECT_LT(w.pos, 0.01) << "PRN " << ours.prn;
    EXPECT_LT(w.clk, 1e-11) << "PRN " << ours.prn;
    all.pos = fmax(all.pos, w.pos);
    all.clk = fmax(all.clk, w.clk);
  }
  printf("GPS: %zu ephemerides, largest difference %.2g m, %.3g s\n", carried().gps.size(), all.pos, all.clk);
}

}  // namespace
