// MTK raw-measurement reader: framing, checksum and trailer, message 4001 contents and the
// clock alignment, on frames built here field by field.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

namespace {

// One measurement before packing. The members are not in wire order, so raw_payload places each
// one at its own offset instead of copying the struct.
struct Entry {
  uint8_t signal, prn, channel, cno;
  float doppler;
  double pr, cp;
  uint16_t lock;
};

// Copies x in the host's byte order, and T alone sets how many bytes are written. The vector must
// already reach at + sizeof x, as nothing here grows it.
template <typename T>
void put(std::vector<uint8_t> &v, size_t at, T x) {
  memcpy(v.data() + at, &x, sizeof x);
}

// The length field counts the payload only, so a frame is payload + 9 bytes: 6 of header, 1
// checksum, 2 trailer. The six entries of kEntries give 16 + 6 * 32 = 208 payload bytes and a
// 217-byte frame.
std::vector<uint8_t> frame(uint16_t id, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f = {0x04, 0x24, 0, 0, 0, 0};
  put(f, 2, id);
  put(f, 4, static_cast<uint16_t>(payload.size()));
  for (uint8_t b : payload) f.push_back(b);
  uint8_t x = 0;
  // The XOR starts at the id, so the two sync bytes are not covered; it must run before the
  // trailer is appended.
  for (size_t i = 2; i < f.size(); ++i) x = static_cast<uint8_t>(x ^ f[i]);
  f.push_back(x);
  f.push_back(0xAA);
  f.push_back(0x44);
  return f;
}

// Payload of message 4001 (offsets in the frame minus the 6 header bytes).
std::vector<uint8_t> raw_payload(uint16_t week, double tow, const std::vector<Entry> &e) {
  // Bytes that are not set below, such as 24 to 27 of each entry, stay zero.
  std::vector<uint8_t> p(16 + 32 * e.size(), 0);
  put(p, 0, tow);
  put(p, 8, week);
  p[12] = static_cast<uint8_t>(e.size());
  for (size_t i = 0; i < e.size(); ++i) {
    const size_t at = 16 + 32 * i;
    p[at] = e[i].signal;
    p[at + 1] = e[i].prn;
    p[at + 2] = e[i].channel;
    p[at + 3] = e[i].cno;
    put(p, at + 4, e[i].doppler);
    put(p, at + 8, e[i].pr);
    put(p, at + 16, e[i].cp);
    put(p, at + 28, e[i].lock);
  }
  return p;
}

// Parser state lasts across feed calls, so one Reader can take several frames in turn and show
// that a refused frame does not spoil the next.
struct Reader {
  mqcodec_rawstruct s{};
  explicit Reader(int measadj = 0) {
    mqcodec_rawstruct_initial(&s, MQCODEC_FMT_MTK);
    s.maxsat = 64;
    s.measadj = measadj;
  }
  ~Reader() { mqcodec_rawstruct_free(&s); }
  // Feeds one byte per call and keeps the nonzero results only; an empty vector means nothing was
  // reported.
  std::vector<int32_t> feed(const std::vector<uint8_t> &b) {
    std::vector<int32_t> r;
    for (uint8_t x : b)
      if (int32_t v = mqcodec_input_mtk(&s, x)) r.push_back(v);
    return r;
  }
};

const std::vector<Entry> kEntries = {
    {0x00, 5, 0, 45, -120.25f, 2.1e7, 1.1e8, 0x3000},   // GPS L1
    {0x01, 5, 0, 40, -90.5f, 2.1e7 + 2, 0.86e8, 0x2FFF}, // GPS L5, same satellite
    {0x10, 3, 12, 38, 10.0f, 1.9e7, 1.0e8, 0x4000},      // GLONASS slot 3, channel +5
    {0x21, 7, 0, 33, 5.0f, 2.2e7, 1.2e8, 0x4000},        // BeiDou B2a
    {0x62, 1, 0, 30, 1.0f, 2.0e7, 1.0e8, 0x4000},        // unknown system: skipped
    {0x30, 9, 0, 42, 1.0f, -1.0, 1.0e8, 0x4000},         // negative range: skipped
};

TEST(MtkFrames, SyncChecksumTrailerAndLength) {
  Reader rd;
  std::vector<uint8_t> good = frame(4001, raw_payload(2200, 1000.0, kEntries));
  std::vector<uint8_t> bytes = {0x04};  // 04 04 24 synchronises on the second 04
  bytes.insert(bytes.end(), good.begin(), good.end());
  EXPECT_EQ(rd.feed(bytes), std::vector<int32_t>{101});
  std::vector<uint8_t> trailer = good;
  // The checksum still matches here, so the refusal comes from the trailer alone.
  trailer.back() = 0x45;
  EXPECT_EQ(rd.feed(trailer), std::vector<int32_t>{-8005});
  std::vector<uint8_t> sum = good;
  // Frame byte 20 is payload byte 14, which raw_payload leaves zero, so only the checksum can
  // reveal the change.
  sum[20] ^= 1;
  EXPECT_EQ(rd.feed(sum), std::vector<int32_t>{-8005});
  // A well-formed frame with another id gives no result, not an error.
  EXPECT_EQ(rd.feed(frame(4002, {1, 2, 3})), std::vector<int32_t>{});
  std::vector<uint8_t> huge = {0x04, 0x24, 0xA1, 0x0F, 0xF8, 0x1F};  // L = 8184
  huge.insert(huge.end(), good.begin(), good.end());
  // The good frame directly after the oversized header is still found, so the refused length must
  // not make the reader skip 8184 bytes.
  EXPECT_EQ(rd.feed(huge), (std::vector<int32_t>{-8004, 101}));
  // A measurement count the payload cannot hold.
  std::vector<uint8_t> p = raw_payload(2200, 1000.0, kEntries);
  // Seven entries would need 16 + 7 * 32 = 240 bytes but the payload has 208. The count is changed
  // before frame() runs, so the checksum is right.
  p[12] = 7;
  EXPECT_EQ(rd.feed(frame(4001, p)), std::vector<int32_t>{-8004});
}

TEST(MtkRaw, EntriesGoToTheirSatelliteAndSlot) {
  Reader rd;
  ASSERT_EQ(rd.feed(frame(4001, raw_payload(2200, 1000.25, kEntries))), std::vector<int32_t>{101});
  const nvxlib_gnss_obs *obs = rd.s.obs;
  // Six entries give three satellites: the two GPS ones share prn 5, and the last two are skipped.
  ASSERT_EQ(obs->nsat, 3);
  EXPECT_EQ(mqcodec_timediff(obs->time, mqcodec_gpst2time(2200, 1000.25)), 0.0);
  const gnss_obs_per_sat &g = obs->sat[0];
  EXPECT_EQ(g.sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(g.prn, 5);
  EXPECT_STREQ(mqcodec_code2obs(g.sig[0].code, nullptr), "1C");
  EXPECT_STREQ(mqcodec_code2obs(g.sig[2].code, nullptr), "5Q");
  EXPECT_EQ(g.sig[0].pr, 2.1e7);
  EXPECT_EQ(g.sig[0].cp, 1.1e8);
  EXPECT_EQ(g.sig[0].dop, -120.25);
  // The record holds quarter units: 45 * 4 = 180.
  EXPECT_EQ(g.sig[0].snr, 180);
  EXPECT_EQ(g.sig[0].lli, 0);  // lock indicator 0x3000
  EXPECT_EQ(g.sig[2].lli, 1);  // 0x2FFF
  EXPECT_EQ(obs->sat[1].sys, MQCODEC_SYSID_GLO);
  // Slot 3 is index 2, and the channel byte 12 comes out as 12 - 7 = 5.
  EXPECT_EQ(rd.s.glo_slots[2].channel, 5);
  EXPECT_EQ(obs->sat[2].sys, MQCODEC_SYSID_CMP);
  EXPECT_STREQ(mqcodec_code2obs(obs->sat[2].sig[4].code, nullptr), "5X");
  // The unknown system and the negative range are counted as signals not taken.
  EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_SIGNAL], 2u);
  EXPECT_EQ(mqcodec::detail::dropped(&rd.s, MQCODEC_DROP_ALL), 2);
  // Room for two satellites: the BeiDou entry is counted for capacity.
  Reader two;
  two.s.maxsat = 2;
  ASSERT_EQ(two.feed(frame(4001, raw_payload(2200, 1000.25, kEntries))), std::vector<int32_t>{101});
  EXPECT_EQ(two.s.obs->nsat, 2);
  EXPECT_EQ(two.s.dropped.n[MQCODEC_DROP_CAPACITY], 1u);
  // Two signals not taken plus one lost to capacity. The negative range counts as a signal even
  // though the table is already full.
  EXPECT_EQ(mqcodec::detail::dropped(&two.s, MQCODEC_DROP_ALL), 3);
}

TEST(MtkRaw, ClockAlignmentMovesToTheWholeSecond) {
  const std::vector<Entry> e = {{0x00, 5, 0, 45, 0.0f, 2.1e7, 1.1e8, 0x4000},
                                {0x20, 8, 0, 45, 0.0f, 2.2e7, 1.2e8, 0x4000}};
  Reader off(0), on(1);
  ASSERT_EQ(off.feed(frame(4001, raw_payload(2200, 1000.998, e))), std::vector<int32_t>{101});
  ASSERT_EQ(on.feed(frame(4001, raw_payload(2200, 1000.998, e))), std::vector<int32_t>{101});
  EXPECT_NEAR(mqcodec_timediff(off.s.obs->time, mqcodec_gpst2time(2200, 1000.998)), 0.0, 1e-9);
  EXPECT_NEAR(mqcodec_timediff(on.s.obs->time, mqcodec_gpst2time(2200, 1001.0)), 0.0, 1e-9);
  // w = -2 ms: ranges grow by 2 ms of light travel (599584.916 m), phases fall by 2 ms of
  // carrier cycles.
  EXPECT_NEAR(on.s.obs->sat[0].sig[0].pr - 2.1e7, 599584.916, 1e-6);
  // GPS L1 at 1575.42 MHz runs 1575420 cycles per millisecond, so 2 ms make 3150840.
  EXPECT_NEAR(on.s.obs->sat[0].sig[0].cp - 1.1e8, -3150840.0, 1e-6);
  EXPECT_NEAR(on.s.obs->sat[1].sig[0].cp - 1.2e8, -2 * 1561098.0, 1e-6);
  EXPECT_EQ(off.s.obs->sat[0].sig[0].pr, 2.1e7);
}

}  // namespace
