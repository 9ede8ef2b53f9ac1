// vktoem reader: RANGE and RANGECMP frames built from the public OEM4 layouts decode to the
// values they were built from; lock-time and half-cycle rules; the other logs' bodies.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/novatel.h"
#include "codec/binary/novatel/novatel_test_util.h"
#include "codec/codec_alloc_counter.h"
#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

using namespace novtest;

namespace {

constexpr uint16_t kWeek = 2300;
// System numbers as they go into the tracking word through trk. They are a different numbering
// from the ids the decoder stores in sat[].sys, so an expectation on a decoded satellite must not
// use them directly.
constexpr int kGps = 0, kGlo = 1, kSbs = 2, kGal = 3, kBds = 4, kQzs = 5;
constexpr double kC = 299792458.0;

// An empty result list becomes 0, because back() on an empty vector is undefined behaviour.
int32_t last(const std::vector<int32_t> &r) { return r.empty() ? 0 : r.back(); }

// Takes the last result of the feed as the frame's outcome. The reader's state stays in st between
// calls, so a second decode on the same st sees the lock times and records left by the first.
int32_t decode(RawState &st, const std::vector<uint8_t> &frame) {
  return last(feed(mqcodec_input_vktoem, &st.s, frame));
}

// Linear search over the nsat filled entries. The pointer returned points into obs itself, and
// nullptr means the satellite was not stored, so callers assert on it before reading signals.
const gnss_obs_per_sat *find(const nvxlib_gnss_obs *obs, int sysid, int prn) {
  for (int i = 0; i < obs->nsat; ++i)
    if (obs->sat[i].sys == sysid && obs->sat[i].prn == prn) return &obs->sat[i];
  return nullptr;
}

// Turns a code's text into its number so that expectations stay readable; the second output of the
// conversion is not needed here and is dropped.
int code(const char *text) {
  int f = 0;
  return mqcodec_obs2code(text, &f);
}

TEST(VktoemRange, FullListDecodesToTheBuiltValues) {
  RawState st(MQCODEC_FMT_VKTOEM);
  // Eleven rows go in and five satellites come out: the two GPS 5 rows merge into one entry with
  // two signals, four further rows give one satellite each, and the last five rows are skipped
  // without failing the frame.
  const std::vector<Range> rs = {
      {5, 0, 21000000.123, -110355000.25, -1234.5f, 45.25f, 100.0f, trk(kGps, 0)},
      {5, 0, 21000005.5, -85990000.5, -962.0f, 38.0f, 90.0f, trk(kGps, 5)},
      {42, 7 + 1, 20100000.0, -107500000.0, 300.0f, 70.0f, 50.0f, trk(kGlo, 0)},  // slot 5, channel 1
      {11, 0, 23000000.0, -120860000.0, 10.0f, 40.0f, 20.0f, trk(kGal, 1)},
      {20, 0, 36000000.0, -187460000.0, 1.0f, 35.0f, 5.0f, trk(kBds, 0, true, true, false)},  // code unlocked
      {3, 0, 22000000.0, -115600000.0, 2.0f, 30.0f, 5.0f, trk(kGps, 14, false)},  // phase unlocked
      {37, 7, 20000000.0, -1.0, 0, 30, 1, trk(kGlo, 0)},   // GLONASS field 37: no slot 0
      {65, 7, 20000000.0, -1.0, 0, 30, 1, trk(kGlo, 0)},   // 65: beyond the slots
      {193, 0, 20000000.0, -1.0, 0, 30, 1, trk(kQzs, 0)},  // QZSS is not taken
      {133, 0, 20000000.0, -1.0, 0, 30, 1, trk(kSbs, 0)},  // nor SBAS
      {7, 0, 20000000.0, -1.0, 0, 30, 1, trk(kGps, 3)},    // unknown signal type
  };
  // The header time is in milliseconds: 345600000 is 345600 s, exactly four days into the week.
  ASSERT_EQ(decode(st, long_frame(43, range_body(rs), kWeek, 345600000)), MQCODEC_KIND_OBS);
  const nvxlib_gnss_obs *obs = st.s.obs;
  EXPECT_EQ(obs->time.time, 315964800 + kWeek * 604800 + 345600);
  EXPECT_EQ(obs->nsat, 5);
  const gnss_obs_per_sat *g5 = find(obs, MQCODEC_SYSID_GPS, 5);
  ASSERT_NE(g5, nullptr);
  EXPECT_DOUBLE_EQ(g5->sig[0].pr, 21000000.123);
  // The phase is the negated ADR of the row, so -110355000.25 comes back positive.
  EXPECT_DOUBLE_EQ(g5->sig[0].cp, 110355000.25);
  EXPECT_DOUBLE_EQ(g5->sig[0].dop, -1234.5);
  EXPECT_EQ(g5->sig[0].snr, 181);  // round(4 x 45.25)
  EXPECT_EQ(g5->sig[0].code, code("1C"));
  EXPECT_EQ(g5->sig[0].lli, 0);
  EXPECT_EQ(g5->sig[1].code, code("2P"));
  EXPECT_DOUBLE_EQ(g5->sig[1].cp, 85990000.5);
  const gnss_obs_per_sat *r5 = find(obs, MQCODEC_SYSID_GLO, 5);
  ASSERT_NE(r5, nullptr);
  EXPECT_EQ(r5->sig[0].snr, 255);  // 70 dB-Hz saturates
  // GLONASS number 42 less 37 is slot 5, kept at index 4. The frequency field is stored with an
  // offset of 7, so 8 in the row means channel 1. The range list thus also teaches the state its
  // slot-to-channel table.
  EXPECT_EQ(st.s.glo_slots[4].sat, mqcodec_satno(MQCODEC_SYS_GLO, 5));
  EXPECT_EQ(st.s.glo_slots[4].channel, 1);
  const gnss_obs_per_sat *e11 = find(obs, MQCODEC_SYSID_GAL, 11);
  ASSERT_NE(e11, nullptr);
  EXPECT_EQ(e11->sig[0].code, code("1B"));
  const gnss_obs_per_sat *c20 = find(obs, MQCODEC_SYSID_CMP, 20);
  ASSERT_NE(c20, nullptr);
  // Losing code lock clears the pseudorange alone; the phase of the same signal survives.
  EXPECT_EQ(c20->sig[0].pr, 0.0);
  EXPECT_NE(c20->sig[0].cp, 0.0);
  const gnss_obs_per_sat *g3 = find(obs, MQCODEC_SYSID_GPS, 3);
  ASSERT_NE(g3, nullptr);
  EXPECT_EQ(g3->sig[4].code, code("5Q"));
  // Losing phase lock clears the Doppler as well as the phase, although the row carried 2.0, while
  // the pseudorange is kept.
  EXPECT_EQ(g3->sig[4].cp, 0.0);
  EXPECT_EQ(g3->sig[4].dop, 0.0);
  EXPECT_NE(g3->sig[4].pr, 0.0);
}

TEST(VktoemRange, EmptyListAndBounds) {
  RawState st(MQCODEC_FMT_VKTOEM);
  // A count of zero is still a valid epoch: it yields an observation result with a time and no
  // satellites, not an error.
  ASSERT_EQ(decode(st, long_frame(43, range_body({}), kWeek, 1000)), MQCODEC_KIND_OBS);
  EXPECT_EQ(st.s.obs->nsat, 0);
  EXPECT_EQ(st.s.obs->time.time, 315964800 + kWeek * 604800 + 1);
  std::vector<uint8_t> b = range_body({});
  put<uint32_t>(b, 0, 187);  // beyond the epoch's capacity
  // The body is stretched to 8232 bytes to agree with the count of 187, so the rejection comes
  // from the capacity limit and not from a short body.
  b.resize(4 + 44 * 187);
  EXPECT_EQ(decode(st, long_frame(43, b, kWeek, 1000)), MQCODEC_ERR_LENGTH);
  std::vector<uint8_t> shortb = range_body({{5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 0)}});
  // One byte less than the single counted row needs is enough to refuse the message.
  shortb.resize(shortb.size() - 1);
  EXPECT_EQ(decode(st, long_frame(43, shortb, kWeek, 1000)), MQCODEC_ERR_LENGTH);
  // Other formats through the same reader take no GLONASS or BeiDou.
  RawState oem(MQCODEC_FMT_OEM4);
  oem.s.format = MQCODEC_FMT_ZELT;
  // The GLONASS row is dropped, yet the frame still reports an epoch, now with no satellites.
  ASSERT_EQ(last(feed(mqcodec_input_vktoem, &oem.s, long_frame(43, range_body({{42, 8, 2e7, -1e8, 0, 40, 1, trk(kGlo, 0)}}), kWeek, 1000))), 101);
  EXPECT_EQ(oem.s.obs->nsat, 0);
}

TEST(VktoemRange, LockTimeAndHalfCycleSetLossOfLock) {
  struct Case {
    float lock2;
    bool half2;
    int lli;
  };
  // First message: lock 12 s; second 1 s later.
  const Case cases[] = {{10.0f, false, 1}, {13.5f, false, 0}, {13.5f, true, 1}, {12.9f, false, 1}, {12.96f, false, 0}};
  for (const Case &c : cases) {
    // A new state per case keeps the remembered lock time at 12 s; a shared one would carry over
    // the previous case's second message.
    RawState st(MQCODEC_FMT_VKTOEM);
    decode(st, long_frame(43, range_body({{5, 0, 2e7, -1e8, 0, 40, 12.0f, trk(kGps, 0)}}), kWeek, 1000));
    EXPECT_EQ(st.s.obs->sat[0].sig[0].lli, 0);  // first message: no slip
    decode(st, long_frame(43, range_body({{5, 0, 2e7, -1e8, 0, 40, c.lock2, trk(kGps, 0, true, true, true, c.half2)}}), kWeek, 2000));
    EXPECT_EQ(st.s.obs->sat[0].sig[0].lli, c.lli) << c.lock2 << " " << c.half2;
  }
}

// Wavelengths of the compressed list's unwrapping: the codec's own tables and the GLONASS
// channel-0 values when no channel is known.
double lam(int sys, const char *obs) {
  // The band is the first character of the observation code. Values not tested for fall through to
  // the last frequency of the system, so a new signal in the table below needs its band checked
  // here.
  if (sys == kGlo) return obs[0] == '1' ? kC / 1602e6 : kC / 1246e6;
  if (sys == kGal) return obs[0] == '1' ? kC / 1575.42e6 : obs[0] == '5' ? kC / 1176.45e6 : kC / 1207.14e6;
  if (sys == kBds) return kC / 1561.098e6;
  return obs[0] == '1' ? kC / 1575.42e6 : obs[0] == '2' ? kC / 1227.60e6 : kC / 1176.45e6;
}

TEST(VktoemRangeCmp, CompressedListDecodesAndUnwrapsThePhase) {
  // Pins the two GLONASS quotients that lam uses to literal values.
  EXPECT_DOUBLE_EQ(kC / 1602e6, 0.18713636579275905);
  EXPECT_DOUBLE_EQ(kC / 1246e6, 0.2406038988764045);
  // type is the signal type put into the tracking word and obs the code it has to decode to; pr
  // and cp are the full range and phase expected back.
  struct Sig {
    int sys, type, prn;
    const char *obs;
    double pr, cp;
  };
  // Phases far beyond the 2^23-cycle roll-over of the packed field, one of them below the
  // range's own cycle count by more than half a roll-over in the other direction.
  const Sig sigs[] = {
      {kGps, 0, 5, "1C", 21000000.5, 110355045.25},
      {kGps, 17, 5, "2X", 21000000.5, 85990012.5},
      {kGlo, 0, 42, "1C", 20100000.0, 107410000.75},
      {kGlo, 1, 42, "2C", 20100000.0, 83540012.0},
      {kGal, 12, 11, "5Q", 23000000.0, 90300041.5},   // E5a
      {kGal, 17, 11, "7Q", 23000000.0, 92460007.25},  // E5b
      {kBds, 0, 20, "1I", 36000000.0, 187450020.0},
  };
  std::vector<RangeCmp> rs;
  for (const Sig &s : sigs) {
    // The receiver's ADR is minus the phase, kept modulo 2^23 cycles.
    const double adr = -s.cp;
    // Adding 0.5 before floor rounds to the nearest roll-over, so the result lies from -4194304 up
    // to but not including 4194304. For the first signal, -110355045.25 is about -13.16
    // roll-overs; taking off -13 of them leaves -1303141.25. The range of 21000000.5 m is about
    // 110355747 cycles, some 702 from the true phase, which is close enough to tell that 13 were
    // removed.
    const double wrapped = adr - 8388608.0 * floor(adr / 8388608.0 + 0.5);
    rs.push_back({trk(s.sys, s.type), -1000.5, s.pr, wrapped, s.prn, 33.0, 41});
  }
  RawState st(MQCODEC_FMT_VKTOEM);
  ASSERT_EQ(decode(st, long_frame(140, rangecmp_body(rs), kWeek, 1000)), MQCODEC_KIND_OBS);
  const nvxlib_gnss_obs *obs = st.s.obs;
  // Seven signals on four satellites: GPS, GLONASS and Galileo contribute two each and BeiDou one.
  ASSERT_EQ(obs->nsat, 4);
  for (const Sig &s : sigs) {
    // Maps the tracking word's system number to the id that find compares: 0 to 1, 1 to 3, 3 to 4
    // and 4 to 6.
    const int sysid = s.sys == kGps ? 1 : s.sys == kGlo ? 3 : s.sys == kGal ? 4 : 6;
    const int prn = s.sys == kGlo ? s.prn - 37 : s.prn;
    const gnss_obs_per_sat *e = find(obs, sysid, prn);
    ASSERT_NE(e, nullptr) << s.obs;
    const gnss_obs_per_sig *g = nullptr;
    // The signal is looked up by its code, not by a fixed position, and g stays null when none of
    // the eight positions holds it.
    for (int k = 0; k < 8; ++k)
      if (e->sig[k].code == code(s.obs)) g = &e->sig[k];
    ASSERT_NE(g, nullptr) << s.obs;
    // The compressed fields hold range and phase in fixed steps, so the match is asked to within
    // 1/128 m and 1/256 cycle rather than exactly.
    EXPECT_NEAR(g->pr, s.pr, 1.0 / 128) << s.obs;
    EXPECT_NEAR(g->cp, s.cp, 1.0 / 256) << s.obs;
    EXPECT_FLOAT_EQ(static_cast<float>(g->dop), -1000.5f);
    EXPECT_EQ(g->snr, 164);  // 4 x 41
    EXPECT_EQ(g->lock, 33u);
    // The phase is consistent with the range at the signal's own wavelength.
    EXPECT_LT(fabs(g->cp - s.pr / lam(s.sys, s.obs)), 4194304.0) << s.obs;
  }
}

TEST(VktoemRangeCmp, SaturatedLockTimeAndParity) {
  RawState st(MQCODEC_FMT_VKTOEM);
  // The parity flag is passed as trk's fourth argument, after phase lock, so a frame can have
  // unknown parity while its phase is still locked.
  auto frame = [](double lock, bool parity, uint32_t ms, int sys = kGps, int prn = 5) {
    return long_frame(140, rangecmp_body({{trk(sys, 0, true, parity), 0, 2e7, 1000.0, prn, lock, 40}}), kWeek, ms);
  };
  // 65535.96875 s is 2^21 - 1 steps of 1/32 s, the ceiling of the lock field. By the ordinary rule
  // a lock that fails to grow over 100 s is a slip; at the ceiling it cannot grow, so no flag may
  // be raised.
  decode(st, frame(65535.96875, true, 1000));
  decode(st, frame(65535.96875, true, 101000));  // 100 s later, the lock time stands still
  EXPECT_EQ(st.s.obs->sat[0].sig[0].lli, 0);
  decode(st, frame(65535.96875, false, 102000));
  // Equality with the half-cycle flag alone shows that unknown parity keeps a GPS signal, marks it
  // and adds no slip.
  EXPECT_EQ(st.s.obs->sat[0].sig[0].lli, MQCODEC_LLI_HALFCYC);
  decode(st, frame(10.0, false, 103000, kGlo, 42));  // GLONASS with unknown parity is skipped
  EXPECT_EQ(st.s.obs->nsat, 0);
}

// ---------------------------------------------------------------------------------------------
// Other logs.

std::vector<uint8_t> gps_eph_body(uint32_t prn, uint32_t week, double toe, double ura) {
  std::vector<uint8_t> b(224, 0);
  put<uint32_t>(b, 0, prn);
  put<uint32_t>(b, 12, 0);
  // Differs from the 0 written at offset 12 so that a reader taking this word for iode would miss
  // the expected 0.
  put<uint32_t>(b, 16, 77);
  put<uint32_t>(b, 24, week);
  put<double>(b, 32, toe);
  put<double>(b, 40, 26560000.0);
  put<double>(b, 64, 0.01);
  put<uint32_t>(b, 160, 300);
  // The fraction gives the truncation of toc something to cut off.
  put<double>(b, 164, toe + 0.75);
  put<double>(b, 180, 1e-5);
  put<double>(b, 216, ura);
  return b;
}

TEST(VktoemLogs, GpsEphemerisWeekRule) {
  struct Case {
    uint32_t week;
    uint16_t header;
    int expect;
  };
  // 2748 - 700 is 2048, two whole cycles of 1024 weeks, so the header week wins. 2750 - 1724 is
  // 1026, not a multiple, so the message's own week stays. With equal weeks the difference is zero
  // and nothing changes.
  for (const Case &c : {Case{700, 2748, 2748}, Case{1724, 2750, 1724}, Case{2300, 2300, 2300}}) {
    RawState st(MQCODEC_FMT_VKTOEM);
    ASSERT_EQ(decode(st, long_frame(7, gps_eph_body(9, c.week, 7200.0, 5.0), c.header, 1000)), 102);
    const auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 102));
    EXPECT_EQ(e->week, c.expect);
    EXPECT_EQ(e->prn, 9);
    EXPECT_EQ(e->iode, 0);
    EXPECT_EQ(e->iodc, 300);
    EXPECT_EQ(e->ura_index, 3);  // 5 m: first URA value not below it is 6.85
    EXPECT_EQ(e->toe, static_cast<uint32_t>(315964800 + c.expect * 604800 + 7200));
    EXPECT_EQ(e->toc, e->toe);  // toc truncated to whole seconds
    EXPECT_DOUBLE_EQ(e->a, 26560000.0);
  }
  RawState st(MQCODEC_FMT_VKTOEM);
  // PRN 40 is refused for its content although the body is complete; the body of 223 bytes further
  // down is refused for its length.
  EXPECT_EQ(decode(st, long_frame(7, gps_eph_body(40, 2300, 0, 1), kWeek, 0)), MQCODEC_ERR_CONTENT);
  std::vector<uint8_t> b = gps_eph_body(1, 2300, 0, 1);
  b.resize(223);
  EXPECT_EQ(decode(st, long_frame(7, b, kWeek, 0)), MQCODEC_ERR_LENGTH);
}

// The week rule on any 32-bit week word: the header week is taken when it lies a positive whole
// multiple of 1024 weeks ahead, however far (words near -2^31 overflowed a 32-bit difference).
TEST(VktoemLogs, GpsEphemerisWeekRuleOnAnyWeekWord) {
  struct Case {
    uint32_t week;
    uint16_t header;
    int32_t expect;
  };
  // Read as signed, 0x80000000 is -2^31, and 2048 + 2^31 divides by 1024, so the header week is
  // taken. One week later the difference is no longer a multiple. 0xFFFFFFFF is -1, which lies
  // 2048 below 2047. 0x7FFFFFFF is ahead of the header, so the difference is negative and the word
  // stays.
  for (const Case &c : {Case{0x80000000u, 2048, 2048}, Case{0x80000001u, 2048, INT32_MIN + 1},
                        Case{0xFFFFFFFFu, 2047, 2047}, Case{0x7FFFFFFFu, 2048, INT32_MAX}}) {
    SCOPED_TRACE(c.week);
    RawState st(MQCODEC_FMT_VKTOEM);
    ASSERT_EQ(decode(st, long_frame(7, gps_eph_body(9, c.week, 7200.0, 5.0), c.header, 1000)), 102);
    EXPECT_EQ(static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 102))->week, c.expect);
  }
}

TEST(VktoemLogs, BeidouAndGalileoEphemerides) {
  RawState st(MQCODEC_FMT_VKTOEM);
  std::vector<uint8_t> b(188, 0);
  put<uint32_t>(b, 0, 20);
  // BeiDou week 900 is GPS week 2256, an offset of 1356 weeks.
  put<uint32_t>(b, 4, 900);
  put<double>(b, 8, 2.0);
  put<uint32_t>(b, 32, 3600);
  put<uint32_t>(b, 64, 3600);
  put<double>(b, 68, 5282.6);
  ASSERT_EQ(decode(st, long_frame(1583, b, 2256, 4000000)), 128);
  auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 128));
  EXPECT_EQ(e->week, 2256);
  // BeiDou time runs 14 s behind GPS time, so the stored toe gains 14 s. The header time below is
  // already GPS time and gets no shift.
  EXPECT_EQ(e->toe, static_cast<uint32_t>(315964800 + 2256 * 604800 + 3600 + 14));
  EXPECT_EQ(e->t_trans, static_cast<uint32_t>(315964800 + 2256 * 604800 + 4000));  // GPS time
  // The body carries the square root of the semi-major axis; the record holds its square.
  EXPECT_NEAR(e->a, 5282.6 * 5282.6, 1e-6);

  std::vector<uint8_t> g(220, 0);
  put<uint32_t>(g, 0, 11);
  put<uint32_t>(g, 4, 1);
  g[15] = 1;  // E1B data valid
  g[18] = 107;
  put<uint32_t>(g, 20, 55);
  put<uint32_t>(g, 24, 7200);
  put<double>(g, 28, 5440.6);
  // Two clock sets are filled with different values, 7200 s and 1e-4 here and 6000 s and 2e-4 from
  // offset 176. With the word at offset 4 set and the one at offset 8 zero, the record has to
  // carry the first set.
  put<uint32_t>(g, 148, 7200);
  put<double>(g, 152, 1e-4);
  put<uint32_t>(g, 176, 6000);
  put<double>(g, 180, 2e-4);
  ASSERT_EQ(decode(st, long_frame(1122, g, 2300, 8000000)), 127);
  e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 127));
  EXPECT_EQ(e->l2_codes, 1);
  EXPECT_DOUBLE_EQ(e->af0, 1e-4);
  EXPECT_EQ(e->toc, static_cast<uint32_t>(315964800 + 2300 * 604800 + 7200));
  EXPECT_EQ(e->ura_index, 107);
  EXPECT_EQ(e->iode, 55);
  EXPECT_EQ(e->health, 1);
  EXPECT_EQ(e->week, 2300);
  // A toe more than half a week ahead of the message belongs to the week before.
  put<uint32_t>(g, 24, 600000);
  // The message is 1 s into week 2300 and toe is 600000 s, so it would lie 599999 s ahead, beyond
  // the half week of 302400 s.
  ASSERT_EQ(decode(st, long_frame(1122, g, 2300, 1000)), 127);
  EXPECT_EQ(static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 127))->week, 2299);
}

TEST(VktoemLogs, ImuDopStationAndListsBeyondCapacity) {
  // Room for four satellites, so the lists of six and five entries below overflow it.
  RawState st(MQCODEC_FMT_VKTOEM, 4);
  std::vector<uint8_t> imu(40, 0);
  put<uint32_t>(imu, 0, 2300);
  put<double>(imu, 4, 100.25);
  // Acceleration counts are divided by 655360: 1638400 gives 2.5. The next word, 65536, gives 0.1
  // and is then negated, since the log stores minus Y.
  put<int32_t>(imu, 16, 655360 * 2 + 327680);  // Z 2.5
  put<int32_t>(imu, 20, 65536);                // minus Y 0.1
  put<int32_t>(imu, 36, -100000);              // X rotation
  put<int32_t>(imu, 32, -1000000);             // minus Y rotation
  ASSERT_EQ(decode(st, long_frame(268, imu, 2300, 0)), 502);
  const auto *r = static_cast<const mqcodec_novatel_imu *>(mqcodec_raw_record(&st.s, 502));
  EXPECT_FLOAT_EQ(r->acc[2], 2.5f);
  EXPECT_FLOAT_EQ(r->acc[1], -0.1f);
  EXPECT_FLOAT_EQ(r->gyro[0], static_cast<float>(-100000 * 6.2169899645579825e-6));  // keeps -0.62
  EXPECT_FLOAT_EQ(r->gyro[1], static_cast<float>(1000000 * 6.2169899645579825e-6));
  // The header says 0 ms, so the 100 s can come only from the time inside the body.
  EXPECT_EQ(r->time.time, 315964800 + 2300 * 604800 + 100);

  std::vector<uint8_t> dop(28 + 4 * 6, 0);
  // HTDOP precedes TDOP in the log; unequal values expose a swap.
  put<float>(dop, 12, 1.5f);  // HTDOP
  put<float>(dop, 16, 2.5f);  // TDOP
  put<uint32_t>(dop, 24, 6);
  for (int i = 0; i < 6; ++i) put<uint32_t>(dop, 28 + 4 * i, static_cast<uint32_t>(i + 1));
  ASSERT_EQ(decode(st, long_frame(174, dop, 2300, 0)), 136);
  const mqcodec_raw_dop *d = st.s.rec136;
  const auto *df = reinterpret_cast<const mqcodec_novatel_dop *>(d->fields);
  EXPECT_FLOAT_EQ(df->tdop, 2.5f);
  EXPECT_FLOAT_EQ(df->htdop, 1.5f);
  EXPECT_EQ(df->n, 4u);  // the list holds maxsat identifiers; the other two are dropped
  // Byte 12 is the fourth 32-bit identifier, the last one that fits.
  EXPECT_EQ(get<uint32_t>(d->sats + 12), 4u);
  EXPECT_EQ(mqcodec_novatel_dropped(&st.s), 2);

  std::vector<uint8_t> ref(44, 0);
  put<double>(ref, 4, -2384764.7);
  memcpy(ref.data() + 36, "AB12", 4);
  ASSERT_EQ(decode(st, long_frame(175, ref, 2300, 0)), 137);
  const auto *rs = reinterpret_cast<const mqcodec_novatel_refstation *>(st.s.rec137);
  // The four characters have no terminator of their own, so the length is given explicitly.
  EXPECT_EQ(std::string(rs->station_id, 4), "AB12");
  EXPECT_DOUBLE_EQ(rs->pos[0], -2384764.7);

  std::vector<uint8_t> vis(16 + 40 * 5, 0);
  put<uint32_t>(vis, 12, 5);
  // Entries are 40 bytes after a 16-byte head; this sets the elevation of the fourth, the last to
  // be kept.
  put<double>(vis, 16 + 40 * 3 + 8, 45.0);
  ASSERT_EQ(decode(st, long_frame(1043, vis, 2300, 0)), 138);
  const auto *vf = reinterpret_cast<const mqcodec_novatel_satvis *>(st.s.rec138->fields);
  EXPECT_EQ(vf->n, 4u);
  EXPECT_DOUBLE_EQ(reinterpret_cast<const mqcodec_novatel_satvis_entry *>(st.s.rec138->sats)[3].elevation, 45.0);
  // The dropped count accumulates over messages: two from the DOP list plus one here.
  EXPECT_EQ(mqcodec_novatel_dropped(&st.s), 3);
}

TEST(VktoemLogs, InsRecordInRadiansAndRecordOrder) {
  RawState st(MQCODEC_FMT_VKTOEM);
  std::vector<uint8_t> b(88, 0);
  put<uint32_t>(b, 0, 2300);
  put<double>(b, 4, 10.0);
  put<double>(b, 12, 45.0);
  // The log orders north before east and roll before pitch, while the record holds east first and
  // pitch first. Distinct values in the four fields make a missed exchange visible.
  put<double>(b, 36, 1.0);   // north
  put<double>(b, 44, 2.0);   // east
  put<double>(b, 60, 3.0);   // roll
  put<double>(b, 68, 4.0);   // pitch
  put<uint32_t>(b, 84, 3);
  ASSERT_EQ(decode(st, long_frame(507, b, 2300, 0)), 501);
  const auto *r = static_cast<const mqcodec_novatel_ins *>(mqcodec_raw_record(&st.s, 501));
  EXPECT_DOUBLE_EQ(r->lat, 45.0 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(r->vel[0], 2.0);
  EXPECT_DOUBLE_EQ(r->vel[1], 1.0);
  EXPECT_DOUBLE_EQ(r->att[0], 4.0 * 0.017453292519943295);
  EXPECT_DOUBLE_EQ(r->att[1], 3.0 * 0.017453292519943295);
  EXPECT_EQ(r->status, 3u);
}

TEST(VktoemLogs, AllocationFailureReleasesTheKind) {
  CodecAllocCounter counter;
  {
    RawState st(MQCODEC_FMT_VKTOEM);
    // Armed after the state is built, so that the failure hits the allocation made while decoding.
    counter.fail_at(1);
    EXPECT_EQ(decode(st, long_frame(42, std::vector<uint8_t>(72, 0), 2300, 0)), MQCODEC_ERR_ALLOC);
    EXPECT_EQ(st.s.posblk, nullptr);
    // The same frame decodes on the second try, so a failed allocation leaves the state usable.
    EXPECT_EQ(decode(st, long_frame(42, std::vector<uint8_t>(72, 0), 2300, 0)), 130);
  }
  // Checked after the inner scope has destroyed the state, when no block may remain allocated.
  EXPECT_EQ(counter.outstanding(), 0u);
}

}  // namespace
