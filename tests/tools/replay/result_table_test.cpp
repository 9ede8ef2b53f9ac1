// The decoded-result table: its line format and the checker's measures, against values worked
// out by hand.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "tools/replay/result_check.hpp"
#include "tools/replay/result_table.h"

namespace {

namespace rp = orbilink::replay;

TEST(ResultTable, LineFormatAndParse) {
  const orbilink_result_row row = {2021, 391089.2, 4, 53.280471228, -9.057820923, 67.8, 17, 1.5};
  char buf[128];
  const int n = orbilink_result_format(&row, buf, sizeof buf);
  EXPECT_STREQ(buf, "2021 391089.200 4 53.280471228 -9.057820923 67.8000 17 1.500\n");
  EXPECT_EQ(n, static_cast<int>(strlen(buf)));
  char small[10];
  EXPECT_EQ(orbilink_result_format(&row, small, sizeof small), -1);
  orbilink_result_row back{};
  ASSERT_EQ(orbilink_result_parse(buf, &back), 0);
  EXPECT_EQ(back.week, 2021);
  EXPECT_DOUBLE_EQ(back.seconds, 391089.2);
  EXPECT_EQ(back.status, 4);
  EXPECT_DOUBLE_EQ(back.lat_deg, 53.280471228);
  EXPECT_DOUBLE_EQ(back.lon_deg, -9.057820923);
  EXPECT_DOUBLE_EQ(back.height, 67.8);
  EXPECT_EQ(back.satellites, 17);
  EXPECT_DOUBLE_EQ(back.age, 1.5);
  EXPECT_EQ(orbilink_result_parse("2021 1.000 7 0.000000000 0.000000000 0.0000 0 0.000\r\n", &back), 0);
  EXPECT_EQ(back.status, 7);
  for (const char *bad : {"", "2021 1.0 7 0 0 0 0", "2021 1.0 7 0 0 0 0 0 9", "2021  1.0 7 0 0 0 0 0",
                          " 2021 1.0 7 0 0 0 0 0", "2021 1.0 x 0 0 0 0 0", "2021 1.0 7 0 0 nan 0 0",
                          "2021 1.0 7.5 0 0 0 0 0", "2021,1.0,7,0,0,0,0,0"})
    EXPECT_EQ(orbilink_result_parse(bad, &back), -1) << '"' << bad << '"';
}

TEST(ResultTable, CheckerCountsAndMeasuresAgainstAKnownPosition) {
  // Rows 1 m north (1 m over 6378137 m of the meridian is about 8.98e-6 deg at this latitude:
  // worked out with the meridian radius M = a(1-e2)/(1-e2 sin^2 lat)^1.5), 2 m up, and one
  // 3 m east, around 53.28 N 9.06 W; a status-7 row, a malformed line and a time going back.
  const double lat = 53.280471228, lon = -9.057820923, h = 67.80;
  const double a = 6378137.0, e2 = 0.0066943799901413165, s = sin(lat * M_PI / 180.0);
  const double m = a * (1 - e2) / pow(1 - e2 * s * s, 1.5);
  const double n = a / sqrt(1 - e2 * s * s);
  const double dlat = 1.0 / m * 180.0 / M_PI;
  const double dlon = 3.0 / (n * cos(lat * M_PI / 180.0)) * 180.0 / M_PI;
  char text[1024];
  snprintf(text, sizeof text,
           "2021 100.000 7 0.000000000 0.000000000 0.0000 0 0.000\n"
           "2021 101.000 4 %.9f %.9f %.4f 12 1.000\n"
           "2021 102.000 4 %.9f %.9f %.4f 12 1.000\n"
           "garbage\n"
           "2021 101.500 5 %.9f %.9f %.4f 12 1.000\n"
           "2021 103.000 1 %.9f %.9f %.4f 12 0.000\n",
           lat + dlat, lon, h + 2.0, lat, lon + dlon, h, lat, lon, h, lat + 1.0, lon, h);
  const rp::ResultTable t = rp::parse_result_table(text);
  ASSERT_EQ(t.rows.size(), 5u);
  ASSERT_EQ(t.malformed.size(), 1u);
  EXPECT_EQ(t.malformed[0], 4u);
  rp::ResultCheckOptions o;
  o.statuses = (1u << 4) | (1u << 5);
  o.lat_deg = lat;
  o.lon_deg = lon;
  o.height = h;
  const rp::ResultCheck c = rp::check_results(t, o);
  EXPECT_EQ(c.rows, 5u);
  EXPECT_EQ(c.malformed, 1u);
  EXPECT_EQ(c.time_reversals, 1u);
  EXPECT_EQ(c.by_status[7], 1u);
  EXPECT_EQ(c.by_status[4], 2u);
  EXPECT_EQ(c.by_status[5], 1u);
  EXPECT_EQ(c.by_status[1], 1u);
  ASSERT_EQ(c.compared, 3u);
  // Horizontal errors 1, 3, 0 m; vertical 2, 0, 0 m.
  EXPECT_NEAR(c.h_rms, sqrt((1.0 + 9.0) / 3.0), 1e-3);
  EXPECT_NEAR(c.v_rms, sqrt(4.0 / 3.0), 1e-3);
  EXPECT_NEAR(c.h_max, 3.0, 1e-3);
  EXPECT_NEAR(c.h95, 3.0, 1e-3);
  EXPECT_NEAR(c.v95, 2.0, 1e-3);
  EXPECT_DOUBLE_EQ(c.first, 2021 * 604800.0 + 100.0);
  EXPECT_DOUBLE_EQ(c.last, 2021 * 604800.0 + 103.0);
  // A time window keeps only the rows inside it.
  o.from = 2021 * 604800.0 + 101.8;
  o.to = 2021 * 604800.0 + 110.0;
  EXPECT_EQ(rp::check_results(t, o).compared, 1u);
  bool readable = true;
  EXPECT_TRUE(rp::read_result_table(testing::TempDir() + "/absent.txt", &readable).rows.empty());
  EXPECT_FALSE(readable);
}

TEST(ResultTable, RecordsWithoutATimeStandOutsideTheTimeOrder) {
  // The start records and keep-alives carry week 0 between timed rows: no reversal; a timed
  // row earlier than the timed row before it is one.
  const rp::ResultTable t = rp::parse_result_table(
      "0 0.000 7 0.000000000 0.000000000 0.0000 0 0.000\n"
      "2021 100.000 1 35.0 139.0 40.0 9 0.000\n"
      "0 0.000 0 0.000000000 0.000000000 0.0000 0 0.000\n"
      "2021 101.000 1 35.0 139.0 40.0 9 0.000\n"
      "2021 100.500 1 35.0 139.0 40.0 9 0.000\n");
  ASSERT_EQ(t.rows.size(), 5u);
  EXPECT_EQ(rp::check_results(t, rp::ResultCheckOptions{}).time_reversals, 1u);
}

}  // namespace
