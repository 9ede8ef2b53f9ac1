// The fast mechanization: start from the filter's mechanization, 10 Hz snapshots, the gap rule,
// the dead-reckoned heading and the spreading of a correction over 20 samples.
#include "ins/fast/prcfast.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "../ins_fixture.h"
#include "../ins_log_capture.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "estimation/ins/ins_matrix.h"

namespace {

struct Fast {
  inscfg cfg = ins_fix::internal_cfg();
  insecef *filter = nvxlib_create_insecef();
  ins_prcfast *fast = nullptr;
  Fast() {
    const double pos[3] = {3800000.0, -600000.0, 5090000.0}, vel[3] = {1.0, 2.0, 0.5};
    const double rpy[3] = {0.01, -0.02, 0.3};
    double cbe[9], geo[3];
    ins_ecef2pos(pos, geo);
    ins_rpy2cbe(geo, rpy, cbe);
    nvxlib_insecef_init(filter, ins_sim::epoch0(), pos, vel, cbe, &cfg);
    fast = nvxlib_create_ins_prcfast(filter);
  }
  ~Fast() {
    nvxlib_release_ins_prcfast(fast);
    nvxlib_release_insecef(filter);
  }
  static ins_imud sample(double t, double wz = 0.0) {
    ins_imud u{};
    u.time = timeadd(ins_sim::epoch0(), t);
    u.valid = 1;
    u.acc[2] = -9.81;
    u.gyro[2] = wz;
    return u;
  }
};

TEST(InsPrcfast, StartsFromTheFilterAndSnapshotsOnWholeTenths) {
  Fast f;
  f.filter->init = 0;
  ins_imud u = Fast::sample(0.005);
  EXPECT_EQ(nvxlib_ins_prcfast_prc(f.fast, &u), -1);  // nothing to start from
  f.filter->init = 1;
  // 200 Hz from 0.005 s to 0.5 s: a snapshot wherever the time rounded half up to hundredths
  // is a whole tenth (0.295 and 0.300 s do, 0.305 s does not), worked out in integers here.
  int snapshots = 0;
  for (int k = 1; k <= 100; ++k) {
    u = Fast::sample(k * 0.005);
    ASSERT_EQ(nvxlib_ins_prcfast_prc(f.fast, &u), 0) << k;
    const bool want = ((k * 5 + 5) / 10) % 10 == 0;
    ins_vector *v = f.fast->priv->snaps;
    const auto *s = static_cast<const ins_prcfast_snapshot *>(ins_vector_data(v));
    const bool added = v->size > 0 && timediff(s[v->size - 1].time, u.time) == 0.0;
    EXPECT_EQ(added, want) << k * 5 << " ms";
    snapshots += want;
  }
  EXPECT_EQ(snapshots, 10);
  EXPECT_EQ(f.fast->priv->snaps->size, 4u);  // the oldest dropped
  EXPECT_NEAR(timediff(f.fast->mech->time, ins_sim::epoch0()), 0.5, 1e-9);
  u.valid = 0;
  EXPECT_EQ(nvxlib_ins_prcfast_prc(f.fast, &u), -1);
}

TEST(InsPrcfast, HeadingUsesEachSamplesOwnInterval) {
  // 0.1 rad/s about z for one second turns the heading by -5.7296 deg, at 100 Hz and at 200 Hz.
  for (int rate : {100, 200}) {
    Fast f;
    const double dt = 1.0 / rate;
    for (int k = 1; k <= rate; ++k) {
      ins_imud u = Fast::sample(k * dt, 0.1);
      nvxlib_ins_prcfast_prc(f.fast, &u);
    }
    // The first sample counts as one 0.01 s step.
    EXPECT_NEAR(f.fast->heading, -0.1 * 57.29577951308232 * (1.0 - dt + 0.01), 1e-9) << rate;
    EXPECT_EQ(f.fast->heading_c[0], 0.18);
    EXPECT_EQ(f.fast->heading_c[1], 0.06);
  }
}

TEST(InsPrcfast, GapRestartsOnlyTheFastMechanizationAndDropsThePendingCorrection) {
  Fast f;
  for (int k = 1; k <= 10; ++k) {
    ins_imud u = Fast::sample(k * 0.01);
    nvxlib_ins_prcfast_prc(f.fast, &u);
  }
  f.fast->priv->pending = 1;
  f.fast->priv->remain_pos[0] = 2.0;
  f.filter->pos[1] += 5.0;  // the filter moved on meanwhile
  ins_imud u = Fast::sample(0.40);
  ASSERT_EQ(nvxlib_ins_prcfast_prc(f.fast, &u), 0);
  EXPECT_EQ(f.filter->init, 1);
  EXPECT_EQ(f.fast->priv->pending, 0);
  EXPECT_EQ(f.fast->priv->remain_pos[0], 0.0);
  // Started again from the filter: its position plus one step of the filter's velocity.
  EXPECT_NEAR(f.fast->mech->pos[1], f.filter->pos[1] + 0.40 * f.filter->vel[1], 0.05);
}

TEST(InsPrcfast, CorrectionIsSpreadOverTwentySamples) {
  InsLogCapture log;
  Fast a, b;  // b is the reference that gets no correction
  for (int k = 1; k <= 10; ++k) {
    ins_imud u = Fast::sample(k * 0.01, 0.02);
    nvxlib_ins_prcfast_prc(a.fast, &u);
    nvxlib_ins_prcfast_prc(b.fast, &u);
  }
  ASSERT_EQ(a.fast->priv->snaps->size, 1u);
  const ins_prcfast_snapshot s = *static_cast<const ins_prcfast_snapshot *>(ins_vector_data(a.fast->priv->snaps));
  // The filter reached the snapshot's time 1 m east-ish, 0.1 m/s faster, rotated 1 mrad.
  const double d[3] = {0.6, -0.8, 0.0}, dv[3] = {0.1, 0.0, 0.0}, rv[3] = {0.0, 0.0, 0.001};
  a.filter->time = s.time;
  double R[9];
  ins_rv2dcm(rv, R);
  for (int k = 0; k < 3; ++k) {
    a.filter->pos[k] = s.pos[k] + d[k];
    a.filter->vel[k] = s.vel[k] + dv[k];
  }
  ins_matmul("NN", 3, 3, 3, 1.0, R, s.cbe, 0.0, a.filter->cbe);
  ins_kinestate ks{};
  ASSERT_EQ(nvxlib_ins_prcfast_correct(a.fast, &ks), 0);
  EXPECT_EQ(a.fast->priv->snaps->size, 0u);
  // Attitude: R applied at once.
  double expect[9];
  ins_matmul("NN", 3, 3, 3, 1.0, R, b.fast->mech->cbe, 0.0, expect);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a.fast->mech->cbe[k], expect[k], 1e-12);
  // Position: 5 % per sample, all of it after 20 samples; velocity at the first sample.
  for (int k = 1; k <= 25; ++k) {
    ins_imud u = Fast::sample(0.10 + k * 0.01, 0.02);
    nvxlib_ins_prcfast_prc(a.fast, &u);
    nvxlib_ins_prcfast_prc(b.fast, &u);
    const double share = k < 20 ? 0.05 * k : 1.0;
    const double t = k * 0.01;
    for (int i = 0; i < 3; ++i) {
      // velocity correction applied before this sample's step, carried over t
      const double want = share * d[i] + dv[i] * t;
      EXPECT_NEAR(a.fast->mech->pos[i] - b.fast->mech->pos[i], want, 1e-3) << k << " " << i;
    }
    EXPECT_EQ(a.fast->priv->pending, k < 20 ? 1 : 0) << k;
  }
}

TEST(InsPrcfast, UnmatchedSnapshotsAreDropped) {
  InsLogCapture log;
  Fast f;
  for (int k = 1; k <= 20; ++k) {
    ins_imud u = Fast::sample(k * 0.01);
    nvxlib_ins_prcfast_prc(f.fast, &u);
  }
  ASSERT_EQ(f.fast->priv->snaps->size, 2u);  // 0.1 and 0.2
  f.filter->time = timeadd(ins_sim::epoch0(), 0.05);  // still behind
  EXPECT_EQ(nvxlib_ins_prcfast_correct(f.fast, nullptr), -1);
  EXPECT_EQ(f.fast->priv->snaps->size, 2u);
  f.filter->time = timeadd(ins_sim::epoch0(), 0.15);  // past the first
  EXPECT_EQ(nvxlib_ins_prcfast_correct(f.fast, nullptr), -1);
  EXPECT_EQ(f.fast->priv->snaps->size, 1u);
  EXPECT_EQ(InsLogCapture::count("fast prc not found sync data for time:"), 1);
}

}  // namespace
