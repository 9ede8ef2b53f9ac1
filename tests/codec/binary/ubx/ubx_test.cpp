// UBX reader: RXM-RAWX epochs of real captures against an independent decoder's output,
// framing and checksum failures, the lock-loss rules and allocation behaviour.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <tuple>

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

// One peer measurement as the reader should deliver it.
struct PeerMeas {
  bool known = false;  // a system and signal the reader takes
  int sysid = 0, prn = 0, code = 0;
  double pr = 0, cp = 0, dop = 0;
  int snr = 0;
  uint32_t lock = 0;
  bool cp_ok = false, half_open = false, sub_half = false;
};

// Measurement i (1-based) of a peer line; `sv` replaces the svId when non-negative.
PeerMeas peer_meas(std::map<std::string, std::string> &f, int i, int sv = -1) {
  char k[16];
  snprintf(k, sizeof k, "_%02d", i);
  const std::string s(k);
  PeerMeas m;
  const PeerGnss *g = lookup(kPeerGnss, f["gnssId" + s]);
  const PeerSig *sg = lookup(kPeerSigs, f["sigId" + s]);
  if (g == nullptr || sg == nullptr) return m;
  m.known = true;
  m.sysid = g->sysid;
  m.prn = (sv >= 0 ? sv : static_cast<int>(num(f, "svId" + s))) + g->prn_offset;
  int freq = 0;
  m.code = mqcodec_obs2code(sg->code, &freq);
  const double cp = num(f, "cpMes" + s);
  const int cp_std = static_cast<int>(num(f, "cpStd" + s));
  m.cp_ok = num(f, "cpValid" + s) == 1 && cp != -0.5 && (cp_std & 0x0E) <= 5;
  m.pr = num(f, "prValid" + s) == 1 ? num(f, "prMes" + s) : 0.0;
  m.cp = m.cp_ok ? cp : 0.0;
  m.dop = num(f, "doMes" + s);
  m.snr = std::min(255, 4 * static_cast<int>(num(f, "cno" + s)));
  m.lock = static_cast<uint32_t>(num(f, "locktime" + s));
  m.half_open = num(f, "halfCyc" + s) == 0;
  m.sub_half = num(f, "subHalfCyc" + s) == 1;
  return m;
}

// Lock memory of the slip rule, written out: a phase is a slip when its lock time is 0 or
// fell, or when its half-cycle-subtracted bit differs from the one seen last (nothing to
// compare with at a first sighting).
struct LockMemory {
  struct Last {
    uint32_t lock;
    bool sub;
  };
  std::map<std::tuple<int, int, int>, Last> last;
  int expected_lli(const PeerMeas &m) {
    if (!m.cp_ok) return 0;
    auto it = last.find({m.sysid, m.prn, m.code});
    bool slip = m.lock == 0;
    if (it != last.end()) slip = slip || m.lock < it->second.lock || m.sub_half != it->second.sub;
    last[{m.sysid, m.prn, m.code}] = {m.lock, m.sub_half};
    return (slip ? MQCODEC_LLI_SLIP : 0) | (m.half_open ? MQCODEC_LLI_HALFCYC : 0);
  }
};

// Finds the peer measurement in an epoch's decoded signals and checks every value; false
// when it is missing.
bool expect_delivered(const Epoch &e, const PeerMeas &m, LockMemory &mem) {
  auto it = std::find_if(e.sigs.begin(), e.sigs.end(), [&](const Sig &x) {
    return x.sys == m.sysid && x.prn == m.prn && x.code == m.code;
  });
  EXPECT_NE(it, e.sigs.end()) << m.sysid << " " << m.prn << " " << m.code;
  if (it == e.sigs.end()) return false;
  EXPECT_EQ(it->pr, m.pr);
  EXPECT_EQ(it->cp, m.cp);
  EXPECT_EQ(it->dop, m.dop);
  EXPECT_EQ(it->snr, m.snr);
  EXPECT_EQ(it->lock, m.lock);
  EXPECT_EQ(it->lli, mem.expected_lli(m)) << m.sysid << " " << m.prn << " " << m.code;
  return true;
}

// Compares every RXM-RAWX cell of the peer lines with the decoded epochs, in order.
struct Totals {
  int epochs = 0, cells = 0, dual = 0, first_epoch_slips = 0;
};
Totals compare_with_peer(const std::vector<Epoch> &epochs, const std::vector<std::string> &lines) {
  Totals t;
  LockMemory mem;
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
      const PeerMeas m = peer_meas(f, i);
      if (!m.known) continue;
      ++expected_cells;
      if (!expect_delivered(e, m, mem)) continue;
      ++bands[{m.sysid, m.prn}];
      ++t.cells;
    }
    if (ei == 1)
      for (const Sig &x : e.sigs) t.first_epoch_slips += (x.lli & MQCODEC_LLI_SLIP) != 0;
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

// Every measurement of a frame is read while the epoch has room; what has none is counted,
// and so is every other measurement left out, by its reason.
TEST(UbxRawx, EveryMeasurementIsDeliveredOrCounted) {
  // GPS 1..32 on L1 C/A and L2 CL, GLONASS 1..3 on L1 and L2: 70 measurements, 35 satellites.
  std::vector<Meas> dual;
  for (int sv = 1; sv <= 32; ++sv) {
    dual.push_back({0, static_cast<uint8_t>(sv), 0, 2.0e7 + sv, 1.0e8 + sv, 900, 0x07});
    dual.push_back({0, static_cast<uint8_t>(sv), 3, 2.0e7 + sv + 0.5, 0.8e8 + sv, 900, 0x07});
  }
  for (int sv = 1; sv <= 3; ++sv) {
    dual.push_back({6, static_cast<uint8_t>(sv), 0, 1.9e7 + sv, 1.0e8, 900, 0x07});
    dual.push_back({6, static_cast<uint8_t>(sv), 2, 1.9e7 + sv, 0.7e8, 900, 0x07});
  }
  // 255 single-frequency measurements: GPS 1..32, Galileo 1..36, BeiDou 1..63 and GLONASS
  // 1..24 (155 satellites), then the same again on second bands where they exist.
  std::vector<Meas> wide;
  auto add_system = [&](uint8_t gnss, int nsv, uint8_t sig) {
    for (int sv = 1; sv <= nsv && wide.size() < 255; ++sv)
      wide.push_back({gnss, static_cast<uint8_t>(sv), sig, 2.1e7 + sv, 1.1e8, 900, 0x07});
  };
  add_system(0, 32, 0);
  add_system(2, 36, 0);
  add_system(3, 63, 0);
  add_system(6, 24, 0);
  add_system(0, 32, 3);
  add_system(2, 36, 6);
  add_system(3, 63, 2);
  ASSERT_EQ(wide.size(), 255u);
  // Measurements of kinds the reader does not take: IMES, an unknown signal id, a GPS svId
  // beyond the numbering, E1 B beside E1 C (one slot), GLONASS svId 255 (unknown slot).
  std::vector<Meas> odd = {{0, 9, 0, 2.0e7, 1.0e8, 900, 0x07}, {4, 1, 0, 2.0e7, 1.0e8, 900, 0x07},
                           {0, 9, 15, 2.0e7, 1.0e8, 900, 0x07}, {0, 40, 0, 2.0e7, 1.0e8, 900, 0x07},
                           {2, 5, 0, 2.0e7, 1.0e8, 900, 0x07}, {2, 5, 1, 2.0e7, 1.0e8, 900, 0x07},
                           {6, 255, 0, 2.0e7, 1.0e8, 900, 0x07}};
  struct Case {
    const char *name;
    const std::vector<Meas> *meas;
    int maxsat;
    int nsat, delivered, capacity, signal, satellite;
  };
  const Case cases[] = {
      {"70 on 35 satellites", &dual, 64, 35, 70, 0, 0, 0},
      {"70 on 35 satellites, room for 20", &dual, 20, 20, 40, 30, 0, 0},
      {"255 on 155 satellites", &wide, 64, 64, 64 + 32 + 32, 255 - 128, 0, 0},
      {"255 on 155 satellites, room for 186", &wide, 186, 155, 255, 0, 0, 0},
      {"255 on 155 satellites, room for 255", &wide, 255, 155, 255, 0, 0, 0},
      {"kinds not taken", &odd, 64, 2, 2, 1, 2, 2},
  };
  for (const Case &c : cases) {
    Reader rd;
    rd.s.maxsat = static_cast<uint8_t>(c.maxsat);
    ASSERT_EQ(rd.feed(rawx(10.0, 2100, *c.meas)), std::vector<int32_t>{101}) << c.name;
    const nvxlib_gnss_obs *obs = rd.s.obs;
    EXPECT_EQ(obs->nsat, c.nsat) << c.name;
    int delivered = 0;
    for (int i = 0; i < obs->nsat; ++i)
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) delivered += obs->sat[i].sig[k].code != 0;
    EXPECT_EQ(delivered, c.delivered) << c.name;
    EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_CAPACITY], static_cast<uint32_t>(c.capacity)) << c.name;
    EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_SIGNAL], static_cast<uint32_t>(c.signal)) << c.name;
    EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_SATELLITE], static_cast<uint32_t>(c.satellite)) << c.name;
    EXPECT_EQ(delivered + c.capacity + c.signal + c.satellite, static_cast<int>(c.meas->size())) << c.name;
  }
  // The object's query answers by reason, and with id 0 for all of them.
  const std::vector<uint8_t> bytes = rawx(10.0, 2100, odd);
  mqcodec_object_param p{0, kUbx, 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_ALL), 0);
  o->ops.decode(o, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, nullptr);
  o->ops.decode(o, bytes.data(), static_cast<int32_t>(bytes.size()), nullptr, nullptr);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_ALL), 10);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_SIGNAL), 4);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_SATELLITE), 4);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_CAPACITY), 2);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_PARITY), 0);
  EXPECT_EQ(o->ops.query(o, MQCODEC_QUERY_DROPPED, MQCODEC_DROP_REASONS), 0);
  mqcodec_get_raw_allocator()->free(o);
}

TEST(UbxRawx, AFirstSightingIsNoHalfCycleSlip) {
  Reader rd;
  // Epoch 1: half cycle subtracted (bit 3) on G01, not on G02; both first seen.
  ASSERT_EQ(rd.feed(rawx(10.0, 2100, {{0, 1, 0, 2.0e7, 1.0e8, 500, 0x0F}, {0, 2, 0, 2.0e7, 1.0e8, 500, 0x07}})),
            std::vector<int32_t>{101});
  EXPECT_EQ(rd.s.obs->sat[0].sig[0].lli, 0);
  EXPECT_EQ(rd.s.obs->sat[1].sig[0].lli, 0);
  // Epoch 2: the bits stay: no slip. Epoch 3: both flip: slips.
  ASSERT_EQ(rd.feed(rawx(11.0, 2100, {{0, 1, 0, 2.0e7, 1.0e8, 1500, 0x0F}, {0, 2, 0, 2.0e7, 1.0e8, 1500, 0x07}})),
            std::vector<int32_t>{101});
  EXPECT_EQ(rd.s.obs->sat[0].sig[0].lli, 0);
  EXPECT_EQ(rd.s.obs->sat[1].sig[0].lli, 0);
  ASSERT_EQ(rd.feed(rawx(12.0, 2100, {{0, 1, 0, 2.0e7, 1.0e8, 2500, 0x07}, {0, 2, 0, 2.0e7, 1.0e8, 2500, 0x0F}})),
            std::vector<int32_t>{101});
  EXPECT_EQ(rd.s.obs->sat[0].sig[0].lli, MQCODEC_LLI_SLIP);
  EXPECT_EQ(rd.s.obs->sat[1].sig[0].lli, MQCODEC_LLI_SLIP);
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

// Whole captures: the NEO-M8P rover run (no licence: read in place from the shared data
// folder, never copied) and the bundled ZED-F9P HPG log.
struct SharedCapture {
  const char *dir;
  const char *log;
  const char *peer;
  int epochs;
  int cells_per_epoch;  // at least
  int first_epoch_slips;  // cells with lock time 0 only: a first sighting is no slip
};

[[maybe_unused]] std::vector<uint8_t> load(const std::string &path) {
#if ORBILINK_HAVE_ZLIB
  if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) return gunzip(path);
#endif
  return read_file(path);
}

class UbxShared : public ::testing::TestWithParam<SharedCapture> {};

TEST_P(UbxShared, EveryRawxCellMatchesThePeerDecode) {
#if ORBILINK_HAVE_ZLIB
  const SharedCapture &c = GetParam();
  const auto bytes = load(std::string(c.dir) + "/" + c.log);
  const auto peer = load(std::string(c.dir) + "/" + c.peer);
  if (bytes.empty() || peer.empty()) GTEST_SKIP() << "shared capture not present: " << c.log;
  Collector got = decode_raw(bytes, kUbx);
  EXPECT_EQ(static_cast<int>(got.epochs.size()), c.epochs);
  Totals t = compare_with_peer(got.epochs, split_lines(peer));
  EXPECT_EQ(t.epochs, c.epochs);
  EXPECT_GT(t.cells, c.epochs * c.cells_per_epoch);
  EXPECT_EQ(t.first_epoch_slips, c.first_epoch_slips);
#else
  GTEST_SKIP() << "built without zlib";
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Shared, UbxShared,
    ::testing::Values(SharedCapture{ORBILINK_SHARED_DATA_DIR, "jdesbonnet-m8p-rtk/run1-static/rover-20181004-1237.ubx.gz",
                                    "jdesbonnet-m8p-rtk/peer-decodes/rover-20181004-1237.ubx.peer.txt.gz",
                                    1205, 10, 0},
                      SharedCapture{ORBILINK_TEST_DATA_DIR, "ubx/ublox-zed-f9p_hpg1.11.log.gz",
                                    "ubx/ublox-zed-f9p_hpg1.11.log.peer.txt.gz", 654, 20, 0}));

// ---------------------------------------------------------------------------------------------
// Frames of 65 to 71 real measurements, built by joining three epochs' measurement blocks of
// the ZED-F9P HPG log.

#if ORBILINK_HAVE_ZLIB
// A RAWX frame of the capture's epoch blocks joined: the head of the first, then the
// measurements of each block in turn up to `total`. The svIds of the later blocks move to
// numbers no earlier block uses (per system), so every measurement is a satellite's own.
struct Joined {
  std::vector<uint8_t> frame;
  std::vector<PeerMeas> truth;  // per measurement, with its svId as sent
};
Joined join_blocks(const std::vector<uint8_t> &log, std::vector<std::map<std::string, std::string>> blocks,
                   const std::vector<size_t> &offsets, int total) {
  Joined j;
  std::vector<uint8_t> payload(log.begin() + offsets[0] + 6, log.begin() + offsets[0] + 6 + 16);
  std::map<std::pair<uint8_t, int>, bool> used;  // (gnssId, svId) taken by an earlier block
  int n = 0;
  for (size_t b = 0; b < blocks.size() && n < total; ++b) {
    const uint8_t *head = log.data() + offsets[b];
    EXPECT_TRUE(head[0] == 0xB5 && head[1] == 0x62 && head[2] == 0x02 && head[3] == 0x15);
    const int nmeas = head[6 + 11];
    std::map<std::pair<uint8_t, int>, int> moved;  // this block's svId -> the one sent
    for (int i = 0; i < nmeas && n < total; ++i, ++n) {
      std::vector<uint8_t> m(head + 6 + 16 + 32 * i, head + 6 + 16 + 32 * (i + 1));
      const std::pair<uint8_t, int> key{m[20], m[21]};
      if (moved.find(key) == moved.end()) {
        int sv = m[21];
        if (b > 0)
          for (sv = 1; used.count({m[20], sv}) > 0 || (moved.end() != std::find_if(moved.begin(), moved.end(), [&](auto &e) {
                                                                 return e.first.first == m[20] && e.second == sv;
                                                               }));
               ++sv) {
          }
        moved[key] = sv;
      }
      m[21] = static_cast<uint8_t>(moved[key]);
      payload.insert(payload.end(), m.begin(), m.end());
      j.truth.push_back(peer_meas(blocks[b], i + 1, moved[key]));
    }
    for (auto &e : moved) used[{e.first.first, e.second}] = true;
  }
  payload[11] = static_cast<uint8_t>(n);
  j.frame = frame(0x02, 0x15, payload);
  return j;
}
#endif

TEST(UbxF9p, JoinedFramesOfSixtyFiveToSeventyOneMeasurementsAreDeliveredWhole) {
#if ORBILINK_HAVE_ZLIB
  const std::string dir = ORBILINK_TEST_DATA_DIR "/ubx/";
  const auto log = gunzip(dir + "ublox-zed-f9p_hpg1.11.log.gz");
  const auto peer = gunzip(dir + "ublox-zed-f9p_hpg1.11.log.peer.txt.gz");
  ASSERT_FALSE(log.empty() || peer.empty()) << "bundled ZED-F9P capture missing";
  std::vector<std::map<std::string, std::string>> fields;
  std::vector<size_t> offsets;
  for (const std::string &line : split_lines(peer)) {
    if (line.empty() || line[0] == '#' || line.find("RXM-RAWX") == std::string::npos) continue;
    fields.push_back(peer_fields(line));
    offsets.push_back(strtoul(line.c_str(), nullptr, 10));
  }
  ASSERT_EQ(fields.size(), 654u);
  int frames = 0, checked = 0;
  for (size_t first = 0; first + 3 <= fields.size(); first += 97) {
    for (int total : {65, 68, 71}) {
      for (int maxsat : {64, 30}) {
        const std::vector<std::map<std::string, std::string>> blocks(fields.begin() + first, fields.begin() + first + 3);
        const std::vector<size_t> offs(offsets.begin() + first, offsets.begin() + first + 3);
        Joined j = join_blocks(log, blocks, offs, total);
        ASSERT_EQ(j.truth.size(), static_cast<size_t>(total));
        Reader rd;
        rd.s.maxsat = static_cast<uint8_t>(maxsat);
        ASSERT_EQ(rd.feed(j.frame), std::vector<int32_t>{101}) << first << " " << total;
        const nvxlib_gnss_obs *obs = rd.s.obs;
        Epoch e{obs->time.time, obs->time.sec, {}, obs->nsat};
        for (int i = 0; i < obs->nsat; ++i)
          for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
            const gnss_obs_per_sig &g = obs->sat[i].sig[k];
            if (g.code != 0)
              e.sigs.push_back({obs->sat[i].sys, obs->sat[i].prn, g.code, g.snr, g.lli, g.lock, g.pr, g.cp, g.dop});
          }
        // Satellites in the frame, in order of first appearance: those past the record's
        // room are counted, the rest delivered with the peer's values.
        std::vector<std::pair<int, int>> order;
        LockMemory mem;
        int in_room = 0, beyond = 0;
        for (const PeerMeas &m : j.truth) {
          ASSERT_TRUE(m.known);
          const std::pair<int, int> sat{m.sysid, m.prn};
          auto at = std::find(order.begin(), order.end(), sat);
          if (at == order.end()) at = order.insert(order.end(), sat);
          if (at - order.begin() < maxsat) {
            ++in_room;
            checked += expect_delivered(e, m, mem);
          } else {
            ++beyond;
          }
        }
        EXPECT_EQ(static_cast<int>(e.sigs.size()), in_room);
        EXPECT_EQ(obs->nsat, std::min<int>(maxsat, static_cast<int>(order.size())));
        EXPECT_EQ(rd.s.dropped.n[MQCODEC_DROP_CAPACITY], static_cast<uint32_t>(beyond));
        EXPECT_EQ(mqcodec::detail::dropped(&rd.s, MQCODEC_DROP_ALL), beyond);
        if (maxsat == 64) EXPECT_EQ(beyond, 0);
        else EXPECT_GT(beyond, 0);
        ++frames;
      }
    }
  }
  EXPECT_EQ(frames, 7 * 3 * 2);
  EXPECT_GT(checked, 7 * 3 * (65 + 30));
#else
  GTEST_SKIP() << "built without zlib";
#endif
}

}  // namespace
