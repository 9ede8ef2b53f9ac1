// NovAtel framing against real captures and hand-built frames: CRC-32, header time, frame
// hunting and length limits, the whole-frame entries and the deframers.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "codec/binary/novatel/frame.hpp"
#include "codec/binary/novatel/logs.hpp"
#include "codec/binary/novatel/novatel.h"
#include "codec/binary/novatel/novatel_test_util.h"
#include "codec/common/bits.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"

using namespace novtest;

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file. Callers must
// therefore check for data, or for the expected number of frames, before they index into the
// result.
std::vector<uint8_t> read_file(const std::string &name) {
  std::vector<uint8_t> v;
  FILE *fp = fopen((std::string(ORBILINK_TEST_DATA_DIR) + "/novatel/" + name).c_str(), "rb");
  if (fp == nullptr) return v;
  // fgetc returns int so that EOF stays distinct from a 0xFF data byte; with a char here a capture
  // could be cut short at the first 0xFF.
  int c;
  while ((c = fgetc(fp)) != EOF) v.push_back(static_cast<uint8_t>(c));
  fclose(fp);
  return v;
}

// Runs one deframer over a whole capture and copies out each frame it delimits. A positive result
// is the frame's full length in d.buff, sync and the 4 CRC bytes included. Zero and negative
// results are dropped alike, so a refused frame shows up only as a missing entry.
std::vector<std::vector<uint8_t>> deframe_all(const std::vector<uint8_t> &bytes,
                                              int32_t (*fn)(mqcodec_novatel_deframe *, uint8_t)) {
  // Static storage carries the state over from one call to the next, so count is cleared first;
  // otherwise a partial frame left by an earlier capture would be continued with this one's bytes.
  static mqcodec_novatel_deframe d;
  d.count = 0;
  std::vector<std::vector<uint8_t>> frames;
  for (uint8_t b : bytes) {
    const int32_t r = fn(&d, b);
    if (r > 0) {
      // The frame is copied before the next byte goes in, because the deframer reuses the same
      // buffer.
      frames.emplace_back(d.buff, d.buff + r);
      d.count = 0;
    }
  }
  return frames;
}

// Checks the library's CRC three ways: against a fixed check value, against the bit-by-bit version
// of the test helpers, and against the C entry point.
TEST(NovatelCrc, TableMatchesTheBitwiseCrcAndTheCheckValue) {
  // The array holds ten bytes with its terminating zero; the length 9 below leaves that zero out.
  const uint8_t check[] = "123456789";
  EXPECT_EQ(mqcodec::novatel::crc32(check, 9), 0x2DFD2D88u);
  std::vector<uint8_t> data(1000);
  // The factor 131 is odd, so any 256 consecutive entries hold each byte value once: the data
  // starts 7, 138, 13.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131u + 7u);
  // Length 0 must return the initial value 0. Lengths 1, 3 and 999 are not multiples of four, so
  // they cover the leftover bytes if the CRC is ever computed in larger steps.
  for (size_t n : {0u, 1u, 3u, 28u, 999u, 1000u})
    EXPECT_EQ(mqcodec::novatel::crc32(data.data(), n), crc32_bits(data.data(), n)) << n;
  EXPECT_EQ(mqcodec::novatel::crc32(data.data(), 1000), mqcodec_crc32(data.data(), 1000));
}

// A receiver's TCP stream: BESTPOS (42), BESTVEL (99) and PSRDOP2 (1163) long frames among
// command prompts. Expected values: the first frames decoded field by field with the public
// log layouts by a separate script (Python struct).
TEST(NovatelRealData, BestposBestvelStreamDecodesFieldByField) {
  const std::vector<uint8_t> bytes = read_file("bestpos-bestvel-psrdop2-sync.stream.bin");
  ASSERT_FALSE(bytes.empty());
  const auto frames = deframe_all(bytes, mqcodec_deframe_oem4);
  int count[3] = {0, 0, 0};
  for (const auto &f : frames) {
    const uint16_t id = get<uint16_t>(f.data() + 4);
    // The CRC covers everything from the first sync byte up to its own 4 bytes, which are stored
    // little-endian at the end.
    const size_t len = f.size() - 4;
    EXPECT_EQ(crc32_bits(f.data(), len), get<uint32_t>(f.data() + len));
    EXPECT_EQ(get<uint16_t>(f.data() + 14), 2080);
    // Any id other than 42 and 99 lands in the third counter, so a stray frame would upset the
    // count of 43.
    count[id == 42 ? 0 : id == 99 ? 1 : 2]++;
  }
  EXPECT_EQ(count[0], 33);
  EXPECT_EQ(count[1], 33);
  EXPECT_EQ(count[2], 43);

  // The three readers share one input signature and must agree on this stream. Results of other
  // kinds, as for PSRDOP2, are ignored unless negative.
  for (int fmt : {MQCODEC_FMT_VKTOEM, MQCODEC_FMT_OEM4, MQCODEC_FMT_ZELT}) {
    RawState st(fmt);
    auto input = fmt == MQCODEC_FMT_VKTOEM ? mqcodec_input_vktoem
                 : fmt == MQCODEC_FMT_OEM4 ? mqcodec_input_oem4 : mqcodec_input_zelt;
    int pos = 0, vel = 0, bad = 0;
    bool checked_pos = false, checked_vel = false;
    for (uint8_t b : bytes) {
      const int32_t r = input(&st.s, b);
      if (r < 0) ++bad;
      if (r == MQCODEC_KIND_SOLUTION) {
        ++pos;
        const auto *p = static_cast<mqcodec_novatel_pos *>(mqcodec_raw_record(&st.s, r));
        // Only the first position is compared field by field; every later one has to lie within
        // 0.001 degree of the site, roughly 100 m.
        if (!checked_pos) {
          checked_pos = true;
          // 315964800 is the GPS epoch, 6 January 1980, in Unix seconds. With 2080 weeks and
          // 412623 s this gives 1574361423; no leap seconds are taken out.
          EXPECT_EQ(p->time.time, 315964800 + 2080 * 604800 + 412623);
          EXPECT_NEAR(p->time.sec, 0.4, 1e-9);
          EXPECT_EQ(p->sol_status, 0u);
          EXPECT_EQ(p->pos_type, 16u);
          EXPECT_DOUBLE_EQ(p->lat, 29.443919376635606);
          EXPECT_DOUBLE_EQ(p->lon, -98.61475813065091);
          EXPECT_DOUBLE_EQ(p->hgt, 259.5874275676906);
          EXPECT_FLOAT_EQ(p->undulation, -26.0f);
          EXPECT_EQ(p->datum, 61u);
          EXPECT_FLOAT_EQ(p->lat_sd, 1.6965574026107788f);
          EXPECT_FLOAT_EQ(p->lon_sd, 1.6864750385284424f);
          EXPECT_FLOAT_EQ(p->hgt_sd, 3.666778802871704f);
          EXPECT_EQ(p->nsv_tracked, 8);
          EXPECT_EQ(p->nsv_used, 8);
          EXPECT_EQ(p->nsv_l1, 8);
          EXPECT_EQ(p->nsv_multi, 0);
          EXPECT_EQ(p->ext_status, 2);
          EXPECT_EQ(p->gal_bds_mask, 0);
          EXPECT_EQ(p->gps_glo_mask, 1);
        }
        EXPECT_NEAR(p->lat, 29.4439, 1e-3);
        EXPECT_NEAR(p->lon, -98.6147, 1e-3);
        mqcodec_raw_dynamic_zero(&st.s, r);
      } else if (r == MQCODEC_KIND_VEL) {
        ++vel;
        const auto *v = static_cast<mqcodec_novatel_vel *>(mqcodec_raw_record(&st.s, r));
        if (!checked_vel) {
          checked_vel = true;
          EXPECT_EQ(v->vel_type, 8u);
          EXPECT_FLOAT_EQ(v->latency, 0.15000000596046448f);
          EXPECT_DOUBLE_EQ(v->hor_speed, 0.004193245658897487);
          EXPECT_DOUBLE_EQ(v->track, 56.3045377218809);
          EXPECT_DOUBLE_EQ(v->vert_speed, 0.024802116920758177);
        }
        mqcodec_raw_dynamic_zero(&st.s, r);
      }
    }
    EXPECT_EQ(pos, 33) << fmt;
    EXPECT_EQ(vel, 33) << fmt;
    EXPECT_EQ(bad, 0) << fmt;
    // The command prompts between the frames are passed over by the sync hunt and must not count
    // as refused frames.
    EXPECT_EQ(mqcodec_novatel_refused(&st.s), 0);
  }
}

// BESTUTM (726) of an OEM7 receiver: the maker's own decoder's binary output (BESTUTM and
// VERSION long frames) against its JSON of the same logs; the header through the readers'
// helpers, the body through a field table walked by the readers' field copier.
TEST(NovatelRealData, BestutmHeaderAndBodyMatchTheMakersDecode) {
  const std::vector<uint8_t> bytes = read_file("BESTUTMBIN.GPS.BINARY");
  ASSERT_FALSE(bytes.empty());
  const auto frames = deframe_all(bytes, mqcodec_deframe_vktoem);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(get<uint16_t>(frames[1].data() + 4), 37);  // VERSION
  // crc_ok takes the length without the CRC, hence the 4 taken off.
  EXPECT_TRUE(mqcodec::novatel::crc_ok(frames[1].data(), static_cast<int>(frames[1].size()) - 4));
  const uint8_t *f = frames[0].data();
  const int len = static_cast<int>(frames[0].size()) - 4;
  EXPECT_TRUE(mqcodec::novatel::crc_ok(f, len));
  EXPECT_EQ(get<uint16_t>(f + 4), 726);
  EXPECT_EQ(get<uint16_t>(f + 10), 0);                 // sequence_num
  // The header byte counts half percents: 146 stands for 73.0.
  EXPECT_DOUBLE_EQ(f[12] * 0.5, 73.0);                 // percent_idle_time
  EXPECT_EQ(f[13], 180);                               // FINESTEERING
  EXPECT_EQ(get<uint32_t>(f + 20), 436207616u);        // receiver_status
  EXPECT_EQ(get<uint16_t>(f + 24), 41994);             // HEADER_reserved1
  EXPECT_EQ(get<uint16_t>(f + 26), 17007);             // receiver_sw_version
  int week = 0;
  const mqcodec_time t = mqcodec::novatel::header_time(get<uint16_t>(f + 14), get<uint32_t>(f + 16), 0, &week);
  EXPECT_EQ(week, 2237);
  int w2 = 0;
  // Turning the time back into seconds of the week checks header_time both ways: 270605000 ms in
  // the header must come out as 270605 s.
  EXPECT_DOUBLE_EQ(mqcodec_time2gpst(t, &w2), 270605.000);

  // Members lie at the log's own offsets under natural alignment: the doubles start at 16, the
  // floats and datum at 40, the station id at 60 and the last eight bytes at 72, 80 bytes in all.
  // Inserting or reordering a member breaks the table below.
  struct Utm {
    uint32_t sol, type, zone, letter;
    double northing, easting, hgt;
    float undulation;
    uint32_t datum;
    float sd[3];
    char base[4];
    float diff_age, sol_age;
    uint8_t svs[4], reserved, ext, gal_bds, gps_glo;
  } u{};
  using mqcodec::novatel::Copy;
  // Each row holds two offsets, equal here because the layouts match, and a byte count. The rows
  // join without gaps: 0+16, 16+24, 40+8, 48+12, 60+4, 64+8, 72+8 reach 80.
  const Copy table[] = {{0, 0, 16}, {16, 16, 24}, {40, 40, 8}, {48, 48, 12}, {60, 60, 4},
                        {64, 64, 8}, {72, 72, 8}};
  // The body starts after the 28-byte header. The last argument is the number of rows and must
  // follow the table.
  mqcodec::novatel::copy_fields(f + 28, &u, table, 7);
  EXPECT_EQ(u.sol, 0u);   // SOL_COMPUTED
  EXPECT_EQ(u.type, 18u); // WAAS
  EXPECT_EQ(u.zone, 11u);
  EXPECT_EQ(u.letter, static_cast<uint32_t>('U'));
  // The JSON gives four decimals, so half a unit of the last one, 5e-5, is the closest agreement
  // that can be asked for.
  EXPECT_NEAR(u.northing, 5670746.0187, 5e-5);
  EXPECT_NEAR(u.easting, 707662.0088, 5e-5);
  EXPECT_NEAR(u.hgt, 1098.7489, 5e-5);
  EXPECT_FLOAT_EQ(u.undulation, -17.0f);
  EXPECT_EQ(u.datum, 61u);  // WGS84
  EXPECT_NEAR(u.sd[0], 0.8816, 5e-5);
  EXPECT_NEAR(u.sd[1], 0.6843, 5e-5);
  EXPECT_NEAR(u.sd[2], 1.9549, 5e-5);
  EXPECT_EQ(std::string(u.base, 3), "131");
  EXPECT_FLOAT_EQ(u.diff_age, 4.0f);
  EXPECT_FLOAT_EQ(u.sol_age, 0.0f);
  EXPECT_EQ(u.svs[0], 30);
  EXPECT_EQ(u.svs[1], 9);
  EXPECT_EQ(u.svs[2], 9);
  EXPECT_EQ(u.svs[3], 9);
  EXPECT_EQ(u.ext, 6);
  EXPECT_EQ(u.gal_bds, 0);
  EXPECT_EQ(u.gps_glo, 3);

  // The receiver's own binary log of another epoch in the capture: good CRC, same week. The
  // log is not one the readers decode: it is taken, its time kept, nothing delivered.
  const std::vector<uint8_t> raw = read_file("BESTUTMBIN.GPS");
  const auto own = deframe_all(raw, mqcodec_deframe_oem4);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(mqcodec::novatel::crc_ok(own[0].data(), static_cast<int>(own[0].size()) - 4));
  EXPECT_EQ(get<uint16_t>(own[0].data() + 14), 2237);
  RawState st(MQCODEC_FMT_OEM4);
  // feed returns every non-zero result, so an empty list rules out errors as well as records.
  EXPECT_TRUE(feed(mqcodec_input_oem4, &st.s, raw).empty());
  EXPECT_EQ(mqcodec::novatel::work(&st.s).time.time, 315964800 + 2237 * 604800 + 269471);
  EXPECT_EQ(mqcodec_novatel_refused(&st.s), 0);
}

TEST(NovatelFraming, HuntsLimitsLengthAndRecoversAfterBadCrc) {
  const std::vector<uint8_t> pos = long_frame(42, std::vector<uint8_t>(72, 0), 2300, 1000);
  {
    RawState st(MQCODEC_FMT_VKTOEM);
    // A false start right before the real sync: the hunt sees AA 44 AA 44 12 and must take the
    // second AA as a new beginning, without reporting an error.
    std::vector<uint8_t> in = {0xAA, 0x44};
    in.insert(in.end(), pos.begin(), pos.end());
    EXPECT_EQ(feed(mqcodec_input_vktoem, &st.s, in), std::vector<int32_t>{130});
  }
  // The limit sits between these two: 28 + 8160 + 4 makes a frame of 8192 bytes, one more body
  // byte makes 8193.
  for (int body : {8160, 8161}) {
    RawState st(MQCODEC_FMT_VKTOEM);
    std::vector<uint8_t> f = long_frame(9999, std::vector<uint8_t>(static_cast<size_t>(body), 0), 2300, 0);
    int32_t at10 = 0, last = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      const int32_t r = mqcodec_input_vktoem(&st.s, f[i]);
      // The body length occupies bytes 8 and 9, so the tenth byte is the earliest point at which
      // an oversized frame can be refused, before any of its body arrives.
      if (i == 9) at10 = r;
      if (r != 0) last = r;
    }
    if (body == 8160) {
      EXPECT_EQ(at10, 0);
      EXPECT_EQ(last, 0);  // unknown log: taken, nothing to report
    } else {
      EXPECT_EQ(at10, MQCODEC_ERR_LENGTH);
    }
  }
  {
    RawState st(MQCODEC_FMT_VKTOEM);
    std::vector<uint8_t> bad = pos;
    // One flipped bit in the body leaves the length intact, so the reader takes the whole frame,
    // fails it at the CRC and is ready for the good frame that follows directly.
    bad[40] ^= 1;
    std::vector<uint8_t> in = bad;
    in.insert(in.end(), pos.begin(), pos.end());
    EXPECT_EQ(feed(mqcodec_input_vktoem, &st.s, in), (std::vector<int32_t>{MQCODEC_ERR_CRC, 130}));
    EXPECT_EQ(mqcodec_novatel_refused(&st.s), 1);
  }
  {
    // A skipped message type still moves the reader's time.
    RawState st(MQCODEC_FMT_VKTOEM);
    EXPECT_TRUE(feed(mqcodec_input_vktoem, &st.s, long_frame(42, std::vector<uint8_t>(72, 0), 2300, 5000, 0x20)).empty());
    EXPECT_EQ(mqcodec::novatel::work(&st.s).time.time, 315964800 + 2300 * 604800 + 5);
  }
}

TEST(NovatelFraming, BlockReadersNeverWriteTheCallersBlock) {
  std::vector<uint8_t> f = long_frame(42, std::vector<uint8_t>(72, 1), 2300, 1000);
  f[0] = f[1] = f[2] = 0;  // the block readers take the sync as given
  const std::vector<uint8_t> before = f;
  RawState st(MQCODEC_FMT_VKTOEM);
  // A value no reader should report, so the checks of used show that it was really written.
  int32_t used = -5;
  // The CRC covers the sync bytes: with them zeroed the copy gets AA 44 12 back and passes.
  std::vector<uint8_t> g = long_frame(42, std::vector<uint8_t>(72, 1), 2300, 1000);
  EXPECT_EQ(mqcodec_input_vktoem_block(&st.s, g.data(), static_cast<int32_t>(g.size()), &used), 130);
  EXPECT_EQ(used, static_cast<int32_t>(g.size()));
  EXPECT_EQ(mqcodec_input_zelt_block(&st.s, f.data(), static_cast<int32_t>(f.size()), &used), 130);
  EXPECT_EQ(f, before);
  EXPECT_EQ(mqcodec_input_oem4_block(&st.s, f.data(), 7, &used), -1);
  // The header announces 104 bytes but only 60 are given: the result is 0, not an error, and the
  // whole block counts as used.
  EXPECT_EQ(mqcodec_input_oem4_block(&st.s, f.data(), 60, &used), 0);
  EXPECT_EQ(used, 60);
  std::vector<uint8_t> huge = f;
  huge[8] = 0xE1;
  huge[9] = 0x1F;  // 8161
  // The block holds just 104 bytes, yet the answer is -1 rather than 0: an excessive length field
  // outweighs a block that is too short. The byte readers report the same length as
  // MQCODEC_ERR_LENGTH.
  EXPECT_EQ(mqcodec_input_vktoem_block(&st.s, huge.data(), static_cast<int32_t>(huge.size()), &used), -1);
}

TEST(NovatelFraming, DeframersDelimitLongAndShortFrames) {
  const std::vector<uint8_t> a = long_frame(42, std::vector<uint8_t>(72, 0), 2300, 1000);
  const std::vector<uint8_t> b = short_frame(325, std::vector<uint8_t>(40, 0), 2300, 1000);
  std::vector<uint8_t> in = {1, 2};
  in.insert(in.end(), a.begin(), a.end());
  in.insert(in.end(), b.begin(), b.end());
  // Two junk bytes, a long frame (AA 44 12) and a short one (AA 44 13) follow each other. The zelt
  // deframer must skip the short frame, while the OEM4 one returns both, CRC included.
  const auto long_only = deframe_all(in, mqcodec_deframe_zelt);
  ASSERT_EQ(long_only.size(), 1u);
  EXPECT_EQ(long_only[0], a);
  const auto both = deframe_all(in, mqcodec_deframe_oem4);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1], b);
  static mqcodec_novatel_deframe d;
  d.count = 0;
  std::vector<uint8_t> huge = a;
  huge[8] = 0xE1;
  huge[9] = 0x1F;
  int32_t r = 0;
  // Ten bytes are enough to complete the length field, and r keeps the result of the last of them.
  for (size_t i = 0; i < 10; ++i) r = mqcodec_deframe_vktoem(&d, huge[i]);
  EXPECT_EQ(r, MQCODEC_ERR_LENGTH);
}

}  // namespace
