// The inputs of the INS main step that the RTK side and the host depend on, driven through the
// main step: the exported state's displacement, reference time, status and aiding flags; the
// release of the wait for the RTK filter by a cached solution; the auxiliary record's block flag;
// the calibration's progress gate; the output-point velocity of a turning body; the driving
// direction of carrier 7 and of tight coupling. Truths come from the test-side simulator.
#include <gtest/gtest.h>
#include <math.h>

#include "../ins_fixture.h"
#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "base/records/solution.h"
#include "estimation/ekf/ekf.h"
#include "ins/processor/ins_processor.h"
#include "rtk/ins_exchange/ins_exchange.h"

namespace {

using ins_sim::Motion;

// An aligned processor started from the truth of m at time 0; samples go into its cache.
inscfg one_hz();

struct Aligned {
  ins_fix::Processor P;
  Motion m;
  ins_sim::Imu imu;
  explicit Aligned(const Motion &mo, const inscfg &c = one_hz())
      : P(c), m(mo), imu(mo, 100.0) {
    const insalign_result r = ins_fix::truth_result(m, 0.0);
    P.p->align->aligned = 1;
    P.p->align->result = r;
    EXPECT_EQ(nvxlib_inskf_init(P.p->kf, &r), 0);
  }
  void imu_at(long k, uint32_t flags) {
    ins_imud u = imu.sample(k);
    u.flags = flags;
    ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u), 0);
  }
  void sol_at(double t, int stat = 4) {
    navsol s = ins_sim::solution(m, t);
    s.stat = stat;
    ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_NAVSOL, sizeof s, &s), 0);
  }
  // Samples k0..k1 flagged for snapshot and export, a fixed solution every second.
  void drive(long k0, long k1, int stat = 4) {
    for (long k = k0; k <= k1; ++k) {
      imu_at(k, 3);
      if (k % 100 == 0) sol_at(k / 100.0, stat);
      nvxlib_ins_process(P.p, nullptr);
    }
  }
  double mech_t() const { return timediff(P.p->kf->mech->time, ins_sim::epoch0()); }
};

// The internal configuration with solutions once a second (the monitor's GNSS timeout follows).
inscfg one_hz() {
  inscfg c = ins_fix::internal_cfg();
  c.navsol_gnss_freq = 1;
  return c;
}

Motion straight(double yaw0 = 0.0) {
  Motion m;
  m.s0 = 5.0;
  m.psi0 = 0.3;
  m.yaw0 = yaw0;
  return m;
}

TEST(InsCoupling, ExportCarriesDisplacementReferenceTimeStatusAndFlags) {
  InsLogCapture log;
  Aligned A(straight());
  A.drive(1, 300);
  const nvxlib_ekf_state *x = nvxlib_ins_get_ekfstate(A.P.p, nullptr);
  ASSERT_NE(x, nullptr);
  ASSERT_NEAR(A.mech_t(), 3.0, 1e-9);
  // The reference time is the filter's start; the displacement is the antenna's path since then
  // (antenna at the IMU here), 15 m along the road.
  nvxlib_time ref;
  memcpy(&ref, x->ins_members, sizeof ref);
  EXPECT_NEAR(timediff(ref, ins_sim::epoch0()), 0.0, 1e-9);
  const ins_sim::Truth t0 = ins_sim::truth(A.m, 0.0), t1 = ins_sim::truth(A.m, 3.0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x->pos2[i], t1.r[i] - t0.r[i], 0.02) << i;
  // Following fixed solutions in loose coupling: flagged for the RTD update and the prior's
  // fusion, not handed back as a fix-level aid, and filter 0 keeps its own position.
  EXPECT_EQ(x->valid, 1);
  EXPECT_EQ(x->gnss_stat, 4);
  EXPECT_FALSE(canusenvx(x));
  EXPECT_EQ(nvxlib_ins2rtk_stat(x->ins_stat), 0);
  EXPECT_TRUE(x->aid_flags & NVX_EKF_AID_RTD);
  EXPECT_FALSE(x->aid_flags & NVX_EKF_AID_POS);
  EXPECT_TRUE(x->aid_flags2 & 8);
  // Importing RTK-filter states (tight coupling): usable for coupling, at fix level for the slip
  // repair, and filter 0 takes its position from the state.
  ins_monitor *mo = A.P.p->monitor;
  mo->tc_flag = 1;
  mo->pos_mode = 1;
  mo->asked_time = timeadd(ins_sim::epoch0(), 10.0);
  A.drive(301, 310);
  x = nvxlib_ins_get_ekfstate(A.P.p, nullptr);
  ASSERT_NE(x, nullptr);
  EXPECT_TRUE(canusenvx(x));
  EXPECT_EQ(nvxlib_ins2rtk_stat(x->ins_stat), 1);
  EXPECT_TRUE(x->aid_flags & NVX_EKF_AID_POS);
}

// In tight coupling an export waits for the RTK filter; a cached solution at the mechanization's
// time whose filter is not due lets the samples through.
TEST(InsCoupling, CachedSolutionAtTheMechanizationTimeReleasesTheWait) {
  InsLogCapture log;
  for (int due = 0; due <= 1; ++due) {
    Aligned A(straight());
    A.P.p->monitor->block_ins = 1;
    A.imu_at(1, 0);
    navsol s = ins_sim::solution(A.m, 0.0);
    s.filter_due = due;
    ASSERT_EQ(nvxlib_ins_datacache_push(A.P.p->cache, INS_DATA_NAVSOL, sizeof s, &s), 0);
    nvxlib_ins_processor_prc(A.P.p, nullptr);
    EXPECT_EQ(nvxlib_ins_datacache_get_count(A.P.p->cache, INS_DATA_IMUD), due) << due;
    EXPECT_EQ(A.P.p->monitor->block_ins, due) << due;
  }
}

// The GNSS updates stop while the last auxiliary record taken carries its flag, and only then;
// a reboot lifts the block.
TEST(InsCoupling, AuxiliaryRecordBlocksWhileItsFlagIsSet) {
  InsLogCapture log;
  Aligned A(straight());
  const auto aux = [&](int flag, double t) {
    ins_aux a{};
    a.time = timeadd(ins_sim::epoch0(), t);
    a.gnss_block = flag;
    ASSERT_EQ(nvxlib_ins_add_aux(A.P.p, &a), 0);
  };
  const auto used_at = [&] { return timediff(A.P.p->monitor->postype_time, ins_sim::epoch0()); };
  aux(0, 0.5);
  A.drive(1, 100);
  EXPECT_NEAR(used_at(), 1.0, 1e-9);
  aux(1, 1.5);
  A.drive(101, 200);
  EXPECT_EQ(A.P.p->monitor->gnss_block, 1);
  EXPECT_NEAR(used_at(), 1.0, 1e-9);
  aux(0, 2.5);
  A.drive(201, 300);
  EXPECT_EQ(A.P.p->monitor->gnss_block, 0);
  EXPECT_NEAR(used_at(), 3.0, 1e-9);
  aux(1, 3.5);
  A.drive(301, 310);
  EXPECT_EQ(A.P.p->monitor->gnss_block, 1);
  nvxlib_ins_processor_reboot(A.P.p);
  A.drive(311, 312);
  EXPECT_EQ(A.P.p->monitor->gnss_block, 0);
}

// While the dynamic calibration has fewer than 100 epochs the export waits and float positions
// count with ten times their deviation, whatever the calibration's running time; once it is
// finished both are back, even within its first 100 s.
TEST(InsCoupling, CalibrationGateCountsEpochs) {
  InsLogCapture log;
  struct Case {
    bool enabled;
    int progress;
    double total_time;
  };
  const Case cases[] = {{false, 0, 0.0}, {true, 100, 50.0}, {true, 50, 150.0}};
  double var[3] = {};
  bool exported[3] = {};
  for (int n = 0; n < 3; ++n) {
    Aligned A(straight());
    ins_calib *c = A.P.p->calib;
    ASSERT_NE(c->work, nullptr);
    c->enabled = cases[n].enabled;
    c->valid = cases[n].progress == 100;
    c->progress = cases[n].progress;
    c->work->total_time = cases[n].total_time;
    A.drive(1, 100, 5);
    ASSERT_EQ(ins_ekf_getP(A.P.p->kf->ekf, 6, 6, &var[n]), 0);
    exported[n] = nvxlib_ins_get_ekfstate(A.P.p, nullptr) != nullptr;
  }
  EXPECT_TRUE(exported[1]);
  EXPECT_FALSE(exported[2]);
  EXPECT_NEAR(var[1], var[0], 1e-6 * var[0]);
  EXPECT_GT(var[2], 4.0 * var[0]);
}

// The output point's velocity on a turning body, from the filter's mechanization and from the
// fast one that runs on every added sample, against the numerical derivative of the simulated
// output point's path; the vehicle-axis deviations keep the trace of the ECEF ones.
TEST(InsCoupling, OutputPointVelocityOfATurningBody) {
  InsLogCapture log;
  Motion m = straight();
  m.turn = 0.3;
  // Samples go in as a host adds them (g and deg/s, sensor axes = body axes), so the fast
  // mechanization runs beside the filter's.
  inscfg c = one_hz();
  for (int k = 0; k < 3; ++k) c.acc_shift[k] = c.gyo_shift[k] = k + 1;
  Aligned A(m, c);
  for (long k = 1; k <= 100; ++k) {
    ins_imud u = A.imu.sample(k);
    u.flags = 0;
    for (int i = 0; i < 3; ++i) {
      u.acc[i] /= 9.80665;
      u.gyro[i] /= ins_sim::kDeg;
    }
    ASSERT_EQ(nvxlib_ins_add_imud(A.P.p, &u), 0) << k;
    nvxlib_ins_process(A.P.p, nullptr);
  }
  const double lever[3] = {1.0, 2.0, 0.5};  // right, forward, up
  const ins_sim::V3 lb = {lever[1], lever[0], -lever[2]};  // forward, right, down
  const auto point = [&](double t) {
    const ins_sim::Truth tr = ins_sim::truth(m, t);
    const ins_sim::V3 d = ins_sim::mulv(tr.C, lb);
    return ins_sim::V3{tr.r[0] + d[0], tr.r[1] + d[1], tr.r[2] + d[2]};
  };
  const auto check = [&](const inssol &s, const char *which) {
    const double t = timediff(s.time, ins_sim::epoch0()), h = 1e-3;
    const ins_sim::V3 a = point(t + h), b = point(t - h);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.out_vel[i], (a[i] - b[i]) / (2 * h), 0.01) << which << " " << i;
  };
  inssol o, fast;
  ASSERT_EQ(nvxlib_get_inssol(A.P.p, nullptr, lever, &o), 0);
  EXPECT_NEAR(timediff(o.time, ins_sim::epoch0()), A.mech_t(), 1e-9);
  check(o, "filter");
  ASSERT_EQ(nvxlib_get_inssol_ex(A.P.p, nullptr, lever, &fast), 0);
  EXPECT_NEAR(timediff(fast.time, ins_sim::epoch0()), 1.0, 1e-9);
  check(fast, "fast");
  double sp = 0, spv = 0, sv = 0, svv = 0;
  for (int i = 0; i < 3; ++i) {
    sp += o.std_pos[i] * o.std_pos[i];
    spv += o.std_pos_v[i] * o.std_pos_v[i];
    sv += o.std_vel[i] * o.std_vel[i];
    svv += o.std_vel_v[i] * o.std_vel_v[i];
  }
  EXPECT_GT(sp, 0.0);
  EXPECT_NEAR(spv, sp, 1e-9 * sp);
  EXPECT_GT(sv, 0.0);
  EXPECT_NEAR(svv, sv, 1e-9 * sv);
}

// Carrier 7 before alignment: solutions once a second on a car speeding up, the IMU facing
// forward or backward.
TEST(InsCoupling, CarrierSevenDirectionFromTheSpeedTrend) {
  InsLogCapture log;
  for (int backward = 0; backward <= 1; ++backward) {
    inscfg c = ins_fix::internal_cfg();
    c.carrier = 7;
    ins_fix::Processor P(c);
    Motion m;
    m.s0 = 1.0;
    m.acc = 0.5;
    m.yaw0 = backward ? ins_sim::kPi : 0.0;
    ins_sim::Imu imu(m, 100.0);
    for (long k = 0; k <= 800; ++k) {
      ins_imud u = imu.sample(k);
      ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u), 0);
      if (k % 100 == 0) {
        navsol s = ins_sim::solution(m, k / 100.0);
        ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_NAVSOL, sizeof s, &s), 0);
      }
      nvxlib_ins_process(P.p, nullptr);
    }
    EXPECT_EQ(P.p->ks->advance, backward ? -1 : 1) << backward;
  }
}

// Tight coupling without an integrity monitor still writes the driving direction.
TEST(InsCoupling, TightCouplingDirectionWithoutIntegrityMonitor) {
  InsLogCapture log;
  for (int backward = 0; backward <= 1; ++backward) {
    Aligned A(straight(backward ? ins_sim::kPi : 0.0));
    A.P.p->tc_mode = 1;
    ASSERT_EQ(A.P.p->im, nullptr);
    for (long k = 1; k <= 10; ++k) {
      A.imu_at(k, 0);
      nvxlib_ins_process(A.P.p, nullptr);
    }
    EXPECT_EQ(A.P.p->ks->advance, backward ? -1 : 1) << backward;
  }
}

}  // namespace
