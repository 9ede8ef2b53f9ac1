// Speed of the fast epoch's datum steps: the epoch's double differences from 20 GPS satellites on
// two frequencies (code-differential pairs of a synthetic rover and base 1 km apart), and one
// datum refresh (a fixed datum replacing the fixed datum of five seconds before, carried to the
// epoch, the TDF filter restarted from it and saved into the inner buffer) on synthetic sets from
// real broadcast orbits. The counter `general_allocs` is the general-table requests per call.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "base/platform/logger.h"
#include "base/platform/platform.h"
#include "control/blocks/tdf_block.h"
#include "fast/datum/datum_refresh.h"
#include "tests/fast/datum/datum_fixture.h"
#include "tests/rtk/differencing/diff_fixture.h"

namespace {

// Counts the general table's requests while alive.
class CountGeneral {
 public:
  CountGeneral() {
    saved_ = nvxlib__allocator;
    nvxlib__allocator = nvxlib_allocator{Malloc, Realloc, Calloc, Free};
    calls_ = 0;
  }
  ~CountGeneral() { nvxlib__allocator = saved_; }
  static long calls() { return calls_; }

 private:
  static void *Malloc(uint64_t n) { return ++calls_, malloc(n); }
  static void *Realloc(void *p, uint64_t n) { return ++calls_, realloc(p, n); }
  static void *Calloc(uint64_t c, uint64_t n) { return ++calls_, calloc(c, n); }
  static void Free(void *p) { free(p); }
  static inline long calls_ = 0;
  nvxlib_allocator saved_{};
};

// The fast state's code-differential result holding the epoch's 20 pairs.
void fill_pairs(RTKFast *f, const rtkdiff_test::Epoch &ep) {
  OnePseuResult &r = f->psr;
  const int n = static_cast<int>(ep.sat.size());
  memcpy(r.obs, ep.obs.data(), sizeof(obsd) * 2 * n);
  memcpy(r.rs, ep.rs.data(), sizeof(double) * 6 * 2 * n);
  memcpy(r.dts, ep.dts.data(), sizeof(double) * 2 * 2 * n);
  memset(r.exclude, 0, static_cast<size_t>(r.nmax));
  for (int i = 0; i < n; ++i) {
    r.pair_a[i] = ep.iu[i];
    r.pair_b[i] = ep.ib[i];
    r.pair_c[i] = ep.sat[i];
  }
  r.nobs = 2 * n;
  r.npair = n;
  r.sol.stat = 4;
  r.sol.time = ep.obs[0].time;
  memcpy(r.sol.posvel, ep.rr, sizeof ep.rr);
  memcpy(r.sol.refpos, ep.rb, sizeof ep.rb);
  memcpy(r.sol.basepos, ep.rb, sizeof ep.rb);
  for (int i = 0; i < ep.ssats.n; ++i) {
    const ssat &s = ep.ssats.ssat[i];
    if (f->ssatlist.satidx[s.sat - 1] >= 0) continue;
    f->ssatlist.ssat[f->ssatlist.n] = s;
    f->ssatlist.satidx[s.sat - 1] = f->ssatlist.n++;
  }
}

void BM_GetDDObsFast20x2(benchmark::State &state) {
  nvxlib_log_set_level(NVXLIB_LOG_CH_GNSS, 0);
  rtkdiff_test::Epoch ep;
  std::vector<rtkdiff_test::SatSpec> sats;
  for (int i = 0; i < 20; ++i) sats.push_back({i + 1, 18.0 * i, 15.0 + 3.5 * i});
  ep.build(sats);
  ep.continuous(50);
  datum_fixture::Fast F;
  F->opt = ep.opt;
  fill_pairs(F.get(), ep);
  std::unique_ptr<ddobs> dd(new ddobs());
  prcstep info{};
  if (GetDDObsFast(F.get(), &ep.nav, dd.get(), &info) < 19) {
    state.SkipWithError("no double differences");
    return;
  }
  long allocs = 0;
  {
    CountGeneral count;
    for (auto _ : state) benchmark::DoNotOptimize(GetDDObsFast(F.get(), &ep.nav, dd.get(), &info));
    allocs = CountGeneral::calls();
  }
  state.counters["dd"] = dd->n;
  state.counters["general_allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GetDDObsFast20x2)->Unit(benchmark::kMicrosecond);

void BM_DatumRefreshFixedOverFixed(benchmark::State &state) {
  nvxlib_log_set_level(NVXLIB_LOG_CH_GNSS, 0);
  datum_fixture::Fast F;
  datum_fixture::Datum D, N, Nkeep;
  D.make(0.0, 1, nullptr, 1.0, 1);
  std::unique_ptr<ddobs> dd(new ddobs()), epoch(new ddobs());
  std::unique_ptr<nvxlib_innerbuff> ib(new nvxlib_innerbuff());
  ib->capacity = NVX_INNERBUFF_SIZE;
  F.epoch_dd(0.0, dd.get());
  if (UpdateFastFilterFixInfoSimple(&D.s, dd.get(), F.get(), ib.get(), nullptr) != 1) {
    state.SkipWithError("first datum not adopted");
    return;
  }
  const double off[3] = {0.004, -0.003, 0.006};
  Nkeep.make(5.0, 1, off, 1.0, 2);
  F.epoch_dd(6.0, epoch.get());
  long allocs = 0;
  int adopted = 0;
  {
    CountGeneral count;
    for (auto _ : state) {
      state.PauseTiming();
      CopyFtrFixInfo_Sim(&F->datum, &D.s);
      CopyFtrFixInfo_Sim(&N.s, &Nkeep.s);
      *dd = *epoch;
      ib->status = NVX_INNERBUFF_IDLE;
      ib->nbytes = 0;
      state.ResumeTiming();
      adopted += UpdateFastFilterFixInfoSimple(&N.s, dd.get(), F.get(), ib.get(), nullptr);
    }
    allocs = CountGeneral::calls();
  }
  state.counters["adopted"] = benchmark::Counter(adopted, benchmark::Counter::kAvgIterations);
  state.counters["general_allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DatumRefreshFixedOverFixed)->Unit(benchmark::kMicrosecond);

}  // namespace
