// Speed of the INS processor's intake per IMU sample (add_imud: axis map, conversion and
// mounting rotation, data check, cache push, fast mechanization), with the cache taken out as
// the main step would and no record files open.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/platform/logger.h"
#include "estimation/ins/attitude.h"
#include "estimation/ins/frames.h"
#include "ins/processor/ins_processor.h"
#include "tests/ins/ins_processor_fixture.h"

namespace {

void start(nvxlib_ins_processor *p) {
  const double pos[3] = {3800000.0, -600000.0, 5090000.0}, vel[3] = {0, 0, 0}, rpy[3] = {0, 0, 0.3};
  double geo[3], cbe[9];
  ins_ecef2pos(pos, geo);
  ins_rpy2cbe(geo, rpy, cbe);
  nvxlib_insecef_init(p->kf->mech, ins_sim::epoch0(), pos, vel, cbe, p->kf->cfg);
  nvxlib_ins_prcfast_reset(p->fast);
}

void BM_InsAddImud(benchmark::State &state) {
  const nvxlib_ins_ifx *t = nvxlib_get_ins_ifx();
  auto *p = static_cast<nvxlib_ins_processor *>(t->create());
  inscfg c = ins_fix::server_cfg();
  c.install_imu[0] = 1.0;
  c.install_imu[2] = 30.0;
  t->set_inscfg(p, &c);
  nvxlib_log_set_level(NVXLIB_LOG_CH_INS, 0);
  start(p);
  std::vector<ins_imud> samples(4000);
  for (size_t k = 0; k < samples.size(); ++k) {
    ins_imud &u = samples[k];
    u.time = timeadd(ins_sim::epoch0(), (k + 1) * 0.01);
    u.valid = 1;
    u.acc[0] = 0.01 * static_cast<double>(k % 7);
    u.acc[2] = 1.0;
    u.gyro[2] = 0.5;
  }
  size_t k = 0;
  int rounds = 0;
  for (auto _ : state) {
    if (k == samples.size()) {
      state.PauseTiming();
      // Next round: the same samples 40 s later, from a fresh start.
      ++rounds;
      for (ins_imud &u : samples) u.time = timeadd(u.time, 40.0);
      p->kf->mech->time = timeadd(samples[0].time, -0.01);
      start(p);
      p->kf->mech->time = timeadd(samples[0].time, -0.01);
      k = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(t->add_imud(p, &samples[k++]));
    nvxlib_ins_datacache_pop(p->cache, nullptr);
  }
  state.counters["fast_init"] = p->fast->mech->init;
  t->release(p);
}
BENCHMARK(BM_InsAddImud)->Unit(benchmark::kMicrosecond);

}  // namespace
