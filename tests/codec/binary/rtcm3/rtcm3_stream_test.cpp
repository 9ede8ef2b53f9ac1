// Whole streams through the RTCM 3 reader, counting what it delivers: every cell of a base
// stream that loses messages delivered once, GPS and GLONASS of one epoch kept together in a
// capture recorded before the last leap second, the same deliveries for any chunking of the
// input, the pushback rule, and messages this build does not decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <tuple>

#include "codec/binary/frame_input.hpp"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

using namespace rtcm3_test;

namespace {

// One delivered cell: epoch time (ms), system, PRN, code.
using CellKey = std::tuple<int64_t, int, int, int>;

struct Delivered {
  int epochs = 0;
  std::multiset<CellKey> cells;
};

Delivered delivered(const Decoder &d) {
  Delivered out;
  for (const Event &e : d.events) {
    if (e.kind != MQCODEC_KIND_OBS) continue;
    ++out.epochs;
    const int64_t ms = e.obs.time.time * 1000 + llround(e.obs.time.sec * 1000.0);
    for (const SatCopy &s : e.obs.sats)
      for (const gnss_obs_per_sig &g : s.sig)
        if (g.code != 0) out.cells.insert({ms, s.sat.sys, s.sat.prn, g.code});
  }
  return out;
}

// Cells of the MSM messages of a peer decode (optionally leaving out some messages).
int peer_cells(const std::vector<PeerMsg> &peer, const std::set<size_t> &dropped = {}) {
  int n = 0;
  for (const PeerMsg &m : peer)
    if (m.type >= 1071 && m.type <= 1127 && dropped.count(m.offset) == 0) n += static_cast<int>(m.num("NCell"));
  return n;
}

int unique_cells(const Delivered &d) { return static_cast<int>(std::set<CellKey>(d.cells.begin(), d.cells.end()).size()); }

// The base stream of two NEO-M8P receivers (2018-10-04): MSM7 1077 and 1087 over a radio link
// that lost messages, among them GLONASS messages that close their epoch. Not copied into the
// project (no licence): read from the shared data when present.
TEST(Rtcm3Stream, BaseStreamWithLostMessagesDeliversEveryCellOnce) {
  const std::string dir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/";
  const std::vector<uint8_t> data = read_file(dir + "run1-static/base-20181004-1236.rtcm3");
  const std::string peer_txt = "/tmp/m8p_base_peer_" + std::to_string(getpid()) + ".txt";
  if (data.empty() || std::system(("gzip -dc " + dir + "peer-decodes/base-20181004-1236.rtcm3.peer.txt.gz > " + peer_txt +
                                   " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "shared M8P data not present";
  const std::vector<PeerMsg> peer = read_peer(peer_txt);
  std::filesystem::remove(peer_txt);
  ASSERT_FALSE(peer.empty());
  const ClockGuard clock(2018, 10, 4);
  Decoder d;
  d.feed(data);
  const Delivered got = delivered(d);
  // The last epoch of the stream is never closed; its cells stay in the record.
  const int pending = d.state()->obs != nullptr ? d.state()->obs->nsat : 0;
  EXPECT_EQ(static_cast<int>(got.cells.size()) + pending, peer_cells(peer));
  EXPECT_EQ(unique_cells(got), static_cast<int>(got.cells.size()));
  EXPECT_GT(got.epochs, 800);
}

// The F9T base capture (1077, 1087, 1097, 1127 per epoch, the BeiDou message closing it) with
// the closing message of every other epoch removed, as a lossy link would: the cells of every
// remaining message are delivered once, in epochs of the right time.
TEST(Rtcm3Stream, LostClosingMessagesLoseNoOtherCell) {
  const ClockGuard clock(2019, 10, 17);
  const std::vector<uint8_t> data = read_file(data_path("ublox-zed-f9t-rtcm3.log"));
  const std::vector<PeerMsg> peer = read_peer(data_path("ublox-zed-f9t-rtcm3.log.peer.txt"));
  ASSERT_FALSE(peer.empty());
  std::vector<uint8_t> lossy;
  std::set<size_t> dropped;
  int closing = 0;
  size_t last_end = comment_bytes(data);
  for (const PeerMsg &m : peer) {
    const size_t len = ((data[m.offset + 1] & 3u) << 8 | data[m.offset + 2]) + 6;
    lossy.insert(lossy.end(), data.begin() + static_cast<long>(last_end), data.begin() + static_cast<long>(m.offset));
    last_end = m.offset + len;
    if (m.type == 1127 && closing++ % 2 == 0) {
      dropped.insert(m.offset);
      continue;
    }
    lossy.insert(lossy.end(), data.begin() + static_cast<long>(m.offset), data.begin() + static_cast<long>(last_end));
  }
  ASSERT_GT(dropped.size(), 10u);
  Decoder d;
  d.feed(lossy);
  const Delivered got = delivered(d);
  const int pending = d.state()->obs != nullptr ? d.state()->obs->nsat : 0;
  EXPECT_EQ(static_cast<int>(got.cells.size()) + pending, peer_cells(peer, dropped));
  EXPECT_EQ(unique_cells(got), static_cast<int>(got.cells.size()));
  EXPECT_EQ(got.epochs, 26 - (pending > 0 ? 1 : 0));
}

// STFU7, 2016-04-06 (GPS - UTC 17 s): every message carries the multiple-message bit, so each
// epoch ends with the next one. GLONASS epochs must land on the GPS epoch time.
TEST(Rtcm3Stream, GlonassJoinsGpsEpochsBefore2017) {
  const ClockGuard clock(2016, 4, 6);
  Decoder d;
  d.feed_capture(read_file(data_path("rtcm3.2.log")));
  int epochs = 0, joint = 0;
  for (const Event &e : d.events) {
    if (e.kind != MQCODEC_KIND_OBS) continue;
    ++epochs;
    bool seen[7] = {};
    for (const SatCopy &s : e.obs.sats) seen[s.sat.sys] = true;
    const bool all = seen[MQCODEC_SYSID_GPS] && seen[MQCODEC_SYSID_GLO] && seen[MQCODEC_SYSID_GAL] && seen[MQCODEC_SYSID_SBS];
    joint += all;
    EXPECT_NEAR(fmod(mqcodec_time2gpst(e.obs.time, nullptr), 1.0), 0.0, 1e-9);
  }
  EXPECT_GT(epochs, 20);
  EXPECT_EQ(joint, epochs - 1);  // the capture starts after the first epoch's GPS message
}

// Every RTCM 3 capture of the project (and the shared M8P base stream when present) whole and
// in random chunks of 1..4096 bytes: the same results, the same records.
TEST(Rtcm3Stream, AnyChunkingDeliversTheSame) {
  std::vector<std::string> files;
  for (const auto &e : std::filesystem::directory_iterator(std::string(ORBILINK_TEST_DATA_DIR) + "/rtcm3"))
    if (e.path().extension() == ".log") files.push_back(e.path().string());
  const std::string m8p = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/base-20181004-1236.rtcm3";
  if (std::filesystem::exists(m8p)) files.push_back(m8p);
  ASSERT_GE(files.size(), 7u);
  std::mt19937 rng(12);
  for (const std::string &f : files) {
    const std::vector<uint8_t> data = read_file(f);
    Decoder whole;
    whole.feed(data);
    const Delivered ref = delivered(whole);
    for (int round = 0; round < 3; ++round) {
      Decoder pieces;
      const int max_chunk = round == 0 ? 1 : round == 1 ? 64 : 4096;
      for (size_t i = 0; i < data.size();) {
        const size_t n = std::min<size_t>(std::uniform_int_distribution<int>(1, max_chunk)(rng), data.size() - i);
        pieces.feed(data.data() + i, n);
        i += n;
      }
      ASSERT_EQ(pieces.events.size(), whole.events.size()) << f << " chunks up to " << max_chunk;
      for (size_t i = 0; i < whole.events.size(); ++i) EXPECT_EQ(pieces.events[i].kind, whole.events[i].kind);
      EXPECT_EQ(delivered(pieces).cells, ref.cells) << f;
    }
  }
}

// A frame whose CRC fails hands its bytes back; bytes still waiting are never dropped and new
// ones that do not fit are refused with -8004.
TEST(Rtcm3Stream, PushbackKeepsWaitingBytesAndRefusesWhatDoesNotFit) {
  Decoder d;
  d.feed(nullptr, 0);
  mqcodec_rtcmstruct *s = d.state();
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> fill(MQCODEC_FRAME_BYTES - 10, 0x55);
  fill[0] = 0x11;
  ASSERT_EQ(mqcodec::frames::pushback_front(s, fill.data(), static_cast<int32_t>(fill.size())), 0);
  const uint8_t more[20] = {};
  EXPECT_EQ(mqcodec::frames::pushback_front(s, more, 20), MQCODEC_ERR_LENGTH);
  EXPECT_EQ(s->npushback, MQCODEC_FRAME_BYTES - 10);
  EXPECT_EQ(s->pushback[s->pushback_head], 0x11);
  // A bad frame fed a byte at a time without draining: its hand-back does not fit either.
  std::vector<uint8_t> bad = FrameBuilder().u(1005, 12).u(1, 12).u(0, 140).finish();
  bad[10] ^= 0xFF;
  int32_t last = 0;
  for (uint8_t b : bad) last = mqcodec_input_rtcm3(s, b);
  EXPECT_EQ(last, MQCODEC_ERR_LENGTH);
  EXPECT_EQ(s->npushback, MQCODEC_FRAME_BYTES - 10);
  // Drained by the object, the waiting bytes hold no frame; a good frame after them decodes.
  d.feed(FrameBuilder().u(1005, 12).u(1, 12).u(0, 6).u(0, 4).s(10000, 38).u(0, 2).s(-20000, 38).u(0, 2).s(30000, 38).finish());
  EXPECT_EQ(s->npushback, 0);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 1);
}

// A stream of false preambles (each a 1023-byte frame that fails its CRC) is searched once per
// byte: the time stays linear in the input, and a good frame at the end is found.
TEST(Rtcm3Stream, HostileStreamOfFalsePreamblesStaysLinear) {
  std::vector<uint8_t> hostile(1 << 18, 0x00);
  for (size_t i = 0; i < hostile.size(); i += 3) {
    hostile[i] = 0xD3;
    hostile[i + 1 < hostile.size() ? i + 1 : i] = 0x03;
  }
  std::vector<uint8_t> good = FrameBuilder().u(1005, 12).u(1, 12).u(0, 6).u(0, 4).s(10000, 38).u(0, 2).s(-20000, 38).u(0, 2).s(30000, 38).finish();
  hostile.insert(hostile.end(), 2048, 0x00);
  hostile.insert(hostile.end(), good.begin(), good.end());
  Decoder d;
  d.feed(hostile);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 1);
  EXPECT_GT(d.object()->ops.query(d.object(), MQCODEC_QUERY_CRC_FAILURES, 0), 80000);
}

// SSR (1059, 1060) is routed but not decoded by this build: reported as not supported, with no
// record allocated; those and the unknown numbers (1230, 4072) are counted as skipped.
// The SSR messages 1059 and 1060 are decoded; 1230 and 4072 are skipped and counted.
TEST(Rtcm3Stream, MessagesThisBuildDoesNotDecodeAreCounted) {
  Decoder d;
  d.feed(read_file(data_path("pygpsdata-RTCM3.log")));
  EXPECT_EQ(d.count(MQCODEC_ERR_UNSUPPORTED), 0);
  EXPECT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT + 2), 1);
  EXPECT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT + 3), 1);
  EXPECT_EQ(d.object()->ops.query(d.object(), MQCODEC_QUERY_SKIPPED_MESSAGES, 0), 2);
  EXPECT_EQ(d.count(MQCODEC_KIND_STATION), 2);
}

}  // namespace
