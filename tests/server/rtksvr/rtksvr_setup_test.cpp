// Server set-up and shutdown: refused starts leave nothing behind, the built-in settings replace
// stored ones, the header line and the two start records reach the result pipe, the rover format
// chooses stream 0's format, the rings and selector 10, and start/stop cycles are clean.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "server/cyclebuffer/cyclebuffer.h"
#include "server_fixture.h"

namespace {

using rtksvr_test::Server;
namespace rs = orbilink::rtksvr;

const char kHeader[] =
    "%  GPST           x-ecef(m)      y-ecef(m)      z-ecef(m)   Q  ns   sdx(m)   sdy(m)   sdz(m)  sdxy(m)  "
    "sdyz(m)  sdzx(m) age(s)  ratio\n";

TEST(RtkServerSetup, VersionTextIsTheTwoRevisions) {
  EXPECT_EQ(nvxlib_GetRTKKernelVersion(), 565);
  const std::string v = nvxlib_GetRTKKernelVersionStr();
  EXPECT_EQ(v.size(), 15u);
  EXPECT_EQ(v[7], '_');
}

TEST(RtkServerSetup, EmptyPathOrMissingControllerIsRefusedAndLeavesNothing) {
  nvxlib_setfifo("", "/tmp/b", "/tmp/i", "/tmp/r");
  EXPECT_EQ(nvxlib_RunRTKSVR(), -1);
  EXPECT_EQ(nvxlib_EndRTKSVR(), -1);
  ResultRecord out[5];
  EXPECT_EQ(nvxlib_decodekyvosol(reinterpret_cast<const uint8_t *>("x"), 1, out), -1);
  // A controller table that cannot create: a negative result, no server, no null handle used.
  static const nvxlib_rtktc_ifx none{};
  rs::set_rtktc_ifx_for_tests(&none);
  Server s;
  EXPECT_FALSE(s.start());
  s.runner.join();
  EXPECT_LT(s.run_result.load(), 0);
  EXPECT_EQ(nvxlib_EndRTKSVR(), -1);
}

// A path the server cannot keep (4096 characters and more) must not leave an earlier call's path
// in force: the start is refused instead of opening pipes the host did not name.
TEST(RtkServerSetup, PathTooLongToKeepMakesTheStartFail) {
  // Paths of pipes that do not exist: a start with them fails on the rover pipe (-4).
  nvxlib_setfifo("/nonexistent/r", "/nonexistent/b", "/nonexistent/i", "/nonexistent/o");
  EXPECT_EQ(nvxlib_RunRTKSVR(), RTKSVR_ERR_ROVER_PIPE);
  const std::string too_long(RTKSVR_PATH_LEN, 'a');
  testing::internal::CaptureStdout();
  nvxlib_setfifo(too_long.c_str(), nullptr, nullptr, nullptr);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("ERROR[nvxlib_setfifo]"), std::string::npos) << log;
  EXPECT_EQ(nvxlib_RunRTKSVR(), RTKSVR_ERR_PATH);
  EXPECT_EQ(nvxlib_EndRTKSVR(), -1);
}

TEST(RtkServerSetup, StartsWithBuiltInSettingsHeaderAndTwoRecords) {
  GNSSVarSettings mine{};
  mine.ElevationMask = 15, mine.SampleGap = 1, mine.HorizontalSTD = 0.1f, mine.FixAccMode = 1, mine.gtiFlag = 1;
  nvxlib_SetGNSSVarSettings(&mine);
  nvxlib_setRoverFormat(0);
  rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  Server s;
  ASSERT_TRUE(s.start());
  GNSSVarSettings back{};
  nvxlib_GetGNSSVarSettings(&back);
  EXPECT_EQ(back.ElevationMask, 0.0);
  EXPECT_EQ(back.SampleGap, 0.0);
  EXPECT_FLOAT_EQ(back.HorizontalSTD, 0.03f);
  EXPECT_FLOAT_EQ(back.VerticalSTD, 0.05f);
  EXPECT_EQ(back.FixAccMode + back.BroadFlag + back.gtiFlag, 0);

  ASSERT_EQ(s.wait_frames(2), 2u);
  ASSERT_GT(s.header_len(), 0u);
  EXPECT_EQ(std::string(s.got.begin(), s.got.begin() + static_cast<long>(s.header_len())), kHeader);
  const std::vector<ResultRecord> recs = s.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].status, RESULT_STATUS_EMPTY);
  EXPECT_EQ(recs[1].status, RESULT_STATUS_INVALID);
  ResultRecord zero{};
  zero.status = RESULT_STATUS_EMPTY;
  EXPECT_EQ(memcmp(&recs[0], &zero, sizeof zero), 0);  // an empty record differs only in status

  rs::Context *ctx = rs::current_context_for_tests();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->format[0], MQCODEC_FMT_KYVO);
  EXPECT_EQ(ctx->format[1], MQCODEC_FMT_RTCM3);
  EXPECT_EQ(ctx->format[4], MQCODEC_FMT_KYVO);
  EXPECT_EQ(glb_quorin_cycleBuffer_rove, nullptr);
  {
    std::lock_guard<std::mutex> g(rtksvr_test::script().m);
    EXPECT_EQ(rtksvr_test::script().opt.maxtdiff, 20.0);
    EXPECT_EQ(rtksvr_test::script().opt.navsys, 45);
    const rtk_create_opt &c = rtksvr_test::script().counts;
    EXPECT_EQ(c.nspp + c.nrtd + c.ntdf + c.nfilter + c.nfast, 6);
    EXPECT_EQ(c.nfilter, 2);
    EXPECT_EQ(c.nfaster + c.isfixmalloc + c.nsppsol + c.nrtdsol, 0);
  }
  const double t0 = rtksvr_test::now_s();
  EXPECT_EQ(s.stop(), 0);
  EXPECT_LT(rtksvr_test::now_s() - t0, 4.0);
  EXPECT_EQ(s.run_result.load(), 0);
  EXPECT_EQ(nvxlib_EndRTKSVR(), -1);  // a second stop
  EXPECT_EQ(nvxlib_decodekyvosol(s.got.data(), 1, nullptr), -1);
}

TEST(RtkServerSetup, RoverFormatOneUsesRtcm3AndTheRings) {
  memset(&glb_quorin_result, 0, sizeof glb_quorin_result);
  glb_quorin_result.status = 99;  // a mark no record sent carries
  nvxlib_setRoverFormat(0x101);  // only the low byte counts
  rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  Server s;
  ASSERT_TRUE(s.start());
  rs::Context *ctx = rs::current_context_for_tests();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->format[0], MQCODEC_FMT_RTCM3);
  ASSERT_NE(glb_quorin_cycleBuffer_rove, nullptr);
  ASSERT_NE(glb_quorin_cycleBuffer_base, nullptr);
  EXPECT_EQ(glb_quorin_cycleBuffer_rove->size, 5120);
  {
    std::lock_guard<std::mutex> g(rtksvr_test::script().m);
    EXPECT_EQ(rtksvr_test::script().opt.maxtdiff, 120.0);
  }
  ASSERT_EQ(s.wait_frames(2), 2u);
  // The consumer's copy takes solution records only: the empty and all-zero start records
  // leave it as it was; a solution record (here of the scripted controller) replaces it.
  EXPECT_EQ(glb_quorin_result.status, 99);
  {
    solinfo &sol = rtksvr_test::script().sol;
    ASSERT_NE(sol.solstatus, nullptr);
    sol.solstatus->quality = 4;
    sol.solstatus->ns = 12;
    rs::rtksvr_outresult(ctx, &sol, nullptr, true);
  }
  ASSERT_EQ(s.wait_frames(3), 3u);
  EXPECT_EQ(glb_quorin_result.status, 4);
  EXPECT_EQ(glb_quorin_result.ns, 12);
  EXPECT_EQ(glb_qourin_writing_sol, 0);
  // A producer that keeps writing into a full ring during the stop is let go.
  std::atomic<bool> done{false};
  std::thread producer([&] {
    CycleBuffer *ring = __atomic_load_n(&glb_quorin_cycleBuffer_rove, __ATOMIC_ACQUIRE);
    uint8_t junk[1024] = {};
    for (int i = 0; i < 100; ++i) WriteCycleBuffer(ring, junk, sizeof junk);
    done = true;
  });
  usleep(300000);
  EXPECT_EQ(s.stop(), 0);
  producer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(glb_quorin_cycleBuffer_rove, nullptr);
  nvxlib_setRoverFormat(0);
}

TEST(RtkServerSetup, TwentyStartStopCycles) {
  rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  int creates0, releases0;
  {
    std::lock_guard<std::mutex> g(rtksvr_test::script().m);
    creates0 = rtksvr_test::script().creates, releases0 = rtksvr_test::script().releases;
  }
  for (int i = 0; i < 20; ++i) {
    rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
    Server s;
    ASSERT_TRUE(s.start()) << i;
    EXPECT_EQ(s.stop(), 0) << i;
    EXPECT_EQ(s.run_result.load(), 0);
  }
  std::lock_guard<std::mutex> g(rtksvr_test::script().m);
  EXPECT_EQ(rtksvr_test::script().creates - creates0, 20);
  EXPECT_EQ(rtksvr_test::script().releases - releases0, 20);
}

// A pipe the server cannot open or refuses (a regular file, a FIFO open to group or others, a
// symbolic link) fails RunRTK with that pipe's code and a log line naming it; nothing runs,
// EndRTK finds no server, and what is at the path is left as it was.
TEST(RtkServerSetup, RefusedPipeFailsRunWithItsCode) {
  enum Kind { kFile, kOpenFifo, kLink, kMissing };
  struct Case {
    int pipe;  // 0 rover, 1 base, 2 IMU, 3 result
    Kind kind;
    int code;
    const char *role, *reason;
  };
  const Case cases[] = {
      {0, kFile, RTKSVR_ERR_ROVER_PIPE, "rover pipe", "is not a FIFO"},
      {1, kOpenFifo, RTKSVR_ERR_BASE_PIPE, "base pipe", "is open to group or others"},
      {2, kLink, RTKSVR_ERR_IMU_PIPE, "IMU pipe", "pipe open error (40)"},
      {2, kMissing, RTKSVR_ERR_IMU_PIPE, "IMU pipe", "pipe open error (2)"},
      {3, kFile, RTKSVR_ERR_RESULT_PIPE, "result pipe", "is not a FIFO"},
      {3, kOpenFifo, RTKSVR_ERR_RESULT_PIPE, "result pipe", "is open to group or others"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.role << " " << c.kind);
    rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
    Server s;
    const std::string *paths[4] = {&s.rover, &s.base, &s.imu, &s.result};
    const std::string &path = *paths[c.pipe];
    unlink(path.c_str());
    const std::string target = s.dir + "/target";
    if (c.kind == kFile) {
      FILE *f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs("keep me\n", f);
      fclose(f);
    } else if (c.kind == kOpenFifo) {
      const mode_t old = umask(0);
      ASSERT_EQ(mkfifo(path.c_str(), 0622), 0);
      umask(old);
    } else if (c.kind == kLink) {
      ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
      ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    }
    testing::internal::CaptureStdout();
    const bool started = s.start();
    if (!started && s.runner.joinable()) s.runner.join();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(started);
    EXPECT_EQ(s.run_result.load(), c.code);
    EXPECT_EQ(nvxlib_EndRTKSVR(), -1);
    EXPECT_NE(out.find("Pipe fail! " + path + "\r\n"), std::string::npos) << out;
    const std::string line = std::string("ERROR[nvxlib_rtksvr_start] ") + c.role + " " + path + " cannot be opened: ";
    const size_t at = out.find(line);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_NE(out.find(c.reason, at), std::string::npos) << out;
    struct stat st;
    if (c.kind == kFile) {
      FILE *f = fopen(path.c_str(), "rb");
      ASSERT_NE(f, nullptr);
      char back[32] = {};
      EXPECT_EQ(fread(back, 1, sizeof back, f), 8u);
      fclose(f);
      EXPECT_STREQ(back, "keep me\n");
    } else if (c.kind == kOpenFifo) {
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0622u);
    } else if (c.kind == kLink) {
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      unlink(target.c_str());
    }
  }
}

}  // namespace
