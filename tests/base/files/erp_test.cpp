// IGS ERP rows and their interpolation; the time argument is GPS time, the rows are UTC MJD.
#include "base/files/erp.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>

namespace {

constexpr double kArcsec = M_PI / 180.0 / 3600.0;

// GPS time of a UTC MJD (GPS - UTC = 13 s in 2000).
nvxlib_time gps_of_mjd(double mjd) {
  const double ep[6] = {2000, 1, 1, 12, 0, 13};
  return timeadd(epoch2time(ep), (mjd - 51544.5) * 86400.0);
}

TEST(Erp, ReadsRowsAndInterpolates) {
  erp set{};
  ASSERT_EQ(readerp((std::string(ORBILINK_TEST_DATA_DIR) + "/files/erp_excerpt.erp").c_str(), &set), 1);
  ASSERT_EQ(set.n, 3);
  EXPECT_DOUBLE_EQ(set.data[0].mjd, 51544.5);
  EXPECT_DOUBLE_EQ(set.data[0].xp, 0.043 * kArcsec);
  EXPECT_DOUBLE_EQ(set.data[0].ut1_utc, 0.3554);
  EXPECT_DOUBLE_EQ(set.data[0].lod, 0.001);
  EXPECT_DOUBLE_EQ(set.data[1].xpr, 120e-6 * kArcsec);
  EXPECT_DOUBLE_EQ(set.data[1].ypr, -180e-6 * kArcsec);

  double v[4];
  // Exactly at J2000 (MJD 51544.5): the first row.
  ASSERT_EQ(geterp(&set, gps_of_mjd(51544.5), v), 1);
  EXPECT_NEAR(v[0], 0.043 * kArcsec, 1e-15);
  EXPECT_NEAR(v[2], 0.3554, 1e-9);
  // A quarter day into the first interval: 3/4 of the first row plus 1/4 of the second.
  ASSERT_EQ(geterp(&set, gps_of_mjd(51544.75), v), 1);
  EXPECT_NEAR(v[0], (0.75 * 0.043 + 0.25 * 0.044) * kArcsec, 1e-14);
  EXPECT_NEAR(v[1], (0.75 * 0.377 + 0.25 * 0.376) * kArcsec, 1e-14);
  EXPECT_NEAR(v[2], 0.75 * 0.3554 + 0.25 * 0.3544, 1e-9);
  EXPECT_NEAR(v[3], 0.75 * 0.0010 + 0.25 * 0.0012, 1e-12);
  // A day before the first row: extrapolated with its rates and LOD.
  ASSERT_EQ(geterp(&set, gps_of_mjd(51543.5), v), 1);
  EXPECT_NEAR(v[0], (0.043 - 100e-6) * kArcsec, 1e-14);
  EXPECT_NEAR(v[2], 0.3554 + 0.001, 1e-9);
  // Half a day after the last row.
  ASSERT_EQ(geterp(&set, gps_of_mjd(51547.0), v), 1);
  EXPECT_NEAR(v[1], (0.3752 - 0.5 * 160e-6) * kArcsec, 1e-14);
  EXPECT_NEAR(v[2], 0.3532 - 0.5 * 0.0008, 1e-9);
  nvxlib_free_erp(&set);

  EXPECT_EQ(geterp(&set, gps_of_mjd(51544.5), v), 0);
  EXPECT_EQ(readerp("/nonexistent/x.erp", &set), 0);
}

}  // namespace
