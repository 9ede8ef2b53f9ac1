// Every input of the fuzz corpus (seeds, and any input that once crashed the reader) decoded
// as the fuzz target does, so that the sanitizer builds of the tests replay them.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"

using namespace rtcm3_test;

namespace {

TEST(Rtcm3Corpus, EveryInputDecodesCleanly) {
  const std::filesystem::path dir = std::filesystem::path(ORBILINK_TEST_DATA_DIR) / ".." / ".." / "fuzz" / "corpus" / "rtcm3_fuzz";
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  int inputs = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<uint8_t> data = read_file(entry.path().string());
    for (int32_t format : {MQCODEC_FMT_RTCM3, MQCODEC_FMT_RTCM3_ZELT}) {
      Decoder d(format);
      d.feed(data.data(), data.size() / 2);
      d.feed(data.data() + data.size() / 2, data.size() - data.size() / 2);
      for (const Event &e : d.events) EXPECT_NE(e.kind, MQCODEC_ERR_ALLOC) << entry.path();
    }
    ++inputs;
  }
  EXPECT_GT(inputs, 40);
}

}  // namespace
