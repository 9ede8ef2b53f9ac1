// The per-sample path of the INS filter (time update, standstill detector, constraint
// accumulation) and its per-epoch updates and feedback take no memory from the general or the
// INS allocator table once the filter runs.
#include <gtest/gtest.h>

#include "../ins_fixture.h"
#include "../ins_sim.h"
#include "general_alloc_counter.h"
#include "ins/filter/inskf.h"
#include "ins/kinestate/kinestate.h"

namespace {

TEST(InsKfAllocation, TimeUpdatesUpdatesAndFeedbackAllocateNothing) {
  inscfg c = ins_fix::internal_cfg(100);
  for (int k = 0; k < 3; ++k) {
    c.est_acc_bias[k] = c.est_gyo_bias[k] = c.est_acc_sf[k] = c.est_gyo_sf[k] = 1;
    c.est_lever_imu2gnss[k] = c.est_install_imu2car[k] = c.est_lever_imu2car[k] = 1;
  }
  c.est_odo_sf = 1;
  c.method_nhc = 1;
  ins_sim::Motion m;
  m.s0 = 10.0;
  m.turn = 0.05;
  ins_sim::Imu imu(m, 100.0);
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  ins_kinestate *ks = nvxlib_create_ins_kinestate(f.kf->mech, f.kf->cfg);
  const double R[9] = {0.01, 0, 0, 0, 0.01, 0, 0, 0, 0.01}, nhc[4] = {0.01, 0, 0, 0.04};
  auto epoch = [&](long k) {
    const ins_imud u = imu.sample(k);
    ASSERT_EQ(nvxlib_inskf_tu(f.kf, &u, 4, 0), 0);
    nvxlib_ins_kinestate_prc(ks, &u, nullptr, nullptr);
    nvxlib_inskf_munhc(f.kf, nhc, k % 10 == 0);
    if (k % 100 != 0) return;
    const ins_sim::Truth t = ins_sim::truth(m, k / 100.0);
    nvxlib_inskf_mupos(f.kf, t.r.data(), R, nullptr, nullptr, ins_ekf_murobust_cb_simple);
    nvxlib_inskf_muvel(f.kf, t.v.data(), R, nullptr);
    nvxlib_inskf_muodo(f.kf, 1, 1, 10.0, 0.01);
    nvxlib_inskf_feedback(f.kf, 0.0);
  };
  // The first pass makes the detector and grows the transition block.
  for (long k = 1; k <= 100; ++k) epoch(k);
  GeneralAllocCounter counting({&nvxlib__allocator_ins});
  for (long k = 101; k <= 400; ++k) epoch(k);
  EXPECT_EQ(counting.calls(), 0);
  nvxlib_release_ins_kinestate(ks);
}

}  // namespace
