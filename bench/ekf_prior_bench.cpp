// Speed of the float epoch's prior position on a 30-satellite dual-frequency set (fusion of the
// sources, residual-quality scaling and residual statistics) and of the filter/INS state
// round trip of a 60-state filter (export into a snapshot and import back).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "../tests/estimation/filter/dd_synth.h"
#include "../tests/estimation/filter/ftr_fixture.h"
#include "base/records/strategy.h"
#include "estimation/filter/state_vector.h"
#include "rtk/ins_exchange/ins_exchange.h"
#include "rtk/prior/prior.h"

namespace {

const double kX[3] = {-2148744.0, 4426641.0, 4044655.0};

void BM_PriorPosFltEpoch(benchmark::State &state) {
  SetVKTGnssUltimateStrategy();
  ftr_test::Ftr f(60);
  std::unique_ptr<sol> s(new sol);
  std::memset(s.get(), 0, sizeof(sol));
  rtkfilterfix rtk;
  std::memset(&rtk, 0, sizeof rtk);
  rtk.ftr = f.get();
  rtk.sol = s.get();
  for (int id = 0; id < 3; id++) expandx(f.get(), id);
  auto dd = orbilink_test::gps_dd_set(30);
  dd->time = nvxlib_time{1700000000, 0.0};
  std::memcpy(dd->rr, kX, sizeof kX);
  s->time = dd->time;
  std::memcpy(s->posvel, kX, sizeof kX);
  s->poscov[0] = s->poscov[1] = s->poscov[2] = 0.01f;
  cmpsol c;
  std::memset(&c, 0, sizeof c);
  c.time = dd->time;
  std::memcpy(c.rr, kX, sizeof kX);
  c.Q[0] = c.Q[4] = c.Q[8] = 1e-4;
  c.stat = 1;
  rtk.cmprsol = c;
  s->infsol = c;
  for (auto _ : state) benchmark::DoNotOptimize(PriorPosFlt(&rtk, dd.get(), nullptr, 0));
}
BENCHMARK(BM_PriorPosFltEpoch);

void BM_EkfStateRoundTrip(benchmark::State &state) {
  ftr_test::Ftr f(80), g(80);
  rtkfilterfix a, b;
  std::memset(&a, 0, sizeof a);
  std::memset(&b, 0, sizeof b);
  a.ftr = f.get();
  b.ftr = g.get();
  for (int k = 0; k < 60; k++) expandx(f.get(), k < 9 ? k : 10 + k);
  for (int i = 0; i < 60; i++)
    for (int j = 0; j < 60; j++) f->P[i + 60 * j] = i == j ? 1.0 : 0.01;
  nvxlib_ekf_state *e = nvxlib_ekf_state_create(NVX_EKF_MAXNX, NVX_EKF_MAXIND);
  e->time = nvxlib_time{1700000000, 0.0};
  e->valid = 1;
  for (auto _ : state) {
    generate_ekf_state(&a, e, 2);
    benchmark::DoNotOptimize(extract_ekf_state(&b, e, 0));
  }
  nvxlib_ekf_state_release(e);
}
BENCHMARK(BM_EkfStateRoundTrip);

}  // namespace
