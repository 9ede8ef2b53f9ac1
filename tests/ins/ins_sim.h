// Test-side trajectory simulator of the INS tests: analytic motion near the ellipsoid, given in a
// fixed north-east-down frame at an origin, turned into exact ECEF position, velocity and
// acceleration, body attitude and rates, and from them the specific force and inertial rate an
// ideal IMU senses, by the textbook ECEF equations
//   f = C_e^b (a + 2 W v + W W r - gamma(r)),  w_ib = w_eb + C_e^b w_ie,
// with gamma the J2 gravitation (WGS84). Sensor errors (constant and random-walk biases, white
// noise at the configured densities) are added on request. Written independently of the
// library: only the record layouts and the time helpers are shared.
#pragma once

#include <math.h>

#include <array>
#include <functional>
#include <random>
#include <utility>

#include "base/time/time.h"
#include "ins/records/ins_records.h"

namespace ins_sim {

using V3 = std::array<double, 3>;
using M3 = std::array<double, 9>;  // column-major, (r, c) at r + 3 c

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDeg = kPi / 180.0;
inline constexpr double kA = 6378137.0;                 // WGS84 semi-major axis, m
inline constexpr double kF = 1.0 / 298.257223563;       // WGS84 flattening
inline constexpr double kGM = 3.986004418e14;           // m^3/s^2
inline constexpr double kJ2 = 1.082627e-3;
inline constexpr double kWie = 7.292115e-5;             // rad/s

inline M3 mul(const M3 &a, const M3 &b) {
  M3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i + 3 * j] += a[i + 3 * k] * b[k + 3 * j];
  return c;
}
inline M3 transpose(const M3 &a) {
  M3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[j + 3 * i] = a[i + 3 * j];
  return t;
}
inline V3 mulv(const M3 &a, const V3 &v) {
  V3 o{};
  for (int i = 0; i < 3; ++i) o[i] = a[i] * v[0] + a[i + 3] * v[1] + a[i + 6] * v[2];
  return o;
}
inline V3 cross(const V3 &a, const V3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const V3 &a) { return sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Geodetic (lat, lon, h) to ECEF.
inline V3 geo2ecef(double lat, double lon, double h) {
  const double e2 = kF * (2.0 - kF), n = kA / sqrt(1.0 - e2 * sin(lat) * sin(lat));
  return {(n + h) * cos(lat) * cos(lon), (n + h) * cos(lat) * sin(lon), (n * (1.0 - e2) + h) * sin(lat)};
}
// ECEF to geodetic (lat, lon, h), by fixed-point iteration on the latitude.
inline V3 ecef2geo(const V3 &r) {
  const double e2 = kF * (2.0 - kF), p = hypot(r[0], r[1]);
  double lat = atan2(r[2], p * (1.0 - e2)), h = 0.0;
  for (int i = 0; i < 20; ++i) {
    const double n = kA / sqrt(1.0 - e2 * sin(lat) * sin(lat));
    h = p / cos(lat) - n;
    lat = atan2(r[2], p * (1.0 - e2 * n / (n + h)));
  }
  return {lat, atan2(r[1], r[0]), h};
}
// Roll, pitch, yaw of a body-to-NED matrix.
inline V3 rpy_of(const M3 &C) { return {atan2(C[5], C[8]), -asin(C[2]), atan2(C[1], C[0])}; }
// Columns north, east, down in ECEF axes at (lat, lon).
inline M3 cne(double lat, double lon) {
  const double sl = sin(lat), cl = cos(lat), so = sin(lon), co = cos(lon);
  return {-sl * co, -sl * so, cl, -so, co, 0.0, -cl * co, -cl * so, -sl};
}
// Body (forward-right-down) to NED from roll, pitch, yaw.
inline M3 cbn(double r, double p, double y) {
  const double cr = cos(r), sr = sin(r), cp = cos(p), sp = sin(p), cy = cos(y), sy = sin(y);
  return {cp * cy, cp * sy, -sp, sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp,
          cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
}
// J2 gravitation (no centrifugal part).
inline V3 gravitation(const V3 &r) {
  const double rr = norm(r), k = 1.5 * kJ2 * (kA / rr) * (kA / rr), z2 = r[2] * r[2] / (rr * rr);
  const double s = -kGM / (rr * rr * rr);
  return {s * r[0] * (1.0 + k * (1.0 - 5.0 * z2)), s * r[1] * (1.0 + k * (1.0 - 5.0 * z2)),
          s * r[2] * (1.0 + k * (3.0 - 5.0 * z2))};
}
// Rotation matrix of a rotation vector (Rodrigues) and back.
inline M3 rv2dcm(const V3 &v) {
  const double t = norm(v);
  M3 K = {0, v[2], -v[1], -v[2], 0, v[0], v[1], -v[0], 0};
  M3 I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (t < 1e-12) {
    for (int i = 0; i < 9; ++i) I[i] += K[i];
    return I;
  }
  const M3 K2 = mul(K, K);
  for (int i = 0; i < 9; ++i) I[i] += sin(t) / t * K[i] + (1.0 - cos(t)) / (t * t) * K2[i];
  return I;
}
inline V3 dcm2rv(const M3 &C) {
  const double c = fmax(-1.0, fmin(1.0, 0.5 * (C[0] + C[4] + C[8] - 1.0))), t = acos(c);
  const V3 w = {0.5 * (C[5] - C[7]), 0.5 * (C[6] - C[2]), 0.5 * (C[1] - C[3])};
  const double s = t < 1e-12 ? 1.0 : t / sin(t);
  return {w[0] * s, w[1] * s, w[2] * s};
}

// Motion in the origin's north-east-down frame: speed s0 + acc t along the heading
// psi0 + turn t, a vertical oscillation, and roll / pitch oscillations about fixed offsets; the
// yaw is the heading plus yaw0.
struct Motion {
  double lat = 53.28 * kDeg, lon = 9.85 * kDeg, h = 60.0;
  double s0 = 0.0, acc = 0.0, psi0 = 0.0, turn = 0.0;
  double vert_amp = 0.0, vert_freq = 0.0;  // m, rad/s (down = -amp sin)
  double roll0 = 0.0, roll_amp = 0.0, roll_freq = 0.0;
  double pitch0 = 0.0, pitch_amp = 0.0, pitch_freq = 0.0;
  double yaw0 = 0.0;
};

struct Truth {
  V3 r, v, a;   // ECEF position, velocity, acceleration
  M3 C;         // body to ECEF
  V3 f, w;      // specific force and inertial rate, body axes
  V3 rpy;       // against the origin's NED frame
};

// The truth of a motion given in the north-east-down frame fixed at (lat, lon, h): position p,
// velocity v and acceleration a there, body roll, pitch and yaw against it and their rates.
inline Truth local_truth(double lat, double lon, double h, const V3 &p, const V3 &v, const V3 &a, const V3 &rpy,
                         const V3 &rpy_rate) {
  const M3 Cne = cne(lat, lon);
  const V3 r0 = geo2ecef(lat, lon, h), pe = mulv(Cne, p);
  Truth o;
  o.r = {r0[0] + pe[0], r0[1] + pe[1], r0[2] + pe[2]};
  o.v = mulv(Cne, v);
  o.a = mulv(Cne, a);
  const double roll = rpy[0], pitch = rpy[1], yaw = rpy[2];
  const double rd = rpy_rate[0], pd = rpy_rate[1], yd = rpy_rate[2];
  o.rpy = rpy;
  o.C = mul(Cne, cbn(roll, pitch, yaw));
  // Body rate against the (fixed) origin frame from the Euler rates, plus the earth rate.
  const V3 web = {rd - yd * sin(pitch), pd * cos(roll) + yd * cos(pitch) * sin(roll),
                  -pd * sin(roll) + yd * cos(pitch) * cos(roll)};
  const M3 Ceb = transpose(o.C);
  const V3 wie_b = mulv(Ceb, V3{0.0, 0.0, kWie});
  o.w = {web[0] + wie_b[0], web[1] + wie_b[1], web[2] + wie_b[2]};
  const V3 W = {0.0, 0.0, kWie}, cor = cross(W, o.v), cen = cross(W, cross(W, o.r)), gam = gravitation(o.r);
  V3 fe;
  for (int k = 0; k < 3; ++k) fe[k] = o.a[k] + 2.0 * cor[k] + cen[k] - gam[k];
  o.f = mulv(Ceb, fe);
  return o;
}

inline Truth truth(const Motion &m, double t) {
  const double psi = m.psi0 + m.turn * t, s = m.s0 + m.acc * t, cp = cos(psi), sp = sin(psi);
  V3 p, v, a;
  if (fabs(m.turn) > 1e-12) {
    const double w = m.turn, c0 = cos(m.psi0), s0 = sin(m.psi0);
    p[0] = s * sp / w + m.acc * cp / (w * w) - (m.s0 * s0 / w + m.acc * c0 / (w * w));
    p[1] = -s * cp / w + m.acc * sp / (w * w) - (-m.s0 * c0 / w + m.acc * s0 / (w * w));
  } else {
    const double d = m.s0 * t + 0.5 * m.acc * t * t;
    p[0] = d * cp;
    p[1] = d * sp;
  }
  p[2] = -m.vert_amp * sin(m.vert_freq * t);
  v = {s * cp, s * sp, -m.vert_amp * m.vert_freq * cos(m.vert_freq * t)};
  a = {m.acc * cp - s * m.turn * sp, m.acc * sp + s * m.turn * cp,
       m.vert_amp * m.vert_freq * m.vert_freq * sin(m.vert_freq * t)};
  const double roll = m.roll0 + m.roll_amp * sin(m.roll_freq * t),
               pitch = m.pitch0 + m.pitch_amp * sin(m.pitch_freq * t), yaw = psi + m.yaw0;
  const double rd = m.roll_amp * m.roll_freq * cos(m.roll_freq * t),
               pd = m.pitch_amp * m.pitch_freq * cos(m.pitch_freq * t), yd = m.turn;
  return local_truth(m.lat, m.lon, m.h, p, v, a, V3{roll, pitch, yaw}, V3{rd, pd, yd});
}

// Sensor errors: constant biases, random-walk bias densities and white-noise densities
// (internal units: m/s^2, rad/s; densities per root second).
struct Errors {
  V3 acc_bias{}, gyro_bias{};
  V3 acc_walk{}, gyro_walk{};  // bias random walk, per root second
  V3 vrw{}, arw{};             // white noise densities
};

inline nvxlib_time epoch0() { return gpst2time(2300, 200000.0); }

// IMU samples at rate hz: the sample at t_k carries the values at t_k.
class Imu {
 public:
  Imu(const Motion &m, double hz, const Errors &e = {}, unsigned seed = 1)
      : Imu([m](double t) { return truth(m, t); }, hz, e, seed) {}
  // Any motion: its truth at t s from epoch0().
  Imu(std::function<Truth(double)> motion, double hz, const Errors &e = {}, unsigned seed = 1)
      : m_(std::move(motion)), hz_(hz), e_(e), rng_(seed), ab_(e.acc_bias), gb_(e.gyro_bias) {}
  ins_imud sample(long k) {
    const double t = k / hz_, dt = 1.0 / hz_;
    const Truth tr = m_(t);
    ins_imud u{};
    u.time = timeadd(epoch0(), t);
    u.valid = 1;
    for (int i = 0; i < 3; ++i) {
      ab_[i] += e_.acc_walk[i] * sqrt(dt) * n_(rng_);
      gb_[i] += e_.gyro_walk[i] * sqrt(dt) * n_(rng_);
      u.acc[i] = tr.f[i] + ab_[i] + e_.vrw[i] / sqrt(dt) * n_(rng_);
      u.gyro[i] = tr.w[i] + gb_[i] + e_.arw[i] / sqrt(dt) * n_(rng_);
    }
    return u;
  }
  const V3 &acc_bias() const { return ab_; }
  const V3 &gyro_bias() const { return gb_; }
  double hz() const { return hz_; }
  std::mt19937 &rng() { return rng_; }

 private:
  std::function<Truth(double)> m_;
  double hz_;
  Errors e_;
  std::mt19937 rng_;
  std::normal_distribution<double> n_{0.0, 1.0};
  V3 ab_, gb_;
};

// A GNSS solution at time t from the truth (ECEF position and velocity), status 4.
inline navsol solution(const Motion &m, double t, double std_pos = 0.02, double std_vel = 0.05) {
  const Truth tr = truth(m, t);
  navsol s{};
  s.time = timeadd(epoch0(), t);
  s.valid = 1;
  s.stat = 4;
  s.ns = 12;
  for (int k = 0; k < 3; ++k) {
    s.pos[k] = tr.r[k];
    s.vel[k] = tr.v[k];
    s.std_pos[k] = std_pos;
    s.std_vel[k] = std_vel;
  }
  return s;
}

}  // namespace ins_sim
