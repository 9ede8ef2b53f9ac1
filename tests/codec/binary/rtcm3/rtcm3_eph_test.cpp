// RTCM 3 ephemerides and station messages: fields of real captures against an independent
// decode, week resolution against a set clock, the 1044/1045/1046 layouts, edge cases.
#include <gtest/gtest.h>

#include <functional>

#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/satellite.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

using namespace rtcm3_test;

namespace {

// Pi as the GPS interface specification rounds it for ephemeris angles. It is about 7e-15 away
// from the double value of pi, far inside the 1e-12 relative tolerance of expect_fields.
constexpr double kSc = 3.1415926535898;  // semicircles to radians

// One peer field and the record value it must equal (peer value x factor).
struct Check {
  const char *key;
  // Returns double whatever the type of the member, so that integer indices and scaled orbit terms
  // go through the same comparison.
  std::function<double(const mqcodec_eph &)> get;
  double factor;
};
// The member is pasted in as text, so an array element such as tgd[0] works too, which a pointer
// to member could not name. The lambda captures nothing, so the tables can be built at namespace
// scope.
#define F(k, field, factor) Check{k, [](const mqcodec_eph &e) { return static_cast<double>(e.field); }, factor}

// Only fields that equal the peer value up to a factor are listed. The satellite number, week,
// toc, semi-major axis and fit interval need a conversion and are compared in check_ephemerides.
const std::vector<Check> kChecks1019 = {
    F("DF071", iode, 1), F("DF085", iodc, 1), F("DF077", ura_index, 1), F("DF078", l2_codes, 1),
    F("DF102", health, 1), F("DF103", l2p_flag, 1), F("DF079", idot, kSc), F("DF082", af2, 1), F("DF083", af1, 1),
    F("DF084", af0, 1), F("DF086", crs, 1), F("DF087", delta_n, kSc), F("DF088", m0, kSc), F("DF089", cuc, 1),
    F("DF090", e, 1), F("DF091", cus, 1), F("DF093", toe_sow, 1), F("DF094", cic, 1), F("DF095", omega0, kSc),
    F("DF096", cis, 1), F("DF097", i0, kSc), F("DF098", crc, 1), F("DF099", omega, kSc), F("DF100", omega_dot, kSc),
    F("DF101", tgd[0], 1)};
const std::vector<Check> kChecks1044 = {
    F("DF434", iode, 1), F("DF456", iodc, 1), F("DF453", ura_index, 1), F("DF451", l2_codes, 1),
    F("DF454", health, 1), F("DF450", idot, kSc), F("DF431", af2, 1), F("DF432", af1, 1), F("DF433", af0, 1),
    F("DF435", crs, 1), F("DF436", delta_n, kSc), F("DF437", m0, kSc), F("DF438", cuc, 1), F("DF439", e, 1),
    F("DF440", cus, 1), F("DF442", toe_sow, 1), F("DF443", cic, 1), F("DF444", omega0, kSc), F("DF445", cis, 1),
    F("DF446", i0, kSc), F("DF447", crc, 1), F("DF448", omega, kSc), F("DF449", omega_dot, kSc), F("DF455", tgd[0], 1)};
// One table serves both 1045 and 1046: expect_fields skips a key that a message type does not
// carry. The accuracy index is left to check_ephemerides because its DF number depends on the
// type.
const std::vector<Check> kChecksGal = {
    F("DF290", iode, 1), F("DF292", idot, kSc), F("DF294", af2, 1), F("DF295", af1, 1), F("DF296", af0, 1),
    F("DF297", crs, 1), F("DF298", delta_n, kSc), F("DF299", m0, kSc), F("DF300", cuc, 1), F("DF301", e, 1),
    F("DF302", cus, 1), F("DF304", toe_sow, 1), F("DF305", cic, 1), F("DF306", omega0, kSc), F("DF307", cis, 1),
    F("DF308", i0, kSc), F("DF309", crc, 1), F("DF310", omega, kSc), F("DF311", omega_dot, kSc), F("DF312", tgd[0], 1),
    F("DF313", tgd[1], 1)};
// The peer gives the BeiDou group delays in ns.
const std::vector<Check> kChecks1042 = {
    F("DF492", iode, 1), F("DF497", iodc, 1), F("DF490", ura_index, 1), F("DF515", health, 1), F("DF491", idot, kSc),
    F("DF494", af2, 1), F("DF495", af1, 1), F("DF496", af0, 1), F("DF498", crs, 1), F("DF499", delta_n, kSc),
    F("DF500", m0, kSc), F("DF501", cuc, 1), F("DF502", e, 1), F("DF503", cus, 1), F("DF505", toe_sow, 1),
    F("DF506", cic, 1), F("DF507", omega0, kSc), F("DF508", cis, 1), F("DF509", i0, kSc), F("DF510", crc, 1),
    F("DF511", omega, kSc), F("DF512", omega_dot, kSc), F("DF513", tgd[0], 1e-9), F("DF514", tgd[1], 1e-9)};
#undef F

// Compares the fields listed in a table with the record. A key absent from the peer line is
// skipped without a failure, so a table may cover more than one message type.
void expect_fields(const PeerMsg &m, const mqcodec_eph &e, const std::vector<Check> &checks) {
  for (const Check &c : checks) {
    if (!m.has(c.key)) continue;
    const double want = m.num(c.key) * c.factor;
    // The tolerance is relative, because the fields range from clock drift rates to seconds of
    // week: 432000 s may differ by 4.3e-7. For a peer value of 0 only 1e-20 is left, which in
    // practice demands an exact zero.
    EXPECT_NEAR(c.get(e), want, 1e-12 * fabs(want) + 1e-20) << m.type << " " << c.key;
  }
}

// Whole GPS seconds in the 32-bit form that the ephemeris records are compared in; a fraction of a
// second is dropped.
uint32_t gps_seconds(int week, double sow) { return static_cast<uint32_t>(mqcodec_gpst2time(week, sow).time); }

// Checked ephemerides by message type. The tests read it with at(), which throws for a type that
// never came, so a missing type fails the test instead of counting as 0.
struct Tally {
  std::map<int, int> n;
};

// Every ephemeris of a capture against the peer decode; full_week is the GPS week of the
// capture's day, with the clock set to that day.
Tally check_ephemerides(const std::string &capture, const std::string &peer_file, int full_week) {
  const std::vector<uint8_t> data = read_file(data_path(capture));
  const std::vector<PeerMsg> peer = read_peer(data_path(peer_file));
  Decoder d;
  Tally t;
  // Every frame of the peer list is fed, in order and to one decoder, before the type is looked
  // at. Messages that are not ephemerides thus still reach the decoder and can change its state as
  // in a live stream.
  for (const PeerMsg &m : peer) {
    const size_t before = d.events.size();
    d.feed_frame(data, m.offset);
    // kinds and types run in parallel, and entry 0 is a placeholder that the loop skips. 1045 and
    // 1046 both give the Galileo kind. For another type kind stays 0 and the frame is not checked
    // further.
    const int kinds[] = {0, MQCODEC_KIND_EPH_GPS, MQCODEC_KIND_EPH_GLO, MQCODEC_KIND_EPH_BDS, MQCODEC_KIND_EPH_QZS, MQCODEC_KIND_EPH_GAL, MQCODEC_KIND_EPH_GAL};
    const int types[] = {0, 1019, 1020, 1042, 1044, 1045, 1046};
    int kind = 0;
    for (int i = 1; i < 7; ++i) kind = m.type == types[i] ? kinds[i] : kind;
    if (kind == 0) continue;
    EXPECT_EQ(d.events.size(), before + 1) << m.type << " at " << m.offset;
    // EXPECT_EQ does not stop the function. Without this test, back() could return the event of an
    // earlier frame, or be called on an empty list.
    if (d.events.size() != before + 1) continue;
    const Event &ev = d.events.back();
    EXPECT_EQ(ev.kind, kind);
    // Counted only once the frame has given its single event, so a frame that the reader drops
    // also shows in the totals of the calling test.
    ++t.n[m.type];
    const mqcodec_eph &e = ev.eph;
    switch (m.type) {
      case 1019:
        expect_fields(m, e, kChecks1019);
        EXPECT_EQ(e.sys, MQCODEC_SYSID_GPS);
        EXPECT_EQ(e.prn, m.num("DF009"));
        EXPECT_EQ(e.week, full_week);
        // The message carries the square root of the semi-major axis, the record the axis itself.
        EXPECT_DOUBLE_EQ(e.a, m.num("DF092") * m.num("DF092"));
        EXPECT_EQ(e.toe, gps_seconds(full_week, m.num("DF093")));
        EXPECT_EQ(e.toc, gps_seconds(full_week, m.num("DF081")));
        // Fit flag 0 stands for the normal 4 hour interval. Flag 1 says only that the interval is
        // longer, and the record then holds 0.
        EXPECT_EQ(e.fit_hours, m.num("DF137") == 0 ? 4.0 : 0.0);
        break;
      case 1044:
        expect_fields(m, e, kChecks1044);
        EXPECT_EQ(e.sys, MQCODEC_SYSID_QZS);
        // The message numbers the QZSS satellites from 1, so satellite 1 is PRN 193 in the record.
        EXPECT_EQ(e.prn, m.num("DF429") + 192);
        EXPECT_EQ(e.week, full_week);
        EXPECT_EQ(e.toc, gps_seconds(full_week, m.num("DF430")));
        break;
      case 1045:
      case 1046: {
        expect_fields(m, e, kChecksGal);
        EXPECT_EQ(e.sys, MQCODEC_SYSID_GAL);
        EXPECT_EQ(e.prn, m.num("DF252"));
        EXPECT_EQ(e.week, full_week);  // Galileo week + 1024 = GPS week
        EXPECT_EQ(e.toe, gps_seconds(full_week, m.num("DF304")));
        // The two types send their accuracy index under different DF numbers, and both end up in
        // ura_index.
        EXPECT_EQ(e.ura_index, m.has("DF286") ? m.num("DF286") : m.num("DF291"));
        const bool inav = m.type == 1046;
        // Both types give the same event kind, so this value is what tells a record of 1046 (1)
        // from one of 1045 (2).
        EXPECT_EQ(e.l2_codes, inav ? 1 : 2);
        // The two types use separate bits of one health word: 1046 has its validity flag in bit 0
        // and its 2-bit health from bit 1, 1045 has them in bit 3 and from bit 4. A health of 1
        // with a clear flag is thus 2 for 1046 and 16 for 1045.
        const double health = inav ? m.num("DF317") + 2 * m.num("DF316") : 8 * m.num("DF315") + 16 * m.num("DF314");
        EXPECT_EQ(e.health, health);
        break;
      }
      case 1042: {
        expect_fields(m, e, kChecks1042);
        EXPECT_EQ(e.sys, MQCODEC_SYSID_CMP);
        EXPECT_EQ(e.prn, m.num("DF488"));
        // Week and toe of this record are on different scales: week stays in BeiDou weeks while
        // toe is GPS time. BeiDou week 1005, for example, goes with a toe in GPS week 2361.
        EXPECT_EQ(e.week, m.num("DF489"));  // the message's BeiDou week, unchanged
        EXPECT_DOUBLE_EQ(e.a, m.num("DF504") * m.num("DF504"));
        // BeiDou time of (week, toe) as GPS time: + 1356 weeks and 14 s.
        EXPECT_EQ(e.toe, gps_seconds(static_cast<int>(m.num("DF489")) + 1356, m.num("DF505") + 14));
        break;
      }
      case 1020: {
        // GLONASS sends a position, velocity and acceleration instead of orbit elements, so the
        // values are in the separate geph record of the event.
        const mqcodec_geph &g = ev.geph;
        EXPECT_EQ(g.sys, MQCODEC_SYSID_GLO);
        EXPECT_EQ(g.prn, m.num("DF038"));
        // The channel is sent with 7 added to keep it unsigned: 0 means channel -7 and 10 means
        // channel 3.
        EXPECT_EQ(g.channel, m.num("DF040") - 7);
        // GLONASS has no issue number of this kind, so iode holds tb, the index of the 15 minute
        // interval that also gives toe below.
        EXPECT_EQ(g.iode, m.num("DF110"));
        EXPECT_EQ(g.health, m.num("DF108"));
        const char *pos[3] = {"DF112", "DF115", "DF118"}, *vel[3] = {"DF111", "DF114", "DF117"},
                   *acc[3] = {"DF113", "DF116", "DF119"};
        // The message groups its DF numbers by axis, in the order velocity, position,
        // acceleration. The peer values are in km and the record is in metres, hence the factor
        // 1e3.
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(g.pos[i], m.num(pos[i]) * 1e3, 1e-6);
          EXPECT_NEAR(g.vel[i], m.num(vel[i]) * 1e3, 1e-9);
          EXPECT_NEAR(g.acc[i], m.num(acc[i]) * 1e3, 1e-12);
        }
        // toe = tb x 15 min Moscow time = tb x 900 - 3 h UTC on the decoder's day, within 12 h.
        const double toe_utc = fmod(m.num("DF110") * 900.0 - 10800.0 + 86400.0, 86400.0);
        const mqcodec_time toe_gps{static_cast<int64_t>(g.toe), 0.0};
        // GPS - UTC of the recording's day (17 s in 2016, 18 s since 2017).
        const int leaps = mqcodec_time_leaps(toe_gps);
        // tb carries no date, so only the second of the UTC day is compared. For tb = 5 the
        // expected value is 4500 - 10800 + 86400 = 80100 s, which is 22:15 UTC; without the added
        // day it would be negative.
        const double sod = fmod(static_cast<double>(mqcodec_gpst2utc(toe_gps, leaps).time), 86400.0);
        EXPECT_NEAR(sod, toe_utc, 1e-9);
        // The fields after tau n: delta tau n (DF125, sign and magnitude, 2^-30 s), the age
        // En (DF126) and the accuracy index FT (DF128).
        EXPECT_EQ(g.delta_tau_n, m.num("DF125") * 0x1p-30);
        EXPECT_EQ(g.age_days, m.num("DF126"));
        EXPECT_EQ(g.accuracy, m.num("DF128"));
        break;
      }
      default: break;
    }
  }
  return t;
}

TEST(Rtcm3EphCapture, StationStreamMatchesPeer) {
  // The clock must be set before the first frame is read. A 1019 of this day sends week 1891 mod
  // 1024 = 867, and only the clock decides which 1024 week cycle that belongs to.
  const ClockGuard clock(2016, 4, 6);
  const Tally t = check_ephemerides("rtcm3.2.log", "rtcm3.2.log.peer.txt", 1891);
  EXPECT_EQ(t.n.at(1019), 32);
  EXPECT_EQ(t.n.at(1020), 24);
  EXPECT_EQ(t.n.at(1044), 1);
  EXPECT_EQ(t.n.at(1045), 9);
  EXPECT_EQ(t.n.at(1046), 9);
}

TEST(Rtcm3EphCapture, RoverStreamWithBeiDouMatchesPeer) {
  const ClockGuard clock(2025, 4, 11);
  const Tally t = check_ephemerides("ublox-zed-f9r.log", "ublox-zed-f9r.log.rtcm.peer.txt", 2361);
  EXPECT_EQ(t.n.at(1019), 19);
  EXPECT_EQ(t.n.at(1042), 19);
  EXPECT_EQ(t.n.at(1045), 15);
  EXPECT_EQ(t.n.at(1046), 15);
}

TEST(Rtcm3EphCapture, WeekFollowsTheClockNotToday) {
  // The same 10-bit week read with the clock twenty years apart resolves 1024 weeks apart.
  const std::vector<uint8_t> data = read_file(data_path("rtcm3.2.log"));
  const std::vector<PeerMsg> peer = read_peer(data_path("rtcm3.2.log.peer.txt"));
  size_t at = 0;
  for (const PeerMsg &m : peer) {
    // Offset 0 stands for not found yet, so the first 1019 of the capture is kept.
    if (m.type == 1019 && at == 0) at = m.offset;
  }
  int weeks[2];
  const double years[2] = {2016, 2036};
  for (int i = 0; i < 2; ++i) {
    const ClockGuard clock(years[i], 4, 6);
    // A new decoder for each clock, so that no time from the first reading can influence the week
    // of the second.
    Decoder d;
    d.feed_frame(data, at);
    ASSERT_EQ(d.events.size(), 1u);
    weeks[i] = d.events[0].eph.week;
  }
  EXPECT_EQ(weeks[0], 1891);
  // Week 867 + 2 x 1024 = 2915 is about 20 weeks before April 2036, closer than the cycles on
  // either side.
  EXPECT_EQ(weeks[1], 1891 + 1024);
}

TEST(Rtcm3StationCapture, ReferencePositionsMatchPublishedValues) {
  struct Case {
    const char *file;
    int type;
    double x, y, z;
  };
  const Case cases[] = {
      {"ublox-zed-f9t-rtcm3.log", 1005, -2386072.7310, -3922192.5049, 4414363.4131},
      {"rtcm3.bndm.log", 1006, -2384764.7077, -3921089.1738, 4415976.0690},
      {"pygpsdata-NTRIP-USCL00CHL0.log", 1006, 1762489.6191, -5027633.8438, -3496008.8438},
  };
  for (const Case &c : cases) {
    Decoder d;
    d.feed_capture(read_file(data_path(c.file)));
    const Event *st = nullptr;
    for (const Event &e : d.events) {
      // height_kind is 1 after a 1006, which has an antenna height, and 0 after a 1005. The last
      // match is kept; it may be an antenna message, since those repeat the last position.
      if (e.kind == MQCODEC_KIND_STATION && e.sta.sta.height_kind == (c.type == 1006)) st = &e;
    }
    ASSERT_NE(st, nullptr) << c.file;
    // Coordinates are sent in steps of 0.1 mm, so half a step is allowed.
    EXPECT_NEAR(st->sta.sta.arp[0], c.x, 5e-5) << c.file;
    EXPECT_NEAR(st->sta.sta.arp[1], c.y, 5e-5) << c.file;
    EXPECT_NEAR(st->sta.sta.arp[2], c.z, 5e-5) << c.file;
  }
}

TEST(Rtcm3StationCapture, AntennaDescriptor) {
  Decoder d;
  d.feed_capture(read_file(data_path("rtcm3.bndm.log")));
  bool found = false;
  for (const Event &e : d.events) {
    if (e.kind == MQCODEC_KIND_STATION && !e.sta.descriptor.empty()) {
      EXPECT_EQ(e.sta.descriptor, "GPPNULLANTENNA");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

// The antenna messages 1007/1008 carry the position of the last 1005/1006 and say whether
// one was received: ORGN sends 1006 then 1008; STFU7 sends 1007/1008 and no position at all.
TEST(Rtcm3StationCapture, AntennaMessagesKeepTheReceivedPosition) {
  {
    Decoder d;
    d.feed_capture(read_file(data_path("rtcm3.bndm.log")));
    int antenna = 0;
    bool position = false;
    for (const Event &e : d.events) {
      if (e.kind != MQCODEC_KIND_STATION) continue;
      const mqcodec_sta &st = e.sta.sta;
      // In this capture an event without a descriptor comes from a 1006, one with a descriptor
      // from a 1008.
      if (e.sta.descriptor.empty()) {
        position = true;
        EXPECT_EQ(st.arp_valid, 1);
        continue;
      }
      // An antenna message ahead of the first 1006 has no position to repeat yet, so it is not
      // checked.
      if (!position) continue;
      ++antenna;
      EXPECT_EQ(st.arp_valid, 1);
      EXPECT_NEAR(st.arp[0], -2384764.7077, 5e-5);
      EXPECT_NEAR(st.arp[1], -3921089.1738, 5e-5);
      EXPECT_NEAR(st.arp[2], 4415976.0690, 5e-5);
      EXPECT_EQ(st.height_kind, 1);
    }
    // Guards against a loop that passes because it met no antenna message after a position.
    EXPECT_GT(antenna, 0);
  }
  {
    Decoder d;
    d.feed_capture(read_file(data_path("rtcm3.2.log")));
    int antenna = 0;
    for (const Event &e : d.events) {
      if (e.kind != MQCODEC_KIND_STATION) continue;
      ++antenna;
      EXPECT_EQ(e.sta.sta.arp_valid, 0);
    }
    EXPECT_GT(antenna, 0);
  }
}

// ------------------------------------------------------------------ built messages

std::vector<uint8_t> station_text(int type, int staid, const std::string &desc, const std::string &serial) {
  FrameBuilder b;
  b.u(type, 12).u(staid, 12).u(desc.size(), 8);
  for (char ch : desc) b.u(static_cast<uint8_t>(ch), 8);
  // The antenna setup id follows the descriptor; LongDescriptorKeeps31Characters expects this 3
  // back.
  b.u(3, 8);
  if (type == 1008) {
    b.u(serial.size(), 8);
    for (char ch : serial) b.u(static_cast<uint8_t>(ch), 8);
  }
  return b.finish();
}

// Coordinates are in units of 0.1 mm: 12345678 is 1234.5678 m and -1 is -0.0001 m. The height that
// a 1006 adds uses the same unit, so 15000 is 1.5 m.
std::vector<uint8_t> frame_1005(int staid, int extra_bytes = 0, int type = 1005) {
  FrameBuilder b;
  b.u(type, 12).u(staid, 12).u(0, 6).u(0, 4).s(12345678, 38).u(0, 2).s(-1, 38).u(0, 2).s(0, 38);
  if (type == 1006) b.u(15000, 16);
  // pos() includes the 24 header bits, which the body length must not. A 1005 has 152 bits, or 19
  // bytes, and a 1006 has 168 bits, or 21 bytes; the sizes quoted in the test below add the 3
  // header bytes.
  return b.finish((b.pos() - 24 + 7) / 8 + extra_bytes);
}

// The cases share one decoder and depend on their order: the MSM leaves an epoch of station 5
// open, which is why the first message of station 6 is rejected and the second accepted.
TEST(Rtcm3StationBuilt, LengthRulesAndStationChange) {
  struct Case {
    std::vector<uint8_t> frame;
    int kind;
  };
  Decoder d;
  const Case cases[] = {
      {frame_1005(5), MQCODEC_KIND_STATION},
      {frame_1005(5, 1), MQCODEC_ERR_LENGTH},            // 23 bytes
      {frame_1005(5, 0, 1006), MQCODEC_KIND_STATION},    // 24 bytes
      {frame_1005(5, 2, 1006), MQCODEC_KIND_STATION},    // longer 1006 is accepted
      {msm4(1074, 1000, 1, {3}, {70.0}, {2}, {{0, 0, 0.0, 0.0, 1, 0, 40}}, 5), 0},  // epoch of station 5 open
      {frame_1005(6), MQCODEC_ERR_CONTENT},              // another station: rejected, latch cleared
      {frame_1005(6), MQCODEC_KIND_STATION},             // and the next one latches
  };
  for (const Case &c : cases) {
    const size_t before = d.events.size();
    d.feed(c.frame);
    // The comparison adds 1 when the case expects an event and 0 when it does not.
    ASSERT_EQ(d.events.size(), before + (c.kind != 0));
    if (c.kind != 0) {
      EXPECT_EQ(d.events.back().kind, c.kind);
    }
  }
  EXPECT_NEAR(d.events[2].sta.sta.ant_height, 1.5, 1e-12);
  EXPECT_EQ(d.events[2].sta.sta.height_kind, 1);
  EXPECT_NEAR(d.events[0].sta.sta.arp[0], 1234.5678, 1e-9);
  EXPECT_NEAR(d.events[0].sta.sta.arp[1], -0.0001, 1e-12);
}

// The reader must step over all 40 characters sent although it stores 31; otherwise the setup id
// and the serial number after them would be read from the wrong place.
TEST(Rtcm3StationBuilt, LongDescriptorKeeps31Characters) {
  Decoder d;
  const std::string desc(40, 'A');
  d.feed(station_text(1008, 1, desc, "SN42"));
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].sta.descriptor, std::string(31, 'A'));
  EXPECT_EQ(d.events[0].sta.serial, "SN42");
  EXPECT_EQ(d.events[0].sta.sta.ant_setup_id, 3);
}

// An ephemeris body written with the field tables (the writer side of the walker).
std::vector<uint8_t> ephemeris_frame(int type, std::initializer_list<std::span<const mqcodec::rtcm3::Field>> parts,
                                     const void *rec, const double *aux) {
  FrameBuilder b;
  b.u(type, 12);
  int pos = b.pos();
  for (std::span<const mqcodec::rtcm3::Field> p : parts) pos = mqcodec::rtcm3::write_fields(b.data(), 1100, pos, p, rec, aux);
  // write_fields puts its bits straight into the buffer at absolute positions, so the builder has
  // to be moved to the end of the last part before it closes the frame.
  b.seek(pos);
  return b.finish();
}

TEST(Rtcm3EphBuilt, GpsPrn40IsSbas) {
  const ClockGuard clock(2020, 1, 24);
  mqcodec_eph e{};
  e.prn = 40;
  e.week = 2089 % 1024;
  // 432000 s is the start of the sixth day of week 2089, which is the clock's date, 2020-01-24.
  e.toe_sow = 432000;
  double aux[mqcodec::rtcm3::kAuxCount] = {};
  Decoder d;
  d.feed(ephemeris_frame(1019, {mqcodec::rtcm3::kEph1019}, &e, aux));
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].kind, MQCODEC_KIND_EPH_GPS);
  EXPECT_EQ(d.events[0].eph.sys, MQCODEC_SYSID_GPS);
  // Satellite numbers from 40 in a 1019 mean SBAS, with PRN = number + 80. The event kind and the
  // system still say GPS.
  EXPECT_EQ(d.events[0].eph.prn, 120);
  EXPECT_EQ(d.events[0].eph.week, 2089);
}

TEST(Rtcm3EphBuilt, GalileoWithAndWithoutTransmissionTime) {
  using namespace mqcodec::rtcm3;
  const ClockGuard clock(2020, 1, 24);
  mqcodec_eph e{};
  e.prn = 11;
  e.week = 1250;  // 12-bit Galileo week: 1250 mod 1024 = 226 resolved against the clock
  e.toe_sow = 3600;
  e.a = 29600e3;
  e.m0 = 1.0;
  double aux[kAuxCount] = {};
  // aux supplies the values that the field tables do not take from the record itself.
  aux[kAuxToc] = 3600;
  aux[kAuxTrans] = 1234;
  aux[kAuxHealth] = 1;
  for (bool with_tt : {false, true}) {
    for (bool inav : {false, true}) {
      const std::span<const Field> tail = inav ? (with_tt ? std::span<const Field>(kEph1046TailTrans) : std::span<const Field>(kEph1046Tail))
                                               : (with_tt ? std::span<const Field>(kEph1045TailTrans) : std::span<const Field>(kEph1045Tail));
      // The decoder is new in each round, so its time is still unset when a message without a
      // transmission time is read.
      Decoder d;
      d.feed(ephemeris_frame(inav ? 1046 : 1045, {kEphGalCommon, tail}, &e, aux));
      ASSERT_EQ(d.events.size(), 1u) << inav << with_tt;
      const mqcodec_eph &r = d.events[0].eph;
      EXPECT_EQ(d.events[0].kind, MQCODEC_KIND_EPH_GAL);
      // 2274 is 185 weeks from the clock's week, while 226 + 1024 = 1250 would be 839 weeks away.
      EXPECT_EQ(r.week, 2274);  // 226 + 2048, nearest to the clock's week 2089
      EXPECT_NEAR(r.a, e.a, 1e-3);
      // M0 is sent in steps of 2^-31 semicircles, about 1.46e-9 rad, so rounding to the nearest
      // step stays within 1e-9.
      EXPECT_NEAR(r.m0, 1.0, 1e-9);
      EXPECT_EQ(r.toe, gps_seconds(2274, 3600));
      EXPECT_EQ(r.health, inav ? 2 : 16);
      EXPECT_EQ(r.t_trans, with_tt ? gps_seconds(2274, 1234) : 0u);  // else the unset decoder time
    }
  }
}

TEST(Rtcm3EphBuilt, QzssWithAndWithoutTransmissionTime) {
  using namespace mqcodec::rtcm3;
  const ClockGuard clock(2020, 1, 24);
  mqcodec_eph e{};
  e.prn = 2;
  e.week = 2089 % 1024;
  e.toe_sow = 7200;
  double aux[kAuxCount] = {};
  aux[kAuxTrans] = 5000;
  aux[kAuxFit] = 0;
  const std::span<const Field> all(kEph1044);
  for (bool with_tt : {false, true}) {
    Decoder d;
    if (with_tt) {
      // The optional transmission time goes in front of the last field of the table, not at the
      // end of the message, so the table is split there.
      d.feed(ephemeris_frame(1044, {all.first(all.size() - 1), std::span<const Field>(&kTrans20, 1), all.last(1)}, &e, aux));
    } else {
      d.feed(ephemeris_frame(1044, {all}, &e, aux));
    }
    ASSERT_EQ(d.events.size(), 1u);
    EXPECT_EQ(d.events[0].kind, MQCODEC_KIND_EPH_QZS);
    EXPECT_EQ(d.events[0].eph.prn, 194);
    // Fit flag 0 means 2 hours for QZSS, where the same flag in a GPS 1019 gives 4.
    EXPECT_EQ(d.events[0].eph.fit_hours, 2.0);
    EXPECT_EQ(d.events[0].eph.t_trans, with_tt ? gps_seconds(2089, 5000) : 0u);
  }
}

TEST(Rtcm3EphBuilt, ShortAndInvalidMessages) {
  using namespace mqcodec::rtcm3;
  const ClockGuard clock(2020, 1, 24);
  mqcodec_eph e{};
  double aux[kAuxCount] = {};
  Decoder d;
  e.prn = 0;  // no GPS satellite 0
  d.feed(ephemeris_frame(1019, {kEph1019}, &e, aux));
  FrameBuilder shortf;
  // 212 bits in all, less than half of the 511 that a 1042 needs.
  shortf.u(1042, 12).u(0, 200);
  d.feed(shortf.finish());
  ASSERT_EQ(d.events.size(), 2u);
  EXPECT_EQ(d.events[0].kind, MQCODEC_ERR_CONTENT);
  EXPECT_EQ(d.events[1].kind, MQCODEC_ERR_LENGTH);
}

}  // namespace
