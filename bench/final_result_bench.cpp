// The fast processor's final step alone with n stored references carried to the epoch (20
// satellites on two frequencies, synthetic sets). The whole fast epoch is timed per epoch by the
// fast real-data replay (tests/control/processors/fast_realdata_test.cpp), which prints p50 and
// p99.
#include <benchmark/benchmark.h>

#include <string.h>

#include <memory>

#include "base/records/strategy.h"
#include "control/final_result/final_result.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

// The final step with n stored references (each carried by one epoch-differenced adjustment).
void BM_FinalStepPerReference(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const double move[3] = {0.8, -1.3, 0.4};
  tdf_synth::Pair p(move, 1.0, 3, 0.0005);
  ChangeVKTGnssUltimateStrategyByFamode(0, 0, 0);
  auto holder = std::make_unique<RTKFast>();
  RTKFast &f = *holder;
  InitRTKFast(&f, 1, 3);
  f.opt.mode = 2;
  f.obs_interval = 1.0;
  const Ssatlist keep = f.ssatlist;
  f.ssatlist = p.status.l;
  sol &s = f.psr.sol;
  s.time = p.cur->time;
  s.stat = 1;
  for (int a = 0; a < 3; ++a) s.posvel[a] = tdf_synth::sky().rr0[a] + move[a];
  const float cov[6] = {1e-4f, 1e-4f, 4e-4f, 0, 0, 0};
  auto cur = std::make_unique<ddobs>();
  for (int i = 0; i < n; ++i) {
    solinpt &e = f.solin[1 + i];
    *e.ddobs = *p.datum;
    e.time = p.datum->time;
    e.stat = 1;
    memcpy(e.pos, tdf_synth::sky().rr0, sizeof e.pos);
    memcpy(e.poscov, cov, sizeof cov);
  }
  f.solin_n = n > 0 ? n + 1 : 0;
  for (auto _ : state) {
    *cur = *p.cur;
    memcpy(s.poscov, cov, sizeof cov);
    s.stat = 1;
    benchmark::DoNotOptimize(RobustFinResult2_UBMini(&f, cur.get(), nullptr, nullptr));
  }
  f.ssatlist = keep;
  EndRTKFast(&f);
}
BENCHMARK(BM_FinalStepPerReference)->Arg(0)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
