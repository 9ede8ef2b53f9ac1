// This library's own RTCM 3 messages, built bit by bit from their layouts: solution 999,
// BeiDou ephemeris 4011, VRS integrity 4063, the bias messages and their writer, the
// ionosphere model with its per-satellite values, and the correction header and blocks.
#include <gtest/gtest.h>

#include "codec/binary/result_record.h"
#include "codec/binary/rtcm3/rtcm3_own.h"
#include "codec/object/format_entries.h"
#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/records/ssr_records.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

namespace {

using namespace rtcm3_test;

constexpr double kPi = 3.1415926535898;

// Copies the leading bytes of a delivered blob into a value of type T, so T must be a plain,
// trivially copyable record. The copy also spares the blob's bytes from having to be aligned for
// T.
template <typename T>
T as(const Event &e) {
  T v;
  EXPECT_GE(e.blob.size(), sizeof v);
  memcpy(&v, e.blob.data(), sizeof v);
  return v;
}

// ---------------------------------------------------------------- 999

std::vector<uint8_t> msg999(int subtype, int32_t height_raw, int total_bits = 475) {
  // The fields written here take 283 bits. The seek before the finish sets where the message ends,
  // so the default of 475 leaves room after the height, while a smaller total gives a message that
  // is too short.
  FrameBuilder b;
  b.u(999, 12).u(subtype, 8).u(0, 12).u(0, 6).u(4, 4).u(0, 4).u(0, 8).u(0, 8);
  b.u(12, 8).u(19, 8).u(23, 8);               // HDOP 1.2, VDOP 1.9, PDOP 2.3
  b.s(0, 15).s(2500, 24).u(0, 12).u(0, 8);    // age 2.5 s
  b.u(345600250, 30).u(2250, 16).u(0, 8);     // 345600.25 s of week 2250
  b.s(163296000, 32).s(-443484000, 32);       // 45.36 N, 123.19 W in 0.001 arc-second
  b.s(height_raw, 20);
  b.seek(total_bits);
  return b.finish();
}

TEST(Rtcm3Own, SolutionMessageFillsTheResultRecordInRadians) {
  Decoder d;
  d.feed(msg999(21, 1234));
  ASSERT_EQ(d.count(MQCODEC_KIND_SOLUTION), 1);
  const ResultRecord r = as<ResultRecord>(d.events.back());
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.week, 2250);
  EXPECT_DOUBLE_EQ(r.tow, 345600.25);
  // The angle is sent as a count of 0.001 arc-second: 163296000 / 3600000 = 45.36 degrees, which
  // the decoder turns into radians.
  EXPECT_NEAR(r.lat, 45.36 * kPi / 180.0, 1e-12);
  EXPECT_NEAR(r.lon, -123.19 * kPi / 180.0, 1e-12);
  // The height field counts 0.1 m, so the raw 1234 reads as 123.4.
  EXPECT_DOUBLE_EQ(r.height, 123.4);
  EXPECT_FLOAT_EQ(r.hdop, 1.2f);
  EXPECT_FLOAT_EQ(r.vdop, 1.9f);
  EXPECT_FLOAT_EQ(r.pdop, 2.3f);
  EXPECT_FLOAT_EQ(r.age, 2.5f);
  // The epoch is also kept in a variable outside the decoder, so it outlives the decoder and
  // carries over from test to test.
  EXPECT_EQ(s_rtcm999_time.week, 2250);
  EXPECT_DOUBLE_EQ(s_rtcm999_time.sow, 345600.25);
}

TEST(Rtcm3Own, SolutionMessageEdgeCases) {
  Decoder d;
  // -524288 is -2^19, the lowest value of the signed 20-bit height field. It marks a missing
  // height and must come out as 0, not as -52428.8.
  d.feed(msg999(21, -524288));
  ASSERT_EQ(d.count(MQCODEC_KIND_SOLUTION), 1);
  EXPECT_EQ(as<ResultRecord>(d.events.back()).height, 0.0);  // height absent
  // The message before this one set the shared epoch. Without clearing it here, the week check
  // below could not tell a sub-type that stores nothing from one that stores the same week.
  s_rtcm999_time = mqcodec_week_time{};
  d.feed(msg999(20, 0));
  EXPECT_EQ(d.events.back().kind, MQCODEC_KIND_OWN999);
  EXPECT_EQ(s_rtcm999_time.week, 0);  // other sub-types store nothing
  d.feed(msg999(21, 0, 300));
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_LENGTH);
}

// ---------------------------------------------------------------- 4011

FrameBuilder msg4011(int prn, int week) {
  // Returns the unfinished builder, so the caller closes the frame with finish(). The two 17-bit
  // times are 30000 and 30001 in units of 8 s, one step apart, so that a mix-up of toe and toc
  // would show.
  FrameBuilder b;
  b.u(4011, 12).u(prn, 6).u(week, 10).u(0, 3).u(1, 1).u(2, 4).s(-100, 14).u(7, 5).u(30000, 17);
  b.s(3, 11).u(9, 5).s(-2000, 22).s(4000, 18).s(-123456, 24).s(1500, 16).s(123456789, 32).s(-90000, 24);
  b.u(12345678, 32).u(2852224512u, 32).s(-1000000000, 32).s(640000000, 32).s(555555555, 32);
  b.s(-1000, 18).s(2000, 18).u(30001, 17).s(-300, 18).s(300, 18).s(-7777, 18).s(-25, 10).u(31, 10);
  return b;
}

TEST(Rtcm3Own, BeidouEphemerisWeeksAndFields) {
  Decoder d;
  // A clock in BeiDou week 2000.
  ClockGuard clock(2020, 1, 1);
  // This assignment replaces the date given to the guard. The message carries only 10 bits of
  // week, so the full week depends on the clock and the test has to pin it.
  fixed_clock() = mqcodec_gpst2utc(mqcodec_bdt2gpst(mqcodec_bdt2time(2000, 300000.0)), 0);
  d.feed(msg4011(11, 10).finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_EPH_BDS), 1);
  const mqcodec_eph &e = d.events.back().eph;
  EXPECT_EQ(e.sys, MQCODEC_SYSID_CMP);
  EXPECT_EQ(e.prn, 11);
  // BeiDou week 0 began in GPS week 1356, so the sent week 10 is stored as 10 + 1356 = 1366.
  EXPECT_EQ(e.week, 1366);
  EXPECT_EQ(e.health, 1);
  EXPECT_EQ(e.ura_index, 2);
  EXPECT_EQ(e.iode, 7);
  EXPECT_EQ(e.iodc, 9);
  EXPECT_DOUBLE_EQ(e.toe_sow, 240000.0);
  // (1366 - 844 ... ) : q = (2000 - 10 - 844) / 1024 = 1, so the times use BeiDou week 2390.
  EXPECT_EQ(e.toe, static_cast<uint32_t>(mqcodec_bdt2gpst(mqcodec_bdt2time(2390, 240000.0)).time));
  EXPECT_EQ(e.toc, static_cast<uint32_t>(mqcodec_bdt2gpst(mqcodec_bdt2time(2390, 240008.0)).time));
  // The message holds the square root of the semi-major axis in steps of 2^-19: 2852224512 /
  // 524288 is about 5440.19, and its square is about 2.96e7 m.
  EXPECT_DOUBLE_EQ(e.a, std::pow(2852224512.0 * std::pow(2.0, -19), 2));
  EXPECT_DOUBLE_EQ(e.af1, -2000 * std::pow(2.0, -50));
  EXPECT_DOUBLE_EQ(e.crc, -7777 * std::pow(2.0, -6));
  // The group delays are sent in 0.1 ns, so the raw -25 becomes -2.5 ns, stored in seconds.
  EXPECT_DOUBLE_EQ(e.tgd[0], -25e-10);
  EXPECT_DOUBLE_EQ(e.tgd[1], 31e-10);
  EXPECT_EQ(e.t_trans, 0u);

  // The frame is complete and only the PRN is out of range, so the error concerns the content and
  // not the length.
  d.feed(msg4011(0, 10).finish());
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_CONTENT);
  FrameBuilder shortb;
  shortb.u(4011, 12).u(11, 6);
  // The seek counts the 24-bit frame header plus 60 bytes of message. The full layout needs 511
  // bits, or 64 bytes, so these 480 bits fall short. The PRN is a valid 11, which leaves the
  // length as the cause of the error.
  shortb.seek(24 + 8 * 60);
  d.feed(shortb.finish());
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_LENGTH);
}

// ---------------------------------------------------------------- 4063

// Sub-type 64 list message with n items of item_bytes, block flags 1 (items with detail).
std::vector<uint8_t> msg4063(int sync, int n, int item_bytes, uint32_t tow = 1000, int announced = -1) {
  FrameBuilder b;
  b.u(4063, 12).u(64, 8).u(1, 1).u(5, 7).u(2, 2).u(101, 7).u(2250 % 1024, 10).u(tow, 20).u(sync, 1).u(0, 6);
  b.u(1, 8).u(2046, 17).s(-1023, 16).u(announced < 0 ? n : announced, 8).u(item_bytes, 6).u(0, 1);
  for (int i = 0; i < n; ++i) {
    // Each item writes 114 bits, then the seek moves to the next item's start. With item_bytes of
    // 20 that is 160 bits on, so the test also proves that the reader steps by the announced size
    // and not by the fields it knows.
    const int start = b.pos();
    b.u(i == 2 ? 9 : 3, 4).u(10 + i, 6).u(33, 6).s(-524287, 20).s(262144, 20).u(1000, 19).u(2000, 19).s(5, 20);
    b.seek(start + std::max(120, 8 * item_bytes));
  }
  return b.finish();
}

TEST(Rtcm3Own, IntegrityListsGatherOverAGroup) {
  ClockGuard clock(2023, 2, 20);
  Decoder d;
  d.feed(msg4063(1, 3, 20));
  // The multiple-message bit is 1 in this first message, so its three items are held back until a
  // message with the bit at 0 closes the group.
  EXPECT_TRUE(d.events.empty());
  d.feed(msg4063(0, 2, 20));
  ASSERT_EQ(d.count(MQCODEC_KIND_VRS_INTEGRITY), 1);
  const std::vector<uint8_t> &blob = d.events.back().blob;
  mqcodec_vrs_integrity v;
  memcpy(&v, blob.data(), sizeof v);
  std::vector<mqcodec_vrs_item> items(MQCODEC_VRS_ITEMS);
  // The blob holds the header record followed by the whole fixed-size item array, so the items
  // start right after sizeof v, however many of them are in use.
  memcpy(items.data(), blob.data() + sizeof v, sizeof(mqcodec_vrs_item) * MQCODEC_VRS_ITEMS);
  EXPECT_EQ(v.subtype, 64);
  EXPECT_EQ(v.head_flag, 1);
  EXPECT_EQ(v.head_value, 5);
  EXPECT_EQ(v.head_code, 2);
  EXPECT_EQ(v.nitem, 5);
  // Both header values are scaled by 1/1023: 2046 gives 2.0 and -1023 gives -1.0.
  EXPECT_DOUBLE_EQ(v.s1, 2.0);
  EXPECT_DOUBLE_EQ(v.s2, -1.0);
  int week = 0;
  EXPECT_DOUBLE_EQ(mqcodec_time2gpst(v.time, &week), 1000.0);
  EXPECT_EQ(week, 2250);
  EXPECT_EQ(items[0].sysbit, MQCODEC_SYS_GAL);
  EXPECT_EQ(items[0].prn, 10);
  EXPECT_EQ(items[2].sysbit, MQCODEC_SYS_GAL);  // code 9 keeps the system of the item before
  EXPECT_EQ(items[3].prn, 10);                   // second message appends after the first three
  EXPECT_EQ(items[0].value, 33);
  // Item values are scaled by 1/524287, where 524287 is 2^19 - 1, so the raw -524287 is exactly
  // -1.
  EXPECT_DOUBLE_EQ(items[0].v[0], -1.0);
  EXPECT_DOUBLE_EQ(items[0].v[1], 262144.0 / 524287.0);
  EXPECT_DOUBLE_EQ(items[0].v[3], 2000.0 / 524287.0);
}

TEST(Rtcm3Own, IntegrityMessagesRefuseWhatTheyCannotHold) {
  ClockGuard clock(2023, 2, 20);
  Decoder d;
  // The announced list would need 40 x 20 = 800 bytes. The message is refused as a whole, and the
  // two items it does carry are not delivered.
  d.feed(msg4063(0, 2, 20, 1000, 40));  // announces 40 items of 20 bytes, carries 2
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_LENGTH);
  FrameBuilder sub0;
  // Sub-type 0 has just the 10 bits of head fields after the sub-type and no item list, yet it is
  // a complete message and is delivered.
  sub0.u(4063, 12).u(0, 8).u(1, 1).u(99, 7).u(3, 2);
  d.feed(sub0.finish());
  EXPECT_EQ(d.events.back().kind, MQCODEC_KIND_VRS_INTEGRITY);
  FrameBuilder other;
  other.u(4063, 12).u(5, 8).u(0, 10);
  d.feed(other.finish());
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_UNKNOWN_MSG);
  // More than the record holds: 200 brief items; 186 are kept.
  FrameBuilder many;
  many.u(4063, 12).u(64, 8).u(0, 10).u(101, 7).u(2250 % 1024, 10).u(7, 20).u(0, 1).u(0, 6);
  // Block flag 0 means items without detail: 4 + 6 + 6 bits, exactly the 2 bytes announced as the
  // item size.
  many.u(0, 8).u(0, 17).s(0, 16).u(200, 8).u(2, 6).u(0, 1);
  for (int i = 0; i < 200; ++i) many.u(0, 4).u(1 + i % 32, 6).u(0, 6);
  d.feed(many.finish());
  ASSERT_EQ(d.events.back().kind, MQCODEC_KIND_VRS_INTEGRITY);
  mqcodec_vrs_integrity v;
  memcpy(&v, d.events.back().blob.data(), sizeof v);
  // The 14 items beyond the array's end are dropped and the message still counts as good, unlike a
  // list that runs past its own message.
  EXPECT_EQ(v.nitem, MQCODEC_VRS_ITEMS);
}

// ---------------------------------------------------------------- bias messages

std::vector<uint8_t> bias_msg(int type, int sync, const std::vector<std::array<int, 3>> &sats, uint32_t tow = 20000) {
  // Each entry of sats is a satellite id and two raw values in thousandths. The header is 67 bits
  // long, and each satellite block announces two values of kinds 0 and 1, 15 bits each.
  FrameBuilder b;
  b.u(type, 12).u(tow, 20).u(6, 4).u(sync, 1).u(0, 4).u(0, 16).u(0, 4).u(sats.size(), 6);
  for (const auto &s : sats) b.u(s[0], 6).u(2, 5).u(0, 5).s(s[1], 15).u(1, 5).s(s[2], 15);
  return b.finish();
}

TEST(Rtcm3Own, BiasValidityBoundsDifferByMessage) {
  ClockGuard clock(2023, 2, 20);
  Decoder d;
  // PRN 5 sends 0.600, beyond the bound of this message, and -0.123, within it. The value out of
  // bounds is still stored, with its valid flag at 0.
  d.feed(bias_msg(1069, 0, {{5, 600, -123}, {40, 1, 1}}));
  // The same 0.600 is valid here, while -2.001 is not, so this message has the wider bound.
  d.feed(bias_msg(1266, 0, {{5, 600, -2001}}));
  d.feed(bias_msg(1264, 0, {{12, -500, 500}}));
  ASSERT_EQ(d.count(MQCODEC_KIND_BIAS), 3);
  const mqcodec_fcb a = as<mqcodec_fcb>(d.events[0]);
  EXPECT_DOUBLE_EQ(a.value1[4], 0.6);
  EXPECT_DOUBLE_EQ(a.value2[4], -0.123);
  EXPECT_EQ(a.valid1[4], 0);
  EXPECT_EQ(a.valid2[4], 1);
  EXPECT_EQ(a.week, 2250);
  EXPECT_DOUBLE_EQ(a.sow, 20000.0);
  const mqcodec_fcb b = as<mqcodec_fcb>(d.events[1]);
  EXPECT_EQ(b.valid1[4], 1);
  EXPECT_EQ(b.valid2[4], 0);
  const mqcodec_fcb c = as<mqcodec_fcb>(d.events[2]);
  // Satellite numbers start at 1 and the record's arrays at 0, hence the minus one.
  const int gal12 = mqcodec_satno(MQCODEC_SYS_GAL, 12) - 1;
  EXPECT_EQ(c.valid1[gal12], 1);
  EXPECT_EQ(c.valid2[gal12], 1);
}

// Results of a frame fed byte by byte into a bare reader state (no record is delivered here).
std::vector<int> input_results(const std::vector<uint8_t> &frame) {
  mqcodec_rtcmstruct st;
  std::vector<int> out;
  if (mqcodec_rtcmstruct_initial(&st, 1) != 0) return out;
  for (uint8_t b : frame) {
    const int r = mqcodec_input_rtcm3(&st, b);
    // A result of 0 means that the byte completed nothing to report, so the list keeps just the
    // kinds and error codes.
    if (r != 0) out.push_back(r);
  }
  mqcodec_rtcmstruct_free(&st);
  return out;
}

// 1070 and 1267 carry the header only; the object delivers their kind only when a navigation
// record exists, so they are checked on the reader itself.
TEST(Rtcm3Own, HeaderOnlyMessages) {
  ClockGuard clock(2023, 2, 20);
  FrameBuilder b;
  // The epoch has 17 bits in these two messages, against 20 in the other bias messages, which
  // moves every later field by 3 bits.
  b.u(1070, 12).u(3600, 17).u(0, 4).u(0, 1).u(0, 4).u(0, 16).u(0, 4).u(0, 6);
  EXPECT_EQ(input_results(b.finish()), std::vector<int>{MQCODEC_KIND_NAVSLOT_OWN});
  FrameBuilder group;
  group.u(1267, 12).u(3600, 17).u(0, 4).u(1, 1).u(0, 4).u(0, 16).u(0, 4).u(0, 6);
  // With the multiple-message bit set the reader waits for the rest of the group, so no result
  // appears, not even an error.
  EXPECT_TRUE(input_results(group.finish()).empty());
  FrameBuilder cut;
  cut.u(1267, 12).u(3600, 17);
  // A header cut short is reported here as an unknown message, not as a length error.
  EXPECT_EQ(input_results(cut.finish()), std::vector<int>{MQCODEC_ERR_UNKNOWN_MSG});
}

// The bias writer: header to bit 91, then a 41-bit block per GPS satellite with both values
// valid (PRN 6, count 5, kind 5, value 10 signed, kind 5, value 10 signed, values x 1000 cut
// toward zero); two satellites end at 91 + 2 x 41 = 173. Bits read back one field at a time.
TEST(Rtcm3Own, BiasWriterBlocks) {
  ClockGuard clock(2023, 2, 20);
  mqcodec_rtcmstruct st;
  ASSERT_EQ(mqcodec_rtcmstruct_initial(&st, 1), 0);
  ASSERT_EQ(mqcodec_rtcm_dynamic_malloc(&st, MQCODEC_KIND_BIAS), 0);
  // The record belongs to the state, which made it in the call above. The pointer is valid until
  // the state is freed at the end of the test.
  auto *rec = reinterpret_cast<mqcodec_fcb *>(st.bias);
  rec->sow = 20000.4;
  const int sats[4] = {3, 17, 20, 25};
  const double v1[4] = {0.1239, -0.4567, 0.3, 0.2};
  const double v2[4] = {-0.2, 0.25, 0.9, 1.5};
  for (int i = 0; i < 4; ++i) {
    rec->value1[sats[i] - 1] = v1[i];
    rec->value2[sats[i] - 1] = v2[i];
    rec->valid1[sats[i] - 1] = 1;
    rec->valid2[sats[i] - 1] = i != 2;  // the third has one invalid value: not sent
  }
  // The fourth has a valid 1.5 (a record of the wider-bound messages): 1500 does not fit the
  // 10-bit field (-512..511) and would go out as 1500 - 2048 = -548; it is not sent.
  EXPECT_EQ(encode_fcb(&st, 0, 0), 0);
  ASSERT_EQ(encode_fcb(&st, 1, 0), 1);
  EXPECT_EQ(st.nbit, 173);
  const uint8_t *w = st.wbuff;
  EXPECT_EQ(mqcodec_getbitu(w, 24, 12), 1069u);
  EXPECT_EQ(mqcodec_getbitu(w, 36, 20), 20000u);
  EXPECT_EQ(mqcodec_getbitu(w, 56, 4), 6u);   // 60 s
  // The satellite count sits 61 bits behind the 24-bit frame header. It must count the blocks
  // really written, 2, and not the four satellites in the record.
  EXPECT_EQ(mqcodec_getbitu(w, 85, 6), 2u);   // satellites
  struct Want {
    int prn, v1, v2;
  } const want[2] = {{3, 123, -200}, {17, -456, 250}};
  for (int k = 0; k < 2; ++k) {
    // The offsets below follow the block's field widths: 6 + 5 + 5 + 10 + 5 + 10 = 41. For the
    // first value, 0.1239 x 1000 = 123.9 is cut to 123, and -456.7 becomes -456.
    const int at = 91 + 41 * k;
    EXPECT_EQ(mqcodec_getbitu(w, at, 6), static_cast<uint32_t>(want[k].prn));
    EXPECT_EQ(mqcodec_getbitu(w, at + 6, 5), 2u);
    EXPECT_EQ(mqcodec_getbitu(w, at + 11, 5), 0u);
    EXPECT_EQ(mqcodec_getbits(w, at + 16, 10), want[k].v1);
    EXPECT_EQ(mqcodec_getbitu(w, at + 26, 5), 1u);
    EXPECT_EQ(mqcodec_getbits(w, at + 31, 10), want[k].v2);
  }
  // The function returns the bit position behind the header: 24 + 67 = 91 for the plain header and
  // 92 with the extra bit. The 0 in the next check means that no header was made.
  EXPECT_EQ(encode_fcb_head(MQCODEC_SYS_GPS, &st, 1, 2, 0, 0, 0, 0, 60.0, 0), 92);  // datum bit
  EXPECT_EQ(encode_fcb_head(MQCODEC_SYS_GAL, &st, 2, 2, 0, 0, 0, 0, 60.0, 0), 0);
  mqcodec_rtcmstruct_free(&st);
}

// ---------------------------------------------------------------- ionosphere model

std::vector<uint8_t> msg1270(int m, int k, int carried) {
  FrameBuilder b;
  // The last two fields, m and k, fix how many coefficients must follow: (m + 1) x (k + 1), so 25
  // for 4 and 4, and 1 for 0 and 0. The carried count is separate so that a test can make them
  // disagree.
  b.u(1270, 12).u(202, 11).u(86400, 20).s(-12345, 19).s(54321, 20).u(m, 3).u(k, 3);
  for (int i = 0; i < carried; ++i) b.s(i * 1000 - 7, 30);
  return b.finish();
}

TEST(Rtcm3Own, IonosphereModelCoefficients) {
  Decoder d;
  d.feed(msg1270(4, 4, 25));
  ASSERT_EQ(d.count(MQCODEC_KIND_IONO), 1);
  const mqcodec_iono_model m = as<mqcodec_iono_model>(d.events.back());
  int week = 0;
  EXPECT_DOUBLE_EQ(mqcodec_time2gpst(m.time, &week), 86400.0);
  EXPECT_EQ(week, 2250);
  EXPECT_DOUBLE_EQ(m.a, -0.12345);
  EXPECT_DOUBLE_EQ(m.b, 0.54321);
  EXPECT_EQ(m.m, 4);
  EXPECT_EQ(m.k, 4);
  EXPECT_DOUBLE_EQ(m.coef[0], -7e-5);
  // Coefficients are in steps of 1e-5: the last raw value is 24 x 1000 - 7 = 23993.
  EXPECT_DOUBLE_EQ(m.coef[24], 23993e-5);
  // All 6 x 5 = 30 coefficients are present, so this refusal comes from the order 5 itself and not
  // from a lack of data.
  d.feed(msg1270(5, 4, 30));
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_UNKNOWN_MSG);
  d.feed(msg1270(4, 4, 10));
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_LENGTH);
}

std::vector<uint8_t> sat_values(int type, uint32_t tow, int sync, const std::vector<std::pair<int, int>> &v) {
  FrameBuilder b;
  b.u(type, 12).u(tow, 20).u(sync, 1);
  for (const auto &[id, val] : v) b.u(id, 8).s(val, 19);
  // A satellite id of 0 ends the list, as the message has no count field.
  b.u(0, 8);
  return b.finish();
}

TEST(Rtcm3Own, PerSatelliteValuesJoinTheModelOfTheirEpoch) {
  Decoder d;
  d.feed(msg1270(0, 0, 1));
  ASSERT_EQ(d.count(MQCODEC_KIND_IONO), 1);
  // The record is cleared after each delivery: rebuild its epoch through a group.
  d.feed(sat_values(1271, 86400, 1, {{3, 1234}}));
  // The epoch equals that of the message before, so both add to one record. Ids of 1271 are GPS
  // PRNs and those of 1272 GLONASS numbers, with values in steps of 0.01.
  d.feed(sat_values(1272, 86400, 0, {{5, -77}, {40, 5}}));
  ASSERT_EQ(d.count(MQCODEC_KIND_OWN_VALUE), 1);
  const mqcodec_iono_model a = as<mqcodec_iono_model>(d.events.back());
  EXPECT_FLOAT_EQ(static_cast<float>(a.sat[mqcodec_satno(MQCODEC_SYS_GPS, 3) - 1]), 12.34f);
  EXPECT_FLOAT_EQ(static_cast<float>(a.sat[mqcodec_satno(MQCODEC_SYS_GLO, 5) - 1]), -0.77f);
  // A later epoch clears what an unfinished group gathered.
  d.feed(sat_values(1271, 86400, 1, {{3, 1234}}));
  d.feed(sat_values(1271, 86401, 0, {{4, 100}}));
  const mqcodec_iono_model b = as<mqcodec_iono_model>(d.events.back());
  // Satellite 3 came with epoch 86400. Had it survived into the record of 86401, its value would
  // be given out under the wrong time.
  EXPECT_EQ(b.sat[2], 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(b.sat[3]), 1.0f);
  int week = 0;
  EXPECT_DOUBLE_EQ(mqcodec_time2gpst(b.time, &week), 86401.0);
}

TEST(Rtcm3Own, AlternateIonosphereLayout) {
  mqcodec_rtcmstruct st;
  ASSERT_EQ(mqcodec_rtcmstruct_initial(&st, 1), 0);
  EXPECT_EQ(decode_IonModelPara(&st), MQCODEC_ERR_UNKNOWN_MSG);  // no model record yet
  ASSERT_EQ(mqcodec_rtcm_dynamic_malloc(&st, MQCODEC_KIND_IONO), 0);
  FrameBuilder b;
  // This layout shares the number 1270 but has no m and k, and always 25 coefficients of 16 bits.
  // Frames fed to the decoder are read in the other layout, so the test fills the buffer and calls
  // the function directly.
  b.u(1270, 12).u(1000, 11).u(3600, 20).s(-5, 15).s(7, 16);
  for (int i = 0; i < 25; ++i) b.s(i - 12, 16);
  const std::vector<uint8_t> f = b.finish();
  memcpy(st.buff, f.data(), f.size());
  // The state's length covers the frame header and the message but not the 3 bytes of checksum at
  // the end.
  st.len = static_cast<int32_t>(f.size()) - 3;
  ASSERT_EQ(decode_IonModelPara(&st), MQCODEC_KIND_IONO);
  const auto *m = reinterpret_cast<const mqcodec_iono_model *>(st.iono);
  EXPECT_DOUBLE_EQ(m->a, -5e-4);
  EXPECT_DOUBLE_EQ(m->b, 7e-4);
  EXPECT_DOUBLE_EQ(m->coef[0], -0.012);
  EXPECT_DOUBLE_EQ(m->coef[24], 0.012);
  // Header, leading fields and coefficients need 498 bits, or 63 bytes, so 40 bytes end amid the
  // coefficients.
  st.len = 40;
  EXPECT_EQ(decode_IonModelPara(&st), MQCODEC_ERR_LENGTH);
  mqcodec_rtcmstruct_free(&st);
}

// ---------------------------------------------------------------- own corrections

TEST(Rtcm3Own, CorrectionHeaderAndBlocks) {
  Decoder d;
  FrameBuilder h;
  h.u(1370, 12).u(202, 11).u(7200, 20).s(-11111, 19).s(22222, 20).s(-333, 20).u(1, 1);
  // These three values are present because the flag before them is 1; the 1375 message below sends
  // 0 and goes straight on to its blocks.
  h.s(100, 22).s(-200, 22).s(300, 22);
  d.feed(h.finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_OWN1370), 1);
  const mqcodec_own_corr c = as<mqcodec_own_corr>(d.events.back());
  EXPECT_DOUBLE_EQ(c.c1, -0.11111);
  EXPECT_DOUBLE_EQ(c.c2, 0.22222);
  // This third value has steps of 0.01, while the two before it and the tail use 1e-5.
  EXPECT_DOUBLE_EQ(c.c3, -3.33);
  EXPECT_EQ(c.tail_flag, 1);
  EXPECT_DOUBLE_EQ(c.tail[2], 0.003);

  FrameBuilder b;
  b.u(1375, 12).u(202, 11).u(7200, 20).s(1, 19).s(2, 20).u(0, 1);
  for (int id : {40, 7}) {  // 40 is no GPS PRN: its block is passed over whole
    // A block takes 8 + 1 + 9 x 22 + 5 = 212 bits. If the reader skipped anything less for id 40,
    // the block of PRN 7 would be read from the wrong bit.
    b.u(id, 8).u(1, 1);
    for (int j = 1; j <= 9; ++j) b.s(j * 10, 22);
    b.u(0b10100, 5);
  }
  d.feed(b.finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_OWN_BLOCK), 1);
  const mqcodec_own_corr o = as<mqcodec_own_corr>(d.events.back());
  const mqcodec_own_sat &e = o.sat[6];
  EXPECT_EQ(e.prn, 7);
  EXPECT_EQ(e.sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(e.flag, 1);
  EXPECT_EQ(e.count, 8);
  const double want[9] = {10, 20, 30, 40, 50, 60, 90, 70, 80};  // values 7, 8, 9 in slots 8, 9, 7
  for (int j = 0; j < 9; ++j) EXPECT_DOUBLE_EQ(e.value[j], want[j] * 1e-5) << j;
  // A mark bit of 1 is stored as -1 and a bit of 0 as 0, so 10100 sets the first and third.
  const double marks[5] = {-1, 0, -1, 0, 0};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(e.mark[j], marks[j]) << j;

  FrameBuilder cut;
  cut.u(1370, 12).u(202, 11).u(7200, 20);
  d.feed(cut.finish());
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_LENGTH);
}

// A standard 1264 (SSR ionosphere) read as this library's bias message stays inside its bytes.
TEST(Rtcm3Own, StandardMessageUnderAnOwnNumberIsReadSafely) {
  ClockGuard clock(2023, 6, 1);
  Decoder d;
  // The capture holds real messages of other kinds too, so the count of one checks that just the
  // 1264 comes out as a bias record.
  d.feed(read_file(data_path("pygpsdata-1240-1264.log")));
  EXPECT_EQ(d.count(MQCODEC_KIND_BIAS), 1);
}

}  // namespace
