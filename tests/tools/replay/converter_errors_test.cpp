// orbilink_replay_convert on inputs it cannot use: each exits with its own status and one line
// on standard error naming the file at fault and the reason, writes no schedule and claims no
// success on standard output. The C interface the program stands on gives the same code and line.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replay_streams.h"
#include "tools/replay/convert.h"

namespace {

const std::string kData = ORBILINK_TEST_DATA_DIR;
const std::string kUbxNoRawx = kData + "/ubx/ublox-neo-m8u.log";    // UBX, no RXM-RAWX
const std::string kUbxNoSfrbx = kData + "/ubx/pygpsdata-RXMRAWX.log";  // RXM-RAWX only
const std::string kRtcm3 = kData + "/rtcm3/pygpsdata-RTCM3.log";
const std::string kCssr = kData + "/cssrlib/";
const std::string kM8p = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/";

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program with args (each quoted), its exit status and both outputs.
Outcome run(const std::vector<std::string> &args) {
  const std::string out = replay_test::temp_path("convert.out"), err = replay_test::temp_path("convert.err");
  std::string cmd = std::string(ORBILINK_REPLAY_EMULATOR) + " '" + std::string(ORBILINK_REPLAY_CONVERT) + "'";
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " >'" + out + "' 2>'" + err + "'";
  Outcome r;
  const int w = system(cmd.c_str());
  r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  remove(out.c_str());
  remove(err.c_str());
  return r;
}

struct Case {
  const char *what;
  std::vector<std::string> args;  // before the schedule path (the last argument)
  int status;
  std::string line;  // standard error, whole
  bool needs_m8p = false;
};

TEST(ReplayConvertErrors, EachBadInputExitsWithItsStatusAndOneLine) {
  const std::string dir = replay_test::temp_path("errors.d");
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string absent = dir + "/absent.ubx";
  // A gzip file cut short: its first half.
  const std::string cut = dir + "/cut.ubx.gz";
  {
    const std::string whole = slurp(kData + "/ubx/ublox-zed-f9p_hpg1.11.log.gz");
    ASSERT_GT(whole.size(), 1000u);
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
  }
  const std::string base3034 = kCssr + "3034265G.21O", rover_sept = kCssr + "SEPT265G.21O", nav = kCssr + "SEPT2650.21P";
  const std::string rover2010 = kData + "/rinex/minimal3.10o";
  const std::string xyz = "-3959400.631,3385704.533,3667523.111";
  const std::string walk_base = kM8p + "walk-20181009/base-20181009-1220.rtcm3";
  const std::string run1_rover = kM8p + "run1-static/rover-20181004-1237.ubx.gz";
  const std::vector<Case> cases = {
      {"missing rover", {"ubx", absent, kRtcm3}, ORBILINK_CONVERT_ERR_READ, absent + ": cannot open: No such file or directory\n"},
      {"missing base", {"ubx", kUbxNoSfrbx, absent}, ORBILINK_CONVERT_ERR_READ, absent + ": cannot open: No such file or directory\n"},
      {"a folder as rover", {"ubx", dir, kRtcm3}, ORBILINK_CONVERT_ERR_READ, dir + ": cannot read: Is a directory\n"},
      {"damaged gzip", {"ubx", cut, kRtcm3}, ORBILINK_CONVERT_ERR_READ, cut + ": cannot read: damaged gzip data\n"},
      {"UBX without RXM-RAWX", {"ubx", kUbxNoRawx, kRtcm3}, ORBILINK_CONVERT_ERR_FORMAT,
       kUbxNoRawx + ": no u-blox UBX RXM-RAWX frame found\n"},
      {"RTCM 3 as rover", {"ubx", kRtcm3, kRtcm3}, ORBILINK_CONVERT_ERR_FORMAT, kRtcm3 + ": no u-blox UBX RXM-RAWX frame found\n"},
      {"UBX as base", {"ubx", kUbxNoSfrbx, kUbxNoRawx}, ORBILINK_CONVERT_ERR_FORMAT, kUbxNoRawx + ": no RTCM 3 frame found\n"},
      {"rover without ephemerides", {"ubx", kUbxNoSfrbx, kRtcm3}, ORBILINK_CONVERT_ERR_NO_EPHEMERIS,
       kUbxNoSfrbx + ": no complete GPS or GLONASS ephemeris in its RXM-SFRBX frames\n"},
      {"base of another day", {"ubx", run1_rover, walk_base}, ORBILINK_CONVERT_ERR_NO_BASE_EPOCH,
       walk_base + ": no base epoch inside the rover's time span (GPS week 2021, 391089-392293 s)\n", true},
      {"missing RINEX navigation", {"rinex", base3034, rover_sept, absent, xyz}, ORBILINK_CONVERT_ERR_READ,
       absent + ": cannot open: No such file or directory\n"},
      {"navigation file as rover", {"rinex", base3034, nav, nav, xyz}, ORBILINK_CONVERT_ERR_FORMAT,
       nav + ": no RINEX observation epoch found\n"},
      {"UBX as base observations", {"rinex", kUbxNoRawx, rover_sept, nav, xyz}, ORBILINK_CONVERT_ERR_FORMAT,
       kUbxNoRawx + ": no RINEX observation epoch found\n"},
      {"observations as navigation", {"rinex", base3034, rover_sept, rover_sept, xyz}, ORBILINK_CONVERT_ERR_NO_EPHEMERIS,
       rover_sept + ": no RINEX navigation record found\n"},
      {"base of another year", {"rinex", base3034, rover2010, nav, xyz}, ORBILINK_CONVERT_ERR_NO_BASE_EPOCH,
       base3034 + ": no base epoch inside the rover's time span (GPS week 1573, 432030-432030 s)\n"},
  };
  const std::string schedule = dir + "/out.schedule";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_m8p && (!exists(run1_rover) || !exists(walk_base))) {
      printf("%s: M8P capture absent, not run\n", c.what);
      continue;
    }
    bool gzip = false;
    for (const std::string &a : c.args) gzip = gzip || (a.size() > 3 && a.compare(a.size() - 3, 3, ".gz") == 0);
    if (gzip && !ORBILINK_REPLAY_HAVE_ZLIB) {
      printf("%s: the converter is built without zlib, not run\n", c.what);
      continue;
    }
    std::vector<std::string> args = c.args;
    args.push_back(schedule);
    const Outcome r = run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out.find("written"), std::string::npos);
    EXPECT_FALSE(exists(schedule));
  }
  // A schedule that cannot be written; a mode the program does not know.
  const std::string nowhere = dir + "/no/such/folder/out.schedule";
  const Outcome w = run({"rinex", base3034, rover_sept, nav, xyz, nowhere});
  EXPECT_EQ(w.status, ORBILINK_CONVERT_ERR_WRITE);
  EXPECT_EQ(w.err, nowhere + ": cannot write the schedule: No such file or directory\n");
  const Outcome u = run({"obs", kUbxNoSfrbx, kRtcm3, schedule});
  EXPECT_EQ(u.status, ORBILINK_CONVERT_ERR_USAGE);
  EXPECT_EQ(u.err.substr(0, u.err.find('\n')), "orbilink_replay_convert: wrong mode or number of arguments");
  EXPECT_FALSE(exists(schedule));
  remove(cut.c_str());
  rmdir(dir.c_str());
}

// A C caller gets the program's code and line, and no summary.
TEST(ReplayConvertErrors, TheCInterfaceReportsTheSameLine) {
  const std::string schedule = replay_test::temp_path("c_api.schedule");
  orbilink_convert_report rep;
  EXPECT_EQ(orbilink_convert_ubx(kUbxNoSfrbx.c_str(), kRtcm3.c_str(), 0, schedule.c_str(), nullptr, &rep),
            ORBILINK_CONVERT_ERR_NO_EPHEMERIS);
  EXPECT_EQ(rep.code, ORBILINK_CONVERT_ERR_NO_EPHEMERIS);
  EXPECT_EQ(std::string(rep.message), kUbxNoSfrbx + ": no complete GPS or GLONASS ephemeris in its RXM-SFRBX frames");
  EXPECT_FALSE(exists(schedule));
  // And on success, the figures of what it wrote.
  const double xyz[3] = {-3959400.631, 3385704.533, 3667523.111};
  FILE *summary = tmpfile();
  ASSERT_NE(summary, nullptr);
  ASSERT_EQ(orbilink_convert_rinex((kCssr + "3034265G.21O").c_str(), (kCssr + "SEPT265G.21O").c_str(),
                                   (kCssr + "SEPT2650.21P").c_str(), xyz, 0, schedule.c_str(), summary, &rep),
            ORBILINK_CONVERT_OK);
  EXPECT_EQ(rep.message[0], '\0');
  EXPECT_GT(rep.records, 700);
  EXPECT_NEAR(rep.rover_last - rep.rover_first, 359.0, 1e-6);  // 360 epochs at 1 s
  EXPECT_GT(ftell(summary), 0);
  fclose(summary);
  const replay_test::Streams s = replay_test::read_schedule(schedule);
  EXPECT_EQ(s.result, ORBILINK_SCHEDULE_END);
  EXPECT_EQ(static_cast<long>(s.times.size()), rep.records);
  remove(schedule.c_str());
}

}  // namespace

namespace {

// The program with args under the given environment setting, its exit status, standard error
// and peak resident memory (bytes).
struct Measured {
  int status = -1;
  std::string err;
  long peak_rss = 0;
};
Measured run_measured(const std::string &env, const std::vector<std::string> &args) {
  const std::string err = replay_test::temp_path("measured.err");
  std::string cmd = "exec env " + env + " " + std::string(ORBILINK_REPLAY_EMULATOR) + " '" +
                    std::string(ORBILINK_REPLAY_CONVERT) + "'";
  for (const std::string &a : args) cmd += " '" + a + "'";
  cmd += " >/dev/null 2>'" + err + "'";
  Measured m;
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int w = 0;
  rusage ru{};
  if (pid > 0 && wait4(pid, &w, 0, &ru) == pid) {
    m.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    m.peak_rss = ru.ru_maxrss * 1024L;
  }
  m.err = slurp(err);
  remove(err.c_str());
  return m;
}

}  // namespace

// Inputs past the converter's input limit are refused with one line, and reading them takes
// no more memory than the limit: a gzip bomb (1 MiB expanding to 1 GiB, made here from 1024
// gzip members of 1 MiB of zeros each) and plain files larger than the limit. The limit is
// lowered through the environment to keep the test fast.
TEST(ReplayConvertErrors, InputsPastTheLimitAreRefusedWithinIt) {
  if (!ORBILINK_REPLAY_HAVE_ZLIB) GTEST_SKIP() << "the converter is built without zlib";
  const std::string member = replay_test::temp_path("zeros.gz"), bomb = replay_test::temp_path("bomb.ubx.gz");
  ASSERT_EQ(system(("head -c 1048576 /dev/zero | gzip -9 -c > '" + member + "'").c_str()), 0);
  const std::string one = slurp(member);
  ASSERT_GT(one.size(), 100u);
  {
    std::ofstream out(bomb, std::ios::binary);
    for (int i = 0; i < 1024; ++i) out << one;
  }
  struct stat st;
  ASSERT_EQ(stat(bomb.c_str(), &st), 0);
  EXPECT_LT(st.st_size, 2 << 20);

  const std::string base3034 = kCssr + "3034265G.21O", rover_sept = kCssr + "SEPT265G.21O", nav = kCssr + "SEPT2650.21P";
  const std::string xyz = "-3959400.631,3385704.533,3667523.111";
  const std::string schedule = replay_test::temp_path("limit.schedule");
  struct LimitCase {
    const char *what;
    int mib;
    std::vector<std::string> args;
    std::string file;  // the one refused
  };
  const LimitCase cases[] = {
      {"gzip bomb as rover", 64, {"ubx", bomb, kRtcm3, schedule}, bomb},
      {"plain base past the limit", 1, {"ubx", kUbxNoSfrbx, base3034, schedule}, base3034},
      {"RINEX base past the limit", 1, {"rinex", base3034, nav, nav, xyz, schedule}, base3034},
      {"RINEX rover past the limit", 1, {"rinex", nav, rover_sept, nav, xyz, schedule}, rover_sept},
  };
  // The program's own memory (and an emulator's or a sanitizer's) without any input read: a
  // missing rover file.
  const Measured idle = run_measured("ORBILINK_CONVERT_MAX_INPUT_MIB=64", {"ubx", bomb + ".absent", kRtcm3, schedule});
  ASSERT_EQ(idle.status, ORBILINK_CONVERT_ERR_READ);
  ASSERT_GT(idle.peak_rss, 0);
  for (const LimitCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Measured m = run_measured("ORBILINK_CONVERT_MAX_INPUT_MIB=" + std::to_string(c.mib), c.args);
    EXPECT_EQ(m.status, ORBILINK_CONVERT_ERR_READ);
    EXPECT_EQ(m.err, c.file + ": cannot read: larger than the converter's input limit of " + std::to_string(c.mib) +
                         " MiB (ORBILINK_CONVERT_MAX_INPUT_MIB)\n");
    EXPECT_LT(m.peak_rss - idle.peak_rss, 64L << 20);  // the largest limit of the table
    EXPECT_FALSE(exists(schedule));
  }
  // Without a usable setting the limit is 2 GiB: the same base is then read, and the failure
  // is the next one (no RTCM 3 in a RINEX file).
  for (const char *setting : {"ORBILINK_CONVERT_MAX_INPUT_MIB=", "ORBILINK_CONVERT_MAX_INPUT_MIB=1x",
                              "ORBILINK_CONVERT_MAX_INPUT_MIB=0"}) {
    SCOPED_TRACE(setting);
    const Measured m = run_measured(setting, {"ubx", kUbxNoSfrbx, base3034, schedule});
    EXPECT_EQ(m.status, ORBILINK_CONVERT_ERR_FORMAT);
    EXPECT_EQ(m.err, base3034 + ": no RTCM 3 frame found\n");
  }
}
