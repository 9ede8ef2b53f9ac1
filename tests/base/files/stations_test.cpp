// Reference positions and BLQ ocean-loading blocks.
#include "base/files/stations.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>

namespace {

// Feeds small text files to the position and ocean-loading readers and compares the parsed
// numbers. write_temp puts the text in the test directory and returns the path even if the file
// could not be opened, so such a failure shows only in the later checks. Each test removes its own
// file at the end.
std::string write_temp(const char *name, const char *text) {
  const std::string path = ::testing::TempDir() + name;
  FILE *fp = fopen(path.c_str(), "w");
  if (fp != nullptr) {
    fputs(text, fp);
    fclose(fp);
  }
  return path;
}

TEST(Stations, ReferencePositionByNamePrefix) {
  const std::string path = write_temp("orbilink_pos.txt",
                                      "% lat lon height name\n"
                                      "# comment 1 2 3 XXXX\n"
                                      " 35.0 139.0 50.0 TSK2\n"
                                      "-33.5 151.25 10.5 SYDN\n");
  double pos[3] = {9, 9, 9};
  // "SYD" selects the SYDN line. Latitude and longitude come back in radians, the height as
  // written.
  nvxlib_readpos(path.c_str(), "SYD", pos);
  EXPECT_DOUBLE_EQ(pos[0], -33.5 * M_PI / 180.0);
  EXPECT_DOUBLE_EQ(pos[1], 151.25 * M_PI / 180.0);
  EXPECT_DOUBLE_EQ(pos[2], 10.5);
  nvxlib_readpos(path.c_str(), "XXXX", pos);  // only on a comment line
  // A name that is not found sets the position to zero, whereas a file that cannot be opened, as
  // below, leaves the array as it was.
  EXPECT_EQ(pos[0], 0.0);
  EXPECT_EQ(pos[2], 0.0);
  double kept[3] = {1, 2, 3};
  nvxlib_readpos("/nonexistent/pos.txt", "SYDN", kept);
  EXPECT_EQ(kept[0], 1.0);
  EXPECT_EQ(kept[2], 3.0);
  remove(path.c_str());
}

TEST(Stations, BlqBlockOfStationCaseInsensitive) {
  const std::string path = write_temp(
      "orbilink_ocean.blq",
      "$$ Ocean loading displacement\n"
      "$$\n"
      "  ONSA\n"
      "$$ Complete CSR4\n"
      "$$ ONSA,                 lon/lat:   11.9264   57.3958    0.00\n"
      "  .00344 .00121 .00078 .00034 .00136 .00046 .00159 .00093 .00049 .00031 .00030\n"
      "  .00092 .00025 .00021 .00006 .00045 .00022 .00057 .00023 .00004 .00002 .00001\n"
      "  .00074 .00043 .00014 .00011 .00052 .00016 .00024 .00014 .00002 .00001 .00001\n"
      "   -5.4  -38.0  -92.7  -36.3 -106.6 -124.3   -2.3 -106.6    4.0    2.6    1.4\n"
      "   88.5   65.6  120.0   79.0  -43.4  -88.2   11.3  -86.2   14.4    7.2    3.6\n"
      "  109.9   98.3  111.5   89.1   -1.6  -34.4   23.4   38.0   13.2    4.8    1.4\n"
      "  SHORT\n"
      "  .001 .002\n");
  double odisp[66] = {};
  // Only the first word of the station name counts, and its case does not matter.
  ASSERT_EQ(readblq(path.c_str(), "onsa extra words", odisp), 1);
  EXPECT_DOUBLE_EQ(odisp[0 + 6 * 0], 0.00344);   // up amplitude, first constituent
  EXPECT_DOUBLE_EQ(odisp[1 + 6 * 10], 0.00001);  // west amplitude, last constituent
  EXPECT_DOUBLE_EQ(odisp[3 + 6 * 0], -5.4);      // up phase
  // Element i + 6 * j is file row i of constituent j: 5 + 6 * 7 is the eighth number of the sixth
  // row.
  EXPECT_DOUBLE_EQ(odisp[5 + 6 * 7], 38.0);      // south phase, eighth constituent
  // The SHORT block holds one row of two values, so it is incomplete and not accepted.
  EXPECT_EQ(readblq(path.c_str(), "SHORT", odisp), 0);
  EXPECT_EQ(readblq(path.c_str(), "NONE", odisp), 0);
  EXPECT_EQ(readblq("/nonexistent/x.blq", "ONSA", odisp), 0);
  remove(path.c_str());
}

}  // namespace
