// Navigation file round trip of real decoded ephemerides, duplicate removal and release.
#include "base/files/navfile.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <string.h>

#include <string>

#include "base/platform/platform.h"
#include "orbit/orbit_test_util.h"

namespace {

// A store with the orbit processor's capacity, filled with the capture's newest ephemeris of
// each satellite.
struct Store {
  navt nav{};
  explicit Store(int capacity) {
    initnavt(&nav);
    nav.eph = static_cast<eph *>(nvxlib_get_allocator()->calloc(capacity, sizeof(eph)));
    nav.nmax = capacity;
  }
  ~Store() { freenav(&nav, 0xff); }
};

void expect_same(const eph &a, const eph &b) {
  EXPECT_EQ(a.sat, b.sat);
  EXPECT_EQ(a.iode, b.iode);
  EXPECT_EQ(a.iodc, b.iodc);
  EXPECT_EQ(a.sva, b.sva);
  EXPECT_EQ(a.svh, b.svh);
  EXPECT_EQ(a.code, b.code);
  EXPECT_EQ(a.flag, b.flag);
  for (auto m : {&eph::toe, &eph::toc, &eph::ttr}) {
    EXPECT_EQ((a.*m).time, (b.*m).time);
    EXPECT_EQ((a.*m).sec, (b.*m).sec);
  }
  for (auto m : {&eph::A, &eph::e, &eph::i0, &eph::Omega0, &eph::omega, &eph::M0, &eph::deltan,
                 &eph::OmegaDot, &eph::idot, &eph::crc, &eph::crs, &eph::cuc, &eph::cus, &eph::cic,
                 &eph::cis, &eph::toes, &eph::fit, &eph::af0, &eph::af1, &eph::af2}) {
    EXPECT_NEAR(a.*m, b.*m, fabs(b.*m) * 1e-14);
  }
  EXPECT_NEAR(a.tgd[0], b.tgd[0], fabs(b.tgd[0]) * 1e-14);
}

TEST(NavFile, SaveLoadRoundTripOfDecodedEphemerides) {
  const orbit_test::Capture cap = orbit_test::f9r_ephemerides();
  ASSERT_GT(cap.eph.size(), 10u);
  Store src(139);
  for (const mqcodec_eph &m : cap.eph) {
    eph e{};
    ASSERT_EQ(nvxlib_convert_eph(&m, &e), 0);
    if (e.sat <= 0) continue;
    int k = 0;
    while (k < src.nav.n && src.nav.eph[k].sat != e.sat) ++k;
    if (k == src.nav.n) ++src.nav.n;
    src.nav.eph[k] = e;
  }
  ASSERT_GT(src.nav.n, 10);
  // One time with a fraction and one beyond 32-bit seconds survive the file.
  src.nav.eph[0].ttr.sec = 0.25;
  src.nav.eph[1].toe.time += 5000000000LL;
  // The GPS ionosphere set travels in the IONUTC line (IS-GPS-200 scale of values).
  const double ion[8] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08,
                         9.0112e+04, 1.6384e+04, -1.9661e+05, -6.5536e+04};
  memcpy(src.nav.ion_gps, ion, sizeof ion);

  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + "orbilink_nav.csv";
  ASSERT_EQ(savenav(path.c_str(), &src.nav), 1);
  Store dst(139);
  ASSERT_EQ(readnav(path.c_str(), &dst.nav), 1);
  ASSERT_EQ(dst.nav.n, src.nav.n);
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(dst.nav.ion_gps[i], ion[i]) << i;
  for (int i = 0; i < src.nav.n; ++i) {
    SCOPED_TRACE(i);
    expect_same(dst.nav.eph[i], src.nav.eph[i]);
  }
  // Reading again replaces each satellite's entry instead of adding one.
  ASSERT_EQ(readnav(path.c_str(), &dst.nav), 1);
  EXPECT_EQ(dst.nav.n, src.nav.n);
  // A store smaller than the file keeps what fits and no more.
  Store small(3);
  ASSERT_EQ(readnav(path.c_str(), &small.nav), 1);
  EXPECT_EQ(small.nav.n, 3);
  remove(path.c_str());
  EXPECT_EQ(readnav("/nonexistent/nav.csv", &dst.nav), 0);
  EXPECT_EQ(savenav("/nonexistent/dir/nav.csv", &src.nav), 0);
}

TEST(NavFile, BadLinesAreSkipped) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + "orbilink_badnav.csv";
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fputs("no comma here\nX99,1,2\nG05,1,2,3\nIONUTC,1,2\n", fp);
  fclose(fp);
  Store s(10);
  ASSERT_EQ(readnav(path.c_str(), &s.nav), 1);
  EXPECT_EQ(s.nav.n, 0);
  remove(path.c_str());
}

// A time the store cannot hold (beyond 64-bit seconds, a fraction outside [0, 1)) refuses its
// line; the largest 64-bit seconds still read.
TEST(NavFile, TimesBeyondTheStoreRefuseTheirLine) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + "orbilink_farnav.csv";
  const std::string rest = ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,0,0\n";
  struct Case {
    const char *times;  // toe, toc, ttr
    bool kept;
  } cases[] = {
      {"100000000000000000000,0,0", false},
      {"0,-100000000000000000000,0", false},
      {"0,0,18446744073709551616", false},
      {"0,0,1000.5e400", false},
      {"0,0,1000.-5", false},
      {"9223372036854775807,-9223372036854775808,1000.25", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.times);
    FILE *fp = fopen(path.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fprintf(fp, "G05,1,2,3,4,%s%s", c.times, rest.c_str());
    fclose(fp);
    Store s(4);
    ASSERT_EQ(readnav(path.c_str(), &s.nav), 1);
    EXPECT_EQ(s.nav.n, c.kept ? 1 : 0);
  }
  remove(path.c_str());
}

// Stored times at the ends of the 64-bit range sort as the numbers they are (their differences
// exceed 64 bits).
TEST(NavFile, UniqnavSortsTimesAtTheEndsOfTheRange) {
  Store s(6);
  const int64_t ttr[] = {INT64_MAX, INT64_MIN, 0, INT64_MAX - 1, INT64_MIN + 1, 1700000000};
  for (int i = 0; i < 6; ++i) {
    s.nav.eph[i].sat = i + 1;
    s.nav.eph[i].iode = i;
    s.nav.eph[i].ttr.time = ttr[i];
  }
  s.nav.n = 6;
  uniqnav(&s.nav);
  ASSERT_EQ(s.nav.n, 6);
  const int order[] = {2, 5, 3, 6, 4, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.nav.eph[i].sat, order[i]) << i;
}

TEST(NavFile, UniqnavKeepsOneOfEachIssueAndShrinks) {
  Store s(8);
  const int sats[] = {3, 1, 3, 1, 2};
  const int iodes[] = {7, 5, 7, 6, 9};
  for (int i = 0; i < 5; ++i) {
    eph &e = s.nav.eph[i];
    e.sat = sats[i];
    e.iode = iodes[i];
    e.ttr.time = 1000 + 10 * (i % 2);
    e.toe.time = 2000;
  }
  s.nav.n = 5;
  uniqnav(&s.nav);
  ASSERT_EQ(s.nav.n, 4);
  EXPECT_EQ(s.nav.nmax, 4);
  // Sorted by transmission time, then toe, then satellite.
  EXPECT_EQ(s.nav.eph[0].sat, 2);
  EXPECT_EQ(s.nav.eph[1].sat, 3);
  EXPECT_EQ(s.nav.eph[2].sat, 1);
  EXPECT_EQ(s.nav.eph[3].sat, 1);
  freenav(&s.nav, NVXLIB_FREENAV_EPH);
  EXPECT_EQ(s.nav.eph, nullptr);
  EXPECT_EQ(s.nav.nmax, 0);
}

// The list is emptied and its records stay the caller's: a caller that then releases the data
// itself frees it once (a counting allocator sees one release per allocation).
TEST(NavFile, FreeobsEmptiesTheListAndLeavesTheDataToTheCaller) {
  static int allocs, frees;
  allocs = frees = 0;
  const nvxlib_allocator saved = *nvxlib_get_allocator();
  static nvxlib_allocator real;
  real = saved;
  nvxlib_allocator counting = saved;
  counting.malloc = [](uint64_t n) { ++allocs; return real.malloc(n); };
  counting.calloc = [](uint64_t n, uint64_t s) { ++allocs; return real.calloc(n, s); };
  counting.free = [](void *p) { if (p) ++frees; real.free(p); };
  nvxlib_replace_allocator(&counting);
  obs list{};
  ASSERT_EQ(nvxlib_malloc_obs(&list, 5), 0);
  obsd *data = list.data;
  ASSERT_NE(data, nullptr);
  nvxlib_freeobs(&list);
  EXPECT_EQ(list.n, 0);
  EXPECT_EQ(list.nmax, 0);
  EXPECT_EQ(list.data, data);
  EXPECT_EQ(frees, 0);
  nvxlib_get_allocator()->free(list.data);
  nvxlib_replace_allocator(&saved);
  EXPECT_EQ(frees, allocs);
  nvxlib_freeobs(nullptr);
}

}  // namespace
