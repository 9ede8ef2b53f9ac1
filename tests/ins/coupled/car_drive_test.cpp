// The coupled road on a moving car, simulated: a 13-minute drive (car_drive.h) whose IMU
// samples come from the trajectory by the textbook strapdown forward model (ins_sim.h: specific
// force and inertial rate from the trajectory's acceleration and attitude, the Earth's rate and
// J2 gravity, WGS84) at 100 Hz with the MEMS errors of coupled_road::mems() from a fixed seed;
// the GNSS antenna 1.0 m ahead of and 1.2 m above the IMU; the GNSS dark for 10 s on a straight
// and for 30 s through the U-turn. Two hosts drive the INS processor through its operation
// table, once a second:
//   1. every IMU sample up to the second (the second's own flagged for the snapshot and the
//      export), the INS solution of the second read against the trajectory (car_drive::Score);
//   2. the GNSS solution of the second (add_navsol), then the INS run.
// The first host's GNSS solutions are the antenna's true position and velocity plus white noise
// (0.02 m and 0.05 m/s per ECEF axis, stated as such, status fixed). The second host's come
// from the RTK controller, fed with rover and base observations simulated from the trajectory
// (gnss_sim.h) and given the INS state exported at each second before its epoch.
// Checked against the trajectory: the alignment and its heading, the position, velocity and
// attitude errors while the GNSS is good, the drift 10, 20 and 30 s into the outages, the
// recovery after them, and the velocity of an output point 2.2 m from the IMU through the turns.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "control/processors/processors.h"
#include "control/rtktc/rtktc_replay.h"
#include "ins/coupled/car_drive.h"
#include "ins/coupled/coupled_road.h"
#include "ins/coupled/gnss_sim.h"
#include "ins/coupled/road_drive.h"
#include "ins/ins_log_capture.h"
#include "ins/ins_processor_fixture.h"
#include "ins/processor/ins_processor.h"
#include "rtk/rtd/rtd.h"
#include "tests/codec/rinex/rinex_test_util.hpp"
#include "tests/replay/sets.h"

namespace {

using car_drive::kAntenna;
using car_drive::kDeg;
using coupled_road::max_of;
using coupled_road::p95;
using coupled_road::rms;
using replay_inputs::RawEpoch;

// GNSS solution noise per ECEF axis of the first host.
constexpr double kPosNoise = 0.02, kVelNoise = 0.05;

// The INS processor of both hosts: the drive's configuration (road_drive.h).
void *make_ins() {
  const nvxlib_ins_ifx *iifx = nvxlib_get_ins_ifx();
  void *ins = iifx->create();
  const inscfg c = road_drive::ins_config();
  EXPECT_EQ(c.cfg_type, 1);
  EXPECT_EQ(iifx->set_inscfg(ins, &c), 0);
  return ins;
}

// Step 1 of a second: the IMU samples up to second n, each scored.
void feed_second(void *ins, ins_sim::Imu &imu, int n, long *k, car_drive::Score *score) {
  const nvxlib_ins_ifx *iifx = nvxlib_get_ins_ifx();
  const int steps = n == 0 ? 1 : 100;
  for (int j = 1; j <= steps; ++j, ++*k) {
    ins_imud s = road_drive::sensor_sample(imu, *k);
    s.flags = j == steps ? 3 : 0;
    EXPECT_EQ(iifx->add_imud(ins, &s), 0);
    iifx->process(ins, nullptr);
    score->sample(ins, *k, *k * 0.01);
  }
}

// The first host: GNSS fixes from the truth.
car_drive::Score drive_on_fixes(int *navsols) {
  InsLogCapture log;
  const car_drive::Drive &car = road_drive::car();
  const car_drive::Outages o = car_drive::road_outages();
  const nvxlib_time t0 = road_drive::start();
  car_drive::Score score(car, t0, o);
  void *ins = make_ins();
  ins_sim::Imu imu = road_drive::imu();
  std::mt19937 rng(23);
  std::normal_distribution<double> noise(0.0, 1.0);
  long k = 0;
  *navsols = 0;
  for (int n = 0; n <= static_cast<int>(car.duration()); ++n) {
    feed_second(ins, imu, n, &k, &score);
    score.epoch(ins, n);
    if (o.dark(n)) continue;
    double ra[3], va[3];
    car_drive::point_of(car.truth(n), kAntenna, ra, va);
    navsol ns{};
    ns.time = timeadd(t0, n);
    ns.valid = 1;
    ns.stat = 4;
    ns.ns = 25;
    for (int i = 0; i < 3; ++i) {
      ns.pos[i] = ra[i] + kPosNoise * noise(rng);
      ns.vel[i] = va[i] + kVelNoise * noise(rng);
      ns.std_pos[i] = kPosNoise;
      ns.std_vel[i] = kVelNoise;
    }
    EXPECT_EQ(nvxlib_get_ins_ifx()->add_navsol(ins, &ns), 0);
    nvxlib_get_ins_ifx()->process(ins, nullptr);
    ++*navsols;
  }
  nvxlib_get_ins_ifx()->release(ins);
  return score;
}

// The second host: the RTK controller on simulated observations of the drive's antenna and of
// the base at the station, given the INS state of each second before its epoch.
struct ThroughController {
  int epochs = 0, fixed = 0, states_in = 0;
  int rtd_updates = 0;  // epochs whose code update changed filter 0
  std::vector<double> fix_h;  // H error of the controller's fixed solutions, m
  double back_fix[2] = {NAN, NAN};  // s from the rover data's return to the next fixed epoch
};

car_drive::Score drive_through_controller(const rinex_test::Result &nav, ThroughController *out) {
  InsLogCapture log;
  const car_drive::Drive &car = road_drive::car();
  const car_drive::Outages o = car_drive::road_outages();
  const nvxlib_time t0 = road_drive::start();
  car_drive::Score score(car, t0, o);
  const double *base = cssr_pairs::kBase;
  road_drive::Receivers rx(nav);
  rtktc_replay::Options opt;
  rtktc_replay::Run rtk(nav.ephs, base, opt);
  const nvxlib_rtktc_ifx *rifx = nvxlib_get_rtktc_ifx();
  const nvxlib_ins_ifx *iifx = nvxlib_get_ins_ifx();
  void *ins = make_ins();
  ins_sim::Imu imu = road_drive::imu();
  long k = 0;
  for (int n = 0; n <= static_cast<int>(car.duration()); ++n) {
    const nvxlib_time te = timeadd(t0, n);
    feed_second(ins, imu, n, &k, &score);
    score.epoch(ins, n);
    // The INS state of the second to the controller, then the controller's epoch.
    nvxlib_ekf_state ask{};
    ask.time = te;
    const nvxlib_ekf_state *x = iifx->get_ekfstate(ins, &ask);
    RawEpoch b = rx.station.epoch(nav.ephs, rx.iono, te.time, te.sec);
    if (o.dark(n)) continue;
    if (x) {
      EXPECT_EQ(rifx->input_ekfstate(rtk.controller(), x), 0);
      ++out->states_in;
    }
    RawEpoch rov = rx.rover.epoch(nav.ephs, rx.iono, te.time, te.sec);
    double truth[3], v[3];
    car_drive::point_of(car.truth(n), kAntenna, truth, v);
    rtktc_replay::Result r;
    rtk.epoch(rov, &b, truth, &r);
    ++out->epochs;
    const bool fixed = r.status[4] == 1;
    out->fixed += fixed;
    const rtdtc *rtd = rtk.controller()->filter[0]->rtd;
    if (rtd && rtd->updated && fabs(timediff(rtd->time, te)) < 1e-3) ++out->rtd_updates;
    if (fixed) out->fix_h.insert(out->fix_h.end(), r.h[4].begin(), r.h[4].end());
    for (int w = 0; w < 2; ++w) {
      const double since = n - o.from[w] - o.len[w];
      if (fixed && since >= 0.0 && since < 60.0 && std::isnan(out->back_fix[w])) out->back_fix[w] = since;
    }
    // The controller's solution to the INS.
    navsol ns{};
    if (rifx->getnavsol(rtk.controller(), &ns) == 0 && ns.stat != 0) {
      EXPECT_EQ(iifx->add_navsol(ins, &ns), 0);
      iifx->process(ins, nullptr);
    }
  }
  iifx->release(ins);
  return score;
}

// Bounds on a drive's INS errors against the trajectory, each some 30 % above the figure
// measured on its road (m, m/s, deg).
struct Bounds {
  double h_rms, h_p95, up_p95, vel_rms, vel_p95, roll_p95, pitch_p95, yaw_rms, yaw_p95;
  double drift10, drift30[3];  // 10 s into the short outage; 10, 20, 30 s into the long one
  double after[2];             // 5 s after each outage
  double out_rms, out_p95;     // output-point velocity in the turns
};

void check(const car_drive::Score &s, const Bounds &b) {
  // The velocity-aided alignment needs a change of velocity: it fails as static through the
  // standstill and the constant-speed straight, and aligns in the window of the first braking
  // and turn (measured 54 s after moving off on both roads).
  ASSERT_TRUE(s.aligned());
  EXPECT_LE(s.aligned_at - car_drive::leg_start(car_drive::road_legs(), 1), 70.0);
  EXPECT_LT(fabs(s.heading_at_align), 0.62);
  // Good GNSS: each INS solution a second after the previous GNSS solution.
  ASSERT_GT(s.h.size(), 450u);
  EXPECT_LT(rms(s.h), b.h_rms);
  EXPECT_LT(p95(s.h), b.h_p95);
  EXPECT_LT(p95(s.up), b.up_p95);
  EXPECT_LT(rms(s.vel), b.vel_rms);
  EXPECT_LT(p95(s.vel), b.vel_p95);
  EXPECT_LT(p95(s.roll), b.roll_p95);
  EXPECT_LT(p95(s.pitch), b.pitch_p95);
  EXPECT_LT(rms(s.yaw), b.yaw_rms);
  EXPECT_LT(p95(s.yaw), b.yaw_p95);
  // Drift through the outages (the U-turn swings the error's direction, so it need not grow
  // monotonically) and the recovery: below kRecovered at the first INS solution after the
  // first returned GNSS solution.
  EXPECT_LT(s.drift[0][1], b.drift10);
  for (int q = 0; q < 3; ++q) EXPECT_LT(s.drift[1][q + 1], b.drift30[q]) << q;
  for (int w = 0; w < 2; ++w) {
    EXPECT_LE(s.back[w], 1.0) << w;
    EXPECT_LT(s.after[w], b.after[w]) << w;
  }
  // The output point 2.2 m from the IMU moves 0.44 m/s across the antenna's velocity in the
  // 0.2 rad/s turns; its velocity is as good as the antenna's.
  ASSERT_GT(s.out_vel_turn.size(), 600u);
  EXPECT_LT(rms(s.out_vel_turn), b.out_rms);
  EXPECT_LT(p95(s.out_vel_turn), b.out_p95);
}

TEST(InsCoupledRoad, SimulatedCarDriveOnGnssFixes) {
  int navsols = 0;
  const car_drive::Score s = drive_on_fixes(&navsols);
  s.print("simulated drive on GNSS fixes");
  printf("  %d GNSS solutions\n", navsols);
  EXPECT_EQ(navsols, 690);
  // Measured: heading 0.48 deg off at the alignment; H rms 0.036 p95 0.071, up p95 0.069 m;
  // velocity rms 0.015 p95 0.027 m/s; roll, pitch, yaw p95 0.064, 0.096, 0.071 deg, yaw rms
  // 0.037 deg; drift 0.42 m after 10 s on the straight, 0.20, 0.16, 0.57 m 10, 20, 30 s into
  // the U-turn; 0.052 and 0.071 m 5 s after the returns; output point rms 0.017 p95 0.027 m/s.
  check(s, {0.047, 0.092, 0.09, 0.02, 0.035, 0.085, 0.13, 0.048, 0.093, 0.55, {0.26, 0.21, 0.75}, {0.068, 0.093},
            0.022, 0.035});
}

TEST(InsCoupledRoad, SimulatedCarDriveThroughTheController) {
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  ASSERT_GT(nav.ephs.size(), 50u);
  ThroughController c;
  const car_drive::Score s = drive_through_controller(nav, &c);
  s.print("simulated drive through the controller");
  printf("  %d epochs, %d fixed (H p95 %.3f max %.3f m), %d INS states to the controller; fixed again %.0f and "
         "%.0f s after the rover's data returned; filter 0's code update changed it at %d epochs\n",
         c.epochs, c.fixed, p95(c.fix_h), max_of(c.fix_h), c.states_in, c.back_fix[0], c.back_fix[1],
         c.rtd_updates);
  // The code update is asked for by every INS state but declines nine rows or fewer while the
  // filter's position spread is below 0.5 m: with GPS alone (about eight rows) and a position
  // spread of about a centimetre it changes nothing on this road (measured 0 epochs).

  // The controller: fixed at nearly every epoch, never more than a few centimetres off
  // (measured 682 of 690, H p95 0.013, max 0.024 m), fixed again at the first epoch after each
  // outage, and given the INS state at every second with data from the alignment on.
  EXPECT_GE(c.fixed, 650);
  ASSERT_FALSE(c.fix_h.empty());
  EXPECT_LT(p95(c.fix_h), 0.017);
  EXPECT_LT(max_of(c.fix_h), 0.05);
  EXPECT_GT(c.states_in, 550);
  for (int w = 0; w < 2; ++w) EXPECT_LE(c.back_fix[w], 1.0) << w;
  // The INS on the controller's solutions, measured: heading 0.46 deg off at the alignment;
  // H rms 0.020 p95 0.024, up p95 0.059 m; velocity rms 0.011 p95 0.018 m/s; roll, pitch, yaw
  // p95 0.048, 0.090, 0.071 deg, yaw rms 0.037 deg; drift 0.21 m after 10 s on the straight,
  // 0.16, 0.21, 0.54 m 10, 20, 30 s into the U-turn; 0.009 and 0.032 m 5 s after the returns;
  // output point rms 0.011 p95 0.020 m/s.
  check(s, {0.026, 0.031, 0.077, 0.015, 0.024, 0.063, 0.117, 0.048, 0.093, 0.27, {0.21, 0.27, 0.71}, {0.012, 0.042},
            0.015, 0.026});
}

}  // namespace

namespace {

// A host that gives the controller, at each epoch of the drive's first two minutes, an EKF state
// that aids the filter's position: in the filter's own layout (ids 0..2 the antenna position,
// `sigma` per axis), 8 cm off the trajectory horizontally. What the filter does with it, read
// after each pass of filter 0.
struct AidedPasses {
  int offered = 0, exported = 0, float_code = 0, msg2 = 0, out_is_float = 0, code_coupled = 0;
  // Handed back with the INS code of a code-differential state (2), after a code update of the
  // epoch that no float update followed; and of those, the ones whose INS-output position is the
  // filter's code-level solution.
  int code_only = 0, code_only_out = 0;
  std::vector<double> out_h, fix_h;  // H of the INS-output position and of the fix against the trajectory, m
};

AidedPasses aided_passes(const rinex_test::Result &nav, double sigma, const std::vector<int> &few_phases = {}) {
  InsLogCapture log;
  AidedPasses o;
  const car_drive::Drive &car = road_drive::car();
  const nvxlib_time t0 = road_drive::start();
  road_drive::Receivers rx(nav);
  const nvxlib_rtktc_ifx *rifx = nvxlib_get_rtktc_ifx();
  double truth[3] = {0, 0, 0};
  nvxlib_time te{};
  rtktc_replay::Options opt;
  opt.after_filter = [&](nvxlib_rtktc *c, int i) {
    if (i != 0) return;
    const nvxlib_ekf_state *fx = rifx->output_ekfstate_filter(c);
    if (!fx || fx->valid != 2 || fabs(timediff(fx->time, te)) > 1e-3) return;
    ++o.exported;
    o.float_code += fx->out_stat == 5;
    if (fx->out_stat == 2) {
      ++o.code_only;
      const rtkfilterfix *f = c->filter[0]->view->rtk;
      o.code_only_out += f->sol->stat == 4 && memcmp(f->insout, f->sol->posvel, sizeof f->insout) == 0;
    }
    o.msg2 += rifx->getrtkmsg(c)->msg == 2;
    const rtdtc *rtd = c->filter[0]->rtd;
    o.code_coupled += rtd->updated && fabs(timediff(rtd->time, te)) < 1e-3;
    const rtkfilterfix *flt = c->filter[0]->view->rtk;
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) d2 += fx->index[a] >= 0 ? pow(flt->insout[a] - fx->x[fx->index[a]], 2) : 1.0;
    o.out_is_float += sqrt(d2) < 1e-9;
    o.out_h.push_back(coupled_road::horizontal(flt->insout, truth));
    if (flt->sol->stat == 1) o.fix_h.push_back(coupled_road::horizontal(flt->sol->posvel, truth));
  };
  rtktc_replay::Run rtk(nav.ephs, cssr_pairs::kBase, opt);
  nvxlib_ekf_state *aid = nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND);
  if (!aid) return o;
  for (int id = 0; id < NVX_EKF_MAXIND; ++id) aid->index[id] = id < 3 ? static_cast<int16_t>(id) : -1;
  aid->nx = 3;
  const double offset_enu[3] = {0.06, -0.05, 0.0};  // m
  for (int n = 0; n <= 120; ++n) {
    te = timeadd(t0, n);
    double v[3];
    car_drive::point_of(car.truth(n), kAntenna, truth, v);
    RawEpoch b = rx.station.epoch(nav.ephs, rx.iono, te.time, te.sec);
    RawEpoch rov = rx.rover.epoch(nav.ephs, rx.iono, te.time, te.sec);
    // At the listed epochs only the first four rover satellites keep their carrier phases: the
    // float filter then has three double differences, too few for a float solution.
    if (std::find(few_phases.begin(), few_phases.end(), n) != few_phases.end())
      for (size_t i = 4; i < rov.sigs.size(); ++i)
        for (gnss_obs_per_sig &g : rov.sigs[i]) g.cp = 0.0;
    if (n >= 10) {  // the filters have run a while on their own
      double geo[3], d[3];
      ecef2pos(truth, geo);
      enu2ecef(geo, offset_enu, d);
      aid->time = te;
      aid->valid = 1;
      aid->aid_flags = NVX_EKF_AID_POS | NVX_EKF_AID_RTD;
      for (int a = 0; a < 3; ++a) {
        aid->x[a] = truth[a] + d[a];
        for (int c = 0; c < 3; ++c) aid->P[a + 3 * c] = aid->P2[a + 3 * c] = a == c ? sigma * sigma : 0.0;
      }
      EXPECT_EQ(rifx->input_ekfstate(rtk.controller(), aid), 0);
      ++o.offered;
    }
    rtktc_replay::Result r;
    rtk.epoch(rov, &b, truth, &r);
  }
  nvxlib_ekf_state_release(aid);
  printf("  aid sigma %.2f m: %d states offered, %d filter states handed back (%d float, %d after a code update of "
         "the epoch, %d of a code update alone), RTK message 2 at %d, INS-output position the float position at %d, its H error p95 %.3f max "
         "%.3f m; %d fixes then, H p95 %.3f max %.3f m\n",
         sigma, o.offered, o.exported, o.float_code, o.code_coupled, o.code_only, o.msg2, o.out_is_float, p95(o.out_h),
         max_of(o.out_h), static_cast<int>(o.fix_h.size()), p95(o.fix_h), max_of(o.fix_h));
  return o;
}

// Each aided float update hands the filter state back into the controller's filter EKF state
// (valid 2, the INS code 5 of a float state), the RTK message cell reads 2, and the filter's
// INS-output position is the float position of that update (the position states handed back,
// but for a rare pass); the fix that follows lies on the trajectory. With a 10 cm aid the float
// position keeps to the aid; with a 1 m aid the code update of the epoch runs first (the
// filter's position spread is above 0.5 m) and the float position is a code-level one.
TEST(InsCoupledRoad, FilterHandsItsStateBackAfterAnAidedFloatUpdate) {
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  ASSERT_GT(nav.ephs.size(), 50u);
  struct Case {
    double sigma, out_max;
    bool code_update;
  };
  // Measured: INS-output H max 0.104 m (10 cm aid) and 0.803 m (1 m aid), the fixes then H max
  // 0.011 and 0.009 m; the bounds sit some 30 % above.
  const Case cases[] = {{0.1, 0.14, false}, {1.0, 1.05, true}};
  for (const Case &k : cases) {
    const AidedPasses o = aided_passes(nav, k.sigma);
    EXPECT_GT(o.exported, o.offered * 9 / 10) << k.sigma;
    EXPECT_EQ(o.float_code, o.exported) << k.sigma;
    EXPECT_EQ(o.msg2, o.exported) << k.sigma;
    // The float solution is the position states handed back, except where the float driver's
    // write-back took another position (measured once in 111 passes with the 1 m aid, 6 cm off).
    EXPECT_GE(o.out_is_float, o.exported - 2) << k.sigma;
    EXPECT_LT(max_of(o.out_h), k.out_max) << k.sigma;
    if (k.code_update) EXPECT_GT(o.code_coupled, o.exported / 2) << k.sigma;
    else EXPECT_EQ(o.code_coupled, 0) << k.sigma;
    EXPECT_GT(o.fix_h.size(), o.exported * 9u / 10u) << k.sigma;
    EXPECT_LT(max_of(o.fix_h), 0.03) << k.sigma;
  }
}

// With a 1 m aid the code update of the epoch runs before the float update. At five epochs the
// rover keeps carrier phases on four satellites only: no float solution comes of them, and the
// filter still hands its code-updated state back, with the INS code of a code-differential
// state, the RTK message 2 and the code-level solution as its INS-output position; the epochs
// around them hand back float states as before, and the fixes stay on the trajectory.
TEST(InsCoupledRoad, FilterHandsItsStateBackAfterACodeUpdateAlone) {
  const rinex_test::Result nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
  ASSERT_GT(nav.ephs.size(), 50u);
  const std::vector<int> few = {40, 60, 61, 80, 100};
  const AidedPasses o = aided_passes(nav, 1.0, few);
  EXPECT_EQ(o.code_only, static_cast<int>(few.size()));
  EXPECT_EQ(o.code_only_out, o.code_only);
  EXPECT_EQ(o.float_code + o.code_only, o.exported);
  EXPECT_EQ(o.msg2, o.exported);
  EXPECT_GT(o.exported, o.offered * 9 / 10);
  EXPECT_GT(o.fix_h.size(), o.exported * 8u / 10u);
  EXPECT_LT(max_of(o.fix_h), 0.03);
}

}  // namespace
