/*
 * Tests the conversions between Euler angles, direction cosine matrices, quaternions and rotation
 * vectors against references written out here or in ins_test_util. Matrices are nine doubles in
 * column order, so row r, column c is M[r + 3 * c], and quaternions carry the scalar part first.
 * The central test walks a grid of angles through the conversion paths and judges the results
 * mainly by the rotation they rebuild, because angles and quaternion signs are not unique. Other
 * tests pin special values, angle ranges and the handling of refused input.
 */
#include "estimation/ins/attitude.h"

#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <vector>

#include "estimation/ins/frames.h"
#include "ins_test_util.h"

namespace {

using ins_test::M3;
using ins_test::V3;
using Q4 = std::array<double, 4>;

constexpr double kPi = 3.14159265358979323846;

// C_b^n written out as R_z(yaw) R_y(pitch) R_x(roll).
M3 cbn_reference(const V3 &rpy) {
  return ins_test::mul(ins_test::mul(ins_test::rot_z(rpy[2]), ins_test::rot_y(rpy[1])), ins_test::rot_x(rpy[0]));
}

// Angle triples over the whole sphere, with pitch at and next to +-90 degrees.
std::vector<V3> sphere_grid() {
  std::vector<V3> out;
  const double pitches[] = {-kPi / 2, -kPi / 2 + 1e-9, -kPi / 2 + 1e-6, -1.2, -0.4, 0.0, 0.3, 1.1,
                            kPi / 2 - 1e-6, kPi / 2 - 1e-9, kPi / 2};
  // 11 pitches times 12 rolls times 12 yaws give 1584 triples. Roll runs from -165 to 165 degrees
  // and yaw from 0.01 to about 5.77, clear of the ends of their ranges, so a returned angle can be
  // compared without allowing for a jump of a full turn.
  for (double p : pitches)
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) out.push_back(V3{-kPi + (i + 0.5) * kPi / 6, p, j * kPi / 6 + 0.01});
  return out;
}

// The engine's product is compared with this one by exact equality, so regrouping the terms could
// change the last bit and fail that test.
Q4 hamilton(const Q4 &p, const Q4 &q) {
  return Q4{p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3], p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2],
            p[0] * q[2] - p[1] * q[3] + p[2] * q[0] + p[3] * q[1], p[0] * q[3] + p[1] * q[2] - p[2] * q[1] + p[3] * q[0]};
}

TEST(InsAttitude, EulerMatrixIsYawPitchRollAndMapsBodyAxes) {
  M3 M;
  for (const V3 &rpy : {V3{0.3, -0.7, 2.1}, V3{-2.9, 1.3, 5.5}, V3{0, 0, 0}}) {
    ins_rpy2cbn(rpy.data(), M.data());
    EXPECT_LT(ins_test::max_abs_diff(M.data(), cbn_reference(rpy).data(), 9), 1e-15);
    M3 E;
    ins_euler2dcm(rpy.data(), E.data());
    // Exact equality: the navigation-to-body matrix has to hold the same bits as the
    // body-to-navigation one, only transposed.
    EXPECT_EQ(E, ins_test::transpose(M));
  }
  V3 yaw90 = {0, 0, kPi / 2}, x = {1, 0, 0}, y;
  ins_rpy2cbn(yaw90.data(), M.data());
  // A yaw of 90 degrees carries body x onto the second navigation axis. A transposed matrix would
  // give (0, -1, 0) instead. The tolerance of 1e-16 is needed because the cosine of kPi / 2 is
  // about 6e-17, not zero.
  for (int r = 0; r < 3; ++r) y[r] = M[r] * x[0] + M[r + 3] * x[1] + M[r + 6] * x[2];
  EXPECT_NEAR(y[0], 0.0, 1e-16);
  EXPECT_NEAR(y[1], 1.0, 1e-16);
  EXPECT_NEAR(y[2], 0.0, 1e-16);
}

// Every conversion path rebuilds the same rotation, gimbal-lock neighbourhoods included;
// away from them the angles themselves come back.
TEST(InsAttitude, ConversionsRoundTripOverTheWholeSphere) {
  for (const V3 &rpy : sphere_grid()) {
    M3 C, C2;
    Q4 q, q2;
    V3 back;
    ins_rpy2cbn(rpy.data(), C.data());
    // At pitch +90 degrees the matrix depends only on yaw minus roll: roll 0.1 with yaw 0.3 is the
    // same rotation as roll 0.2 with yaw 0.4. The angles are therefore compared only away from the
    // poles, and the rebuilt matrix everywhere.
    const bool regular = fabs(rpy[1]) < kPi / 2 - 0.01;
    auto check_angles = [&](const V3 &a) {
      M3 Ca;
      ins_rpy2cbn(a.data(), Ca.data());
      EXPECT_LT(ins_test::max_abs_diff(Ca.data(), C.data(), 9), 1e-12);
      // The range rules hold at the poles too: roll in (-pi, pi], yaw in [0, 2 pi).
      EXPECT_GT(a[0], -kPi);
      EXPECT_LE(a[0], kPi);
      EXPECT_GE(a[2], 0.0);
      EXPECT_LT(a[2], 2 * kPi);
      if (regular) {
        EXPECT_LT(ins_test::max_abs_diff(a.data(), rpy.data(), 3), 1e-12);
      }
    };
    // DCM -> Euler.
    SCOPED_TRACE(testing::Message() << rpy[0] << " " << rpy[1] << " " << rpy[2]);
    ins_cbn2rpy(C.data(), back.data());
    {
      SCOPED_TRACE("cbn");
      check_angles(back);
    }
    // Quaternion -> DCM -> quaternion -> Euler.
    ins_rpy2qbn(rpy.data(), q.data());
    ins_quat2dcm(q.data(), C2.data());
    EXPECT_LT(ins_test::max_abs_diff(C2.data(), C.data(), 9), 1e-15);
    ins_dcm2quat(C.data(), q2.data());
    EXPECT_GE(q2[0], 0.0);
    // q and -q are the same rotation. The matrix route must return a nonnegative scalar part, so q
    // is flipped first when its own scalar is negative.
    double sign = q[0] < 0 ? -1.0 : 1.0;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q2[i], sign * q[i], 1e-12);
    ins_qbn2rpy(q.data(), back.data());
    {
      SCOPED_TRACE("qbn");
      check_angles(back);
    }
    // The navigation-to-body forms.
    M3 E;
    Q4 qe;
    ins_euler2dcm(rpy.data(), E.data());
    // Takes the transposed matrix, yet must give back the same roll, pitch and yaw as the
    // body-to-navigation route.
    ins_dcm2euler(E.data(), back.data());
    {
      SCOPED_TRACE("dcm2euler");
      check_angles(back);
    }
    ins_euler2quat(rpy.data(), qe.data());
    ins_quat2euler(qe.data(), back.data());
    {
      SCOPED_TRACE("quat2euler");
      check_angles(back);
    }
    // Rotation vector forms.
    V3 rv;
    M3 R;
    ins_dcm2rv(C.data(), rv.data());
    // A rotation needs no vector longer than pi. Near pi the vectors v and -v describe nearly the
    // same rotation, so the round trip is judged on the matrix and not on the vector.
    EXPECT_LE(sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]), kPi + 1e-12);
    ins_rv2dcm(rv.data(), R.data());
    EXPECT_LT(ins_test::max_abs_diff(R.data(), C.data(), 9), 1e-12);
  }
}

TEST(InsAttitude, AnglesWrapIntoTheirRanges) {
  M3 C;
  V3 back;
  V3 neg_yaw = {0.1, 0.2, -kPi / 2};
  ins_rpy2cbn(neg_yaw.data(), C.data());
  ins_cbn2rpy(C.data(), back.data());
  // Yaw is reported in [0, 2 pi), so -90 degrees comes back as 270.
  EXPECT_NEAR(back[2], 3 * kPi / 2, 1e-14);
  // The sine of -kPi is about -1.2e-16, so a plain atan2 of the matrix terms would give -kPi. The
  // lower end of the roll range is open, which makes +kPi the required answer.
  V3 roll_pi = {-kPi, 0.0, 0.5};
  ins_rpy2cbn(roll_pi.data(), C.data());
  ins_cbn2rpy(C.data(), back.data());
  EXPECT_NEAR(back[0], kPi, 1e-14);
}

TEST(InsAttitude, QuaternionOfSpecialMatricesAndNormalisation) {
  // Rx is a half turn about x. Its trace is -1, so the scalar part is zero and a formula that
  // divides by the scalar would break down here.
  M3 I = ins_test::identity(), Rx = {1, 0, 0, 0, -1, 0, 0, 0, -1};
  Q4 q;
  ins_dcm2quat(I.data(), q.data());
  EXPECT_EQ(q, (Q4{1, 0, 0, 0}));
  ins_dcm2quat(Rx.data(), q.data());
  EXPECT_EQ(q, (Q4{0, 1, 0, 0}));
  // Normalising does two things: the length 2 becomes 1, and the sign flips so that the scalar
  // part is not negative.
  Q4 m2 = {-2, 0, 0, 0};
  ins_quat_normalize(m2.data());
  EXPECT_EQ(m2, (Q4{1, 0, 0, 0}));
  // A zero quaternion has no direction; it must stay zero and not turn into NaN through a division
  // by its length.
  Q4 zero = {0, 0, 0, 0};
  ins_quat_normalize(zero.data());
  EXPECT_EQ(zero, (Q4{0, 0, 0, 0}));
  Q4 a = {0.5, 0.5, 0.5, 0.5}, b = a;
  EXPECT_EQ(ins_quat_equal(a.data(), b.data(), 0.0), 1);
  // The next double above 0.5 differs by about 1.1e-16: unequal at tolerance 0, equal at 1e-15.
  b[3] = std::nextafter(0.5, 1.0);
  EXPECT_EQ(ins_quat_equal(a.data(), b.data(), 0.0), 0);
  EXPECT_EQ(ins_quat_equal(a.data(), b.data(), 1e-15), 1);
  // Comparisons with NaN are false, so the test for equality must treat a failed comparison as
  // unequal, however wide the tolerance.
  b[3] = NAN;
  EXPECT_EQ(ins_quat_equal(a.data(), b.data(), 1.0), 0);
  EXPECT_DOUBLE_EQ(ins_quat_norm(m2.data()), 1.0);
  EXPECT_DOUBLE_EQ(ins_quat_dot(a.data(), a.data()), 1.0);
  V3 c;
  // The scalar parts 9 and 7 must not enter the cross product: x cross y is z.
  Q4 p = {9, 1, 0, 0}, r = {7, 0, 1, 0};
  ins_quat_cross(p.data(), r.data(), c.data());
  EXPECT_EQ(c, (V3{0, 0, 1}));
}

TEST(InsAttitude, QuaternionAlgebraMatchesTheHamiltonProduct) {
  Q4 p = {0.8, 0.1, -0.3, 0.5}, q = {-0.2, 0.6, 0.4, -0.1}, out;
  ins_quat_mul(p.data(), q.data(), out.data());
  EXPECT_EQ(out, hamilton(p, q));
  // i j = k.
  Q4 i = {0, 1, 0, 0}, j = {0, 0, 1, 0};
  ins_quat_mul(i.data(), j.data(), out.data());
  EXPECT_EQ(out, (Q4{0, 0, 0, 1}));
  // R(q) v is the vector part of q (0, v) q*.
  ins_quat_normalize(p.data());
  V3 v = {1.5, -2.0, 0.7}, Rv;
  ins_quat_mul_v3(p.data(), v.data(), Rv.data());
  Q4 pc = {p[0], -p[1], -p[2], -p[3]};
  Q4 w = hamilton(hamilton(p, Q4{0, v[0], v[1], v[2]}), pc);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(Rv[k], w[k + 1], 1e-14);
  // Inverse: q q^-1 = 1.
  Q4 inv = q;
  // The inverse overwrites its argument, hence the copy. The squared length of q is 0.57, so the
  // conjugate alone would give a product of 0.57 instead of 1.
  ASSERT_EQ(ins_quat_inv(inv.data()), 0);
  Q4 one = hamilton(q, inv);
  EXPECT_NEAR(one[0], 1.0, 1e-15);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(one[k], 0.0, 1e-15);
  Q4 conj = q;
  ins_quat_conj(conj.data());
  EXPECT_EQ(conj, (Q4{q[0], -q[1], -q[2], -q[3]}));
}

// Refusal is reported as 1, not -1, and the quaternion keeps its old content.
TEST(InsAttitude, QuaternionInverseRefusesZeroHugeAndNan) {
  for (const Q4 &bad : {Q4{0, 0, 0, 0}, Q4{1e9, 0, 0, 0}, Q4{NAN, 0, 0, 0}}) {
    Q4 q = bad;
    EXPECT_EQ(ins_quat_inv(q.data()), 1);
    // NaN differs from itself, so an unchanged NaN needs its own test.
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(q[k] == bad[k] || (isnan(q[k]) && isnan(bad[k])));
  }
}

// Largest component error of ins_rv2quat against (cos(th/2), rv sin(th/2)/th). At th = 0 the
// factor takes its limit 0.5, which avoids 0/0.
double closed_form_error(const V3 &rv) {
  Q4 q;
  ins_rv2quat(rv.data(), q.data());
  double th = sqrt(rv[0] * rv[0] + rv[1] * rv[1] + rv[2] * rv[2]);
  double f = th > 0 ? sin(th / 2) / th : 0.5;
  Q4 want = {cos(th / 2), rv[0] * f, rv[1] * f, rv[2] * f};
  return ins_test::max_abs_diff(q.data(), want.data(), 4);
}

TEST(InsAttitude, RotationVectorSeriesAgreesWithTheClosedForm) {
  // Below one degree the series serves; above it sine and cosine.
  for (double th : {0.0, 1e-9, 1e-5, 1e-3, 0.01, 0.0174, 0.01745329, 0.1, 1.0, 3.0}) {
    // (0.6, -0.8, 0) has length one, so the rotation angle is th itself. The values 0.0174 and
    // 0.01745329 lie just under one degree, where the dropped terms of the series weigh most.
    V3 rv = {th * 0.6, -th * 0.8, 0.0};
    EXPECT_LT(closed_form_error(rv), 1e-15) << th;
  }
  V3 tiny = {1e-9 * 0.6, 0.0, -1e-9 * 0.8};
  M3 R, K = {0, tiny[2], -tiny[1], -tiny[2], 0, tiny[0], tiny[1], -tiny[0], 0};
  ins_rv2dcm(tiny.data(), R.data());
  M3 want = ins_test::identity();
  for (int k = 0; k < 9; ++k) want[k] += K[k];
  // Exact equality asks for the first-order form alone. A second-order term of x z / 2, about
  // 2.4e-19, would show in the two entries where K is zero.
  EXPECT_EQ(R, want);
  V3 z = {0, 0, 0.9};
  ins_rv2dcm(z.data(), R.data());
  EXPECT_LT(ins_test::max_abs_diff(R.data(), ins_test::rot_z(0.9).data(), 9), 1e-15);
  // Rotation vector round trips for |rv| < pi, both quaternion signs.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int t = 0; t < 200; ++t) {
    V3 rv = {u(rng), u(rng), u(rng)};
    // The components lie within one, so the length before scaling is at most sqrt(3) and
    // afterwards at most 1.7, well below pi. Every fourth vector is at most 1e-6 long.
    double scale = (t % 4 == 0 ? 1e-6 : 1.7) / sqrt(3.0);
    for (double &x : rv) x *= scale;
    Q4 q;
    V3 back;
    ins_rv2quat(rv.data(), q.data());
    if (t % 2) {
      // The negated quaternion must yield the same short vector, not the long way round.
      for (double &x : q) x = -x;
    }
    ins_quat2rv(q.data(), back.data());
    EXPECT_LT(ins_test::max_abs_diff(back.data(), rv.data(), 3), 1e-14);
  }
  Q4 minus_one = {-1, 0, 0, 0};
  V3 rv;
  ins_quat2rv(minus_one.data(), rv.data());
  EXPECT_EQ(rv, (V3{0, 0, 0}));
}

// Euler-angle rates from the body rate, against a finite difference of the angles.
TEST(InsAttitude, EulerRateMatrixMatchesAFiniteDifference) {
  V3 rpy = {0.4, -0.6, 1.9}, w = {0.02, -0.05, 0.03}, rates;
  M3 M, C, dC, C1;
  ASSERT_EQ(ins_dotrpy(rpy.data(), M.data()), 0);
  for (int r = 0; r < 3; ++r) rates[r] = M[r] * w[0] + M[r + 3] * w[1] + M[r + 6] * w[2];
  const double h = 1e-4;
  V3 plus = {w[0] * h, w[1] * h, w[2] * h}, minus = {-plus[0], -plus[1], -plus[2]}, a1, a0;
  ins_rpy2cbn(rpy.data(), C.data());
  ins_rv2dcm(plus.data(), dC.data());
  // The body rate is given in body axes, so the small rotation multiplies C from the right. Roll
  // and yaw lie far from their wrap points, so the difference below contains no full turn.
  C1 = ins_test::mul(C, dC);
  ins_cbn2rpy(C1.data(), a1.data());
  ins_rv2dcm(minus.data(), dC.data());
  C1 = ins_test::mul(C, dC);
  ins_cbn2rpy(C1.data(), a0.data());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR((a1[k] - a0[k]) / (2 * h), rates[k], 1e-9);
  // Roll -90 degrees, level: defined.
  V3 level = {-kPi / 2, 0, 0};
  EXPECT_EQ(ins_dotrpy(level.data(), M.data()), 0);
}

TEST(InsAttitude, EulerRateMatrixRefusesPitchAtNinetyDegrees) {
  // The cosine of kPi / 2 is about 6e-17 in doubles, so the refusal cannot rest on a cosine of
  // exactly zero.
  for (double p : {kPi / 2, -kPi / 2}) {
    ins_test::LogCapture log;
    V3 rpy = {0.1, p, 0.2};
    M3 M;
    M.fill(7.0);
    EXPECT_EQ(ins_dotrpy(rpy.data(), M.data()), -1);
    EXPECT_EQ(M[0], 7.0);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "ERROR[ins_dotrpy] pitch angle equal to +-90 degree!\r\n");
  }
}

TEST(InsAttitude, DualVectorAttitude) {
  // The lengths 2 and 3 differ from those of u1 and u2 on purpose: only directions count. z stays
  // and x goes to y, a turn of +90 degrees about z.
  V3 u1 = {0, 0, 1}, u2 = {1, 0, 0}, w1 = {0, 0, 2}, w2 = {0, 3, 0};
  M3 M;
  ASSERT_EQ(ins_dualvec2att(u1.data(), u2.data(), w1.data(), w2.data(), M.data()), 0);
  EXPECT_LT(ins_test::max_abs_diff(M.data(), ins_test::rot_z(kPi / 2).data(), 9), 1e-15);
  // A random rotation is recovered from two of its vector pairs.
  M3 R = ins_test::mul(ins_test::rot_x(0.3), ins_test::mul(ins_test::rot_y(-1.2), ins_test::rot_z(2.5)));
  V3 a = {0.3, -0.5, 0.8}, b = {-0.9, 0.1, 0.4}, Ra, Rb;
  for (int r = 0; r < 3; ++r) {
    Ra[r] = R[r] * a[0] + R[r + 3] * a[1] + R[r + 6] * a[2];
    Rb[r] = R[r] * b[0] + R[r + 3] * b[1] + R[r + 6] * b[2];
  }
  ASSERT_EQ(ins_dualvec2att(a.data(), b.data(), Ra.data(), Rb.data(), M.data()), 0);
  EXPECT_LT(ins_test::max_abs_diff(M.data(), R.data(), 9), 1e-14);
  ins_test::LogCapture log;
  // Parallel to u1, so the pair leaves the turn about that axis open. M must then keep its
  // content.
  V3 par = {0, 0, 5};
  M.fill(3.0);
  EXPECT_EQ(ins_dualvec2att(u1.data(), par.data(), w1.data(), w2.data(), M.data()), -1);
  EXPECT_EQ(M[4], 3.0);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "ERROR[ins_dualvec2att] small length or parallel vectors!\r\n");
}

TEST(InsAttitude, EarthFixedAttitudeRoundTrips) {
  const double pos[3] = {0.7, -1.9, 120.0};
  V3 rpy = {0.2, -0.3, 4.0}, back;
  M3 cbe, cne, cbn;
  ins_rpy2cbe(pos, rpy.data(), cbe.data());
  ins_pos2cne(pos, cne.data());
  ins_rpy2cbn(rpy.data(), cbn.data());
  EXPECT_LT(ins_test::max_abs_diff(cbe.data(), ins_test::mul(cne, cbn).data(), 9), 1e-15);
  ins_cbe2rpy(pos, cbe.data(), back.data());
  // The yaw of 4.0 exceeds pi and must come back as 4.0, not as 4.0 - 2 pi.
  EXPECT_LT(ins_test::max_abs_diff(back.data(), rpy.data(), 3), 1e-13);
  Q4 q;
  ins_rpy2qbe(pos, rpy.data(), q.data());
  M3 Rq;
  ins_quat2dcm(q.data(), Rq.data());
  // Compared as matrices, which leaves the sign of the quaternion free.
  EXPECT_LT(ins_test::max_abs_diff(Rq.data(), cbe.data(), 9), 1e-15);
  ins_qbe2rpy(pos, q.data(), back.data());
  EXPECT_LT(ins_test::max_abs_diff(back.data(), rpy.data(), 3), 1e-13);
}

}  // namespace
