// Stream layer without devices: open rules, mode bits, time, coordinate and checksum helpers,
// address syntax and Base64.
#include "server/stream/stream.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <time.h>

#include <string>

#include "server/stream/devices.hpp"

namespace {

namespace sd = orbilink::stream_dev;

// Each test builds its own inputs and compares the results with fixed values, so nothing passes
// from one test to the next. A stream goes through strinit, stropen, transfers and strclose, and
// the caller then destroys its lock. Here stropen returns 1 although no device stands behind the
// type, so success alone does not mean that bytes can move.
TEST(Stream, TypesWithoutDeviceOpenAndTransferNothing) {
  for (int type : {0, 1, 5, 6, 99}) {
    stream s;
    ASSERT_EQ(strinit(&s), 0);
    EXPECT_EQ(stropen(&s, type, STR_MODE_RW, "x"), 1) << type;
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.port, nullptr);
    uint8_t b[4] = {1, 2, 3, 4};
    EXPECT_EQ(strwrite(&s, b, 4), 0);
    EXPECT_EQ(strread(&s, b, 4), 0);
    strclose(&s);
    EXPECT_EQ(s.type, 0);
    EXPECT_STREQ(s.path, "");
    pthread_mutex_destroy(&s.lock);
  }
}

TEST(Stream, PathIsCutAt1023Characters) {
  stream s;
  strinit(&s);
  // 2000 characters overrun the path field, and strlen gives 1023 only if the cut path still ends
  // in a null.
  const std::string longpath(2000, 'a');
  stropen(&s, 0, STR_MODE_R, longpath.c_str());
  EXPECT_EQ(strlen(s.path), 1023u);
  strclose(&s);
  pthread_mutex_destroy(&s.lock);
}

TEST(Stream, GpsTimeConversions) {
  // Seconds of week as large as 1.5e9 count as 0, which leaves the start of week 2200; 315964800
  // is the GPS epoch in Unix seconds.
  const nvxlib_time t = strgpst2time(2200, 1.5e9);
  EXPECT_EQ(t.time, 315964800 + 604800LL * 2200);
  EXPECT_EQ(t.sec, 0.0);
  // NaN fails every ordered comparison, so it needs its own check beside the range case above.
  EXPECT_EQ(strgpst2time(2200, NAN).time, 315964800 + 604800LL * 2200);
  // 345600 s is four whole days into week 2000. The fraction travels in sec, and the week pointer
  // may be null.
  const nvxlib_time u{315964800 + 604800LL * 2000 + 345600, 0.25};
  int week = 0;
  EXPECT_DOUBLE_EQ(strtime2gpst(u, &week), 345600.25);
  EXPECT_EQ(week, 2000);
  EXPECT_DOUBLE_EQ(strtime2gpst(u, nullptr), 345600.25);
  const nvxlib_time v = strgpst2time(2000, 12.75);
  EXPECT_EQ(v.time, 315964800 + 604800LL * 2000 + 12);
  EXPECT_DOUBLE_EQ(v.sec, 0.75);
  double ep[6];
  strtime2epoch(nvxlib_time{1483228800, 0.5}, ep);  // 2017-01-01 00:00:00.5
  EXPECT_EQ(ep[0], 2017);
  EXPECT_EQ(ep[1], 1);
  EXPECT_EQ(ep[2], 1);
  EXPECT_DOUBLE_EQ(ep[5], 0.5);
  const mqcodec_time c = strtime2mqcodectime(u);
  EXPECT_EQ(c.time, u.time);
  EXPECT_EQ(strmqcodectime2time(c).sec, u.sec);
}

TEST(Stream, ClockIsUtcAndTicksAdvance) {
  const nvxlib_time now = strtimeget();
  // Two seconds allow for a slow run but would expose GPS time, which is 18 s ahead of UTC.
  EXPECT_LE(llabs(now.time - static_cast<long long>(time(nullptr))), 2);
  EXPECT_GE(now.sec, 0.0);
  EXPECT_LT(now.sec, 1.0);
  const uint32_t t0 = strtickget();
  strsleepms(20);
  strsleepms(0);
  // Unsigned subtraction gives the right interval even if the tick counter wraps between the two
  // readings.
  const uint32_t dt = strtickget() - t0;
  // A millisecond tick can lose part of a step at either end, hence 19 for a sleep of 20.
  EXPECT_GE(dt, 19u);
  EXPECT_LT(dt, 1000u);
}

TEST(Stream, Crc32) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(crc32(abc, 3), 0xCA6598D0u);
  EXPECT_EQ(crc32(abc, 0), 0u);
  EXPECT_EQ(crc32(abc, -5), 0u);
}

TEST(Stream, SatelliteNumbersAndErrors) {
  // Systems fill one index range after another, as first index + prn - 1: system 8 starts at 60,
  // so its prn 36 gives 95. A system without a range, or a prn outside it, gives -1.
  struct Case {
    int sys, prn, expect;
  } cases[] = {{1, 1, 0},    {1, 32, 31},  {1, 33, -1}, {4, 1, 32},   {4, 28, 59},  {8, 1, 60},
               {8, 36, 95},  {16, 1, 96},  {16, 7, 102}, {32, 1, 103}, {32, 64, 166}, {2, 120, -1},
               {64, 1, -1},  {1, 0, -1}};
  for (const Case &c : cases) EXPECT_EQ(strsatno(c.sys, c.prn), c.expect) << c.sys << " " << c.prn;
}

TEST(Stream, CoordinatesRoundTripAndPole) {
  const double pos[3] = {0.6981317007977318, 2.0943951023931953, 123.4};  // 40 N, 120 E
  double r[3], back[3];
  strpos2ecef(pos, r);
  strecef2pos(r, back);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], pos[i], i < 2 ? 1e-12 : 1e-6);
  // On the axis longitude is undefined and must come out as 0; z is the WGS84 semi-minor axis, so
  // the height is 0.
  const double pole[3] = {0, 0, -6356752.314245};
  strecef2pos(pole, back);
  EXPECT_DOUBLE_EQ(back[0], -M_PI / 2);
  EXPECT_EQ(back[1], 0.0);
  EXPECT_NEAR(back[2], 0.0, 1e-3);
  double E[9];
  strxyz2enu(pos, E);
  // Up row is the ellipsoid normal.
  EXPECT_NEAR(E[2], cos(pos[0]) * cos(pos[1]), 1e-15);
  EXPECT_NEAR(E[8], sin(pos[0]), 1e-15);
}

TEST(Stream, AddressSyntax) {
  // The last @ ends the credentials, while the first colon splits user from password and mount
  // point from the rest: u:p:q@h gives user u and password p:q.
  struct Case {
    const char *path, *addr, *port, *user, *passwd, *mnt, *str;
  } cases[] = {
      {"user:pass@caster.example:2102/MOUNT:extra", "caster.example", "2102", "user", "pass", "MOUNT", "extra"},
      {"host:5000", "host", "5000", "", "", "", ""},
      {"a@b@host/M", "host", "", "a@b", "", "M", ""},
      {":7000", "", "7000", "", "", "", ""},
      {"", "", "", "", "", "", ""},
      {"u:p:q@h:1/m:s:t", "h", "1", "u", "p:q", "m", "s:t"},
  };
  for (const Case &c : cases) {
    char a[256], p[256], u[256], w[256], m[256], s[256];
    sd::decode_tcppath(c.path, a, p, u, w, m, s);
    EXPECT_STREQ(a, c.addr) << c.path;
    EXPECT_STREQ(p, c.port) << c.path;
    EXPECT_STREQ(u, c.user) << c.path;
    EXPECT_STREQ(w, c.passwd) << c.path;
    EXPECT_STREQ(m, c.mnt) << c.path;
    EXPECT_STREQ(s, c.str) << c.path;
  }
}

TEST(Stream, Base64Rfc4648Vectors) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
               {"user:pass", "dXNlcjpwYXNz"}};
  for (const Case &c : cases) {
    char out[64];
    sd::base64_encode(reinterpret_cast<const uint8_t *>(c.in), static_cast<int>(strlen(c.in)), out);
    EXPECT_STREQ(out, c.out);
  }
}

}  // namespace
