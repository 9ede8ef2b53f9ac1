// RTCM 3 observations: MSM and legacy cells of real captures against an independent decode,
// and the epoch, slot and loss-of-lock rules on built messages.
#include <gtest/gtest.h>

#include "codec/common/navmsg.h"
#include "codec/common/satellite.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

using namespace rtcm3_test;

namespace {

constexpr double kMs = 299792.458;  // metres per millisecond of light
constexpr double kC = 299792458.0;

// Carrier frequency (Hz) of a signal, from the interface documents of each system.
double freq(int sys, char band, int glo_channel) {
  switch (sys) {
    case MQCODEC_SYS_GLO:
      if (band == '1') return 1602e6 + glo_channel * 562500.0;
      if (band == '2') return 1246e6 + glo_channel * 437500.0;
      return 1202.025e6;
    case MQCODEC_SYS_GAL:
      return band == '1' ? 1575.42e6 : band == '5' ? 1176.45e6 : band == '7' ? 1207.14e6 : band == '8' ? 1191.795e6 : 1278.75e6;
    case MQCODEC_SYS_CMP:
      return band == '2' ? 1561.098e6 : band == '7' ? 1207.14e6 : band == '6' ? 1268.52e6 : band == '1' ? 1575.42e6 : 1176.45e6;
    default:
      return band == '1' ? 1575.42e6 : band == '2' ? 1227.60e6 : band == '5' ? 1176.45e6 : 1278.75e6;
  }
}

struct MsmSys {
  int sys, sysid, prn_offset;
};
MsmSys msm_sys(int type) {
  switch ((type - 1071) / 10) {
    case 0: return {MQCODEC_SYS_GPS, MQCODEC_SYSID_GPS, 0};
    case 1: return {MQCODEC_SYS_GLO, MQCODEC_SYSID_GLO, 0};
    case 2: return {MQCODEC_SYS_GAL, MQCODEC_SYSID_GAL, 0};
    case 3: return {MQCODEC_SYS_SBS, MQCODEC_SYSID_SBS, 0};  // the peer labels SBAS cells by PRN (id + 119)
    case 4: return {MQCODEC_SYS_QZS, MQCODEC_SYSID_QZS, 192};
    default: return {MQCODEC_SYS_CMP, MQCODEC_SYSID_CMP, 0};
  }
}

std::string idx(int i) {
  std::string s = std::to_string(i);
  return "_" + (s.size() < 2 ? "0" + s : s);
}

struct Counts {
  int cells = 0, checked = 0, doppler = 0;
  int zero_rate = 0;  // Doppler of cells whose rough range rate is exactly 0 m/s
  int sbas = 0;       // cells of SBAS MSM
};

// Every MSM cell of a capture against the peer decode: pseudorange, phase, Doppler, CNR and
// the half-cycle bit of the loss-of-lock flags.
// With `maxsat` set the epoch has room for that many satellites only: the cells of the others
// are counted as left out.
Counts check_msm_capture(const std::string &capture, uint8_t maxsat = 0) {
  const std::vector<uint8_t> data = read_file(data_path(capture));
  const std::vector<PeerMsg> peer = read_peer(data_path(capture + (capture == "ublox-zed-f9r.log" ? ".rtcm.peer.txt" : ".peer.txt")));
  EXPECT_FALSE(data.empty());
  Decoder d(1, maxsat);
  Counts n;
  for (const PeerMsg &m : peer) {
    const size_t before = d.events.size();
    d.feed_frame(data, m.offset);
    if (m.type < 1071 || m.type > 1127 || m.type % 10 < 4) continue;
    const int mt = m.type % 10;
    const MsmSys ms = msm_sys(m.type);
    const ObsCopy obs = d.current_obs(before);
    const int nsat = static_cast<int>(m.num("NSat")), ncell = static_cast<int>(m.num("NCell"));
    const char *fpr = mt >= 6 ? "DF405" : "DF400", *fph = mt >= 6 ? "DF406" : "DF401";
    const char *fcnr = mt >= 6 ? "DF408" : "DF403";
    const double pr_bad = mt >= 6 ? -524288.0 / (1 << 29) : -16384.0 / (1 << 24);
    const double ph_bad = mt >= 6 ? -8388608.0 / 2147483648.0 : -2097152.0 / (1 << 29);
    for (int k = 1; k <= ncell; ++k) {
      ++n.cells;
      const int prn = atoi(m.str("CELLPRN" + idx(k)).c_str());
      const std::string sig = m.str("CELLSIG" + idx(k));
      int si = 0;
      for (int i = 1; i <= nsat; ++i) {
        if (atoi(m.str("PRN" + idx(i)).c_str()) == prn) si = i;
      }
      EXPECT_GT(si, 0);
      if (mqcodec_satno(ms.sys, prn + ms.prn_offset) == 0) continue;  // outside the codec numbering (SBAS 139-158)
      const SatCopy *sat = obs.find(ms.sysid, prn + ms.prn_offset);
      if (maxsat == 0) {
        EXPECT_NE(sat, nullptr) << capture << " " << m.type << " prn " << prn;
      }
      if (sat == nullptr) continue;
      const int code = mqcodec_obs2code(sig.c_str(), nullptr);
      const gnss_obs_per_sig *g = nullptr;
      for (const gnss_obs_per_sig &s : sat->sig) {
        if (code != 0 && s.code == code) g = &s;
      }
      if (g == nullptr) continue;  // a third extra signal of a band has no slot
      ++n.checked;
      n.sbas += ms.sys == MQCODEC_SYS_SBS;
      const double rough = m.num("DF397" + idx(si)) == 255 ? 0.0 : (m.num("DF397" + idx(si)) + m.num("DF398" + idx(si))) * kMs;
      const double fine_pr = m.num(fpr + idx(k)), fine_ph = m.num(fph + idx(k));
      const double ext_peer = m.num("DF419" + idx(si));
      const int ext = (mt == 5 || mt == 7) && ext_peer == ext_peer ? static_cast<int>(ext_peer) : 15;
      double lam = kC / freq(ms.sys, sig[0], ext - 7);
      if (rough != 0.0 && fine_pr != pr_bad) {
        EXPECT_NEAR(g->pr, rough + fine_pr * kMs, 1e-6) << capture << " " << m.type << " " << prn << sig;
      } else {
        EXPECT_EQ(g->pr, 0.0);
      }
      if (rough != 0.0 && fine_ph != ph_bad && (ms.sys != MQCODEC_SYS_GLO || ext <= 13)) {
        EXPECT_NEAR(g->cp, (rough + fine_ph * kMs) / lam, 1e-5) << capture << " " << m.type << " " << prn << sig;
      }
      EXPECT_EQ(g->snr, static_cast<int>(m.num(fcnr + idx(k)) * 4.0)) << capture << " " << m.type;
      EXPECT_EQ((g->lli & MQCODEC_LLI_HALFCYC) != 0, m.num("DF420" + idx(k)) != 0.0);
      EXPECT_EQ(g->lock, m.num((mt >= 6 ? "DF407" : "DF402") + idx(k)));
      if ((mt == 5 || mt == 7) && m.num("DF399" + idx(si)) != -8192 && m.num("DF404" + idx(k)) != -1.6384 &&
          (ms.sys != MQCODEC_SYS_GLO || ext <= 13)) {
        const double dop = -(m.num("DF399" + idx(si)) + m.num("DF404" + idx(k))) / lam;
        EXPECT_NEAR(g->dop, dop, 1e-3 + 1e-6 * fabs(dop)) << capture << " " << m.type << " " << prn << sig;
        ++n.doppler;
        if (m.num("DF399" + idx(si)) == 0.0 && dop != 0.0) {
          EXPECT_NE(g->dop, 0.0);
          ++n.zero_rate;
        }
      }
    }
  }
  // Every cell of the peer decode was delivered or counted by the object as left out.
  EXPECT_EQ(n.checked + d.object()->ops.query(d.object(), MQCODEC_QUERY_DROPPED, MQCODEC_DROP_ALL), n.cells)
      << capture;
  return n;
}

TEST(Rtcm3ObsCapture, Msm7StationStreamMatchesPeer) {
  const Counts n = check_msm_capture("rtcm3.2.log");
  EXPECT_GT(n.checked, 1000);
  // The geostationary SBAS satellites of this stream (1107) have a rough range rate of 0 m/s:
  // their Doppler is the fine rate alone, and their cells are decoded at all.
  EXPECT_GT(n.sbas, 40);
  EXPECT_GT(n.zero_rate, 20);
  EXPECT_GT(n.doppler, 1000);
  EXPECT_GT(n.checked, n.cells * 9 / 10);
}

TEST(Rtcm3ObsCapture, Msm7ReceiverStreamWithBeiDouMatchesPeer) {
  const Counts n = check_msm_capture("ublox-zed-f9t-rtcm3.log");
  EXPECT_GT(n.checked, 1000);
  EXPECT_EQ(n.checked, n.cells);
}

TEST(Rtcm3ObsCapture, CellsBeyondTheEpochsRoomAreCounted) {
  const Counts all = check_msm_capture("ublox-zed-f9t-rtcm3.log");
  const Counts some = check_msm_capture("ublox-zed-f9t-rtcm3.log", 12);
  EXPECT_EQ(some.cells, all.cells);
  EXPECT_LT(some.checked, all.checked * 2 / 3);
  EXPECT_GT(some.checked, 26 * 12);
}

TEST(Rtcm3ObsCapture, Msm5RoverStreamMatchesPeer) {
  const Counts n = check_msm_capture("ublox-zed-f9r.log");
  EXPECT_GT(n.checked, 1000);
  EXPECT_GT(n.doppler, 1000);
}

TEST(Rtcm3ObsCapture, Msm6And7OfEverySystemMatchPeer) {
  const Counts n = check_msm_capture("pygpsdata-NTRIP-USCL00CHL0.log");
  EXPECT_GT(n.checked, 50);
}

TEST(Rtcm3ObsCapture, EpochsCollectEverySystem) {
  const ClockGuard clock(2019, 10, 17);
  const std::vector<uint8_t> data = read_file(data_path("ublox-zed-f9t-rtcm3.log"));
  Decoder d;
  d.feed_capture(data);
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 26);  // 26 epochs of 1077/1087/1097/1127
  for (const Event &e : d.events) {
    if (e.kind != MQCODEC_KIND_OBS) continue;
    bool seen[7] = {};
    for (const SatCopy &s : e.obs.sats) seen[s.sat.sys] = true;
    EXPECT_TRUE(seen[MQCODEC_SYSID_GPS] && seen[MQCODEC_SYSID_GLO] && seen[MQCODEC_SYSID_GAL] && seen[MQCODEC_SYSID_CMP]);
    int week = 0;
    mqcodec_time2gpst(e.obs.time, &week);
    EXPECT_EQ(week, 2075);  // 2019-10-17
  }
}

// Legacy 1004 and 1012 against the peer decode.
TEST(Rtcm3ObsCapture, LegacyGpsAndGlonassMatchPeer) {
  const std::vector<uint8_t> data = read_file(data_path("rtcm3.bndm.log"));
  const std::vector<PeerMsg> peer = read_peer(data_path("rtcm3.bndm.log.peer.txt"));
  Decoder d;
  int checked = 0;
  for (const PeerMsg &m : peer) {
    const size_t before = d.events.size();
    d.feed_frame(data, m.offset);
    if (m.type != 1004 && m.type != 1012) continue;
    const ObsCopy obs = d.current_obs(before);
    const bool glo = m.type == 1012;
    const int nsat = static_cast<int>(m.num(glo ? "DF035" : "DF006"));
    for (int i = 1; i <= nsat; ++i) {
      const std::string x = idx(i);
      const int prn = static_cast<int>(m.num((glo ? "DF038" : "DF009") + x));
      const SatCopy *s = obs.find(glo ? MQCODEC_SYSID_GLO : MQCODEC_SYSID_GPS, prn);
      ASSERT_NE(s, nullptr);
      const int ch = glo ? static_cast<int>(m.num("DF040" + x)) - 7 : 0;
      const double lam1 = kC / freq(glo ? MQCODEC_SYS_GLO : MQCODEC_SYS_GPS, '1', ch);
      const double lam2 = kC / freq(glo ? MQCODEC_SYS_GLO : MQCODEC_SYS_GPS, '2', ch);
      const double p1 = m.num((glo ? "DF041" : "DF011") + x) + m.num((glo ? "DF044" : "DF014") + x) * (glo ? 599584.916 : kMs);
      const double ppr1 = m.num((glo ? "DF042" : "DF012") + x), ppr2 = m.num((glo ? "DF048" : "DF018") + x);
      EXPECT_NEAR(s->sig[0].pr, p1, 1e-6);
      if (ppr1 != -262.144) {
        EXPECT_NEAR(s->sig[0].cp, p1 / lam1 + ppr1 / lam1, 1e-6);
      }
      const double dpr = m.num((glo ? "DF047" : "DF017") + x);
      EXPECT_NEAR(s->sig[1].pr, dpr == -163.84 ? 0.0 : p1 + dpr, 1e-6);  // -8192 x 0.02: not available
      if (ppr2 != -262.144) {
        EXPECT_NEAR(s->sig[1].cp, p1 / lam2 + ppr2 / lam2, 1e-6);
      }
      EXPECT_EQ(s->sig[0].snr, static_cast<int>(m.num((glo ? "DF045" : "DF015") + x) * 4));
      EXPECT_EQ(s->sig[1].snr, static_cast<int>(m.num((glo ? "DF050" : "DF020") + x) * 4));
      EXPECT_EQ(s->sig[0].code, mqcodec_obs2code("1C", nullptr));
      EXPECT_EQ(s->sig[0].lock, m.num((glo ? "DF043" : "DF013") + x));
      EXPECT_EQ(s->sig[1].lock, m.num((glo ? "DF049" : "DF019") + x));
      if (glo) {
        EXPECT_EQ(s->sat.glo_frq, ch + 8);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 300);
  EXPECT_EQ(d.count(MQCODEC_KIND_OBS), 33);
}

// ------------------------------------------------------------------ built messages

std::vector<uint8_t> gps_msm4(uint32_t tow_ms, int sync, int prn, int lock = 5, int half = 0) {
  return msm4(1074, tow_ms, sync, {prn}, {70.25}, {2}, {{0, 0, 0.0001, 0.0001, lock, half, 45}});
}

TEST(Rtcm3ObsBuilt, MultipleMessageGroupDeliversOnceWithAllSatellites) {
  Decoder d;
  std::vector<int> results;
  for (int k = 0; k < 3; ++k) {
    const size_t before = d.events.size();
    d.feed(gps_msm4(100000, k < 2 ? 1 : 0, 3 + k));
    results.push_back(d.events.size() > before ? d.events.back().kind : 0);
  }
  EXPECT_EQ(results, (std::vector<int>{0, 0, MQCODEC_KIND_OBS}));
  ASSERT_EQ(d.events.back().obs.sats.size(), 3u);
  const SatCopy *s = d.events.back().obs.find(MQCODEC_SYSID_GPS, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_NEAR(s->sig[0].pr, (70.25 + 0.0001) * kMs, 0.02);
  EXPECT_NEAR(s->sig[0].cp, (70.25 + 0.0001) * kMs / lam_carr[0], 0.01);
  EXPECT_EQ(s->sig[0].snr, 45 * 4);
  EXPECT_EQ(s->sat.source, 0);
}

// A message of a new epoch time while the epoch before was not closed (its closing message
// lost): the unfinished epoch is delivered as it stands, then the message opens its own.
TEST(Rtcm3ObsBuilt, NewEpochTimeDeliversTheUnfinishedEpoch) {
  Decoder d;
  d.feed(gps_msm4(100000, 1, 3));
  d.feed(gps_msm4(101000, 0, 4));
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 2);
  const ObsCopy &first = d.events[0].obs, &second = d.events[1].obs;
  ASSERT_EQ(first.sats.size(), 1u);
  EXPECT_EQ(first.sats[0].sat.prn, 3);
  EXPECT_NEAR(mqcodec_time2gpst(first.time, nullptr), 100.0, 1e-9);
  ASSERT_EQ(second.sats.size(), 1u);
  EXPECT_EQ(second.sats[0].sat.prn, 4);
  EXPECT_NEAR(mqcodec_time2gpst(second.time, nullptr), 101.0, 1e-9);
}

TEST(Rtcm3ObsBuilt, HigherPriorityCodeTakesTheBandSlot) {
  // GPS signals 2 (1C) and 4 (1W) on one satellite: 1C ranks first in the GPS L1 order.
  Decoder d;
  d.feed(msm4(1074, 5000, 0, {7}, {72.5}, {2, 4}, {{0, 0, 0.0001, 0.0001, 3, 0, 40}, {0, 1, 0.0002, 0.0002, 3, 0, 30}}));
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
  const SatCopy &s = d.events.back().obs.sats[0];
  const int p1c = mqcodec_getcodepri(MQCODEC_SYS_GPS, mqcodec_obs2code("1C", nullptr), nullptr);
  const int p1w = mqcodec_getcodepri(MQCODEC_SYS_GPS, mqcodec_obs2code("1W", nullptr), nullptr);
  const char *first = p1c > p1w ? "1C" : "1W", *second = p1c > p1w ? "1W" : "1C";
  EXPECT_EQ(s.sig[0].code, mqcodec_obs2code(first, nullptr));
  EXPECT_EQ(s.sig[6].code, mqcodec_obs2code(second, nullptr));
}

// Spare slots go to a satellite's own further signals: the message carries 1C, 1P, 1W and 1L
// (ids 2, 3, 4, 31); satellite 9 tracks 1C and 1L only. Counting the message's signals, 1P and
// 1W would take slots 6 and 7 and the tracked 1L would be lost with slot 6 empty; it is kept
// in slot 6.
TEST(Rtcm3ObsBuilt, SpareSlotsGoToTheSatellitesOwnSignals) {
  Decoder d;
  auto at = [](int sat, int sig) { return Cell{sat, sig, 0.0001, 0.0001, 3, 0, 40}; };
  d.feed(msm4(1074, 5000, 0, {7, 9}, {72.5, 75.0}, {2, 3, 4, 31},
              {at(0, 0), at(0, 1), at(0, 2), at(1, 0), at(1, 3)}));
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
  const ObsCopy &obs = d.events.back().obs;
  const SatCopy *sat9 = obs.find(MQCODEC_SYSID_GPS, 9);
  ASSERT_NE(sat9, nullptr);
  EXPECT_EQ(sat9->sig[0].code, mqcodec_obs2code("1C", nullptr));
  EXPECT_EQ(sat9->sig[6].code, mqcodec_obs2code("1L", nullptr));
  EXPECT_NEAR(sat9->sig[6].pr, 75.0001 * kMs, 0.01);
  EXPECT_EQ(sat9->sig[7].code, 0);
}

TEST(Rtcm3ObsBuilt, LossOfLockFromLockIndicatorAndHalfCycleBit) {
  struct Step {
    int lock, half;
    uint8_t lli;
  };
  // lock 10 -> 3 is a new lock; 0 twice in a row is lock lost both times; a half-cycle flag
  // sets bit 1 only, so bit 0 keeps meaning a slip: without one (0 -> 4) the byte is 2, with one
  // (5 -> 2) it is 3. (Adding 3 would mark a slip in the first case and give 4 in the second,
  // both bits clear: ReplayUbx.RoverCellsEqualThePeerDecode counts such cells against the
  // receiver's own lock times.)
  const Step steps[] = {{10, 0, 0}, {12, 0, 0}, {3, 0, MQCODEC_LLI_SLIP}, {0, 0, MQCODEC_LLI_SLIP},
                        {0, 0, MQCODEC_LLI_SLIP}, {4, 1, MQCODEC_LLI_HALFCYC}, {5, 0, 0},
                        {2, 1, MQCODEC_LLI_SLIP | MQCODEC_LLI_HALFCYC}};
  Decoder d;
  uint32_t t = 1000;
  for (const Step &st : steps) {
    d.feed(gps_msm4(t += 1000, 0, 9, st.lock, st.half));
    ASSERT_EQ(d.events.back().kind, MQCODEC_KIND_OBS);
    EXPECT_EQ(d.events.back().obs.sats[0].sig[0].lli, st.lli) << "lock " << st.lock;
  }
}

// SBAS MSM carry the GPS epoch time: their satellites (id + 119) join the epoch, also when the
// multiple-message bit is set.
TEST(Rtcm3ObsBuilt, SbasMsmJoinsTheEpoch) {
  Decoder d;
  d.feed(gps_msm4(100000, 1, 3));
  d.feed(msm4(1104, 100000, 1, {1}, {70.0}, {2}, {{0, 0, 0.0, 0.0, 1, 0, 40}}));
  EXPECT_EQ(d.count(MQCODEC_ERR_CONTENT), 0);
  d.feed(msm4(1104, 100000, 0, {4}, {71.0}, {2}, {{0, 0, 0.0, 0.0, 1, 0, 40}}));
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
  const ObsCopy &obs = d.events.back().obs;
  ASSERT_EQ(obs.sats.size(), 3u);
  ASSERT_NE(obs.find(MQCODEC_SYSID_SBS, 120), nullptr);
  ASSERT_NE(obs.find(MQCODEC_SYSID_SBS, 123), nullptr);
  EXPECT_NEAR(obs.find(MQCODEC_SYSID_SBS, 123)->sig[0].pr, 71.0 * kMs, 1e-6);
}

TEST(Rtcm3ObsBuilt, StationChangeIsAHeaderError) {
  Decoder d;
  d.feed(gps_msm4(100000, 1, 3));
  d.feed(msm4(1074, 100000, 1, {4}, {70.0}, {2}, {{0, 0, 0.0, 0.0, 1, 0, 40}}, 2));
  ASSERT_FALSE(d.events.empty());
  EXPECT_EQ(d.events.back().kind, MQCODEC_ERR_CONTENT);
}

TEST(Rtcm3ObsBuilt, TruncatedBodyIsLengthError) {
  std::vector<uint8_t> f = gps_msm4(100000, 0, 3);
  // Re-frame with the message cut after the cell mask.
  FrameBuilder b;
  for (int i = 24; i < 24 + 8 * 25; i += 8) b.u(mqcodec_getbitu(f.data(), i, 8), 8);
  Decoder d;
  d.feed(b.finish());
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].kind, MQCODEC_ERR_LENGTH);
}

}  // namespace

namespace {

// GLONASS MSM7 with one satellite and one cell (signal id 2, G1 C/A, unless given): extended
// info, phase and Doppler.
std::vector<uint8_t> glo_msm7(int slot, int ext, double rough_ms, double ph_ms, int rate, int sigid = 2) {
  FrameBuilder b;
  b.u(1087, 12).u(1, 12).u(4, 3).u(40000000, 27).u(0, 1).u(0, 3).u(0, 7).u(0, 2).u(0, 2).u(0, 1).u(0, 3);
  b.u(1ull << (64 - slot), 64).u(1u << (32 - sigid), 32).u(1, 1);
  b.u(static_cast<uint32_t>(floor(rough_ms)), 8).u(ext, 4).u(static_cast<uint32_t>((rough_ms - floor(rough_ms)) * 1024), 10).s(rate, 14);
  b.s(0, 20).s(llround(ph_ms * 2147483648.0), 24).u(100, 10).u(0, 1).u(45 * 16, 10).s(0, 15);
  return b.finish();
}

TEST(Rtcm3ObsBuilt, GlonassChannelFromExtendedInfoOrSlotTable) {
  const double rough = 68.5, ph = 0.00001;
  struct Case {
    int ext;
    int channel;  // expected frequency channel
  };
  // ext 10: channel 3 from the message; ext 14: not sent, slot 1 of the default table (+1).
  const Case cases[] = {{10, 3}, {14, 1}};
  for (const Case &c : cases) {
    Decoder d;
    d.feed(glo_msm7(1, c.ext, rough, ph, -500));
    ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
    const SatCopy &s = d.events.back().obs.sats[0];
    const double lam = kC / (1602e6 + c.channel * 562500.0);
    EXPECT_NEAR(s.sig[0].cp, (rough * kMs + ph * kMs) / lam, 1e-3) << c.ext;  // 2^-31 ms steps
    EXPECT_NEAR(s.sig[0].dop, 500.0 / lam, 1e-3) << c.ext;
    EXPECT_EQ(s.sig[0].snr, 180);
    EXPECT_EQ(s.sat.glo_frq, c.ext <= 13 ? c.ext + 1 : MQCODEC_OBS_GLO_NONE);
  }
}

// The channel sets the wavelength of the FDMA bands G1 and G2 only: a G3 signal (id 11, "3I")
// is CDMA on 1202.025 MHz whatever the channel; the G1 formula for channel 3 would give
// 1603.6875 MHz and a phase off by a third.
TEST(Rtcm3ObsBuilt, GlonassChannelLeavesTheG3WavelengthAlone) {
  const double rough = 68.5, ph = 0.00001;
  Decoder d;
  d.feed(glo_msm7(1, 10, rough, ph, -500, 11));
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
  const SatCopy &s = d.events.back().obs.sats[0];
  const gnss_obs_per_sig &g = s.sig[2];
  ASSERT_EQ(g.code, mqcodec_obs2code("3I", nullptr));
  EXPECT_NEAR(g.cp, (rough * kMs + ph * kMs) / (kC / 1202.025e6), 1e-3);
}

TEST(Rtcm3ObsCapture, FirstGlonassMsmTakesWeekFromClockAndDayOfWeek) {
  const ClockGuard clock(2019, 10, 17);
  const std::vector<uint8_t> data = read_file(data_path("ublox-zed-f9t-rtcm3.log"));
  const std::vector<PeerMsg> peer = read_peer(data_path("ublox-zed-f9t-rtcm3.log.peer.txt"));
  size_t glo = 0;
  double gps_tow_ms = 0;
  for (const PeerMsg &m : peer) {
    if (m.type == 1077 && gps_tow_ms == 0) gps_tow_ms = m.num("DF004");
    if (m.type == 1087 && glo == 0) glo = m.offset;
  }
  Decoder d;
  d.feed_frame(data, glo);
  int week = 0;
  const double tow = mqcodec_time2gpst(d.state()->dec_time, &week);
  EXPECT_EQ(week, 2075);
  EXPECT_NEAR(tow, gps_tow_ms * 1e-3, 1e-6);  // the GPS epoch of the same receiver epoch
}

}  // namespace
