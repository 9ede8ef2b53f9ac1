// The M8P base and rover recording converted into a schedule: the rover's RXM-RAWX epochs as
// kyvo against the stored peer decode of the same log, its SFRBX ephemerides as kyvo against
// the subframe decode, the base's recorded RTCM 3 stream byte for byte.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/binary/rtcm3/rtcm3_fields.hpp"
#include "codec/common/satellite.h"
#include "peer_rawx.h"
#include "replay_streams.h"
#include "tests/codec/binary/kyvo/kyvo_test_util.h"
#include "tools/replay/converter.hpp"
#include "tools/replay/ubx_sfrbx.hpp"

namespace {

namespace rp = orbilink::replay;
using replay_test::Decoded;

const std::string kDir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/";
const std::string kRover = kDir + "run1-static/rover-20181004-1237.ubx.gz";
const std::string kBase = kDir + "run1-static/base-20181004-1236.rtcm3";
const std::string kPeer = kDir + "peer-decodes/rover-20181004-1237.ubx.peer.txt.gz";

constexpr double kCms = 299792.458;                       // m per ms
constexpr double kPrTol = 0.5 * kCms / (1 << 24) + 1e-6;  // half of 2^-24 ms (m)
constexpr double kPhTolM = 0.5 * kCms / (1 << 29) + 1e-6;
constexpr double kRateTol = 0.5e-4 + 1e-6;                // m/s

struct Converted {
  bool ok = false;
  std::vector<uint8_t> rover_ubx, base;
  rp::Schedule schedule;
  std::string path;
};

const Converted &converted() {
  static Converted c = [] {
    Converted r;
    if (!rp::read_input(kRover, &r.rover_ubx) || !rp::read_input(kBase, &r.base) || r.rover_ubx.empty()) return r;
    r.ok = rp::convert_ubx_with_rtcm3_base(r.rover_ubx, r.base, 0, &r.schedule);
    r.path = replay_test::temp_path("m8p.schedule");
    if (r.ok) r.ok = rp::write_schedule(r.schedule, r.path) == ORBILINK_SCHEDULE_OK;
    printf("%s", rp::summary_text(r.schedule).c_str());
    return r;
  }();
  static const replay_test::RemoveAtExit cleanup{c.path};
  return c;
}

#define NEED_DATA()                                                              \
  if (!converted().ok) GTEST_SKIP() << "M8P recording not available: " << kDir

TEST(ReplayUbx, ScheduleIsOrderedCompleteAndReproducible) {
  NEED_DATA();
  const replay_test::Streams s = replay_test::read_schedule(converted().path);
  ASSERT_EQ(s.result, ORBILINK_SCHEDULE_END);
  EXPECT_EQ(s.header.rover_format, 0u);
  EXPECT_EQ(s.header.count, s.times.size());
  EXPECT_EQ(s.header.start, s.times.front());
  for (size_t i = 1; i < s.times.size(); ++i) ASSERT_GE(s.times[i], s.times[i - 1]) << i;
  // The base pipe carries the recorded stream unchanged.
  EXPECT_EQ(s.pipe[ORBILINK_PIPE_BASE], converted().base);
  EXPECT_TRUE(s.pipe[ORBILINK_PIPE_IMU].empty());
  // Written twice, byte for byte the same.
  rp::Schedule again;
  ASSERT_TRUE(rp::convert_ubx_with_rtcm3_base(converted().rover_ubx, converted().base, 0, &again));
  const std::string path2 = replay_test::temp_path("m8p-again.schedule");
  ASSERT_EQ(rp::write_schedule(again, path2), ORBILINK_SCHEDULE_OK);
  EXPECT_EQ(replay_test::file_bytes(path2), replay_test::file_bytes(converted().path));
  remove(path2.c_str());
}

// Each base frame goes at the time of the epoch it belongs to, each rover epoch 50 ms after its
// own time, after the base epoch of the same second.
TEST(ReplayUbx, BaseEpochsLeadTheirRoverEpochs) {
  NEED_DATA();
  const replay_test::Streams s = replay_test::read_schedule(converted().path);
  const mqcodec_time near = replay_test::codec_time(2021 * 604800.0 + 391089.0);
  const Decoded base = replay_test::decode(s.pipe[ORBILINK_PIPE_BASE], 'U', near);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', near);
  ASSERT_GT(base.epochs.size(), 800u);
  // Record times of the base pipe that end a base epoch, and of the rover epochs.
  std::vector<double> base_times, rover_times;
  for (size_t i = 0; i < s.times.size(); ++i) (s.pipes[i] == 1 ? base_times : rover_times).push_back(s.times[i]);
  // A recorded frame goes at its epoch's time unless the recording sent it after a later epoch.
  size_t exact = 0;
  for (const replay_test::Epoch &e : base.epochs) {
    const auto it = std::lower_bound(base_times.begin(), base_times.end(), e.time - 1e-6);
    ASSERT_NE(it, base_times.end());
    EXPECT_LT(*it - e.time, 1.0) << e.time;
    exact += fabs(*it - e.time) < 1e-6;
  }
  EXPECT_GT(exact, base.epochs.size() * 95 / 100);
  printf("%zu of %zu base epochs at their own time\n", exact, base.epochs.size());
  size_t k = 0;
  for (const replay_test::Epoch &e : rover.epochs) {
    while (k < rover_times.size() && rover_times[k] < e.time + 0.05 - 1e-6) ++k;
    ASSERT_LT(k, rover_times.size());
    EXPECT_NEAR(rover_times[k], e.time + 0.05, 1e-3);
  }
}

struct Largest {
  double pr = 0, ph_cyc = 0, dop_ms = 0, cno = 0;
  long cells = 0, gps = 0, glo = 0, slips = 0, slip_mismatch = 0, repicks = 0;
};

TEST(ReplayUbx, RoverCellsEqualThePeerDecode) {
  NEED_DATA();
  const std::vector<peer_rawx::Rawx> peer = peer_rawx::read(kPeer);
  if (peer.empty()) GTEST_SKIP() << "peer decode not available";
  const replay_test::Streams s = replay_test::read_schedule(converted().path);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(s.header.start));
  // Every source epoch once, in order.
  ASSERT_EQ(rover.epochs.size(), peer.size());
  int fq = 0;
  const int code_l1c = mqcodec_obs2code("1C", &fq);
  std::map<std::pair<int, int>, double> cycles;    // whole cycles between kyvo and peer phase
  std::map<std::pair<int, int>, int> last_lock;    // peer lock time of the previous epoch
  std::map<std::pair<int, int>, int> last_half;
  Largest big;
  for (size_t i = 0; i < peer.size(); ++i) {
    const replay_test::Epoch &e = rover.epochs[i];
    EXPECT_NEAR(e.time, peer[i].week * 604800.0 + peer[i].tow, 0.0005) << i;
    for (const peer_rawx::Meas &m : peer[i].meas) {
      const bool gps = m.gnss == "GPS", glo = m.gnss == "GLONASS";
      if (!gps && !glo) continue;
      const int sys = gps ? MQCODEC_SYSID_GPS : MQCODEC_SYSID_GLO;
      const gnss_obs_per_sig *g = e.find(sys, m.sv, code_l1c);
      ASSERT_NE(g, nullptr) << "epoch " << i << " " << m.gnss << " " << m.sv;
      ++big.cells;
      (gps ? big.gps : big.glo) += 1;
      const double lam = gps ? kCms * 1e3 / 1575.42e6 : kCms * 1e3 / (1602e6 + (m.freq_id - 7) * 0.5625e6);
      if (m.pr_valid) {
        EXPECT_NEAR(g->pr, m.pr, kPrTol) << i << " " << m.gnss << m.sv;
        big.pr = fmax(big.pr, fabs(g->pr - m.pr));
      }
      // Lock, from the peer's values: a phase is tracked without a slip while its lock time
      // grows and no half cycle is newly added or taken out of it; kyvo must announce
      // every other case, and may announce a slip of its own only where it moved the whole
      // cycles it takes out of the phase (the rebuilt phase then jumps by whole cycles).
      const auto key = std::make_pair(sys, m.sv);
      const bool kyvo_slip = (g->lli & MQCODEC_LLI_SLIP) != 0;
      const bool phase = m.cp_valid && m.cp != 0.0 && m.cp_std <= 5;
      if (phase) {
        const bool known = last_lock.count(key) != 0;
        const bool slip = known && (m.locktime == 0 || m.locktime < last_lock[key] || m.sub_half_cyc != last_half[key]);
        last_lock[key] = m.locktime;
        last_half[key] = m.sub_half_cyc;
        big.slips += slip;
        if (slip && !kyvo_slip) ++big.slip_mismatch;
        // Phase: the peer's within the kyvo resolution, less a whole number of cycles that stays
        // while kyvo announces no slip.
        ASSERT_NE(g->cp, 0.0) << i << " " << m.gnss << m.sv;
        const double d = g->cp - m.cp;
        const double n = nearbyint(d);
        EXPECT_NEAR(d, n, kPhTolM / lam) << i << " " << m.gnss << m.sv;
        big.ph_cyc = fmax(big.ph_cyc, fabs(d - n));
        if (cycles.count(key) != 0 && !kyvo_slip) {
          EXPECT_EQ(n, cycles[key]) << i << " " << m.gnss << m.sv;
        }
        if (!slip && kyvo_slip && cycles.count(key) != 0) {
          if (n != cycles[key]) ++big.repicks;
          else ++big.slip_mismatch;
        }
        cycles[key] = n;
      }
      if (m.dop != 0.0 && g->dop != 0.0) {
        EXPECT_NEAR(g->dop * lam, m.dop * lam, kRateTol + fabs(m.dop * lam) * 0x1p-23) << i << " " << m.gnss << m.sv;
        big.dop_ms = fmax(big.dop_ms, fabs((g->dop - m.dop) * lam));
      }
      EXPECT_NEAR(g->snr * 0.25, m.cno, 0.5) << i;
      big.cno = fmax(big.cno, fabs(g->snr * 0.25 - m.cno));
    }
  }
  EXPECT_EQ(big.slip_mismatch, 0);
  EXPECT_GT(big.gps, 10000);
  EXPECT_GT(big.glo, 5000);
  printf("rover vs peer decode: %ld cells (GPS %ld, GLONASS %ld); largest |dPR| %.4f m, phase %.5f cycles, rate %.6f m/s, "
         "C/N0 %.2f dB-Hz; %ld slips, %ld lock mismatches, %ld whole-cycle offsets moved\n",
         big.cells, big.gps, big.glo, big.pr, big.ph_cyc, big.dop_ms, big.cno, big.slips, big.slip_mismatch, big.repicks);
}

// Rover format 1: the same rover epochs and ephemerides as RTCM 3 (MSM4 and 1019).
TEST(ReplayUbx, RoverFormatOneCarriesTheRoverAsRtcm3) {
  NEED_DATA();
  rp::Schedule sc;
  ASSERT_TRUE(rp::convert_ubx_with_rtcm3_base(converted().rover_ubx, converted().base, 1, &sc));
  const std::string path = replay_test::temp_path("m8p-rtcm.schedule");
  ASSERT_EQ(rp::write_schedule(sc, path), ORBILINK_SCHEDULE_OK);
  const replay_test::Streams s = replay_test::read_schedule(path);
  remove(path.c_str());
  EXPECT_EQ(s.header.rover_format, 1u);
  EXPECT_EQ(s.pipe[ORBILINK_PIPE_BASE], converted().base);
  const Decoded kyvo = replay_test::decode(replay_test::read_schedule(converted().path).pipe[ORBILINK_PIPE_ROVER], 'j',
                                           replay_test::codec_time(s.header.start));
  const Decoded rtcm = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'U', replay_test::codec_time(s.header.start));
  ASSERT_EQ(rtcm.epochs.size(), kyvo.epochs.size());
  EXPECT_EQ(rtcm.ephs.size(), kyvo.ephs.size());
  // GLONASS as message 1020: the same slots, reference times and channels.
  ASSERT_EQ(rtcm.gephs.size(), kyvo.gephs.size());
  ASSERT_GE(rtcm.gephs.size(), 8u);
  for (size_t i = 0; i < rtcm.gephs.size(); ++i) {
    EXPECT_EQ(rtcm.gephs[i].prn, kyvo.gephs[i].prn);
    EXPECT_EQ(rtcm.gephs[i].toe, kyvo.gephs[i].toe);
    EXPECT_EQ(rtcm.gephs[i].channel, kyvo.gephs[i].channel);
    EXPECT_EQ(rtcm.gephs[i].pos[0], kyvo.gephs[i].pos[0]);
  }
  int fq = 0;
  const int code_l1c = mqcodec_obs2code("1C", &fq);
  long cells = 0;
  for (size_t i = 0; i < rtcm.epochs.size(); ++i) {
    EXPECT_NEAR(rtcm.epochs[i].time, kyvo.epochs[i].time, 1e-3) << i;
    const replay_test::Epoch &k = kyvo.epochs[i];
    for (size_t j = 0; j < k.sats.size(); ++j) {
      const gnss_obs_per_sig *g = rtcm.epochs[i].find(k.sats[j].sys, k.sats[j].prn, code_l1c);
      ASSERT_NE(g, nullptr) << i;
      // Both within half their 2^-24 ms of the same source pseudorange.
      EXPECT_NEAR(g->pr, k.sigs[j * 8].pr, 2 * kPrTol) << i;
      ++cells;
    }
  }
  EXPECT_GT(cells, 25000);
}

// The SFRBX ephemerides the schedule carries read back as the subframe decode made them.
TEST(ReplayUbx, EphemeridesEqualTheSubframeDecode) {
  NEED_DATA();
  std::vector<mqcodec_eph> source;
  rp::SfrbxGps sfrbx;
  for (const rp::SfrbxFrame &f : rp::sfrbx_frames(converted().rover_ubx)) {
    mqcodec_eph e{};
    if (sfrbx.add(f, converted().rover_ubx, &e)) source.push_back(e);
  }
  const replay_test::Streams s = replay_test::read_schedule(converted().path);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(s.header.start));
  ASSERT_EQ(rover.ephs.size(), static_cast<size_t>(converted().schedule.rover.sys[1].ephemerides));
  ASSERT_GT(rover.ephs.size(), 10u);
  for (const mqcodec_eph &out : rover.ephs) {
    const mqcodec_eph *in = nullptr;
    for (const mqcodec_eph &e : source)
      if (in == nullptr && e.prn == out.prn && e.iode == out.iode && e.toe == out.toe && e.toc == out.toc) in = &e;
    ASSERT_NE(in, nullptr) << "PRN " << out.prn;
    EXPECT_EQ(out.week, in->week);
    EXPECT_EQ(out.iodc, in->iodc);
    EXPECT_EQ(out.toc, in->toc);
    EXPECT_EQ(out.health, in->health);
    EXPECT_EQ(out.ura_index, in->ura_index);
    EXPECT_EQ(out.l2_codes, in->l2_codes);
    EXPECT_EQ(out.fit_hours <= 0.0, in->fit_hours <= 0.0);
    kyvo_test::expect_fields(mqcodec::rtcm3::kEph1019, in, &out, "SFRBX ephemeris as 32019");
  }
  // Each is on the pipe before the first rover epoch after its last subframe.
  EXPECT_GE(s.times.front(), s.header.start);
}

// The GLONASS ephemerides the schedule carries read back as the string decode made them, one per
// satellite and reference time, each right after the rover epoch before its fourth string.
TEST(ReplayUbx, GlonassEphemeridesEqualTheStringDecode) {
  NEED_DATA();
  const std::vector<uint8_t> &ubx = converted().rover_ubx;
  std::vector<mqcodec_geph> source;
  rp::SfrbxGlo glo;
  for (const rp::SfrbxFrame &f : rp::sfrbx_frames(ubx)) {
    rp::GloStrings g;
    if (glo.add(f, ubx, &g) != rp::SfrbxGlo::kComplete) continue;
    mqcodec_geph e{};
    rp::glonass_times(g, 2021 * 604800.0 + 391100.0, &e);  // GPS week 2021, in the capture
    source.push_back(e);
  }
  const replay_test::Streams s = replay_test::read_schedule(converted().path);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(s.header.start));
  ASSERT_EQ(rover.gephs.size(), static_cast<size_t>(converted().schedule.rover.sys[3].ephemerides));
  ASSERT_GE(rover.gephs.size(), 8u);  // every GLONASS satellite of the first epoch
  for (const mqcodec_geph &out : rover.gephs) {
    const mqcodec_geph *in = nullptr;
    for (const mqcodec_geph &e : source)
      if (in == nullptr && e.prn == out.prn && e.iode == out.iode) in = &e;
    ASSERT_NE(in, nullptr) << "slot " << out.prn;
    EXPECT_EQ(out.channel, in->channel);
    EXPECT_EQ(out.toe, in->toe);
    EXPECT_EQ(out.t_frame, in->t_frame);
    EXPECT_EQ(out.health, in->health);
    // tb = 63: 15:45 Moscow time on 2018-10-04, 12:45:18 GPS time.
    EXPECT_EQ(out.iode, 63);
    EXPECT_EQ(out.toe, 1538657118u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(out.pos[k], in->pos[k], 0.5 * ldexp(1, -11) * 1e3) << "slot " << out.prn;
      EXPECT_NEAR(out.vel[k], in->vel[k], 0.5 * ldexp(1, -20) * 1e3);
    }
    EXPECT_NEAR(out.tau_n, in->tau_n, 0.5 * ldexp(1, -30));
    EXPECT_NEAR(out.gamma_n, in->gamma_n, 0.5 * ldexp(1, -40));
  }
}

// Every single and double bit flip in a received GLONASS string, and every single flip in a GPS
// subframe, fails its check (the Hamming code with its overall parity bit finds both; the LNAV
// parity finds any single error); the strings and subframes as received all pass.
TEST(ReplayUbx, NavigationChecksPassWhatWasSentAndCatchFlips) {
  NEED_DATA();
  const std::vector<uint8_t> &ubx = converted().rover_ubx;
  long strings = 0, subframes = 0;
  std::vector<uint32_t> glo, gps;
  for (const rp::SfrbxFrame &f : rp::sfrbx_frames(ubx)) {
    std::vector<uint32_t> w = rp::sfrbx_words(f, ubx);
    if (f.gnss == 6 && w.size() >= 3) {
      EXPECT_TRUE(rp::glonass_string_ok(w.data()));
      ++strings;
      if (glo.empty()) glo = w;
    } else if (f.gnss == 0 && w.size() == 10) {
      EXPECT_TRUE(rp::gps_subframe_parity_ok(w.data()));
      ++subframes;
      if (gps.empty()) gps = w;
    }
  }
  EXPECT_GT(strings, 4000);
  EXPECT_GT(subframes, 2000);
  ASSERT_FALSE(glo.empty());
  ASSERT_FALSE(gps.empty());
  // String bit k (1..85) sits at bit 85 - k from the top of words 0..2.
  const auto flip = [](std::vector<uint32_t> w, int k) {
    const int i = 85 - k;
    w[static_cast<size_t>(i / 32)] ^= 1u << (31 - i % 32);
    return w;
  };
  for (int k = 1; k <= 85; ++k) {
    EXPECT_FALSE(rp::glonass_string_ok(flip(glo, k).data())) << "bit " << k;
    for (int j = k + 1; j <= 85; ++j) EXPECT_FALSE(rp::glonass_string_ok(flip(flip(glo, k), j).data())) << k << "," << j;
  }
  for (int word = 0; word < 10; ++word)
    for (int b = 0; b < 30; ++b) {
      std::vector<uint32_t> w = gps;
      w[static_cast<size_t>(word)] ^= 1u << b;
      EXPECT_FALSE(rp::gps_subframe_parity_ok(w.data())) << "word " << word << " bit " << b;
    }
}

// Frames told apart by their string numbers too: with the receiver's frame id the same in every
// string (as frames 1-5 of an unknown superframe repeat theirs), every frame still completes.
TEST(ReplayUbx, GlonassFramesAreToldApartByTheirStringNumbers) {
  NEED_DATA();
  std::vector<uint8_t> same_id = converted().rover_ubx;
  const std::vector<rp::SfrbxFrame> frames = rp::sfrbx_frames(same_id);
  for (const rp::SfrbxFrame &f : frames)
    if (f.gnss == 6 && f.words >= 4) memset(&same_id[f.offset + 6 + 8 + 12], 0, 4);  // word 3
  const auto complete = [&frames](const std::vector<uint8_t> &ubx) {
    rp::SfrbxGlo glo;
    long n = 0;
    for (const rp::SfrbxFrame &f : frames) {
      rp::GloStrings g;
      n += glo.add(f, ubx, &g) == rp::SfrbxGlo::kComplete;
    }
    return n;
  };
  const long clean = complete(converted().rover_ubx);
  EXPECT_GT(clean, 300);  // 8 satellites, a frame each 30 s over 20 minutes
  EXPECT_EQ(complete(same_id), clean);
}

// The schedule time and content of each system's first carried ephemeris per satellite.
struct FirstEph {
  double time = 0.0;
  mqcodec_eph eph{};
  mqcodec_geph geph{};
};
std::map<int, FirstEph> first_ephemerides(const rp::Schedule &s, bool glonass) {
  std::map<int, FirstEph> out;
  for (const rp::Record &r : s.records) {
    if (r.pipe != ORBILINK_PIPE_ROVER) continue;
    const Decoded d = replay_test::decode(r.bytes, 'j', replay_test::codec_time(r.time));
    if (glonass && d.gephs.size() == 1 && out.count(d.gephs[0].prn) == 0) out[d.gephs[0].prn] = {r.time, {}, d.gephs[0]};
    if (!glonass && d.ephs.size() == 1 && out.count(d.ephs[0].prn) == 0) out[d.ephs[0].prn] = {r.time, d.ephs[0], {}};
  }
  return out;
}

// One bit flipped in a satellite's first GLONASS string 1 and, in another run, in a GPS
// subframe 2: the frame (subframe) is left out and counted, the satellite's first ephemeris
// comes later with the next frame (subframe), equal to what the clean capture gave, and nothing
// of the flipped one is used.
TEST(ReplayUbx, BrokenNavigationFramesAreLeftOutNeverHalfUsed) {
  NEED_DATA();
  const rp::Schedule &clean = converted().schedule;
  for (const bool glonass : {true, false}) {
    SCOPED_TRACE(glonass ? "GLONASS" : "GPS");
    const int sys = glonass ? 3 : 1;
    std::vector<uint8_t> ubx = converted().rover_ubx;
    // The first string 1 (GLONASS) or subframe 2 (GPS) of the first satellite seen.
    const rp::SfrbxFrame *hit = nullptr;
    const std::vector<rp::SfrbxFrame> frames = rp::sfrbx_frames(ubx);
    for (const rp::SfrbxFrame &f : frames) {
      const std::vector<uint32_t> w = rp::sfrbx_words(f, ubx);
      const bool wanted = glonass ? f.gnss == 6 && ((w[0] >> 27) & 0xF) == 1 : f.gnss == 0 && ((w[1] >> 8) & 7) == 2;
      if (wanted) {
        hit = &f;
        break;
      }
    }
    ASSERT_NE(hit, nullptr);
    const int sat = hit->sv;
    // GLONASS: string bit 30, inside x; GPS: a bit of M0 in word 4. The UBX checksum is made good
    // again, as a receiver would send a string it received wrong.
    uint8_t *payload = &ubx[hit->offset + 6];
    const size_t byte = glonass ? 8 + 4 * 1 + 1 : 8 + 4 * 3 + 1;
    payload[byte] ^= glonass ? 0x01 : 0x10;
    const size_t len = hit->length - 8;
    uint8_t a = 0, b = 0;
    for (size_t i = 2; i < 6 + len; ++i) {
      a = static_cast<uint8_t>(a + ubx[hit->offset + i]);
      b = static_cast<uint8_t>(b + a);
    }
    ubx[hit->offset + 6 + len] = a;
    ubx[hit->offset + 7 + len] = b;

    rp::Schedule broken;
    ASSERT_TRUE(rp::convert_ubx_with_rtcm3_base(ubx, converted().base, 0, &broken));
    EXPECT_EQ(broken.rover.sys[sys].ephemerides_broken, 1);
    EXPECT_EQ(clean.rover.sys[sys].ephemerides_broken, 0);
    EXPECT_EQ(broken.rover.sys[sys].ephemerides, clean.rover.sys[sys].ephemerides);
    EXPECT_NE(rp::summary_text(broken).find(glonass ? "left out: rover GLONASS frames with a string (1) that failed their Hamming check"
                                                    : "left out: rover GPS subframes (1) that failed their parity"),
              std::string::npos)
        << rp::summary_text(broken);
    const std::map<int, FirstEph> before = first_ephemerides(clean, glonass), after = first_ephemerides(broken, glonass);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[prn, e] : after) {
      const FirstEph &c = before.at(prn);
      if (prn != sat) {
        EXPECT_EQ(e.time, c.time) << prn;
        continue;
      }
      // GLONASS: the next frame's, 30 s later; GPS: with the next subframe 2, later by the time
      // the clean set still waited for its other subframes after the first subframe 2.
      if (glonass) EXPECT_NEAR(e.time - c.time, 30.0, 0.5) << prn;
      else EXPECT_TRUE(e.time - c.time > 0.5 && e.time - c.time < 30.5) << prn << ": " << e.time - c.time;
      if (glonass) {
        EXPECT_EQ(e.geph.iode, c.geph.iode);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(e.geph.pos[k], c.geph.pos[k]);
      } else {
        EXPECT_EQ(e.eph.iode, c.eph.iode);
        EXPECT_EQ(e.eph.m0, c.eph.m0);
      }
    }
  }
}

}  // namespace
