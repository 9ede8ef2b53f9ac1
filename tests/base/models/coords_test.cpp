// Coordinates and geometry: round trips over the whole range of latitudes and heights,
// known points, covariance rotations, ranges, and the nutation series against published
// values.
#include "base/models/coords.h"

#include "codec/common/coords.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.1415926535897932;
constexpr double kAs2R = kPi / 180.0 / 3600.0;

TEST(Coords, GeodeticRoundTripBelowTenthOfMillimetre) {
  const double heights[] = {-500.0, 0.0, 1000.0, 35786.0e3 / 4, 20000.0e3};
  const double lons[] = {-179.9, -90.0, 0.0, 33.3, 120.0, 180.0};
  double worst = 0.0;
  for (double lat = -90.0; lat <= 90.0; lat += 0.5) {
    for (double lon : lons) {
      for (double h : heights) {
        const double pos[3] = {lat * kPi / 180.0, lon * kPi / 180.0, h};
        double r[3], back[3], r2[3];
        pos2ecef(pos, r);
        ecef2pos(r, back);
        pos2ecef(back, r2);
        const double d = sqrt((r[0] - r2[0]) * (r[0] - r2[0]) + (r[1] - r2[1]) * (r[1] - r2[1]) +
                              (r[2] - r2[2]) * (r[2] - r2[2]));
        if (d > worst) worst = d;
        ASSERT_NEAR(back[2], h, 1e-4) << lat << " " << lon << " " << h;
        ASSERT_NEAR(back[0], pos[0], 1e-4 / 6.3e6) << lat << " " << lon << " " << h;
      }
    }
  }
  EXPECT_LT(worst, 1e-4);
}

TEST(Coords, KnownPoints) {
  double r[3], pos[3];
  const double zero[3] = {0, 0, 0};
  pos2ecef(zero, r);
  EXPECT_DOUBLE_EQ(r[0], 6378137.0);
  EXPECT_DOUBLE_EQ(r[1], 0.0);
  EXPECT_DOUBLE_EQ(r[2], 0.0);
  ecef2pos(r, pos);
  EXPECT_EQ(pos[0], 0.0);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_NEAR(pos[2], 0.0, 1e-9);

  // North pole: the semi-minor axis b = a (1 - f).
  const double pole[3] = {0, 0, 6356752.314245};
  ecef2pos(pole, pos);
  EXPECT_DOUBLE_EQ(pos[0], kPi / 2);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_NEAR(pos[2], 0.0, 1e-6);
  const double south[3] = {0, 0, -6356752.314245 - 100.0};
  ecef2pos(south, pos);
  EXPECT_DOUBLE_EQ(pos[0], -kPi / 2);
  EXPECT_NEAR(pos[2], 100.0, 1e-6);

  // The origin: no error, latitude -pi/2 and height -a.
  ecef2pos(zero, pos);
  EXPECT_DOUBLE_EQ(pos[0], -kPi / 2);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_DOUBLE_EQ(pos[2], -6378137.0);

  // 90 deg east on the equator.
  const double east[3] = {0, 6378137.0 + 10.0, 0};
  ecef2pos(east, pos);
  EXPECT_DOUBLE_EQ(pos[1], kPi / 2);
  EXPECT_NEAR(pos[2], 10.0, 1e-9);
}

TEST(Coords, LocalFrameAndCovariances) {
  const double pos[3] = {0.7, -1.9, 120.0};
  double E[9];
  xyz2enu(pos, E);
  // Rows are orthonormal, and up is the ellipsoid normal: pos2ecef grows along it with h.
  double r0[3], r1[3], up[3], e[3];
  pos2ecef(pos, r0);
  const double raised[3] = {pos[0], pos[1], pos[2] + 10.0};
  pos2ecef(raised, r1);
  for (int i = 0; i < 3; i++) up[i] = r1[i] - r0[i];
  ecef2enu(pos, up, e);
  EXPECT_NEAR(e[0], 0.0, 1e-8);
  EXPECT_NEAR(e[1], 0.0, 1e-8);
  EXPECT_NEAR(e[2], 10.0, 1e-8);
  double back[3];
  enu2ecef(pos, e, back);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(back[i], up[i], 1e-9);

  // A diagonal local covariance goes to ECEF and back unchanged; the trace is invariant.
  const double Q[9] = {4, 0.5, 0, 0.5, 9, -1, 0, -1, 16};
  double P[9], Q2[9], Q3[9];
  covecef(pos, Q, P);
  EXPECT_NEAR(P[0] + P[4] + P[8], 29.0, 1e-12);
  EXPECT_NEAR(P[1], P[3], 1e-12);
  covenu(pos, P, Q2);
  covenu_e(E, P, Q3);
  for (int i = 0; i < 9; i++) {
    EXPECT_NEAR(Q2[i], Q[i], 1e-12);
    EXPECT_EQ(Q3[i], Q2[i]);
  }
}

TEST(Coords, BaselineAndRange) {
  const double a[3] = {1, 2, 3}, b[3] = {4, 6, 3};
  double dr[3];
  EXPECT_DOUBLE_EQ(baseline_ex(a, b, dr), 5.0);
  EXPECT_DOUBLE_EQ(dr[0], -3.0);
  EXPECT_DOUBLE_EQ(dr[1], -4.0);
  EXPECT_DOUBLE_EQ(baseline_ex(a, b, nullptr), 5.0);

  // Satellite inside the Earth: -1 and e untouched.
  double e[3] = {7, 7, 7};
  const double inside[3] = {6378136.0, 0, 0}, rr[3] = {0, 0, 0};
  EXPECT_EQ(geodist(inside, rr, e), -1.0);
  EXPECT_EQ(e[0], 7.0);

  // Sagnac term by hand: rs = (2e7, 1e7, 0), rr = (6378137, 0, 0):
  // (rs_x rr_y - rs_y rr_x) w / c = -1e7 * 6378137 * 7.2921151467e-5 / 299792458.
  const double rs[3] = {2e7, 1e7, 0}, rr2[3] = {6378137.0, 0, 0};
  const double geom = sqrt((2e7 - 6378137.0) * (2e7 - 6378137.0) + 1e14);
  const double sagnac = -1e7 * 6378137.0 * 7.2921151467e-5 / 299792458.0;
  EXPECT_NEAR(geodist(rs, rr2, e), geom + sagnac, 1e-7);
  EXPECT_NEAR(sagnac, -15.5141, 1e-4);  // 6.378137e13 * 7.2921e-5 / 2.998e8
  EXPECT_NEAR(e[0] * e[0] + e[1] * e[1] + e[2] * e[2], 1.0, 1e-15);
}

// The range and line of sight against the formulas written out here, bit for bit: the geometric
// range of the difference vector, its unit vector, and the Earth-rotation term. The cases take
// satellites across the sphere (a fixed-seed generator), receivers on and off the ground, the
// satellite just outside and just inside the Earth's radius, and a receiver at the satellite.
TEST(Coords, RangeAndBaselineBitForBit) {
  struct Case {
    const char *name;
    double rs[3], rr[3];
  };
  std::vector<Case> cases = {
      {"on the radius", {6378137.0, 0, 0}, {0, 0, 0}},
      {"a millimetre inside", {6378136.999, 0, 0}, {1, 2, 3}},
      {"receiver at the satellite", {2e7, -1e7, 5e6}, {2e7, -1e7, 5e6}},
      {"receiver at the centre", {1.5e7, 1.5e7, 1.5e7}, {0, 0, 0}},
      {"negative octant", {-2.1e7, -1.3e7, -8e6}, {-3.9e6, -3.1e6, -3.9e6}},
  };
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(seed >> 11) / 9007199254740992.0 * 2.0 - 1.0;
  };
  for (int k = 0; k < 200; ++k) {
    Case c{"random", {}, {}};
    for (int a = 0; a < 3; ++a) c.rs[a] = 2.66e7 * next();
    for (int a = 0; a < 3; ++a) c.rr[a] = 6.4e6 * next();
    cases.push_back(c);
  }
  auto same = [](double a, double b) { return memcmp(&a, &b, sizeof a) == 0; };
  for (const Case &c : cases) {
    const double *rs = c.rs, *rr = c.rr;
    double want_e[3] = {5, 5, 5}, want = -1.0;
    if (!(sqrt(rs[0] * rs[0] + rs[1] * rs[1] + rs[2] * rs[2]) < 6378137.0)) {
      const double d[3] = {rs[0] - rr[0], rs[1] - rr[1], rs[2] - rr[2]};
      const double r = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int a = 0; a < 3; ++a) want_e[a] = d[a] / r;
      want = r + 7.2921151467e-5 * (rs[0] * rr[1] - rs[1] * rr[0]) / 299792458.0;
    }
    double e[3] = {5, 5, 5};
    EXPECT_TRUE(same(geodist(rs, rr, e), want)) << c.name;
    for (int a = 0; a < 3; ++a) EXPECT_TRUE(same(e[a], want_e[a])) << c.name << " e[" << a << "]";

    const double d[3] = {rs[0] - rr[0], rs[1] - rr[1], rs[2] - rr[2]};
    const double len = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double dr[3] = {0, 0, 0};
    EXPECT_TRUE(same(baseline_ex(rs, rr, dr), len)) << c.name;
    EXPECT_TRUE(same(baseline_ex(rs, rr, nullptr), len)) << c.name;
    for (int a = 0; a < 3; ++a) EXPECT_TRUE(same(dr[a], d[a])) << c.name << " d[" << a << "]";
  }
}

// The kept conversions (ECEF to geodetic, geodetic to ECEF, the local frame's rotation) are the
// conversions themselves, bit for bit, in any order of inputs: repeats, five in turn (more than
// are kept), neighbours one bit apart in each coordinate, and arguments that overlap (converted in
// place as the conversion does it).
TEST(Coords, KeptConversionsAreTheConversions) {
  using Fn = void (*)(const double *, double *);
  struct Conv {
    const char *name;
    Fn kept, direct;
    int out;
    std::vector<std::vector<double>> pts;
  };
  const std::vector<std::vector<double>> ecef = {{-2186129.9, 5185017.3, 2998458.4},
                                                 {-2181950.1, 5188543.7, 2996126.9},
                                                 {0.0, 0.0, 0.0},
                                                 {0.0, 0.0, -6356752.3},
                                                 {4e6, 3e6, -4.5e6},
                                                 {6378137.0, 0.0, 0.0}};
  const std::vector<std::vector<double>> geo = {{0.4901, 1.9717, 52.3}, {0.4897, 1.9712, 48.9},
                                                {0.0, 0.0, 0.0},        {kPi / 2, 0.0, -10.0},
                                                {-0.7, -2.5, 1500.0},   {-kPi / 2, kPi, 0.0}};
  std::vector<Conv> convs = {{"ecef2pos", ecef2pos, mqcodec_ecef2pos, 3, ecef},
                             {"pos2ecef", pos2ecef, mqcodec_pos2ecef, 3, geo},
                             {"xyz2enu", xyz2enu, mqcodec_xyz2enu, 9, geo}};
  const std::vector<std::vector<int>> orders = {
      {0, 0, 0, 1, 0, 1},                 // one repeated, two alternating
      {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 4},  // five in turn: each pushes one out
      {0, 6, 0, 7, 8, 0, 9, 10, 11, 0},   // one bit apart in each coordinate
      {2, 3, 5, 2, 3, 5, 1}};
  for (Conv &c : convs) {
    const std::vector<double> p0 = c.pts[0];
    for (int a = 0; a < 3; ++a) {
      std::vector<double> up = p0, down = p0;
      up[a] = nextafter(up[a], 1e9);
      down[a] = nextafter(down[a], -1e9);
      c.pts.push_back(up);
      c.pts.push_back(down);
    }
    for (const auto &order : orders) {
      for (size_t i = 0; i < order.size(); ++i) {
        const double *in = c.pts[static_cast<size_t>(order[i])].data();
        double want[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7}, got[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
        c.direct(in, want);
        c.kept(in, got);
        EXPECT_EQ(memcmp(got, want, sizeof got), 0) << c.name << " point " << order[i] << " step " << i;
      }
    }
    // In place and overlapping by one or two coordinates either way, after the same input was
    // converted and kept; the kept one is still given afterwards.
    for (int shift : {-2, -1, 0, 1, 2}) {
      double conv[9];
      c.kept(p0.data(), conv);
      double a[16] = {}, b[16] = {};
      const int in_at = 4 + shift, out_at = 4;
      memcpy(a + in_at, p0.data(), 3 * sizeof(double));
      memcpy(b + in_at, p0.data(), 3 * sizeof(double));
      c.kept(a + in_at, a + out_at);
      c.direct(b + in_at, b + out_at);
      EXPECT_EQ(memcmp(a, b, sizeof a), 0) << c.name << " overlap " << shift;
      double again[9];
      c.kept(p0.data(), again);
      EXPECT_EQ(memcmp(again, conv, static_cast<size_t>(c.out) * sizeof(double)), 0) << c.name << " overlap " << shift;
    }
  }
}

TEST(Coords, SmallHelpers) {
  EXPECT_NEAR(getrtcmintms(4, 1, 20000000.0), 19786302.228, 1e-6);
  EXPECT_NEAR(getrtcmintms(1, 1, 20000000.0), 66 * 299792.458, 1e-6);
  EXPECT_NEAR(getrtcmintms(8, 2, 20000000.0), 66 * 299792.458, 1e-6);
  EXPECT_EQ(getrtcmintms(8, 1, 20000000.0), 0.0);
  EXPECT_EQ(getrtcmintms(1, 3, 20000000.0), 0.0);
  const struct { int sys, group; } groups[] = {{1, 0}, {32, 1}, {4, 2}, {8, 3}, {16, -1}, {2, -1}, {0, -1}, {255, -1}};
  for (const auto &g : groups) EXPECT_EQ(getsysm(g.sys), g.group) << g.sys;
  const double pos[3] = {0.5, 0.5, 10};
  EXPECT_EQ(geoidh(pos), 0.0);
  EXPECT_EQ(opengeoid(0, nullptr), 0);
  closegeoid();
}

// The series the engine rotation uses (shared with the codec library) equals the hand-checked table of the test data, term by term.
TEST(Nutation, TableMatchesDataFile) {
  std::ifstream in(std::string(ORBILINK_TEST_DATA_DIR) + "/coords/nutation_iau1980.csv");
  ASSERT_TRUE(in.good());
  const auto terms = mqcodec::nutation_terms();
  ASSERT_EQ(terms.size(), 106u);
  std::string line;
  int row = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("index", 0) == 0) continue;
    std::vector<double> f;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) f.push_back(std::stod(cell));
    ASSERT_EQ(f.size(), 11u);
    ASSERT_LT(row, 106);
    const auto &t = terms[row];
    EXPECT_EQ(f[0], row + 1);
    for (int k = 0; k < 5; k++) EXPECT_EQ(t.mult[k], f[1 + k]) << row;
    EXPECT_EQ(t.a, f[7]) << row;
    EXPECT_EQ(t.a_dot, f[8]) << row;
    EXPECT_EQ(t.b, f[9]) << row;
    EXPECT_EQ(t.b_dot, f[10]) << row;
    row++;
  }
  EXPECT_EQ(row, 106);
}

// Published values (see tests/data/coords/SOURCES.md): arguments and both nutation angles.
TEST(Nutation, SeriesMatchesReferenceValues) {
  const struct { double T, dpsi, deps; } ref[] = {
      {0.0, -13.9233851695, -5.7738082638},
      {0.2, -16.5089594068, -1.6892169463},
      {0.06, -1.9891473217, 8.3744563429},
  };
  for (const auto &c : ref) {
    double dpsi, deps;
    mqcodec::nutation_iau1980(c.T, &dpsi, &deps);
    EXPECT_NEAR(dpsi / kAs2R, c.dpsi, 1e-6) << c.T;
    EXPECT_NEAR(deps / kAs2R, c.deps, 1e-6) << c.T;
  }
  // ERFA test value at MJD 53736.0 TT, in radians.
  double dpsi, deps;
  mqcodec::nutation_iau1980(0.06, &dpsi, &deps);
  EXPECT_NEAR(dpsi, -0.9643658353226563966e-5, 1e-15);
  EXPECT_NEAR(deps, 0.4060051006879713322e-4, 1e-15);
}

}  // namespace

namespace {

void rx(double t, double *R) { const double c = cos(t), s = sin(t); const double m[9] = {1, 0, 0, 0, c, -s, 0, s, c}; for (int i = 0; i < 9; i++) R[i] = m[i]; }
void rz(double t, double *R) { const double c = cos(t), s = sin(t); const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1}; for (int i = 0; i < 9; i++) R[i] = m[i]; }
void mul(const double *A, const double *B, double *C) {
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      C[i + 3 * j] = 0;
      for (int k = 0; k < 3; k++) C[i + 3 * j] += A[i + 3 * k] * B[k + 3 * j];
    }
}

// At J2000.0 TT the precession is the identity, so U = Rz(gast) N with the published
// nutation angles of that epoch; the rotation is orthonormal and cached within 0.01 s.
TEST(Eci2Ecef, J2000EpochAndCache) {
  const double ep[6] = {2000, 1, 1, 11, 58, 55.816};  // UTC = TT - 64.184 s
  const nvxlib_time t = epoch2time(ep);
  const double erp[3] = {0, 0, 0};
  double U[9], gmst;
  ASSERT_EQ(nvxlib_eci2ecef(t, erp, U, &gmst), 0);

  const double dpsi = -13.9233851695 * kAs2R, deps = -5.7738082638 * kAs2R;
  const double eps = 84381.448 * kAs2R;
  double gast = utc2gmst(t, 0.0) + dpsi * cos(eps) + 0.00264 * sin(2.182438624361) * kAs2R +
                0.000063 * sin(2 * 2.182438624361) * kAs2R;
  EXPECT_DOUBLE_EQ(gmst, utc2gmst(t, 0.0));
  double A[9], B[9], C[9], N[9], G[9], expect[9];
  rx(-eps - deps, A);
  rz(-dpsi, B);
  mul(A, B, C);
  rx(eps, A);
  mul(C, A, N);
  rz(gast, G);
  mul(G, N, expect);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(U[i], expect[i], 1e-12) << i;

  // Orthonormal with determinant +1.
  double UUt[9];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      UUt[i + 3 * j] = 0;
      for (int k = 0; k < 3; k++) UUt[i + 3 * j] += U[i + 3 * k] * U[j + 3 * k];
      EXPECT_NEAR(UUt[i + 3 * j], i == j ? 1.0 : 0.0, 1e-14);
    }

  // 5 ms later: the cached matrix; 20 ms later: a new one.
  double U2[9], U3[9], gmst2 = 0;
  ASSERT_EQ(nvxlib_eci2ecef(timeadd(t, 0.005), erp, U2, &gmst2), 0);
  for (int i = 0; i < 9; i++) EXPECT_EQ(U2[i], U[i]);
  EXPECT_EQ(gmst2, gmst);
  ASSERT_EQ(nvxlib_eci2ecef(timeadd(t, 0.02), erp, U3, nullptr), 0);
  EXPECT_NE(U3[0], U[0]);
  EXPECT_EQ(nvxlib_eci2ecef(t, erp, nullptr, nullptr), -1);
}

}  // namespace

#include <memory>

#include "base/records/work_records.h"

namespace {

// Moving the rover: each entry's range and line of sight follow, and the single-difference
// distance moves by the change of range.
TEST(Coords, DistanceUpdateOfDoubleDifferenceSet) {
  auto dd = std::make_unique<ddobs>();
  *dd = ddobs{};
  const double llh[3] = {0.5, 0.2, 50.0};
  double r0[3];
  pos2ecef(llh, r0);
  const double sats[2][3] = {{15600e3, 7540e3, 20140e3}, {18760e3, 2750e3, 18610e3}};
  dd->n = 3;  // the third entry has no satellite position
  for (int i = 0; i < 2; i++) {
    for (int k = 0; k < 3; k++) dd->sd[i].rs[k] = sats[i][k];
    dd->sd[i].rr = geodist(sats[i], r0, dd->sd[i].e);
    dd->sd[i].dist = 100.0 + i;
  }
  dd->sd[2].dist = 7.0;
  memcpy(dd->rr, r0, sizeof(r0));

  ASSERT_EQ(udddist(dd.get(), r0, 2), 0);  // not moved: only the status
  EXPECT_EQ(dd->diststat, 2);
  EXPECT_EQ(dd->sd[0].dist, 100.0);

  const double r1[3] = {r0[0] + 3.0, r0[1] - 4.0, r0[2] + 12.0};
  ASSERT_EQ(udddist(dd.get(), r1, 1), 0);
  for (int i = 0; i < 2; i++) {
    double e[3], e_old[3];
    const double r_old = geodist(sats[i], r0, e_old);
    const double r = geodist(sats[i], r1, e);
    EXPECT_DOUBLE_EQ(dd->sd[i].rr, r);
    EXPECT_NEAR(dd->sd[i].dist, 100.0 + i + (r - r_old), 1e-9);
    for (int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(dd->sd[i].e[k], e[k]);
  }
  EXPECT_EQ(dd->sd[2].dist, 7.0);
  EXPECT_EQ(dd->rr[2], r1[2]);
  EXPECT_EQ(dd->diststat, 1);
  EXPECT_EQ(udddist(nullptr, r1, 1), -1);
}

TEST(Coords, DistanceUpdateOfDatumRecord) {
  StSim st{};
  ASSERT_EQ(InitStSim(&st, 4), 1);
  st.n = 2;
  const double rs[3] = {15600e3, 7540e3, 20140e3};
  memcpy(st.rs, rs, sizeof(rs));  // satellite 1 has no position
  const double r0[3] = {4e6, 1e6, 4.8e6}, r1[3] = {4e6 + 10.0, 1e6, 4.8e6};
  memcpy(st.rr, r0, sizeof(r0));
  double e[3];
  st.dist[0] = geodist(rs, r0, e);
  st.dist[1] = 5.0;
  ASSERT_EQ(udstdist(&st, r1, 4), 0);
  double e_new[3];
  const double r_new = geodist(rs, r1, e_new);
  EXPECT_NEAR(st.ddist[0], r_new - geodist(rs, r0, e), 1e-9);
  EXPECT_DOUBLE_EQ(st.dist[0], r_new);
  EXPECT_DOUBLE_EQ(st.e[0], e_new[0]);
  EXPECT_EQ(st.dist[1], 5.0);
  EXPECT_EQ(st.ddist[1], 0.0);
  EXPECT_EQ(st.rr[0], r1[0]);
  EXPECT_EQ(st.stat, 4);
  EndStSim(&st);
}

TEST(Coords, SortObservationsIntoEpochs) {
  std::vector<obsd> d(6);
  for (auto &o : d) nvxlib_init_obsd(&o);
  const struct { int64_t t; double f; uint8_t rcv, sat; } in[] = {
      {200, 0.0, 1, 5}, {100, 0.0, 2, 3}, {100, 2e-10, 1, 9}, {100, 0.0, 1, 3}, {200, 0.0, 1, 5}, {100, 0.0, 1, 3}};
  for (int i = 0; i < 6; i++) {
    d[i].time = nvxlib_time{in[i].t, in[i].f};
    d[i].rcv = in[i].rcv;
    d[i].sat = in[i].sat;
  }
  obs list{6, 6, nvxlib_time{0, 0}, d.data()};
  EXPECT_EQ(sortobs(&list), 2);
  ASSERT_EQ(list.n, 4);  // the two exact repeats are gone
  EXPECT_EQ(d[0].sat, 3);
  EXPECT_EQ(d[0].rcv, 1);
  EXPECT_EQ(d[1].sat, 9);
  EXPECT_EQ(d[2].rcv, 2);
  EXPECT_EQ(d[3].time.time, 200);
  obs empty{0, 0, nvxlib_time{0, 0}, nullptr};
  EXPECT_EQ(sortobs(&empty), 0);
  EXPECT_EQ(sortobs(nullptr), 0);
}

}  // namespace

namespace {

// The six terms xx, yy, zz, xy, yz, zx fill a symmetric matrix (column-major, i + 3 j).
TEST(Coords, SolutionCovarianceAsFullMatrix) {
  sol s{};
  const float pos[6] = {4.0f, 9.0f, 16.0f, 1.5f, -2.5f, 0.1f};
  const float vel[6] = {0.25f, 0.5f, 0.75f, -0.125f, 0.0625f, 0.03125f};
  memcpy(s.poscov, pos, sizeof(pos));
  memcpy(s.velcov, vel, sizeof(vel));
  const struct { int (*fn)(const sol *, double *); const float *c; } cases[] = {
      {soltocov, pos}, {solVeltocov, vel}};
  for (const auto &k : cases) {
    double P[9];
    ASSERT_EQ(k.fn(&s, P), 0);
    // Rows xx xy zx / xy yy yz / zx yz zz.
    const double want[9] = {k.c[0], k.c[3], k.c[5], k.c[3], k.c[1], k.c[4], k.c[5], k.c[4], k.c[2]};
    for (int i = 0; i < 9; i++) EXPECT_EQ(P[i], want[i]) << i;
    EXPECT_EQ(k.fn(nullptr, P), -1);
    EXPECT_EQ(k.fn(&s, nullptr), -1);
  }
  // A diagonal position covariance keeps its trace through the local frame rotation.
  sol d{};
  d.poscov[0] = 1.0f;
  d.poscov[1] = 2.0f;
  d.poscov[2] = 3.0f;
  double P[9], Q[9];
  ASSERT_EQ(soltocov(&d, P), 0);
  const double llh[3] = {0.7, -1.2, 100.0};
  covenu(llh, P, Q);
  EXPECT_NEAR(Q[0] + Q[4] + Q[8], 6.0, 1e-12);
}

// Eleven values 40..50 keep the last ten; their mean 45.5 is stored truncated, so an SNR ten
// below it (35) is rejected and 36 accepted.
TEST(Coords, SnrHistoryKeepsTenAndRejectsDrops) {
  ssat s{};
  for (int v = 40; v <= 50; v++) EXPECT_EQ(addsnr(&s, 0, 0, static_cast<uint8_t>(v), 3), 1);
  const ssat_snrhist &h = s.snrhist[3];
  EXPECT_EQ(h.cnt, 10);
  for (int i = 0; i < 10; i++) EXPECT_EQ(h.val[i], 41 + i);
  EXPECT_EQ(h.avg, 45);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 35, 3), 0);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 36, 3), 1);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 0, 3), 0);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 60, 3), 1);  // above the average
  // Other slots are untouched and have no history to judge by.
  for (int slot = 0; slot < 10; slot++) {
    if (slot == 3) continue;
    EXPECT_EQ(s.snrhist[slot].cnt, 0) << slot;
    EXPECT_EQ(testsnrvalid(&s, 0, 0, 0, slot), 1) << slot;
  }
}

TEST(Coords, SnrHistoryNeedsFiveValues) {
  ssat s{};
  const uint8_t v[] = {50, 51, 48, 49};  // base slot of frequency index 2
  for (uint8_t x : v) addsnr(&s, 7, -7, x, 7);
  EXPECT_EQ(s.snrhist[7].avg, 49);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 0, 7), 1);  // four values accept any SNR
  addsnr(&s, 0, 0, 47, 7);
  EXPECT_EQ(s.snrhist[7].avg, 49);  // 245 / 5
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 39, 7), 0);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 40, 7), 1);
}

// The history against a plain sliding window of the last ten values and their mean in double,
// truncated, over long runs of values (0 and 255 among them) from every starting count, a
// corrupt count among them (taken as a full history).
TEST(Coords, SnrHistoryFollowsSlidingWindow) {
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(seed >> 56);
  };
  for (int start : {0, 1, 4, 9, 10, 11, 255}) {
    for (int kind = 0; kind < 3; ++kind) {
      ssat s{};
      ssat_snrhist &h = s.snrhist[5];
      uint8_t win[10];
      for (int i = 0; i < 10; ++i) h.val[i] = win[i] = next();
      h.cnt = static_cast<uint8_t>(start);
      int cnt = start > 10 ? 10 : start;
      for (int step = 0; step < 60; ++step) {
        const uint8_t x = kind == 0 ? next() : kind == 1 ? 255 : (step % 2 ? 0 : 255);
        if (cnt < 10) {
          win[cnt++] = x;
        } else {
          for (int i = 0; i < 9; ++i) win[i] = win[i + 1];
          win[9] = x;
        }
        double sum = 0.0;
        for (int i = 0; i < cnt; ++i) sum += win[i];
        const uint8_t avg = static_cast<uint8_t>(sum / cnt);
        ASSERT_EQ(addsnr(&s, 0, 0, x, 5), 1);
        ASSERT_EQ(h.cnt, cnt) << "start " << start << " kind " << kind << " step " << step;
        ASSERT_EQ(h.avg, avg) << "start " << start << " kind " << kind << " step " << step;
        for (int i = 0; i < cnt; ++i) ASSERT_EQ(h.val[i], win[i]) << "start " << start << " step " << step;
      }
    }
  }
}

TEST(Coords, SnrHistoryRepairsCountAndRefusesBadArguments) {
  ssat s{};
  ssat_snrhist &h = s.snrhist[0];
  for (int i = 0; i < 10; i++) h.val[i] = static_cast<uint8_t>(30 + i);
  h.cnt = 200;  // corrupt count: taken as a full history
  EXPECT_EQ(addsnr(&s, 0, 0, 40, 0), 1);
  EXPECT_EQ(h.cnt, 10);
  EXPECT_EQ(h.val[0], 31);
  EXPECT_EQ(h.val[9], 40);
  EXPECT_EQ(h.avg, 35);  // 355 / 10 truncated

  const ssat before = s;
  EXPECT_EQ(addsnr(nullptr, 0, 0, 40, 0), 0);
  EXPECT_EQ(addsnr(&s, 0, 0, 40, -1), 0);
  EXPECT_EQ(addsnr(&s, 0, 0, 40, 10), 0);
  EXPECT_EQ(memcmp(&before, &s, sizeof(s)), 0);
  EXPECT_EQ(testsnrvalid(nullptr, 0, 0, 0, 0), 1);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 0, 10), 1);
  EXPECT_EQ(testsnrvalid(&s, 0, 0, 0, -1), 1);
}

}  // namespace
