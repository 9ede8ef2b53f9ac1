/*
 * Checks the library's version number and its version, subversion and branch texts against the
 * identifiers in build_info.h. Most expected texts are put together from the ORBILINK macros,
 * while literals such as 565, 117 and 448 have to change together with the library. Two getters
 * are also called twice, because repeated calls must return the same pointer.
 */
#include "base/platform/version.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <regex>
#include <string>
#include <vector>

#include "build_info.h"

namespace {

// The piece after the last CRLF is pushed even when it is empty, so a text ending in CRLF yields
// one extra empty line. The expected count of 3 below therefore also rules out a trailing line
// break.
std::vector<std::string> split_crlf(const std::string &s) {
  std::vector<std::string> lines;
  size_t start = 0, end;
  while ((end = s.find("\r\n", start)) != std::string::npos) {
    lines.push_back(s.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(s.substr(start));
  return lines;
}

TEST(Version, NumberAndVersionTextCarryTheBuildIdentifiers) {
  EXPECT_EQ(nvxlib_get_version(), 565);
  const char *p = nvxlib_get_version_str();
  std::string first = p;
  EXPECT_EQ(nvxlib_get_version_str(), p);
  // The copy was taken before the second call, so this shows that the call did not rewrite the
  // shared text.
  EXPECT_EQ(first, p);
  EXPECT_TRUE(std::regex_match(first, std::regex("V2\\.1_[0-9a-f]{7}_[0-9a-f]{7} [A-Z][a-z]{2} [ 123][0-9] [0-9]{4}-"
                                                 "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
      << first;

  // The date in the compiler's form, made here by the C library from the build's date.
  struct tm tm{};
  ASSERT_EQ(sscanf(ORBILINK_BUILD_DATE, "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday), 3);
  // struct tm counts years from 1900 and months from 0: 2024-03-05 becomes 124, 2, 5 and prints as
  // "Mar  5 2024", with %e padding the day with a space.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  char date[16];
  ASSERT_GT(strftime(date, sizeof date, "%b %e %Y", &tm), 0u);
  std::string short_rev = ORBILINK_BUILD_REVISION_SHORT;
  EXPECT_EQ(first, "V2.1_" + short_rev + "_" + short_rev + " " + date + "-" + ORBILINK_BUILD_TIME);
  EXPECT_EQ(std::string(ORBILINK_BUILD_REVISION).substr(0, 7), short_rev);
}

// The number and the text prefix come from the project version that also names the SONAME.
TEST(Version, NumberAndTextFollowTheProjectVersion) {
  char want[64];
  snprintf(want, sizeof want, "%d.%d.%d", ORBILINK_VERSION_MAJOR, ORBILINK_VERSION_MINOR, nvxlib_get_version());
  EXPECT_STREQ(want, ORBILINK_VERSION_TEXT);
  snprintf(want, sizeof want, "V%d.%d_", ORBILINK_VERSION_MAJOR, ORBILINK_VERSION_MINOR);
  // With start position 0, rfind can match only at the beginning, which makes it a prefix test.
  EXPECT_EQ(std::string(nvxlib_get_version_str()).rfind(want, 0), 0u);
}

TEST(Version, SubversionTextHasThreeAlignedLines) {
  std::vector<std::string> lines = split_crlf(nvxlib_get_subversions_str());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "SUBVER:");
  EXPECT_EQ(lines[1].rfind("VKTCOREVER", 0), 0u);
  EXPECT_EQ(lines[2].rfind("NVXLIBVER", 0), 0u);
  for (int i = 1; i < 3; ++i) EXPECT_EQ(lines[i].find('='), 17u) << lines[i];  // column 18
  EXPECT_EQ(lines[1], std::string("VKTCOREVER       =   117,  ") + ORBILINK_BUILD_REVISION);
  EXPECT_EQ(lines[2], std::string("NVXLIBVER        =   448,  ") + ORBILINK_BUILD_REVISION);
  EXPECT_EQ(strlen(ORBILINK_BUILD_REVISION), 40u);
}

TEST(Version, BranchTextIsEmptyBranchName) {
  const char *p = nvxlib_get_branch_str();
  EXPECT_STREQ(p, "Branch Name      =");
  EXPECT_EQ(nvxlib_get_branch_str(), p);
}

}  // namespace
