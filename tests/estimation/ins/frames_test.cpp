/*
 * Tests the conversions between earth-fixed (ECEF) coordinates and geodetic position with local
 * north-east-down axes. A position is latitude and longitude in radians and height in metres, and
 * matrices are stored by columns. Positions, vectors, covariances and whole navigation states are
 * mostly sent one way and back, with fixed points such as the equator, the pole and the earth's
 * centre pinning the axes. Null arguments and the limits of a plausible position are checked as
 * well.
 */
#include "estimation/ins/frames.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>

#include "base/models/coords.h"
#include "estimation/ins/attitude.h"
#include "ins_test_util.h"

namespace {

using ins_test::M3;
using ins_test::V3;

constexpr double kPi = 3.14159265358979323846;
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.006694379990141316;  // WGS84 first eccentricity squared

TEST(InsFrames, GeodeticConversionAtSpecialPoints) {
  V3 pos;
  V3 eq = {kA, 0, 0};
  ins_ecef2pos(eq.data(), pos.data());
  EXPECT_EQ(pos, (V3{0, 0, 0}));
  // The polar radius a sqrt(1 - e^2), about 6356752.3 m, puts the point on the ellipsoid, so the
  // height is zero. On the axis longitude has no meaning, and zero is the expected value.
  V3 pole = {0, 0, kA * sqrt(1 - kE2)};
  ins_ecef2pos(pole.data(), pos.data());
  EXPECT_EQ(pos[0], kPi / 2);
  EXPECT_EQ(pos[1], 0.0);
  EXPECT_NEAR(pos[2], 0.0, 1e-3);
  V3 origin = {0, 0, 0};
  ins_ecef2pos(origin.data(), pos.data());
  // The earth's centre has no geodetic position. This pins the finite answer that callers get:
  // south pole latitude, longitude zero and a height of minus one equatorial radius.
  EXPECT_EQ(pos, (V3{-kPi / 2, 0, -kA}));
}

TEST(InsFrames, GeodeticRoundTripNearTheEllipsoid) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> lat(-1.5707, 1.5707), lon(-kPi, kPi), h(-10000, 10000);
  for (int t = 0; t < 500; ++t) {
    V3 p = {lat(rng), lon(rng), h(rng)}, r, back, r2;
    ins_pos2ecef(p.data(), r.data());
    if (hypot(r[0], r[1]) < 1.0) continue;
    ins_ecef2pos(r.data(), back.data());
    ins_pos2ecef(back.data(), r2.data());
    // Compared in metres, not in angles, so that one tolerance of 1 mm serves at all latitudes.
    EXPECT_LT(ins_test::max_abs_diff(r.data(), r2.data(), 3), 1e-3);
    // The same numbers as the engine's own conversion.
    V3 ref;
    ecef2pos(r.data(), ref.data());
    // Exact equality: both conversions must carry out the same arithmetic, so a change to one
    // needs the same change in the other.
    EXPECT_EQ(back, ref);
  }
}

TEST(InsFrames, NedAxesInEcef) {
  V3 p0 = {0, 0, 0};
  M3 cne, cen;
  ins_pos2cne(p0.data(), cne.data());
  ins_pos2cen(p0.data(), cen.data());
  EXPECT_EQ(cen, ins_test::transpose(cne));
  // At latitude and longitude zero, ECEF x points up and z points north, so they map to (0, 0, -1)
  // and (1, 0, 0).
  V3 x = {1, 0, 0}, z = {0, 0, 1}, n;
  for (int r = 0; r < 3; ++r) n[r] = cen[r] * x[0] + cen[r + 3] * x[1] + cen[r + 6] * x[2];
  EXPECT_NEAR(n[0], 0, 1e-16);
  EXPECT_NEAR(n[1], 0, 1e-16);
  EXPECT_EQ(n[2], -1.0);
  for (int r = 0; r < 3; ++r) n[r] = cen[r] * z[0] + cen[r + 3] * z[1] + cen[r + 6] * z[2];
  EXPECT_EQ(n, (V3{1, 0, 0}));
  // At any point the ellipsoid normal (up) maps to (0, 0, -1) and north is the lat derivative.
  V3 p = {0.6, 2.2, 300.0}, r, rn, up, dn;
  ins_pos2ecef(p.data(), r.data());
  up = {cos(p[0]) * cos(p[1]), cos(p[0]) * sin(p[1]), sin(p[0])};
  ASSERT_EQ(ins_ecef2ned(r.data(), up.data(), dn.data()), 0);
  EXPECT_NEAR(dn[0], 0, 1e-14);
  EXPECT_NEAR(dn[1], 0, 1e-14);
  EXPECT_NEAR(dn[2], -1, 1e-15);
  V3 pn = {p[0] + 1e-6, p[1], p[2]}, rnorth;
  ins_pos2ecef(pn.data(), rnorth.data());
  for (int i = 0; i < 3; ++i) rn[i] = rnorth[i] - r[i];
  ins_ecef2ned(r.data(), rn.data(), dn.data());
  // 1e-6 rad of latitude is about 6.36 m along the meridian. The surface curves away from the
  // tangent plane, which makes the down share about 5e-7 of the step, inside the 1e-6 allowed
  // below.
  EXPECT_GT(dn[0], 6.3);
  EXPECT_NEAR(dn[1] / dn[0], 0, 1e-9);
  EXPECT_NEAR(dn[2] / dn[0], 0, 1e-6);
  V3 back;
  ASSERT_EQ(ins_ned2ecef(r.data(), dn.data(), back.data()), 0);
  EXPECT_LT(ins_test::max_abs_diff(back.data(), rn.data(), 3), 1e-12);
  EXPECT_EQ(ins_ecef2ned(nullptr, up.data(), dn.data()), -1);
  EXPECT_EQ(ins_ned2ecef(nullptr, up.data(), dn.data()), -1);
}

TEST(InsFrames, CovarianceRotations) {
  V3 p = {0.9, -0.4, 50.0};
  M3 Pn = {4.0, 0.5, -0.2, 0.5, 9.0, 0.3, -0.2, 0.3, 16.0}, Pe, back;
  ins_covecef(p.data(), Pn.data(), Pe.data());
  // Symmetry must hold to the last bit, not just within rounding.
  EXPECT_EQ(Pe, ins_test::transpose(Pe));
  M3 cne;
  ins_pos2cne(p.data(), cne.data());
  EXPECT_LT(ins_test::max_abs_diff(Pe.data(), ins_test::mul(ins_test::mul(cne, Pn), ins_test::transpose(cne)).data(), 9),
            1e-14);
  ins_covned(p.data(), Pe.data(), back.data());
  EXPECT_LT(ins_test::max_abs_diff(back.data(), Pn.data(), 9), 1e-14);
  V3 s = {1, 2, 3};
  M3 I = ins_test::identity();
  // Standard deviations are rotated in place by way of their variances. The identity keeps (1, 2,
  // 3); the quarter turn about z below exchanges the first two variances 1 and 4, giving (2, 1,
  // 3).
  ins_covstd(I.data(), s.data());
  EXPECT_EQ(s, (V3{1, 2, 3}));
  M3 Rz = ins_test::rot_z(kPi / 2);
  ins_covstd(Rz.data(), s.data());
  EXPECT_NEAR(s[0], 2, 1e-15);
  EXPECT_NEAR(s[1], 1, 1e-15);
  EXPECT_EQ(s[2], 3);
}

TEST(InsFrames, PositionVelocityAttitudeBetweenEcefAndNed) {
  V3 p = {0.52, 1.95, 80.0}, vn = {3.0, -1.0, 0.5}, rpy = {0.1, -0.2, 2.0};
  M3 cbn;
  ins_rpy2cbn(rpy.data(), cbn.data());
  V3 r, ve;
  M3 cbe;
  ASSERT_EQ(ins_pva_ned2ecef(p.data(), vn.data(), cbn.data(), r.data(), ve.data(), cbe.data()), 0);
  V3 p2, vn2;
  M3 cbn2;
  ASSERT_EQ(ins_pva_ecef2ned(r.data(), ve.data(), cbe.data(), p2.data(), vn2.data(), cbn2.data()), 0);
  EXPECT_NEAR(p2[0], p[0], 1e-12);
  EXPECT_NEAR(p2[1], p[1], 1e-12);
  // The height is held to 1e-6 m, while 1e-12 rad in latitude is about 6 micrometres on the
  // ground.
  EXPECT_NEAR(p2[2], p[2], 1e-6);
  EXPECT_LT(ins_test::max_abs_diff(vn2.data(), vn.data(), 3), 1e-12);
  EXPECT_LT(ins_test::max_abs_diff(cbn2.data(), cbn.data(), 9), 1e-12);
  // Null pieces: -1 without r_e, untouched velocity without v_e.
  V3 keep = {7, 7, 7}, pk = keep;
  EXPECT_EQ(ins_pva_ecef2ned(nullptr, ve.data(), cbe.data(), pk.data(), vn2.data(), cbn2.data()), -1);
  EXPECT_EQ(pk, keep);
  V3 vk = keep;
  EXPECT_EQ(ins_pva_ecef2ned(r.data(), nullptr, cbe.data(), p2.data(), vk.data(), cbn2.data()), 0);
  EXPECT_EQ(vk, keep);
  EXPECT_LT(ins_test::max_abs_diff(cbn2.data(), cbn.data(), 9), 1e-12);
  // Position and attitude outputs may be null; the velocity must still be computed.
  EXPECT_EQ(ins_pva_ecef2ned(r.data(), ve.data(), cbe.data(), nullptr, vn2.data(), nullptr), 0);
  EXPECT_LT(ins_test::max_abs_diff(vn2.data(), vn.data(), 3), 1e-12);
  EXPECT_EQ(ins_pva_ned2ecef(nullptr, vn.data(), cbn.data(), r.data(), ve.data(), cbe.data()), -1);
}

TEST(InsFrames, LeverArmThereAndBack) {
  V3 r = {-2.1e6, 4.5e6, 3.9e6}, v = {1.0, 2.0, -0.5}, w = {0.01, -0.02, 0.3}, l = {0.5, -0.2, 1.2};
  M3 cbe = ins_test::mul(ins_test::rot_x(0.4), ins_test::rot_z(1.1));
  V3 ra, va, rb, vb;
  ins_pva_lever(r.data(), v.data(), cbe.data(), w.data(), l.data(), ra.data(), va.data());
  // r_a = r + C l, v_a = v + w x (C l), written out.
  V3 d;
  for (int i = 0; i < 3; ++i) d[i] = cbe[i] * l[0] + cbe[i + 3] * l[1] + cbe[i + 6] * l[2];
  // One addition on the same numbers, so the match is exact.
  EXPECT_EQ(ra[0], r[0] + d[0]);
  EXPECT_NEAR(va[0], v[0] + w[1] * d[2] - w[2] * d[1], 1e-15);
  EXPECT_NEAR(va[2], v[2] + w[0] * d[1] - w[1] * d[0], 1e-15);
  ins_pva_lever_back(ra.data(), va.data(), cbe.data(), w.data(), l.data(), rb.data(), vb.data());
  // Doubles near 4.5e6 are about 9.3e-10 apart, so 1e-9 allows roughly one step of rounding in the
  // position. The velocity is small and can be held to 1e-15.
  EXPECT_LT(ins_test::max_abs_diff(rb.data(), r.data(), 3), 1e-9);
  EXPECT_LT(ins_test::max_abs_diff(vb.data(), v.data(), 3), 1e-15);
}

TEST(InsFrames, PlausiblePositions) {
  // The limits themselves are refused: a height of 999999 m passes and 1000000 m fails. The
  // latitude limit lies slightly beyond pi/2, and the next double below it still passes. Longitude
  // is accepted past pi, as -6.28 shows, and NaN is refused.
  struct Case {
    V3 pos;
    int valid;
  } cases[] = {{{0, 0, 999999}, 1},
               {{0, 0, 1000000}, 0},
               {{0, 0, -999999}, 1},
               {{1.5711104860602556, 0, 0}, 0},
               {{std::nextafter(1.5711104860602556, 0.0), 0, 0}, 1},
               {{-1.5711104860602556, 0, 0}, 0},
               {{0, 6.286326899833176, 0}, 0},
               {{0, -6.28, 0}, 1},
               {{NAN, 0, 0}, 0}};
  for (const Case &c : cases) EXPECT_EQ(ins_isvalid_pos(c.pos.data()), c.valid) << c.pos[0] << " " << c.pos[2];
}

}  // namespace
