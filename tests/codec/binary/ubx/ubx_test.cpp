// UBX reader: RXM-RAWX epochs of real captures against an independent decoder's output,
// framing and checksum failures, the lock-loss rules and allocation behaviour.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>

#include "codec/binary/ubx/ubx.h"
#include "codec/codec_alloc_counter.h"
#include "codec/binary/ubx/ubx_test_util.h"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#if ORBILINK_HAVE_ZLIB
#include <zlib.h>
#endif

using namespace ubxtest;

namespace {

constexpr int kUbx = ']';

// The peer's system names -> system index and the PRN offset of the codec's numbering.
struct PeerGnss {
  const char *name;
  int sysid;
  int prn_offset;
};
constexpr PeerGnss kPeerGnss[] = {{"GPS", 1, 0}, {"SBAS", 2, 0}, {"Galileo", 4, 0},
                                  {"BeiDou", 6, 0}, {"QZSS", 5, 192}, {"GLONASS", 3, 0}};
// The peer's signal names -> RINEX 3 observation codes (u-blox signal identifiers).
struct PeerSig {
  const char *name;
  const char *code;
};
constexpr PeerSig kPeerSigs[] = {
    {"L1_C/A", "1C"}, {"L2_CL", "2L"}, {"L2_CM", "2S"}, {"L5_I", "5I"}, {"L5_Q", "5Q"},
    {"E1_C", "1C"},   {"E1_B", "1B"},  {"E5_aI", "5I"}, {"E5_aQ", "5Q"}, {"E5_bI", "7I"},
    {"E5_bQ", "7Q"},  {"B1_ID1", "2I"}, {"B1I_D2", "2I"}, {"B2_ID1", "7I"}, {"B2I_D2", "7I"},
    {"L1_OF", "1C"},  {"L2_OF", "2C"}};

template <typename T, size_t N>
const T *lookup(const T (&table)[N], const std::string &name) {
  for (const T &e : table)
    if (name == e.name) return &e;
  return nullptr;
}

double num(const std::map<std::string, std::string> &f, const std::string &key) {
  auto it = f.find(key);
  return it == f.end() ? NAN : strtod(it->second.c_str(), nullptr);
}

// Compares every RXM-RAWX cell of the peer lines with the decoded epochs, in order.
struct Totals {
  int epochs = 0, cells = 0, dual = 0;
};
Totals compare_with_peer(const std::vector<Epoch> &epochs, const std::vector<std::string> &lines) {
  Totals t;
  size_t ei = 0;
  for (const std::string &line : lines) {
    if (line.empty() || line[0] == '#' || line.find("RXM-RAWX") == std::string::npos) continue;
    auto f = peer_fields(line);
    EXPECT_LT(ei, epochs.size()) << "fewer epochs than the peer";
    if (ei >= epochs.size()) break;
    const Epoch &e = epochs[ei++];
    ++t.epochs;
    const int week = static_cast<int>(num(f, "week"));
    const double tow = num(f, "rcvTow");
    const double got = (e.time - 315964800.0 - week * 604800.0) + e.sec;
    EXPECT_NEAR(got, tow, 1e-9) << line.substr(0, 40);
    const int n = static_cast<int>(num(f, "numMeas"));
    int expected_cells = 0;
    std::map<std::pair<int, int>, int> bands;
    for (int i = 1; i <= n; ++i) {
      char k[16];
      snprintf(k, sizeof k, "_%02d", i);
      const std::string s(k);
      const PeerGnss *g = lookup(kPeerGnss, f["gnssId" + s]);
      const PeerSig *sg = lookup(kPeerSigs, f["sigId" + s]);
      if (g == nullptr || sg == nullptr) continue;
      ++expected_cells;
      const int prn = static_cast<int>(num(f, "svId" + s)) + g->prn_offset;
      int freq = 0;
      const int code = mqcodec_obs2code(sg->code, &freq);
      auto it = std::find_if(e.sigs.begin(), e.sigs.end(), [&](const Sig &x) {
        return x.sys == g->sysid && x.prn == prn && x.code == code;
      });
      EXPECT_NE(it, e.sigs.end()) << f["gnssId" + s] << prn << " " << sg->code;
      if (it == e.sigs.end()) continue;
      ++bands[{g->sysid, prn}];
      const bool pr_ok = num(f, "prValid" + s) == 1;
      const double cp = num(f, "cpMes" + s);
      const int cp_std = static_cast<int>(num(f, "cpStd" + s));
      const bool cp_ok = num(f, "cpValid" + s) == 1 && cp != -0.5 && (cp_std & 0x0E) <= 5;
      EXPECT_EQ(it->pr, pr_ok ? num(f, "prMes" + s) : 0.0);
      EXPECT_EQ(it->cp, cp_ok ? cp : 0.0);
      EXPECT_EQ(it->dop, num(f, "doMes" + s));
      EXPECT_EQ(it->snr, std::min(255, 4 * static_cast<int>(num(f, "cno" + s))));
      EXPECT_EQ(it->lock, static_cast<uint32_t>(num(f, "locktime" + s)));
      if (cp_ok) EXPECT_EQ((it->lli & MQCODEC_LLI_HALFCYC) != 0, num(f, "halfCyc" + s) == 0);
      else EXPECT_EQ(it->lli, 0);
      ++t.cells;
    }
    EXPECT_EQ(static_cast<int>(e.sigs.size()), expected_cells);
    EXPECT_EQ(e.nsat, static_cast<int>(bands.size()));
    for (auto &b : bands) t.dual += b.second > 1;
  }
  EXPECT_EQ(ei, epochs.size()) << "more epochs than the peer";
  return t;
}

std::string data(const char *name) { return std::string(ORBILINK_TEST_DATA_DIR "/ubx/") + name; }

struct Capture {
  const char *log;
  const char *peer;
  int epochs;
  bool dual;
};

class UbxCapture : public ::testing::TestWithParam<Capture> {};

TEST_P(UbxCapture, EveryRawxCellMatchesThePeerDecode) {
  const Capture &c = GetParam();
  const auto bytes = read_file(data(c.log));
  ASSERT_FALSE(bytes.empty());
  // Odd chunk sizes split frames anywhere.
  for (size_t chunk : {size_t{1}, size_t{977}, bytes.size()}) {
    Collector got = decode_raw(bytes, kUbx, chunk);
    ASSERT_EQ(static_cast<int>(got.epochs.size()), c.epochs);
    Totals t = compare_with_peer(got.epochs, split_lines(read_file(data(c.peer))));
    EXPECT_EQ(t.epochs, c.epochs);
    EXPECT_GT(t.cells, c.epochs * 10);
    // Two signals of one satellite share its entry.
    if (c.dual) {
      EXPECT_GT(t.dual, c.epochs * 5);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Real, UbxCapture,
    ::testing::Values(Capture{"ublox-neo-m8t.log", "ublox-neo-m8t.rawx.peer.txt", 39, false},
                      Capture{"pygpsdata-RXMRAWX.log", "pygpsdata-RXMRAWX.rawx.peer.txt", 14, false},
                      Capture{"ublox-zed-f9p_hpg1.11-head.log",
                              "ublox-zed-f9p_hpg1.11-head.rawx.peer.txt", 40, true}));

// ---------------------------------------------------------------------------------------------
// Synthetic frames.

std::vector<uint8_t> frame(uint8_t cls, uint8_t id, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> f = {0xB5, 0x62, cls, id, static_cast<uint8_t>(payload.size() & 0xFF),
                            static_cast<uint8_t>(payload.size() >> 8)};
  for (uint8_t x : payload) f.push_back(x);
  uint8_t a = 0, b = 0;
  for (size_t i = 2; i < f.size(); ++i) {
    a = static_cast<uint8_t>(a + f[i]);
    b = static_cast<uint8_t>(b + a);
  }
  f.push_back(a);
  f.push_back(b);
  return f;
}

template <typename T>
void put(std::vector<uint8_t> &v, size_t at, T x) {
  memcpy(v.data() + at, &x, sizeof x);
}

struct Meas {
  uint8_t gnss, sv, sig;
  double pr, cp;
  uint16_t lock;
  uint8_t trk;
  uint8_t cno = 40;
  uint8_t cp_std = 1;
};

std::vector<uint8_t> rawx(double tow, uint16_t week, const std::vector<Meas> &m, int n = -1) {
  std::vector<uint8_t> p(16 + 32 * m.size(), 0);
  put(p, 0, tow);
  put(p, 8, week);
  p[11] = static_cast<uint8_t>(n < 0 ? m.size() : n);
  for (size_t i = 0; i < m.size(); ++i) {
    const size_t at = 16 + 32 * i;
    put(p, at, m[i].pr);
    put(p, at + 8, m[i].cp);
    put(p, at + 16, 100.5f);
    p[at + 20] = m[i].gnss;
    p[at + 21] = m[i].sv;
    p[at + 22] = m[i].sig;
    put(p, at + 24, m[i].lock);
    p[at + 26] = m[i].cno;
    p[at + 28] = m[i].cp_std;
    p[at + 30] = m[i].trk;
  }
  return frame(0x02, 0x15, p);
}

// Feeds bytes straight into a raw state; returns the non-zero results.
struct Reader {
  mqcodec_rawstruct s{};
  Reader() {
    mqcodec_rawstruct_initial(&s, MQCODEC_FMT_UBX);
    s.maxsat = 64;
  }
  ~Reader() { mqcodec_rawstruct_free(&s); }
  std::vector<int32_t> feed(const std::vector<uint8_t> &b) {
    std::vector<int32_t> r;
    for (uint8_t x : b)
      if (int32_t v = mqcodec_input_ubx(&s, x)) r.push_back(v);
    return r;
  }
};

TEST(UbxFrames, RefusedFramesGiveMinusOneAndAreCounted) {
  Reader rd;
  std::vector<uint8_t> good = rawx(1000.0, 2000, {{0, 5, 0, 2.1e7, 1.1e8, 500, 0x07}});
  EXPECT_EQ(rd.feed(good), std::vector<int32_t>{101});
  // Correct checksum, but RXM id 0x14.
  EXPECT_EQ(rd.feed(frame(0x02, 0x14, {1, 2, 3})), std::vector<int32_t>{-1});
  // A damaged byte in the payload.
  std::vector<uint8_t> bad = good;
  bad[20] ^= 0x40;
  EXPECT_EQ(rd.feed(bad), std::vector<int32_t>{-1});
  // n = 0, week 0, and a payload shorter than its measurement count.
  EXPECT_EQ(rd.feed(rawx(1000.0, 2000, {}, 0)), std::vector<int32_t>{-1});
  EXPECT_EQ(rd.feed(rawx(1000.0, 0, {{0, 5, 0, 2.1e7, 1.1e8, 500, 0x07}})), std::vector<int32_t>{-1});
  EXPECT_EQ(rd.feed(rawx(1000.0, 2000, {{0, 5, 0, 2.1e7, 1.1e8, 500, 0x07}}, 2)),
            std::vector<int32_t>{-1});
  // A length above 8184 is refused at the sixth byte; the reader then finds the next frame.
  std::vector<uint8_t> huge = {0xB5, 0x62, 0x02, 0x15, 0xF9, 0x1F};
  huge.insert(huge.end(), good.begin(), good.end());
  EXPECT_EQ(rd.feed(huge), (std::vector<int32_t>{-1, 101}));
  // An SFRBX frame of QZSS svId 1 is accepted; gnssId 4 is not.
  EXPECT_EQ(rd.feed(frame(0x02, 0x13, {5, 1, 0, 0, 0, 0, 0, 0})), std::vector<int32_t>{});
  EXPECT_EQ(rd.feed(frame(0x02, 0x13, {4, 1, 0, 0, 0, 0, 0, 0})), std::vector<int32_t>{-1});
  EXPECT_EQ(mqcodec_ubx_failures(&rd.s), 7);
}

TEST(UbxFrames, CorruptedRealCaptureGivesErrorsAndKeepsTheRest) {
  auto bytes = read_file(data("ublox-neo-m8t.log"));
  const Collector clean = decode_raw(bytes, kUbx);
  // Damage one byte inside every 5th RAWX frame (the byte after each 5th "B5 62 02 15").
  int hits = 0, damaged = 0;
  for (size_t i = 0; i + 20 < bytes.size(); ++i) {
    if (bytes[i] == 0xB5 && bytes[i + 1] == 0x62 && bytes[i + 2] == 0x02 && bytes[i + 3] == 0x15 &&
        hits++ % 5 == 0) {
      bytes[i + 10] ^= 0x01;
      ++damaged;
    }
  }
  int32_t failures = 0;
  const Collector got = decode_raw(bytes, kUbx, 4096, 0, &failures);
  EXPECT_EQ(got.epochs.size() + damaged, clean.epochs.size());
  EXPECT_GE(std::count(got.errors.begin(), got.errors.end(), -1), damaged);
  EXPECT_EQ(failures, static_cast<int32_t>(got.errors.size()));
}

TEST(UbxFrames, BadChecksumCaptureNeverDeliversAnEpoch) {
  int32_t failures = 0;
  const Collector got = decode_raw(read_file(data("pygpsdata-BADCK2.log")), kUbx, 4096, 0, &failures);
  EXPECT_TRUE(got.epochs.empty());
  EXPECT_FALSE(got.errors.empty());
  EXPECT_EQ(failures, static_cast<int32_t>(got.errors.size()));
}

TEST(UbxRawx, SignalsOfOneSatelliteShareItsEntryByBand) {
  Reader rd;
  // GPS 7 on L1 C/A and L2 CL, Galileo 11 on E1 C and E5b Q, GLONASS 3 on L1 and L2, an IMES
  // measurement (gnssId 4) that takes no entry, and an unknown signal id.
  std::vector<Meas> m = {{0, 7, 0, 2.0e7, 1.0e8, 900, 0x07}, {4, 1, 0, 2.0e7, 1.0e8, 900, 0x07},
                         {0, 7, 3, 2.0e7 + 3, 0.8e8, 900, 0x07}, {2, 11, 0, 2.3e7, 1.2e8, 900, 0x07},
                         {2, 11, 6, 2.3e7 + 5, 0.9e8, 900, 0x07}, {6, 3, 2, 1.9e7, 0.7e8, 900, 0x07},
                         {6, 3, 0, 1.9e7, 1.0e8, 900, 0x07}, {0, 8, 15, 2.0e7, 1.0e8, 900, 0x07}};
  ASSERT_EQ(rd.feed(rawx(5000.0, 2100, m)), std::vector<int32_t>{101});
  const nvxlib_gnss_obs *obs = rd.s.obs;
  ASSERT_EQ(obs->nsat, 3);
  struct Want {
    int sat, slot;
    const char *code;
    double pr;
  };
  const Want want[] = {{0, 0, "1C", 2.0e7}, {0, 1, "2L", 2.0e7 + 3}, {1, 0, "1C", 2.3e7},
                       {1, 2, "7Q", 2.3e7 + 5}, {2, 1, "2C", 1.9e7}, {2, 0, "1C", 1.9e7}};
  for (const Want &w : want) {
    const gnss_obs_per_sig &g = obs->sat[w.sat].sig[w.slot];
    EXPECT_STREQ(mqcodec_code2obs(g.code, nullptr), w.code) << w.sat << " " << w.slot;
    EXPECT_EQ(g.pr, w.pr);
  }
  EXPECT_EQ(obs->sat[0].sys, MQCODEC_SYSID_GPS);
  EXPECT_EQ(obs->sat[1].sys, MQCODEC_SYSID_GAL);
  EXPECT_EQ(obs->sat[2].sys, MQCODEC_SYSID_GLO);
  EXPECT_EQ(mqcodec_timediff(obs->time, mqcodec_gpst2time(2100, 5000.0)), 0.0);
}

TEST(UbxRawx, LockAndPhaseRules) {
  Reader rd;
  // Epoch 1: lock 2000 ms, half cycle resolved; a phase of -0.5 is not stored; an invalid
  // pseudorange flag clears the range; a phase std index of 6 clears the phase.
  std::vector<Meas> m1 = {{0, 1, 0, 2.0e7, 1.0e8, 2000, 0x07}, {0, 2, 0, 2.0e7, -0.5, 2000, 0x07},
                          {0, 3, 0, 2.0e7, 1.0e8, 2000, 0x02}, {0, 4, 0, 2.0e7, 1.0e8, 2000, 0x03, 40, 6},
                          {0, 5, 0, 2.0e7, 1.0e8, 0, 0x03}, {0, 6, 0, 2.0e7, 1.0e8, 2000, 0x0F, 70}};
  ASSERT_EQ(rd.feed(rawx(10.0, 2100, m1)), std::vector<int32_t>{101});
  const nvxlib_gnss_obs *obs = rd.s.obs;
  ASSERT_EQ(obs->nsat, 6);
  EXPECT_EQ(obs->sat[0].sig[0].lli, 0);           // first sight, resolved: no flag
  EXPECT_EQ(obs->sat[1].sig[0].cp, 0.0);
  EXPECT_EQ(obs->sat[1].sig[0].lli, 0);
  EXPECT_EQ(obs->sat[2].sig[0].pr, 0.0);
  EXPECT_EQ(obs->sat[3].sig[0].cp, 0.0);
  EXPECT_EQ(obs->sat[4].sig[0].lli, MQCODEC_LLI_SLIP | MQCODEC_LLI_HALFCYC);  // lock time 0
  EXPECT_EQ(obs->sat[5].sig[0].snr, 255);        // 70 dB-Hz does not fit 0.25 dB-Hz steps
  // Epoch 2: G01 lock drops 2000 -> 100 ms; G06 half-cycle-subtracted bit clears.
  std::vector<Meas> m2 = {{0, 1, 0, 2.0e7, 1.0e8, 100, 0x07}, {0, 6, 0, 2.0e7, 1.0e8, 3000, 0x07}};
  mqcodec_raw_dynamic_zero(&rd.s, 101);
  ASSERT_EQ(rd.feed(rawx(11.0, 2100, m2)), std::vector<int32_t>{101});
  EXPECT_EQ(obs->sat[0].sig[0].lli, MQCODEC_LLI_SLIP);
  EXPECT_EQ(obs->sat[1].sig[0].lli, MQCODEC_LLI_SLIP);
  // Epoch 3: both keep growing: no flag.
  std::vector<Meas> m3 = {{0, 1, 0, 2.0e7, 1.0e8, 1100, 0x07}, {0, 6, 0, 2.0e7, 1.0e8, 4000, 0x07}};
  mqcodec_raw_dynamic_zero(&rd.s, 101);
  ASSERT_EQ(rd.feed(rawx(12.0, 2100, m3)), std::vector<int32_t>{101});
  EXPECT_EQ(obs->sat[0].sig[0].lli, 0);
  EXPECT_EQ(obs->sat[1].sig[0].lli, 0);
}

TEST(UbxRawx, OnlySixtyFourMeasurementsAreRead) {
  Reader rd;
  std::vector<Meas> m;
  for (int i = 0; i < 70; ++i)
    m.push_back({static_cast<uint8_t>(i < 32 ? 0 : 3), static_cast<uint8_t>(i % 32 + 1), 0,
                 2.0e7 + i, 1.0e8, 900, 0x07});
  ASSERT_EQ(rd.feed(rawx(10.0, 2100, m)), std::vector<int32_t>{101});
  EXPECT_EQ(rd.s.obs->nsat, 64);
}

TEST(UbxRawx, NoAllocationPerFrameAfterWarmUp) {
  const auto bytes = read_file(data("ublox-zed-f9p_hpg1.11-head.log"));
  CodecAllocCounter counter;
  mqcodec_object_param p{0, kUbx, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  Collector c;
  const size_t half = bytes.size() / 4;
  o->ops.decode(o, bytes.data(), static_cast<int32_t>(half), &c, Collector::cb);
  const long before = counter.allocations();
  o->ops.decode(o, bytes.data() + half, static_cast<int32_t>(bytes.size() - half), &c, Collector::cb);
  EXPECT_EQ(counter.allocations(), before);
  EXPECT_EQ(c.epochs.size(), 40u);
  mqcodec_get_raw_allocator()->free(o);
  EXPECT_EQ(counter.outstanding(), 0u);
}

TEST(UbxRawx, AllocationFailureGivesMinus8003) {
  CodecAllocCounter counter;
  Reader rd;
  counter.fail_at(1);  // the epoch record
  EXPECT_EQ(rd.feed(rawx(10.0, 2100, {{0, 1, 0, 2.0e7, 1.0e8, 900, 0x07}})),
            std::vector<int32_t>{-8003});
  EXPECT_EQ(rd.feed(rawx(10.0, 2100, {{0, 1, 0, 2.0e7, 1.0e8, 900, 0x07}})),
            std::vector<int32_t>{101});
}

// ---------------------------------------------------------------------------------------------
// NEO-M8P rover capture (no licence: read in place, never copied).

#if ORBILINK_HAVE_ZLIB
std::vector<uint8_t> gunzip(const std::string &path) {
  std::vector<uint8_t> out;
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return out;
  uint8_t buf[65536];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(gz);
  return out;
}
#endif

TEST(UbxM8p, RoverCaptureMatchesThePeerDecode) {
#if ORBILINK_HAVE_ZLIB
  const std::string dir = ORBILINK_SHARED_DATA_DIR "/jdesbonnet-m8p-rtk/";
  const auto bytes = gunzip(dir + "run1-static/rover-20181004-1237.ubx.gz");
  const auto peer = gunzip(dir + "peer-decodes/rover-20181004-1237.ubx.peer.txt.gz");
  if (bytes.empty() || peer.empty()) GTEST_SKIP() << "shared M8P capture not present";
  Collector got = decode_raw(bytes, kUbx);
  EXPECT_EQ(got.epochs.size(), 1205u);
  Totals t = compare_with_peer(got.epochs, split_lines(peer));
  EXPECT_EQ(t.epochs, 1205);
  EXPECT_GT(t.cells, 1205 * 10);
#else
  GTEST_SKIP() << "built without zlib";
#endif
}

}  // namespace
