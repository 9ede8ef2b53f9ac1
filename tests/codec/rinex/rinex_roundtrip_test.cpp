// Round trips: a real RTCM 3 stream decoded, written as RINEX 3.04 and 2.11 observation and
// navigation files through the RINEX object, read back and compared with the decoded records
// within the resolution of the format (1 mm, 0.001 cycle, 0.001 Hz, 12 decimals).
#include <gtest/gtest.h>
#include <math.h>

#include <fstream>
#include <map>
#include <set>

#include "codec/common/satellite.h"
#include "tests/codec/rinex/rinex_test_util.hpp"

using namespace rinex_test;

namespace {

// A file that cannot be opened gives an empty vector, not an error. The tests notice it through
// their checks on the number of decoded epochs.
std::vector<uint8_t> read_bytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Everything the RTCM callback delivers, copied by value and in stream order, so it outlives the
// decoder that decode_rtcm frees before returning.
struct Decoded {
  std::vector<Epoch> epochs;
  std::vector<mqcodec_eph> ephs;
  std::vector<mqcodec_geph> gephs;
};

// The user pointer must be the Decoded that decode_rtcm passes to decode. Observations arrive as
// kind 101, Kepler ephemerides as 102, 127 or 128, and GLONASS ephemerides as 103; other kinds are
// dropped.
void on_rtcm(void *user, int32_t, int32_t kind, void *rec, void *) {
  auto *d = static_cast<Decoded *>(user);
  if (rec == nullptr) return;
  if (kind == 101) {
    const auto *obs = static_cast<const nvxlib_gnss_obs *>(rec);
    Epoch e{obs->time, 0, {}};
    for (int i = 0; i < obs->nsat; ++i) {
      Sat s{};
      s.head = obs->sat[i];
      // The signals move into the array inside Sat and the copied pointer is cleared, so nothing
      // refers to the decoder's record after the callback. write_obs has to set head.sig again
      // before encoding.
      s.head.sig = nullptr;
      memcpy(s.sig, obs->sat[i].sig, sizeof s.sig);
      e.sats.push_back(s);
    }
    // Epochs without satellites are left out because write_obs expects a positive result from each
    // encode call, and the body writer answers an empty epoch with an error code.
    if (!e.sats.empty()) d->epochs.push_back(e);
  } else if (kind == 102 || kind == 127 || kind == 128) {
    d->ephs.push_back(*static_cast<const mqcodec_eph *>(rec));
  } else if (kind == 103) {
    d->gephs.push_back(*static_cast<const mqcodec_geph *>(rec));
  }
}

// RTCM 3 observation messages carry a time of week or of day but no full date. The six numbers of
// when (year to second) supply the date of the recording.
Decoded decode_rtcm(const std::string &file, const double *when) {
  Decoded d;
  const std::vector<uint8_t> bytes = read_bytes(std::string(ORBILINK_TEST_DATA_DIR) + "/" + file);
  const mqcodec_object_param param = {0, 'U', 1};
  mqcodec_object *rtcm = mqcodec_rtcm_object_new(&param);
  const mqcodec_time t = mqcodec_epoch2time(when);
  // The time has to be set before the first byte is decoded, since the whole stream goes through
  // the single decode call that follows.
  rtcm->ops.setopt(rtcm, 308, &t, nullptr, nullptr);
  rtcm->ops.decode(rtcm, bytes.data(), static_cast<int32_t>(bytes.size()), &d, on_rtcm);
  mqcodec_rtcm_object_free(rtcm);
  return d;
}

// Appends by length, so the block needs no terminating zero. The text is in the order of the
// encode calls, which is why the header must be encoded before the bodies.
void append_out(void *user, int32_t, int32_t, void *rec, void *) {
  const auto *out = static_cast<const mqcodec_outblock *>(rec);
  static_cast<std::string *>(user)->append(reinterpret_cast<const char *>(out->buf), out->len);
}

// The RINEX 3 type list of every code seen per system: C, L, D and S of each.
mqcodec_rnxopt options_for(const Decoded &d, int version) {
  mqcodec_rnxopt o{};
  o.version = version;
  o.sysmask = 255;
  memset(o.satsel, 1, sizeof o.satsel);
  // The mask holds the characters '1' and '0', not the numbers; satsel above holds plain numbers.
  memset(o.codemask, '1', sizeof o.codemask);
  // One set for each type list of the options. A set drops the repeats over all epochs and keeps
  // the codes ascending, so the same stream gives the same header.
  std::set<int> codes[6];
  for (const Epoch &e : d.epochs)
    for (const Sat &s : e.sats) {
      // Turns the system index of the satellite into the position of its type list: GPS 0, GLONASS
      // 1, Galileo 2, QZSS 3, BeiDou 4, SBAS 5. Another system gives -1 and its satellite is
      // skipped below.
      const int si = [&] {
        static const int kSys[6] = {MQCODEC_SYS_GPS, MQCODEC_SYS_GLO, MQCODEC_SYS_GAL,
                                    MQCODEC_SYS_QZS, MQCODEC_SYS_CMP, MQCODEC_SYS_SBS};
        for (int i = 0; i < 6; ++i)
          if (kSys[i] == mqcodec::sys_from_index(s.head.sys)) return i;
        return -1;
      }();
      if (si < 0) continue;
      for (const auto &g : s.sig)
        if (g.code != 0) codes[si].insert(g.code);
    }
  for (int si = 0; si < 6; ++si)
    for (int code : codes[si])
      for (char t : {'C', 'L', 'D', 'S'}) {
        // Stops at 64 types a system, which is 16 codes of four types. The break leaves the
        // innermost loop alone, but the test then holds for the remaining codes as well.
        if (o.nobs[si] >= 64) break;
        // Puts the type letter before the code text: code text 2W becomes C2W, L2W, D2W and S2W.
        // Size 4 is three characters and the terminating zero.
        snprintf(o.obstype[si][o.nobs[si]++], 4, "%c%s", t, mqcodec_code2obs(code, nullptr));
      }
  return o;
}

// Writes a whole observation file into a string: options, then header, then one body per epoch. d
// must hold at least one epoch, because the header takes its first and last times from front() and
// back(); the tests assert this before calling.
std::string write_obs(const Decoded &d, const mqcodec_rnxopt &o) {
  std::string text;
  mqcodec_object *obj = mqcodec_rinex_object_new(nullptr);
  EXPECT_EQ(obj->ops.setopt(obj, 302, &o, nullptr, nullptr), 0);
  mqcodec_rnxobsh h{};
  char prog[21] = "orbilink", run[21] = "roundtrip";
  h.program = prog;
  h.runby = run;
  h.interval = 1.0;
  h.tfirst = d.epochs.front().time;
  h.tlast = d.epochs.back().time;
  h.leaps = 18;
  EXPECT_GT(obj->ops.encode(obj, 150, &h, &text, append_out), 0);
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  for (const Epoch &e : d.epochs) {
    sats.assign(e.sats.size(), {});
    // Both arrays get their full size before pointers into sigs are stored in sats, because a
    // later reallocation would leave those pointers dangling. The stride of 8 signals per
    // satellite must not be smaller than MQCODEC_OBS_NSIG, the number copied below.
    sigs.assign(e.sats.size() * 8, {});
    for (size_t i = 0; i < e.sats.size(); ++i) {
      sats[i] = e.sats[i].head;
      memcpy(&sigs[i * 8], e.sats[i].sig, sizeof e.sats[i].sig);
      sats[i].sig = &sigs[i * 8];
    }
    nvxlib_gnss_obs obs{};
    obs.time = e.time;
    obs.nsat = static_cast<uint16_t>(sats.size());
    obs.sat = sats.data();
    EXPECT_GT(obj->ops.encode(obj, 101, &obs, &text, append_out), 0);
  }
  mqcodec_rinex_object_free(obj);
  return text;
}

// The result points into e.sats and is valid as long as that epoch is; null means the satellite is
// not in the epoch.
const Sat *find_sat(const Epoch &e, int sys, int prn) {
  for (const Sat &s : e.sats)
    if (s.head.sys == sys && s.head.prn == prn) return &s;
  return nullptr;
}

// signals counts the decoded signals that carry a range or a phase, matched those of them found
// again after reading the file.
struct Tally {
  size_t signals = 0;
  size_t matched = 0;
};

// Three decimals round by at most 0.0005, so 0.0006 leaves a little room for binary arithmetic.
// Doppler gets a relative part on top: at 4000 Hz the limit is 0.0006 + 0.0004 = 0.001. The
// strength counts quarters of a dB-Hz (181 is 45.250), which three decimals hold exactly, so it
// must come back equal.
void compare_signal(const gnss_obs_per_sig &in, const gnss_obs_per_sig &out) {
  EXPECT_NEAR(out.pr, in.pr, 0.0006);
  EXPECT_NEAR(out.cp, in.cp, 0.0006);
  EXPECT_NEAR(out.dop, in.dop, 0.0006 + fabs(in.dop) * 1e-7);
  EXPECT_EQ(out.snr, in.snr);
}

}  // namespace

TEST(RinexRoundTrip, Rinex304ObservationsAndNavigationOfAnRtcmStream) {
  const double when[6] = {2025, 4, 11, 23, 0, 0};
  const Decoded d = decode_rtcm("kyvo/ublox-zed-f9r.log", when);
  ASSERT_GT(d.epochs.size(), 20u);
  const mqcodec_rnxopt o = options_for(d, 304);
  const Result r = decode_text(write_obs(d, o));
  EXPECT_EQ(r.kind_header, 151);
  // Epochs are paired by position below, so a different count has to end the test here.
  ASSERT_EQ(r.epochs.size(), d.epochs.size());
  Tally t;
  for (size_t k = 0; k < d.epochs.size(); ++k) {
    const Epoch &in = d.epochs[k], &out = r.epochs[k];
    EXPECT_EQ(out.time.time, in.time.time);
    // The epoch line prints seconds with seven decimals.
    EXPECT_NEAR(out.time.sec, in.time.sec, 1e-7);
    for (const Sat &s : in.sats) {
      const Sat *o2 = find_sat(out, s.head.sys, s.head.prn);
      for (const auto &g : s.sig) {
        // Code 0 marks an unused slot. A signal with neither range nor phase is not counted, even
        // if it has Doppler or strength.
        if (g.code == 0 || (g.pr == 0.0 && g.cp == 0.0)) continue;
        ++t.signals;
        // A satellite lost in the file still counts in signals, so it lowers the matched share.
        if (o2 == nullptr) continue;
        // Signals are matched by code and not by slot, because the reader may place them in a
        // different order.
        for (const auto &h : o2->sig)
          if (h.code == g.code) {
            compare_signal(g, h);
            ++t.matched;
          }
      }
    }
  }
  EXPECT_GT(t.signals, 1000u);
  // The reader keeps the best code of each frequency and two more a satellite.
  EXPECT_GE(t.matched * 100, t.signals * 99) << t.matched << " of " << t.signals;
  RecordProperty("signals", static_cast<int>(t.signals));
  RecordProperty("matched", static_cast<int>(t.matched));

  // Navigation: every Kepler record, mixed file.
  ASSERT_GT(d.ephs.size(), 20u);
  mqcodec_rnxnavopt no{};
  no.version = 304;
  no.sysmask = 255;
  no.outleaps = 1;
  memset(no.satsel, 1, sizeof no.satsel);
  std::string nav;
  mqcodec_object *obj = mqcodec_rinex_object_new(nullptr);
  ASSERT_EQ(obj->ops.setopt(obj, 301, &no, nullptr, nullptr), 0);
  mqcodec_rnxnavh nh{};
  nh.leaps = 18;
  EXPECT_GT(obj->ops.encode(obj, 152, &nh, &nav, append_out), 0);
  std::map<int, int> kinds;
  for (const mqcodec_eph &e : d.ephs) {
    // The record kind follows the system: 127 for Galileo, 128 for BeiDou, and 102 for the rest.
    const int kind = e.sys == MQCODEC_SYSID_GAL ? 127 : e.sys == MQCODEC_SYSID_CMP ? 128 : 102;
    EXPECT_GT(obj->ops.encode(obj, kind, &e, &nav, append_out), 0);
  }
  // GLONASS records all follow the Kepler records in the text. The reader sorts the two sorts into
  // separate lists, so position i still pairs a record with its source.
  for (const mqcodec_geph &g : d.gephs) EXPECT_GT(obj->ops.encode(obj, 103, &g, &nav, append_out), 0);
  mqcodec_rinex_object_free(obj);
  const Result n = decode_text(nav);
  ASSERT_EQ(n.ephs.size(), d.ephs.size());
  ASSERT_EQ(n.gephs.size(), d.gephs.size());
  // A mantissa with 12 decimals is off by at most 5e-13 relative to the value, well within 1e-11.
  // The constant 1e-25 is the allowance left when the expected value is zero.
  auto rel = [](double a, double b) { return fabs(a - b) <= 1e-11 * fabs(b) + 1e-25; };
  for (size_t i = 0; i < d.ephs.size(); ++i) {
    const mqcodec_eph &a = d.ephs[i], &b = n.ephs[i];
    EXPECT_EQ(b.sys, a.sys);
    EXPECT_EQ(b.prn, a.prn);
    EXPECT_EQ(b.iode, a.iode);
    EXPECT_EQ(b.toe, a.toe) << int(a.sys) << " " << a.prn;
    EXPECT_EQ(b.toc, a.toc);
    EXPECT_EQ(b.health, a.health);
    // URA indexes carry through the URA table; Galileo SISA indexes are not URA indexes.
    if (a.ura_index <= 15) {
      EXPECT_EQ(b.ura_index, a.ura_index);
    }
    // BeiDou records are printed with the BeiDou week, for example 744 for GPS week 2100, so the
    // week is compared for the other systems alone.
    if (a.sys != MQCODEC_SYSID_CMP) {
      EXPECT_EQ(b.week, a.week);
    }
    EXPECT_TRUE(rel(b.af0, a.af0)) << b.af0 << " " << a.af0;
    EXPECT_TRUE(rel(b.af1, a.af1));
    // The file stores the square root of the semi-major axis, so the rounding limit applies to the
    // root.
    EXPECT_TRUE(rel(sqrt(b.a), sqrt(a.a)));
    EXPECT_TRUE(rel(b.e, a.e));
    EXPECT_TRUE(rel(b.m0, a.m0));
    EXPECT_TRUE(rel(b.omega, a.omega));
    EXPECT_TRUE(rel(b.omega_dot, a.omega_dot));
    EXPECT_TRUE(rel(b.cuc, a.cuc));
    EXPECT_TRUE(rel(b.crs, a.crs));
    EXPECT_TRUE(rel(b.tgd[0], a.tgd[0]));
    EXPECT_DOUBLE_EQ(b.toe_sow, a.toe_sow);
  }
  for (size_t i = 0; i < d.gephs.size(); ++i) {
    const mqcodec_geph &a = d.gephs[i], &b = n.gephs[i];
    EXPECT_EQ(b.prn, a.prn);
    EXPECT_EQ(b.toe, a.toe);
    EXPECT_EQ(b.t_frame, a.t_frame);
    EXPECT_EQ(b.channel, a.channel);
    EXPECT_EQ(b.health, a.health);
    for (int k = 0; k < 3; ++k) {
      EXPECT_TRUE(rel(b.pos[k], a.pos[k]));
      EXPECT_TRUE(rel(b.vel[k], a.vel[k]));
      // An absolute limit here, unlike position and velocity.
      EXPECT_NEAR(b.acc[k], a.acc[k], 1e-15);
    }
    // The file holds the clock bias with its sign reversed, so this also checks that the reader
    // turns it back.
    EXPECT_TRUE(rel(b.tau_n, a.tau_n));
    EXPECT_TRUE(rel(b.gamma_n, a.gamma_n));
  }
}

TEST(RinexRoundTrip, Rinex211GpsAndGlonass) {
  const double when[6] = {2020, 1, 24, 12, 0, 0};
  const Decoded d = decode_rtcm("rtcm3/rtcm3.bndm.log", when);
  ASSERT_GT(d.epochs.size(), 5u);
  mqcodec_rnxopt o{};
  o.version = 211;
  o.sysmask = MQCODEC_SYS_GPS | MQCODEC_SYS_GLO;
  memset(o.satsel, 1, sizeof o.satsel);
  memset(o.codemask, '1', sizeof o.codemask);
  const char *types[] = {"C1", "L1", "S1", "P2", "L2", "S2"};
  // Version 2 has one type list for the whole file, so the six types in list 0 serve the GLONASS
  // satellites too. No Doppler type is listed, and Doppler is not compared below.
  o.nobs[0] = 6;
  for (int i = 0; i < 6; ++i) snprintf(o.obstype[0][i], 4, "%s", types[i]);
  o.sysmask = 255;
  const Result r = decode_text(write_obs(d, o));
  ASSERT_EQ(r.epochs.size(), d.epochs.size());
  size_t signals = 0, glonass = 0;
  for (size_t k = 0; k < d.epochs.size(); ++k) {
    for (const Sat &s : d.epochs[k].sats) {
      const Sat *o2 = find_sat(r.epochs[k], s.head.sys, s.head.prn);
      // Has to be an assertion that ends the test, since o2 is dereferenced in the loop below.
      ASSERT_NE(o2, nullptr);
      for (const auto &g : s.sig) {
        if (g.code == 0) continue;
        // The lookup returns the frequency number counted from 1: frequency 1 is read from sig[0],
        // frequency 2 from sig[1].
        int freq = 0;
        mqcodec_code2obs(g.code, &freq);
        const auto &h = o2->sig[freq - 1];  // RINEX 2: the slot of the frequency
        EXPECT_NEAR(h.pr, g.pr, 0.0006);
        EXPECT_NEAR(h.cp, g.cp, 0.0006);
        EXPECT_EQ(h.snr, g.snr);
        ++signals;
        // The comparison adds 1 for a GLONASS signal, so GPS signals alone cannot satisfy the
        // test.
        glonass += s.head.sys == MQCODEC_SYSID_GLO;
      }
    }
  }
  EXPECT_GT(signals, 100u);
  EXPECT_GT(glonass, 20u);

  // GPS and GLONASS navigation files of version 2.11.
  const double when2[6] = {2025, 4, 11, 23, 0, 0};
  const Decoded nav = decode_rtcm("kyvo/ublox-zed-f9r.log", when2);
  mqcodec_rnxnavopt no{};
  no.version = 211;
  no.sysmask = 255;
  memset(no.satsel, 1, sizeof no.satsel);
  // Version 2 keeps GPS and GLONASS navigation in separate files. One object writes both, because
  // the target string is chosen at each encode call.
  std::string gps, glo;
  mqcodec_object *obj = mqcodec_rinex_object_new(nullptr);
  ASSERT_EQ(obj->ops.setopt(obj, 301, &no, nullptr, nullptr), 0);
  mqcodec_rnxnavh nh{};
  mqcodec_rnxgnavh gh{};
  EXPECT_GT(obj->ops.encode(obj, 155, &nh, &gps, append_out), 0);
  EXPECT_GT(obj->ops.encode(obj, 153, &gh, &glo, append_out), 0);
  size_t ngps = 0;
  for (const mqcodec_eph &e : nav.ephs)
    if (e.sys == MQCODEC_SYSID_GPS) {
      EXPECT_GT(obj->ops.encode(obj, 102, &e, &gps, append_out), 0);
      ++ngps;
    }
  for (const mqcodec_geph &g : nav.gephs) EXPECT_GT(obj->ops.encode(obj, 103, &g, &glo, append_out), 0);
  mqcodec_rinex_object_free(obj);
  const Result rg = decode_text(gps);
  EXPECT_EQ(rg.kind_header, 155);
  ASSERT_EQ(rg.ephs.size(), ngps);
  ASSERT_GT(ngps, 5u);
  const Result rr = decode_text(glo);
  EXPECT_EQ(rr.kind_header, 153);
  ASSERT_EQ(rr.gephs.size(), nav.gephs.size());
  // gi advances for GPS records alone and so stays in step with rg.ephs, while the loop runs over
  // all systems. The earlier check that rg.ephs has ngps entries keeps it in range.
  size_t gi = 0;
  for (const mqcodec_eph &e : nav.ephs) {
    if (e.sys != MQCODEC_SYSID_GPS) continue;
    const mqcodec_eph &b = rg.ephs[gi++];
    EXPECT_EQ(b.prn, e.prn);
    EXPECT_EQ(b.toe, e.toe);
    EXPECT_EQ(b.toc, e.toc);
    EXPECT_EQ(b.iodc, e.iodc);
    EXPECT_NEAR(b.af0, e.af0, 1e-11 * fabs(e.af0) + 1e-25);
  }
  for (size_t i = 0; i < nav.gephs.size(); ++i) {
    EXPECT_EQ(rr.gephs[i].toe, nav.gephs[i].toe);
    EXPECT_NEAR(rr.gephs[i].pos[2], nav.gephs[i].pos[2], 1e-11 * fabs(nav.gephs[i].pos[2]));
  }
}
