// The INS main step with an integrity monitor attached: the pause flag in tight coupling, the
// fetch gate of a loosely coupled INS, the odometer hand-over and the scene statistics.
#include <gtest/gtest.h>

#include "../ins_log_capture.h"
#include "../ins_processor_fixture.h"
#include "base/records/solution.h"
#include "ins/integrity/integrity.h"
#include "ins/processor/ins_processor.h"

namespace {

using ins_fix::Processor;

struct Attached {
  Processor P;
  integrity_monitor *im = nvxlib_get_im_ifx()->create();
  explicit Attached(int tc_mode) { EXPECT_EQ(nvxlib_get_ins_ifx()->set_im(P.p, im, tc_mode), 0); }
  ~Attached() { nvxlib_get_im_ifx()->release(im); }
};

void push_imu(Processor &P, double t) {
  ins_imud u{};
  u.time = timeadd(ins_sim::epoch0(), t);
  u.valid = 1;
  u.acc[2] = -9.80665;
  ASSERT_EQ(nvxlib_ins_datacache_push(P.p->cache, INS_DATA_IMUD, sizeof u, &u), 0);
}

TEST(InsMainStepIntegrity, PauseFlagTakesBlockInsInTightCoupling) {
  InsLogCapture log;
  Attached A(1);
  // Empty cache: result 1, and the pause flag takes block_ins.
  A.P.p->monitor->block_ins = 2;
  EXPECT_EQ(nvxlib_ins_processor_prc(A.P.p, nullptr), 1);
  EXPECT_EQ(A.im->pause, 2);
  // A pass with work clears it.
  A.P.p->monitor->block_ins = 0;
  push_imu(A.P, 0.0);
  EXPECT_EQ(nvxlib_ins_processor_prc(A.P.p, nullptr), 2);
  EXPECT_EQ(A.im->pause, 0);
}

TEST(InsMainStepIntegrity, LooselyCoupledFetchFollowsThePauseFlagAndHandsOverTheOdometer) {
  InsLogCapture log;
  Attached A(0);
  push_imu(A.P, 0.0);
  // block_ins does not hold a loosely coupled INS back; the pause flag does.
  A.P.p->monitor->block_ins = 1;
  A.im->pause = 1;
  EXPECT_EQ(nvxlib_ins_processor_prc(A.P.p, nullptr), 1);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(A.P.p->cache, INS_DATA_IMUD), 1);
  A.im->pause = 0;
  EXPECT_EQ(nvxlib_ins_processor_prc(A.P.p, nullptr), 2);
  EXPECT_EQ(nvxlib_ins_datacache_get_count(A.P.p->cache, INS_DATA_IMUD), 0);
  ins_odod o{};
  o.time = timeadd(ins_sim::epoch0(), 0.01);
  o.valid = 1;
  o.speed = 3.5;
  ASSERT_EQ(nvxlib_ins_datacache_push(A.P.p->cache, INS_DATA_ODOD, sizeof o, &o), 0);
  nvxlib_ins_processor_prc(A.P.p, nullptr);
  EXPECT_EQ(A.im->work->odo.speed, 3.5);
  EXPECT_EQ(A.im->work->odo.valid, 1);
}

TEST(InsMainStepIntegrity, GnssStatisticsReachTheSceneModel) {
  InsLogCapture log;
  solinfo s{};
  ASSERT_EQ(nvxlib_malloc_solinfo(&s, 30), 0);
  s.soltime->time = gpst2time(2300, 5000.0);
  s.solstatus->quality = 1;
  s.solstatus->sats->time = s.soltime->time;
  s.solstatus->sats->nsat = 30;
  for (int i = 0; i < 30; ++i) {
    s.solstatus->sats->data[i].snr = 170;
    s.solstatus->sats->data[i].outvals[3] = 0.7f;
    s.solstatus->sats->data[i].velres = 0.1f;
  }
  const nvxlib_ins_ifx *t = nvxlib_get_ins_ifx();
  {
    // Nothing attached: taken, nothing happens.
    Processor P;
    EXPECT_EQ(t->add_gnssstat(P.p, &s), 0);
  }
  EXPECT_EQ(t->add_gnssstat(nullptr, &s), -10);
  Attached A(0);
  inscfg c{};
  nvxlib_get_im_ifx()->set_inscfg(A.im, &c);
  EXPECT_EQ(t->add_gnssstat(A.P.p, &s), 0);
  EXPECT_EQ(A.im->stat->nsat, 30);
  // A single-point solution is class 4 whatever the sky.
  EXPECT_EQ(A.im->work->scene, 4);
  nvxlib_free_solinfo(&s);
}

}  // namespace
