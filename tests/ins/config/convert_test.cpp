/*
 * Converts sparse user records with nvxlib_inscfg_convert and compares the result with unit
 * factors, rotations and sums worked out here. Types 1 and 2 are both user records, and type 2
 * also has its axes changed from east-north-up to north-east-down. For a lever arm the order
 * matters: the axes change first, then the arm is rotated by the converted install_imu2car angles.
 * Most tests that set a lever arm also set lever_imu2car_std[0], which keeps lever_imu2car from
 * being derived. Other source types and targets must leave the record untouched.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config_test_util.h"
#include "ins/config/inscfg.h"

namespace {

using orbilink_test::InsLog;

// A user record with every unit-carrying field zero, so each case sets only what it tests.
inscfg user(int type) {
  inscfg c;
  // Clearing the raw bytes covers any padding as well, which matters because the last test
  // compares whole records with memcmp.
  memset(&c, 0, sizeof c);
  c.cfg_type = type;
  return c;
}

// Tolerance of a single-precision result: half an ulp of the value and of its rounded factor.
double single(double truth) { return std::fabs(truth) * 1.2e-7; }

void set3(double *v, double a, double b, double c) {
  v[0] = a;
  v[1] = b;
  v[2] = c;
}

TEST(InsConvert, UnitFactorsFollowTheirDefinitions) {
  const double deg = M_PI / 180, g = 9.80665;  // standard gravity
  inscfg c = user(1);
  c.gyo_bias[0] = 1;        // deg/s
  c.acc_bias[0] = 1;        // mg
  c.gyo_stability[0] = 1;   // deg/h
  c.acc_stability[0] = 1;   // ug
  c.gyo_arw[0] = 1;         // deg/sqrt(h)
  c.gyo_gbias[0] = 1;       // (deg/s)/g
  c.acc_orthogonal[5] = 1;  // deg
  c.method_zau_std = 1;     // deg
  c.gyo_sf[0] = 0.5f;       // percent
  c.gyo_sf_std[0] = 10;     // percent
  c.odo_sf[0] = 2;
  c.odo_sf[1] = 2;  // channels 1-3 stay in user units
  c.odo_sf_std[0] = 50;
  c.install_imu[1] = 1;  // deg, f64
  c.method_zvu_std = 0.05f;  // stays
  nvxlib_inscfg_convert(&c, 0);
  EXPECT_EQ(c.cfg_type, 0);
  // The exact comparison pins the rounded single-precision result, and the next line ties that
  // number to pi/180.
  EXPECT_EQ(c.gyo_bias[0], 0.017453292f);
  EXPECT_NEAR(c.gyo_bias[0], deg, single(deg));
  EXPECT_EQ(c.acc_bias[0], 0.00980665f);
  EXPECT_NEAR(c.acc_bias[0], g / 1000, single(g / 1000));
  EXPECT_NEAR(c.gyo_stability[0], deg / 3600, single(deg / 3600));
  EXPECT_NEAR(c.acc_stability[0], g * 1e-6, single(g * 1e-6));
  // A square root of an hour is 60 square roots of a second, so this divides by 60 where the
  // per-hour rate above divides by 3600.
  EXPECT_NEAR(c.gyo_arw[0], deg / 60, single(deg / 60));
  EXPECT_NEAR(c.gyo_gbias[0], deg / g, single(deg / g));
  EXPECT_NEAR(c.acc_orthogonal[5], deg, single(deg));
  EXPECT_NEAR(c.method_zau_std, deg, single(deg));
  // A percentage becomes a factor around one: 1 + 0.5/100 = 1.005, and an axis left at 0 becomes
  // exactly 1. The standard deviation is only divided by 100, so 10 gives 0.1.
  EXPECT_EQ(c.gyo_sf[0], 1.005f);
  EXPECT_EQ(c.gyo_sf[1], 1.0f);
  EXPECT_FLOAT_EQ(c.gyo_sf_std[0], 0.1f);
  EXPECT_FLOAT_EQ(c.odo_sf[0], 1.02f);
  EXPECT_EQ(c.odo_sf[1], 2.0f);
  EXPECT_FLOAT_EQ(c.odo_sf_std[0], 0.5f);
  // This field is a double, so it is held to a far tighter tolerance than the single-precision
  // fields above.
  EXPECT_NEAR(c.install_imu[1], deg, 1e-15);
  EXPECT_EQ(c.method_zvu_std, 0.05f);
  EXPECT_EQ(c.acc_aux[0], 0.0f);  // left at 0 before the check
}

TEST(InsConvert, EastNorthUpLeverArmsBecomeNorthEastDown) {
  inscfg c = user(2);
  set3(c.lever_imu2gnss, 1, 2, 3);
  c.lever_imu2car_std[0] = 1;  // keeps lever_imu2car as given
  c.gyo_shift[0] = 1;
  c.gyo_shift[1] = 2;
  c.gyo_shift[2] = 3;
  c.est_gyo_bias[0] = 1;
  nvxlib_inscfg_convert(&c, 0);
  EXPECT_EQ(c.cfg_type, 0);
  EXPECT_EQ(c.lever_imu2gnss[0], 2);
  EXPECT_EQ(c.lever_imu2gnss[1], 1);
  EXPECT_EQ(c.lever_imu2gnss[2], -3);
  // The shift triple takes the same swap and sign change as the lever arm, so (1, 2, 3) becomes
  // (2, 1, -3).
  EXPECT_EQ(c.gyo_shift[0], 2);
  EXPECT_EQ(c.gyo_shift[1], 1);
  EXPECT_EQ(c.gyo_shift[2], -3);
  // A flag moves with its axis but has no sign to flip: the one set for east at index 0 ends up at
  // index 1.
  EXPECT_EQ(c.est_gyo_bias[0], 0);
  EXPECT_EQ(c.est_gyo_bias[1], 1);

  // Yaw 90 deg east-north-up is -90 north-east-down: the arm (2, 1, -3) turns to (-1, 2, -3).
  c = user(2);
  set3(c.lever_imu2gnss, 1, 2, 3);
  set3(c.install_imu2car, 0, 0, 90);
  c.lever_imu2car_std[0] = 1;
  nvxlib_inscfg_convert(&c, 0);
  EXPECT_NEAR(c.install_imu2car[2], -M_PI / 2, 1e-14);
  // Undoing a yaw of -90 deg turns the arm by +90 deg in the horizontal plane: the new x is -1
  // (minus the old y), the new y is 2 (the old x), and z stays.
  EXPECT_NEAR(c.lever_imu2gnss[0], -1, 1e-12);
  EXPECT_NEAR(c.lever_imu2gnss[1], 2, 1e-12);
  EXPECT_NEAR(c.lever_imu2gnss[2], -3, 1e-12);
}

// The arm in the IMU body frame, independently: v_body = (Rz Ry Rx)^T v from elementary rotations.
void body_from_vehicle(const double rpy[3], const double v[3], double out[3]) {
  // Each lambda writes y while it still reads x, so input and output must be different arrays.
  // That is why the chain below goes through a and b.
  auto rx = [](double a, const double *x, double *y) {
    y[0] = x[0];
    y[1] = cos(a) * x[1] - sin(a) * x[2];
    y[2] = sin(a) * x[1] + cos(a) * x[2];
  };
  auto ry = [](double a, const double *x, double *y) {
    y[0] = cos(a) * x[0] + sin(a) * x[2];
    y[1] = x[1];
    y[2] = -sin(a) * x[0] + cos(a) * x[2];
  };
  auto rz = [](double a, const double *x, double *y) {
    y[0] = cos(a) * x[0] - sin(a) * x[1];
    y[1] = sin(a) * x[0] + cos(a) * x[1];
    y[2] = x[2];
  };
  double a[3], b[3];
  rz(-rpy[2], v, a);  // the transpose undoes the rotations in reverse order
  ry(-rpy[1], a, b);
  rx(-rpy[0], b, out);
}

TEST(InsConvert, LeverArmsAreRotatedIntoTheImuBodyFrame) {
  inscfg c = user(1);
  set3(c.lever_imu2gnss, 1, 0, 0);
  set3(c.install_imu2car, 0, 0, 90);
  c.lever_imu2car_std[0] = 1;
  nvxlib_inscfg_convert(&c, 0);
  // With a yaw of 90 deg the body x axis points along the vehicle's y axis, so an arm along the
  // vehicle's x axis lies on the negative body y axis.
  EXPECT_NEAR(c.lever_imu2gnss[0], 0, 1e-12);
  EXPECT_NEAR(c.lever_imu2gnss[1], -1, 1e-12);
  EXPECT_NEAR(c.lever_imu2gnss[2], 0, 1e-12);

  // Three different non-zero angles make the result depend on the order of the rotations, which
  // the single yaw above cannot show.
  const double rpy_deg[3] = {10, -20, 135}, lever[3] = {0.3, -1.2, 2.5};
  c = user(1);
  for (int i = 0; i < 3; ++i) {
    c.install_imu2car[i] = rpy_deg[i];
    c.lever_gnss2car[i] = lever[i];
  }
  c.lever_imu2car_std[0] = 1;
  nvxlib_inscfg_convert(&c, 0);
  double rpy[3], want[3];
  for (int i = 0; i < 3; ++i) rpy[i] = rpy_deg[i] * M_PI / 180;
  body_from_vehicle(rpy, lever, want);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c.lever_gnss2car[i], want[i], 1e-12) << i;
}

TEST(InsConvert, DerivedPriors) {
  inscfg c = user(1);
  set3(c.lever_gnss2car, 1, 0, 0);
  set3(c.lever_imu2gnss, 0, 1, 0);
  c.lever_gnss2car_std[0] = 0.5f;
  c.lever_imu2gnss_std[0] = 0.25f;
  c.gyo_repeat[1] = 1;  // deg/s, becomes the bias std
  c.acc_repeat[2] = 2;  // mg
  c.acc_bias_std[0] = 3;
  c.install_imu2car_std[0] = 1;
  c.install_imu_std[0] = 2;
  nvxlib_inscfg_convert(&c, 0);
  // lever_imu2car_std was left at zero, so the arm is derived as the sum of the other two: (0, 1,
  // 0) + (1, 0, 0) = (1, 1, 0). The install angles are zero, so no rotation enters.
  EXPECT_EQ(c.lever_imu2car[0], 1);
  EXPECT_EQ(c.lever_imu2car[1], 1);
  EXPECT_EQ(c.lever_imu2car[2], 0);
  // The deviations add linearly, 0.5 + 0.25 = 0.75; a root sum of squares would give about 0.56.
  EXPECT_EQ(c.lever_imu2car_std[0], 0.75f);
  EXPECT_EQ(c.gyo_bias_std[1], c.gyo_repeat[1]);
  // The fill works per axis: axis 2 had no deviation and takes its repeatability of 2 mg, while
  // axis 0 keeps its own 3 mg.
  EXPECT_EQ(c.acc_bias_std[2], 2 * 0.00980665f);
  EXPECT_EQ(c.acc_bias_std[0], 3 * 0.00980665f);
  // The deviations of both mountings add up as well, 1 + 2 = 3 deg, before or after scaling to
  // radians.
  EXPECT_FLOAT_EQ(c.install_imu2car_std[0], 3 * 0.017453292f);
}

TEST(InsConvert, OnlyTargetZeroAndUserRecordsAreConverted) {
  InsLog log;
  inscfg c = user(1);
  c.gyo_bias[0] = 1;
  const inscfg before = c;
  nvxlib_inscfg_convert(&c, 1);
  EXPECT_EQ(memcmp(&c, &before, sizeof c), 0);
  EXPECT_TRUE(log.has("ERROR[nvxlib_inscfg_convert] NOT support convert: 1 -> 1\r\n"));
  // Type 0 is already internal, and 3 and -1 lie outside the valid types 0 to 2.
  for (int type : {0, 3, -1}) {
    c = user(type);
    c.gyo_bias[0] = 1;
    const inscfg same = c;
    nvxlib_inscfg_convert(&c, 0);
    EXPECT_EQ(memcmp(&c, &same, sizeof c), 0) << type;
  }
  // There is no result to compare; the call only has to return.
  nvxlib_inscfg_convert(nullptr, 0);
}

}  // namespace
