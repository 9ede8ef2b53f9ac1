// The error-state filter's transition, process noise, interval rules, feedback and snapshot
// correction, checked against finite differences of the mechanization and hand values.
#include "ins/filter/inskf.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/ins_test_util.h"

namespace {

using ins_sim::M3;
using ins_sim::V3;

// Acceleration, turn, climb and the roll and pitch swings keep specific force and angular rate
// away from zero. On a plain straight run the gyro scale factor columns would be close to zero in
// both the filter's F and the finite differences, and their comparison would prove little.
ins_sim::Motion turning_climb() {
  ins_sim::Motion m;
  m.s0 = 8.0;
  m.acc = 0.5;
  m.turn = 0.08;
  m.vert_amp = 1.5;
  m.vert_freq = 0.3;
  m.roll_amp = 0.08;
  m.roll_freq = 0.7;
  m.pitch_amp = 0.04;
  m.pitch_freq = 0.4;
  return m;
}

// Applies an error of size eps to state id of a mechanization, as the feedback defines errors
// (computed minus true; attitude C = R(phi) C_true).
void apply_error(insecef *e, int id, double eps) {
  // States come in groups of three, so the remainder is the axis and the range test picks the
  // group: id 13 gives k = 1 and lands in gyo_bias[1]. Ids run from 0 to 20; the last branch takes
  // whatever is 18 or above.
  const int k = id % 3;
  if (id < 3) {
    V3 phi{};
    phi[k] = eps;
    M3 C;
    for (int i = 0; i < 9; ++i) C[i] = e->cbe[i];
    // The small rotation multiplies from the left, so phi is an error about the ECEF axes, not the
    // body axes. read_error relies on the same side when it takes phi back out.
    const M3 P = ins_sim::mul(ins_sim::rv2dcm(phi), C);
    for (int i = 0; i < 9; ++i) e->cbe[i] = P[i];
  } else if (id < 6) {
    e->vel[k] += eps;
  } else if (id < 9) {
    e->pos[k] += eps;
  } else if (id < 12) {
    e->acc_bias[k] += eps;
  } else if (id < 15) {
    e->gyo_bias[k] += eps;
  } else if (id < 18) {
    e->acc_sf[k] += eps;
  } else {
    e->gyo_sf[k] += eps;
  }
}

// The 21 errors of a against b, read back as the feedback defines them.
std::vector<double> read_error(const insecef &a, const insecef &b) {
  std::vector<double> d(21);
  M3 Ca, Cb;
  for (int i = 0; i < 9; ++i) {
    Ca[i] = a.cbe[i];
    Cb[i] = b.cbe[i];
  }
  // With Ca = R(phi) Cb, the product Ca Cb^T leaves R(phi) alone, whose rotation vector is the
  // attitude error. The other errors are plain differences, a minus b.
  const V3 phi = ins_sim::dcm2rv(ins_sim::mul(Ca, ins_sim::transpose(Cb)));
  for (int k = 0; k < 3; ++k) {
    d[k] = phi[k];
    d[3 + k] = a.vel[k] - b.vel[k];
    d[6 + k] = a.pos[k] - b.pos[k];
    d[9 + k] = a.acc_bias[k] - b.acc_bias[k];
    d[12 + k] = a.gyo_bias[k] - b.gyo_bias[k];
    d[15 + k] = a.acc_sf[k] - b.acc_sf[k];
    d[18 + k] = a.gyo_sf[k] - b.gyo_sf[k];
  }
  return d;
}

struct Jacobian {
  double max_diff;      // largest |F_fd - F| outside the gravity-gradient block
  double gravity_block; // largest |F_fd| in velocity rows, position columns
  double dt;
};

Jacobian compare_transition(double hz) {
  inscfg c = ins_fix::internal_cfg(static_cast<int>(hz));
  // Switches on all four optional groups, so that states 9 to 20 exist beside the nine basic ones
  // and F can be read for 21 rows and columns.
  for (int k = 0; k < 3; ++k) c.est_acc_bias[k] = c.est_gyo_bias[k] = c.est_acc_sf[k] = c.est_gyo_sf[k] = 1;
  const ins_sim::Motion m = turning_climb();
  const double ta = 10.0;
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, ta);
  nvxlib_inskf_init(f.kf, &r);
  ins_sim::Imu imu(m, hz);
  // The half rounds the product to the nearest sample and the extra one picks the sample that ends
  // the first step after ta: number 1001 at 100 Hz, 2001 at 200 Hz.
  const ins_imud u = imu.sample(static_cast<long>(ta * hz + 0.5) + 1);
  // Copied before the time update, which moves the filter's mechanization on. Each perturbed copy
  // has to start from the same state at ta from which F was formed.
  const insecef base = *f.kf->mech;
  EXPECT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
  // One step size per group of three, picked by col / 3. Position takes a whole metre because ECEF
  // coordinates of millions of metres resolve only to about 1e-9 m in a double; a much smaller
  // step would drown the difference in rounding.
  const double eps[7] = {1e-5, 1e-3, 1.0, 1e-3, 1e-6, 1e-4, 1e-4};
  insecef b0 = base;
  nvxlib_insecef_update(&b0, &u);
  Jacobian j{0.0, 0.0, 1.0 / hz};
  for (int col = 0; col < 21; ++col) {
    const double h = eps[col / 3];
    insecef p = base, q = base;
    apply_error(&p, col, h);
    apply_error(&q, col, -h);
    nvxlib_insecef_update(&p, &u);
    nvxlib_insecef_update(&q, &u);
    const std::vector<double> dp = read_error(p, b0), dq = read_error(q, b0);
    for (int row = 0; row < 21; ++row) {
      // Both sides are read against the same unperturbed step b0, which cancels in the difference.
      // Taking +h and -h also cancels the second-order terms, so what remains against F comes
      // mainly from the filter's own first-order form.
      const double fd = (dp[row] - dq[row]) / (2.0 * h);
      double F;
      EXPECT_EQ(ins_ekf_getF(f.kf->ekf, row, col, &F), 0);
      // Velocity rows against position columns: the filter holds these at exactly zero, so the
      // finite difference is recorded apart instead of counting as disagreement.
      if (row >= 3 && row < 6 && col >= 6 && col < 9) {
        EXPECT_EQ(F, 0.0);
        j.gravity_block = std::max(j.gravity_block, fabs(fd));
      } else {
        j.max_diff = std::max(j.max_diff, fabs(fd - F));
      }
    }
  }
  return j;
}

TEST(InsKfTransition, MatchesFiniteDifferencesOfOneMechanizationStep) {
  const Jacobian a = compare_transition(100.0), b = compare_transition(200.0);
  printf("F vs finite differences: 100 Hz max |dF| %.3e (%.3e of dt), 200 Hz %.3e (%.3e of dt); "
         "gravity-gradient block %.3e / %.3e\n",
         a.max_diff, a.max_diff / a.dt, b.max_diff, b.max_diff / b.dt, a.gravity_block, b.gravity_block);
  // Agreement to first order: the remainder, relative to the step, halves with the step.
  EXPECT_LT(a.max_diff / a.dt, 0.05);
  // F leaves out terms of order dt squared, so the difference divided by dt is of order dt and the
  // 100 Hz figure should be about twice the 200 Hz one. A wrong first-order term would not shrink
  // with the step and would pull the ratio towards 1.
  const double ratio = (a.max_diff / a.dt) / (b.max_diff / b.dt);
  EXPECT_GT(ratio, 1.7);
  EXPECT_LT(ratio, 2.3);
  // The neglected block is the gravity gradient: GM / r^3 (3 u u^T - I) for the point mass
  // plus the centrifugal Omega^2 diag(1, 1, 0), times dt; J2 adds a few per mille.
  const ins_sim::Truth t = ins_sim::truth(turning_climb(), 10.0);
  // GM / r^3 is about 1.5e-6 per second squared near the Earth's surface. The largest possible
  // entry is twice that, along the radius, or about 3e-8 over a 10 ms step.
  const double rr = ins_sim::norm(t.r), gr = ins_sim::kGM / (rr * rr * rr);
  double expect = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double e = gr * (3.0 * t.r[i] * t.r[j] / (rr * rr) - (i == j)) +
                       (i == j && i < 2 ? ins_sim::kWie * ins_sim::kWie : 0.0);
      expect = std::max(expect, fabs(e) * a.dt);
    }
  EXPECT_NEAR(a.gravity_block, expect, 0.01 * expect);
}

// The test framework builds a fresh fixture for each test, so a test may change c or m freely, but
// changes to c belong before the Filter is constructed from it.
struct InsKfRules : ::testing::Test {
  inscfg c = ins_fix::internal_cfg(100);
  ins_sim::Motion m;
  void SetUp() override {
    for (int k = 0; k < 3; ++k) {
      c.acc_vrw[k] = 0.002f;
      c.gyo_arw[k] = 1e-4f;
    }
  }
  // Variance of the first velocity state in the latest step's Q, not a sum over steps. The three
  // accelerometer axes get equal noise in SetUp, so the value does not depend on the attitude.
  double vel_q(inskf *kf) {
    double q = 0.0;
    ins_ekf_getQ(kf->ekf, 3, 3, &q);
    return q;
  }
};

TEST_F(InsKfRules, ProcessNoiseOfOneStepAndOfAGap) {
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  ins_sim::Imu imu(m, 100.0);
  // Widened to double before multiplying: a product rounded to float could be off by more than the
  // 1e-18 tolerance below allows.
  const double s2 = static_cast<double>(c.acc_vrw[0]) * c.acc_vrw[0];
  ins_imud u = imu.sample(1);
  ASSERT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
  EXPECT_NEAR(vel_q(f.kf), s2 * 0.01, 1e-18);
  u = imu.sample(4);  // two samples lost: n = 3
  ASSERT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
  // The gap gives the usual noise over 0.03 s plus n squared times s2. With s2 = 4e-6 that is
  // 1.2e-7 + 3.6e-5, so the gap term dominates by far.
  EXPECT_NEAR(vel_q(f.kf), s2 * 0.03 + 9.0 * s2, 1e-15);
}

TEST_F(InsKfRules, ShortIntervalUsesOnePeriodAndThirtyPeriodsAreRefused) {
  ins_test::LogCapture log;
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  ins_imud u = ins_sim::Imu(m, 250.0).sample(1);  // 4 ms
  ASSERT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
  EXPECT_TRUE(log.saw("imu interval error: 0.004s, reset it to 0.01s"));
  EXPECT_NEAR(vel_q(f.kf), static_cast<double>(c.acc_vrw[0]) * c.acc_vrw[0] * 0.01, 1e-18);
  nvxlib_time start = ins_sim::epoch0();
  EXPECT_EQ(nvxlib_time_diff(&f.kf->mech->time, &start), 0.0);  // the mechanization refused it
  // The refused 4 ms sample left the time at the start, so sample 30 lies exactly 0.300 s ahead
  // and tests the limit itself.
  u = ins_sim::Imu(m, 100.0).sample(30);  // exactly 30 periods
  EXPECT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), -1);
  EXPECT_TRUE(log.saw("FATAL[nvxlib_inskf_tu] too large imu interval: 0.300s"));
  // After a memory alignment the time restarts from the sample instead.
  EXPECT_EQ(nvxlib_inskf_tu(f.kf, &u, 1, 1), 0);
  EXPECT_TRUE(log.saw("reset inskf time to imud time!"));
  // Same sample and same last argument, but 4 in place of 1: now the call is refused, though the
  // time was just set to this sample and the interval is no longer too large.
  EXPECT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 1), -1);
  EXPECT_TRUE(log.saw("FATAL[nvxlib_inskf_tu] aligninfo reboot!"));
}

TEST_F(InsKfRules, NineStatesWithoutSwitchesAndFeedbackMovesTheErrorOut) {
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  EXPECT_EQ(ins_ekf_getnx(f.kf->ekf), 9);
  const insecef before = *f.kf->mech;
  ins_ekf_setx(f.kf->ekf, 6, 1.5);
  ins_ekf_setx(f.kf->ekf, 4, -0.2);
  ins_ekf_setx(f.kf->ekf, 2, 1e-3);
  // Only half of state 4 is fed back. Of -0.2, the part -0.1 is subtracted from the velocity,
  // which therefore rises by 0.1, and -0.1 stays in the state; state 6, left unscaled, empties
  // completely.
  ins_ekf_setfb_scale(f.kf->ekf, 4, 0.5);
  ASSERT_EQ(nvxlib_inskf_feedback(f.kf, 0.0), 0);
  EXPECT_DOUBLE_EQ(f.kf->mech->pos[0], before.pos[0] - 1.5);
  EXPECT_DOUBLE_EQ(f.kf->mech->vel[1], before.vel[1] + 0.1);
  double x;
  ins_ekf_getx(f.kf->ekf, 6, &x);
  EXPECT_EQ(x, 0.0);
  ins_ekf_getx(f.kf->ekf, 4, &x);
  EXPECT_DOUBLE_EQ(x, -0.1);
  // C := R(-phi) C about the ECEF z axis.
  M3 C0, C1;
  for (int i = 0; i < 9; ++i) {
    C0[i] = before.cbe[i];
    C1[i] = f.kf->mech->cbe[i];
  }
  const V3 d = ins_sim::dcm2rv(ins_sim::mul(C1, ins_sim::transpose(C0)));
  EXPECT_NEAR(d[2], -1e-3, 1e-12);
  EXPECT_NEAR(d[0], 0.0, 1e-12);
  // Nothing else was touched.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.kf->mech->acc_bias[k], before.acc_bias[k]);
}

TEST_F(InsKfRules, InstallAngleCorrectionAboutOneAxisChangesOnlyThatAngle) {
  for (int k = 0; k < 3; ++k) c.est_install_imu2car[k] = 1;
  // The other angles are deliberately nonzero. At zero angles a correction applied as a rotation
  // about a fixed axis would look the same as one applied to the angle itself; here it would leak
  // into the first and third angles.
  c.install_imu2car[0] = 0.02;
  c.install_imu2car[1] = -0.03;
  c.install_imu2car[2] = 0.5;
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  double before[3], after[3];
  ins_cbn2rpy(f.kf->mech->cbv, before);
  ins_ekf_setx(f.kf->ekf, 25, 0.01);
  nvxlib_inskf_feedback(f.kf, 0.0);
  ins_cbn2rpy(f.kf->mech->cbv, after);
  EXPECT_NEAR(after[0], before[0], 1e-15);
  EXPECT_NEAR(after[2], before[2], 1e-15);
  EXPECT_GT(fabs(after[1] - before[1]), 1e-3);
}

TEST_F(InsKfRules, DelayedFeedbackCarriesTheStateOverTheDelayOnlyWhenAsked) {
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  const insecef before = *f.kf->mech;
  ins_ekf_setx(f.kf->ekf, 3, 0.5);  // a velocity error moves the position error over the delay
  f.kf->cfg->method_fbt = 1;
  nvxlib_inskf_feedback(f.kf, 0.2);
  // The position state was zero; the 0.1 m comes from carrying the 0.5 m/s velocity error over 0.2
  // s before it is fed back.
  EXPECT_NEAR(f.kf->mech->pos[0], before.pos[0] - 0.1, 1e-9);
  EXPECT_NEAR(f.kf->mech->vel[0], before.vel[0] - 0.5, 1e-6);
  ins_fix::Filter g(c);
  nvxlib_inskf_init(g.kf, &r);
  ins_ekf_setx(g.kf->ekf, 3, 0.5);
  nvxlib_inskf_feedback(g.kf, 0.2);  // method_fbt 0: as it is
  EXPECT_EQ(g.kf->mech->pos[0], before.pos[0]);
}

TEST_F(InsKfRules, SnapshotCorrectionReachesOnlyRecentSnapshots) {
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  ins_vector *w = ins_vector_create(sizeof(nvxlib_ekf_state));
  ins_vector_reserve(w, 6);
  const insecef &mech = *f.kf->mech;
  for (int i = 0; i < 2; ++i) {
    nvxlib_ekf_state s{};
    // The first snapshot is 10 ms older than the filter, the second has its exact time.
    s.time = timeadd(mech.time, i == 0 ? -0.01 : 0.0);
    nvxlib_ekf_state_set_nav(&s, mech.cbe, mech.ant_pos, mech.ant_vel, mech.lever_imu2gnss);
    ins_vector_push_back(w, &s);
  }
  ins_ekf_setx(f.kf->ekf, 7, 2.0);
  nvxlib_inskf_correct_tsync(f.kf, w, nullptr);
  const auto *s = static_cast<const nvxlib_ekf_state *>(ins_vector_data(w));
  EXPECT_EQ(s[0].aid_pos[1], mech.ant_pos[1]);
  // The 2 m position error passes unchanged to the antenna position because the attitude states
  // are zero, so the lever arm does not turn.
  EXPECT_DOUBLE_EQ(s[1].aid_pos[1], mech.ant_pos[1] - 2.0);
  double x;
  ins_ekf_getx(f.kf->ekf, 7, &x);
  EXPECT_EQ(x, 2.0);  // the filter state stays
  ins_vector_release(w);
}

}  // namespace

namespace {

// Re-calibration of the install angles: states 24-26 restart at 0 with (3 deg)^2 and the
// body-to-vehicle matrix is rebuilt from the configured angles.
TEST(InsKfRecalib, InstallAnglesRestart) {
  inscfg c = ins_fix::internal_cfg(100);
  for (int k = 0; k < 3; ++k) c.est_install_imu2car[k] = 1;
  ins_sim::Motion m;
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  ins_ekf_setx(f.kf->ekf, 25, 0.2);
  // Changed after initialisation, in the configuration the filter itself holds, so only a rebuild
  // during the re-calibration can bring 0.3 into the matrix.
  f.kf->cfg->install_imu2car[2] = 0.3;
  ASSERT_EQ(nvxlib_inskf_init_recalib(f.kf), 0);
  double x, p;
  ins_ekf_getx(f.kf->ekf, 25, &x);
  ins_ekf_getP(f.kf->ekf, 26, 26, &p);
  EXPECT_EQ(x, 0.0);
  EXPECT_DOUBLE_EQ(p, pow(3.0 * ins_sim::kDeg, 2));
  // The expected matrix holds the configured 0.3 alone: the 0.2 left in state 25 must be
  // discarded, not fed back into the angles.
  const M3 expect = ins_sim::cbn(0.0, 0.0, 0.3);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(f.kf->mech->cbv[i], expect[i], 1e-15);
}

}  // namespace
