// INS line decoder: every type's line formats, scaling, status maps, averaging and rate marks.
// Positions and covariance rotations are checked against the textbook ellipsoid formulas
// written out here.
#include "server/insline/insline.h"

#include "base/platform/platform.h"
#include "tests/tracking_allocator.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Tests compare this count with a value taken earlier, not with zero. It is a plain int, so the
// decoders using it have to stay on one thread.
int g_live = 0;  // blocks allocated and not yet freed through the decoder's functions
void *test_alloc(uint64_t n) {
  ++g_live;
  return malloc(n);
}
void test_free(void *p) {
  --g_live;
  free(p);
}

// Owns one decoder for the length of a scope and checks on the way out that the release succeeds.
// The type must be one that creation accepts, because d is used without a null check. The rates
// are set after creation and before the first line. A copy would release the same decoder twice.
struct Decoder {
  nvxlib_decode_ins *d;
  explicit Decoder(uint32_t type, int avg = 0, int mark1 = 0, int mark2 = 0) {
    d = nvxlib_create_decode_ins(type, test_alloc, test_free);
    d->avg_rate = avg;
    d->mark_rate1 = mark1;
    d->mark_rate2 = mark2;
  }
  ~Decoder() { EXPECT_EQ(nvxlib_release_decode_ins(d), 0); }
  // A length of -1 stands for a NUL-terminated line. Binary records and unterminated buffers go to
  // d->parse directly with their real length.
  int parse(const std::string &line) { return d->parse(d, line.c_str(), -1); }
  // The output block is untyped, so the accessor has to match the last return value: 1 for imu, 2
  // for odo, 3 for gnss. The reference points into the decoder's own block; use or copy it before
  // the next parse.
  const ins_imud &imu() const { return *static_cast<const ins_imud *>(d->out); }
  const ins_odod &odo() const { return *static_cast<const ins_odod *>(d->out); }
  const navsol &gnss() const { return *static_cast<const navsol *>(d->out); }
};

constexpr double kD2R = M_PI / 180.0;
// Start of GPS time in Unix seconds, with no leap seconds applied. Week 2200 starts at 315964800 +
// 2200 * 604800 = 1646524800.
constexpr int64_t kGpst0 = 315964800;
int64_t week_start(int w) { return kGpst0 + 604800LL * w; }

// WGS 84 geodetic to ECEF, written out.
void ecef(double lat, double lon, double h, double *r) {
  const double a = 6378137.0, e2 = 0.0066943799901413165;
  // N is the distance from the surface to the polar axis along the ellipsoid normal. Only the z
  // component takes the factor 1 - e2, because the normal does not pass through the earth's
  // centre. Angles are in radians, lengths in metres.
  const double N = a / sqrt(1.0 - e2 * sin(lat) * sin(lat));
  r[0] = (N + h) * cos(lat) * cos(lon);
  r[1] = (N + h) * cos(lat) * sin(lon);
  r[2] = (N * (1.0 - e2) + h) * sin(lat);
}
// Rows east, north, up of the local frame as ECEF unit vectors.
void enu_rows(double lat, double lon, double R[3][3]) {
  const double e[3] = {-sin(lon), cos(lon), 0};
  const double n[3] = {-sin(lat) * cos(lon), -sin(lat) * sin(lon), cos(lat)};
  const double u[3] = {cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat)};
  for (int i = 0; i < 3; ++i) {
    R[0][i] = e[i];
    R[1][i] = n[i];
    R[2][i] = u[i];
  }
}
// ECEF variances of a diagonal local (east, north, up) covariance.
void ecef_var(double lat, double lon, const double *d, double *out) {
  // Computes only the diagonal of R^T D R; the covariances between axes are dropped. At latitude 0
  // and longitude 0, east is y, north is z and up is x, so {0.04, 0.09, 0.16} becomes {0.16, 0.04,
  // 0.09}.
  double R[3][3];
  enu_rows(lat, lon, R);
  for (int i = 0; i < 3; ++i) out[i] = R[0][i] * R[0][i] * d[0] + R[1][i] * R[1][i] * d[1] + R[2][i] * R[2][i] * d[2];
}

std::string join(const std::vector<double> &v) {
  std::string s;
  char buf[64];
  for (size_t i = 0; i < v.size(); ++i) {
    // Ten significant digits keep the largest test value, 345600500, exact. No comma leads or
    // trails, so callers put the line's tag and its comma in front.
    snprintf(buf, sizeof(buf), "%s%.10g", i ? "," : "", v[i]);
    s += buf;
  }
  return s;
}

TEST(InsLine, CreationClearsAndUnknownTypesGiveNothing) {
  // Type 12 can be created and released, but the sentence that type 8 decodes gives 0 here.
  Decoder dec(12);
  EXPECT_EQ(dec.d->out_size, 232);
  const auto *out = static_cast<const uint8_t *>(dec.d->out);
  for (int i = 0; i < 232; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(dec.parse("$GTIMU,2200,345600.0,0,0,0,0,0,1"), 0);
  EXPECT_EQ(nvxlib_create_decode_ins(8, nullptr, test_free), nullptr);
  EXPECT_EQ(nvxlib_release_decode_ins(nullptr), -1);
}

TEST(InsLine, ReleaseFreesEverything) {
  const int before = g_live;
  {
    // At rate 100 the two lines fall in different 10 ms slots, so the averaging storage is in use
    // when the scope ends. The count is compared only after both scopes have closed, since the
    // release happens in the destructor.
    Decoder dec(8, 100);
    dec.parse("$GTIMU,2200,345600.000,0,0,0,0,0,1");
    dec.parse("$GTIMU,2200,345600.010,0,0,0,0,0,1");
  }
  {
    Decoder never(8);  // never averaged: no vectors, no first copy
  }
  EXPECT_EQ(g_live, before);
}

TEST(InsLine, Type8Sentence) {
  // A first mark rate of 5 makes a 200 ms grid: the sample at .005 is off it and gets flags 0, the
  // one at .2 is on it and gets 1.
  Decoder dec(8, 0, 5);
  ASSERT_EQ(dec.parse("$GTIMU,2200,345600.005,0.1,0.2,0.3,0.01,0.02,1.0"), 1);
  const ins_imud &s = dec.imu();
  EXPECT_EQ(dec.d->kind, 1u);
  EXPECT_EQ(s.valid, 1);
  EXPECT_EQ(s.time.time, week_start(2200) + 345600);
  EXPECT_NEAR(s.time.sec, 0.005, 1e-9);
  EXPECT_EQ(s.gyro[0], 0.1);
  EXPECT_EQ(s.gyro[2], 0.3);
  EXPECT_EQ(s.acc[1], 0.02);
  EXPECT_EQ(s.acc[2], 1.0);
  EXPECT_EQ(s.flags, 0);
  EXPECT_EQ(dec.d->week, 2200);
  EXPECT_DOUBLE_EQ(dec.d->tow, 345600.005);
  ASSERT_EQ(dec.parse("$GTIMU,2200,345600.2,0.1,0.2,0.3,0.01,0.02,1.0"), 1);
  EXPECT_EQ(dec.imu().flags, 1);
  // The week is rounded to the nearest whole number: 2200.4 gives 2200 and 2200.5 gives 2201.
  ASSERT_EQ(dec.parse("$GTIMU,2200.4,1.0,0,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2200) + 1);
  ASSERT_EQ(dec.parse("$GTIMU,2200.5,1.0,0,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2201) + 1);
  EXPECT_EQ(dec.parse("$GTIMU,1,2"), 0);  // below the minimum length
  EXPECT_EQ(dec.parse("$GPGGA,123519,4807.038,N"), 0);
  // The kind left by the last accepted line does not survive a refused one.
  EXPECT_EQ(dec.d->kind, 0u);
}

TEST(InsLine, AveragingOntoTheOutputGrid) {
  Decoder dec(8, 100);
  const double fr[5] = {0.000, 0.005, 0.010, 0.015, 0.020};
  // Rate 100 gives 10 ms slots, and a sample is delivered when its slot differs from the previous
  // one. Here .005 is still in slot 0 and is held, .010 opens slot 1, .015 is held again and .020
  // opens slot 2. The sample that opens a slot belongs to the mean delivered with it.
  const int expect[5] = {1, 0, 1, 0, 1};
  std::vector<ins_imud> out;
  for (int i = 0; i < 5; ++i) {
    char line[128];
    snprintf(line, sizeof(line), "$GTIMU,2200,%.3f,%d,0,0,0,0,%d", 100 + fr[i], i + 1, 10 * (i + 1));
    ASSERT_EQ(dec.parse(line), expect[i]) << i;
    // The sample is copied, because imu() refers to a block that later lines overwrite.
    if (expect[i]) out.push_back(dec.imu());
  }
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].gyro[0], 1.0);  // the first sample as it is
  EXPECT_EQ(out[0].time.sec, 0.0);
  // The mean of .000, .005 and .010: the first sample, delivered as it is, counts again here.
  EXPECT_EQ(out[1].gyro[0], (1.0 + 2.0 + 3.0) / 3.0);
  EXPECT_EQ(out[1].acc[2], (10.0 + 20.0 + 30.0) / 3.0);
  // The time is that of the sample that completed the mean, not the mean of the times, which would
  // be .005.
  EXPECT_NEAR(out[1].time.sec, 0.010, 1e-12);
  EXPECT_EQ(out[2].gyro[0], 4.5);  // .015 and .020
  EXPECT_NEAR(out[2].time.sec, 0.020, 1e-12);
}

// Slots are compared within the second only: the same millisecond slot one second later counts
// as the same slot, so that sample is held back and joins the next slot's mean.
TEST(InsLine, AveragingComparesSlotsWithinTheSecond) {
  Decoder dec(8, 10);
  ASSERT_EQ(dec.parse("$GTIMU,2200,100.000,1,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.parse("$GTIMU,2200,101.000,3,0,0,0,0,1"), 0);
  ASSERT_EQ(dec.parse("$GTIMU,2200,101.100,5,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2200) + 101);
  EXPECT_NEAR(dec.imu().time.sec, 0.1, 1e-12);
  EXPECT_EQ(dec.imu().gyro[0], (1.0 + 3.0 + 5.0) / 3.0);
}

TEST(InsLine, RateMarks) {
  // The marks are separate bits: 5 Hz sets bit 1 every 200 ms, 10 Hz sets bit 2 every 100 ms. So
  // .200 gives 3, .100 gives 2 and .210 gives 0. With averaging off, a time earlier than the last
  // one is still delivered.
  Decoder dec(8, 0, 5, 10);
  ASSERT_EQ(dec.parse("$GTIMU,2200,100.200,0,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().flags, 3);
  ASSERT_EQ(dec.parse("$GTIMU,2200,100.100,0,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().flags, 2);
  ASSERT_EQ(dec.parse("$GTIMU,2200,100.210,0,0,0,0,0,1"), 1);
  EXPECT_EQ(dec.imu().flags, 0);
  // A rate of 5000 would ask for slots of 0.2 ms. On the 1 ms grid the samples fall in
  // milliseconds 200 and 201, so the second one is delivered as well.
  Decoder fast(8, 5000, 2000);  // rates beyond 1 kHz use a 1 ms grid
  EXPECT_EQ(fast.parse("$GTIMU,2200,100.2003,0,0,0,0,0,1"), 1);
  EXPECT_EQ(fast.parse("$GTIMU,2200,100.2013,0,0,0,0,0,1"), 1);
}

TEST(InsLine, Type0LinesAndEmptyFields) {
  Decoder dec(0);
  const double lat = 31.2, lon = 121.5, h = 12.0;
  std::vector<double> v(31, 0.0);
  v[0] = 345600.5; v[1] = 2200; v[2] = lat; v[3] = lon; v[4] = h;
  v[5] = 1; v[6] = 2; v[7] = 3; v[8] = 0.04; v[9] = 0.09; v[10] = 0.16;
  // The satellite count arrives as 17.9 and is cut to 17, not rounded. Heading 90 and its
  // deviation 2 are in degrees and come out in radians.
  v[11] = 0.1; v[12] = 0.2; v[13] = 0.3; v[16] = 7; v[19] = 1.5; v[23] = 17.9; v[29] = 90; v[30] = 2;
  ASSERT_EQ(dec.parse("GNSS," + join(v)), 3);
  const navsol &g = dec.gnss();
  EXPECT_EQ(dec.d->kind, 3u);
  EXPECT_EQ(dec.d->week, 2200);
  EXPECT_EQ(g.time.time, week_start(2200) + 345600);
  EXPECT_EQ(g.time.sec, 0.5);
  double r[3], var[3];
  ecef(lat * kD2R, lon * kD2R, h, r);
  const double d[3] = {0.04, 0.09, 0.16};
  ecef_var(lat * kD2R, lon * kD2R, d, var);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(g.pos[i], r[i], 1e-6);
    EXPECT_NEAR(g.std_pos[i], var[i], 1e-12);  // variances, no root taken
  }
  EXPECT_EQ(g.vel[2], 3.0);
  EXPECT_EQ(g.stat, 2);  // 7 -> DGPS
  EXPECT_DOUBLE_EQ(g.att[2], M_PI / 2);
  EXPECT_DOUBLE_EQ(g.std_att[2], 2 * kD2R);
  EXPECT_EQ(g.aux, 1.5);
  EXPECT_EQ(g.ns, 17);

  // This line carries no week. It takes week 2200 from the GNSS line before it, so the order of
  // the two matters.
  ASSERT_EQ(dec.parse("IMU,345600.25,0.1,0.2,0.3,0.01,0.02,0.98,0,2,0"), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2200) + 345600);
  EXPECT_EQ(dec.imu().flags, 1);
  EXPECT_EQ(dec.imu().acc[2], 0.98);
  EXPECT_EQ(dec.parse("IMU,-1,0.1,0.2,0.3,0.01,0.02,0.98"), 0);
  // An empty field is skipped: every later value moves one place to the left.
  ASSERT_EQ(dec.parse("IMU,345600.25,,0.2,0.3,0.01,0.02,0.98,0,0,0"), 1);
  EXPECT_EQ(dec.imu().gyro[0], 0.2);
  EXPECT_EQ(dec.imu().gyro[1], 0.3);
  EXPECT_EQ(dec.imu().gyro[2], 0.01);
  EXPECT_EQ(dec.imu().acc[1], 0.98);
  EXPECT_EQ(dec.imu().acc[2], 0.0);

  // Wheel speeds are in km/h and the result in m/s. The pair 36 and 36 counts as one speed of 36,
  // giving 10, where a sum would give 20. The single 72 in the third place is not halved and gives
  // 20.
  ASSERT_EQ(dec.parse("ODO,345600.5,0,0,36,36,0,0,0"), 2);
  EXPECT_DOUBLE_EQ(dec.odo().speed, 10.0);
  ASSERT_EQ(dec.parse("ODO,345600.5,0,72,0,0,0,0,0"), 2);
  EXPECT_DOUBLE_EQ(dec.odo().speed, 20.0);
  EXPECT_EQ(dec.d->kind, 2u);
}

TEST(InsLine, Type1CountsValues) {
  Decoder dec(1);
  std::vector<double> v(20, 0.0);
  v[0] = 2201; v[1] = 1000.0; v[2] = 30; v[3] = 120; v[4] = 50;
  v[5] = 1.0; v[6] = 0; v[7] = 0;  // east 1 m/s
  v[8] = 0.3; v[9] = 0.4; v[10] = 0.5; v[16] = 4; v[17] = 45; v[18] = 0; v[19] = 1;
  ASSERT_EQ(dec.parse("GNSS," + join(v)), 3);
  const navsol &g = dec.gnss();
  double R[3][3];
  enu_rows(30 * kD2R, 120 * kD2R, R);
  // Type 1 velocities are local and are rotated to ECEF, so 1 m/s due east equals the east row. In
  // type 0 the velocity passes through unrotated.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.vel[i], R[0][i], 1e-12);
  double var[3];
  const double d[3] = {0.09, 0.16, 0.25};
  ecef_var(30 * kD2R, 120 * kD2R, d, var);
  // This format yields standard deviations: 0.3, 0.4 and 0.5 are squared, rotated as variances and
  // rooted again. Type 0 leaves variances in the same field.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.std_pos[i], sqrt(var[i]), 1e-12);
  EXPECT_EQ(g.stat, 4);
  EXPECT_DOUBLE_EQ(g.std_att[2], 0.17453292519943298);  // 10 degrees when no heading deviation
  // No field of this line holds 100; the decoder supplies the number itself.
  EXPECT_EQ(g.ns, 100);
  EXPECT_EQ(g.aux, 1.0);
  // Type 1 accepts exactly 20 values: 21 are refused here and 19 below. Its IMU lines take 8 or 11
  // values, and 10 are refused.
  v.push_back(0);
  EXPECT_EQ(dec.parse("GNSS," + join(v)), 0);
  v.resize(19);
  EXPECT_EQ(dec.parse("GNSS," + join(v)), 0);
  ASSERT_EQ(dec.parse("IMU,1000.5,1,2,3,4,5,6,1"), 1);  // 8 values, week of the GNSS line
  EXPECT_EQ(dec.imu().time.time, week_start(2201) + 1000);
  EXPECT_EQ(dec.imu().flags, 1);
  ASSERT_EQ(dec.parse("IMU,1000.5,1,2,3,4,5,6,0,1,0,0"), 1);  // 11 values: flag #8
  EXPECT_EQ(dec.imu().flags, 1);
  EXPECT_EQ(dec.parse("IMU,1000.5,1,2,3,4,5,6,0,1"), 0);
}

TEST(InsLine, RawImuScaleFactors) {
  struct Case {
    uint32_t type;
    double A, G, r;
  } cases[] = {{2, 655360.0, 160849.543863, 100}, {3, 4176757608.3575935, 1023999999.9999999, 125}};
  for (const Case &c : cases) {
    Decoder dec(c.type);
    const std::string shortlog =
        "#RAWIMUA,COM1,0,68.5,FINESTEERING,2200,345600.000,00000000,0000,0;"
        "2200,345600.01,00000077,43495,-1234,-655360,100,-200,300*a1b2c3d4";
    ASSERT_EQ(dec.parse(shortlog), 1) << c.type;
    const ins_imud &s = dec.imu();
    // Factors from raw counts to output units; dividing by 9.80665 puts the acceleration in g. For
    // type 2, ka is 100 / 9.80665 / 655360, about 1.556e-5, so 1234 counts give about 0.0192.
    const double ka = c.r / 9.80665 / c.A, kg = c.r / c.G;
    EXPECT_EQ(s.time.time, week_start(2200) + 345600);
    // The three raw values are reordered and two change sign: the output is minus the second, plus
    // the third, minus the first. Accelerations 43495, -1234, -655360 thus become 1234, -655360,
    // -43495 before scaling, and the gyro values follow the same pattern.
    EXPECT_NEAR(s.acc[0], 1234 * ka, 1e-15);
    EXPECT_NEAR(s.acc[1], -655360 * ka, 1e-12);
    EXPECT_NEAR(s.acc[2], -43495 * ka, 1e-12);
    EXPECT_NEAR(s.gyro[0], 200 * kg, 1e-15);
    EXPECT_NEAR(s.gyro[1], 300 * kg, 1e-15);
    EXPECT_NEAR(s.gyro[2], -100 * kg, 1e-15);

    std::string ext = "%RAWIMUSXA,2200,345600.000;";
    // The header has 27 characters; spaces pad it so that the data begin at offset 33. The header
    // says week 2200 and the data say 2201, so the time check below shows that the data's week and
    // seconds are used.
    ext.resize(33, ' ');
    ext += "0,13,2201,100.5,0,1000,2000,3000,10,20,30*ffffffff";
    ASSERT_EQ(dec.parse(ext), 1);
    EXPECT_EQ(dec.imu().time.time, week_start(2201) + 100);
    EXPECT_NEAR(dec.imu().acc[0], -2000 * ka, 1e-15);
    EXPECT_NEAR(dec.imu().gyro[2], -10 * kg, 1e-15);
    // Long enough to be a log, so it is the absence of a semicolon that gets it refused.
    EXPECT_EQ(dec.parse("#RAWIMUA,COM1,0,68.5,FINESTEERING,2200,345600.000,00000000,0000,0 no semicolon here"), 0);
    EXPECT_EQ(dec.parse("#RAWIMUA,2200,1;1,2"), 0);  // too short
  }
}

TEST(InsLine, Types4And5) {
  Decoder four(4);
  std::vector<double> v(31, 0.0);
  v[0] = 10; v[1] = 2300; v[2] = 1; v[3] = 2; v[16] = 4;
  ASSERT_EQ(four.parse("GNSS," + join(v)), 3);
  EXPECT_EQ(four.d->week, 0);  // the type-4 week is kept apart from the decoder's
  ASSERT_EQ(four.parse("IMU,20.5,1,2,3,4,5,6,0,1,0.7"), 1);
  EXPECT_EQ(four.imu().time.time, week_start(2300) + 20);
  EXPECT_EQ(four.imu().aux, 0.7);

  Decoder five(5);
  // Type 5 carries the week as its last value and rounds IMU times to 10 ms: 100.004 becomes
  // 100.00 and 100.0051 becomes 100.01.
  ASSERT_EQ(five.parse("IMU,100.004,1,2,3,4,5,6,0,2,0,0,2250"), 1);
  EXPECT_EQ(five.imu().time.time, week_start(2250) + 100);
  EXPECT_NEAR(five.imu().time.sec, 0.0, 1e-9);
  ASSERT_EQ(five.parse("IMU,100.0051,1,2,3,4,5,6,0,2,0,0,2250"), 1);
  EXPECT_NEAR(five.imu().time.sec, 0.01, 1e-9);
  std::vector<double> g(17, 0.0);
  g[0] = 5; g[1] = 2251; g[2] = 0.5; g[3] = 2.0; g[4] = 10; g[8] = 1; g[9] = 1; g[10] = 1; g[14] = 11; g[15] = 9;
  ASSERT_EQ(five.parse("GNSS," + join(g)), 3);
  EXPECT_EQ(five.gnss().stat, 4);
  EXPECT_EQ(five.gnss().ns, 9);
  // Three equal deviations of 1 stay 1 on every axis under any rotation, so the sum is 3 whatever
  // the position.
  EXPECT_NEAR(five.gnss().std_pos[0] + five.gnss().std_pos[1] + five.gnss().std_pos[2], 3.0, 1e-12);
  // A zero in the third value clears both the status and the satellite count, although 11 and 9
  // are still in the line.
  g[2] = 0;
  ASSERT_EQ(five.parse("GNSS," + join(g)), 3);
  EXPECT_EQ(five.gnss().stat, 0);
  EXPECT_EQ(five.gnss().ns, 0);
}

TEST(InsLine, Type6Dumps) {
  Decoder dec(6);
  ASSERT_EQ(dec.parse("**nvxins-gnsssol2navsol:2200,100.5,9,-2.8e6,4.6e6,3.3e6,0.1,0.2,0.3,1,2,3,4,5,6,1.2,15"), 3);
  EXPECT_EQ(dec.gnss().stat, 5);
  EXPECT_EQ(dec.gnss().pos[1], 4.6e6);
  EXPECT_EQ(dec.gnss().std_vel[2], 6.0);
  EXPECT_EQ(dec.gnss().ns, 15);
  // Only the first coordinate is zero, yet the whole solution counts as empty: status 4 becomes 0
  // and the deviations are cleared.
  ASSERT_EQ(dec.parse("**nvxins-gnsssol2navsol:2200,100.5,4,0,4.6e6,3.3e6,0,0,0,1,2,3,4,5,6,1.2,15"), 3);
  EXPECT_EQ(dec.gnss().stat, 0);
  EXPECT_EQ(dec.gnss().std_pos[0], 0.0);
  // With week 0 the seconds stay whole in time.sec instead of being split. Accelerations come
  // before gyro values in this dump, the reverse of type 8, and a last value of 2 becomes flag 1.
  ASSERT_EQ(dec.parse("**nvxins-imud:0,55.5,9,9,0.1,0.2,0.3,1,2,3,2"), 1);
  EXPECT_EQ(dec.imu().time.time, 0);  // no week
  EXPECT_EQ(dec.imu().time.sec, 55.5);
  EXPECT_EQ(dec.imu().acc[0], 0.1);
  EXPECT_EQ(dec.imu().gyro[2], 3.0);
  EXPECT_EQ(dec.imu().flags, 1);
}

TEST(InsLine, Type7TaggedRecords) {
  Decoder dec(7);
  std::vector<double> v(26, 0.0);
  // The value 257 selects a GNSS record, 258 an IMU record, and 300 below is refused. GNSS time is
  // in milliseconds: 345600500 is 345600.5 s.
  v[1] = 257; v[2] = 2200; v[3] = 345600500; v[6] = 40; v[7] = -75; v[8] = 100; v[9] = -30;
  v[10] = 0; v[11] = 2; v[12] = 0; v[13] = 0.5; v[14] = 0.5; v[15] = 1; v[19] = 50; v[21] = 22; v[25] = 0.9;
  ASSERT_EQ(dec.parse("aa,cc,V,M," + join(v)), 3);
  const navsol &g = dec.gnss();
  EXPECT_EQ(g.time.time, week_start(2200) + 345600);
  EXPECT_NEAR(g.time.sec, 0.5, 1e-9);
  EXPECT_EQ(g.stat, 4);
  double r[3], R[3][3];
  // The height is the sum of two fields: 100 + (-30) = 70.
  ecef(40 * kD2R, -75 * kD2R, 70, r);
  enu_rows(40 * kD2R, -75 * kD2R, R);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(g.pos[i], r[i], 1e-6);
    EXPECT_NEAR(g.vel[i], 2 * R[1][i], 1e-12);  // north 2 m/s
  }
  double var[3];
  const double d[3] = {0.25, 0.25, 1};
  ecef_var(40 * kD2R, -75 * kD2R, d, var);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.std_pos[i], sqrt(var[i]), 1e-12);
  EXPECT_EQ(g.ns, 22);
  EXPECT_EQ(g.aux, 0.9);
  ASSERT_EQ(dec.parse("aa,cc,V,M,0,258,0,0,0,0,2200,12.5,1,2,3,4,5,6,0.3"), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2200) + 12);
  EXPECT_EQ(dec.imu().gyro[0], 1.0);
  EXPECT_EQ(dec.imu().acc[2], 6.0);
  EXPECT_EQ(dec.imu().aux, 0.3);
  EXPECT_EQ(dec.parse("aa,cc,V,M,0,300,0,0,0,0,2200,12.5"), 0);
}

TEST(InsLine, Type9RecordFileLines) {
  Decoder dec(9);
  std::vector<double> v(24);
  // Values are set to their index plus a half, so a result tells which field it came from:
  // std_att[2] = 19.5 is field 19. The time, validity, status and satellite fields are then
  // overwritten with usable numbers.
  for (int i = 0; i < 24; ++i) v[i] = i + 0.5;
  v[0] = 2200; v[1] = 10.25; v[20] = 1; v[21] = 4; v[23] = 12;
  ASSERT_EQ(dec.parse("NAVSOL," + join(v)), 3);
  EXPECT_EQ(dec.gnss().time.time, week_start(2200) + 10);
  EXPECT_EQ(dec.gnss().pos[0], 2.5);
  EXPECT_EQ(dec.gnss().std_att[2], 19.5);
  EXPECT_EQ(dec.gnss().valid, 1);
  EXPECT_EQ(dec.gnss().stat, 4);
  EXPECT_EQ(dec.gnss().aux, 22.5);
  EXPECT_EQ(dec.gnss().ns, 12);
  ASSERT_EQ(dec.parse("IMU,2200,11,0.1,0.2,0.3,1,2,3,2"), 1);
  EXPECT_EQ(dec.imu().acc[0], 0.1);
  EXPECT_EQ(dec.imu().gyro[2], 3.0);
  // Type 9 passes the flags through unchanged, while type 6 turns a 2 into 1.
  EXPECT_EQ(dec.imu().flags, 2);
  ASSERT_EQ(dec.parse("ODO,2200,12,3.5"), 2);
  EXPECT_EQ(dec.odo().speed, 3.5);
  EXPECT_EQ(dec.odo().time.time, week_start(2200) + 12);
}

TEST(InsLine, Type10Odometer) {
  Decoder dec(10);
  ASSERT_EQ(dec.parse("$GTODO,2200,100.5,4.25*3A"), 2);
  EXPECT_EQ(dec.odo().speed, 4.25);
  EXPECT_EQ(dec.odo().time.time, week_start(2200) + 100);
  EXPECT_EQ(dec.d->week, 2200);
  // Type 10 reads the IMU sentence of type 8 as well as its own odometer sentence.
  ASSERT_EQ(dec.parse("$GTIMU,2200,100.5,1,2,3,4,5,6"), 1);
  EXPECT_EQ(dec.imu().acc[2], 6.0);
}

// Builds a packed record: one byte of kind, two of week with the low byte first, four of
// milliseconds, then floats. Week 2200 is 0x0898, stored as 98 08. The numbers start at odd
// offsets 3 and 7, hence memcpy. Six floats make 31 bytes, one makes 11.
std::vector<char> binary(uint8_t kind, int week, int32_t ms, std::vector<float> f) {
  std::vector<char> b(1 + 2 + 4 + 4 * f.size());
  b[0] = static_cast<char>(kind);
  b[1] = static_cast<char>(week & 0xff);
  b[2] = static_cast<char>(week >> 8);
  memcpy(&b[3], &ms, 4);
  memcpy(&b[7], f.data(), 4 * f.size());
  return b;
}

TEST(InsLine, Type11BinaryRecords) {
  Decoder dec(11);
  auto imu = binary(1, 2200, 345600250, {0.5f, 0.25f, -1, 0.125f, 0, 1});
  ASSERT_EQ(imu.size(), 31u);
  ASSERT_EQ(dec.d->parse(dec.d, imu.data(), 31), 1);
  EXPECT_EQ(dec.imu().time.time, week_start(2200) + 345600);
  EXPECT_NEAR(dec.imu().time.sec, 0.25, 1e-9);
  EXPECT_EQ(dec.imu().gyro[0], 0.5);
  EXPECT_EQ(dec.imu().acc[2], 1.0);
  EXPECT_EQ(dec.d->kind, 1u);
  EXPECT_EQ(dec.d->parse(dec.d, imu.data(), 30), 0);  // short input refused
  // Binary data has no terminating NUL, so the length of -1 that text lines use is refused.
  EXPECT_EQ(dec.d->parse(dec.d, imu.data(), -1), 0);
  auto odo = binary(2, 2500, 1000, {2.5f});
  ASSERT_EQ(odo.size(), 11u);
  ASSERT_EQ(dec.d->parse(dec.d, odo.data(), 11), 2);
  EXPECT_EQ(dec.odo().speed, 2.5);
  // Both weeks lie just outside the accepted range; 2500, decoded above, is still inside it.
  for (int week : {1999, 2501}) {
    auto b = binary(2, week, 1000, {2.5f});
    EXPECT_EQ(dec.d->parse(dec.d, b.data(), 11), 0) << week;
  }
  auto neg = binary(2, 2200, -1, {2.5f});
  EXPECT_EQ(dec.d->parse(dec.d, neg.data(), 11), 0);
  auto bad = binary(3, 2200, 1, {2.5f});
  EXPECT_EQ(dec.d->parse(dec.d, bad.data(), 11), 0);
}

TEST(InsLine, LongAndOddLinesAreRefusedSafely) {
  Decoder dec(0);
  // This line has 1106 characters and is refused for its length; the 1000-character line below is
  // accepted.
  std::string longline = "IMU,1," + std::string(1100, '1');
  EXPECT_EQ(dec.parse(longline), 0);
  std::string big = "IMU,";
  for (int i = 0; i < 100; ++i) big += "1e400,nan,inf,0x10,";
  // The cut leaves about 200 values, far beyond 64. The first, 1e400, is the time and the second,
  // nan, is gyro[0]; both read as 0, so the line still counts as a sample.
  big.resize(1000);
  EXPECT_EQ(dec.parse(big), 1);  // non-finite tokens read 0, values beyond 64 ignored
  EXPECT_EQ(dec.imu().gyro[0], 0.0);
  // A bounded buffer without a terminating NUL is read only within its length.
  const char raw[20] = {'O', 'D', 'O', ',', '1', ',', '0', ',', '7', '2', ',', '0', ',', '0', ',', '0', ',', '0', ',', '0'};
  EXPECT_EQ(dec.d->parse(dec.d, raw, 20), 2);
  EXPECT_DOUBLE_EQ(dec.odo().speed, 20.0);
}

}  // namespace

namespace {

// Once the averaging vectors have grown to a slot's worth of samples, lines allocate nothing.
TEST(InsLine, SteadyStateAllocatesNothing) {
  // Two counts are watched: the table sees requests to the library's own allocator, g_live the
  // blocks taken through the functions given to the decoder.
  tracking_allocator::Table<> ins(&nvxlib__allocator_ins);
  {
    Decoder dec(8, 100, 5, 5);
    char line[128];
    auto feed = [&](int from, int to) {
      for (int i = from; i < to; ++i) {
        snprintf(line, sizeof(line), "$GTIMU,2200,%.3f,0.1,0.2,0.3,0.01,0.02,1.0", 100 + 0.005 * i);
        dec.parse(line);
      }
    };
    feed(0, 20);
    const int warm = g_live;
    ins.reset_counts();
    feed(20, 2000);
    EXPECT_EQ(ins.requests(), 0);
    EXPECT_EQ(g_live, warm);
  }
}

}  // namespace
