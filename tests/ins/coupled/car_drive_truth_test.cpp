// The coupled roads' truth checked on its own: the simulated drive's specific force and inertial
// rate (the strapdown forward model of ins_sim.h over car_drive.h) must give back the drive's
// trajectory when integrated by the navigation equations in ECEF,
//   dC/dt = C [w_ib x] - [w_ie x] C,  dv/dt = C f - 2 w_ie x v + gamma(r) - w_ie x (w_ie x r),
//   dr/dt = v,
// (classical fourth-order Runge-Kutta at 100 Hz, written here), and at a standstill the sensed
// specific force must be the normal gravity of the ellipsoid (Somigliana's formula with its
// free-air terms, WGS84 constants) and the sensed rate the Earth's.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <vector>

#include "ins/coupled/car_drive.h"

namespace {

using ins_sim::M3;
using ins_sim::Truth;
using ins_sim::V3;

struct State {
  M3 C;
  V3 v, r;
};

// Time derivative of the state under the sensed force and rate of a truth.
State rate(const State &x, const Truth &s) {
  const V3 W = {0.0, 0.0, ins_sim::kWie};
  const M3 wb = {0, s.w[2], -s.w[1], -s.w[2], 0, s.w[0], s.w[1], -s.w[0], 0};
  const M3 we = {0, W[2], -W[1], -W[2], 0, W[0], W[1], -W[0], 0};
  const M3 a = ins_sim::mul(x.C, wb), b = ins_sim::mul(we, x.C);
  State d;
  for (int i = 0; i < 9; ++i) d.C[i] = a[i] - b[i];
  const V3 cf = ins_sim::mulv(x.C, s.f), cor = ins_sim::cross(W, x.v), cen = ins_sim::cross(W, ins_sim::cross(W, x.r)),
           gam = ins_sim::gravitation(x.r);
  for (int i = 0; i < 3; ++i) {
    d.v[i] = cf[i] - 2.0 * cor[i] + gam[i] - cen[i];
    d.r[i] = x.v[i];
  }
  return d;
}

State step(const State &x, const State &d, double h) {
  State y;
  for (int i = 0; i < 9; ++i) y.C[i] = x.C[i] + h * d.C[i];
  for (int i = 0; i < 3; ++i) {
    y.v[i] = x.v[i] + h * d.v[i];
    y.r[i] = x.r[i] + h * d.r[i];
  }
  return y;
}

// One Runge-Kutta step from t to t + h within one leg; `end` is the truth at its end, taken
// from that leg (a leg's acceleration and yaw rate jump at its end).
void rk4(const car_drive::Drive &car, double t, double h, const Truth &end, State *x) {
  const Truth s0 = car.truth(t), s1 = car.truth(t + 0.5 * h);
  const State k1 = rate(*x, s0), k2 = rate(step(*x, k1, 0.5 * h), s1), k3 = rate(step(*x, k2, 0.5 * h), s1),
              k4 = rate(step(*x, k3, h), end);
  for (int i = 0; i < 9; ++i) x->C[i] += h / 6.0 * (k1.C[i] + 2.0 * k2.C[i] + 2.0 * k3.C[i] + k4.C[i]);
  for (int i = 0; i < 3; ++i) {
    x->v[i] += h / 6.0 * (k1.v[i] + 2.0 * k2.v[i] + 2.0 * k3.v[i] + k4.v[i]);
    x->r[i] += h / 6.0 * (k1.r[i] + 2.0 * k2.r[i] + 2.0 * k3.r[i] + k4.r[i]);
  }
}

TEST(CarDriveTruth, SensedForceAndRateGiveBackTheTrajectory) {
  const std::vector<car_drive::Leg> legs = car_drive::road_legs();
  const car_drive::Drive car(36.1 * car_drive::kDeg, 140.1 * car_drive::kDeg, 30.0, 30.0 * car_drive::kDeg, legs);
  const Truth t0 = car.truth(0.0);
  State x{t0.C, t0.v, t0.r};
  const double h = 0.01;
  double worst_r = 0.0, worst_v = 0.0, worst_a = 0.0;
  const long n = static_cast<long>(car.duration() / h);
  size_t next = 1;  // the next leg's start
  for (long k = 0; k < n; ++k) {
    const double t = k * h;
    const Truth s2 = car.truth(t + h);
    // A leg's end inside the step splits it: the part before it on the old leg's rates.
    const double b = next < legs.size() ? car_drive::leg_start(legs, next) : INFINITY;
    if (b > t && b < t + h) {
      rk4(car, t, b - t, car.truth(b - 1e-9), &x);
      rk4(car, b, t + h - b, s2, &x);
      ++next;
    } else {
      if (b <= t + h) ++next;
      rk4(car, t, h, b == t + h ? car.truth(b - 1e-9) : s2, &x);
    }
    const V3 dr = {x.r[0] - s2.r[0], x.r[1] - s2.r[1], x.r[2] - s2.r[2]},
             dv = {x.v[0] - s2.v[0], x.v[1] - s2.v[1], x.v[2] - s2.v[2]};
    worst_r = std::max(worst_r, ins_sim::norm(dr));
    worst_v = std::max(worst_v, ins_sim::norm(dv));
    worst_a = std::max(worst_a, ins_sim::norm(ins_sim::dcm2rv(ins_sim::mul(x.C, ins_sim::transpose(s2.C)))));
  }
  printf("integrated %.0f s of the drive: largest position error %.2e m, velocity %.2e m/s, attitude %.2e rad\n",
         car.duration(), worst_r, worst_v, worst_a);
  // Numerical agreement (measured 3.7e-6 m, 7.3e-9 m/s, 1.9e-12 rad): the sensed force and rate
  // and the trajectory are one motion.
  EXPECT_LT(worst_r, 1e-5);
  EXPECT_LT(worst_v, 1e-7);
  EXPECT_LT(worst_a, 1e-10);
}

TEST(CarDriveTruth, StandstillSensesNormalGravityAndTheEarthRate) {
  // WGS84: equatorial normal gravity, Somigliana's constant, first eccentricity squared, m.
  const double ge = 9.7803253359, ks = 0.00193185265241, e2 = 6.69437999014e-3, m = 0.00344978650684;
  const double a = ins_sim::kA, f = ins_sim::kF;
  const double cases[][2] = {{0.0, 0.0}, {36.1, 30.0}, {53.28, 60.0}, {-33.9, 1500.0}, {78.2, 10.0}};
  for (const auto &c : cases) {
    const double lat = c[0] * car_drive::kDeg, hgt = c[1], s2 = sin(lat) * sin(lat);
    const double g0 = ge * (1.0 + ks * s2) / sqrt(1.0 - e2 * s2);
    const double g = g0 * (1.0 - 2.0 / a * (1.0 + f + m - 2.0 * f * s2) * hgt + 3.0 / (a * a) * hgt * hgt);
    const car_drive::Drive still(lat, 0.4, hgt, 1.0, {{10.0, 0.0, 0.0}});
    const Truth t = still.truth(5.0);
    // The J2 gravitation leaves out J4 and higher zonal terms of the normal field: up to 10 µg
    // (measured 9.4e-5 m/s^2 at 78 deg).
    EXPECT_NEAR(ins_sim::norm(t.f), g, 1.2e-4) << c[0];
    EXPECT_NEAR(ins_sim::norm(t.w), ins_sim::kWie, 1e-12) << c[0];
  }
}

}  // namespace
