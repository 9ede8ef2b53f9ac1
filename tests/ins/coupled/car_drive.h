// A simulated car drive for the coupled tests: a list of legs, each with a constant
// along-track acceleration and a constant yaw rate, driven one after the other from a standstill
// in the north-east-down frame fixed at a start point. Speed may go negative (reversing: the
// car moves backwards along its heading). Position, velocity, acceleration and heading are exact
// (closed form per leg). The body rolls and pitches a little with the road while it moves, by
// an amount that falls to zero at a standstill so that a stopped car is still. The truth at any
// time comes from the trajectory simulator's textbook equations (ins_sim::local_truth).
#pragma once

#include <math.h>
#include <stdio.h>

#include <vector>

#include "ins/coupled/coupled_road.h"
#include "ins/ins_sim.h"
#include "ins/processor/ins_processor.h"

namespace car_drive {

using ins_sim::Truth;
using ins_sim::V3;

struct Leg {
  double duration;  // s
  double acc;       // along-track acceleration, m/s^2
  double yaw_rate;  // rad/s
};

class Drive {
 public:
  Drive(double lat, double lon, double h, double heading0, std::vector<Leg> legs)
      : lat_(lat), lon_(lon), h_(h), legs_(std::move(legs)) {
    // State at the start of each leg.
    Start s{0.0, 0.0, 0.0, 0.0, heading0};
    for (const Leg &l : legs_) {
      starts_.push_back(s);
      double p[2], v[2], a[2];
      local(s, l, l.duration, p, v, a);
      s = {s.t + l.duration, p[0], p[1], s.speed + l.acc * l.duration, s.psi + l.yaw_rate * l.duration};
    }
    end_ = s;
  }

  double duration() const { return end_.t; }

  // Truth of the IMU point t s after the start; after the last leg the car stands.
  Truth truth(double t) const {
    size_t k = 0;
    while (k + 1 < legs_.size() && t >= starts_[k + 1].t) ++k;
    Start s = starts_[k];
    Leg l = legs_[k];
    if (t >= end_.t) {
      s = end_;
      l = {0.0, 0.0, 0.0};
    }
    const double tau = t - s.t;
    double p[2], v[2], a[2];
    local(s, l, tau, p, v, a);
    const double speed = s.speed + l.acc * tau, psi = s.psi + l.yaw_rate * tau;
    // Road motion: amplitude g(speed) = speed^2 / (speed^2 + 4) of a 0.02 rad roll at 0.7 rad/s
    // and a 0.015 rad pitch at 1.1 rad/s, and its rate through the speed's change.
    const double q = speed * speed + 4.0, g = speed * speed / q, gd = 8.0 * speed * l.acc / (q * q);
    const double roll = 0.02 * g * sin(0.7 * t), pitch = 0.015 * g * sin(1.1 * t);
    const double rd = 0.02 * (gd * sin(0.7 * t) + 0.7 * g * cos(0.7 * t)),
                 pd = 0.015 * (gd * sin(1.1 * t) + 1.1 * g * cos(1.1 * t));
    return ins_sim::local_truth(lat_, lon_, h_, V3{p[0], p[1], 0.0}, V3{v[0], v[1], 0.0}, V3{a[0], a[1], 0.0},
                                V3{roll, pitch, psi}, V3{rd, pd, l.yaw_rate});
  }

  // Speed (m/s, negative reversing) and yaw rate t s after the start.
  void speed_and_turn(double t, double *speed, double *turn) const {
    size_t k = 0;
    while (k + 1 < legs_.size() && t >= starts_[k + 1].t) ++k;
    if (t >= end_.t) {
      *speed = end_.speed;
      *turn = 0.0;
      return;
    }
    *speed = starts_[k].speed + legs_[k].acc * (t - starts_[k].t);
    *turn = legs_[k].yaw_rate;
  }

 private:
  struct Start {
    double t, n, e, speed, psi;
  };
  // North-east position, velocity and acceleration tau s into leg l begun in state s.
  static void local(const Start &s, const Leg &l, double tau, double *p, double *v, double *a) {
    const double w = l.yaw_rate, c = l.acc, sp = s.speed + c * tau, psi = s.psi + w * tau;
    const double cp = cos(psi), sn = sin(psi), c0 = cos(s.psi), s0 = sin(s.psi);
    if (fabs(w) > 1e-12) {
      p[0] = s.n + sp * sn / w + c * cp / (w * w) - (s.speed * s0 / w + c * c0 / (w * w));
      p[1] = s.e - sp * cp / w + c * sn / (w * w) - (-s.speed * c0 / w + c * s0 / (w * w));
    } else {
      const double d = s.speed * tau + 0.5 * c * tau * tau;
      p[0] = s.n + d * c0;
      p[1] = s.e + d * s0;
    }
    v[0] = sp * cp;
    v[1] = sp * sn;
    a[0] = c * cp - sp * w * sn;
    a[1] = c * sn + sp * w * cp;
  }

  double lat_, lon_, h_;
  std::vector<Leg> legs_;
  std::vector<Start> starts_;
  Start end_{};
};

inline constexpr double kPi = ins_sim::kPi;
inline constexpr double kDeg = ins_sim::kDeg;

// The coupled roads' drive, 13 minutes: stops, straights, right and left turns, a U-turn, a
// slalom, a long bend and a stretch backwards.
inline std::vector<Leg> road_legs() {
  return {
      {60.0, 0.0, 0.0},              // 0 standing
      {8.0, 1.5, 0.0},               // 1 to 12 m/s
      {40.0, 0.0, 0.0},              // 2
      {4.0, -1.0, 0.0},              // 3 to 8 m/s
      {kPi / 2.0 / 0.2, 0.0, 0.2},   // 4 right turn
      {4.0, 1.0, 0.0},               // 5 to 12 m/s
      {50.0, 0.0, 0.0},              // 6
      {8.0, -1.5, 0.0},              // 7 stop
      {20.0, 0.0, 0.0},              // 8 standing
      {6.0, -0.5, 0.0},              // 9 backwards to 3 m/s
      {10.0, 0.0, 0.0},              // 10
      {6.0, 0.5, 0.0},               // 11 stop
      {15.0, 0.0, 0.0},              // 12 standing
      {8.0, 1.5, 0.0},               // 13 to 12 m/s
      {40.0, 0.0, 0.0},              // 14
      {4.0, -1.0, 0.0},              // 15 to 8 m/s
      {kPi / 0.15, 0.0, -0.15},      // 16 U-turn to the left
      {4.0, 1.0, 0.0},               // 17 to 12 m/s
      {60.0, 0.0, 0.0},              // 18
      {5.0, 0.0, 0.12},              // 19-22 slalom
      {10.0, 0.0, -0.12},            //
      {10.0, 0.0, 0.12},             //
      {5.0, 0.0, -0.12},             //
      {80.0, 0.0, 0.0},              // 23
      {30.0, 0.0, 0.03},             // 24 long bend
      {60.0, 0.0, 0.0},              // 25
      {4.0, -1.0, 0.0},              // 26 to 8 m/s
      {kPi / 2.0 / 0.2, 0.0, -0.2},  // 27 left turn
      {4.0, 1.0, 0.0},               // 28 to 12 m/s
      {70.0, 0.0, 0.0},              // 29
      {8.0, -1.5, 0.0},              // 30 stop
      {60.0, 0.0, 0.0},              // 31 standing
  };
}

inline double leg_start(const std::vector<Leg> &l, size_t k) {
  double t = 0.0;
  for (size_t i = 0; i < k; ++i) t += l[i].duration;
  return t;
}

// The GNSS outages of the road: 10 s on the straight after the first right turn, 30 s through
// the U-turn (s from the start of the drive).
struct Outages {
  double from[2], len[2];
  bool dark(double t) const {
    for (int w = 0; w < 2; ++w)
      if (t >= from[w] && t < from[w] + len[w]) return true;
    return false;
  }
};
inline Outages road_outages() {
  const std::vector<Leg> l = road_legs();
  // On whole seconds of the drive, as the GNSS epochs fall.
  return {{floor(leg_start(l, 6)) + 20.0, floor(leg_start(l, 15)) - 2.0}, {10.0, 30.0}};
}

// Antenna from the IMU, body forward-right-down (m); the output point's lever from the antenna
// in the INS output axes (right, forward, up) as get_inssol takes it.
inline constexpr double kAntenna[3] = {1.0, 0.0, -1.2};
inline constexpr double kOutLever[3] = {0.8, 1.2, -0.3};

// Position and velocity of the point at a body lever (m, forward-right-down) from the IMU:
// r + C l and v + C (w_eb x l), w_eb the body's rate against the Earth.
inline void point_of(const Truth &tr, const double *lever_b, double *r, double *v) {
  const V3 l = {lever_b[0], lever_b[1], lever_b[2]};
  const V3 wie_b = ins_sim::mulv(ins_sim::transpose(tr.C), V3{0.0, 0.0, ins_sim::kWie});
  const V3 web = {tr.w[0] - wie_b[0], tr.w[1] - wie_b[1], tr.w[2] - wie_b[2]};
  const V3 dl = ins_sim::mulv(tr.C, l), dv = ins_sim::mulv(tr.C, ins_sim::cross(web, l));
  for (int k = 0; k < 3; ++k) {
    r[k] = tr.r[k] + dl[k];
    v[k] = tr.v[k] + dv[k];
  }
}

// Roll, pitch, yaw (rad) of the body against the north-east-down frame at its own position.
inline V3 local_rpy(const Truth &tr) {
  const V3 g = ins_sim::ecef2geo(tr.r);
  return ins_sim::rpy_of(ins_sim::mul(ins_sim::transpose(ins_sim::cne(g[0], g[1])), tr.C));
}

inline double wrap_deg(double d) { return remainder(d, 360.0); }

// An H error that counts as recovered after an outage: a little above the good-GNSS p95.
inline constexpr double kRecovered = 0.10;

// The INS solutions of a drive against its trajectory, read through the operation table as a
// host reads them.
struct Score {
  Score(const Drive &car, nvxlib_time t0, Outages o) : car_(car), t0_(t0), o_(o) {}

  double aligned_at = NAN;        // s from the start of the drive, first valid INS solution
  double heading_at_align = NAN;  // deg, its heading error
  // Good GNSS: from 60 s after the alignment, outside the outages and the 20 s after each.
  std::vector<double> h, up, vel, roll, pitch, yaw;
  std::vector<double> out_vel_turn, ant_vel_turn;  // in the turns with good GNSS (every 0.1 s), m/s
  double drift[2][4] = {{NAN, NAN, NAN, NAN}, {NAN, NAN, NAN, NAN}};  // H error 0/10/20/30 s in
  double back[2] = {NAN, NAN};   // s from the GNSS's return to an H error below kRecovered
  double after[2] = {NAN, NAN};  // H error 5 s after the return

  bool aligned() const { return !std::isnan(aligned_at); }
  bool good(double t) const {
    bool g = aligned() && t >= aligned_at + 60.0;
    for (int w = 0; w < 2; ++w) g = g && !(t >= o_.from[w] && t < o_.from[w] + o_.len[w] + 20.0);
    return g;
  }

  // After IMU sample k (100 Hz): every tenth in the turns, the velocity of the output point and
  // of the antenna.
  void sample(void *ins, long k, double t) {
    double speed, turn;
    car_.speed_and_turn(t, &speed, &turn);
    inssol q;
    if (k % 10 != 0 || turn == 0.0 || !good(t)) return;
    if (nvxlib_get_ins_ifx()->get_inssol(ins, nullptr, kOutLever, &q) != 0 || !nvxlib_is_valid_inssol(q.ins_stat))
      return;
    // The output point in body axes from the IMU: the antenna's lever plus the output lever.
    const double out_b[3] = {kAntenna[0] + kOutLever[1], kAntenna[1] + kOutLever[0], kAntenna[2] - kOutLever[2]};
    const Truth tr = car_.truth(timediff(q.time, t0_));
    double r[3], v[3], ra[3], va[3], dv = 0.0, da = 0.0;
    point_of(tr, out_b, r, v);
    point_of(tr, kAntenna, ra, va);
    for (int i = 0; i < 3; ++i) {
      dv += (q.out_vel[i] - v[i]) * (q.out_vel[i] - v[i]);
      da += (q.vel[i] - va[i]) * (q.vel[i] - va[i]);
    }
    out_vel_turn.push_back(sqrt(dv));
    ant_vel_turn.push_back(sqrt(da));
  }

  // Once a second, before that second's GNSS reaches the INS: the INS solution's errors.
  void epoch(void *ins, double rel) {
    inssol q;
    if (nvxlib_get_ins_ifx()->get_inssol(ins, nullptr, nullptr, &q) != 0 || !nvxlib_is_valid_inssol(q.ins_stat))
      return;
    if (!aligned()) aligned_at = rel;
    const Truth tr = car_.truth(timediff(q.time, t0_));
    double ra[3], va[3], enu[3], dv = 0.0;
    point_of(tr, kAntenna, ra, va);
    coupled_road::enu_error(q.pos, ra, enu);
    const double herr = hypot(enu[0], enu[1]);
    const V3 rpy = local_rpy(tr);
    const double dyaw = wrap_deg(q.att[2] - rpy[2] / kDeg);
    if (std::isnan(heading_at_align)) heading_at_align = dyaw;
    for (int w = 0; w < 2; ++w) {
      const double into = rel - o_.from[w], since = into - o_.len[w];
      for (int s = 0; s < 4; ++s)
        if (fabs(into - 10.0 * s) < 0.5 && 10.0 * s <= o_.len[w]) drift[w][s] = herr;
      if (since >= 0.0 && since < 20.0 && std::isnan(back[w]) && herr < kRecovered) back[w] = since;
      if (fabs(since - 5.0) < 0.5) after[w] = herr;
    }
    if (!good(rel)) return;
    for (int i = 0; i < 3; ++i) dv += (q.vel[i] - va[i]) * (q.vel[i] - va[i]);
    h.push_back(herr);
    up.push_back(enu[2]);
    vel.push_back(sqrt(dv));
    roll.push_back(wrap_deg(q.att[0] - rpy[0] / kDeg));
    pitch.push_back(wrap_deg(q.att[1] - rpy[1] / kDeg));
    yaw.push_back(dyaw);
  }

  void print(const char *name) const {
    using coupled_road::max_of;
    using coupled_road::p95;
    using coupled_road::rms;
    printf("%s: aligned %.0f s after the car moved off, heading error then %.2f deg\n", name,
           aligned_at - leg_start(road_legs(), 1), heading_at_align);
    printf("  INS vs trajectory with good GNSS (n %zu): H rms %.3f p95 %.3f m, up rms %.3f p95 %.3f m, velocity rms "
           "%.3f p95 %.3f m/s\n",
           h.size(), rms(h), p95(h), rms(up), p95(up), rms(vel), p95(vel));
    printf("  attitude: roll rms %.3f p95 %.3f, pitch rms %.3f p95 %.3f, yaw rms %.3f p95 %.3f deg\n", rms(roll),
           p95(roll), rms(pitch), p95(pitch), rms(yaw), p95(yaw));
    printf("  10 s outage: H error at 0/10 s %.3f %.3f m; 30 s outage: at 0/10/20/30 s %.3f %.3f %.3f %.3f m\n",
           drift[0][0], drift[0][1], drift[1][0], drift[1][1], drift[1][2], drift[1][3]);
    printf("  after them: below %.2f m %.0f and %.0f s after the return, %.3f and %.3f m 5 s after\n", kRecovered,
           back[0], back[1], after[0], after[1]);
    printf("  output point in the turns (n %zu): velocity error rms %.3f p95 %.3f max %.3f m/s (antenna rms %.3f "
           "p95 %.3f)\n",
           out_vel_turn.size(), rms(out_vel_turn), p95(out_vel_turn), max_of(out_vel_turn), rms(ant_vel_turn),
           p95(ant_vel_turn));
  }

 private:
  const Drive &car_;
  nvxlib_time t0_;
  Outages o_;
};

}  // namespace car_drive
