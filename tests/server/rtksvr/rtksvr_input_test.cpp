// Server inputs: the IMU line assembly (checksums, prefixes, lines split between reads, over-long
// lines), bad bytes on every pipe, a host that stops reading results, and stops while data
// flows. The rover and base bytes are the bundled 5.4 km set converted by the replay tools.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "server_fixture.h"
#include "tests/replay/figures.h"
#include "tools/replay/converter.hpp"

namespace {

using rtksvr_test::Server;
namespace rs = orbilink::rtksvr;
namespace rp = orbilink::replay;

const std::string kDir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";

std::string with_checksum(const std::string &body, bool lower = false) {
  uint8_t x = 0;
  for (size_t i = 1; i < body.size(); ++i) x ^= static_cast<uint8_t>(body[i]);
  char tail[8];
  snprintf(tail, sizeof tail, lower ? "*%02x\r\n" : "*%02X\r\n", x);
  return body + tail;
}

struct ImuCtx {
  rs::Context ctx{};
  ImuCtx() { ctx.insDecoder = nvxlib_create_decode_ins(8, nvxlib_get_allocator()->malloc, nvxlib_get_allocator()->free); }
  ~ImuCtx() { nvxlib_release_decode_ins(ctx.insDecoder); }
  int feed(const std::string &s) {
    return rs::imu_scan(&ctx, reinterpret_cast<const uint8_t *>(s.data()), static_cast<int>(s.size()));
  }
};

TEST(RtkServerImuLines, ChecksumPrefixSplitAndLength) {
  const std::string good = with_checksum("$GTIMU,2200,345600.005,0.1,0.2,0.3,0.01,0.02,1.0");
  const std::string good2 = with_checksum("$GTIMU,2200,345600.015,0.1,0.2,0.3,0.01,0.02,1.0", true);
  std::string bad = good;
  bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
  const std::string gga = with_checksum("$GPGGA,123456.00,3500.0,N,13900.0,E,1,08,1.0,10.0,M,0.0,M,,");
  const std::string no_star = "$GTIMU,2200,345600.005,0.1,0.2,0.3\r\n";
  std::string long_line = "$GTIMU,2200,345600.005";
  while (long_line.size() < 290) long_line += ",0.000001";
  long_line = with_checksum(long_line);
  ASSERT_GT(long_line.size(), 256u);
  struct Case {
    const char *what;
    std::vector<std::string> reads;
    int lines;
  } cases[] = {
      {"good", {good}, 1},
      {"lower-case checksum digits", {good2}, 1},
      {"wrong checksum", {bad}, 0},
      {"no checksum", {no_star}, 0},
      {"another sentence, then a good one", {gga + good}, 1},
      {"split between two reads", {good.substr(0, 20), good.substr(20)}, 1},
      {"split inside the prefix", {good.substr(0, 3), good.substr(3)}, 1},
      {"300-byte line, then a good one", {long_line + good}, 1},
      {"noise, then a good one", {std::string("\x01\x02*\r\n$GT", 8) + "\r\n" + good}, 1},
      {"two good lines", {good + good2}, 2},
  };
  for (const Case &c : cases) {
    ImuCtx ic;
    ASSERT_NE(ic.ctx.insDecoder, nullptr);
    int n = 0;
    for (const std::string &r : c.reads) n += ic.feed(r);
    EXPECT_EQ(n, c.lines) << c.what;
  }
  // The decoder got the sample of a good line.
  ImuCtx ic;
  ASSERT_EQ(ic.feed(good), 1);
  EXPECT_EQ(ic.ctx.insDecoder->week, 2200);
  EXPECT_DOUBLE_EQ(ic.ctx.insDecoder->tow, 345600.005);
}

const rp::Schedule &schedule() {
  static const rp::Schedule s = [] {
    rp::Schedule out;
    const double base_xyz[3] = {-3959400.631, 3385704.533, 3667523.111};
    FILE *b = fopen((kDir + "3034265G.21O").c_str(), "rb"), *r = fopen((kDir + "SEPT265G.21O").c_str(), "rb"),
         *n = fopen((kDir + "SEPT2650.21P").c_str(), "rb");
    if (b && r && n) rp::convert_rinex(b, r, n, base_xyz, 0, &out);
    for (FILE *f : {b, r, n})
      if (f) fclose(f);
    // In time order, as the schedule file holds them.
    std::stable_sort(out.records.begin(), out.records.end(),
                     [](const rp::Record &x, const rp::Record &y) { return x.time < y.time; });
    return out;
  }();
  return s;
}

// Writes the schedule's records up to data time `until` (s after the start) into the pipes.
size_t play(Server &s, size_t from, double until) {
  const rp::Schedule &sc = schedule();
  const double t0 = sc.records.empty() ? 0.0 : sc.records.front().time;
  size_t i = from;
  for (; i < sc.records.size() && sc.records[i].time - t0 <= until; ++i) {
    const rp::Record &r = sc.records[i];
    Server::put(r.pipe == ORBILINK_PIPE_ROVER ? s.fd_rover : r.pipe == ORBILINK_PIPE_BASE ? s.fd_base : s.fd_imu,
                r.bytes);
  }
  return i;
}

bool every_frame_whole(const Server &s) {
  const size_t h = s.header_len();
  if ((s.got.size() - h) % 131 != 0) return false;
  for (size_t at = h; at + 131 <= s.got.size(); at += 131) {
    ResultRecord r[5];
    if (nvxlib_decodekyvosol(&s.got[at], 131, r) != 1) return false;
  }
  return true;
}

// The server's clock runs as a data clock from the schedule's start at rate k.
void data_clock(double k) {
  char v[64];
  snprintf(v, sizeof v, "%.3f,%g", schedule().records.front().time, k);
  setenv("ORBILINK_REPLAY_CLOCK", v, 1);
}

struct Flow : testing::Test {
  Server s;
  void TearDown() override { unsetenv("ORBILINK_REPLAY_CLOCK"); }
  void SetUp() override {
    ASSERT_FALSE(schedule().records.empty());
    data_clock(1.0);
    nvxlib_setRoverFormat(0);
    rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
    rtksvr_test::set_script(5, 10);
    ASSERT_TRUE(s.start());
  }
  int64_t epochs() {
    rtksvr_counters c{};
    nvxlib_rtksvr_getcounters(&c);
    return c.epochs;
  }
  // Waits until the server has processed `n` more epochs than `before`.
  bool wait_epochs(int64_t before, int64_t n, double wait_s = 5.0) {
    const double t0 = rtksvr_test::now_s();
    while (epochs() < before + n && rtksvr_test::now_s() - t0 < wait_s) usleep(10000);
    return epochs() >= before + n;
  }
};

TEST_F(Flow, BadBytesOnEveryPipeThenGoodDataAgain) {
  size_t at = play(s, 0, 4.0);
  ASSERT_TRUE(wait_epochs(0, 3));  // an epoch is complete when the next one begins
  std::mt19937 rng(60);
  std::vector<uint8_t> noise(6000);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
  // A good rover frame with its CRC broken, and one cut short.
  std::vector<uint8_t> frame;
  for (size_t i = at; i < schedule().records.size(); ++i)
    if (schedule().records[i].pipe == ORBILINK_PIPE_ROVER) {
      frame = schedule().records[i].bytes;
      break;
    }
  ASSERT_GT(frame.size(), 20u);
  std::vector<uint8_t> bad_crc = frame, cut(frame.begin(), frame.begin() + static_cast<long>(frame.size() / 2));
  bad_crc.back() ^= 0x55;
  std::string imu_bad = with_checksum("$GTIMU,2200,345600.005,0.1,0.2,0.3,0.01,0.02,1.0");
  imu_bad[10] = '9';
  std::string imu_long = "$GTIMU";
  while (imu_long.size() < 300) imu_long += ",123.456";
  for (int burst = 0; burst < 3; ++burst) {
    Server::put(s.fd_rover, noise);
    Server::put(s.fd_rover, bad_crc);
    Server::put(s.fd_rover, cut);
    Server::put(s.fd_base, noise);
    Server::put(s.fd_base, cut);
    Server::put(s.fd_imu, noise);
    Server::put(s.fd_imu, std::vector<uint8_t>(imu_bad.begin(), imu_bad.end()));
    Server::put(s.fd_imu, std::vector<uint8_t>(imu_long.begin(), imu_long.end()));
  }
  usleep(300000);
  const int64_t before = epochs();
  at = play(s, at, 16.0);
  EXPECT_TRUE(wait_epochs(before, 10)) << epochs() - before;  // back within 10 epochs after the burst
  s.drain();
  EXPECT_TRUE(every_frame_whole(s));
  rtksvr_counters c{};
  nvxlib_rtksvr_getcounters(&c);
  EXPECT_EQ(c.frames_lost, 0);
  EXPECT_EQ(s.stop(), 0);
}

TEST_F(Flow, HostThatStopsReadingLosesWholeFramesOnly) {
  ASSERT_EQ(fcntl(s.fd_result, F_SETPIPE_SZ, 4096), 4096);
  s.drain();
  const size_t got_before = s.got.size();
  size_t at = play(s, 0, 60.0);  // a minute of data while the host reads nothing
  ASSERT_TRUE(wait_epochs(0, 55, 20.0)) << epochs();
  usleep(300000);
  rtksvr_counters c{};
  nvxlib_rtksvr_getcounters(&c);
  EXPECT_GT(c.frames_lost, 0);
  s.drain();
  EXPECT_LE(s.got.size() - got_before, 4096u);
  EXPECT_TRUE(every_frame_whole(s));
  // Reading again: the next epochs' results arrive.
  const size_t frames = s.frame_count();
  const int64_t e0 = epochs();
  at = play(s, at, 65.0);
  ASSERT_TRUE(wait_epochs(e0, 4));
  EXPECT_GT(s.wait_frames(frames + 4, 1.5), frames + 3);
  EXPECT_TRUE(every_frame_whole(s));
  EXPECT_EQ(s.stop(), 0);
}

TEST(RtkServerStop, StopWhileDataFlowsTwentyTimes) {
  ASSERT_FALSE(schedule().records.empty());
  Server::patience = 0.2;  // after the stop nobody reads the input pipes
  data_clock(1.0);
  double slowest = 0.0;
  for (int i = 0; i < 20; ++i) {
    rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
    Server s;
    ASSERT_TRUE(s.start()) << i;
    std::atomic<bool> go{true};
    std::thread feeder([&] {
      size_t at = 0;
      double until = 0.0;
      while (go && at < schedule().records.size()) {
        until += 1.0;
        at = play(s, at, until);
        usleep(20000);
      }
    });
    usleep(150000 + 10000 * i);
    const double t0 = rtksvr_test::now_s();
    EXPECT_EQ(s.stop(), 0) << i;
    const double took = rtksvr_test::now_s() - t0;
    slowest = std::max(slowest, took);
    EXPECT_LT(took, replay_figures::bound("server.stop.seconds")) << i;
    go = false;
    feeder.join();
  }
  printf("20 stops while data flows: the slowest took %.3f s\n", slowest);
  Server::patience = 10.0;
  unsetenv("ORBILINK_REPLAY_CLOCK");
}

// The order of one pass's bytes at its edges. A receiver whose clock is not steered stamps its
// epochs some milliseconds before the base's second (x.990 s against x+1.000 s): those two are one
// epoch, so the base still goes first, as the whole-buffer order did, and the rover epoch meets
// the base epoch 10 ms ahead of it, not the one 990 ms behind. A 5 Hz rover epoch 0.2 s before
// the base's second is an older epoch and goes first.
TEST(RtkServerInputOrder, NextInputAtTheEdges) {
  const double t = 1316327400.0;
  struct Case {
    const char *what;
    rs::EpochClock rover, base;
    int left_rover, left_base;
    bool waiting_rover, waiting_base;
    int want;
  } cases[] = {
      {"no epoch yet: the base first", {0, false}, {0, false}, 100, 100, false, false, rs::kBaseInput},
      {"a base epoch, no rover epoch yet", {0, false}, {t, true}, 100, 100, false, false, rs::kRoverInput},
      {"the rover 10 ms before the base's second", {t - 0.010, true}, {t, true}, 100, 100, false, false,
       rs::kBaseInput},
      {"equal times", {t, true}, {t, true}, 100, 100, false, false, rs::kBaseInput},
      {"a 5 Hz rover epoch 0.2 s older", {t - 0.2, true}, {t, true}, 100, 100, false, false, rs::kRoverInput},
      {"the base older", {t, true}, {t - 1.0, true}, 100, 100, false, false, rs::kBaseInput},
      {"the older rover empty, more of it waiting", {t - 1.0, true}, {t, true}, 0, 100, true, false, -1},
      {"the older rover empty and caught up", {t - 1.0, true}, {t, true}, 0, 100, false, false, rs::kBaseInput},
      {"the older base empty, more of it waiting", {t, true}, {t - 1.0, true}, 100, 0, false, true, -1},
      {"both empty", {t, true}, {t - 1.0, true}, 0, 0, false, false, -1},
  };
  for (const Case &c : cases) {
    const rs::EpochClock clock[2] = {c.rover, c.base};
    const int left[2] = {c.left_rover, c.left_base};
    const bool waiting[2] = {c.waiting_rover, c.waiting_base};
    EXPECT_EQ(rs::next_input(clock, left, waiting), c.want) << c.what;
  }
}

// Which base epoch each rover epoch meets: the controller holds the newest base epoch it was
// given, so a rover epoch pairs with the last one handed over before it.
struct Pairing {
  std::mutex m;
  double base = -1.0;                          // newest base epoch so far (s), -1 none
  std::vector<std::pair<double, double>> rov;  // (rover epoch, newest base epoch before it)
  int sleep_us = 0;                            // engine time per rover epoch
};
Pairing &pairing() {
  static Pairing p;
  return p;
}
double seconds(const mqcodec_time &t) { return static_cast<double>(t.time) + t.sec; }
int pairing_ref(nvxlib_rtktc *c, const nvxlib_gnss_obs *ep, const mqcodec_sta *sta) {
  if (ep != nullptr) {
    std::lock_guard<std::mutex> g(pairing().m);
    pairing().base = std::max(pairing().base, seconds(ep->time));
  }
  return rtksvr_test::fake_ref(c, ep, sta);
}
int pairing_rov(nvxlib_rtktc *c, const nvxlib_gnss_obs *ep) {
  {
    std::lock_guard<std::mutex> g(pairing().m);
    pairing().rov.emplace_back(seconds(ep->time), pairing().base);
  }
  if (pairing().sleep_us > 0) usleep(static_cast<useconds_t>(pairing().sleep_us));
  return rtksvr_test::fake_rov(c, ep);
}
const nvxlib_rtktc_ifx *pairing_ifx() {
  static const nvxlib_rtktc_ifx t = [] {
    nvxlib_rtktc_ifx f = *rtksvr_test::fake_ifx();
    f.addobs_ref = pairing_ref;
    f.addobs_rov = pairing_rov;
    return f;
  }();
  return &t;
}

// When the GNSS thread falls behind (here: the engine takes 4 ms per rover epoch and the host has
// written the first minute of both streams at once), one pass holds many seconds of rover and base
// bytes. Each rover epoch must still meet the base epoch of its own time, as it does when the
// thread keeps up: not one from its future (the base bytes of the seconds ahead handed over first)
// and not an older one. The same with a fast engine when a pass finds a dozen seconds of both,
// and, as before, when the host writes a second at a time (both epochs of a second together).
TEST(RtkServerInputOrder, EachRoverEpochMeetsTheBaseEpochOfItsTime) {
  ASSERT_FALSE(schedule().records.empty());
  struct Case {
    const char *what;
    int sleep_us;
    double ahead_s;  // data written at once before the server is left to catch up (0: by steps)
    double step0;    // first step's end (s after the start); steps of a second, 0.1 s apart
  } cases[] = {
      {"backlog of a minute, slow engine", 4000, 60.0, 0.0},
      {"a dozen seconds at once, fast engine", 0, 12.0, 0.0},
      {"by seconds, both epochs of a second together", 0, 0.0, 1.5},
  };
  for (const Case &c : cases) {
    data_clock(1.0);
    nvxlib_setRoverFormat(0);
    rs::set_rtktc_ifx_for_tests(pairing_ifx());
    rtksvr_test::set_script(5, 10);
    {
      std::lock_guard<std::mutex> g(pairing().m);
      pairing().base = -1.0;
      pairing().rov.clear();
      pairing().sleep_us = c.sleep_us;
    }
    Server s;
    ASSERT_TRUE(s.start()) << c.what;
    size_t at = 0;
    if (c.ahead_s > 0.0) {
      at = play(s, 0, c.ahead_s);
    } else {
      for (double until = c.step0; until <= c.step0 + 11.0; until += 1.0) {
        at = play(s, at, until);
        usleep(100000);  // ten data seconds in about a second of host time
      }
    }
    const size_t want = c.ahead_s > 30.0 ? 50 : 9;
    const double t0 = rtksvr_test::now_s();
    for (;;) {
      {
        std::lock_guard<std::mutex> g(pairing().m);
        if (pairing().rov.size() >= want) break;
      }
      if (rtksvr_test::now_s() - t0 > 20.0) break;
      usleep(10000);
    }
    EXPECT_EQ(s.stop(), 0) << c.what;
    std::lock_guard<std::mutex> g(pairing().m);
    ASSERT_GE(pairing().rov.size(), want) << c.what;
    int future = 0, older = 0, gaps = 0;
    double prev = pairing().rov.front().first - 1.0;
    for (const auto &[rover, base] : pairing().rov) {
      if (base > rover + 1e-3) ++future;
      if (base < rover - 1e-3) ++older;
      if (fabs(rover - prev - 1.0) > 1e-3) ++gaps;  // the set's rover epochs are 1 s apart
      prev = rover;
    }
    EXPECT_EQ(gaps, 0) << c.what << ": rover epochs lost or out of order";
    EXPECT_EQ(future, 0) << c.what << ": rover epochs that met a base epoch from their future";
    EXPECT_EQ(older, 0) << c.what << ": rover epochs that met an older base epoch";
    const auto &last = pairing().rov.back();
    EXPECT_NEAR(last.second, last.first, 1e-3) << c.what;
  }
  unsetenv("ORBILINK_REPLAY_CLOCK");
}

// A scripted engine busy for a while on each rover epoch (counted as it begins), as the GNSS
// thread is when it works through a backlog.
struct Busy {
  std::atomic<int> rovers{0};
  int spin_us = 0;
};
Busy &busy() {
  static Busy b;
  return b;
}
int busy_rov(nvxlib_rtktc *c, const nvxlib_gnss_obs *ep) {
  busy().rovers.fetch_add(1);
  const double t0 = rtksvr_test::now_s();
  while (rtksvr_test::now_s() - t0 < busy().spin_us * 1e-6) {
  }
  return rtksvr_test::fake_rov(c, ep);
}
const nvxlib_rtktc_ifx *busy_ifx() {
  static const nvxlib_rtktc_ifx t = [] {
    nvxlib_rtktc_ifx f = *rtksvr_test::fake_ifx();
    f.addobs_rov = busy_rov;
    return f;
  }();
  return &t;
}

// The running server works through a backlog (the first minute written at once, the engine busy
// for 3 ms on each rover epoch) while a thread asks for the server lock as the timer and orbit
// threads do, a couple of rover epochs apart: each time it must have the lock before the GNSS
// thread begins a second rover epoch. With a plain mutex the GNSS thread, which drops the lock
// after each callback and takes it again at its next, holds it through several rover epochs.
TEST(RtkServerThreads, AskingThreadHasTheLockWithinOneRoverEpochOfABacklog) {
  ASSERT_FALSE(schedule().records.empty());
  data_clock(1.0);
  nvxlib_setRoverFormat(0);
  rs::set_rtktc_ifx_for_tests(busy_ifx());
  rtksvr_test::set_script(5, 10);
  busy().rovers.store(0);
  busy().spin_us = 3000;
  Server s;
  ASSERT_TRUE(s.start());
  play(s, 0, 60.0);
  auto wait_rovers = [](int n) {
    const double t0 = rtksvr_test::now_s();
    while (busy().rovers.load() < n && rtksvr_test::now_s() - t0 < 10.0) usleep(200);
    return busy().rovers.load() >= n;
  };
  ASSERT_TRUE(wait_rovers(3));
  rs::Context *ctx = rs::current_context_for_tests();
  ASSERT_NE(ctx, nullptr);
  std::vector<int> begun;  // rover epochs begun while each ask waited
  for (int i = 0; i < 15; ++i) {
    const int before = busy().rovers.load();
    rs::lock_asking(ctx->svr);
    const int after = busy().rovers.load();
    pthread_mutex_unlock(&ctx->svr->lock);
    begun.push_back(after - before);
    if (!wait_rovers(after + 2)) break;
  }
  EXPECT_EQ(s.stop(), 0);
  ASSERT_EQ(begun.size(), 15u) << "the backlog ran out";
  for (size_t i = 0; i < begun.size(); ++i) EXPECT_LE(begun[i], 1) << "ask " << i;
}

// A worker's period is slept in steps of at most 100 ms, and every sleep wakes late. What is
// left is read from the clock after each step, so the period ends within one late wake-up of its
// time however many steps it takes (adding the steps up would end it `late` ms per step later:
// on a data clock 500 times real time that lost 30 % of the filter passes). A cleared run flag
// ends it at the next step. The clock is a counter of ms that each sleep moves by what was asked
// plus `late`.
TEST(RtkServerThreads, APeriodEndsWithinOneLateWakeUpOfItsTime) {
  struct Case {
    int total, late;
  };
  for (const Case c : {Case{1000, 0}, Case{1000, 7}, Case{1000, 60}, Case{50, 3}, Case{100, 100},
                       Case{250, 1}, Case{999, 13}, Case{0, 5}, Case{-20, 5}}) {
    uint32_t clock = 4294967000u;  // wraps past zero within the period
    const uint32_t start = clock;
    int sleeps = 0;
    rs::sleep_period(
        c.total, [&] { return clock; },
        [&](int ms) {
          EXPECT_GT(ms, 0);
          EXPECT_LE(ms, 100);
          clock += static_cast<uint32_t>(ms + c.late);
          ++sleeps;
        },
        [] { return true; });
    const int slept = static_cast<int>(clock - start);
    if (c.total <= 0) {
      EXPECT_EQ(sleeps, 0) << c.total;
      continue;
    }
    EXPECT_GE(slept, c.total) << c.total << " " << c.late;
    EXPECT_LE(slept, c.total + c.late) << c.total << " " << c.late;
  }
  uint32_t clock = 0;
  int sleeps = 0;
  rs::sleep_period(
      1000, [&] { return clock; }, [&](int ms) { clock += static_cast<uint32_t>(ms); ++sleeps; },
      [&] { return sleeps < 3; });
  EXPECT_EQ(sleeps, 3);
  EXPECT_EQ(clock, 300u);
}

}  // namespace
