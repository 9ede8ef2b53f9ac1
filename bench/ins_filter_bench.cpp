// Speed of the INS error-state filter per IMU sample: the mechanization step, the transition,
// the process noise and the covariance propagation of one time update, at 21 states (navigation,
// biases, scale factors) and at 31 (with lever arms, install angles and the odometer scale).
#include <benchmark/benchmark.h>

#include <vector>

#include "ins/filter/inskf.h"
#include "tests/ins/ins_fixture.h"
#include "tests/ins/ins_sim.h"

namespace {

inscfg config(bool all) {
  inscfg c = ins_fix::internal_cfg(200);
  for (int k = 0; k < 3; ++k) {
    c.est_acc_bias[k] = c.est_gyo_bias[k] = c.est_acc_sf[k] = c.est_gyo_sf[k] = 1;
    c.acc_vrw[k] = 2e-3f;
    c.gyo_arw[k] = 2e-4f;
    c.acc_stability[k] = 1e-4f;
    c.gyo_stability[k] = 1e-5f;
    c.prw[k] = 1e-3f;
    if (all) c.est_lever_imu2gnss[k] = c.est_install_imu2car[k] = c.est_lever_imu2car[k] = 1;
  }
  c.est_odo_sf = all ? 1 : 0;
  return c;
}

void BM_InsTimeUpdate(benchmark::State &state) {
  const bool all = state.range(0) == 31;
  const inscfg c = config(all);
  ins_sim::Motion m;
  m.s0 = 10.0;
  m.acc = 0.2;
  m.turn = 0.05;
  ins_sim::Errors e;
  e.vrw = {2e-3, 2e-3, 2e-3};
  e.arw = {2e-4, 2e-4, 2e-4};
  ins_sim::Imu imu(m, 200.0, e);
  std::vector<ins_imud> samples;
  for (long k = 1; k <= 4000; ++k) samples.push_back(imu.sample(k));
  ins_fix::Filter f(c);
  const insalign_result r = ins_fix::truth_result(m, 0.0);
  nvxlib_inskf_init(f.kf, &r);
  size_t k = 0;
  for (auto _ : state) {
    if (k == samples.size()) {
      state.PauseTiming();
      nvxlib_inskf_init(f.kf, &r);
      k = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(nvxlib_inskf_tu(f.kf, &samples[k++], 4, 0));
  }
  state.counters["states"] = ins_ekf_getnx(f.kf->ekf);
}
BENCHMARK(BM_InsTimeUpdate)->Arg(21)->Arg(31)->Unit(benchmark::kMicrosecond);

}  // namespace
