// Antenna phase-centre corrections.
#include "base/models/antenna.h"

#include <gtest/gtest.h>
#include <math.h>

namespace {

// Runs antmodel and antmodel_s on a synthetic pcv filled by simple linear formulas, so the
// expected corrections follow by hand. The receiver test starts with directions that isolate one
// offset component, then takes the difference between options 1 and 0 to separate the variation
// from the offset projection. The satellite test looks variations up by angle, including values at
// and beyond the ends of the grid.
constexpr double kPi = 3.1415926535897932;
constexpr double kD2R = kPi / 180.0;

// Each frequency and grid node gets its own variation, e.g. var[2][18] = 0.0182, so a swapped or
// shifted index changes the result.
pcv make_pcv() {
  pcv p = {};
  for (int f = 0; f < 5; f++) {
    p.off[f][0] = 0.001 * f;
    p.off[f][1] = -0.002;
    p.off[f][2] = 0.06 + 0.01 * f;
    for (int k = 0; k < 19; k++) p.var[f][k] = 0.001 * k + 0.0001 * f;
  }
  return p;
}

TEST(Antenna, ReceiverOffsetsAndVariations) {
  const pcv p = make_pcv();
  const double del[3] = {0.01, 0.02, 1.5};
  double dant[5];
  const double zen[2] = {0.3, kPi / 2};
  antmodel(&p, del, zen, 1, dant);
  for (int f = 0; f < 5; f++) EXPECT_NEAR(dant[f], -(p.off[f][2] + 1.5) + p.var[f][0], 1e-15);
  const double hor[2] = {0.0, 0.0};  // north on the horizon
  antmodel(&p, del, hor, 1, dant);
  for (int f = 0; f < 5; f++) EXPECT_NEAR(dant[f], -(p.off[f][1] + 0.02) + p.var[f][18], 1e-15);
  // Option 0: the offset projection alone.
  const double azel[2] = {40 * kD2R, 32.5 * kD2R};
  const double e[3] = {sin(azel[0]) * cos(azel[1]), cos(azel[0]) * cos(azel[1]), sin(azel[1])};
  antmodel(&p, del, azel, 0, dant);
  for (int f = 0; f < 5; f++) {
    double d = 0;
    for (int j = 0; j < 3; j++) d += (p.off[f][j] + del[j]) * e[j];
    EXPECT_NEAR(dant[f], -d, 1e-15);
  }
  // Zenith angle 57.5 deg: halfway between grid values 11 and 12.
  double dv[5];
  antmodel(&p, del, azel, 1, dv);
  for (int f = 0; f < 5; f++) EXPECT_NEAR(dv[f] - dant[f], 0.5 * (p.var[f][11] + p.var[f][12]), 1e-15);
}

TEST(Antenna, SatelliteVariationsByNadir) {
  const pcv p = make_pcv();
  double dant[5];
  antmodel_s(&p, 0.0, dant);
  EXPECT_EQ(dant[2], p.var[2][0]);
  // A negative angle takes the first node; it must not extrapolate below the table.
  antmodel_s(&p, -0.1, dant);
  EXPECT_EQ(dant[2], p.var[2][0]);
  antmodel_s(&p, 18 * 25 * kD2R, dant);
  EXPECT_EQ(dant[2], p.var[2][18]);
  antmodel_s(&p, 62.5 * kD2R, dant);  // grid position 2.5
  EXPECT_NEAR(dant[1], 0.5 * (p.var[1][2] + p.var[1][3]), 1e-15);
}

}  // namespace
