// Speed of the fast result of one epoch: 20 satellites on two frequencies from real broadcast
// ephemerides, the rover moved 1.6 m in 1 s; the fixed datum carried to the epoch, the TDF
// filter (restarted from the datum) carried and updated, C confirmed and the epoch graded. The
// state is put back before each epoch outside the timing; p50 and p99 of the epochs are given
// as counters (microseconds).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/models/coords.h"
#include "base/records/strategy.h"
#include "fast/result/fast_result.h"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/tdf/tdf_synth.h"

namespace {

const double kMove[3] = {0.8, -1.3, 0.4};

struct FreeDeleter {
  void operator()(void *p) const { free(p); }
};

struct Setup {
  tdf_synth::Pair p{kMove, 1.0, 3, 0.0005};
  std::unique_ptr<RTKFast, FreeDeleter> fast{static_cast<RTKFast *>(calloc(1, sizeof(RTKFast)))};
  std::unique_ptr<ddobs, FreeDeleter> dd{static_cast<ddobs *>(calloc(1, sizeof(ddobs)))};
  double truth[3];

  Setup() {
    SetVKTGnssUltimateStrategy();
    InitRTKFast(fast.get(), 2, 2);
    RTKFast &F = *fast;
    F.opt.mode = 2;
    F.obs_interval = 1.0;
    const double *r0 = tdf_synth::sky().rr0;
    for (int i = 0; i < 3; i++) truth[i] = r0[i] + kMove[i];
    udddist(p.datum.get(), r0, 1);
    FtrFixInfo_Sim &D = F.datum;
    *D.dd = *p.datum;
    D.time = p.datum->time;
    D.stat = D.fixed = 1;
    for (int i = 0; i < 3; i++) D.dpos[i] = r0[i];
    for (int i = 0; i < 9; i++) D.dcov[i] = (i % 4 == 0) ? 1e-4 : 0.0;
    D.nsat = 20;
    tdf_synth::add_tracked(F.ssatlist, *p.datum);
    tdf_synth::add_tracked(F.ssatlist, *p.cur);
  }
  // The state before the epoch: datum and fast position at the datum, the TDF filter restarted
  // from it, C not yet carried.
  void reset() {
    RTKFast &F = *fast;
    FtrFixInfo_Sim &D = F.datum;
    for (int i = 0; i < 3; i++) D.pos[i] = D.dpos[i];
    for (int i = 0; i < 9; i++) D.cov[i] = D.dcov[i];
    memset(D.cmprsol, 0, sizeof *D.cmprsol);
    // The inferred solution as before the first fast epoch (nothing carries it from epoch to
    // epoch here).
    memset(&F.psr.sol.infsol, 0, sizeof F.psr.sol.infsol);
    D.d_ci = D.d_ct = D.d_it = D.d_ie = 1000.0;
    reinittdffilter(&F.tdf, &D);
    memset(&F.tdf.solb, 0, sizeof F.tdf.solb);
    memcpy(dd.get(), p.cur.get(), sizeof(ddobs));
    udddist(dd.get(), D.dpos, 4);
    F.psr.sol.time = p.cur->time;
    F.psr.sol.stat = 4;
    F.rsfi_time = nvxlib_time{};
    F.dx_cur.count = F.dx_tdf.count = 0;
  }
};

void BM_GetFastResult20x2(benchmark::State &state) {
  Setup s;
  std::vector<double> us;
  int fixed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(GetFastResult(s.fast.get(), s.dd.get(), nullptr, nullptr));
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    fixed += s.fast->psr.sol.stat == 1;
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
  state.counters["fixed_share"] = us.empty() ? 0.0 : static_cast<double>(fixed) / us.size();
  state.counters["err_m"] = sqrt((s.fast->psr.sol.posvel[0] - s.truth[0]) * (s.fast->psr.sol.posvel[0] - s.truth[0]) +
                                 (s.fast->psr.sol.posvel[1] - s.truth[1]) * (s.fast->psr.sol.posvel[1] - s.truth[1]) +
                                 (s.fast->psr.sol.posvel[2] - s.truth[2]) * (s.fast->psr.sol.posvel[2] - s.truth[2]));
  EndRTKFast(s.fast.get());
}
BENCHMARK(BM_GetFastResult20x2)->Unit(benchmark::kMicrosecond);

}  // namespace
