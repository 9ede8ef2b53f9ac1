#include "codec/common/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/common/vectors.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kD2R = kPi / 180.0;
constexpr double kAs2R = kD2R / 3600.0;

TEST(CodecCoords, GeodeticRoundTripAndKnownPoints) {
  const double points[][3] = {{0, 0, 0},        {45, 10, 100},   {-33.9, 151.2, 58},   {89.999, -120, 5000},
                              {-89.5, 45, -30}, {10, 179.9, 1e6}, {60, -75, 20200e3}};
  for (const auto &p : points) {
    const double pos[3] = {p[0] * kD2R, p[1] * kD2R, p[2]};
    double r[3], back[3];
    mqcodec_pos2ecef(pos, r);
    mqcodec_ecef2pos(r, back);
    EXPECT_NEAR(back[0], pos[0], 1e-11) << p[0];
    EXPECT_NEAR(back[1], pos[1], 1e-12) << p[1];
    EXPECT_NEAR(back[2], pos[2], 1e-4) << p[2];
  }
  // Equator at longitude 0 is (a, 0, 0); the poles sit at the semi-minor axis b = 6356752.3142 m.
  double r[3], pos[3];
  const double eq[3] = {0, 0, 0};
  mqcodec_pos2ecef(eq, r);
  EXPECT_DOUBLE_EQ(r[0], 6378137.0);
  const double north[3] = {0, 0, 6356752.3}, south[3] = {0, 0, -6356752.3};
  mqcodec_ecef2pos(north, pos);
  EXPECT_DOUBLE_EQ(pos[0], kPi / 2);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_NEAR(pos[2], -0.0142, 1e-3);
  mqcodec_ecef2pos(south, pos);
  EXPECT_DOUBLE_EQ(pos[0], -kPi / 2);
}

TEST(CodecCoords, EnuRotationAndCovariance) {
  // At latitude 0, longitude 0: east = +y, north = +z, up = +x.
  const double pos0[3] = {0, 0, 0};
  const double v[3] = {1, 2, 3};
  double e[3];
  mqcodec_ecef2enu(pos0, v, e);
  EXPECT_NEAR(e[0], 2, 1e-15);
  EXPECT_NEAR(e[1], 3, 1e-15);
  EXPECT_NEAR(e[2], 1, 1e-15);
  // At latitude 90: up = +z, east = direction of increasing longitude.
  const double pole[3] = {kPi / 2, kPi / 2, 0};
  mqcodec_ecef2enu(pole, v, e);
  EXPECT_NEAR(e[2], 3, 1e-12);
  EXPECT_NEAR(e[0], -1, 1e-12);
  EXPECT_NEAR(e[1], -2, 1e-12);
  // Round trips at a general point.
  const double pos[3] = {0.7, -1.9, 120};
  double r[3];
  mqcodec_ecef2enu(pos, v, e);
  mqcodec_enu2ecef(pos, e, r);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], v[i], 1e-14);
  const double P[9] = {4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2};
  double Q[9], P2[9];
  mqcodec_covenu(pos, P, Q);
  mqcodec_covecef(pos, Q, P2);
  EXPECT_NEAR(Q[0] + Q[4] + Q[8], 9.0, 1e-13);  // trace is invariant
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(P2[i], P[i], 1e-14);
  // A diagonal ENU covariance maps to ECEF and back.
  const double Qd[9] = {1, 0, 0, 0, 4, 0, 0, 0, 9};
  double Pe[9], Qb[9];
  mqcodec_covecef(pos, Qd, Pe);
  mqcodec_covenu(pos, Pe, Qb);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(Qb[i], Qd[i], 1e-14);
}

TEST(CodecCoords, DegreeForms) {
  double dms[3];
  mqcodec_deg2dms(-0.5, dms);
  EXPECT_TRUE(std::signbit(dms[0]));
  EXPECT_EQ(dms[0], 0.0);
  EXPECT_EQ(dms[1], 30.0);
  EXPECT_NEAR(dms[2], 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(mqcodec_dms2deg(dms), -0.5);
  mqcodec_deg2dms(35.6580555, dms);
  EXPECT_EQ(dms[0], 35.0);
  EXPECT_EQ(dms[1], 39.0);
  EXPECT_NEAR(dms[2], 28.9998, 1e-6);
  const double ddms[3] = {-139, 44, 28.8};
  EXPECT_NEAR(mqcodec_dms2deg(ddms), -139.7413333333, 1e-9);
}

// The embedded series equals the project's data file, row by row.
TEST(CodecCoords, NutationTableMatchesTheDataFile) {
  std::ifstream in(ORBILINK_TEST_DATA_DIR "/coords/nutation_iau1980.csv");
  ASSERT_TRUE(in) << "tests/data/coords/nutation_iau1980.csv";
  const auto terms = mqcodec::nutation_terms();
  ASSERT_EQ(terms.size(), 106u);
  std::string line;
  size_t row = 0;
  bool header = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!header) {
      header = true;
      continue;
    }
    std::vector<double> v;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) v.push_back(std::stod(cell));
    ASSERT_EQ(v.size(), 11u);
    ASSERT_LT(row, terms.size());
    const auto &t = terms[row];
    EXPECT_EQ(v[0], static_cast<double>(row + 1));
    for (int j = 0; j < 5; ++j) EXPECT_EQ(t.mult[j], static_cast<int>(v[1 + j])) << row;
    EXPECT_EQ(t.a, v[7]) << row;
    EXPECT_EQ(t.a_dot, v[8]) << row;
    EXPECT_EQ(t.b, v[9]) << row;
    EXPECT_EQ(t.b_dot, v[10]) << row;
    ++row;
  }
  EXPECT_EQ(row, 106u);
}

// Reference values of the data folder's notes (independent double and 40-digit evaluations).
TEST(CodecCoords, NutationReferenceValues) {
  struct Case { double t, dpsi, deps; };  // arcseconds
  const Case cases[] = {{0.0, -13.9233851695, -5.7738082638},
                        {0.2, -16.5089594068, -1.6892169463},
                        {0.06, -1.9891473217, 8.3744563429}};
  for (const auto &c : cases) {
    double dpsi = 0, deps = 0;
    mqcodec::nutation_iau1980(c.t, &dpsi, &deps);
    EXPECT_NEAR(dpsi / kAs2R, c.dpsi, 1e-9) << c.t;
    EXPECT_NEAR(deps / kAs2R, c.deps, 1e-9) << c.t;
  }
}

mqcodec_time ep2t(double y, double mo, double d, double h, double mi, double s) {
  const double ep[6] = {y, mo, d, h, mi, s};
  return mqcodec_epoch2time(ep);
}

// Vallado, Fundamentals of Astrodynamics and Applications, example 3-15 (IAU 1976/1980):
// 2004-04-06 07:51:28.386009 UTC, xp = -0.140682", yp = 0.333309", UT1 - UTC = -0.4399619 s,
// TAI - UTC = 32 s. The ITRF position (-1033.4793830, 7901.2952754, 6380.3565958) km is the
// J2000 position (5102.5096, 6123.01152, 6378.1363) km (without the nutation corrections).
TEST(CodecCoords, Eci2EcefMatchesThePublishedExample) {
  const mqcodec_time t = ep2t(2004, 4, 6, 7, 51, 28.386009);
  const double erp[3] = {-0.140682 * kAs2R, 0.333309 * kAs2R, -0.4399619};
  double U[9], gmst = 0;
  ASSERT_EQ(eci2ecef(t, erp, U, &gmst, 13), 0);
  const double itrf[3] = {-1033.4793830, 7901.2952754, 6380.3565958};
  double eci[3];
  mqcodec_matmul("TN", 3, 1, 3, U, itrf, eci, 1.0, 0.0);
  EXPECT_NEAR(eci[0], 5102.5096, 1e-4);
  EXPECT_NEAR(eci[1], 6123.01152, 1e-5);
  EXPECT_NEAR(eci[2], 6378.1363, 1e-4);
  EXPECT_DOUBLE_EQ(gmst, mqcodec_utc2gmst(t, erp[2]));
  // U is a rotation: U U^T = I.
  double I[9];
  mqcodec_matmul("NT", 3, 3, 3, U, U, I, 1.0, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(I[i + 3 * j], i == j ? 1.0 : 0.0, 1e-14);
}

TEST(CodecCoords, Eci2EcefCacheWithinTenMilliseconds) {
  const double erp[3] = {1e-6, 2e-6, 0.1};
  const mqcodec_time t0 = ep2t(2021, 6, 1, 0, 0, 0);
  double U0[9], U1[9], U2[9], g0 = 0, g1 = 0;
  EXPECT_EQ(eci2ecef(ep2t(2019, 1, 1, 0, 0, 0), erp, U0, nullptr, 0), 0);
  EXPECT_EQ(eci2ecef(t0, erp, U0, &g0, 0), 0);
  EXPECT_EQ(eci2ecef(mqcodec_timeadd(t0, 0.005), erp, U1, &g1, 0), -1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(U1[i], U0[i]);
  EXPECT_EQ(g1, g0);
  // Other Earth orientation parameters or leap seconds are computed afresh.
  const double erp2[3] = {0, 0, 0.1};
  EXPECT_EQ(eci2ecef(mqcodec_timeadd(t0, 0.005), erp2, U2, nullptr, 0), 0);
  EXPECT_EQ(eci2ecef(mqcodec_timeadd(t0, 0.006), erp2, U2, nullptr, 18), 0);
  // 20 ms later is a new epoch.
  EXPECT_EQ(eci2ecef(mqcodec_timeadd(t0, 0.02), erp2, U2, nullptr, 18), 0);
  EXPECT_EQ(eci2ecef(t0, erp, nullptr, nullptr, 0), -1);
  EXPECT_EQ(eci2ecef(t0, nullptr, U2, nullptr, 0), 0);
}

// Two threads working 5 ms apart each get their own epoch's matrix: a cache shared between
// them would hand one thread the other's rotation (the Earth turns 3.6e-7 rad in 5 ms).
TEST(CodecCoords, Eci2EcefIsSafeAcrossThreads) {
  const double erp[3] = {0, 0, 0};
  const mqcodec_time ta = ep2t(2020, 1, 1, 0, 0, 0), tb = mqcodec_timeadd(ta, 0.005);
  const mqcodec_time far = ep2t(2010, 1, 1, 0, 0, 0);
  double Ua[9], Ub[9], Ux[9];
  ASSERT_EQ(eci2ecef(ta, erp, Ua, nullptr, 0), 0);
  eci2ecef(far, erp, Ux, nullptr, 0);
  ASSERT_EQ(eci2ecef(tb, erp, Ub, nullptr, 0), 0);
  ASSERT_GT(std::fabs(Ua[0] - Ub[0]) + std::fabs(Ua[1] - Ub[1]), 1e-8);
  auto worker = [&erp, &far](mqcodec_time t, const double *want, bool *ok) {
    *ok = true;
    for (int k = 0; k < 3000; ++k) {
      double U[9];
      if (k % 2 == 0) eci2ecef(far, erp, U, nullptr, 0);  // forces fresh computations
      eci2ecef(t, erp, U, nullptr, 0);
      for (int i = 0; i < 9; ++i)
        if (std::fabs(U[i] - want[i]) > 1e-12) *ok = false;
    }
  };
  bool oka = false, okb = false;
  std::thread a(worker, ta, Ua, &oka), b(worker, tb, Ub, &okb);
  a.join();
  b.join();
  EXPECT_TRUE(oka);
  EXPECT_TRUE(okb);
}

}  // namespace
