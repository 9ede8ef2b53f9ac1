// Azimuth/elevation and DOPs on hand-built geometries with known answers.
#include "base/models/geometry.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "base/models/coords.h"

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;

TEST(Geometry, SatazelRecoversTheLocalDirection) {
  const double pos[3] = {0, 0, 0};
  double azel[2];
  const double up[3] = {1, 0, 0}, east[3] = {0, 1, 0}, west[3] = {0, -1, 0};
  EXPECT_DOUBLE_EQ(satazel(pos, up, azel), kPi / 2);
  EXPECT_EQ(azel[0], 0.0);  // straight overhead
  satazel(pos, east, azel);
  EXPECT_NEAR(azel[0], kPi / 2, 1e-15);
  EXPECT_NEAR(azel[1], 0.0, 1e-15);
  satazel(pos, west, azel);
  EXPECT_NEAR(azel[0], 3 * kPi / 2, 1e-15);  // in [0, 2 pi)
  // Round trip through the local frame at an arbitrary place.
  const double p2[3] = {-33.9 * kD2R, 151.2 * kD2R, 40};
  for (double az = 5; az < 360; az += 35) {
    for (double el = -10; el <= 85; el += 19) {
      const double enu[3] = {cos(el * kD2R) * sin(az * kD2R), cos(el * kD2R) * cos(az * kD2R), sin(el * kD2R)};
      double e[3];
      enu2ecef(p2, enu, e);
      EXPECT_NEAR(satazel(p2, e, azel), el * kD2R, 1e-12);
      EXPECT_NEAR(azel[0], az * kD2R, 1e-12);
    }
  }
  EXPECT_EQ(satazel(p2, east, nullptr), satazel(p2, east, azel));
  const double centre[3] = {0.5, 0.5, -6378137.0};
  EXPECT_EQ(satazel(centre, east, azel), kPi / 2);
  EXPECT_EQ(azel[0], 0.0);
}

// Receivers taking turns (a rover and its base within an epoch, a third place between epochs):
// each direction is found in its own receiver's frame, whatever was asked before it.
TEST(Geometry, SatazelOfReceiversTakingTurns) {
  const double places[3][3] = {{-33.9 * kD2R, 151.2 * kD2R, 40}, {35.7 * kD2R, 139.7 * kD2R, 30},
                               {-33.9 * kD2R, 151.3 * kD2R, 40}};
  const int order[] = {0, 1, 0, 1, 2, 0, 2, 1, 1, 0};
  for (int n = 0; n < 10; ++n) {
    const double *p = places[order[n]];
    const double az = 20.0 + 31.0 * n, el = 10.0 + 7.0 * n;
    const double enu[3] = {cos(el * kD2R) * sin(az * kD2R), cos(el * kD2R) * cos(az * kD2R), sin(el * kD2R)};
    double e[3], azel[2];
    enu2ecef(p, enu, e);
    EXPECT_NEAR(satazel(p, e, azel), el * kD2R, 1e-12) << n;
    EXPECT_NEAR(azel[0], az * kD2R, 1e-12) << n;
  }
}

TEST(Geometry, DopsOfATetrahedron) {
  // One satellite overhead and three at elevation asin(-1/3), azimuths 30, 150, 270 (the corners
  // of a regular tetrahedron): H'H = diag(4/3, 4/3, 4/3, 4).
  const double low = asin(-1.0 / 3.0);
  const double azel[8] = {1.0, kPi / 2, 30 * kD2R, low, 150 * kD2R, low, 270 * kD2R, low};
  double dop[5];
  dops(4, azel, -kPi / 2, dop);
  EXPECT_NEAR(dop[0], sqrt(2.5), 1e-12);
  EXPECT_NEAR(dop[1], 1.5, 1e-12);
  EXPECT_NEAR(dop[2], sqrt(1.5), 1e-12);
  EXPECT_NEAR(dop[3], sqrt(0.75), 1e-12);
  EXPECT_NEAR(dop[4], 0.5, 1e-12);
  // Below the mask: three usable satellites leave the outputs 0.
  dops(4, azel, 0.0, dop);
  for (double d : dop) EXPECT_EQ(d, 0.0);
  // The same geometry turned by -30 degrees puts a satellite at azimuth exactly 0: it is not
  // used, and the three left give nothing.
  const double north[8] = {1.0, kPi / 2, 0.0, low, 120 * kD2R, low, 240 * kD2R, low};
  dops(4, north, -kPi / 2, dop);
  for (double d : dop) EXPECT_EQ(d, 0.0);
  // A singular geometry (four identical directions) too.
  const double same[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  dops(4, same, 0.0, dop);
  for (double d : dop) EXPECT_EQ(d, 0.0);
}

TEST(Geometry, DopsExamineOnlyTheFirst174) {
  std::vector<double> azel(400);
  for (int i = 0; i < 200; i++) {
    azel[2 * i] = (i * 37 % 360) * kD2R;
    azel[2 * i + 1] = i < 174 ? -0.3 - 0.01 * (i % 9) : (20 + i % 50) * kD2R;
  }
  double dop[5];
  dops(200, azel.data(), 0.1, dop);
  EXPECT_EQ(dop[0], 0.0);
  dops(200, azel.data(), -1.0, dop);
  EXPECT_GT(dop[0], 0.0);
}

}  // namespace
