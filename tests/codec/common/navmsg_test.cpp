// LNAV subframes, GLONASS strings, wavelengths, range and elevation, EGM96 geoid height.
#include "codec/common/navmsg.h"

#include <gtest/gtest.h>
#include <math.h>

#include "codec/common/bits.h"
#include "codec/binary/rtcm3/rtcm3.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"

namespace {

constexpr double kPi = 3.1415926535898;
constexpr double kD2R = 3.14159265358979323846 / 180.0;

// A parity-stripped subframe written field by field (IS-GPS-200 20.3.3 bit positions).
struct Subframe {
  uint8_t b[MQCODEC_SUBFRAME_BYTES] = {};
  // The time of week goes in as a count of 6 s units, so tow6 = 1200 means 7200 s. Bit positions
  // start at 0 and count 24 data bits per word, which puts word 3 at bit 48.
  Subframe(int id, uint32_t tow6) {
    put(24, 17, tow6);
    put(43, 3, static_cast<uint32_t>(id));
  }
  Subframe &put(int pos, int len, uint32_t v) {
    mqcodec_setbitu(b, pos, len, v);
    return *this;
  }
  // Rounds to the nearest unit, then goes through int64_t because converting a negative double
  // straight to an unsigned type is undefined. The cast to uint32_t leaves two's complement bits:
  // -1e-9 at scale 2^-30 is -1.07, rounds to -1 and becomes 0xFFFFFFFF.
  Subframe &puts(int pos, int len, double value, double scale) {
    return put(pos, len, static_cast<uint32_t>(static_cast<int64_t>(llround(value / scale))));
  }
};

// The 10-bit IODC is split: 0x155 puts 1 in the two bits at 70 and 0x55 in the byte at 168. The
// tests keep that low byte equal to the IODE of sf2, as LNAV does within one data set. toc should
// be a multiple of 16 s, or the division drops the rest.
Subframe sf1(int week10, uint32_t tow6, int iodc, double toc, double af0) {
  Subframe s(1, tow6);
  s.put(48, 10, week10).put(58, 2, 1).put(60, 4, 2).put(64, 6, 0).put(70, 2, iodc >> 8).put(168, 8, iodc & 0xFF);
  s.puts(160, 8, -1.1641532182693481e-08, ldexp(1, -31)).put(176, 16, static_cast<uint32_t>(toc / 16));
  s.puts(216, 22, af0, ldexp(1, -31));
  return s;
}
// e and sqrt_a are truncated to whole units, not rounded as in puts, so a decoded value may fall
// almost one unit short. The tolerances on them therefore allow a full 2^-33 and 2^-19.
Subframe sf2(int iode, uint32_t tow6, double toe, double e, double sqrt_a) {
  Subframe s(2, tow6);
  s.put(48, 8, iode).puts(88, 32, 0.25, ldexp(1, -31)).put(136, 32, static_cast<uint32_t>(e / ldexp(1, -33)));
  s.put(184, 32, static_cast<uint32_t>(sqrt_a / ldexp(1, -19))).put(216, 16, static_cast<uint32_t>(toe / 16));
  return s;
}
Subframe sf3(int iode, uint32_t tow6) {
  Subframe s(3, tow6);
  s.puts(112, 32, 0.3, ldexp(1, -31)).put(216, 8, iode).puts(224, 14, -1e-10 / kPi, ldexp(1, -43));
  return s;
}

// A 10-bit week repeats after 1024 weeks, so getting from 2089 % 1024 = 41 back to 2089 depends on
// the current date. 24 January 2020 lies in week 2089 and keeps the expected weeks constant.
mqcodec_time clock_2020() {
  const double ep[6] = {2020, 1, 24, 0, 0, 0};
  return mqcodec_epoch2time(ep);
}

class NavMsg : public ::testing::Test {
 protected:
  void SetUp() override { mqcodec_replace_timeget(&clock_2020); }  // GPS week 2088/2089
  void TearDown() override { mqcodec_replace_timeget(nullptr); }
};

TEST_F(NavMsg, SubframesOneToThreeMakeAnEphemeris) {
  mqcodec_eph eph{};
  int leaps = 18;
  const int week = 2089;
  // All three subframes go into the same eph and subframe 3 must come last: it checks its IODE
  // against subframe 2 and turns the stored seconds of week into full times.
  EXPECT_EQ(mqcodec_decode_frame(sf1(week % 1024, 1200, 0x155, 7200, 1e-4).b, &eph, nullptr, nullptr, nullptr, &leaps), 1);
  EXPECT_EQ(mqcodec_decode_frame(sf2(0x55, 1201, 7200, 0.01, 5153.6).b, &eph, nullptr, nullptr, nullptr, &leaps), 2);
  EXPECT_EQ(mqcodec_decode_frame(sf3(0x55, 1202).b, &eph, nullptr, nullptr, nullptr, &leaps), 3);
  EXPECT_EQ(eph.week, week);
  EXPECT_EQ(eph.iode, 0x55);
  EXPECT_EQ(eph.iodc, 0x155);
  EXPECT_EQ(eph.l2_codes, 1);
  EXPECT_EQ(eph.ura_index, 2);
  EXPECT_NEAR(eph.af0, 1e-4, ldexp(1, -31));
  EXPECT_NEAR(eph.tgd[0], -1.1641532182693481e-08, 1e-20);
  EXPECT_NEAR(eph.e, 0.01, ldexp(1, -33));
  EXPECT_NEAR(eph.a, 5153.6 * 5153.6, 2 * 5153.6 * ldexp(1, -19));  // one unit of the square root
  EXPECT_NEAR(eph.m0, 0.25 * kPi, 1e-9);
  EXPECT_NEAR(eph.i0, 0.3 * kPi, 1e-9);
  EXPECT_NEAR(eph.idot, -1e-10, 1e-13);
  EXPECT_EQ(eph.fit_hours, 4.0);
  EXPECT_EQ(eph.toe, static_cast<uint32_t>(mqcodec_gpst2time(week, 7200).time));
  EXPECT_EQ(eph.toc, static_cast<uint32_t>(mqcodec_gpst2time(week, 7200).time));
  // 1200 x 6 = 7200 s, taken from subframe 1; the counts 1201 and 1202 of the later two would give
  // 7206 and 7212.
  EXPECT_EQ(eph.t_trans, static_cast<uint32_t>(mqcodec_gpst2time(week, 7200).time));
}

TEST_F(NavMsg, IodeMismatchRejectsSubframeThree) {
  mqcodec_eph eph{};
  mqcodec_decode_frame(sf1(2089 % 1024, 1200, 0x155, 7200, 0).b, &eph, nullptr, nullptr, nullptr, nullptr);
  mqcodec_decode_frame(sf2(0x55, 1201, 7200, 0.01, 5153.6).b, &eph, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(mqcodec_decode_frame(sf3(0x56, 1202).b, &eph, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(eph.toe, 7200u);  // still seconds of week: the times were not made
  EXPECT_EQ(eph.t_trans, 7200u);
}

TEST_F(NavMsg, WeekOfToeAcrossTheWeekBoundary) {
  struct Case {
    double toe;
    uint32_t tow6;
    int week_delta;
  };
  // toe is placed within half a week (302400 s) of the transmission time. 597600 against 7200 is
  // 590400 s ahead, so it belongs to the week before; 0 against 603996 (100666 x 6) is far behind,
  // so it belongs to the next; 302400 against 300000 stays.
  const Case cases[] = {{597600, 7200 / 6, -1}, {0, 604000 / 6, +1}, {302400, 300000 / 6, 0}};
  for (const Case &c : cases) {
    mqcodec_eph eph{};
    mqcodec_decode_frame(sf1(2089 % 1024, c.tow6, 0x10, c.toe, 0).b, &eph, nullptr, nullptr, nullptr, nullptr);
    mqcodec_decode_frame(sf2(0x10, c.tow6, c.toe, 0.01, 5153.6).b, &eph, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(mqcodec_decode_frame(sf3(0x10, c.tow6).b, &eph, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(eph.week, 2089 + c.week_delta) << c.toe;
    EXPECT_EQ(eph.toe, static_cast<uint32_t>(mqcodec_gpst2time(2089 + c.week_delta, c.toe).time));
  }
}

TEST_F(NavMsg, Page56IonosphereUtcAndLeapSeconds) {
  Subframe s(4, 100);
  s.put(50, 6, 56).puts(56, 8, 1.1e-8, ldexp(1, -30)).puts(88, 8, 90112, ldexp(1, 11)).puts(192, 8, 18, 1);
  s.puts(144, 32, -1e-9, ldexp(1, -30)).put(176, 8, 144).put(184, 8, 41);
  double iono[8] = {}, utc[4] = {};
  int leaps = 0;
  EXPECT_EQ(mqcodec_decode_frame(s.b, nullptr, nullptr, iono, utc, &leaps), 4);
  EXPECT_NEAR(iono[0], 1.1e-8, ldexp(1, -31));
  EXPECT_NEAR(iono[4], 90112, 1e-9);
  EXPECT_NEAR(utc[0], -1e-9, ldexp(1, -31));
  EXPECT_EQ(utc[2], 144 * 4096.0);
  EXPECT_EQ(utc[3], 41);
  EXPECT_EQ(leaps, 18);
}

TEST_F(NavMsg, AlmanacPagesAndPage51) {
  // The decoder gets a bare pointer, so the array must have room for all 32 satellites: entries
  // are found by PRN - 1, and page 51 writes its toa into each of them.
  std::vector<mqcodec_alm> alm(32);
  Subframe p(5, 100);
  p.put(50, 6, 3).put(56, 16, static_cast<uint32_t>(0.005 / ldexp(1, -21))).put(72, 8, 147).put(112, 8, 0);
  // af0 is stored in two pieces, eight high bits at 216 and three low bits at 235. 0xFF and 7 join
  // to 0x7FF, which is -1 in 11 bits, or -2^-20 s.
  p.put(120, 24, static_cast<uint32_t>(5153.5 / ldexp(1, -11))).put(216, 8, 0xFF).put(235, 3, 0x7);  // af0 = -1
  EXPECT_EQ(mqcodec_decode_frame(p.b, nullptr, alm.data(), nullptr, nullptr, nullptr), 5);
  EXPECT_EQ(alm[2].prn, 3);
  EXPECT_NEAR(alm[2].e, 0.005, 1e-6);
  EXPECT_EQ(alm[2].toa_sow, 147u * 4096);
  EXPECT_NEAR(alm[2].a, 5153.5 * 5153.5, 1.0);
  EXPECT_DOUBLE_EQ(alm[2].af0, static_cast<double>(static_cast<float>(-ldexp(1, -20))));
  Subframe h(5, 101);
  h.put(50, 6, 51).put(56, 8, 12);
  for (int prn = 1; prn <= 24; ++prn) h.put(72 + 6 * (prn - 1), 6, prn == 5 ? 63 : 0);
  EXPECT_EQ(mqcodec_decode_frame(h.b, nullptr, alm.data(), nullptr, nullptr, nullptr), 5);
  for (const mqcodec_alm &a : alm) EXPECT_EQ(a.toa_sow, 12u * 4096);
  EXPECT_EQ(alm[4].health, 63);
  EXPECT_EQ(alm[25].health, 0);
}

TEST_F(NavMsg, OtherSubframeIdsWriteNothing) {
  for (int id : {0, 6, 7}) {
    mqcodec_eph eph{};
    Subframe s(id, 100);
    // Subframe 2 holds its IODE at bit 48, so 0xAA would show up in eph.iode if one of these ids
    // were decoded as subframe 2.
    s.put(48, 8, 0xAA);
    EXPECT_EQ(mqcodec_decode_frame(s.b, &eph, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(eph.iode, 0);
  }
}

TEST(NavMsgGlonass, FourStringsMakeAnEphemeris) {
  uint8_t b[MQCODEC_GLOSTR_BYTES] = {};
  auto put = [&](int str, int pos, int len, uint32_t v) { mqcodec_setbitu(b, 80 * (str - 1) + pos, len, v); };
  for (int k = 1; k <= 4; ++k) put(k, 1, 4, k);
  put(1, 50, 27, (1u << 26) | 1000);  // x = -1000 x 2^-11 km (sign and magnitude)
  put(2, 9, 7, 37);
  put(4, 70, 5, 9);
  mqcodec_geph g{};
  EXPECT_EQ(decode_glostr(b, &g), 1);
  EXPECT_EQ(g.prn, 9);
  EXPECT_EQ(g.iode, 37);
  EXPECT_NEAR(g.pos[0], -1000 * ldexp(1, -11) * 1e3, 1e-9);
  put(3, 1, 4, 5);  // a wrong string number
  EXPECT_EQ(decode_glostr(b, &g), 0);
}

TEST(NavMsgWavelength, BySystemAndChannel) {
  // GLONASS frequencies depend on the channel: -7 gives 1602 MHz - 7 x 0.5625 MHz = 1598.0625 MHz
  // on L1. A satellite absent from the table has no known channel and so gets 0.
  const mqcodec_glo_slot table[2] = {{33, -7}, {34, 6}};
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(33, 0, 2, table), 299792458.0 / 1598.0625e6);
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(34, 1, 2, table), 299792458.0 / (1246e6 + 6 * 437500.0));
  EXPECT_EQ(mqcodec_satwavelen(35, 0, 2, table), 0.0);  // not in the table
  EXPECT_EQ(mqcodec_satwavelen(33, 3, 2, table), 0.0);  // no such GLONASS index
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(97, 0, 0, nullptr), mqcodec_satwavelen(1, 0, 0, nullptr));  // QZSS = GPS L1
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(1, 2, 0, nullptr), 299792458.0 / 1176.45e6);
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(61, 1, 0, nullptr), 299792458.0 / 1176.45e6);  // E5a
  EXPECT_EQ(mqcodec_satwavelen(61, 5, 0, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(mqcodec_satwavelen(104, 0, 0, nullptr), 299792458.0 / 1561.098e6);  // B1I
}

TEST(NavMsgGeometry, RangeAndElevation) {
  const double rr[3] = {6378137.0, 0, 0};
  const double rs[3] = {6378137.0 + 20000e3, 0, 0};
  double e[3];
  EXPECT_NEAR(mqcodec_geodist(rs, rr, e), 20000e3, 1e-6);  // no Sagnac term on one meridian
  EXPECT_DOUBLE_EQ(e[0], 1.0);
  const double inside[3] = {1e6, 0, 0};
  EXPECT_EQ(mqcodec_geodist(inside, rr, e), -1.0);
  const double pos[3] = {0, 0, 0};
  double azel[2];
  // e must still be (1, 0, 0) from the first geodist call. Had the refused call written its own
  // direction, e would point down and give -pi/2.
  EXPECT_NEAR(mqcodec_satazel(pos, e, azel), kPi / 2, 1e-12);  // straight up
  // A height of -7000 km is deeper than the Earth's radius, so no direction is computed. From
  // latitude 0.5 rad the polar direction would stand 0.5 rad high; pi/2 with azimuth 0 shows the
  // fixed fallback.
  const double deep[3] = {0.5, 0.5, -7000e3};
  const double north[3] = {0, 0, 1};
  EXPECT_EQ(mqcodec_satazel(deep, north, azel), kPi / 2);
  EXPECT_EQ(azel[0], 0.0);
  const double east[3] = {0, 1, 0};
  EXPECT_NEAR(mqcodec_satazel(pos, east, azel), 0.0, 1e-12);
  EXPECT_NEAR(azel[0], kPi / 2, 1e-12);
}

TEST(NavMsgGeoid, PublishedGridValues) {
  // The EGM96 values quoted for the 1-degree grid (m); the grid here is held to the centimetre.
  struct Case {
    double lat, lon, h;
  };
  const Case cases[] = {{-90, 0, -29.534}, {0, 0, 17.162}, {90, 0, 13.606}, {5, 79, -106.594}, {-8, 147, 84.229}};
  for (const Case &c : cases) {
    const double pos[2] = {c.lat * kD2R, c.lon * kD2R};
    EXPECT_NEAR(mqcodec_geoidh(pos), c.h, 0.006) << c.lat << " " << c.lon;
  }
  float lo = 1e9f, hi = -1e9f;
  for (const auto &row : mqcodec_geoid_table) {
    for (float v : row) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  EXPECT_NEAR(lo, -106.594, 0.006);
  EXPECT_NEAR(hi, 84.229, 0.006);
}

TEST(NavMsgGeoid, InterpolationAndRange) {
  const double a[2] = {0, -180 * kD2R}, b[2] = {0, 180 * kD2R};
  EXPECT_DOUBLE_EQ(mqcodec_geoidh(a), mqcodec_geoidh(b));
  const double mid[2] = {0.5 * kD2R, 0.5 * kD2R};
  // The table is indexed by longitude first, then by latitude + 90, so [0][90] is the point 0 N 0
  // E. Halfway between four points, each has weight 0.25.
  const double expect = 0.25 * (mqcodec_geoid_table[0][90] + mqcodec_geoid_table[1][90] + mqcodec_geoid_table[0][91] +
                                mqcodec_geoid_table[1][91]);
  EXPECT_NEAR(mqcodec_geoidh(mid), expect, 1e-6);
  const double bad[2] = {100 * kD2R, 0};
  EXPECT_EQ(mqcodec_geoidh(bad), 0.0);
}

TEST(NavMsgBits, SplitFields) {
  const uint8_t b[4] = {0xAB, 0xCD, 0xEF, 0x12};
  // Bits 0-3 hold A and bits 28-31 hold 2, joined high part first to 0xA2; with the byte CD at bit
  // 8 between them the result is 0xACD2.
  EXPECT_EQ(mqcodec_getbitu2(b, 0, 4, 28, 4), 0xA2u);
  EXPECT_EQ(mqcodec_getbitu3(b, 0, 4, 8, 8, 28, 4), 0xACD2u);
}

}  // namespace
