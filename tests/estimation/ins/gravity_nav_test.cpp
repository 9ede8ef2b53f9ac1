#include "estimation/ins/gravity_nav.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <string>

#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/kernels3.h"
#include "ins_test_util.h"

namespace {

using ins_test::M3;
using ins_test::V3;
using Q4 = std::array<double, 4>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kOmegaE = 7.292115e-05;

// WGS84 normal gravity by Somigliana's formula with the published defining and derived
// constants (NIMA TR8350.2, tables 3.1 and 3.3): equator 9.7803253359, k 0.00193185265241,
// e^2 0.00669437999013; the published polar value is 9.8321849378.
double somigliana(double lat) {
  double s2 = sin(lat) * sin(lat);
  return 9.7803253359 * (1 + 0.00193185265241 * s2) / sqrt(1 - 0.00669437999013 * s2);
}

TEST(InsGravity, NormalGravityInNed) {
  V3 g;
  ins_gravity_ned(g.data(), 0.0, 0.0);
  EXPECT_EQ(g, (V3{0, 0, 9.7803253359}));
  ins_gravity_ned(g.data(), kPi / 2, 0.0);
  EXPECT_NEAR(g[2], 9.832184941269896, 1e-12);
  EXPECT_NEAR(g[2], 9.8321849378, 1e-8);
  EXPECT_NEAR(g[0], 0.0, 1e-20);
  for (double lat : {0.2, 0.7, 1.2, -0.9}) {
    ins_gravity_ned(g.data(), lat, 0.0);
    // The engine's coefficient gamma_e k is a few 1e-9 above the published product (as at the pole).
    EXPECT_NEAR(g[2], somigliana(lat), 4e-9) << lat;
  }
  ins_gravity_ned(g.data(), kPi / 4, 1000.0);
  EXPECT_NEAR(g[0], -8.08e-06, 1e-20);
  EXPECT_EQ(g[1], 0.0);
  // Free-air gradient: about 3.086e-6 (m/s^2)/m at 45 degrees.
  V3 g0;
  ins_gravity_ned(g0.data(), kPi / 4, 0.0);
  EXPECT_NEAR((g0[2] - g[2]) / 1000.0, 3.086e-6, 0.005e-6);
}

TEST(InsGravity, GravityInEcef) {
  V3 r = {6378137.0, 0, 0}, g;
  ins_gravity_ecef(r.data(), g.data());
  EXPECT_NEAR(g[0], -9.780281605830536, 1e-12);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(g[2], 0.0);
  // The J2 model written out on the equator: -GM/a^2 (1 + 1.5 J2) + w^2 a.
  double a = 6378137.0, gm = 3.986004418e14, j2 = 0.001082627;
  EXPECT_NEAR(g[0], -gm / (a * a) * (1 + 1.5 * j2) + kOmegaE * kOmegaE * a, 1e-12);
  V3 o = {0, 0, 0};
  ins_gravity_ecef(o.data(), g.data());
  EXPECT_EQ(g, (V3{0, 0, 0}));
  // On the surface the two models agree closely in direction and size.
  V3 pos = {0.6, 1.0, 0.0}, re, gn, ge;
  ins_pos2ecef(pos.data(), re.data());
  ins_gravity_ecef(re.data(), ge.data());
  ins_ecef2ned(re.data(), ge.data(), gn.data());
  EXPECT_NEAR(gn[2], somigliana(0.6), 5e-5);
  EXPECT_NEAR(gn[0], 0.0, 1e-4);
  EXPECT_NEAR(gn[1], 0.0, 1e-12);
}

std::string sci(double x) {
  char b[32];
  snprintf(b, sizeof b, "%.3e", x);
  return b;
}

struct NavState {
  V3 r, v;
  M3 C;
};

NavState stationary_start(const V3 &pos, const V3 &rpy) {
  NavState s;
  ins_pos2ecef(pos.data(), s.r.data());
  s.v = {0, 0, 0};
  ins_rpy2cbe(pos.data(), rpy.data(), s.C.data());
  return s;
}

// Gyro and accelerometer increments of an IMU at rest: the earth rate and the negated gravity.
void at_rest_increments(const NavState &s, double dt, V3 &dth, V3 &dv) {
  V3 w = {0, 0, kOmegaE * dt}, g;
  ins_m3T_mul_v3(s.C.data(), w.data(), dth.data());
  ins_gravity_ecef(s.r.data(), g.data());
  V3 f = {-g[0] * dt, -g[1] * dt, -g[2] * dt};
  ins_m3T_mul_v3(s.C.data(), f.data(), dv.data());
}

TEST(InsNavigation, ZeroIntervalAddsOnlyTheRotatedVelocityIncrement) {
  NavState s = stationary_start({0.5, 2.0, 10.0}, {0.1, 0.2, 0.3});
  NavState t = s;
  V3 dth = {0, 0, 0}, dv = {0.3, -0.1, 0.2};
  ASSERT_EQ(ins_nav_ecef_dcm(dth.data(), dv.data(), t.r.data(), t.v.data(), t.C.data(), 0.0), 0);
  EXPECT_EQ(t.C, s.C);
  EXPECT_EQ(t.r, s.r);
  V3 Cdv;
  ins_m3_mul_v3(s.C.data(), dv.data(), Cdv.data());
  EXPECT_LT(ins_test::max_abs_diff(t.v.data(), Cdv.data(), 3), 1e-16);
}

TEST(InsNavigation, BodyRotationCancelsEarthRotationAtRest) {
  NavState s = stationary_start({-0.3, 4.0, 0.0}, {0.05, -0.02, 1.0});
  V3 dth, dv;
  at_rest_increments(s, 0.01, dth, dv);
  M3 C = s.C;
  ins_nav_ecef_dcm(dth.data(), nullptr, nullptr, nullptr, C.data(), 0.01);
  EXPECT_LT(ins_test::max_abs_diff(C.data(), s.C.data(), 9), 1e-15);
}

TEST(InsNavigation, AttitudeOnlyCallsAndTinyAngles) {
  NavState s = stationary_start({0.2, 0.3, 0.0}, {0.3, 0.4, 0.5});
  V3 tiny = {6e-10, 0, -8e-10}, dv = {1, 1, 1};
  const double dt = 0.01;
  for (int which = 0; which < 3; ++which) {
    NavState t = s;
    double *r = which == 0 ? nullptr : t.r.data();
    double *v = which == 1 ? nullptr : t.v.data();
    const double *d = which == 2 ? nullptr : dv.data();
    ins_nav_ecef_dcm(tiny.data(), d, r, v, t.C.data(), dt);
    EXPECT_EQ(t.r, s.r);
    EXPECT_EQ(t.v, s.v);
    // First-order body rotation: E C0 (I + [dtheta x]).
    M3 K, I = ins_test::identity();
    ins_askew(tiny.data(), K.data());
    for (int k = 0; k < 9; ++k) I[k] += K[k];
    M3 want = ins_test::mul(ins_test::transpose(ins_test::rot_z(kOmegaE * dt)), ins_test::mul(s.C, I));
    EXPECT_LT(ins_test::max_abs_diff(t.C.data(), want.data(), 9), 1e-15);  // a few ulps: targets that fuse multiply-adds round differently
  }
}

// An IMU at rest on the rotating earth, 60 s at 100 Hz, in both forms.
TEST(InsNavigation, StationaryImuStaysPut) {
  const V3 pos = {0.5236, 1.99, 45.0}, rpy = {0.02, -0.01, 0.8};
  const double dt = 0.01;
  NavState s = stationary_start(pos, rpy), d = s, q = s;
  Q4 qbe;
  ins_dcm2quat(s.C.data(), qbe.data());
  V3 dth, dv;
  at_rest_increments(s, dt, dth, dv);
  for (int k = 0; k < 6000; ++k) {
    ins_nav_ecef_dcm(dth.data(), dv.data(), d.r.data(), d.v.data(), d.C.data(), dt);
    ins_nav_ecef_quat(dth.data(), dv.data(), q.r.data(), q.v.data(), qbe.data(), dt);
  }
  ins_quat2dcm(qbe.data(), q.C.data());
  for (const NavState *n : {&d, &q}) {
    EXPECT_LT(ins_baseline(n->r.data(), s.r.data(), nullptr), 1e-3);
    EXPECT_LT(ins_norm(n->v.data(), 3), 1e-4);
    EXPECT_LT(ins_test::rotation_angle_between(n->C, s.C), 1e-6);
  }
  RecordProperty("attitude_errors_rad", sci(ins_test::rotation_angle_between(d.C, s.C)) + " " +
                                           sci(ins_test::rotation_angle_between(q.C, s.C)));
  RecordProperty("velocity_errors_mps", sci(ins_norm(d.v.data(), 3)) + " " + sci(ins_norm(q.v.data(), 3)));
  RecordProperty("dcm_position_error_m", sci(ins_baseline(d.r.data(), s.r.data(), nullptr)));
  RecordProperty("quat_position_error_m", sci(ins_baseline(q.r.data(), s.r.data(), nullptr)));
}

TEST(InsNavigation, QuaternionAndDcmFormsAgreeOverOneStep) {
  NavState s = stationary_start({0.7, -1.2, 200.0}, {0.3, -0.2, 2.5});
  s.v = {12.0, -4.0, 1.0};
  V3 dth = {0.0125 * 0.6, -0.0125 * 0.8, 0.0}, dv = {0.06, 0.0, -0.08};
  NavState d = s, q = s;
  Q4 qbe;
  ins_dcm2quat(s.C.data(), qbe.data());
  ins_nav_ecef_dcm(dth.data(), dv.data(), d.r.data(), d.v.data(), d.C.data(), 0.01);
  ins_nav_ecef_quat(dth.data(), dv.data(), q.r.data(), q.v.data(), qbe.data(), 0.01);
  ins_quat2dcm(qbe.data(), q.C.data());
  EXPECT_LT(ins_test::max_abs_diff(d.C.data(), q.C.data(), 9), 1e-15);
  EXPECT_GE(qbe[0], 0.0);
  double dvn = ins_baseline(d.v.data(), q.v.data(), nullptr);
  EXPECT_LT(dvn, 1e-6);
  EXPECT_NEAR(dvn, 0.0125 * 0.0125 * 0.1 / 24, 2e-7);
}

// Sub-sample combination: the plain sum of one, two or three increments (no coning term); any
// other count is logged and leaves the output as it was. The sculling entry has no effect.
TEST(InsNavigation, SubSampleCombination) {
  const double s2[6] = {1, 2, 3, 4, 5, 6};
  V3 out;
  ins_multisample_cone(out.data(), 1, s2);
  EXPECT_EQ(out, (V3{1, 2, 3}));
  ins_multisample_cone(out.data(), 2, s2);
  EXPECT_EQ(out, (V3{5, 7, 9}));
  const double s3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ins_multisample_cone(out.data(), 3, s3);
  EXPECT_EQ(out, (V3{1, 1, 1}));
  ins_test::LogCapture log;
  V3 keep = {9, 9, 9};
  out = keep;
  EXPECT_EQ(ins_multisample_cone(out.data(), 4, s3), 0);
  EXPECT_EQ(out, keep);
  const double a[6] = {0.01, 0, 0, 0, 0.02, 0}, v[6] = {0, 1, 0, 0, 0, 2};
  for (int n : {0, 2, 3}) {
    EXPECT_EQ(ins_multisample_scull(out.data(), n, a, v), 0);
    EXPECT_EQ(out, keep);
  }
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0], "ERROR[ins_multisample_cone] failed to to support subsample of 4\r\n");
}

}  // namespace
