// Antenna phase-centre files: an ANTEX excerpt (satellite and receiver antennas, frequency
// selection, short NOAZI rows) and an NGS calibration record, and the search by type and time.
#include "base/files/antenna.h"
#include "base/records/satellite.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

const std::string kAtx = std::string(ORBILINK_TEST_DATA_DIR) + "/files/antenna_excerpt.atx";

nvxlib_time at(double y, double m, double d) {
  const double ep[6] = {y, m, d, 0, 0, 0};
  return epoch2time(ep);
}

class Antex : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(readpcv(kAtx.c_str(), &set), 1); }
  void TearDown() override { nvxlib_free_pcvset(&set); }
  pcvset set{};
};

TEST_F(Antex, SatelliteAntennaOffsetsAndVariations) {
  ASSERT_EQ(set.n, 4);
  const pcv &p = set.pcv[0];
  EXPECT_STREQ(p.type, "BLOCK IIF");
  EXPECT_STREQ(p.code, "G01");
  EXPECT_EQ(p.sat, satid2no("G01"));
  // Satellite offsets are body-frame x, y, z in the file's order (mm -> m).
  EXPECT_DOUBLE_EQ(p.off[0][0], 0.394);
  EXPECT_DOUBLE_EQ(p.off[0][1], 0.0);
  EXPECT_DOUBLE_EQ(p.off[0][2], 1.5);
  EXPECT_DOUBLE_EQ(p.off[1][2], 1.5);
  // 18 zenith values (0..17 deg): the last one repeats into the 19th slot.
  EXPECT_DOUBLE_EQ(p.var[0][0], -0.0008);
  EXPECT_DOUBLE_EQ(p.var[0][17], 0.0012);
  EXPECT_DOUBLE_EQ(p.var[0][18], 0.0012);
  EXPECT_DOUBLE_EQ(timediff(p.ts, at(2011, 7, 16)), 0.0);
  EXPECT_NEAR(timediff(p.te, at(2020, 1, 1)), -1e-7, 1e-9);
}

TEST_F(Antex, ReceiverAntennaFrequenciesAndShortRows) {
  const pcv &r = set.pcv[2];
  EXPECT_STREQ(r.type, "TRM59800.00     SCIS");
  EXPECT_EQ(r.sat, 0);
  // Receiver offsets are stored east, north, up.
  EXPECT_DOUBLE_EQ(r.off[0][0], 0.00037);
  EXPECT_DOUBLE_EQ(r.off[0][1], 0.00109);
  EXPECT_DOUBLE_EQ(r.off[0][2], 0.08942);
  EXPECT_DOUBLE_EQ(r.var[0][18], 0.00481);  // the azimuth row after NOAZI is not read
  // A NOAZI row of 10 values repeats the tenth in 11..19.
  EXPECT_DOUBLE_EQ(r.var[1][9], -0.00152);
  for (int i = 10; i < 19; ++i) EXPECT_DOUBLE_EQ(r.var[1][i], -0.00152) << i;
  // Frequency number 5 (E05) is index 2; number 8 selects nothing and its lines are ignored.
  EXPECT_DOUBLE_EQ(r.off[2][0], 0.00052);
  EXPECT_DOUBLE_EQ(r.off[2][2], 0.12002);
  EXPECT_DOUBLE_EQ(r.var[2][0], 0.001);
  for (int f = 3; f < 5; ++f) EXPECT_DOUBLE_EQ(r.off[f][2], 0.0);
}

TEST_F(Antex, SearchByTimeAndType) {
  EXPECT_EQ(searchpcv(1, nullptr, at(2015, 1, 1), &set), &set.pcv[0]);
  EXPECT_EQ(searchpcv(1, nullptr, at(2021, 1, 1), &set), &set.pcv[1]);
  EXPECT_EQ(searchpcv(1, nullptr, at(2005, 1, 1), &set), nullptr);
  EXPECT_EQ(searchpcv(2, nullptr, at(2015, 1, 1), &set), nullptr);
  // Both words found beats "begins with the antenna word".
  EXPECT_EQ(searchpcv(0, "TRM59800.00 NONE", {}, &set), &set.pcv[3]);
  EXPECT_EQ(searchpcv(0, "TRM59800.00     SCIS", {}, &set), &set.pcv[2]);
  EXPECT_EQ(searchpcv(0, "TRM59800.00 OTHER", {}, &set), &set.pcv[2]);
  EXPECT_EQ(searchpcv(0, "LEIAR25", {}, &set), nullptr);
  EXPECT_EQ(searchpcv(0, "", {}, &set), nullptr);
}

TEST(AntennaFiles, NgsRecordAndMissingFile) {
  const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_" + "orbilink_ngs.ant";
  FILE *fp = fopen(path.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  fputs("AOAD/M_T        NONE   NGS (  4) 03/02/18\n"
        "      1.1      -0.3     91.0\n"
        "    0.0   -0.1   -0.2   -0.3   -0.4   -0.5   -0.6   -0.7   -0.8   -0.9\n"
        "   -1.0   -1.1   -1.2   -1.3   -1.4   -1.5   -1.6   -1.7    0.0\n"
        "      0.2       1.0    120.0\n"
        "    0.0    0.1    0.2    0.3    0.4    0.5    0.6    0.7    0.8    0.9\n"
        "    1.0    1.1    1.2    1.3    1.4    1.5    1.6    1.7    0.0\n",
        fp);
  fclose(fp);
  pcvset set{};
  ASSERT_EQ(readpcv(path.c_str(), &set), 1);
  ASSERT_EQ(set.n, 1);
  const pcv &p = set.pcv[0];
  EXPECT_EQ(std::string(p.type).rfind("AOAD/M_T        NONE", 0), 0u);
  EXPECT_DOUBLE_EQ(p.off[0][0], -0.0003);  // east
  EXPECT_DOUBLE_EQ(p.off[0][1], 0.0011);   // north
  EXPECT_DOUBLE_EQ(p.off[1][2], 0.12);
  EXPECT_DOUBLE_EQ(p.var[0][9], -0.0009);
  EXPECT_DOUBLE_EQ(p.var[0][17], -0.0017);
  EXPECT_DOUBLE_EQ(p.var[1][10], 0.001);
  nvxlib_free_pcvset(&set);
  remove(path.c_str());
  EXPECT_EQ(readpcv("/nonexistent/none.atx", &set), 0);
  EXPECT_EQ(set.n, 0);
}

}  // namespace
