// Exported wrappers: bounded formatting, output through the send-by-port hook, forwarding.
#include "base/platform/wrappers.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "base/platform/platform.h"
#include "base/records/satellite.h"

namespace {

// The text is copied because the hook's data pointer need not stay valid after the call.
struct Sent {
  int port, channel, length, flag;
  std::string data;
};
// The hook is a plain function without a context argument, so its records go to this global; a
// test clears it before installing capture.
std::vector<Sent> g_sent;

// Building the string from the length keeps zero bytes inside binary data, which a C-string copy
// would cut off.
int capture(int port, int channel, const char *data, int length, int flag) {
  g_sent.push_back({port, channel, length, flag, std::string(data, static_cast<size_t>(length))});
  return 0;
}

TEST(Wrappers, SprintfIsBoundedAndCountsWhatItStored) {
  char buf[32];
  EXPECT_EQ(nvxlib_sprintf(nullptr, 10, "%d", 1), -1);
  EXPECT_EQ(nvxlib_sprintf(buf, sizeof buf, "%14.6f,", 1.5), 15);
  EXPECT_STREQ(buf, "      1.500000,");
  // Appending pieces at buf + sum with the room left never passes the end.
  int sum = 0;
  // Six pieces of 5 fill 30 bytes and leave 2, so the seventh stores one space and returns 1; from
  // then on only the terminator fits and 0 is returned. The C library's snprintf would return 5
  // each time, pushing sum past the buffer and wrapping the remaining size.
  for (int i = 0; i < 10; ++i) sum += nvxlib_sprintf(buf + sum, sizeof buf - static_cast<size_t>(sum), "%5d", i);
  EXPECT_EQ(sum, 31);
  EXPECT_EQ(strlen(buf), 31u);
  EXPECT_EQ(std::string(buf), std::string("    0    1    2    3    4    5 "));
  char one[1] = {'x'};
  EXPECT_EQ(nvxlib_sprintf(one, 1, "abc"), 0);
  EXPECT_EQ(one[0], '\0');
}

TEST(Wrappers, PrintfGoesToPortZeroCutAt255) {
  g_sent.clear();
  nvxlib_sendbyport_func old = nvxlib_get_sendbyportfunc();
  ASSERT_EQ(nvxlib_replace_sendbyport_func(capture), 0);
  const std::string text(300, 'a');
  EXPECT_EQ(nvxlib_printf("%s", text.c_str()), 0);
  EXPECT_EQ(nvxlib_printf("x=%d", 7), 0);
  const uint8_t bytes[3] = {0xd3, 0x00, 0x13};
  EXPECT_EQ(nvxlib_printf_bin(bytes, 3), 0);
  // The old hook goes back before the ASSERT below, which can leave the test early and would
  // otherwise keep capture installed for later tests.
  nvxlib_replace_sendbyport_func(old);
  ASSERT_EQ(g_sent.size(), 3u);
  EXPECT_EQ(g_sent[0].port, 0);
  EXPECT_EQ(g_sent[0].length, 255);
  EXPECT_EQ(g_sent[0].data, text.substr(0, 255));
  EXPECT_EQ(g_sent[1].data, "x=7");
  EXPECT_EQ(g_sent[2].port, 2);
  EXPECT_EQ(g_sent[2].channel, 0);
  EXPECT_EQ(g_sent[2].length, 3);
  EXPECT_EQ(g_sent[2].flag, 0);
  // The explicit length 3 is needed because the second byte is zero and would end a plain literal.
  EXPECT_EQ(g_sent[2].data, std::string("\xd3\x00\x13", 3));
}

TEST(Wrappers, ForwardingAndSdobsInit) {
  int prn = 0;
  EXPECT_EQ(nvxlib_satsys(nvxlib_satno(NVX_SYS_GAL, 11), &prn), NVX_SYS_GAL);
  EXPECT_EQ(prn, 11);
  EXPECT_EQ(nvxlib_satno(NVX_SYS_GPS, 5), satno(NVX_SYS_GPS, 5));
  const double ep[6] = {2024, 3, 1, 12, 30, 15.25};
  const nvxlib_time t = epoch2time(ep);
  char s[40];
  nvxlib_time2str(&t, s, 2);
  EXPECT_STREQ(s, "2024/03/01 12:30:15.25");
  navt nav;
  // Filling with 0xff first means that a zero count or null pointer found afterwards was really
  // written by the init call.
  memset(&nav, 0xff, sizeof nav);
  EXPECT_EQ(nvxlib_initnav(&nav), &nav);
  EXPECT_EQ(nav.n, 0);
  EXPECT_EQ(nav.eph, nullptr);

  sdobs sd[3];
  memset(sd, 0x5a, sizeof sd);
  EXPECT_EQ(nvxlib_init_empty_sdobss(2, nullptr), -1);
  EXPECT_EQ(nvxlib_init_empty_sdobss(0, sd), 0);
  EXPECT_EQ(sd[0].sat, static_cast<int16_t>(0x5a5a));  // n <= 0 touches nothing
  EXPECT_EQ(nvxlib_init_empty_sdobss(2, sd), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(sd[i].fslot[0], -1);
    EXPECT_EQ(sd[i].nfmax, NVX_SD_NFREQ);
  }
  // The third record lies just past n = 2 and must keep its fill pattern, which catches a write
  // beyond the requested count.
  EXPECT_EQ(sd[2].sat, static_cast<int16_t>(0x5a5a));
}

}  // namespace

TEST(Wrappers, SortobsOrdersByReceiverThenSatellite) {
  // (rcv, sat) pairs out of order; L[0] tags each record so that the order can be followed.
  const int in[5][2] = {{2, 7}, {1, 30}, {2, 3}, {1, 4}, {1, 30}};
  obsd data[5];
  memset(data, 0, sizeof data);
  for (int i = 0; i < 5; ++i) {
    data[i].rcv = static_cast<uint8_t>(in[i][0]);
    data[i].sat = static_cast<uint8_t>(in[i][1]);
    data[i].L[0] = i;
  }
  // Record 0 has the highest key, (2, 7), so a sort that ignored n = 0 would move it away from the
  // front.
  EXPECT_EQ(nvxlib_sortobs(data, 0), 0);
  EXPECT_EQ(data[0].L[0], 0.0);  // n <= 0 leaves the list alone
  EXPECT_EQ(nvxlib_sortobs(data, 5), 1);
  // Columns are receiver, satellite and the input index kept in L[0]. The two (1, 30) records both
  // survive and keep their input order, 1 before 4.
  const int want[5][3] = {{1, 4, 3}, {1, 30, 1}, {1, 30, 4}, {2, 3, 2}, {2, 7, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(data[i].rcv, want[i][0]) << i;
    EXPECT_EQ(data[i].sat, want[i][1]) << i;
    EXPECT_EQ(data[i].L[0], want[i][2]) << i;
  }
}
