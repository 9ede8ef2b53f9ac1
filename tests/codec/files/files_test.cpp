// Codec path and file helpers: keyword replacement, period expansion, time screening, the
// reference-position file, directory creation and the epoch-record release.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "codec/files/files.h"
#include "codec/object/allocator.h"
#include "codec/object/message_records.h"
#include "tests/codec/codec_alloc_counter.h"

namespace {

mqcodec_time at(double y, double mo, double d, double h, double mi, double s) {
  const double ep[6] = {y, mo, d, h, mi, s};
  return mqcodec_epoch2time(ep);
}

std::string rep(const char *path, mqcodec_time t, const char *rov = "", const char *base = "",
                int *stat = nullptr) {
  char out[1024];
  const int r = reppath(path, out, t, rov, base);
  if (stat) *stat = r;
  return out;
}

}  // namespace

TEST(CodecPaths, KeywordReplacement) {
  int stat = 0;
  EXPECT_EQ(rep("/data/plain.obs", mqcodec_time{}, "", "", &stat), "/data/plain.obs");
  EXPECT_EQ(stat, 0);
  rep("%Y%m%d", mqcodec_time{}, "", "", &stat);
  EXPECT_EQ(stat, -1);
  const mqcodec_time t = at(2021, 3, 1, 12, 34, 56);
  EXPECT_EQ(rep("%Y%m%d", t, "", "", &stat), "20210301");
  EXPECT_EQ(stat, 1);
  // GPS week 2147, Monday; day of year 60; 12:34 -> 'm', quarter 30.
  EXPECT_EQ(rep("%y/%n/%W%D/%h%M%S/%H/%t/%ha%hb%hc", t), "21/060/21471/123456/m/30/121212");
  EXPECT_EQ(rep("%hb", at(2021, 3, 1, 17, 0, 0)), "12");
  EXPECT_EQ(rep("%t", at(2021, 3, 1, 12, 44, 0)), "30");
  EXPECT_EQ(rep("%H", at(2021, 3, 1, 2, 5, 0)), "c");
  EXPECT_EQ(rep("%r_%b.%r", mqcodec_time{}, "ROV1", "BASE", &stat), "ROV1_BASE.ROV1");
  EXPECT_EQ(stat, 1);
  EXPECT_EQ(rep("%r_%b", mqcodec_time{}, "", "", &stat), "%r_%b");
  EXPECT_EQ(stat, 0);
  // Occurrences side by side, after a lone '%' and at the end; no key inside a value is
  // looked for again.
  EXPECT_EQ(rep("%%r%r%rx%r", mqcodec_time{}, "R%r", ""), "%R%rR%rR%rxR%r");
  // A path that grows past the buffer is cut at its last byte (1023 characters).
  std::string many;
  for (int i = 0; i < 300; ++i) many += "%r";
  std::string grown;
  for (int i = 0; i < 300; ++i) grown += "ABCD";
  EXPECT_EQ(rep(many.c_str(), mqcodec_time{}, "ABCD", "", &stat), grown.substr(0, 1023));
  EXPECT_EQ(stat, 1);
  // A long path with its keys near the end: every one is replaced.
  const std::string head(900, 'p');
  EXPECT_EQ(rep((head + "/%Y/%n/%r.obs").c_str(), t, "ROV"), head + "/2021/060/ROV.obs");
  // Station names that would move the path elsewhere are refused.
  rep("/data/%r.obs", t, "../etc", "", &stat);
  EXPECT_EQ(stat, -1);
  rep("/data/%b.obs", t, "", "a/b", &stat);
  EXPECT_EQ(stat, -1);
}

TEST(CodecPaths, PeriodExpansion) {
  char buf[8][1024];
  char *out[8];
  for (int i = 0; i < 8; ++i) out[i] = buf[i];
  EXPECT_EQ(reppaths("/d/%Y%n.obs", out, 8, at(2021, 3, 1, 0, 0, 0), at(2021, 3, 1, 23, 0, 0), "", ""), 1);
  EXPECT_EQ(reppaths("/d/%Y%n%h.obs", out, 8, at(2021, 3, 1, 10, 0, 0), at(2021, 3, 1, 12, 59, 0), "", ""), 3);
  EXPECT_STREQ(out[2], "/d/202106012.obs");
  EXPECT_EQ(reppaths("/d/%h.obs", out, 8, at(2021, 3, 1, 10, 0, 0), at(2021, 3, 1, 13, 0, 0), "", ""), 4);
  EXPECT_EQ(reppaths("/d/%M.obs", out, 2, at(2021, 3, 1, 10, 0, 0), at(2021, 3, 1, 13, 0, 0), "", ""), 2);
  EXPECT_EQ(reppaths("/d/%h.obs", out, 8, at(2021, 3, 1, 13, 0, 0), at(2021, 3, 1, 10, 0, 0), "", ""), 0);
  EXPECT_EQ(reppaths("/d/%h.obs", out, 8, mqcodec_time{}, at(2021, 3, 1, 10, 0, 0), "", ""), 0);
}

TEST(CodecPaths, TimeScreening) {
  const mqcodec_time t0 = at(2021, 3, 1, 0, 0, 0);
  EXPECT_EQ(screent(mqcodec_timeadd(t0, 10.004), mqcodec_time{}, mqcodec_time{}, 1.0), 1);
  EXPECT_EQ(screent(mqcodec_timeadd(t0, 10.5), mqcodec_time{}, mqcodec_time{}, 1.0), 0);
  EXPECT_EQ(screent(mqcodec_timeadd(t0, 10.5), mqcodec_time{}, mqcodec_time{}, 0.0), 1);
  EXPECT_EQ(screent(t0, mqcodec_timeadd(t0, 1), mqcodec_time{}, 0.0), 0);
  EXPECT_EQ(screent(t0, mqcodec_timeadd(t0, 0.004), mqcodec_time{}, 0.0), 1);
  EXPECT_EQ(screent(t0, mqcodec_time{}, mqcodec_timeadd(t0, 0.004), 0.0), 1);
  EXPECT_EQ(screent(t0, mqcodec_time{}, mqcodec_timeadd(t0, -0.006), 0.0), 0);
}

TEST(CodecFiles, ReferencePositions) {
  char path[] = "/tmp/orbilink_pos_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text =
      "# lat lon height name\n% another comment\nbad line\n"
      "35.0 139.0 47.5 SEPT01\n36.0 140.0 10.0 SEPT02\n-10.5 20.25 -5.0 BASE\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  double pos[3];
  // A found station gives -1, like a file that cannot be opened; only the position (zeroed
  // when nothing matched) tells a found station from a missing one.
  EXPECT_EQ(readpos(path, "SEPT", pos), -1);  // the first of two in file order
  EXPECT_DOUBLE_EQ(pos[0], 0.6108652381980153);  // 35 deg
  EXPECT_DOUBLE_EQ(pos[2], 47.5);
  EXPECT_EQ(readpos(path, "BASE", pos), -1);
  EXPECT_DOUBLE_EQ(pos[1], 0.35342917352885173);  // 20.25 deg
  EXPECT_EQ(readpos(path, "NONE", pos), 0);
  EXPECT_EQ(pos[0], 0.0);
  EXPECT_EQ(readpos("/nonexistent/pos.txt", "X", pos), -1);
  unlink(path);
}

TEST(CodecFiles, CreateDirectories) {
  char root[] = "/tmp/orbilink_dir_XXXXXX";
  ASSERT_NE(mkdtemp(root), nullptr);
  const std::string file = std::string(root) + "/a/b/out.obs";
  EXPECT_EQ(createdir(file.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat((std::string(root) + "/a/b").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0002, 0u);  // not world-writable
  EXPECT_EQ(createdir(file.c_str()), 0);  // existing directories are fine
  EXPECT_EQ(createdir("plainname"), -1);
  // A file in the way of a directory.
  const std::string blocker = std::string(root) + "/f";
  FILE *fp = fopen(blocker.c_str(), "w");
  fclose(fp);
  EXPECT_EQ(createdir((blocker + "/x/out.obs").c_str()), -1);
  EXPECT_EQ(expath("/d/*.obs", nullptr, 4), 0);
  rmdir((std::string(root) + "/a/b").c_str());
  rmdir((std::string(root) + "/a").c_str());
  unlink(blocker.c_str());
  rmdir(root);
}

// The record owns its satellite array and a signal array per entry the codec allocated: all of
// them go, also the signal arrays of entries past a satellite count the caller lowered.
TEST(CodecFiles, FreeObsReleasesEverything) {
  CodecAllocCounter counter;
  nvxlib_gnss_obs obs{};
  obs.nsat = 3;
  obs.sat = static_cast<gnss_obs_per_sat *>(mqcodec::detail::alloc_zeroed(3 * sizeof(gnss_obs_per_sat)));
  for (int i = 0; i < 3; ++i)
    obs.sat[i].sig = static_cast<gnss_obs_per_sig *>(mqcodec::detail::alloc_zeroed(8 * sizeof(gnss_obs_per_sig)));
  EXPECT_EQ(counter.outstanding(), 4u);
  EXPECT_EQ(freeobs(&obs), 0);
  EXPECT_EQ(counter.outstanding(), 0u);
  EXPECT_EQ(obs.sat, nullptr);
  EXPECT_EQ(obs.nsat, 0);
  EXPECT_EQ(freeobs(nullptr), 0);

  // A clone of a 5-satellite epoch whose count the caller then cut to 2.
  nvxlib_gnss_obs src{};
  gnss_obs_per_sat sats[5] = {};
  gnss_obs_per_sig sigs[5][8] = {};
  for (int i = 0; i < 5; ++i) sats[i].sys = 1, sats[i].prn = static_cast<uint8_t>(i + 1), sats[i].sig = sigs[i];
  src.nsat = 5;
  src.sat = sats;
  auto *clone = static_cast<nvxlib_gnss_obs *>(mqcodec_rinex_clone(&src, MQCODEC_KIND_OBS));
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->nentry, 5u);
  EXPECT_EQ(counter.outstanding(), 7u);  // head, satellite array, five signal arrays
  clone->nsat = 2;
  EXPECT_EQ(freeobs(clone), 0);
  EXPECT_EQ(counter.outstanding(), 1u);  // only the head, which the caller frees
  mqcodec::detail::release(clone);
  EXPECT_EQ(counter.outstanding(), 0u);
}
