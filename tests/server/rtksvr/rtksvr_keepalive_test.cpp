// The GNSS thread's keep-alive: once a solution record has gone out, an all-zero record follows
// when the system clock's UTC runs more than 5 s past the GPS time of the last result, and not
// before; nothing is sent before the first solution record.
#include <gtest/gtest.h>

#include "server/stream/stream.h"
#include "server_fixture.h"

namespace {

using rtksvr_test::now_s;
using rtksvr_test::Server;
namespace rs = orbilink::rtksvr;

// Frames that arrived within `seconds` from now.
size_t frames_within(Server &s, double seconds) {
  const double t0 = now_s();
  while (now_s() - t0 < seconds) {
    s.drain();
    usleep(20000);
  }
  s.drain();
  return s.frame_count();
}

TEST(RtkServerKeepAlive, AllZeroRecordFiveSecondsOfUtcAfterTheLastResult) {
  nvxlib_setRoverFormat(0);
  rs::set_rtktc_ifx_for_tests(rtksvr_test::fake_ifx());
  Server s;
  ASSERT_TRUE(s.start());
  ASSERT_EQ(s.wait_frames(2), 2u);  // the two start records
  // No solution record yet: no keep-alive however long the wait.
  EXPECT_EQ(frames_within(s, 1.5), 2u);

  // A last result whose GPS time reads 2 s behind the clock's UTC now. GPS time runs 18 s
  // ahead of UTC, so a clock compared on the GPS scale would find it 20 s old and send at
  // once; on UTC it is 2 s old and the keep-alive is due 3 s later.
  nvxlib_time last = strtimeget();
  last.time -= 2;
  rs::set_last_result(last);
  const double t0 = now_s();
  EXPECT_EQ(frames_within(s, 2.0), 2u) << "keep-alive before the interval";
  while (s.frame_count() < 3 && now_s() - t0 < 6.0) frames_within(s, 0.05);
  const double waited = now_s() - t0;
  ASSERT_EQ(s.frame_count(), 3u);
  EXPECT_GT(waited, 2.8);
  EXPECT_LT(waited, 4.0);
  const ResultRecord r = s.records().back();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.week, 0);
  EXPECT_EQ(r.lat, 0.0);
  EXPECT_EQ(s.stop(), 0);
}

}  // namespace
