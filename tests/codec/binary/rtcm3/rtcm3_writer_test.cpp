// RTCM 3 writer: its frames read back through the project's reader to the input within the
// format's resolution, real ephemeris frames are written again bit for bit, the bit lengths
// are those of RTCM 10403.3, and the MSM runs split, lock and bound as they must.
#include <gtest/gtest.h>

#include "codec/binary/rtcm3/rtcm3_writer.hpp"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

namespace {

using namespace rtcm3_test;

// An RTCM 3 codec object's encode operation; every output block is one call's frames.
class Encoder {
 public:
  Encoder() { obj_ = mqcodec_get_rtcm_allocator()->new_(nullptr); }
  ~Encoder() { mqcodec_get_rtcm_allocator()->free(obj_); }
  Encoder(const Encoder &) = delete;
  Encoder &operator=(const Encoder &) = delete;
  std::vector<uint8_t> encode(int kind, const void *record) {
    out_.clear();
    obj_->ops.encode(obj_, kind, record, this, &Encoder::callback);
    return out_;
  }

 private:
  static void callback(void *user, int32_t, int32_t, void *record, void *) {
    const auto *b = static_cast<const mqcodec_outblock *>(record);
    if (b != nullptr && b->len > 0) static_cast<Encoder *>(user)->out_.assign(b->buf, b->buf + b->len);
  }
  mqcodec_object *obj_;
  std::vector<uint8_t> out_;
};

// Frames of an output: (offset, bytes).
std::vector<std::pair<size_t, size_t>> frames_of(const std::vector<uint8_t> &v) {
  std::vector<std::pair<size_t, size_t>> f;
  for (size_t i = 0; i + 6 <= v.size();) {
    EXPECT_EQ(v[i], 0xD3);
    const size_t n = ((v[i + 1] & 3u) << 8 | v[i + 2]) + 6;
    f.emplace_back(i, n);
    i += n;
  }
  return f;
}
int msg_bits(const std::vector<uint8_t> &v, size_t at) { return (((v[at + 1] & 3) << 8 | v[at + 2]) + 3) * 8; }
uint32_t field(const std::vector<uint8_t> &v, size_t at, int pos, int len) { return mqcodec_getbitu(v.data() + at, pos, len); }

// An epoch record built from a delivered copy (the storage lives with it).
struct Epoch {
  nvxlib_gnss_obs obs{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<std::array<gnss_obs_per_sig, MQCODEC_OBS_NSIG>> sigs;
  explicit Epoch(const ObsCopy &c) : sats(c.sats.size()), sigs(c.sats.size()) {
    obs.time = c.time;
    obs.nsat = static_cast<uint16_t>(c.sats.size());
    for (size_t i = 0; i < c.sats.size(); ++i) {
      sats[i] = c.sats[i].sat;
      for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) sigs[i][k] = c.sats[i].sig[k];
      sats[i].sig = sigs[i].data();
      sats[i].nsig = MQCODEC_OBS_NSIG;
    }
    obs.sat = sats.data();
  }
};

// ---------------------------------------------------------------- 1005

TEST(Rtcm3Writer, StationMessageReadsBack) {
  mqcodec_sta sta{};
  sta.arp[0] = -2386072.7310;
  sta.arp[1] = -3922192.5049;
  sta.arp[2] = 4414363.4131;
  Encoder enc;
  const std::vector<uint8_t> out = enc.encode(MQCODEC_REQ_RTCM_STATION, &sta);
  ASSERT_EQ(frames_of(out).size(), 1u);
  EXPECT_EQ(msg_bits(out, 0), 176);
  Decoder d;
  d.feed(out);
  ASSERT_EQ(d.count(MQCODEC_KIND_STATION), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d.events.back().sta.sta.arp[i], sta.arp[i], 0.5e-4);
}

// ---------------------------------------------------------------- ephemerides

// Ephemerides decoded from a capture, by message number, with the frames they came from.
struct Decoded {
  std::vector<mqcodec_eph> eph;
  std::vector<mqcodec_geph> geph;
  std::vector<std::vector<uint8_t>> frames;
};
Decoded decode_type(const std::string &file, int type) {
  const std::vector<uint8_t> data = read_file(data_path(file));
  Decoded out;
  for (const PeerMsg &m : read_peer(data_path(file + ".peer.txt"))) {
    if (m.type != type) continue;
    Decoder d;
    d.feed_frame(data, m.offset);
    if (d.events.size() != 1 || d.events[0].kind <= 0) continue;
    if (type == 1020) {
      out.geph.push_back(d.events[0].geph);
    } else {
      out.eph.push_back(d.events[0].eph);
    }
    const size_t n = ((data[m.offset + 1] & 3u) << 8 | data[m.offset + 2]) + 6;
    out.frames.emplace_back(data.begin() + m.offset, data.begin() + m.offset + n);
  }
  return out;
}

// Writes the decoded ephemerides of one system through the object and reads them back.
struct Written {
  std::vector<uint8_t> out;
  std::vector<Event> back;
};
Written write_nav(int request, int list, void *data, int n) {
  mqcodec_navlist lists[MQCODEC_NAVLIST_COUNT] = {};
  lists[list].n = static_cast<uint16_t>(n);
  lists[list].data = data;
  mqcodec_nav nav{};
  nav.list = lists;
  Encoder enc;
  Written w;
  w.out = enc.encode(request, &nav);
  Decoder d;
  d.feed(w.out);
  w.back = d.events;
  return w;
}

TEST(Rtcm3Writer, RealKeplerEphemeridesAreWrittenBitForBit) {
  struct Case {
    const char *file;
    int type, request, list, bits;
  };
  const Case cases[] = {
      {"rtcm3.2.log", 1019, MQCODEC_REQ_EPH_GPS, MQCODEC_NAVLIST_GPS, 512},
      {"pygpsdata-NTRIP-USCL00CHL0.log", 1042, MQCODEC_REQ_EPH_BDS, MQCODEC_NAVLIST_BDS, 535},
      {"rtcm3.2.log", 1045, MQCODEC_REQ_EPH_GAL, MQCODEC_NAVLIST_GAL, 520},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    const ClockGuard clock(c.type == 1042 ? 2023 : 2016, 4, 6);
    Decoded dec = decode_type(c.file, c.type);
    ASSERT_FALSE(dec.eph.empty());
    const Written w = write_nav(c.request, c.list, dec.eph.data(), static_cast<int>(dec.eph.size()));
    const auto frames = frames_of(w.out);
    ASSERT_EQ(frames.size(), dec.eph.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      const std::vector<uint8_t> mine(w.out.begin() + frames[i].first, w.out.begin() + frames[i].first + frames[i].second);
      // Message bits as published (the frame pads to whole bytes).
      EXPECT_EQ((mine.size() - 6) * 8, static_cast<size_t>((c.bits - 24 + 7) / 8 * 8));
      EXPECT_EQ(mine, dec.frames[i]) << "frame " << i;
    }
    ASSERT_EQ(w.back.size(), dec.eph.size());
    for (size_t i = 0; i < w.back.size(); ++i) {
      mqcodec_eph a = w.back[i].eph, b = dec.eph[i];
      a.t_trans = b.t_trans = 0;  // the reader stamps its own decoder time
      EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "record " << i;
    }
  }
}

TEST(Rtcm3Writer, GlonassEphemerisReadsBack) {
  const ClockGuard clock(2016, 4, 6);
  Decoded dec = decode_type("rtcm3.2.log", 1020);
  ASSERT_FALSE(dec.geph.empty());
  const Written w = write_nav(MQCODEC_REQ_EPH_GLO, MQCODEC_NAVLIST_GLO, dec.geph.data(), static_cast<int>(dec.geph.size()));
  const auto frames = frames_of(w.out);
  ASSERT_EQ(frames.size(), dec.geph.size());
  EXPECT_EQ(msg_bits(w.out, 0), 384);
  ASSERT_EQ(w.back.size(), dec.geph.size());
  for (size_t i = 0; i < w.back.size(); ++i) {
    const mqcodec_geph &a = w.back[i].geph, &b = dec.geph[i];
    EXPECT_EQ(a.prn, b.prn);
    EXPECT_EQ(a.channel, b.channel);
    EXPECT_EQ(a.toe, b.toe);
    EXPECT_EQ(a.t_frame, b.t_frame);
    EXPECT_EQ(a.iode, b.iode);
    for (int k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(a.pos[k], b.pos[k]);
      EXPECT_DOUBLE_EQ(a.vel[k], b.vel[k]);
      EXPECT_DOUBLE_EQ(a.acc[k], b.acc[k]);
    }
    EXPECT_DOUBLE_EQ(a.tau_n, b.tau_n);
    EXPECT_DOUBLE_EQ(a.gamma_n, b.gamma_n);
    // NT and N4 give the date of the ephemeris (2016 opens a four-year interval: NT = day 97).
    EXPECT_EQ(field(w.out, frames[i].first, 24 + 12 + 256, 11), 97u);
    EXPECT_EQ(field(w.out, frames[i].first, 24 + 12 + 256 + 57, 5), 6u);
  }
}

TEST(Rtcm3Writer, GlonassDateFieldsInTheFirstYearsOfAnInterval) {
  // 1998-03-10 12:00 UTC: N4 = 1 and NT = 366 + 365 + day of year.
  const double ep[6] = {1998, 3, 10, 12, 0, 0};
  mqcodec_geph g{};
  g.sys = MQCODEC_SYSID_GLO;
  g.prn = 3;
  g.toe = static_cast<uint32_t>(mqcodec_utc2gpst(mqcodec_epoch2time(ep), 0).time);
  g.t_frame = g.toe;
  const Written w = write_nav(MQCODEC_REQ_EPH_GLO, MQCODEC_NAVLIST_GLO, &g, 1);
  ASSERT_EQ(frames_of(w.out).size(), 1u);
  EXPECT_EQ(field(w.out, 0, 24 + 12 + 256, 11), 366u + 365u + 69u);
  EXPECT_EQ(field(w.out, 0, 24 + 12 + 256 + 57, 5), 1u);
}

TEST(Rtcm3Writer, EphemerisRequestsRefuseOtherSystemsAndUnboundedOutput) {
  const ClockGuard clock(2016, 4, 6);
  Decoded dec = decode_type("rtcm3.2.log", 1019);
  ASSERT_GE(dec.eph.size(), 3u);
  std::vector<mqcodec_eph> mixed = dec.eph;
  mixed[1].sys = MQCODEC_SYSID_CMP;
  EXPECT_TRUE(write_nav(MQCODEC_REQ_EPH_GPS, MQCODEC_NAVLIST_GPS, mixed.data(), 3).out.empty());
  // A Galileo entry without F/NAV data.
  Decoded gal = decode_type("rtcm3.2.log", 1046);
  ASSERT_FALSE(gal.eph.empty());
  EXPECT_TRUE(write_nav(MQCODEC_REQ_EPH_GAL, MQCODEC_NAVLIST_GAL, gal.eph.data(), 1).out.empty());
  // 200 ephemerides do not fit the 8192-byte output: whole frames up to its end.
  std::vector<mqcodec_eph> many(200, dec.eph[0]);
  const Written w = write_nav(MQCODEC_REQ_EPH_GPS, MQCODEC_NAVLIST_GPS, many.data(), 200);
  EXPECT_LE(w.out.size(), static_cast<size_t>(MQCODEC_FRAME_BYTES));
  EXPECT_EQ(frames_of(w.out).size(), static_cast<size_t>(MQCODEC_FRAME_BYTES / 67));
  EXPECT_EQ(w.out.size() % 67, 0u);
}

// ---------------------------------------------------------------- MSM4

// Epochs of a capture as delivered.
std::vector<ObsCopy> epochs_of(const std::string &file) {
  Decoder d;
  d.feed_capture(read_file(data_path(file)));
  std::vector<ObsCopy> out;
  for (const Event &e : d.events)
    if (e.kind == MQCODEC_KIND_OBS) out.push_back(e.obs);
  return out;
}

const SatCopy *find_sat(const ObsCopy &o, int sys, int prn) { return o.find(sys, prn); }

TEST(Rtcm3Writer, Msm4OfARealEpochReadsBackWithinTheResolution) {
  const ClockGuard clock(2019, 10, 17);
  const std::vector<ObsCopy> epochs = epochs_of("ublox-zed-f9t-rtcm3.log");
  ASSERT_GT(epochs.size(), 2u);
  const Epoch in(epochs[1]);
  Encoder enc;
  Decoder d;
  int cells = 0;
  for (int req = MQCODEC_REQ_MSM_FIRST; req < MQCODEC_REQ_MSM_FIRST + 4; ++req) {
    const std::vector<uint8_t> out = enc.encode(req, &in.obs);
    for (const auto &[at, n] : frames_of(out)) {
      EXPECT_EQ(field(out, at, 82, 7), 0u);  // reserved bits
      (void)n;
    }
    d.feed(out);
  }
  ASSERT_GE(d.count(MQCODEC_KIND_OBS), 1);
  // The systems' runs each close an epoch; gather the satellites of all of them.
  ObsCopy back;
  for (const Event &e : d.events)
    if (e.kind == MQCODEC_KIND_OBS)
      for (const SatCopy &s : e.obs.sats) back.sats.push_back(s);
  for (const SatCopy &s : epochs[1].sats) {
    const SatCopy *b = find_sat(back, s.sat.sys, s.sat.prn);
    const int sys = 1 << (s.sat.sys - 1);
    if (sys == MQCODEC_SYS_SBS || sys == MQCODEC_SYS_QZS) continue;
    ASSERT_NE(b, nullptr) << int(s.sat.sys) << " " << int(s.sat.prn);
    for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) {
      const gnss_obs_per_sig &x = s.sig[k];
      if (x.code == 0) continue;
      const gnss_obs_per_sig *y = nullptr;
      for (int j = 0; j < MQCODEC_OBS_NSIG; ++j)
        if (b->sig[j].code == x.code) y = &b->sig[j];
      ASSERT_NE(y, nullptr);
      EXPECT_NEAR(y->pr, x.pr, 0.0179 / 2 + 1e-6);                   // 2^-24 ms
      if (x.cp != 0.0) {
        // The phase-range is ambiguous in whole cycles: the fraction comes back to 2^-29 ms.
        const double dc = y->cp - x.cp;
        EXPECT_NEAR(dc - std::round(dc), 0.0, 0.005);
      }
      EXPECT_NEAR(y->snr, x.snr, 2);                                  // whole dB-Hz
      ++cells;
    }
  }
  EXPECT_GT(cells, 40);
}

// 20 GPS satellites with 4 signals each: 16 satellites (64 cells) and 4 satellites.
TEST(Rtcm3Writer, TwentySatellitesWithFourSignalsSplitOverTwoMessages) {
  std::vector<gnss_obs_per_sat> sats(20);
  std::vector<std::array<gnss_obs_per_sig, MQCODEC_OBS_NSIG>> sigs(20);
  const int codes[4] = {mqcodec_obs2code("1C", nullptr), mqcodec_obs2code("2W", nullptr),
                        mqcodec_obs2code("2L", nullptr), mqcodec_obs2code("5Q", nullptr)};
  for (int i = 0; i < 20; ++i) {
    sats[i].sys = MQCODEC_SYSID_GPS;
    sats[i].prn = static_cast<uint8_t>(i + 1);
    sats[i].nsig = MQCODEC_OBS_NSIG;
    sats[i].sig = sigs[i].data();
    for (int k = 0; k < 4; ++k) {
      gnss_obs_per_sig &g = sigs[i][k];
      g.code = static_cast<uint8_t>(codes[k]);
      g.pr = 2.1e7 + 1000.0 * i + k;
      g.cp = g.pr / 0.19 + 3.0;
      g.snr = 180;
      g.track_status = MQCODEC_TRACK_LOCKED;
    }
  }
  nvxlib_gnss_obs obs{};
  obs.time = mqcodec_gpst2time(2250, 100000.0);
  obs.nsat = 20;
  obs.sat = sats.data();
  Encoder enc;
  const std::vector<uint8_t> out = enc.encode(MQCODEC_REQ_MSM_FIRST, &obs);
  const auto frames = frames_of(out);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(field(out, frames[0].first, 24, 12), 1074u);
  EXPECT_EQ(field(out, frames[0].first, 78, 1), 1u);
  EXPECT_EQ(field(out, frames[1].first, 78, 1), 0u);
  // The first message's 64 cells are all present.
  EXPECT_EQ(field(out, frames[0].first, 193, 32), 0xFFFFFFFFu);
  EXPECT_EQ(field(out, frames[0].first, 225, 32), 0xFFFFFFFFu);
  Decoder d;
  d.feed(out);
  ASSERT_EQ(d.count(MQCODEC_KIND_OBS), 1);
  EXPECT_EQ(d.events.back().obs.sats.size(), 20u);

  // No signal with an MSM id: nothing for GPS.
  for (auto &s : sigs)
    for (auto &g : s) g.code = 0;
  EXPECT_TRUE(enc.encode(MQCODEC_REQ_MSM_FIRST, &obs).empty());
}

// One GPS satellite with one tracked 1C signal.
struct OneSignalEpoch {
  gnss_obs_per_sig sig[MQCODEC_OBS_NSIG] = {};
  gnss_obs_per_sat sat{MQCODEC_SYSID_GPS, 7, 0, MQCODEC_OBS_NSIG, 0, 0, sig};
  nvxlib_gnss_obs obs{};
  OneSignalEpoch() {
    sig[0].code = static_cast<uint8_t>(mqcodec_obs2code("1C", nullptr));
    sig[0].pr = 2.2e7;
    sig[0].cp = 2.2e7 / 0.1903;
    sig[0].snr = 160;
    sig[0].track_status = MQCODEC_TRACK_LOCKED;
    obs.nsat = 1;
    obs.sat = &sat;
  }
};

TEST(Rtcm3Writer, LockTimesFollowTheTrackingAndSlips) {
  OneSignalEpoch one;
  gnss_obs_per_sig *sig = one.sig;
  nvxlib_gnss_obs &obs = one.obs;
  Encoder enc;
  std::vector<int> locks;
  const double t0 = 200000.0;
  for (int i = 0; i < 6; ++i) {
    obs.time = mqcodec_gpst2time(2250, t0 + (i < 5 ? i : 4 + 600));  // the last after a gap
    sig[0].lli = i == 3 ? MQCODEC_LLI_SLIP : 0;
    const std::vector<uint8_t> out = enc.encode(MQCODEC_REQ_MSM_FIRST, &obs);
    ASSERT_EQ(frames_of(out).size(), 1u);
    // One satellite, one signal: the lock field follows the header, one cell-mask bit, the
    // satellite fields and the fine pseudorange and phase-range.
    locks.push_back(static_cast<int>(field(out, 0, 193 + 1 + 18 + 15 + 22, 4)));
  }
  // 0 s, 1 s (indicator 5: 512-1024 ms), 2 s (6), slip (0), 1 s after it (5), after a gap (0).
  EXPECT_EQ(locks, (std::vector<int>{0, 5, 6, 0, 5, 0}));
  const double ms[] = {0, 31.9, 32, 63.9, 64, 1000, 524287, 524288, 1e9};
  const int want[] = {0, 0, 1, 1, 2, 5, 14, 15, 15};
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(mqcodec::rtcm3::msm_lock_indicator(ms[i]), want[i]) << ms[i];
}

// The 7 reserved header bits (82-88) carry the whole seconds since the object's first MSM
// message, coded t (t <= 23), (t + 24) / 2, (t + 120) / 4, (t + 408) / 8, (t + 1176) / 16,
// (t + 3096) / 32 (t <= 936), else 127: 0 first, (100 + 120) / 4 = 55 after 100 s.
TEST(Rtcm3Writer, ReservedBitsCountTheSecondsSinceTheFirstMsm) {
  OneSignalEpoch one;
  nvxlib_gnss_obs &obs = one.obs;
  Encoder enc;
  struct Case {
    double after;
    uint32_t code;
  } const cases[] = {{0, 0}, {23, 23}, {24, 24}, {71.5, 47}, {100, 55}, {167, 71}, {168, 72},
                     {359, 95}, {743, 119}, {744, 120}, {936, 126}, {937, 127}, {5000, 127}};
  for (const Case &c : cases) {
    obs.time = mqcodec_gpst2time(2250, 200000.0 + c.after);
    const std::vector<uint8_t> out = enc.encode(MQCODEC_REQ_MSM_FIRST, &obs);
    ASSERT_EQ(frames_of(out).size(), 1u);
    EXPECT_EQ(field(out, 0, 82, 7), c.code) << c.after << " s";
  }
}

TEST(Rtcm3Writer, GlonassEpochTimeIsMoscowDayAndTime) {
  // 22:30 UTC on a Tuesday: 01:30 Moscow time on Wednesday (day 3).
  const double ep[6] = {2023, 2, 21, 22, 30, 0};
  gnss_obs_per_sig sig[MQCODEC_OBS_NSIG] = {};
  sig[0].code = static_cast<uint8_t>(mqcodec_obs2code("1C", nullptr));
  sig[0].pr = 2.0e7;
  sig[0].snr = 160;
  sig[0].track_status = MQCODEC_TRACK_LOCKED;
  gnss_obs_per_sat sat{MQCODEC_SYSID_GLO, 5, 9, MQCODEC_OBS_NSIG, 0, 0, sig};
  nvxlib_gnss_obs obs{};
  obs.time = mqcodec_utc2gpst(mqcodec_epoch2time(ep), 0);
  obs.nsat = 1;
  obs.sat = &sat;
  Encoder enc;
  const std::vector<uint8_t> out = enc.encode(MQCODEC_REQ_MSM_FIRST + 1, &obs);
  ASSERT_EQ(frames_of(out).size(), 1u);
  EXPECT_EQ(field(out, 0, 24, 12), 1084u);
  EXPECT_EQ(field(out, 0, 48, 3), 3u);
  EXPECT_EQ(field(out, 0, 51, 27), 5400000u);
}

}  // namespace
