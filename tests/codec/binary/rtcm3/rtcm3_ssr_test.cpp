// SSR messages against independent decodes: pyrtcm's field-by-field decode of two real SSR
// streams, a third-party inspector's dump of a third, and the rtcm-rs synthetic vectors; plus
// the edge cases of the header and the satellite blocks built bit by bit.
#include <gtest/gtest.h>

#include <regex>

#include "codec/binary/rtcm3/rtcm3_ssr.hpp"
#include "codec/common/satellite.h"
#include "codec/records/ssr_records.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/codec/codec_alloc_counter.h"

namespace {

using namespace rtcm3_test;

// The SSR array of a message: the delivered copy when the message completed its group, else
// the state's array as it stands.
std::vector<mqcodec_ssr> ssr_after(Decoder &d, size_t events_before) {
  std::vector<mqcodec_ssr> out(MQCODEC_MAXSAT_ALL);
  for (size_t i = d.events.size(); i > events_before; --i) {
    const Event &e = d.events[i - 1];
    if (e.kind >= MQCODEC_KIND_SSR_ORBIT && e.kind <= MQCODEC_KIND_SSR_LAST) {
      memcpy(out.data(), e.blob.data(), e.blob.size());
      return out;
    }
  }
  if (d.state() != nullptr && d.state()->ssr != nullptr) memcpy(out.data(), d.state()->ssr, sizeof(mqcodec_ssr) * MQCODEC_MAXSAT_ALL);
  return out;
}

// Keys of the peer decode by system: satellite id, epoch, IODE and bias signal indicator.
struct PeerKeys {
  int sys;
  const char *id, *epoch, *iode, *signal;
};
PeerKeys keys_of(int sys) {
  switch (sys) {
    case MQCODEC_SYS_GLO: return {sys, "DF384", "DF386", "DF392", "DF381"};
    case MQCODEC_SYS_GAL: return {sys, "DF252", "DF458", "DF459", "DF382"};
    case MQCODEC_SYS_CMP: return {sys, "DF488", "DF465", "DF470", "DF467"};
    default: return {sys, "DF068", "DF385", "DF071", "DF380"};
  }
}

std::string idx(const char *df, int i) {
  char b[32];
  snprintf(b, sizeof b, "%s_%02d", df, i);
  return b;
}
std::string idx2(const char *df, int i, int j) {
  char b[32];
  snprintf(b, sizeof b, "%s_%02d_%02d", df, i, j);
  return b;
}

// Seconds of the system's own week or day that the stored GPS epoch stands for.
double epoch_field(int sys, mqcodec_time t) {
  int week = 0;
  if (sys == MQCODEC_SYS_GLO) {
    const double sow = mqcodec_time2gpst(mqcodec_timeadd(mqcodec_gpst2utc(t, 0), 10800.0), &week);
    return fmod(sow, 86400.0);
  }
  const double sow = mqcodec_time2gpst(t, &week);
  return sys == MQCODEC_SYS_CMP ? sow - 14.0 : sow;
}

// Compares every SSR message of a capture with the peer decode; returns the messages checked.
int check_against_peer(const std::string &log, const std::string &peer) {
  ClockGuard clock(2023, 6, 1);
  const std::vector<uint8_t> data = read_file(data_path(log));
  Decoder d;
  int checked = 0;
  for (const PeerMsg &m : read_peer(data_path(peer))) {
    const size_t before = d.events.size();
    d.feed_frame(data, m.offset);
    int sub = 0;
    const int sys = mqcodec::rtcm3::ssr_system(m.type, &sub);
    if (sys == 0) continue;
    SCOPED_TRACE("message " + std::to_string(m.type) + " at " + std::to_string(m.offset));
    const int sync = static_cast<int>(m.num("DF388"));
    EXPECT_EQ(d.events.size(), before + (sync ? 0u : 1u));
    if (!sync && d.events.size() > before) {
      EXPECT_EQ(d.events.back().kind, MQCODEC_KIND_SSR_ORBIT + sub);
    }
    const std::vector<mqcodec_ssr> a = ssr_after(d, before);
    const PeerKeys k = keys_of(sys);
    const int tkind[6] = {MQCODEC_SSR_T_ORBIT, MQCODEC_SSR_T_CLOCK, MQCODEC_SSR_T_CBIAS,
                          MQCODEC_SSR_T_ORBIT, MQCODEC_SSR_T_URA,   MQCODEC_SSR_T_HRCLOCK};
    const int nsat = static_cast<int>(m.num("DF387"));
    for (int i = 1; i <= nsat; ++i) {
      const int prn = static_cast<int>(m.num(idx(k.id, i)));
      const int sat = mqcodec_satno(sys, prn);
      if (sat == 0) continue;
      const mqcodec_ssr &e = a[sat - 1];
      EXPECT_EQ(e.update, 1);
      EXPECT_EQ(e.sys, mqcodec_sysid(sys));
      EXPECT_EQ(e.prn, prn);
      const int t = tkind[sub];
      EXPECT_NEAR(epoch_field(sys, e.t0[t]), m.num(k.epoch), 1e-6);
      EXPECT_EQ(e.udi[t], mqcodec::rtcm3::ssr_update_interval(static_cast<int>(m.num("DF391"))));
      EXPECT_EQ(e.iod[t], m.num("DF413"));
      if (sub == 0 || sub == 3) {
        EXPECT_EQ(e.refd, m.num("DF375"));
        if (sys == MQCODEC_SYS_CMP) {
          EXPECT_EQ(e.iode * 8, m.num(idx(k.iode, i)));  // toe modulo, 8 s units
          EXPECT_EQ(e.iodcrc, m.num(idx("DF471", i)));
        } else {
          EXPECT_EQ(e.iode, m.num(idx(k.iode, i)));
        }
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(e.deph[c] * 1e3, m.num(idx(c == 0 ? "DF365" : c == 1 ? "DF366" : "DF367", i)), 1e-6);
          EXPECT_NEAR(e.ddeph[c] * 1e3, m.num(idx(c == 0 ? "DF368" : c == 1 ? "DF369" : "DF370", i)), 1e-9);
        }
      }
      if (sub == 1 || sub == 3) {
        EXPECT_NEAR(e.dclk[0] * 1e3, m.num(idx("DF376", i)), 1e-6);
        EXPECT_NEAR(e.dclk[1] * 1e3, m.num(idx("DF377", i)), 1e-9);
        EXPECT_NEAR(e.dclk[2] * 1e3, m.num(idx("DF378", i)), 1e-9);
      }
      if (sub == 2) {
        const int nb = static_cast<int>(m.num(idx("DF379", i)));
        for (int j = 1; j <= nb; ++j) {
          const int ind = static_cast<int>(m.num(idx2(k.signal, i, j)));
          if (ind <= MQCODEC_SSR_MAX_INDICATOR) {
            EXPECT_NEAR(e.cbias[ind], m.num(idx2("DF383", i, j)), 1e-5);
          }
        }
      }
    }
    ++checked;
  }
  return checked;
}

TEST(Rtcm3Ssr, RealStreamsMatchTheirPeerDecode) {
  EXPECT_EQ(check_against_peer("pygpsdata-NTRIP-1300-1302.log", "pygpsdata-NTRIP-1300-1302.log.peer.txt"), 60);
  EXPECT_EQ(check_against_peer("pygpsdata-1240-1264.log", "pygpsdata-1240-1264.log.peer.txt"), 12);
}

// rtcm3-1.log (2011) is a pre-standard SSR stream: 5 bits stand between the multiple-message
// bit and the satellite count where the published header has IOD SSR, provider and solution
// ids (24 bits), so only the fields before them read the same. Against the inspector dump:
// every 1059 and 1060 is delivered with the dump's epoch, and the shifted blocks stay inside
// their messages.
TEST(Rtcm3Ssr, PreStandardStreamKeepsItsEpochsAndStaysInsideItsMessages) {
  ClockGuard clock(2011, 4, 10);
  Decoder d;
  d.feed_capture(read_file(data_path("rtcm3-1.log")));
  std::ifstream in(data_path("rtcm3-1.dcd"));
  std::string line;
  const std::regex type_re(R"(Type (\d+):)"), head_re(R"(tow=\s*(\d+)s.*Multiple Messages=last)");
  size_t next = 0;
  int type = 0, checked = 0;
  std::smatch mm;
  while (std::getline(in, line)) {
    if (std::regex_search(line, mm, type_re)) {
      type = std::stoi(mm[1]);
    } else if ((type == 1059 || type == 1060) && std::regex_search(line, mm, head_re)) {
      ASSERT_LT(next, d.events.size());
      const Event &e = d.events[next++];
      ASSERT_EQ(e.kind, type == 1059 ? MQCODEC_KIND_SSR_ORBIT + 2 : MQCODEC_KIND_SSR_ORBIT + 3);
      std::vector<mqcodec_ssr> a(MQCODEC_MAXSAT_ALL);
      memcpy(a.data(), e.blob.data(), e.blob.size());
      const int t = type == 1059 ? MQCODEC_SSR_T_CBIAS : MQCODEC_SSR_T_ORBIT;

      for (const mqcodec_ssr &x : a) {
        if (!x.update) continue;

        EXPECT_NEAR(epoch_field(MQCODEC_SYS_GPS, x.t0[t]), std::stod(mm[1]), 1e-6);
      }
      ++checked;
    }
  }
  EXPECT_GE(checked, 8);
  EXPECT_EQ(d.events.size(), 67u);  // every frame of the log completes its message
}

// rtcm-rs vectors: "key: value," lines; satellite blocks open with "...Sat {".
struct RsMessage {
  std::map<std::string, double> head;
  std::vector<std::map<std::string, double>> sats;
};
RsMessage read_rs(const std::string &path) {
  RsMessage m;
  std::ifstream in(path);
  std::string line;
  const std::regex kv(R"(^\s*([a-z_0-9]+): (-?[\d.e-]+),?$)");
  std::smatch mm;
  while (std::getline(in, line)) {
    if (line.find("Sat {") != std::string::npos) {
      m.sats.emplace_back();
    } else if (std::regex_match(line, mm, kv)) {
      (m.sats.empty() ? m.head : m.sats.back())[mm[1]] = std::stod(mm[2]);
    }
  }
  return m;
}

TEST(Rtcm3Ssr, SyntheticVectorsMatchTheirExpectedDecode) {
  ClockGuard clock(2023, 6, 1);
  for (int type : {1057, 1058, 1060, 1061, 1062, 1063, 1064, 1066, 1067, 1068}) {
    SCOPED_TRACE(type);
    const std::string base = "rtcm-rs/msg" + std::to_string(type) + "_3";
    const RsMessage rs = read_rs(data_path(base + ".txt"));
    Decoder d;
    d.feed(read_file(data_path(base + ".rtcm")));
    int sub = 0;
    const int sys = mqcodec::rtcm3::ssr_system(type, &sub);
    const std::vector<mqcodec_ssr> a = ssr_after(d, 0);
    ASSERT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT + sub), rs.head.at("multiple_message_flag") == 0 ? 1 : 0);
    std::map<int, std::map<std::string, double>> last;  // a satellite sent twice keeps its last block
    for (const auto &s : rs.sats) {
      const double id = s.count("gps_satellite_id") ? s.at("gps_satellite_id") : s.at("glo_satellite_id");
      const int sat = mqcodec_satno(sys, static_cast<int>(id));
      if (sat != 0) last[sat] = s;
    }
    // Satellite ids outside the system's PRNs are read and skipped.
    size_t stored = 0;
    for (const mqcodec_ssr &e : a) stored += e.update;
    EXPECT_EQ(stored, last.size());
    for (const auto &[sat, s] : last) {
      const mqcodec_ssr &e = a[sat - 1];
      EXPECT_EQ(e.update, 1);
      auto near = [&](const char *key, double got) {
        if (s.count(key)) {
          EXPECT_NEAR(got, s.at(key), 1e-9) << key;
        }
      };
      near("iode", e.iode);
      near("iod", e.iode);
      near("delta_radial_m", e.deph[0]);
      near("delta_along_track_m", e.deph[1]);
      near("delta_cross_track_m", e.deph[2]);
      near("dot_delta_radial_m_s", e.ddeph[0]);
      near("dot_delta_along_track_m_s", e.ddeph[1]);
      near("dot_delta_cross_track_m_s", e.ddeph[2]);
      near("delta_clock_c0_m", e.dclk[0]);
      near("delta_clock_c1_m_s", e.dclk[1]);
      near("delta_clock_c2_m_s2", e.dclk[2]);
      near("high_rate_clock_correction_m", e.hrclk);
      if (s.count("ssr_ura_class")) {
        EXPECT_EQ(e.ura, s.at("ssr_ura_class") * 8 + s.at("ssr_ura_value"));
      }
    }
  }
}

// ---------------------------------------------------------------- built messages

// SSR header without the datum bit (clock, bias, URA, high-rate clock) for GPS-like systems.
FrameBuilder ssr_head(int type, uint32_t tow, int udi, int sync, int nsat, int sat_bits = 6) {
  FrameBuilder b;
  b.u(type, 12).u(tow, 20).u(udi, 4).u(sync, 1).u(7, 4).u(0, 16).u(0, 4).u(nsat, sat_bits);
  return b;
}
FrameBuilder ssr_head_datum(int type, uint32_t tow, int sync, int nsat) {
  FrameBuilder b;
  b.u(type, 12).u(tow, 20).u(2, 4).u(sync, 1).u(1, 1).u(7, 4).u(0, 16).u(0, 4).u(nsat, 6);
  return b;
}
void orbit_values(FrameBuilder &b) { b.s(-594, 22).s(3007, 20).s(4824, 20).s(273, 21).s(61, 19).s(9, 19); }

TEST(Rtcm3Ssr, SbasOrbitKeepsItsIodCrcWithTheSatellite) {
  ClockGuard clock(2023, 6, 1);
  FrameBuilder b = ssr_head_datum(1252, 100000, 0, 2);
  b.u(3, 6).u(77, 9).u(0xABCDEF, 24);
  orbit_values(b);
  b.u(9, 6).u(12, 9).u(0x123456, 24);
  orbit_values(b);
  Decoder d;
  d.feed(b.finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT), 1);
  const std::vector<mqcodec_ssr> a = ssr_after(d, 0);
  const mqcodec_ssr &e3 = a[mqcodec_satno(MQCODEC_SYS_SBS, 123) - 1];
  const mqcodec_ssr &e9 = a[mqcodec_satno(MQCODEC_SYS_SBS, 129) - 1];
  EXPECT_EQ(e3.prn, 123);
  EXPECT_EQ(e3.sys, MQCODEC_SYSID_SBS);
  EXPECT_EQ(e3.iode, 77);
  EXPECT_EQ(e3.iodcrc, 0xABCDEF);
  EXPECT_EQ(e9.iodcrc, 0x123456);
  EXPECT_EQ(e3.refd, 1);
  EXPECT_NEAR(e3.deph[0], -0.0594, 1e-12);
  EXPECT_NEAR(e3.deph[1], 1.2028, 1e-12);
  EXPECT_NEAR(e3.ddeph[0], 0.000273, 1e-15);
}

TEST(Rtcm3Ssr, BeidouClockEpochIsGpsTime) {
  ClockGuard clock(2023, 6, 1);
  FrameBuilder b = ssr_head(1259, 345600, 15, 0, 1);
  b.u(11, 6).s(-4191, 22).s(12, 21).s(-3, 27);
  Decoder d;
  d.feed(b.finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT + 1), 1);
  const std::vector<mqcodec_ssr> arr = ssr_after(d, 0);
  const mqcodec_ssr &e = arr[mqcodec_satno(MQCODEC_SYS_CMP, 11) - 1];
  int week = 0;
  EXPECT_DOUBLE_EQ(mqcodec_time2gpst(e.t0[MQCODEC_SSR_T_CLOCK], &week), 345614.0);
  EXPECT_EQ(e.udi[MQCODEC_SSR_T_CLOCK], 10800.0);
  EXPECT_NEAR(e.dclk[0], -0.4191, 1e-12);
  EXPECT_NEAR(e.dclk[1], 12e-6, 1e-15);
  EXPECT_NEAR(e.dclk[2], -6e-8, 1e-18);
}

TEST(Rtcm3Ssr, CodeBiasIndicatorsBeyondTheTableAreDropped) {
  ClockGuard clock(2023, 6, 1);
  FrameBuilder b = ssr_head(1059, 1000, 0, 0, 1);
  b.u(5, 6).u(3, 5).u(2, 5).s(-123, 14).u(25, 5).s(77, 14).u(19, 5).s(8191, 14);
  Decoder d;
  d.feed(b.finish());
  const std::vector<mqcodec_ssr> arr = ssr_after(d, 0);
  const mqcodec_ssr &e = arr[4];
  EXPECT_FLOAT_EQ(e.cbias[2], -1.23f);
  EXPECT_FLOAT_EQ(e.cbias[19], 81.91f);
  for (int i = 0; i < MQCODEC_SSR_NBIAS; ++i) {
    if (i != 2 && i != 19) {
      EXPECT_EQ(e.cbias[i], 0.0f) << i;
    }
  }
}

TEST(Rtcm3Ssr, MultipleMessageGroupAddsToTheArray) {
  ClockGuard clock(2023, 6, 1);
  FrameBuilder first = ssr_head_datum(1057, 5000, 1, 1);
  first.u(2, 6).u(54, 8);
  orbit_values(first);
  FrameBuilder second = ssr_head_datum(1057, 5000, 0, 1);
  second.u(7, 6).u(91, 8);
  orbit_values(second);
  Decoder d;
  d.feed(first.finish());
  EXPECT_TRUE(d.events.empty());
  d.feed(second.finish());
  ASSERT_EQ(d.count(MQCODEC_KIND_SSR_ORBIT), 1);
  const std::vector<mqcodec_ssr> a = ssr_after(d, 0);
  EXPECT_EQ(a[1].iode, 54);
  EXPECT_EQ(a[6].iode, 91);
  // Zeroed after the delivery: the next group starts empty.
  EXPECT_EQ(reinterpret_cast<const mqcodec_ssr *>(d.state()->ssr)[1].update, 0);
}

TEST(Rtcm3Ssr, CountsBeyondTheMessageStopAtItsEnd) {
  ClockGuard clock(2023, 6, 1);
  // A GLONASS URA message that announces 63 satellites and carries 2; a bias message whose
  // satellite announces 31 biases and carries 1; a header cut short.
  FrameBuilder ura;
  ura.u(1067, 12).u(3600, 17).u(0, 4).u(0, 1).u(0, 4).u(0, 16).u(0, 4).u(63, 6).u(4, 5).u(0x2A, 6).u(5, 5).u(0x11, 6);
  FrameBuilder bias = ssr_head(1059, 1000, 0, 0, 1);
  bias.u(5, 6).u(31, 5).u(0, 5).s(50, 14);
  FrameBuilder cut;
  cut.u(1058, 12).u(1000, 20).u(0, 4);
  Decoder d;
  d.feed(ura.finish());
  d.feed(bias.finish());
  d.feed(cut.finish());
  ASSERT_EQ(d.events.size(), 3u);
  EXPECT_EQ(d.events[0].kind, MQCODEC_KIND_SSR_ORBIT + 4);
  std::vector<mqcodec_ssr> a(MQCODEC_MAXSAT_ALL);
  memcpy(a.data(), d.events[0].blob.data(), d.events[0].blob.size());
  EXPECT_EQ(a[mqcodec_satno(MQCODEC_SYS_GLO, 4) - 1].ura, 0x2A);
  EXPECT_EQ(a[mqcodec_satno(MQCODEC_SYS_GLO, 5) - 1].ura, 0x11);
  EXPECT_EQ(d.events[1].kind, MQCODEC_KIND_SSR_ORBIT + 2);
  memcpy(a.data(), d.events[1].blob.data(), d.events[1].blob.size());
  EXPECT_FLOAT_EQ(a[4].cbias[0], 0.5f);
  EXPECT_EQ(d.events[2].kind, MQCODEC_ERR_CONTENT);
}

TEST(Rtcm3Ssr, QzssSatelliteIdsArePrnsFrom193) {
  ClockGuard clock(2023, 6, 1);
  FrameBuilder b = ssr_head(1251, 2000, 0, 0, 1, 4);
  b.u(2, 4).s(1234, 22);
  Decoder d;
  d.feed(b.finish());
  const std::vector<mqcodec_ssr> arr = ssr_after(d, 0);
  const mqcodec_ssr &e = arr[mqcodec_satno(MQCODEC_SYS_QZS, 194) - 1];
  EXPECT_EQ(e.prn, 194);
  EXPECT_NEAR(e.hrclk, 0.1234, 1e-12);
  // Why the offset: the bare ids 1-7 are not QZSS PRNs (193-199), so an offset of 0 would refuse every
  // QZSS correction.
  for (int id = 1; id <= 7; ++id) {
    EXPECT_EQ(mqcodec_satno(MQCODEC_SYS_QZS, id), 0) << id;
    EXPECT_NE(mqcodec_satno(MQCODEC_SYS_QZS, id + 192), 0) << id;
  }
}

// The IGS SSR 4076 stream and the 1300 messages are not decoded: nothing is delivered and no
// SSR array is made for them.
TEST(Rtcm3Ssr, MessagesOutsideTheDecodedSetAreSkipped) {
  Decoder d;
  d.feed(read_file(data_path("pygpsdata-NTRIP-4076.log")));
  EXPECT_TRUE(d.events.empty());
  EXPECT_EQ(d.state()->ssr, nullptr);
  EXPECT_EQ(d.object()->ops.query(d.object(), MQCODEC_QUERY_SKIPPED_MESSAGES, 0), 11);
}

TEST(Rtcm3Ssr, UpdateIntervalTable) {
  const double want[16] = {1, 2, 5, 10, 15, 30, 60, 120, 240, 300, 600, 900, 1800, 3600, 7200, 10800};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(mqcodec::rtcm3::ssr_update_interval(i), want[i]);
}

}  // namespace

namespace {

using namespace rtcm3_test;

// Records are made on first use only: a second pass over the SSR streams allocates nothing, and
// a refused allocation is reported as -8003 and leaves nothing behind.
TEST(Rtcm3Ssr, DecodingAllocatesOnlyOnFirstUse) {
  const std::vector<uint8_t> a = read_file(data_path("pygpsdata-NTRIP-1300-1302.log"));
  const std::vector<uint8_t> b = read_file(data_path("pygpsdata-1240-1264.log"));
  CodecAllocCounter counter;
  {
    Decoder d;
    d.feed(a);
    d.feed(b);
    const long after_first = counter.allocations();
    d.feed(a);
    d.feed(b);
    EXPECT_EQ(counter.allocations(), after_first);
  }
  EXPECT_EQ(counter.outstanding(), 0u);
  for (long n = 1; n < 12; ++n) {
    {
      Decoder d;
      counter.fail_at(n);
      d.feed(a);
      counter.fail_at(0);
    }
    EXPECT_EQ(counter.outstanding(), 0u) << n;
  }
  EXPECT_FALSE(counter.foreign_free());
}

}  // namespace
