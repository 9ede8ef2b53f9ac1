/*
 * Drives the logger's channels and compares the exact text, return codes and flags that come out.
 * Channel state is process-wide, so the fixture closes channels 0 to 2 around each test to keep
 * levels, epochs and fatal flags from leaking into the next. Text is observed in two ways: through
 * recording writers that append to one shared list, which also shows the order between
 * destinations, or by capturing standard output when the default writer is in use. Tests set
 * levels, stamp form or epoch first, because these take effect on the messages that follow.
 */
#include "base/platform/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every text handed to a writer, tagged with its destination, in call order.
std::vector<std::string> g_calls;
// The writers are plain functions and carry no context of their own, which is why the list they
// fill is global.
void to_out(const char *s) { g_calls.push_back(std::string("out:") + s); }
void to_file(const char *s) { g_calls.push_back(std::string("file:") + s); }

// Relies on closing a channel to restore its defaults. Closing before the test removes whatever
// earlier code left behind; closing after it detaches the recording writers.
class Logger : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    for (int c = 0; c < 3; ++c) nvxlib_log_close(c);
  }
  void TearDown() override {
    for (int c = 0; c < 3; ++c) nvxlib_log_close(c);
  }
};

nvxlib_time at(double y, double mo, double d, double h, double mi, double s) {
  const double ep[6] = {y, mo, d, h, mi, s};
  return epoch2time(ep);
}

TEST_F(Logger, FreshChannelPrintsInfoAndAboveToStandardOutputWithTimeOfWeekStamp) {
  testing::internal::CaptureStdout();
  // A message held back by its level still returns 0; only the captured text shows that it was
  // dropped.
  EXPECT_EQ(nvxlib_log_printfp(1, NVXLIB_LOG_DEBUG, "DEBUG[%s] hidden\r\n", "f"), 0);
  EXPECT_EQ(nvxlib_log_printfp(1, NVXLIB_LOG_INFO, "INFO[%s] shown %d\r\n", "f", 7), 0);
  EXPECT_EQ(nvxlib_log_printf(1, NVXLIB_LOG_ERROR, "ERROR[%s] bare\r\n", "g"), 0);
  // The stamp is all zeros because no epoch was set, and the call without the p suffix writes no
  // stamp at all.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[000000.000]INFO[f] shown 7\r\nERROR[g] bare\r\n");
}

TEST_F(Logger, LevelsGateEachDestinationAndStandardOutputGoesFirst) {
  ASSERT_EQ(nvxlib_log_open(1, to_out, to_file), 0);
  ASSERT_EQ(nvxlib_log_set_level_stdout(1, NVXLIB_LOG_WARN), 0);
  nvxlib_log_printf(1, NVXLIB_LOG_ERROR, "e");
  nvxlib_log_printf(1, NVXLIB_LOG_INFO, "i");
  // The file level is still as open left it and lets TRACE through; it is narrowed to DEBUG only
  // on the next line.
  nvxlib_log_printf(1, NVXLIB_LOG_TRACE, "t");
  ASSERT_EQ(nvxlib_log_set_level_file(1, NVXLIB_LOG_DEBUG), 0);
  nvxlib_log_printf(1, NVXLIB_LOG_TRACE, "dropped");
  // The common setter changes both destinations at once, and OFF holds back even FATAL.
  ASSERT_EQ(nvxlib_log_set_level(1, NVXLIB_LOG_OFF), 0);
  nvxlib_log_printf(1, NVXLIB_LOG_FATAL, "dropped too");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"out:e", "file:e", "file:i", "file:t"}));

  // A null standard-output writer means the default one; a null file writer means no file.
  g_calls.clear();
  ASSERT_EQ(nvxlib_log_open(1, nullptr, nullptr), 0);
  // With everything let through, the absence of file output can only come from the null writer,
  // not from a level.
  nvxlib_log_set_level(1, NVXLIB_LOG_TRACE);
  testing::internal::CaptureStdout();
  nvxlib_log_printf(1, NVXLIB_LOG_TRACE, "x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "x");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Logger, FatalFlagIsSetEvenWhenNothingIsWritten) {
  nvxlib_log_set_level_stdout(2, 0);
  testing::internal::CaptureStdout();
  nvxlib_log_printfp(2, NVXLIB_LOG_FATAL, "FATAL[%s] failed to allocate memory\r\n", "f");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(nvxlib_log_trigger_fatal(1), 0);  // per channel
  // Reading the flag also clears it, so the second call returns 0 without a new FATAL message.
  EXPECT_EQ(nvxlib_log_trigger_fatal(2), 1);
  EXPECT_EQ(nvxlib_log_trigger_fatal(2), 0);
  nvxlib_log_printf(2, NVXLIB_LOG_ERROR, "not fatal");
  EXPECT_EQ(nvxlib_log_trigger_fatal(2), 0);
}

TEST_F(Logger, StampsTakeTheChannelEpochInClockOrTimeOfWeekForm) {
  nvxlib_log_open(0, to_out, nullptr);
  ASSERT_EQ(nvxlib_log_set_stfmt(0, 1), 0);
  nvxlib_time t = at(2021, 3, 4, 14, 3, 7.25);
  ASSERT_EQ(nvxlib_log_set_time(0, &t), 0);
  nvxlib_log_printfp(0, NVXLIB_LOG_INFO, "a");
  t = at(2021, 3, 4, 14, 3, 12.5);
  nvxlib_log_set_time(0, &t);
  nvxlib_log_printfp(0, NVXLIB_LOG_INFO, "b");

  // The epoch is four days into the week, 4 * 86400 = 345600 s, plus a quarter second that must
  // survive into the milliseconds.
  nvxlib_log_set_stfmt(0, 7);  // anything but 1: time of week
  t = gpst2time(2000, 345600.25);
  nvxlib_log_set_time(0, &t);
  EXPECT_DOUBLE_EQ(nvxlib_log_get_time(0), 345600.25);
  nvxlib_log_printfp(0, NVXLIB_LOG_INFO, "c");
  t = nvxlib_time{0, 12.0};  // a time of week without week
  nvxlib_log_set_time(0, &t);
  nvxlib_log_printfp(0, NVXLIB_LOG_INFO, "d");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"out:[14:03:07.250]a", "out:[14:03:12.500]b",
                                               "out:[345600.250]c", "out:[000012.000]d"}));
}

TEST_F(Logger, LongMessagesAreCutAt1023CharactersStampIncluded) {
  nvxlib_log_open(1, to_out, to_file);
  std::string text(2000, 'a');
  nvxlib_log_printfp(1, NVXLIB_LOG_ERROR, "%s", text.c_str());
  nvxlib_log_printf(1, NVXLIB_LOG_ERROR, "%s", text.c_str());
  ASSERT_EQ(g_calls.size(), 4u);
  // The stamp takes 12 of the 1023 characters, which leaves 1011 for the text.
  EXPECT_EQ(g_calls[0], "out:[000000.000]" + std::string(1023 - 12, 'a'));
  // The first 5 characters are the "file:" tag added by the recording writer, not part of the
  // message.
  EXPECT_EQ(g_calls[1].size(), 5u + 1023u);
  EXPECT_EQ(g_calls[2], "out:" + std::string(1023, 'a'));
  EXPECT_EQ(g_calls[3], "file:" + std::string(1023, 'a'));
}

TEST_F(Logger, MatrixGoesPieceByPieceRowByRowFileFirst) {
  nvxlib_log_open(1, to_out, to_file);
  // Keeps the DEBUG matrices below out of standard output, so they are recorded once, for the file
  // only.
  nvxlib_log_set_level_stdout(1, NVXLIB_LOG_ERROR);
  // Column-major 2 x 3: rows {1.5, 1234.5678, 1e6} and {-2, 0.001, 7}.
  const double a[6] = {1.5, -2, 1234.5678, 0.001, 1e6, 7};
  // Arguments after the data are rows, columns and significant digits. Fields are digits + 7 wide,
  // so 10 here, and 1234.5678 at 3 digits turns into 1.23E+03.
  EXPECT_EQ(nvxlib_log_mat(1, NVXLIB_LOG_DEBUG, a, 2, 3, 3), 0);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"file:       1.5", "file:  1.23E+03", "file:     1E+06", "file:\r\n",
                                               "file:        -2", "file:     0.001", "file:         7",
                                               "file:\r\n"}));
  g_calls.clear();
  nvxlib_log_mat(1, NVXLIB_LOG_ERROR, a, 1, 1, 1);
  // One digit rounds 1.5 to 2 in a field of 8. The whole matrix goes to the file before standard
  // output, the reverse of the order for text messages.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"file:       2", "file:\r\n", "out:       2", "out:\r\n"}));
  g_calls.clear();
  // With no columns there is nothing to read, so null data is accepted and each of the two rows is
  // just its line end.
  nvxlib_log_mat(1, NVXLIB_LOG_DEBUG, nullptr, 2, 0, 3);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"file:\r\n", "file:\r\n"}));
  g_calls.clear();
  nvxlib_log_mat(1, NVXLIB_LOG_DEBUG, a, 0, 3, 3);
  // Null data with elements to print is refused before any piece is written.
  EXPECT_EQ(nvxlib_log_mat(1, NVXLIB_LOG_DEBUG, nullptr, 2, 3, 3), -1);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(nvxlib_log_trigger_fatal(1), 0);
}

TEST_F(Logger, TriggerFiresOnTheGridOfTheRate) {
  const struct {
    double tow, rate;
    int fires;
  } cases[] = {
      {345600.0, 1, 1},  {345600.5, 1, 0}, {345600.0, 2, 1}, {345600.5, 2, 1},  {345600.1, 10, 1},
      {345600.15, 10, 0}, {345605.0, 0.2, 1}, {345606.0, 0.2, 0}, {345600.0004, 1, 1}, {345600.0006, 1, 0},
      {345600.0, 1e9, 0},  // beyond the 32-bit grid count
  };
  // The trigger fires when time of week times rate is close to a whole number: 345605 * 0.2 =
  // 69121 fires, 345606 * 0.2 = 69121.2 does not. At rate 1 an offset of 0.4 ms still counts as on
  // the grid and 0.6 ms does not.
  for (const auto &c : cases) {
    nvxlib_time t = gpst2time(2000, c.tow);
    nvxlib_log_set_time(1, &t);
    EXPECT_EQ(nvxlib_log_trigger(1, c.rate), c.fires) << c.tow << " rate " << c.rate;
  }
}

TEST_F(Logger, CloseReturnsTheChannelToItsDefaults) {
  nvxlib_log_open(1, to_out, to_file);
  nvxlib_log_set_level(1, 6);
  nvxlib_log_set_stfmt(1, 1);
  nvxlib_time t = gpst2time(2000, 100);
  nvxlib_log_set_time(1, &t);
  // Raises the fatal flag so that the check after close proves it was cleared there, not merely
  // never set.
  nvxlib_log_printfp(1, NVXLIB_LOG_FATAL, "x");
  ASSERT_EQ(nvxlib_log_close(1), 0);
  EXPECT_EQ(nvxlib_log_get_time(1), 0.0);
  EXPECT_EQ(nvxlib_log_trigger_fatal(1), 0);
  g_calls.clear();
  testing::internal::CaptureStdout();
  // Shows three defaults at once: the INFO threshold, the time-of-week stamp, and standard output
  // in place of the recording writers.
  nvxlib_log_printfp(1, NVXLIB_LOG_DEBUG, "hidden");
  nvxlib_log_printfp(1, NVXLIB_LOG_INFO, "y");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[000000.000]y");
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Logger, ChannelsOutsideZeroToTwoGetNeutralResults) {
  nvxlib_log_open(1, to_out, to_file);
  nvxlib_time t = gpst2time(2000, 100);
  for (int c : {3, -1, 1000}) {
    // The common setter returns -2 where each single-destination setter returns -1, so callers
    // should test for a negative value, not for -1.
    EXPECT_EQ(nvxlib_log_set_level(c, 1), -2);
    EXPECT_EQ(nvxlib_log_set_level_stdout(c, 1), -1);
    EXPECT_EQ(nvxlib_log_set_level_file(c, 1), -1);
    EXPECT_EQ(nvxlib_log_open(c, to_out, to_file), -1);
    EXPECT_EQ(nvxlib_log_set_stfmt(c, 1), -1);
    EXPECT_EQ(nvxlib_log_set_time(c, &t), -1);
    EXPECT_EQ(nvxlib_log_get_time(c), 0.0);
    EXPECT_EQ(nvxlib_log_printfp(c, NVXLIB_LOG_FATAL, "x"), -1);
    EXPECT_EQ(nvxlib_log_printf(c, NVXLIB_LOG_FATAL, "x"), -1);
    // The address of t.sec merely serves as a valid 1 x 1 matrix, so the refusal is due to the
    // channel and not to the data.
    EXPECT_EQ(nvxlib_log_mat(c, NVXLIB_LOG_FATAL, &t.sec, 1, 1, 1), -1);
    EXPECT_EQ(nvxlib_log_trigger(c, 1), 0);
    EXPECT_EQ(nvxlib_log_trigger_fatal(c), 0);
    EXPECT_EQ(nvxlib_log_close(c), -1);
  }
  EXPECT_EQ(nvxlib_log_set_time(1, nullptr), -1);
  EXPECT_EQ(nvxlib_log_printf(1, NVXLIB_LOG_ERROR, nullptr), -1);
  EXPECT_TRUE(g_calls.empty());
  // The FATAL messages sent to invalid channels must not have raised the flag of a valid one.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(nvxlib_log_trigger_fatal(c), 0);
}

TEST_F(Logger, TraceFormattersEmitNothing) {
  const double a[4] = {1, 2, 3, 4};
  testing::internal::CaptureStdout();
  EXPECT_EQ(nvxlib_log_mat_trace(a, 2), 0);
  EXPECT_EQ(nvxlib_log_vec_trace(a, 4), 0);
  // Null is refused even though the formatters print nothing for valid input.
  EXPECT_EQ(nvxlib_log_vec_trace(nullptr, 4), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
