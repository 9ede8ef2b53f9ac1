// kyvo ephemeris messages: record -> frame -> record within each field's resolution, the
// satellite and date checks of the reader, and the GLONASS day numbering.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <span>

#include "codec/binary/kyvo/kyvo_eph.hpp"
#include "codec/binary/kyvo/kyvo_frame.hpp"
#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/common/time.h"
#include "kyvo_test_util.h"

namespace {

using namespace orbilink::kyvo;
namespace r3 = mqcodec::rtcm3;

// n is the length of the whole frame with its CRC and stays 0 if the writer refused the record.
// msglen leaves the CRC out, as the readers take the length without it.
struct Frame {
  uint8_t buf[kMaxFrameBytes];
  int n = 0;
  int msglen() const { return n - kCrcBytes; }
};

Frame encode(int number, const mqcodec_eph &e) {
  Frame f;
  frame_begin(f.buf, number);
  // Writing comes after frame_begin and yields the bit count that frame_finish needs to close the
  // frame. A count of 0 or less means that the record was refused.
  const int bits = write_eph(number, f.buf, e);
  f.n = bits > 0 ? frame_finish(f.buf, bits) : 0;
  return f;
}

Frame encode_glo(const mqcodec_geph &g) {
  Frame f;
  frame_begin(f.buf, kEphGlo);
  const int bits = write_geph(f.buf, g, 0);
  f.n = bits > 0 ? frame_finish(f.buf, bits) : 0;
  return f;
}

// Record times are whole GPS seconds in 32 bits, so a fraction of a second is cut off.
uint32_t gps_time(int week, double sow) { return static_cast<uint32_t>(mqcodec_gpst2time(week, sow).time); }

// Kepler elements of a plausible medium-Earth orbit (values chosen, not from a satellite).
void fill_kepler(mqcodec_eph *e) {
  // Sets the orbit alone; satellite, week, times and clock stay as the caller left them. The mixed
  // signs exercise the signed fields.
  e->a = 26559755.0;  // semi-major axis (m)
  e->e = 0.0123456789;
  e->i0 = 0.9712345678;
  e->omega0 = -2.123456789;
  e->omega = 0.7654321098;
  e->m0 = 1.234567890;
  e->delta_n = 4.56e-9;
  e->omega_dot = -8.1e-9;
  e->idot = 2.3e-10;
  e->crc = 234.5625;
  e->crs = -45.3125;
  e->cuc = -2.2e-6;
  e->cus = 7.6e-6;
  e->cic = 1.1e-7;
  e->cis = -5.2e-8;
}

TEST(KyvoEph, GpsRoundTrip) {
  mqcodec_eph e = {};
  e.sys = MQCODEC_SYSID_GPS;
  e.prn = 17;
  e.week = 2300;
  e.iode = 77;
  e.iodc = 589;
  e.ura_index = 2;
  e.health = 0;
  e.l2_codes = 1;
  e.l2p_flag = 1;
  e.toe_sow = 352800.0;
  e.toe = gps_time(2300, 352800.0);
  e.toc = gps_time(2300, 352800.0);
  e.fit_hours = 4.0;
  e.af0 = -1.23456e-4;
  e.af1 = -3.1e-12;
  e.af2 = 0.0;
  e.tgd[0] = -1.1641532e-8;
  fill_kepler(&e);
  const Frame f = encode(kEphGps, e);
  // 546 bits need 69 bytes, and 3 bytes of CRC make 72.
  ASSERT_EQ(f.n, (546 + 7) / 8 + 3);
  EXPECT_EQ(mqcodec_getbitu(f.buf, 64, 6), 17u);
  // The 16 bits hold the full week; 2300 would not fit in the 10-bit week of the GPS broadcast.
  EXPECT_EQ(mqcodec_getbitu(f.buf, 70, 16), 2300u);
  mqcodec_eph b;
  ASSERT_EQ(read_eph(kEphGps, f.buf, f.msglen(), &b), 102);
  EXPECT_EQ(b.sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(b.prn, 17);
  EXPECT_EQ(b.week, 2300);
  EXPECT_EQ(b.iode, 77);
  EXPECT_EQ(b.iodc, 589);
  EXPECT_EQ(b.ura_index, 2);
  EXPECT_EQ(b.l2_codes, 1);
  EXPECT_EQ(b.l2p_flag, 1);
  EXPECT_EQ(b.toe, e.toe);
  EXPECT_EQ(b.toc, e.toc);
  EXPECT_EQ(b.fit_hours, 4.0);
  // Goes through the RTCM 3 field table to compare the two records within the resolution of the
  // fields.
  kyvo_test::expect_fields(r3::kEph1019, &e, &b, "32019");
}

TEST(KyvoEph, SbasPrnTravelsWithItsOffsetAndKeepsTheGpsSystemType) {
  mqcodec_eph e = {};
  e.sys = MQCODEC_SYSID_GPS;
  e.prn = 125;
  e.week = 2300;
  fill_kepler(&e);
  const Frame f = encode(kEphGps, e);
  // Six bits end at 63, so 125 travels as 125 - 80 = 45 and the reader adds the 80 again.
  EXPECT_EQ(mqcodec_getbitu(f.buf, 64, 6), 45u);
  mqcodec_eph b;
  ASSERT_EQ(read_eph(kEphGps, f.buf, f.msglen(), &b), 102);
  EXPECT_EQ(b.prn, 125);
  EXPECT_EQ(b.sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(b.fit_hours, 0.0);  // fit interval 0 travels as the flag
}

TEST(KyvoEph, RefusedSatellitesAndShortMessages) {
  mqcodec_eph e = {};
  e.prn = 5;
  e.week = 2300;
  Frame f = encode(kEphGps, e);
  mqcodec_eph b;
  // One byte short of the 69 needed. -8004 stands for a short message, while the -8006 below
  // stands for a refused satellite.
  EXPECT_EQ(read_eph(kEphGps, f.buf, 68, &b), -8004);
  mqcodec::setbitu(f.buf, sizeof f.buf, 64, 6, 0);  // PRN field 0
  EXPECT_EQ(read_eph(kEphGps, f.buf, f.msglen(), &b), -8006);
  mqcodec::setbitu(f.buf, sizeof f.buf, 64, 6, 36);  // no GPS PRN 36
  EXPECT_EQ(read_eph(kEphGps, f.buf, f.msglen(), &b), -8006);
  e.prn = 0;  // the writer refuses a record it cannot number
  EXPECT_EQ(encode(kEphGps, e).n, 0);
  // Unlike PRN 0, this number is turned down on reading.
  e.prn = 37;  // Galileo numbers 1..36
  Frame g = encode(kEphGalI, e);
  EXPECT_EQ(read_eph(kEphGalI, g.buf, g.msglen(), &b), -8006);
}

TEST(KyvoEph, BeidouTimesAreBeidouWeekSecondsOnTheWire) {
  mqcodec_eph e = {};
  e.sys = MQCODEC_SYSID_CMP;
  e.prn = 23;
  e.week = 944;  // BeiDou week
  // toe 2 hours into BeiDou week 944, in GPS time (BeiDou time + 14 s).
  const mqcodec_time toe = mqcodec_bdt2gpst(mqcodec_bdt2time(944, 7200.0));
  e.toe = static_cast<uint32_t>(toe.time);
  e.toc = e.toe;
  e.toe_sow = 7200.0;
  e.iode = 1;
  e.iodc = 1;
  e.health = 1;
  e.tgd[0] = 1.2e-8;
  e.tgd[1] = -3.4e-9;
  e.af0 = 2.5e-4;
  fill_kepler(&e);
  const Frame f = encode(kEphBds, e);
  // 7200 / 8 = 900, so the writer has taken the 14 s off. Left in, 7214 / 8 = 901.75 would give
  // another number.
  EXPECT_EQ(mqcodec_getbitu(f.buf, 354, 17), 900u);  // toe / 8 s
  EXPECT_EQ(mqcodec_getbitu(f.buf, 109, 17), 900u);  // toc / 8 s
  mqcodec_eph b;
  ASSERT_EQ(read_eph(kEphBds, f.buf, f.msglen(), &b), 128);
  EXPECT_EQ(b.sys, MQCODEC_SYSID_CMP);
  EXPECT_EQ(b.week, 944);
  // The reader has to add the 14 s back to reach the GPS time held in the record.
  EXPECT_EQ(b.toe, e.toe);
  EXPECT_EQ(b.toc, e.toc);
  EXPECT_EQ(b.health, 1);
  kyvo_test::expect_fields(r3::kEph1042, &e, &b, "32042");
}

TEST(KyvoEph, GalileoBothNavigationMessages) {
  for (int number : {kEphGalF, kEphGalI}) {
    const bool fnav = number == kEphGalF;
    mqcodec_eph e = {};
    e.sys = MQCODEC_SYSID_GAL;
    e.prn = 11;
    e.week = 2300;
    e.iode = 101;
    e.ura_index = 107;
    e.toe_sow = 345600.0;
    e.toe = gps_time(2300, 345600.0);
    e.toc = e.toe;
    e.t_trans = gps_time(2300, 345123.0);
    // The two messages place these bits differently, giving 24 for F/NAV and 5 for I/NAV, and the
    // value has to come back unchanged.
    e.health = fnav ? (1 << 4) | (1 << 3) : (2 << 1) | 1;  // signal health and data validity
    e.tgd[0] = 2.3e-9;
    e.tgd[1] = fnav ? 0.0 : 2.6e-9;
    e.af0 = -5.5e-4;
    e.af1 = 1.1e-11;
    fill_kepler(&e);
    const Frame f = encode(number, e);
    ASSERT_EQ(f.n, (fnav ? 71 : 72) + 3);
    mqcodec_eph b;
    ASSERT_EQ(read_eph(number, f.buf, f.msglen(), &b), 127);
    EXPECT_EQ(b.sys, MQCODEC_SYSID_GAL);
    EXPECT_EQ(b.prn, 11);
    EXPECT_EQ(b.iode, 101);
    EXPECT_EQ(b.ura_index, 107);
    EXPECT_EQ(b.health, e.health);
    // The record went in with l2_codes at 0; the reader fills it in to tell F/NAV (2) from I/NAV
    // (1).
    EXPECT_EQ(b.l2_codes, fnav ? 2 : 1);
    EXPECT_EQ(b.toe, e.toe);
    EXPECT_EQ(b.toc, e.toc);
    EXPECT_EQ(b.t_trans, e.t_trans);
    kyvo_test::expect_fields(r3::kEphGalCommon, &e, &b, "Galileo");
    EXPECT_NEAR(b.tgd[1], e.tgd[1], 0.5 * r3::p2(-32));
  }
}

mqcodec_geph sample_glo(int year, int month, int day, int hour, int minute) {
  // toe at the given Moscow time, 18 leap seconds.
  const double ep[6] = {double(year), double(month), double(day), double(hour), double(minute), 0};
  const mqcodec_time moscow = mqcodec_epoch2time(ep);
  mqcodec_geph g = {};
  g.sys = MQCODEC_SYSID_GLO;
  g.prn = 9;
  g.channel = -2;
  g.health = 0;
  g.utc_offset = 18;
  // Moscow time is UTC + 3 h and GPS time is UTC + 18 s, so 12:15 in Moscow is 09:15:18 GPS. The
  // 18 has to match utc_offset.
  g.toe = static_cast<uint32_t>(moscow.time - 10800 + 18);
  g.t_frame = g.toe - 900 + 30;  // frame 14.5 minutes earlier
  g.pos[0] = 12345678.123;
  g.pos[1] = -9876543.21;
  g.pos[2] = 19283746.5;
  g.vel[0] = 1234.5678;
  g.vel[1] = -2345.6789;
  g.vel[2] = 345.678;
  // The first two accelerations are two steps and minus one step of 2^-30 km/s2, which is
  // 9.3132257e-7 m/s2.
  g.acc[0] = 1.8626451e-6;
  g.acc[1] = -9.3132257e-7;
  g.acc[2] = 0.0;
  g.tau_n = -3.4e-5;
  g.gamma_n = 1.8e-12;
  return g;
}

TEST(KyvoEph, GlonassRoundTripIncludingDateFields) {
  // The second case sits in the first hours of a Moscow day (the UTC day before) and the
  // third on the last day of a four-year interval.
  const int dates[][5] = {{2024, 3, 14, 12, 15}, {2023, 7, 1, 1, 30}, {2027, 12, 31, 23, 45}};
  for (const auto &d : dates) {
    const mqcodec_geph g = sample_glo(d[0], d[1], d[2], d[3], d[4]);
    const Frame f = encode_glo(g);
    ASSERT_EQ(f.n, (420 + 7) / 8 + 3);
    mqcodec_geph b;
    mqcodec_time now = {};
    ASSERT_EQ(read_geph(f.buf, f.msglen(), &b, &now), 103) << d[0];
    EXPECT_EQ(b.sys, MQCODEC_SYSID_GLO);
    EXPECT_EQ(b.prn, 9);
    EXPECT_EQ(b.channel, -2);
    EXPECT_EQ(b.utc_offset, 18);
    EXPECT_EQ(b.toe, g.toe) << d[0] << "-" << d[1] << "-" << d[2];
    EXPECT_EQ(b.t_frame, g.t_frame);
    // now goes in as 0 and comes out holding toe, so the reader replaces the caller's time.
    EXPECT_EQ(now.time, static_cast<int64_t>(g.toe));
    // Counts quarter hours of the Moscow day: 12:15 gives 735 / 15 = 49, 01:30 gives 6 and 23:45
    // gives 95.
    EXPECT_EQ(b.iode, (d[3] * 60 + d[4]) / 15);
    for (int i = 0; i < 3; ++i) {
      // Half a step is the largest error of rounding to nearest; 1e3 turns the kilometres of the
      // message into the metres of the record.
      EXPECT_NEAR(b.pos[i], g.pos[i], 0.5 * r3::p2(-11) * 1e3);
      EXPECT_NEAR(b.vel[i], g.vel[i], 0.5 * r3::p2(-20) * 1e3);
      EXPECT_NEAR(b.acc[i], g.acc[i], 0.5 * r3::p2(-30) * 1e3);
    }
    EXPECT_NEAR(b.tau_n, g.tau_n, 0.5 * r3::p2(-30));
    EXPECT_NEAR(b.gamma_n, g.gamma_n, 0.5 * r3::p2(-40));
  }
}

TEST(KyvoEph, GlonassDayNumbering) {
  Frame f = encode_glo(sample_glo(2024, 3, 14, 12, 15));
  mqcodec_geph b;
  mqcodec_time now;
  // N4 = 8 is 2024..2027; NT = 367 is 1 January of the second year (2025).
  mqcodec::setbitu(f.buf, sizeof f.buf, 377, 5, 8);
  // 2024 has 366 days, so day 367 is 1 January 2025. The CRC is not redone after this edit and
  // read_geph still accepts the message, so it does not check the CRC itself.
  mqcodec::setbitu(f.buf, sizeof f.buf, 320, 11, 367);
  ASSERT_EQ(read_geph(f.buf, f.msglen(), &b, &now), 103);
  double ep[6];
  mqcodec_time2epoch(mqcodec_timeadd(mqcodec_time{static_cast<int64_t>(b.toe), 0}, 10800 - 18), ep);
  EXPECT_EQ(ep[0], 2025);
  EXPECT_EQ(ep[1], 1);
  EXPECT_EQ(ep[2], 1);
  mqcodec::setbitu(f.buf, sizeof f.buf, 320, 11, 0);
  EXPECT_EQ(read_geph(f.buf, f.msglen(), &b, &now), -8006);
  // Day 100 is valid again, so the refusal below comes from the interval number 0 alone.
  mqcodec::setbitu(f.buf, sizeof f.buf, 320, 11, 100);
  mqcodec::setbitu(f.buf, sizeof f.buf, 377, 5, 0);
  EXPECT_EQ(read_geph(f.buf, f.msglen(), &b, &now), -8006);
  // 53 bytes are needed. The interval number is still 0, so -8004 shows that the length is checked
  // before the date.
  EXPECT_EQ(read_geph(f.buf, 52, &b, &now), -8004);
}

}  // namespace
