// The bundled 5.4 km RINEX set converted into a schedule: the base as RTCM 3 MSM4 with its
// station message, the rover as kyvo (and as RTCM 3 for rover format 1), the navigation file as
// kyvo ephemerides; every stream read back by the library's readers and compared with the RINEX
// text as the files hold it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "replay_streams.h"
#include "rinex_text.h"
#include "tests/replay/figures.h"
#include "tools/replay/converter.hpp"

namespace {

namespace rp = orbilink::replay;
using replay_test::Decoded;

// Three RINEX files go through the converter into a schedule file, whose base and rover pipes are
// read back, decoded and set against the same RINEX files read by a separate text reader. One
// conversion with kyvo as rover format is made on first use and shared by the tests, which must
// therefore leave it unchanged. Tests that need another conversion write it under a name of their
// own.
const std::string kDir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";
const std::string kBaseObs = kDir + "3034265G.21O", kRoverObs = kDir + "SEPT265G.21O", kNav = kDir + "SEPT2650.21P";
constexpr double kBaseXyz[3] = {-3959400.631, 3385704.533, 3667523.111};  // station 3034 (SOURCES.md)

// Metres that light travels in a millisecond, the unit in which RTCM 3 MSM expresses ranges.
constexpr double kCms = 299792.458;
// Half a step of 2^-24 ms, about 8.9 mm, plus a micrometre for rounding in double arithmetic.
constexpr double kPrTol = 0.5 * kCms / (1 << 24) + 1e-6;  // m
// Half a step of 2^-29 ms is about 0.28 mm; compare_epochs divides it by the wavelength to get
// cycles.
constexpr double kPhTolM = 0.5 * kCms / (1 << 29) + 1e-6;
constexpr double kPi = 3.1415926535898;

// The schedule in memory supplies the converter's own counts, while path names the file that the
// readers open. The path is set even when ok is false, so a cleanup guard has a name to work with.
struct Converted {
  bool ok = false;
  rp::Schedule schedule;
  std::string path;
  double seconds = 0.0;  // conversion time
};

Converted convert(int rover_format, const std::string &name) {
  Converted c;
  FILE *b = fopen(kBaseObs.c_str(), "rb"), *r = fopen(kRoverObs.c_str(), "rb"), *n = fopen(kNav.c_str(), "rb");
  timespec t0{}, t1{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  // The file pointers are tested first, so a failed fopen ends the chain before convert_rinex can
  // receive a null. The timing spans conversion and writing, without the opening of the inputs.
  c.ok = b && r && n && rp::convert_rinex(b, r, n, kBaseXyz, rover_format, &c.schedule);
  c.path = replay_test::temp_path(name);
  if (c.ok) c.ok = rp::write_schedule(c.schedule, c.path) == ORBILINK_SCHEDULE_OK;
  clock_gettime(CLOCK_MONOTONIC, &t1);
  c.seconds = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
  for (FILE *fp : {b, r, n})
    if (fp != nullptr) fclose(fp);
  return c;
}

const Converted &kyvo_rover() {
  // A static local is initialised once, on the first call, so whichever test runs first pays for
  // the conversion and prints its summary.
  static const Converted c = [] {
    Converted r = convert(0, "cssr.schedule");
    printf("%sconverted in %.3f s\n", rp::summary_text(r.schedule).c_str(), r.seconds);
    return r;
  }();
  // This guard is static as well: the file has to outlive the single test, since later ones read
  // it again.
  static const replay_test::RemoveAtExit cleanup{c.path};
  return c;
}

const rinex_text::ObsFile &text(const std::string &path) {
  // Each file is parsed once. References into a std::map stay valid when other entries are added,
  // so a caller can hold one text while asking for another.
  static std::map<std::string, rinex_text::ObsFile> files;
  auto it = files.find(path);
  if (it == files.end()) it = files.emplace(path, rinex_text::read_obs(path)).first;
  return it->second;
}

int sysid_of(char c) {
  switch (c) {
    case 'G': return MQCODEC_SYSID_GPS;
    case 'R': return MQCODEC_SYSID_GLO;
    case 'E': return MQCODEC_SYSID_GAL;
    case 'J': return MQCODEC_SYSID_QZS;
    case 'C': return MQCODEC_SYSID_CMP;
    default: return 0;
  }
}

// Carrier frequency (Hz) of a GPS or Galileo band digit.
double frequency(char sys, char band) {
  // Bands 1 and 5 have the same frequency in both systems, so the system letter matters only
  // further down. An unlisted band gives 0.0, which is unusable as the divisor for a wavelength.
  if (band == '1') return 1575.42e6;
  if (band == '2') return 1227.60e6;
  if (band == '5') return 1176.45e6;
  if (sys == 'E' && band == '7') return 1207.14e6;
  if (sys == 'E' && band == '8') return 1191.795e6;
  if (sys == 'E' && band == '6') return 1278.75e6;
  return 0.0;
}

// The largest absolute differences, in metres, cycles, dB-Hz and m/s. The cells array is indexed
// by system ID and counts pseudoranges only.
struct Stats {
  double pr = 0, ph_cyc = 0, cnr = 0, dop = 0;
  long cells[7] = {}, epochs = 0;
};

// Every GPS and Galileo value of the RINEX text in the decoded epochs, within the resolution of
// the stream's format: pseudoranges, phases (less whole cycles that stay while no slip is
// announced), Doppler (kyvo only) and C/N0.
Stats compare_epochs(const rinex_text::ObsFile &truth, const Decoded &got, bool has_rate, const char *what) {
  Stats st;
  EXPECT_EQ(got.epochs.size(), truth.epochs.size()) << what;
  // Whole-cycle offset of each satellite and phase type, such as G05L1C, carried from epoch to
  // epoch.
  std::map<std::string, double> cycles;
  // The size check above does not stop the test, so the loop is bounded by both lists.
  for (size_t i = 0; i < truth.epochs.size() && i < got.epochs.size(); ++i) {
    const rinex_text::ObsEpoch &te = truth.epochs[i];
    const replay_test::Epoch &ge = got.epochs[i];
    EXPECT_NEAR(ge.time, te.time, 1e-6) << what << " epoch " << i;
    ++st.epochs;
    for (const auto &[id, obs] : te.sats) {
      const char sys = id[0];
      if (sys != 'G' && sys != 'E') continue;
      const int prn = atoi(id.c_str() + 1);
      for (const auto &[type, v] : obs) {
        // A blank or zero field in RINEX means no observation, so the stream need not hold a value
        // for it.
        if (!v.present || v.v == 0.0) continue;
        int freq = 0;
        // The type without its first letter names the signal: C1C, L1C, D1C and S1C all lead to
        // the one decoded cell for 1C.
        const int code = mqcodec_obs2code(type.substr(1).c_str(), &freq);
        const gnss_obs_per_sig *g = ge.find(sysid_of(sys), prn, code);
        const std::string where = std::string(what) + " " + id + " " + type + " epoch " + std::to_string(i);
        if (type[0] == 'D' && !has_rate) continue;  // MSM4 carries no Doppler
        if (g == nullptr) {
          ADD_FAILURE() << "missing: " << where;
          continue;
        }
        // Wavelength in metres; for GPS band 1 it is 299792458 / 1575.42e6, about 0.1903 m.
        const double lam = kCms * 1e3 / frequency(sys, type[1]);
        switch (type[0]) {
          case 'C':
            EXPECT_NEAR(g->pr, v.v, kPrTol) << where;
            st.pr = fmax(st.pr, fabs(g->pr - v.v));
            ++st.cells[sysid_of(sys)];
            break;
          case 'L': {
            // The stream may shift a phase by whole cycles, so only the distance to the nearest
            // integer counts as error. With d = -4.999, n is -5 and 0.001 cycle remains, within
            // the 0.0015 allowed on GPS band 1.
            const double d = g->cp - v.v;
            const double n = nearbyint(d);
            EXPECT_NEAR(d, n, kPhTolM / lam + 1e-9) << where;
            st.ph_cyc = fmax(st.ph_cyc, fabs(d - n));
            const std::string key = id + type;
            // The first value of an arc sets the offset, and an announced slip may change it.
            // Otherwise a different n would be a cycle slip that the receiver never saw.
            if (cycles.count(key) != 0 && (g->lli & MQCODEC_LLI_SLIP) == 0) {
              EXPECT_EQ(n, cycles[key]) << where;
            }
            cycles[key] = n;
            break;
          }
          case 'D':
            // Hertz times wavelength gives m/s. The bound is half a step of 1e-4 m/s, a little
            // slack, and a relative term the size of single-precision rounding.
            EXPECT_NEAR(g->dop * lam, v.v * lam, 0.5e-4 + 1e-6 + fabs(v.v * lam) * 0x1p-23) << where;
            st.dop = fmax(st.dop, fabs((g->dop - v.v) * lam));
            break;
          case 'S':
            // The decoded snr counts quarter dB-Hz, so 180 stands for 45.0. The bound leaves room
            // for MSM4, which carries whole dB-Hz.
            EXPECT_NEAR(g->snr * 0.25, v.v, 0.75) << where;
            st.cnr = fmax(st.cnr, fabs(g->snr * 0.25 - v.v));
            break;
          default: break;
        }
      }
    }
  }
  printf("%s: %ld epochs, pseudoranges GPS %ld Galileo %ld; largest |dPR| %.4f m, phase %.5f cycles, Doppler %.6f m/s, "
         "C/N0 %.2f dB-Hz\n",
         what, st.epochs, st.cells[1], st.cells[4], st.pr, st.ph_cyc, st.dop, st.cnr);
  return st;
}

TEST(ReplayRinex, ScheduleIsOrderedReproducibleAndFast) {
  ASSERT_TRUE(kyvo_rover().ok);
  const replay_test::Streams s = replay_test::read_schedule(kyvo_rover().path);
  ASSERT_EQ(s.result, ORBILINK_SCHEDULE_END);
  ASSERT_EQ(s.header.count, s.times.size());
  // Equal times are allowed, since several records can be due at one instant.
  for (size_t i = 1; i < s.times.size(); ++i) ASSERT_GE(s.times[i], s.times[i - 1]) << i;
  // A second file name keeps the shared schedule intact for the byte comparison below.
  const Converted again = convert(0, "cssr-again.schedule");
  const replay_test::RemoveAtExit cleanup{again.path};
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(replay_test::file_bytes(again.path), replay_test::file_bytes(kyvo_rover().path));
  EXPECT_LT(kyvo_rover().seconds, replay_figures::bound("conv.3034.seconds"));
}

TEST(ReplayRinex, BaseIsMsm4WithItsStationFirstAndEveryTenSeconds) {
  const replay_test::Streams s = replay_test::read_schedule(kyvo_rover().path);
  const rinex_text::ObsFile &truth = text(kBaseObs);
  ASSERT_EQ(truth.epochs.size(), 360u);
  // 'U' selects RTCM 3 here and 'j' kyvo. The start time is passed in because MSM messages give no
  // week number.
  const Decoded base = replay_test::decode(s.pipe[ORBILINK_PIPE_BASE], 'U', replay_test::codec_time(truth.epochs[0].time));
  EXPECT_TRUE(base.errors.empty());
  // 1005: the first base message and one every 10 s of the 360 s, within 0.1 mm.
  ASSERT_EQ(base.stations.size(), 36u);
  for (const mqcodec_sta &st : base.stations)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(st.arp[k], kBaseXyz[k], 1e-4);
  // Only the first base record is examined: it is due at the time of the first epoch itself, with
  // no delay added.
  for (size_t i = 0; i < s.pipes.size(); ++i)
    if (s.pipes[i] == ORBILINK_PIPE_BASE) {
      EXPECT_NEAR(s.times[i], truth.epochs[0].time, 1e-9);
      break;
    }
  // An RTCM 3 frame opens with 8 bits of preamble, 6 reserved and 10 of length, so the 12-bit
  // message number starts at bit 24.
  EXPECT_EQ(mqcodec_getbitu(s.pipe[ORBILINK_PIPE_BASE].data(), 24, 12), 1005u);
  compare_epochs(truth, base, false, "base RTCM 3");
}

TEST(ReplayRinex, RoverKyvoEqualsTheRinexText) {
  const replay_test::Streams s = replay_test::read_schedule(kyvo_rover().path);
  const rinex_text::ObsFile &truth = text(kRoverObs);
  ASSERT_EQ(truth.epochs.size(), 360u);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(truth.epochs[0].time));
  compare_epochs(truth, rover, true, "rover kyvo");
  // Rover epochs go 50 ms after their time.
  std::vector<double> rover_times;
  // The times come out sorted because the schedule is in time order, which binary_search requires.
  // It looks for exact equality, so the 0.05 s has to be added to the same double that the
  // converter started from.
  for (size_t i = 0; i < s.pipes.size(); ++i)
    if (s.pipes[i] == ORBILINK_PIPE_ROVER) rover_times.push_back(s.times[i]);
  for (const rinex_text::ObsEpoch &e : truth.epochs)
    EXPECT_TRUE(std::binary_search(rover_times.begin(), rover_times.end(), e.time + 0.05)) << e.time;
  // QZSS is carried by neither stream; the summary counts it.
  EXPECT_GT(kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_QZS].cells_left, 0);
  EXPECT_EQ(kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_QZS].cells, 0);
  EXPECT_EQ(kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_GPS].cells_left, 0);
  EXPECT_EQ(kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_GAL].cells_left, 0);
}

TEST(ReplayRinex, RoverFormatOneCarriesTheRoverAsRtcm3) {
  const Converted c = convert(1, "cssr-rtcm.schedule");
  const replay_test::RemoveAtExit cleanup{c.path};
  ASSERT_TRUE(c.ok);
  const replay_test::Streams s = replay_test::read_schedule(c.path);
  // The header has to name the rover format, since the pipe is the same for kyvo and RTCM 3.
  EXPECT_EQ(s.header.rover_format, 1u);
  const rinex_text::ObsFile &truth = text(kRoverObs);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'U', replay_test::codec_time(truth.epochs[0].time));
  compare_epochs(truth, rover, false, "rover RTCM 3");
  EXPECT_GT(rover.ephs.size(), 10u);
  // Galileo I/NAV has no RTCM 3 message in the writer: counted as left out.
  EXPECT_GT(c.schedule.rover.sys[MQCODEC_SYSID_GAL].ephemerides_left, 0);
}

// Scaled fields of a RINEX navigation record and the decoded ephemeris, with the resolution of
// the kyvo field they travel in.
struct NavField {
  int index;  // into the record: -3..-1 clock terms af0..af2, 0.. the orbit values
  // A plain function pointer is enough, as the lambdas in the table capture nothing.
  double (*get)(const mqcodec_eph &);
  // Full steps for GPS and Galileo; the comparison allows half of one.
  double gps_res, gal_res;
};

TEST(ReplayRinex, EphemeridesEqualTheNavigationFile) {
  const replay_test::Streams s = replay_test::read_schedule(kyvo_rover().path);
  const std::vector<rinex_text::NavRecord> nav = rinex_text::read_nav(kNav);
  ASSERT_GT(nav.size(), 50u);
  const Decoded rover = replay_test::decode(s.pipe[ORBILINK_PIPE_ROVER], 'j', replay_test::codec_time(nav[0].toc));
  // Angles travel in semicircles, so their steps are multiplied by pi. The record holds the square
  // root of the semi-major axis and the ephemeris the axis itself, hence the sqrt at index 7.
  static const NavField kFields[] = {
      {-3, [](const mqcodec_eph &e) { return e.af0; }, ldexp(1, -31), ldexp(1, -34)},
      {-2, [](const mqcodec_eph &e) { return e.af1; }, ldexp(1, -43), ldexp(1, -46)},
      {-1, [](const mqcodec_eph &e) { return e.af2; }, ldexp(1, -55), ldexp(1, -59)},
      {1, [](const mqcodec_eph &e) { return e.crs; }, ldexp(1, -5), ldexp(1, -5)},
      {2, [](const mqcodec_eph &e) { return e.delta_n; }, kPi * ldexp(1, -43), kPi * ldexp(1, -43)},
      {3, [](const mqcodec_eph &e) { return e.m0; }, kPi * ldexp(1, -31), kPi * ldexp(1, -31)},
      {4, [](const mqcodec_eph &e) { return e.cuc; }, ldexp(1, -29), ldexp(1, -29)},
      {5, [](const mqcodec_eph &e) { return e.e; }, ldexp(1, -33), ldexp(1, -33)},
      {6, [](const mqcodec_eph &e) { return e.cus; }, ldexp(1, -29), ldexp(1, -29)},
      {7, [](const mqcodec_eph &e) { return sqrt(e.a); }, ldexp(1, -19), ldexp(1, -19)},
      {8, [](const mqcodec_eph &e) { return e.toe_sow; }, 16.0, 60.0},
      {9, [](const mqcodec_eph &e) { return e.cic; }, ldexp(1, -29), ldexp(1, -29)},
      {10, [](const mqcodec_eph &e) { return e.omega0; }, kPi * ldexp(1, -31), kPi * ldexp(1, -31)},
      {11, [](const mqcodec_eph &e) { return e.cis; }, ldexp(1, -29), ldexp(1, -29)},
      {12, [](const mqcodec_eph &e) { return e.i0; }, kPi * ldexp(1, -31), kPi * ldexp(1, -31)},
      {13, [](const mqcodec_eph &e) { return e.crc; }, ldexp(1, -5), ldexp(1, -5)},
      {14, [](const mqcodec_eph &e) { return e.omega; }, kPi * ldexp(1, -31), kPi * ldexp(1, -31)},
      {15, [](const mqcodec_eph &e) { return e.omega_dot; }, kPi * ldexp(1, -43), kPi * ldexp(1, -43)},
      {16, [](const mqcodec_eph &e) { return e.idot; }, kPi * ldexp(1, -43), kPi * ldexp(1, -43)},
      {22, [](const mqcodec_eph &e) { return e.tgd[0]; }, ldexp(1, -31), ldexp(1, -32)},
  };
  long checked[7] = {};
  for (size_t k = 0; k < rover.ephs.size(); ++k) {
    const mqcodec_eph &e = rover.ephs[k];
    const char sys = rover.eph_kinds[k] == 127 ? 'E' : 'G';
    const double toc = rp::gps_seconds(e.toc, 0.0);
    const rinex_text::NavRecord *rec = nullptr;
    for (const rinex_text::NavRecord &r : nav) {
      // Satellite, clock time and issue must all agree, because the file holds several records for
      // each satellite.
      if (r.id[0] != sys || atoi(r.id.c_str() + 1) != e.prn || fabs(r.toc - toc) > 0.5 || static_cast<int>(r.v[0]) != e.iode)
        continue;
      // Galileo: I/NAV (data source bit 0 or 2) and F/NAV (bit 1) records of one issue.
      if (sys == 'E' && ((static_cast<int>(r.v[17]) & 2) != 0) != (e.l2_codes == 2)) continue;
      rec = &r;
    }
    // Stops here if nothing matched, since the field checks below dereference rec.
    ASSERT_NE(rec, nullptr) << sys << e.prn << " toc " << toc;
    for (const NavField &f : kFields) {
      // Clock terms use negative indices: -3 reads af[0] and -1 reads af[2].
      const double want = f.index < 0 ? rec->af[f.index + 3] : rec->v[f.index];
      const double res = sys == 'E' ? f.gal_res : f.gps_res;
      // The relative term covers rounding in values that are large beside their step.
      EXPECT_NEAR(f.get(e), want, 0.5 * res + 1e-12 * fabs(want)) << sys << e.prn << " field " << f.index;
    }
    EXPECT_EQ(e.week % 65535, static_cast<int>(rec->v[18]) % 65535) << sys << e.prn;
    if (sys == 'G') {
      EXPECT_EQ(e.iodc, static_cast<int>(rec->v[23])) << e.prn;
      EXPECT_EQ(e.health, static_cast<int>(rec->v[21])) << e.prn;
    } else if (e.l2_codes != 2) {
      // Only I/NAV carries the second Galileo group delay, so F/NAV ephemerides, marked by
      // l2_codes 2, are passed over.
      EXPECT_NEAR(e.tgd[1], rec->v[23], 0.5 * ldexp(1, -32)) << "E" << e.prn;
    }
    ++checked[sys == 'E' ? 4 : 1];
  }
  // Equality with the converter's own counts shows that no ephemeris was lost between writing and
  // decoding; the minimums below keep an empty stream from passing.
  EXPECT_EQ(checked[1], kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_GPS].ephemerides);
  EXPECT_EQ(checked[4], kyvo_rover().schedule.rover.sys[MQCODEC_SYSID_GAL].ephemerides);
  EXPECT_GT(checked[1], 8);
  EXPECT_GT(checked[4], 20);
  printf("ephemerides compared with the navigation file: GPS %ld, Galileo %ld\n", checked[1], checked[4]);
}

// Each ephemeris is on the rover pipe before the first epoch it serves (toe within 2 h).
TEST(ReplayRinex, EphemeridesPrecedeTheEpochsTheyServe) {
  const rp::Schedule &sc = kyvo_rover().schedule;
  const double first_epoch = text(kBaseObs).epochs.front().time;
  // A copy is sorted, as the schedule is shared. The stable sort leaves records of equal time in
  // the order they were made.
  std::vector<rp::Record> records = sc.records;
  std::stable_sort(records.begin(), records.end(), [](const rp::Record &a, const rp::Record &b) { return a.time < b.time; });
  size_t ephs = 0;
  for (const rp::Record &r : records) {
    if (r.pipe != ORBILINK_PIPE_ROVER) continue;
    // Each record is decoded alone, so an ephemeris can be tied to the time of the record that
    // brought it.
    const Decoded d = replay_test::decode(r.bytes, 'j', replay_test::codec_time(first_epoch));
    if (d.ephs.empty()) continue;
    ++ephs;
    const double toe = rp::gps_seconds(d.ephs[0].toe, 0.0);
    // With toe 3 h after the first epoch, the ephemeris has to be sent before 1 h into the data.
    // With toe 1 h after it, the window opens before the data does, and the first epoch is the
    // deadline.
    const double serves = std::max(first_epoch, toe - 7200.0);
    EXPECT_LT(r.time, serves) << "PRN " << d.ephs[0].prn;
    // None goes out more than one second before the first epoch; 1e-9 absorbs rounding.
    EXPECT_GE(r.time, first_epoch - 1.0 - 1e-9);
  }
  // Only the first ephemeris of a record was checked, so this count also confirms that none was
  // hidden behind another.
  EXPECT_EQ(static_cast<long>(ephs), sc.rover.sys[1].ephemerides + sc.rover.sys[4].ephemerides);
}

}  // namespace
