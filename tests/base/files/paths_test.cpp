// Path keywords, periods of a template, single keyword replacement and wild-card expansion.
#include "base/files/paths.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Calls the path helpers with fixed times and names and compares return codes and resulting text.
// gps() builds a time from calendar fields with the seconds at zero, while {} means that no time
// is given. Results go into buffers owned by the test, and helpers that return several paths fill
// an array of pointers that must be set up first. The wild-card test works on real files in a
// directory named after the process id.
nvxlib_time gps(double y, double mo, double d, double h, double mi) {
  const double ep[6] = {y, mo, d, h, mi, 0};
  return epoch2time(ep);
}

TEST(Paths, KeywordsOfADay) {
  char out[NVXLIB_MAXPATH];
  // 2024 is a leap year, so 1 March is day 31 + 29 + 1 = 61, padded to 061.
  ASSERT_EQ(nvxlib_reppath("%Y/%n/%r%n0.%yo", out, gps(2024, 3, 1, 0, 0), "abcd", ""), 1);
  EXPECT_STREQ(out, "2024/061/abcd0610.24o");
  // 2024-03-01 is a Friday of GPS week 2303; 14:40 is hour letter 'o'.
  ASSERT_EQ(nvxlib_reppath("%W%D_%H%t_%ha%hb%hc_%m%d%h%M%S_%b", out, gps(2024, 3, 1, 14, 40), "", "base"), 1);
  // Hour 14 gives 12 for %ha, %hb and %hc alike, minute 40 gives 30 for %t, and Friday is 5
  // because %D counts from Sunday as 0.
  EXPECT_STREQ(out, "23035_o30_121212_0301144000_base");
  EXPECT_EQ(nvxlib_reppath("plain/path.obs", out, {}, "r", "b"), 0);
  EXPECT_STREQ(out, "plain/path.obs");
  // %Y needs a time, so an unset one is an error; %r alone does not.
  EXPECT_EQ(nvxlib_reppath("%Y/%r.obs", out, {}, "r", "b"), -1);
  EXPECT_EQ(nvxlib_reppath("%r.obs", out, {}, "rov", "b"), 1);
  EXPECT_STREQ(out, "rov.obs");
}

TEST(Paths, HourlyPeriods) {
  char buf[4][NVXLIB_MAXPATH];
  char *paths[4] = {buf[0], buf[1], buf[2], buf[3]};
  // 00:30 to 02:10 touches hours 00, 01 and 02, hence three paths.
  ASSERT_EQ(nvxlib_reppaths("x%h.obs", paths, 4, gps(2024, 3, 1, 0, 30), gps(2024, 3, 1, 2, 10), "", ""), 3);
  EXPECT_STREQ(paths[0], "x00.obs");
  EXPECT_STREQ(paths[2], "x02.obs");
  EXPECT_EQ(nvxlib_reppaths("x%h.obs", paths, 4, gps(2024, 3, 1, 3, 0), gps(2024, 3, 1, 2, 0), "", ""), 0);
}

TEST(Paths, SingleKeywordReplacement) {
  char text[NVXLIB_MAXPATH] = "a%kb%k";
  EXPECT_EQ(reppath_keyword(text, "%k", "XY"), 1);
  EXPECT_STREQ(text, "aXYbXY");
  EXPECT_EQ(reppath_keyword(text, "%z", "Q"), 0);
  EXPECT_STREQ(text, "aXYbXY");
  char empty[NVXLIB_MAXPATH] = "";
  EXPECT_EQ(reppath_keyword(empty, "%k", "Q"), 0);
  // A result longer than the buffer is cut, never written past it.
  char big[NVXLIB_MAXPATH] = "%k%k";
  std::string huge(900, 'z');
  // Both replacements need 1800 characters; the last place stays reserved for the terminator.
  EXPECT_EQ(reppath_keyword(big, "%k", huge.c_str()), 1);
  EXPECT_EQ(strlen(big), static_cast<size_t>(NVXLIB_MAXPATH - 1));
}

TEST(Paths, WildCardsAndDirectories) {
  const std::string dir = ::testing::TempDir() + "orbilink_expath_" + std::to_string(getpid()) + "/";
  ASSERT_EQ(nvxlib_createdir((dir + "sub/file.txt").c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((dir + "sub").c_str(), &st), 0);
  EXPECT_EQ(nvxlib_createdir("no_directory_part"), 0);
  for (const char *name : {"b.obs", "a.obs", "C.OBS", ".hidden.obs", "a.nav"}) {
    FILE *fp = fopen((dir + name).c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fclose(fp);
  }
  char buf[8][NVXLIB_MAXPATH];
  char *paths[8];
  for (int i = 0; i < 8; ++i) paths[i] = buf[i];
  // The hidden file is left out, while C.OBS matches despite its case.
  ASSERT_EQ(nvxlib_expath((dir + "*.obs").c_str(), paths, 8), 3);
  EXPECT_EQ(std::string(paths[0]), dir + "C.OBS");  // ascending strcmp order
  EXPECT_EQ(std::string(paths[1]), dir + "a.obs");
  EXPECT_EQ(std::string(paths[2]), dir + "b.obs");
  EXPECT_EQ(nvxlib_expath((dir + "a*").c_str(), paths, 8), 2);
  EXPECT_EQ(nvxlib_expath((dir + "*.obs").c_str(), paths, 1), 1);
  EXPECT_EQ(nvxlib_expath("/nonexistent_dir/*.obs", paths, 8), 0);
  // rmdir removes only empty directories, so the files go first.
  for (const char *name : {"b.obs", "a.obs", "C.OBS", ".hidden.obs", "a.nav"}) remove((dir + name).c_str());
  rmdir((dir + "sub").c_str());
  rmdir(dir.c_str());
}

}  // namespace
