// The decoded-result table: its line format and the checker's measures, against values worked
// out by hand.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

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

// Offsets north and east in degrees at a latitude, from the meridian and prime-vertical radii of
// WGS 84 (M = a(1-e2)/(1-e2 sin^2 lat)^1.5, N = a/(1-e2 sin^2 lat)^0.5).
struct Degrees {
  double per_m_north, per_m_east;
  explicit Degrees(double lat_deg) {
    const double a = 6378137.0, e2 = 0.0066943799901413165, s = sin(lat_deg * M_PI / 180.0);
    per_m_north = 180.0 / M_PI / (a * (1 - e2) / pow(1 - e2 * s * s, 1.5));
    per_m_east = 180.0 / M_PI / (a / sqrt(1 - e2 * s * s) * cos(lat_deg * M_PI / 180.0));
  }
};

// The age column (the ninth) is read where it is given; fixed rows on corrections older than the
// limit, or without an age, leave the truth as seconds without a receiver position, and the
// distance figures are then over the fresh fixed seconds only.
TEST(ResultTable, FixedRowsOnOldCorrectionsLeaveTheTruth) {
  const double lat = 53.2826755, lon = -8.982169167;
  const Degrees d(lat);
  char gga[512];
  snprintf(gga, sizeof gga,
           "120000.00,%.9f,%.9f,32.0,55.9,4,12,0.6,1.0\n"
           "120001.00,%.9f,%.9f,32.0,55.9,4,12,0.6,5.0\n"
           "120002.00,%.9f,%.9f,32.0,55.9,4,12,0.6,9.0\n"
           "120003.00,%.9f,%.9f,32.0,55.9,4,12,0.6,\n"
           "120004.00,%.9f,%.9f,32.0,55.9,5,12,0.6,30.0\n",
           lat, lon, lat, lon, lat + 0.2 * d.per_m_north, lon, lat, lon, lat, lon);
  std::vector<rp::GgaSolution> sol = rp::parse_gga_solution(gga);
  ASSERT_EQ(sol.size(), 5u);
  const double ages[5] = {1.0, 5.0, 9.0, -1.0, 30.0};
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(sol[i].age, ages[i]) << i;
  // Ours fixed at every second on the receiver's positions: the 0.2 m at 12:00:02 is its drift.
  const rp::ResultTable t = rp::parse_result_table(
      "2022 216018.000 4 53.2826755 -8.982169167 87.9 12 1.000\n"
      "2022 216019.000 4 53.2826755 -8.982169167 87.9 12 1.000\n"
      "2022 216020.000 4 53.2826755 -8.982169167 87.9 12 1.000\n"
      "2022 216021.000 4 53.2826755 -8.982169167 87.9 12 1.000\n"
      "2022 216022.000 4 53.2826755 -8.982169167 87.9 12 1.000\n");
  rp::GgaTruthOptions o;
  o.year = 2018, o.month = 10, o.day = 9;
  o.statuses = 1u << 4;
  EXPECT_EQ(rp::check_against_gga(t, sol, o).at_fixed[4].over_10cm, 1u);
  rp::drop_stale_fixed(sol, 5.0);
  const int quality[5] = {4, 4, 0, 0, 5};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(sol[i].quality, quality[i]) << i;
  const rp::GgaTruthCheck c = rp::check_against_gga(t, sol, o);
  EXPECT_EQ(c.at_fixed[4].rows, 2u);
  EXPECT_EQ(c.at_fixed[4].over_5cm, 0u);
  EXPECT_EQ(c.cross[4][0], 2u);
  EXPECT_EQ(c.cross[4][5], 1u);
}

TEST(ResultTable, RowsAgainstTheReceiversSolutionOfTheSameSecond) {
  // 2018-10-09 is the Tuesday of GPS week 2022; GPS is 18 s ahead of UTC then, so UTC 12:00:00
  // is GPS second of week 2 * 86400 + 43200 + 18 = 216018.
  const double lat = 53.2826755, lon = -8.982169167, msl = 32.0, sep = 55.9, h = msl + sep;
  const Degrees d(lat);
  char gga[1024];
  snprintf(gga, sizeof gga,
           "# a receiver's solution\n"
           "utc_hhmmss,lat_deg,lon_deg,alt_msl_m,geoid_sep_m,quality,nsat,hdop,age_s\n"
           "120000.00,%.9f,%.9f,%.1f,%.1f,4,12,0.6,1\n"
           "120001.00,%.9f,%.9f,%.1f,%.1f,4,12,0.6,1\n"
           "120002.00,%.9f,%.9f,%.1f,%.1f,5,12,0.6,1\n"
           "120003.00,%.9f,%.9f,%.1f,%.1f,4,12,0.6,1\n"
           "120004.00,%.9f,%.9f,%.1f,%.1f,1,12,0.6,\n"
           "120005.00,%.9f,%.9f,%.1f,%.1f,4,12,0.6,1\n"
           "not,a,row\n",
           lat, lon, msl, sep, lat, lon, msl, sep, lat + 2 * d.per_m_north, lon, msl, sep, lat, lon, msl, sep, lat,
           lon, msl, sep, lat, lon, msl, sep);
  const std::vector<rp::GgaSolution> sol = rp::parse_gga_solution(gga);
  ASSERT_EQ(sol.size(), 6u);
  EXPECT_DOUBLE_EQ(sol[1].utc_sod, 43201.0);
  EXPECT_DOUBLE_EQ(sol[1].height, h);
  EXPECT_EQ(sol[2].quality, 5);
  // Ours: fixed 3 cm east, fixed 8 cm north and 0.3 m up, fixed at the float second 1.5 m from
  // the receiver's float position, fixed 0.25 m east, float 4 m north at the fixed second, a row
  // 10 s after the table's end, and a start record without a time.
  char res[1024];
  snprintf(res, sizeof res,
           "0 0.000 7 0.000000000 0.000000000 0.0000 0 0.000\n"
           "2022 216018.000 4 %.9f %.9f %.4f 12 1.000\n"
           "2022 216019.000 4 %.9f %.9f %.4f 12 1.000\n"
           "2022 216020.000 4 %.9f %.9f %.4f 12 1.000\n"
           "2022 216021.000 4 %.9f %.9f %.4f 12 1.000\n"
           "2022 216022.000 2 %.9f %.9f %.4f 12 1.000\n"
           "2022 216023.000 5 %.9f %.9f %.4f 12 1.000\n"
           "2022 216033.000 5 %.9f %.9f %.4f 12 1.000\n",
           lat, lon + 0.03 * d.per_m_east, h, lat + 0.08 * d.per_m_north, lon, h + 0.3,
           lat + 0.5 * d.per_m_north, lon, h, lat, lon + 0.25 * d.per_m_east, h, lat, lon, h,
           lat + 4 * d.per_m_north, lon, h, lat, lon, h);
  const rp::ResultTable t = rp::parse_result_table(res);
  rp::GgaTruthOptions o;
  o.statuses = 1u << 4;
  for (int dated : {0, 1}) {
    if (dated) o.year = 2018, o.month = 10, o.day = 9;
    std::vector<double> h;
    const rp::GgaTruthCheck c = rp::check_against_gga(t, sol, o, &h);
    // Per row, the distance to the receiver's fixed position of its second: none for the start
    // record, the fixed row at the float second, the dgps row at the single second and the row
    // past the table.
    ASSERT_EQ(h.size(), t.rows.size());
    const double want[8] = {NAN, 0.03, 0.08, NAN, 0.25, NAN, 4.0, NAN};
    for (size_t i = 0; i < 8; ++i) {
      if (std::isnan(want[i])) EXPECT_TRUE(std::isnan(h[i])) << "row " << i;
      else EXPECT_NEAR(h[i], want[i], 1e-4) << "row " << i;
    }
    EXPECT_EQ(c.timed, 7u);
    EXPECT_EQ(c.unmatched, 1u);
    EXPECT_EQ(c.cross[4][4], 3u);
    EXPECT_EQ(c.cross[4][5], 1u);
    EXPECT_EQ(c.cross[2][1], 1u);
    EXPECT_EQ(c.cross[5][4], 1u);
    const rp::DistanceFigures &f = c.at_fixed[4];
    ASSERT_EQ(f.rows, 3u);
    EXPECT_EQ(f.over_5cm, 2u);
    EXPECT_EQ(f.over_10cm, 1u);
    EXPECT_NEAR(f.h_rms, sqrt((0.03 * 0.03 + 0.08 * 0.08 + 0.25 * 0.25) / 3), 1e-4);
    EXPECT_NEAR(f.h50, 0.08, 1e-4);
    EXPECT_NEAR(f.h_max, 0.25, 1e-4);
    EXPECT_NEAR(f.v_max, 0.3, 1e-4);
    EXPECT_EQ(c.chosen.rows, 3u);
    EXPECT_NEAR(c.chosen.h95, 0.25, 1e-4);
    ASSERT_EQ(c.fixed_at_float.rows, 1u);
    EXPECT_NEAR(c.fixed_at_float.h_max, 1.5, 1e-4);
    ASSERT_EQ(c.unfixed_at_fixed.rows, 1u);
    EXPECT_NEAR(c.unfixed_at_fixed.h_rms, 4.0, 1e-4);
    EXPECT_DOUBLE_EQ(c.first_fix, 0.0);
    EXPECT_DOUBLE_EQ(c.receiver_first_fix, 0.0);
  }
  // Another date matches nothing; the mean of the fixed rows is their position.
  o.day = 10;
  EXPECT_EQ(rp::check_against_gga(t, sol, o).unmatched, 7u);
  double llh[3];
  ASSERT_TRUE(rp::gga_quality_mean(sol, 4, llh));
  EXPECT_DOUBLE_EQ(llh[0], lat);
  EXPECT_DOUBLE_EQ(llh[2], h);
  EXPECT_FALSE(rp::gga_quality_mean(sol, 2, llh));
}

TEST(ResultTable, ReceiverSolutionAcrossMidnight) {
  // A table from 23:59:59 on 2018-10-09 to 00:00:00 the next day: GPS week 2022 seconds
  // 2 * 86400 + 86399 + 18 = 259217 and 259218.
  const rp::ResultTable t = rp::parse_result_table(
      "2022 259217.000 4 53.0 -9.0 50.0 9 1.000\n"
      "2022 259218.000 4 53.0 -9.0 50.0 9 1.000\n");
  const std::vector<rp::GgaSolution> sol =
      rp::parse_gga_solution("235959.00,53.0,-9.0,0.0,50.0,5,9,1,1\n000000.00,53.0,-9.0,0.0,50.0,4,9,1,1\n");
  rp::GgaTruthOptions o;
  o.year = 2018, o.month = 10, o.day = 9;
  const rp::GgaTruthCheck c = rp::check_against_gga(t, sol, o);
  EXPECT_EQ(c.unmatched, 0u);
  EXPECT_EQ(c.cross[4][5], 1u);
  EXPECT_EQ(c.cross[4][4], 1u);
  EXPECT_NEAR(c.at_fixed[4].h_max, 0.0, 1e-6);
}

// A damaged solution table or result table: solution lines whose time field is no time of day
// are no rows, and result rows whose week or seconds no GPS time has count as untimed; the
// good rows are matched as before (the second arithmetic overflowed on such lines).
TEST(ResultTable, DamagedTimesAreNoRows) {
  const rp::ResultTable t = rp::parse_result_table(
      "2022 259217.000 4 53.0 -9.0 50.0 9 1.000\n"
      "2022 1e300 4 53.0 -9.0 50.0 9 1.000\n"
      "2022 -5.000 4 53.0 -9.0 50.0 9 1.000\n"
      "2147483647 259217.000 4 53.0 -9.0 50.0 9 1.000\n");
  ASSERT_EQ(t.rows.size(), 4u);
  const std::vector<rp::GgaSolution> sol = rp::parse_gga_solution(
      "235959.00,53.0,-9.0,0.0,50.0,4,9,1,1\n"
      "1e300,53.0,-9.0,0.0,50.0,4,9,1,1\n"
      "99999999,53.0,-9.0,0.0,50.0,4,9,1,1\n"
      "nan,53.0,-9.0,0.0,50.0,4,9,1,1\n");
  ASSERT_EQ(sol.size(), 1u);
  EXPECT_DOUBLE_EQ(sol[0].utc_sod, 86399.0);
  for (int dated : {0, 1}) {
    rp::GgaTruthOptions o;
    if (dated) o.year = 2018, o.month = 10, o.day = 9;
    const rp::GgaTruthCheck c = rp::check_against_gga(t, sol, o);
    EXPECT_EQ(c.timed, 1u);
    EXPECT_EQ(c.unmatched, 0u);
    EXPECT_EQ(c.cross[4][4], 1u);
  }
}

}  // namespace
