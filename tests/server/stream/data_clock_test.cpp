// The stream layer's clock: the system clock by default, the data clock of
// ORBILINK_REPLAY_CLOCK (anchored by strinitcom) measured against the host's monotonic clock.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/stream/stream.h"

namespace {

constexpr double kGpsEpochUnix = 315964800.0;  // 1980-01-06 in seconds since 1970

double host_monotonic() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double host_realtime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

double seconds(nvxlib_time t) { return static_cast<double>(t.time) + t.sec; }

void host_sleep(double s) {
  timespec ts{static_cast<time_t>(s), static_cast<long>((s - floor(s)) * 1e9)};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

// Sets or clears the variable and anchors the clock; returns what strinitcom printed.
std::string anchor(const char *value) {
  if (value != nullptr) setenv("ORBILINK_REPLAY_CLOCK", value, 1);
  else unsetenv("ORBILINK_REPLAY_CLOCK");
  testing::internal::CaptureStdout();
  strinitcom();
  return testing::internal::GetCapturedStdout();
}

// Our clock reads the system clock: its read lies between two host reads (a loaded or emulated
// host may stop for some milliseconds between any two calls, so the bounds widen by the time the
// pair took instead of a fixed tolerance).
void expect_system_clock(const char *label) {
  const double r0 = host_realtime();
  const double now = seconds(strtimeget());
  const double r1 = host_realtime();
  EXPECT_GE(now, r0 - 0.002) << '"' << label << '"';
  EXPECT_LE(now, r1 + 0.002) << '"' << label << '"';
}

// 2018-10-04, GPS week 2021, 391089 s of week: the start of the M8P rover capture.
constexpr double kStartGps = 2021 * 604800.0 + 391089.0;

struct DataClock : testing::Test {
  void TearDown() override {
    unsetenv("ORBILINK_REPLAY_CLOCK");
    strfreecom();
  }
};

TEST_F(DataClock, UnsetIsTheSystemClock) {
  EXPECT_EQ(anchor(nullptr), "");
  expect_system_clock("unset");
  const double m0 = host_monotonic();
  const uint32_t t0 = strtickget();
  const double m1 = host_monotonic();
  EXPECT_NEAR(t0, fmod(m0 * 1000.0, 4294967296.0), 2.0 + (m1 - m0) * 1000.0);
  strsleepms(200);
  const double m2 = host_monotonic();
  const uint32_t t2 = strtickget();
  const double m3 = host_monotonic();
  EXPECT_GE(m2 - m1, 0.199);  // the sleep lasts at least what was asked
  EXPECT_NEAR(static_cast<double>(t2 - t0), (m2 - m0) * 1000.0, 2.0 + (m1 - m0 + m3 - m2) * 1000.0);
}

TEST_F(DataClock, StartsAtTheGivenGpsTimeLessTheLeapSeconds) {
  const double m0 = host_monotonic();
  const std::string log = anchor("1222691889,10");  // 2021 x 604800 + 391089 s
  EXPECT_NE(log.find("data clock"), std::string::npos) << log;
  const double now = seconds(strtimeget());
  int week = 0;
  const double sow = strtime2gpst(strtimeget(), &week);
  // The data clock runs 10 times the host time that passed since it was anchored (an emulated
  // host can take milliseconds over these calls).
  const double ran = 10.0 * (host_monotonic() - m0);
  // 2018 is 18 leap seconds after 1980: UTC = GPS - 18 s.
  EXPECT_GE(now, kGpsEpochUnix + kStartGps - 18.0 - 0.01);
  EXPECT_LE(now, kGpsEpochUnix + kStartGps - 18.0 + ran + 0.01);
  EXPECT_EQ(week, 2021);
  EXPECT_GE(sow, 391089.0 - 18.0 - 0.01);
  EXPECT_LE(sow, 391089.0 - 18.0 + ran + 0.01);
}

TEST_F(DataClock, SleepsLastATenthAtRateTen) {
  anchor("1222691889,10");
  // Each 1000 ms sleep of the clock beside a plain 100 ms sleep of the host: a loaded host wakes
  // both up late alike, so the clock is judged against the host's own sleep.
  std::vector<double> clock_sleeps, host_sleeps;
  for (int i = 0; i < 7; ++i) {
    double m0 = host_monotonic();
    strsleepms(1000);
    clock_sleeps.push_back(host_monotonic() - m0);
    m0 = host_monotonic();
    host_sleep(0.100);
    host_sleeps.push_back(host_monotonic() - m0);
  }
  std::sort(clock_sleeps.begin(), clock_sleeps.end());
  std::sort(host_sleeps.begin(), host_sleeps.end());
  printf("rate 10: strsleepms(1000) lasted %.2f to %.2f host ms (median %.2f); a host sleep of 100 ms %.2f to %.2f "
         "(median %.2f)\n",
         clock_sleeps.front() * 1e3, clock_sleeps.back() * 1e3, clock_sleeps[3] * 1e3, host_sleeps.front() * 1e3,
         host_sleeps.back() * 1e3, host_sleeps[3] * 1e3);
  EXPECT_GE(clock_sleeps.front(), 0.095);
  // The shortest of each kind is the one the scheduler delayed least.
  EXPECT_NEAR(clock_sleeps.front(), host_sleeps.front(), 0.005);
  EXPECT_LE(clock_sleeps[3], host_sleeps.back() + 0.005);
}

TEST_F(DataClock, TenHostSecondsAdvanceItAHundredAtRateTen) {
  anchor("1222691889,10");
  const double m0 = host_monotonic();
  const uint32_t k0 = strtickget();
  const double u0 = seconds(strtimeget());
  host_sleep(10.0);
  const double m1 = host_monotonic();
  const uint32_t k1 = strtickget();
  const double u1 = seconds(strtimeget());
  const double host = m1 - m0;
  printf("rate 10 over %.4f host s: time advanced %.4f s (10 x host %.4f), ticks %u ms\n", host, u1 - u0,
         10.0 * host, k1 - k0);
  // The host's own sleep may end late on a busy machine (51 ms seen); what is tested is the clock
  // against the host time that did pass.
  EXPECT_GE(host, 9.999);
  EXPECT_LT(host, 12.0);
  // The clock against 10 x the host's monotonic clock, read around the same instants.
  EXPECT_NEAR(u1 - u0, 10.0 * host, 0.010);
  EXPECT_NEAR(static_cast<double>(k1 - k0), 10000.0 * host, 10.0);
}

TEST_F(DataClock, MalformedValuesAreIgnoredWithALogLine) {
  for (const char *bad : {"", "abc", "1222691889", "1222691889,", ",10", "1222691889,0", "1222691889,-2",
                          "1222691889,10,3", "1222691889;10", "nan,10", "1222691889,inf", "-5,10", "1e400,10"}) {
    const std::string log = anchor(bad);
    EXPECT_NE(log.find("ORBILINK_REPLAY_CLOCK"), std::string::npos) << '"' << bad << '"';
    EXPECT_NE(log.find("ignored"), std::string::npos) << '"' << bad << '"';
    expect_system_clock(bad);
  }
}

TEST_F(DataClock, StrfreecomReturnsToTheSystemClock) {
  anchor("1222691889,10");
  EXPECT_GT(fabs(seconds(strtimeget()) - host_realtime()), 1e6);
  strfreecom();
  expect_system_clock("after strfreecom");
  const double m0 = host_monotonic();
  strsleepms(100);
  EXPECT_GE(host_monotonic() - m0, 0.095);
}

}  // namespace
