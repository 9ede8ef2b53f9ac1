// The INS main step: results by cache content, the snapshot match of a navigation solution, the
// position gate, the NHC noise factor and failure rule, the driving direction, and the solution
// outputs' GNSS path before alignment.
#include <gtest/gtest.h>
#include <math.h>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "ins/processor/ins_prc_detail.hpp"
#include "ins/processor/ins_processor.h"

namespace {

using ins_fix::fixed_at;
using ins_fix::Processor;

ins_imud still(double t) {
  ins_imud u{};
  u.time = timeadd(ins_sim::epoch0(), t);
  u.valid = 1;
  u.acc[2] = -9.80665;
  return u;
}

void push_imu(Processor &P, double t) {
  ins_imud u = still(t);
  ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u), 0);
}

void push_sol(Processor &P, double t) {
  navsol s = fixed_at(t);
  ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_NAVSOL, sizeof s, &s), 0);
}

TEST(InsMainStep, ResultsByCacheContent) {
  InsLogCapture log;
  {
    Processor P;
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 1);
  }
  {
    // Two samples: one per call, the second waits.
    Processor P;
    push_imu(P, 0.00);
    push_imu(P, 0.01);
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 2);
    EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_IMUD), 1);
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 2);
    EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_IMUD), 0);
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 1);
  }
  {
    // Solutions only: one per pass, five passes, then 3; the sixth waits.
    Processor P;
    for (int k = 0; k < 6; ++k) push_sol(P, 0.2 * k);
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 3);
    EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_NAVSOL), 1);
    EXPECT_EQ(P.p->sol_kind1.time.sec, fixed_at(0.8).time.sec);
    // The last one, then a dry cache in the second pass: 3.
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 3);
    EXPECT_EQ(nvxlib_ins_processor_prc(P.p, nullptr), 1);
  }
  {
    // The process loop stops once a call has nothing to do.
    Processor P;
    for (int k = 0; k < 3; ++k) push_imu(P, 0.01 * k);
    EXPECT_EQ(nvxlib_ins_process(P.p, nullptr), 1);
    EXPECT_EQ(nvxlib_ins_datacache_get_count(P.p->cache, INS_DATA_IMUD), 0);
    Processor Q;
    EXPECT_EQ(nvxlib_ins_process(P.p, Q.p), 1);
  }
}

// Cases of the position gate: status, satellites, the two counts, ratio, distance, quality
// value, and the monitor's mode.
TEST(InsMainStep, PositionGate) {
  navsol s = fixed_at(0.0, 1);
  s.std_pos[0] = s.std_pos[1] = s.std_pos[2] = 0.5;
  struct Case {
    int stat, ns, pred, nonfix;
    float ratio;
    double pred_dist, d;
    int mode, want;
  };
  const Case cases[] = {
      {1, 15, 8, 0, 0.f, 0.0, 0.1, 0, 1},   {1, 14, 8, 0, 0.f, 0.0, 0.1, 0, 0},
      {1, 15, 7, 0, 0.f, 0.0, 0.1, 0, 0},   {2, 29, 16, 2, 0.5f, 1.0, 0.1, 0, 1},
      {2, 28, 16, 2, 0.5f, 1.0, 0.1, 0, 0}, {2, 29, 15, 2, 0.5f, 1.0, 0.1, 0, 0},
      {2, 29, 16, 3, 0.5f, 1.0, 0.1, 0, 0}, {2, 29, 16, 2, 2.0f, 1.0, 0.1, 0, 0},
      {2, 29, 16, 2, 0.5f, 1.5, 0.1, 0, 0}, {2, 29, 16, 2, 0.5f, 1.0, 0.9, 0, 0},
      {4, 5, 0, 0, 0.f, 0.0, 5.0, 0, 1},    {5, 5, 0, 0, 0.f, 0.0, 5.0, 0, 1},
      {4, 5, 0, 0, 0.f, 0.0, 5.0, 1, 1},    {5, 30, 20, 0, 0.f, 0.0, 0.1, 1, 0},
      {2, 29, 16, 2, 0.5f, 1.0, 0.1, 1, 1}, {1, 15, 8, 0, 0.f, 0.0, 0.1, 1, 0},
      {4, 30, 20, 0, 0.f, 0.0, 0.1, 2, 0},
  };
  for (const Case &c : cases) {
    s.stat = c.stat;
    s.ns = c.ns;
    s.pred_cnt = c.pred;
    s.nonfix_cnt = c.nonfix;
    s.ratio = c.ratio;
    s.pred_dist = c.pred_dist;
    EXPECT_EQ(orbilink::insprc::position_gate(s, c.mode, c.d), c.want)
        << "stat " << c.stat << " ns " << c.ns << " mode " << c.mode << " d " << c.d;
  }
  // No standard deviations: never.
  s.stat = 4;
  s.std_pos[0] = s.std_pos[1] = s.std_pos[2] = 0.0;
  EXPECT_EQ(orbilink::insprc::position_gate(s, 0, 0.0), 0);
}

TEST(InsMainStep, NhcFactorIsContinuousAndGives2p4At7DegPerSecond) {
  EXPECT_NEAR(nvxlib_ins_nhc_factor(7.0), 2.4, 1e-12);
  EXPECT_NEAR(nvxlib_ins_nhc_factor(-0.5), 1.0, 1e-12);
  for (double r : {1.0, 3.0, 5.0, 10.0}) {
    EXPECT_NEAR(nvxlib_ins_nhc_factor(r), nvxlib_ins_nhc_factor(r + 1e-9), 1e-8) << r;
  }
  EXPECT_NEAR(nvxlib_ins_nhc_factor(20.0), 3.2, 1e-12);
}

// Driving direction from the antenna velocity against the attitude's yaw.
TEST(InsMainStep, DetectAdvance) {
  insecef e{};
  const double blh[3] = {53.28 * M_PI / 180.0, -9.06 * M_PI / 180.0, 60.0};
  ins_pos2ecef(blh, e.ant_pos);
  double Cne[9];
  ins_pos2cne(blh, Cne);
  struct Case {
    double yaw_deg, vn, ve;
    int want;
  };
  const Case cases[] = {{180.0, 1.0, 0.0, -1}, {0.0, 1.0, 0.0, 1},  {180.0, 0.05, 0.0, 0},
                        {90.0, 0.0, 2.0, 1},   {90.0, 0.1, 0.0, 0},  {-90.0, 0.3, 1.0, -1},
                        {30.0, 1.0, 0.2, 1}};
  for (const Case &c : cases) {
    const double rpy[3] = {0.0, 0.0, c.yaw_deg * M_PI / 180.0};
    ins_rpy2cbe(blh, rpy, e.cbe);
    const double vned[3] = {c.vn, c.ve, 0.0};
    ins_ned2ecef(e.ant_pos, vned, e.ant_vel);
    EXPECT_EQ(detect_advance(&e), c.want) << c.yaw_deg << " " << c.vn << " " << c.ve;
  }
  EXPECT_EQ(detect_advance(nullptr), 0);
}

TEST(InsSolution, ValidityAndStatusWordBeforeAlignment) {
  InsLogCapture log;
  for (int stat : {0, 10, 11, 15, 35}) EXPECT_EQ(nvxlib_is_valid_inssol(stat), 0) << stat;
  for (int stat : {13, 14, 21}) EXPECT_EQ(nvxlib_is_valid_inssol(stat), 1) << stat;
  EXPECT_EQ(InsLogCapture::count("ERROR[nvxlib_is_valid_inssol] ins_stat = 35, out of range!"), 1);

  Processor P;
  inssol o{};
  const nvxlib_time t0 = ins_sim::epoch0();
  EXPECT_EQ(nvxlib_get_inssol(P.p, &t0, nullptr, &o), -1);
  EXPECT_EQ(InsLogCapture::count("WARN[nvxlib_get_inssol] do not support specific time solution"), 1);
  EXPECT_EQ(nvxlib_get_inssol(nullptr, nullptr, nullptr, &o), -1);
  EXPECT_EQ(InsLogCapture::count("ERROR[nvxlib_get_inssol] input NULL pointer!"), 1);
  // Aligning without any solution of kind 1: nothing to report.
  P.p->monitor->ins_stat = 11;
  EXPECT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), -1);
  // With one: the GNSS path. Status word per GNSS position type when aligning (mode code 1).
  const int words[6] = {1, 17, 33, 1, 65, 81};
  for (int p = 0; p <= 5; ++p) {
    P.p->sol_kind1 = fixed_at(1.0, p);
    P.p->sol_kind1.vel[0] = 0.0004;
    ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
    EXPECT_EQ(o.stat, words[p]) << p;
    EXPECT_EQ(o.postype, p);
  }
  // Dual-antenna yaw deviation below 10 degrees raises the code.
  P.p->sol_kind1 = fixed_at(1.0, 4);
  P.p->sol_kind1.std_att[2] = 0.01;
  ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
  EXPECT_EQ(o.stat, 1 + 128);
  // Slow east and north velocity is reported as 0.001.
  P.p->sol_kind1 = fixed_at(1.0, 4);
  ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
  EXPECT_EQ(o.vel_enu[0], 0.001);
  EXPECT_EQ(o.vel_enu[1], 0.001);
  EXPECT_EQ(o.att[2], 0.0);
  // ins_stat 35: out of range, logged, GNSS path.
  P.p->monitor->ins_stat = 35;
  ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
  EXPECT_EQ(o.pos[0], P.p->sol_kind1.pos[0]);
  EXPECT_EQ(InsLogCapture::count("ERROR[nvxlib_is_valid_inssol] ins_stat = 35, out of range!"), 2);
}

// The GNSS path levels the raw specific force: roll and pitch against the written-out rotation
// of gravity into a body at known angles.
TEST(InsSolution, GnssPathLevelsTheRawSpecificForce) {
  Processor P;
  P.p->monitor->ins_stat = 11;
  P.p->sol_kind1 = fixed_at(1.0, 4);
  const double g = 9.80665;
  for (double roll : {-25.0, 0.0, 3.0, 40.0})
    for (double pitch : {-30.0, 0.0, 12.0}) {
      const double r = roll * M_PI / 180.0, p = pitch * M_PI / 180.0;
      P.p->imu.acc[0] = g * sin(p);
      P.p->imu.acc[1] = -g * sin(r) * cos(p);
      P.p->imu.acc[2] = -g * cos(r) * cos(p);
      inssol o{};
      ASSERT_EQ(nvxlib_get_inssol(P.p, nullptr, nullptr, &o), 0);
      EXPECT_NEAR(o.att[0], roll, 1e-9);
      EXPECT_NEAR(o.att[1], pitch, 1e-9);
      EXPECT_EQ(o.att_v[0], o.att[0]);
      // Output axes of the raw force: x and y exchanged, z negated, in g.
      EXPECT_NEAR(o.raw_acc[0], P.p->imu.acc[1] / g, 1e-15);
      EXPECT_NEAR(o.raw_acc[1], P.p->imu.acc[0] / g, 1e-15);
      EXPECT_NEAR(o.raw_acc[2], -P.p->imu.acc[2] / g, 1e-15);
    }
}

}  // namespace
