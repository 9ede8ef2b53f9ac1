// Speed of the time-differenced filter on about 20 satellites x 2 frequencies made from a known
// geometry: one update without fixing, and one fixing attempt after flagged slips on three
// satellites (the filter state before the attempt is put back outside the timing).
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "estimation/filter/ftr_fields.hpp"
#include "fast/tdf_filter/tdf_filter.h"
#include "tests/fast/tdf_filter/tdf_sky.h"

namespace {

constexpr int kSats = 20;
const double kPcov[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

void BM_TdfUpdate20x2NoFix(benchmark::State &state) {
  tdf_sky::Fast fast;
  tdf_sky::Sky run(kSats, 2);
  if (!fast.ok || run.restart(fast.tdf()) != 1 || run.update(fast.tdf(), 1005, nullptr, 0) != 1) {
    state.SkipWithError("filter not made");
    return;
  }
  fast.ext()->skipfix = 1;
  run.current(1006, nullptr, 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(tdffilter_tdf_pro(fast.tdf(), run.cur.get(), nullptr, kPcov, kPcov, nullptr, nullptr,
                                               nullptr));
}

// The filter's members a fixing attempt changes, kept and put back.
struct Saved {
  std::vector<double> x, P;
  std::vector<ftrinfo> e;
  TdfFilterExt ext{};
  FtrFixInfo head{};
  void keep(const FtrFixInfo &t) {
    x.assign(t.x, t.x + t.nx);
    P.assign(t.P, t.P + static_cast<size_t>(t.nx) * t.nx);
    e.assign(t.ftrinfo, t.ftrinfo + t.nftr);
    ext = *GetTdfFilterExt(const_cast<FtrFixInfo *>(&t));
    head = t;
  }
  void restore(FtrFixInfo &t) const {
    memcpy(t.x, x.data(), sizeof(double) * x.size());
    memcpy(t.P, P.data(), sizeof(double) * P.size());
    memcpy(t.ftrinfo, e.data(), sizeof(ftrinfo) * e.size());
    *GetTdfFilterExt(&t) = ext;
    t.stat = head.stat;
    t.stat2 = head.stat2;
    t.tfixtry = head.tfixtry;
    t.ttdf = head.ttdf;
    t.rmsstore = head.rmsstore;
  }
};

void BM_TdfGoToFix20x2AfterSlips(benchmark::State &state) {
  tdf_sky::Fast fast;
  tdf_sky::Sky run(kSats, 2);
  if (!fast.ok || run.restart(fast.tdf()) != 1 || run.update(fast.tdf(), 1005, nullptr, 0) != 1) {
    state.SkipWithError("filter not made");
    return;
  }
  tdf_sky::Extra x;
  for (int i : {3, 5, 8}) x.c[i][0] = 7.0 + i, x.c[i][1] = 5.0 - i;
  fast.ext()->skipfix = 1;  // the update only: the attempt is timed on its own
  if (run.update(fast.tdf(), 1006, &x, (1u << 3) | (1u << 5) | (1u << 8)) != 1) {
    state.SkipWithError("update refused");
    return;
  }
  fast.ext()->skipfix = 0;
  // The TDF set of the epoch as the update formed it.
  auto D = std::make_unique<ddobs>();
  memset(D.get(), 0, sizeof(ddobs));
  for (int i = 0; i < NVX_DD_MAXSAT; i++) nvxlib_init_empty_sdobs(&D->sd[i]);
  formtdfddobs_as(&fast.tdf()->dd, run.cur.get(), D.get());
  fast.tdf()->tfixtry = nvxlib_time{};
  Saved saved;
  saved.keep(*fast.tdf());
  int fixed = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GoToFix_Sim(fast.tdf(), D.get(), run.cur.get(), nullptr, nullptr, nullptr, nullptr));
    state.PauseTiming();
    fixed += fast.ext()->fixed;
    saved.restore(*fast.tdf());
    state.ResumeTiming();
  }
  state.counters["fixed_share"] = benchmark::Counter(fixed, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_TdfUpdate20x2NoFix)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TdfGoToFix20x2AfterSlips)->Unit(benchmark::kMicrosecond);

}  // namespace
