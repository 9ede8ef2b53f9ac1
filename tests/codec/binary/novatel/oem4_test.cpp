// zelt and OEM4/OEM6 readers, short frames and the OEM3 reader: frames built from the public
// layouts; epochs built over several logs; the object's refusal count.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/novatel.h"
#include "codec/binary/novatel/novatel_test_util.h"
#include "codec/binary/novatel/ranges.hpp"
#include "codec/codec_alloc_counter.h"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"

using namespace novtest;

namespace {

constexpr uint16_t kWeek = 2300;
constexpr int kGps = 0, kGlo = 1, kGal = 3, kBds = 4, kQzs = 5;

int32_t last(const std::vector<int32_t> &r) { return r.empty() ? 0 : r.back(); }

int code(const char *text) {
  int f = 0;
  return mqcodec_obs2code(text, &f);
}

int slot_of(const gnss_obs_per_sat &e, const char *text) {
  for (int k = 0; k < 8; ++k)
    if (e.sig[k].code == code(text)) return k;
  return -1;
}

TEST(Zelt, LogsOfOneTimeBuildOneEpoch) {
  RawState st(MQCODEC_FMT_ZELT);
  const auto a = long_frame(43, range_body({{5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 0)}}), kWeek, 1000);
  const auto b = long_frame(43, range_body({{42, 8, 2e7, -1e8, 0, 40, 1, trk(kGlo, 1)}}), kWeek, 1000);
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, a)), 101);
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, b)), 101);
  ASSERT_EQ(st.s.obs->nsat, 2);
  EXPECT_EQ(st.s.obs->sat[1].sys, MQCODEC_SYSID_GLO);
  EXPECT_EQ(slot_of(st.s.obs->sat[1], "2C"), 1);
  // A later time starts a new epoch.
  const auto c = long_frame(43, range_body({{7, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 0)}}), kWeek, 2000);
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, c)), 101);
  EXPECT_EQ(st.s.obs->nsat, 1);
}

TEST(Zelt, SignalTableKeepsItsCodesInSlots) {
  RawState st(MQCODEC_FMT_ZELT);
  const auto f = long_frame(43, range_body({
      {5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 9)},      // "2W"
      {193, 0, 2e7, -1e8, 0, 40, 1, trk(kQzs, 14)},   // QZSS "5Q": frequency index 2
      {193, 0, 2e7, -1e8, 0, 40, 1, trk(kQzs, 16)},   // QZSS "1L" beside "1C"'s slot
      {20, 0, 3e7, -1e8, 0, 40, 1, trk(kBds, 0)},     // "1I"
      {20, 0, 3e7, -2e8, 0, 40, 1, trk(kBds, 7)},     // "6Q", the same slot, decoded last
  }), kWeek, 1000);
  ASSERT_EQ(last(feed(mqcodec_input_zelt, &st.s, f)), 101);
  ASSERT_EQ(st.s.obs->nsat, 3);
  EXPECT_EQ(slot_of(st.s.obs->sat[0], "2W"), 2);
  EXPECT_EQ(slot_of(st.s.obs->sat[1], "5Q"), 2);
  EXPECT_EQ(slot_of(st.s.obs->sat[1], "1L"), 4);
  EXPECT_EQ(st.s.obs->sat[1].prn, 193);
  EXPECT_EQ(slot_of(st.s.obs->sat[2], "6Q"), 0);
  EXPECT_DOUBLE_EQ(st.s.obs->sat[2].sig[0].cp, 2e8);
}

TEST(Zelt, RecordsStartClearedAndBeidouSecondLayout) {
  RawState st(MQCODEC_FMT_ZELT);
  std::vector<uint8_t> pos(72, 0);
  pos[64] = 9;  // satellites tracked
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, long_frame(47, pos, kWeek, 0))), 1301);
  pos[64] = 0;
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, long_frame(42, pos, kWeek, 0))), 130);
  EXPECT_EQ(static_cast<mqcodec_novatel_pos *>(mqcodec_raw_record(&st.s, 130))->nsv_tracked, 0);

  std::vector<uint8_t> b(220, 0);
  put<uint32_t>(b, 0, 30);
  put<uint32_t>(b, 4, 900);
  put<uint32_t>(b, 20, 3);       // MEO
  put<double>(b, 24, 100.0);     // delta A
  ASSERT_EQ(last(feed(mqcodec_input_zelt, &st.s, long_frame(2375, b, kWeek, 0))), 128);
  const auto *e = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&st.s, 128));
  EXPECT_DOUBLE_EQ(e->a, 27906200.0);
  EXPECT_EQ(e->week, 2256);
  EXPECT_EQ(e->l2_codes, 3);
  put<uint32_t>(b, 20, 0);
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, long_frame(2375, b, kWeek, 0))), MQCODEC_ERR_CONTENT);
  // Galileo ephemerides are checked for their satellite too.
  std::vector<uint8_t> g(220, 0);
  put<uint32_t>(g, 0, 40);
  EXPECT_EQ(last(feed(mqcodec_input_zelt, &st.s, long_frame(1122, g, kWeek, 0))), MQCODEC_ERR_CONTENT);
}

// The dialects' named helpers answer from their own tables: tracking word 9 of GPS is "2D" to
// the own format and the OEM4 receivers but "2W" to zelt, and each table puts it in its own slot.
TEST(NovatelDialects, NamedHelpersUseTheirOwnTables) {
  namespace nv = mqcodec::novatel;
  int band = 0;
  const int c2d = mqcodec_obs2code("2D", &band), c2w = mqcodec_obs2code("2W", &band);
  const int c1c = mqcodec_obs2code("1C", &band);
  ASSERT_GT(c2d, 0);
  ASSERT_GT(c2w, 0);
  struct Case {
    int (*status)(uint32_t, nv::Tracking *);
    int code, slot;
  };
  const Case cases[] = {
      {nv::vktoem_tracking_status, c2d, 2},
      {nv::zelt_tracking_status, c2w, 2},
      {nv::oem4_tracking_status, c2d, 3},
  };
  for (const Case &k : cases) {
    nv::Tracking t{};
    EXPECT_EQ(k.status(trk(kGps, 9, true, false), &t), 1);
    EXPECT_EQ(t.sys, MQCODEC_SYS_GPS);
    EXPECT_EQ(t.code, k.code);
    EXPECT_EQ(t.slot, k.slot);
    EXPECT_TRUE(t.phase);
    EXPECT_FALSE(t.parity);
    EXPECT_EQ(k.status(trk(kGal, 30), &t), MQCODEC_ERR_CONTENT);  // a type no table knows
  }
  EXPECT_EQ(nv::vktoem_signal_slot(MQCODEC_SYS_GPS, c2d, 1), 2);
  EXPECT_EQ(nv::vktoem_signal_slot(MQCODEC_SYS_GPS, c2w, 1), -1);  // GPS listed, "2W" not
  EXPECT_EQ(nv::zelt_signal_slot(MQCODEC_SYS_GPS, c2w, 1), 2);
  EXPECT_EQ(nv::zelt_signal_slot(MQCODEC_SYS_SBS, c1c, 0), 0);     // SBAS unlisted: the band
  EXPECT_EQ(nv::zelt_signal_slot(0, c1c, 0), -1);                  // no such system
  EXPECT_EQ(nv::vktoem_signal_slot(MQCODEC_SYS_GPS, 0, 0), -1);    // no such code

  // The epoch's satellite entry: found by system and PRN, added at the end when new.
  RawState st(MQCODEC_FMT_ZELT);
  const auto f = long_frame(43, range_body({{5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 0)}}), kWeek, 1000);
  ASSERT_EQ(last(feed(mqcodec_input_zelt, &st.s, f)), 101);
  const mqcodec_time t = st.s.obs->time;
  EXPECT_EQ(nv::zelt_obs_satellite(&st.s, t, 5, MQCODEC_SYS_GPS), 0);
  EXPECT_EQ(nv::vktoem_obs_satellite(&st.s, t, 7, MQCODEC_SYS_GPS), 1);
  EXPECT_EQ(nv::zelt_obs_satellite(&st.s, t, 7, MQCODEC_SYS_GPS), 1);
  EXPECT_EQ(st.s.obs->nsat, 2);
}

TEST(Oem4, ShortFramesCarryRawImuCounts) {
  RawState st(MQCODEC_FMT_OEM4);
  std::vector<uint8_t> body(40, 0);
  put<uint32_t>(body, 0, 2300);
  put<double>(body, 4, 12.5);
  put<int32_t>(body, 16, 1000);
  put<int32_t>(body, 20, -2000);
  put<int32_t>(body, 24, 3000);
  put<int32_t>(body, 36, -7);
  ASSERT_EQ(last(feed(mqcodec_input_oem4, &st.s, short_frame(325, body, kWeek, 5000))), 5021);
  const auto *r = static_cast<const mqcodec_novatel_imu *>(mqcodec_raw_record(&st.s, 5021));
  EXPECT_FLOAT_EQ(r->acc[0], 3000.0f);
  EXPECT_FLOAT_EQ(r->acc[1], -2000.0f);  // minus Y as the log gives it
  EXPECT_FLOAT_EQ(r->acc[2], 1000.0f);
  EXPECT_FLOAT_EQ(r->gyro[0], -7.0f);
  EXPECT_EQ(r->time.time, 315964800 + 2300 * 604800 + 12);
  EXPECT_EQ(mqcodec::novatel::work(&st.s).time.time, 315964800 + kWeek * 604800 + 5);
  auto bad = short_frame(325, body, kWeek, 5000);
  bad[20] ^= 0xFF;
  const auto good = short_frame(813, std::vector<uint8_t>(56, 0), kWeek, 5000);
  std::vector<uint8_t> in = bad;
  in.insert(in.end(), good.begin(), good.end());
  EXPECT_EQ(feed(mqcodec_input_oem4, &st.s, in), (std::vector<int32_t>{MQCODEC_ERR_CRC, 503}));
}

TEST(Oem4, RangeSlotsAndOtherLogs) {
  RawState st(MQCODEC_FMT_OEM4);
  const auto f = long_frame(43, range_body({
      {5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 17)},   // "2X"
      {5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 5)},    // "2P"
      {5, 0, 2e7, -1e8, 0, 40, 1, trk(kGps, 9)},    // "2D": a slot of its own
      {11, 0, 2e7, -1e8, 0, 40, 1, trk(kGal, 1)},   // "1B"
      {20, 0, 2e7, -1e8, 0, 40, 1, trk(kBds, 6)},   // BeiDou B3I (D2): "6I"
      {120 + 13, 0, 2e7, -1e8, 0, 40, 1, trk(2, 0)},  // SBAS is taken
  }), kWeek, 1000);
  ASSERT_EQ(last(feed(mqcodec_input_oem4, &st.s, f)), 101);
  ASSERT_EQ(st.s.obs->nsat, 4);
  EXPECT_EQ(slot_of(st.s.obs->sat[0], "2X"), 7);
  EXPECT_EQ(slot_of(st.s.obs->sat[0], "2P"), 1);
  EXPECT_EQ(slot_of(st.s.obs->sat[0], "2D"), 3);
  EXPECT_EQ(slot_of(st.s.obs->sat[1], "1B"), 6);
  EXPECT_EQ(slot_of(st.s.obs->sat[2], "6I"), 2);
  EXPECT_EQ(st.s.obs->sat[3].sys, MQCODEC_SYSID_SBS);

  EXPECT_EQ(last(feed(mqcodec_input_oem4, &st.s, long_frame(101, std::vector<uint8_t>(44, 7), kWeek, 0))), 141);
  EXPECT_EQ(st.s.rec141[0], 0);  // no field taken
  std::vector<uint8_t> ch(4 + 112 * 2, 0);
  put<uint32_t>(ch, 0, 2);
  put<uint32_t>(ch, 4, 7);           // system code 7: QZSS
  put<uint32_t>(ch, 8, 99);
  put<uint32_t>(ch, 12, 0x1234);
  ASSERT_EQ(last(feed(mqcodec_input_oem4, &st.s, long_frame(1194, ch, kWeek, 0))), 146);
  const auto *c = reinterpret_cast<const mqcodec_novatel_channel *>(st.s.posblk->sats->sats);
  EXPECT_EQ(st.s.posblk->sats->count, 2);
  EXPECT_EQ(c[0].system, 5);
  EXPECT_EQ(c[0].word1, 99u);
  EXPECT_EQ(c[0].byte2, 0x34);
  EXPECT_EQ(c[1].system, 1);
}

// Every signal type of the receivers' tracking word (OEM6/OEM7 reference), through the full
// and the compressed range log: delivered under its observation code in its own slot, or
// counted by why it was left out.
TEST(Oem4, EverySignalKindIsDeliveredOrCounted) {
  constexpr int kSbs = 2, kNavic = 6;
  struct Kind {
    int nov_sys, type;
    const char *code;  // RINEX code of the signal; nullptr: the codec has no code or system
    int slot;
  };
  const Kind kinds[] = {
      {kGps, 0, "1C", 0},   {kGps, 5, "2P", 1},   {kGps, 9, "2D", 3},   {kGps, 14, "5Q", 2},
      {kGps, 16, "1L", 4},  {kGps, 17, "2X", 7},  {kGlo, 0, "1C", 0},   {kGlo, 1, "2C", 6},
      {kGlo, 5, "2P", 1},   {kGlo, 6, "3Q", 2},   {kSbs, 0, "1C", 0},   {kSbs, 6, "5I", 2},
      {kGal, 1, "1B", 6},   {kGal, 2, "1C", 0},   {kGal, 6, "6B", 4},   {kGal, 7, "6C", 5},
      {kGal, 12, "5Q", 2},  {kGal, 17, "7Q", 7},  {kGal, 20, "8Q", 3},  {kBds, 0, "1I", 0},
      {kBds, 1, "7I", 1},   {kBds, 2, "6I", 2},   {kBds, 4, "1I", 0},   {kBds, 5, "7I", 1},
      {kBds, 6, "6I", 2},   {kBds, 7, "1P", 3},   {kBds, 9, "5P", 4},   {kBds, 11, "7D", 5},
      {kQzs, 0, "1C", 0},   {kQzs, 14, "5Q", 2},  {kQzs, 16, "1L", 4},  {kQzs, 27, "6L", 5},
      {kNavic, 0, nullptr, -1},  // NavIC L5: the codec numbers no NavIC satellite
      {kGps, 19, nullptr, -1},   // L-band
      {kGal, 30, nullptr, -1},   // a type no receiver sends
  };
  auto prn_of = [](int nov_sys) {
    switch (nov_sys) {
      case kGlo: return 37 + 5;  // slot 5
      case kSbs: return 133;
      case kQzs: return 194;
      default: return 11;
    }
  };
  for (bool compressed : {false, true}) {
    for (const Kind &k : kinds) {
      RawState st(MQCODEC_FMT_OEM4);
      const uint32_t w = trk(k.nov_sys, k.type);
      const int prn = prn_of(k.nov_sys);
      // GLONASS channel -3: field 4.
      const auto f = compressed
                         ? long_frame(140, rangecmp_body({{w, -120.5, 2.1e7, 1000.0, prn, 50.0, 44, 4}}), kWeek, 1000)
                         : long_frame(43, range_body({{static_cast<uint16_t>(prn), 4, 2.1e7, -1.1e8, -120.5f, 44, 50, w}}),
                                      kWeek, 1000);
      ASSERT_EQ(last(feed(mqcodec_input_oem4, &st.s, f)), 101) << k.nov_sys << " " << k.type;
      if (k.code == nullptr) {
        EXPECT_EQ(st.s.obs->nsat, 0) << k.nov_sys << " " << k.type;
        EXPECT_EQ(st.s.dropped.n[MQCODEC_DROP_SIGNAL], 1u) << k.nov_sys << " " << k.type;
        continue;
      }
      ASSERT_EQ(st.s.obs->nsat, 1) << k.nov_sys << " " << k.type;
      const gnss_obs_per_sat &e = st.s.obs->sat[0];
      EXPECT_EQ(slot_of(e, k.code), k.slot) << k.nov_sys << " " << k.type << " " << k.code;
      EXPECT_NEAR(e.sig[k.slot].pr, 2.1e7, 1.0 / 128);
      EXPECT_NEAR(e.sig[k.slot].dop, -120.5, 1.0 / 256);
      EXPECT_EQ(e.glo_frq, k.nov_sys == kGlo ? 4 + 1 : MQCODEC_OBS_GLO_NONE) << compressed;
      EXPECT_EQ(mqcodec::detail::dropped(&st.s, MQCODEC_DROP_ALL), 0);
    }
  }
  // GLONASS with unknown parity, a satellite beyond the numbering and an epoch without room:
  // each counted under its reason, through the object's query.
  mqcodec_object_param p{3, '5', 1};  // room for three satellites
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  ASSERT_NE(o, nullptr);
  const auto f = long_frame(140, rangecmp_body({{trk(kGlo, 0, true, false), 10, 2e7, 10, 40, 20.0, 40, 8},
                                                {trk(kGps, 0), 10, 2e7, 10, 1, 20.0, 40},
                                                {trk(kGps, 0), 10, 2e7, 10, 99, 20.0, 40},
                                                {trk(kGps, 0), 10, 2e7, 10, 2, 20.0, 40},
                                                {trk(kGal, 2), 10, 2e7, 10, 3, 20.0, 40},
                                                {trk(kBds, 7), 10, 2e7, 10, 4, 20.0, 40},
                                                {trk(kNavic, 0), 10, 2e7, 10, 5, 20.0, 40}}),
                            kWeek, 1000);
  int nsat = -1;
  auto cb = [](void *user, int32_t, int32_t kind, void *rec, void *) {
    if (kind == 101) *static_cast<int *>(user) = static_cast<const nvxlib_gnss_obs *>(rec)->nsat;
  };
  o->ops.decode(o, f.data(), static_cast<int32_t>(f.size()), &nsat, cb);
  EXPECT_EQ(nsat, 3);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_PARITY), 1);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_SATELLITE), 1);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_CAPACITY), 1);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_SIGNAL), 1);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_ALL), 4);
  mqcodec_get_raw_allocator()->free(o);
}

// OEM3 frames: sync, checksum byte chosen so that all bytes XOR to 0, id, length, body.
std::vector<uint8_t> oem3_frame(uint32_t id, std::vector<uint8_t> body, uint8_t xor_result = 0) {
  std::vector<uint8_t> f = {0xAA, 0x44, 0x11, 0};
  put<uint32_t>(f, 4, id);
  put<uint32_t>(f, 8, static_cast<uint32_t>(12 + body.size()));
  f.insert(f.end(), body.begin(), body.end());
  uint8_t x = 0;
  for (uint8_t b : f) x = static_cast<uint8_t>(x ^ b);
  f[3] = static_cast<uint8_t>(x ^ xor_result);
  return f;
}

// A full range log's lock time is a float: one beyond 32 bits is held at the largest lock, a
// negative one is none (found by fuzzing: the conversion was undefined).
TEST(Oem3, FullRangeLockTimeOfAnyValue) {
  const struct {
    float lock;
    uint32_t want;
  } cases[] = {{12.75f, 12u}, {1e16f, UINT32_MAX}, {-3.0f, 0u}, {4294967296.0f, UINT32_MAX}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lock);
    RawState st(MQCODEC_FMT_OEM4);
    std::vector<uint8_t> full(20 + 44, 0);
    put<uint32_t>(full, 0, 2300);
    put<double>(full, 4, 3600.0);
    put<int32_t>(full, 12, 1);
    put<uint32_t>(full, 20, 5);
    put<double>(full, 24, 20100000.0);
    put<float>(full, 52, 45.0f);
    put<float>(full, 56, c.lock);
    ASSERT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(32, full))), 101);
    ASSERT_EQ(st.s.obs->nsat, 1);
    EXPECT_EQ(st.s.obs->sat[0].sig[0].lock, c.want);
  }
}

TEST(Oem3, ChecksumLengthAndCompressedRanges) {
  RawState st(MQCODEC_FMT_OEM4);
  EXPECT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(16, std::vector<uint8_t>(64, 3), 1))), MQCODEC_ERR_CRC);
  std::vector<uint8_t> iono(64, 0);
  put<double>(iono, 0, 1.5e-8);
  ASSERT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(16, iono))), 115);
  EXPECT_DOUBLE_EQ(static_cast<double *>(mqcodec_raw_record(&st.s, 115))[0], 1.5e-8);

  // Full ranges one byte longer than 44 n: the time is taken, the frame refused.
  std::vector<uint8_t> full(20 + 44 + 1, 0);
  put<uint32_t>(full, 0, 2300);
  put<double>(full, 4, 3600.0);
  put<int32_t>(full, 12, 1);
  EXPECT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(32, full))), MQCODEC_ERR_LENGTH);
  EXPECT_EQ(mqcodec::novatel::work(&st.s).time.time, 315964800 + 2300 * 604800 + 3600);

  // Compressed: GLONASS (system 1) on L2, unwrapped at the GLONASS L2 wavelength.
  const double lam = 299792458.0 / 1246e6;
  const double pr = 20100000.0, cp = 83540012.5;
  const double adr = -cp;
  const double wrapped = adr - 8388608.0 * floor(adr / 8388608.0 + 0.5);
  std::vector<uint8_t> cmp(12 + 20, 0);
  put<uint16_t>(cmp, 0, 1);
  put<uint16_t>(cmp, 2, 2300);
  put<uint32_t>(cmp, 4, 360000);
  const uint64_t prq = static_cast<uint64_t>(llround(pr * 128.0));
  put<uint32_t>(cmp, 12, 5u | (20u << 6) | (static_cast<uint32_t>(40 * 32) << 11));
  put<int32_t>(cmp, 16, static_cast<int32_t>(llround(wrapped * 256.0)));
  put<uint32_t>(cmp, 20, static_cast<uint32_t>(prq >> 32) & 0xFu);
  put<uint32_t>(cmp, 24, static_cast<uint32_t>(prq & 0xFFFFFFFFu));
  put<uint32_t>(cmp, 28, (1u << 23) | (1u << 28) | (1u << 18));
  ASSERT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(65, cmp))), 101);
  ASSERT_EQ(st.s.obs->nsat, 1);
  const gnss_obs_per_sig &g = st.s.obs->sat[0].sig[1];
  EXPECT_EQ(g.code, code("2P"));
  EXPECT_NEAR(g.pr, pr, 1.0 / 128);
  EXPECT_NEAR(g.cp, cp, 1.0 / 256);
  EXPECT_LT(fabs(g.cp - pr / lam), 4194304.0);
  EXPECT_EQ(g.snr, 160);
  // PRN 0 has no satellite number: the entry is counted, not stored.
  std::vector<uint8_t> prn0 = cmp;
  prn0[12] = static_cast<uint8_t>(prn0[12] & ~0x3Fu);
  ASSERT_EQ(last(feed(mqcodec_input_oem3, &st.s, oem3_frame(65, prn0))), 101);
  EXPECT_EQ(st.s.dropped.n[MQCODEC_DROP_SATELLITE], 1u);

  std::vector<uint8_t> huge = oem3_frame(32, {});
  put<uint32_t>(huge, 8, 9000);
  EXPECT_EQ(last(feed(mqcodec_input_oem3, &st.s, huge)), -1);
}

TEST(Oem4Object, RefusedFramesAreCountedByTheQuery) {
  for (int subtype : {'5', 'X', ':'}) {
    mqcodec_object_param p{0, subtype, 1};
    mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
    ASSERT_NE(o, nullptr);
    auto f = long_frame(42, std::vector<uint8_t>(72, 0), kWeek, 0);
    auto bad = f;
    bad[30] ^= 1;
    std::vector<uint8_t> in = bad;
    in.insert(in.end(), f.begin(), f.end());
    in.insert(in.end(), bad.begin(), bad.end());
    std::vector<int32_t> kinds;
    auto cb = [](void *user, int32_t, int32_t kind, void *, void *) {
      static_cast<std::vector<int32_t> *>(user)->push_back(kind);
    };
    o->ops.decode(o, in.data(), static_cast<int32_t>(in.size()), &kinds, cb);
    EXPECT_EQ(kinds, (std::vector<int32_t>{MQCODEC_ERR_CRC, 130, MQCODEC_ERR_CRC}));
    EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_CRC_FAILURES, 0), 2);
    mqcodec_get_raw_allocator()->free(o);
  }
}

}  // namespace

namespace {

// After the first frames made the records, decoding allocates nothing per frame.
TEST(NovatelAllocation, NoAllocationPerFrameAfterWarmUp) {
  std::vector<uint8_t> stream;
  for (int t = 0; t < 20; ++t) {
    const auto a = long_frame(140, rangecmp_body({{trk(0, 0), -100, 2e7 + t, 1000, 5, 10.0 + t, 40},
                                                  {trk(3, 12), 10, 2.3e7, 10, 11, 10.0 + t, 40}}),
                              kWeek, static_cast<uint32_t>(1000 * t));
    const auto b = long_frame(42, std::vector<uint8_t>(72, 0), kWeek, static_cast<uint32_t>(1000 * t));
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
  }
  for (int subtype : {'X', ':', '5'}) {
    CodecAllocCounter counter;
    mqcodec_object_param p{0, subtype, 1};
    mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
    int epochs = 0;
    auto cb = [](void *user, int32_t, int32_t kind, void *, void *) {
      if (kind == 101) ++*static_cast<int *>(user);
    };
    const size_t half = stream.size() / 2;
    o->ops.decode(o, stream.data(), static_cast<int32_t>(half), &epochs, cb);
    const long warm = counter.allocations();
    o->ops.decode(o, stream.data() + half, static_cast<int32_t>(stream.size() - half), &epochs, cb);
    EXPECT_EQ(counter.allocations(), warm) << static_cast<char>(subtype);
    EXPECT_EQ(epochs, 20);
    mqcodec_get_raw_allocator()->free(o);
    EXPECT_EQ(counter.outstanding(), 0u);
  }
}

}  // namespace

namespace {

// Every solution, list and INS log of each reader's table yields its kind from a body of the
// log's minimum size, and -8004 from one byte less.
TEST(NovatelLogTables, EachLogYieldsItsKind) {
  struct Row {
    int32_t (*input)(mqcodec_rawstruct *, uint8_t);
    int format;
    uint16_t id;
    size_t body;
    int32_t kind;
  };
  const Row rows[] = {
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 8, 108, 119},
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 99, 44, 131},
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 241, 112, 132},
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 812, 56, 503},
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 1461, 40, 5022},
      {mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 1465, 126, 5012},
      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 100, 44, 1311},
      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 101, 44, 141},
      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 971, 44, 139},
      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 174, 28, 136},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 492, 44, 140},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 1429, 72, 1301},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 1430, 44, 1311},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 507, 88, 501},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 10001, 85, 502},
      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 1043, 16, 138},
  };
  for (const Row &r : rows) {
    RawState st(r.format);
    std::vector<uint8_t> body(r.body, 0);
    EXPECT_EQ(last(feed(r.input, &st.s, long_frame(r.id, body, kWeek, 0))), r.kind) << r.id;
    body.pop_back();
    EXPECT_EQ(last(feed(r.input, &st.s, long_frame(r.id, body, kWeek, 0))), MQCODEC_ERR_LENGTH) << r.id;
  }
}

// GLONASS ephemeris: the own format updates the slot table and takes a positive UTC offset
// only; OEM4 always takes it and leaves the table alone.
TEST(NovatelLogTables, GlonassEphemerisSlotTableAndUtcOffset) {
  std::vector<uint8_t> b(144, 0);
  put<uint16_t>(b, 0, 37 + 7);
  put<uint16_t>(b, 2, 7 - 2);
  put<uint16_t>(b, 6, 2300);
  put<uint32_t>(b, 8, 3600000);
  put<uint32_t>(b, 12, 10800 + 5);  // gives a negative offset
  put<uint32_t>(b, 20, 0x85);
  put<uint32_t>(b, 124, 3600 + 10800 + 5 - 30);
  RawState own(MQCODEC_FMT_VKTOEM), oem(MQCODEC_FMT_OEM4);
  ASSERT_EQ(last(feed(mqcodec_input_vktoem, &own.s, long_frame(723, b, kWeek, 0))), 103);
  ASSERT_EQ(last(feed(mqcodec_input_oem4, &oem.s, long_frame(723, b, kWeek, 0))), 103);
  const auto *g = static_cast<const mqcodec_geph *>(mqcodec_raw_record(&own.s, 103));
  EXPECT_EQ(g->prn, 7);
  EXPECT_EQ(g->channel, -2);
  EXPECT_EQ(g->iode, 5);
  EXPECT_EQ(g->utc_offset, 0);
  EXPECT_EQ(g->toe - g->t_frame, 30u);
  EXPECT_EQ(own.s.glo_slots[6].channel, -2);
  EXPECT_EQ(static_cast<const mqcodec_geph *>(mqcodec_raw_record(&oem.s, 103))->utc_offset, -5);
  EXPECT_EQ(oem.s.glo_slots[6].sat, 0);
}

}  // namespace

namespace {

// BeiDou ephemeris of the 1696 layout: zelt stores the GPS-aligned week, OEM4 the BeiDou week
// as the log gives it; both time toe and toc 14 s after GPS time of (week + 1356, s).
TEST(NovatelLogTables, BeidouEphemerisWeeks) {
  std::vector<uint8_t> b(196, 0);
  put<uint32_t>(b, 0, 20);
  put<uint32_t>(b, 4, 900);
  put<double>(b, 8, 2.0);
  put<int32_t>(b, 40, 3600);
  put<uint32_t>(b, 72, 3600);
  put<double>(b, 76, 5282.6);
  RawState z(MQCODEC_FMT_ZELT), o(MQCODEC_FMT_OEM4);
  ASSERT_EQ(last(feed(mqcodec_input_zelt, &z.s, long_frame(1696, b, kWeek, 0))), 128);
  ASSERT_EQ(last(feed(mqcodec_input_oem4, &o.s, long_frame(1696, b, kWeek, 0))), 128);
  const auto *ez = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&z.s, 128));
  const auto *eo = static_cast<const mqcodec_eph *>(mqcodec_raw_record(&o.s, 128));
  EXPECT_EQ(ez->week, 2256);
  EXPECT_EQ(eo->week, 900);
  const uint32_t toe = static_cast<uint32_t>(315964800 + 2256 * 604800 + 3600 + 14);
  EXPECT_EQ(ez->toe, toe);
  EXPECT_EQ(eo->toe, toe);
  EXPECT_EQ(eo->toc, toe);
  EXPECT_EQ(ez->ura_index, 2);  // zelt truncates the URA
  EXPECT_EQ(eo->ura_index, 0);  // OEM4 takes its index: 2 m is within 2.4 m
}

// A BeiDou week field whose GPS week (field + 1356) no int holds is refused as content by each
// BeiDou ephemeris log; the largest week that fits is still taken. The sum overflowed before.
TEST(NovatelLogTables, BeidouWeekPastAnyTimeIsRefused) {
  struct Log {
    int32_t (*input)(mqcodec_rawstruct *, uint8_t);
    int format;
    uint16_t id;
    size_t body;
  };
  const Log logs[] = {{mqcodec_input_vktoem, MQCODEC_FMT_VKTOEM, 1583, 216},
                      {mqcodec_input_oem4, MQCODEC_FMT_OEM4, 1696, 224},
                      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 1696, 224},
                      {mqcodec_input_zelt, MQCODEC_FMT_ZELT, 2375, 248}};
  const struct {
    uint32_t week;
    int32_t result;
  } weeks[] = {{900, 128}, {0x7fffffffu - 1356, 128}, {0x7fffffffu - 1355, MQCODEC_ERR_CONTENT},
               {0xffffffffu, MQCODEC_ERR_CONTENT}};
  for (const Log &l : logs) {
    for (const auto &w : weeks) {
      SCOPED_TRACE(testing::Message() << l.id << " week " << w.week);
      std::vector<uint8_t> b(l.body, 0);
      put<uint32_t>(b, 0, 20);
      put<uint32_t>(b, 4, w.week);
      put<uint32_t>(b, 20, 1);  // 2375: a navigation message type
      RawState st(l.format);
      EXPECT_EQ(last(feed(l.input, &st.s, long_frame(l.id, b, kWeek, 0))), w.result);
    }
  }
}

// The zelt reader truncates the URA of its GPS (7) and BeiDou (1696) ephemerides into the index;
// a URA the 16-bit index cannot hold (not a number, infinite, past 32767 m) gives the unknown
// index 15 rather than an undefined conversion.
TEST(NovatelLogTables, TruncatedUraOutOfRangeIsUnknown) {
  struct Case {
    double ura;
    int16_t index;
  };
  const Case cases[] = {{7.9, 7},       {32767.5, 32767}, {NAN, 15}, {INFINITY, 15},
                        {-INFINITY, 15}, {1e300, 15},     {-1e9, 15}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ura);
    std::vector<uint8_t> gps(224, 0), bds(196, 0);
    put<uint32_t>(gps, 0, 5);
    put<uint32_t>(gps, 24, 2200);
    put<double>(gps, 216, c.ura);
    put<uint32_t>(bds, 0, 20);
    put<uint32_t>(bds, 4, 900);
    put<double>(bds, 8, c.ura);
    RawState z(MQCODEC_FMT_ZELT);
    ASSERT_EQ(last(feed(mqcodec_input_zelt, &z.s, long_frame(7, gps, kWeek, 0))), 102);
    EXPECT_EQ(static_cast<const mqcodec_eph *>(mqcodec_raw_record(&z.s, 102))->ura_index, c.index);
    ASSERT_EQ(last(feed(mqcodec_input_zelt, &z.s, long_frame(1696, bds, kWeek, 0))), 128);
    EXPECT_EQ(static_cast<const mqcodec_eph *>(mqcodec_raw_record(&z.s, 128))->ura_index, c.index);
  }
}

}  // namespace
