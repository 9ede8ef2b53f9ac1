// The INS monitor: GNSS timeout, INS status, tight-coupling start on the 0.2 s grid, the
// position-type setter and the bias and velocity plausibility checks.
#include "ins/monitor/ins_monitor.h"

#include <gtest/gtest.h>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"

namespace {

using ins_fix::fixed_at;
using ins_fix::Processor;

TEST(InsMonitor, GnssPositionTypeTimesOutAfterTwoPointSevenSecondsAtFiveHertz) {
  inscfg c = ins_fix::internal_cfg();
  c.navsol_gnss_freq = 5;
  Processor P(c);
  const navsol s = fixed_at(100.0);
  P.pass(100.0, &s);
  EXPECT_EQ(P.p->monitor->postype, 4);
  EXPECT_EQ(P.p->monitor->ins_stat, 11);  // not aligned
  P.pass(102.69);
  EXPECT_EQ(P.p->monitor->postype, 4);
  P.pass(102.71);
  EXPECT_EQ(P.p->monitor->postype, 0);
  // Without a configured rate the limit is 1 s.
  P.p->kf->cfg->navsol_gnss_freq = 0;
  const navsol s2 = fixed_at(103.0);
  P.pass(103.0, &s2);
  P.pass(103.99);
  EXPECT_EQ(P.p->monitor->postype, 4);
  P.pass(104.01);
  EXPECT_EQ(P.p->monitor->postype, 0);
}

TEST(InsMonitor, TightCouplingStartsAtTheTwentiethFixOnTheGrid) {
  InsLogCapture log;
  Processor P;
  P.p->align->aligned = 1;
  P.pass(9.9);
  EXPECT_EQ(P.p->monitor->ins_stat, 15);  // first pass after alignment
  double t = 10.0;
  // The main step sets the followed position type from each used solution.
  auto use = [&P](const navsol &s) { nvxlib_ins_monitor_set_gnss_postype(P.p->monitor, s.stat, s.time, -1.0); };
  for (int k = 1; k <= 11; ++k, t += 0.2) {
    const navsol s = fixed_at(t);
    use(s);
    P.pass(t, &s);
  }
  EXPECT_EQ(P.p->monitor->ins_stat, 13);
  EXPECT_EQ(P.p->monitor->fixed_count, 11);
  // 12.30 s is off the grid: it neither counts nor clears; 12.40 s counts.
  navsol off = fixed_at(12.30);
  P.pass(12.30, &off);
  EXPECT_EQ(P.p->monitor->fixed_count, 11);
  t = 12.40;
  for (int k = 12; k <= 19; ++k, t += 0.2) {
    const navsol s = fixed_at(t);
    P.pass(t, &s);
    EXPECT_EQ(P.p->monitor->fixed_count, k);
  }
  EXPECT_EQ(P.p->monitor->tc_flag, 0);
  const navsol s20 = fixed_at(t);
  P.pass(t, &s20);
  EXPECT_EQ(P.p->monitor->tc_flag, 1);
  EXPECT_EQ(InsLogCapture::count("INFO[ins_monitor_set_tc_status] start tc"), 1);
  // A float solution clears the count; tight coupling stays.
  const navsol fl = fixed_at(t + 0.2, 5);
  P.pass(t + 0.2, &fl);
  EXPECT_EQ(P.p->monitor->fixed_count, 0);
  EXPECT_EQ(P.p->monitor->tc_flag, 1);
}

TEST(InsMonitor, PositionTypeSetterIntervals) {
  Processor P;
  ins_monitor *m = P.p->monitor;
  const nvxlib_time t0 = timeadd(ins_sim::epoch0(), 50.0);
  EXPECT_EQ(nvxlib_ins_monitor_set_gnss_postype(m, 4, t0, -1.0), 0);
  const struct {
    double dt, min_interval;
    int status, result, postype;
  } cases[] = {{-0.006, 0.0, 2, -1, 4}, {0.1, 0.2, 2, 0, 4}, {0.194, 0.2, 2, 0, 4}, {0.196, 0.2, 5, 0, 5},
               {-1.0, -1.0, 1, 0, 1}};
  for (const auto &c : cases) {
    const nvxlib_time t = timeadd(m->postype_time, c.dt);
    EXPECT_EQ(nvxlib_ins_monitor_set_gnss_postype(m, c.status, t, c.min_interval), c.result) << c.dt;
    EXPECT_EQ(m->postype, c.postype) << c.dt;
  }
  EXPECT_EQ(nvxlib_ins_monitor_sendmsg_int(m, 2, 7), 0);
  EXPECT_EQ(m->msg2, 7);
}

// The bias bounds as given: gyro differences (rad/s) beyond 10 sigma and 1145.915590261646 from
// the configured bias, or beyond 28.64788975654115 and 5 sigma from the standstill estimate;
// accelerometer beyond 10 sigma and 0.4903325 m/s^2. A gyro 0.36 rad/s (20.6 deg/s) off is not
// abnormal.
TEST(InsMonitor, BiasBounds) {
  InsLogCapture log;
  struct Case {
    double gyro_bias;  // rad/s, configured bias 0 with standard deviation 0.001
    double acc_bias;   // m/s^2, configured 0 with standard deviation 0.01
    double still;      // rad/s off the standstill estimate (about z), or 0 without one
    int abnormal;
  } cases[] = {{0.36, 0.0, 0.0, 0}, {1146.0, 0.0, 0.0, 1}, {1145.0, 0.0, 0.0, 0}, {0.0, 0.48, 0.0, 0},
               {0.0, 0.50, 0.0, 1}, {0.0, 0.0, 0.009, 0}, {0.0, 0.0, 28.0, 0}, {0.0, 0.0, 29.0, 1}};
  int expected_lines = 0;
  for (const Case &c : cases) {
    inscfg cfg = ins_fix::internal_cfg();
    cfg.gyo_bias_std[0] = 0.001f;
    Processor P(cfg);
    P.p->align->aligned = 1;
    P.p->kf->mech->gyo_bias[0] = c.gyro_bias;
    P.p->kf->mech->acc_bias[1] = c.acc_bias;
    if (c.still != 0.0) {
      P.p->ks->bias_update_time = ins_sim::epoch0();
      P.p->ks->gyo_bias[2] = 0.001;
      P.p->ks->gyo_bias_var[2] = 1e-8;
      P.p->kf->mech->gyo_bias[2] = 0.001 + c.still;
    }
    P.pass(1.0);
    EXPECT_EQ(P.p->monitor->abnormal & 1, c.abnormal) << c.gyro_bias << " " << c.acc_bias << " " << c.still;
    expected_lines += c.abnormal;
  }
  EXPECT_EQ(InsLogCapture::count("imu bias abnormal"), expected_lines);
}

TEST(InsMonitor, VelocityCheck) {
  InsLogCapture log;
  Processor P;
  P.p->align->aligned = 1;
  P.p->kf->mech->time = timeadd(ins_sim::epoch0(), 1.0);
  P.p->kf->mech->vel[0] = 149.0;
  P.pass(1.0);
  EXPECT_EQ(P.p->monitor->abnormal, 0);
  P.p->kf->mech->vel[1] = 30.0;  // 152 m/s, but within 3.01 s of the last check
  P.p->kf->mech->time = timeadd(ins_sim::epoch0(), 4.0);
  P.pass(4.0);
  EXPECT_EQ(P.p->monitor->abnormal, 0);
  P.p->kf->mech->time = timeadd(ins_sim::epoch0(), 4.02);
  P.pass(4.02);
  EXPECT_EQ(P.p->monitor->abnormal, 0x80);
  EXPECT_EQ(InsLogCapture::count("vel abnormal: 149.000,30.000,0.000"), 1);
}

}  // namespace
