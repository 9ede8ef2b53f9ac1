// Per-epoch filter upkeep and slip detection at working size: a float filter of 257 states
// with ambiguity states removed and re-added, and 40 dual-frequency satellites through the
// per-satellite detector and the datum-to-current tests.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <vector>

#include "base/platform/platform.h"
#include "base/records/obs.h"
#include "base/records/satellite.h"
#include "base/records/ssat_list.h"
#include "base/records/strategy.h"
#include "estimation/filter/refsat.h"
#include "estimation/filter/state_vector.h"
#include "estimation/slips/datum_slip.h"
#include "estimation/slips/sat_slip.h"

namespace {

// Inputs are synthetic and built before the timing loops, so the loops hold little but the library
// calls. Two benchmarks take the same eight states out of a Filter and put them back, so each
// iteration ends with the state count it began with and needs no reset. The two slip benchmarks
// draw on epoch_obs and dd_set, which number their 40 satellites alike, and carry their tracking
// list or datum set from one iteration to the next.
constexpr int kStates = 257, kNSat = 40;

// A float filter state with kStates states and a dense covariance.
struct Filter {
  FtrFixInfo f{};
  Filter() {
    nvxlib_allocator *a = nvxlib_get_allocator();
    f.maxind = NVX_FTR_MAXIND;
    // Room for three states beyond the 257, so states must be removed before others are added:
    // eight more on top would need 265 places against 260.
    f.maxnx = kStates + 3;
    f.keepP = 1;
    f.x = static_cast<double *>(a->calloc(f.maxnx, sizeof(double)));
    f.P = static_cast<double *>(a->calloc(static_cast<uint64_t>(f.maxnx) * f.maxnx, sizeof(double)));
    f.Pp = static_cast<double *>(a->calloc(static_cast<uint64_t>(f.maxnx) * f.maxnx, sizeof(double)));
    f.ix = static_cast<int16_t *>(a->malloc(sizeof(int16_t) * NVX_FTR_MAXIND));
    // -1 marks an id without a state; zeroed memory would not do, since 0 is a valid state index.
    for (int i = 0; i < NVX_FTR_MAXIND; i++) f.ix[i] = -1;
    for (int id = 0; id < kStates; id++) expandx(&f, id);
    // Filled after the states exist, over the packed 257 x 257 block; the values repeat every 97
    // elements, so element 100 gets 0.003.
    for (int i = 0; i < kStates * kStates; i++) f.P[i] = f.Pp[i] = 1e-3 * (i % 97);
  }
  ~Filter() {
    nvxlib_allocator *a = nvxlib_get_allocator();
    a->free(f.x);
    a->free(f.P);
    a->free(f.Pp);
    a->free(f.ix);
  }
};

// Removes and re-adds 8 ambiguity states one by one (expandx/shrinkx).
void BM_ExpandShrinkSingle(benchmark::State &state) {
  Filter flt;
  for (auto _ : state) {
    for (int q = 0; q < 8; q++) shrinkx(&flt.f, 40 + 6 * q, nullptr);
    for (int q = 0; q < 8; q++) expandx(&flt.f, 40 + 6 * q);
    benchmark::DoNotOptimize(flt.f.P);
  }
}
BENCHMARK(BM_ExpandShrinkSingle);

// The same as one list removal and one batch addition.
void BM_ExpandShrinkBatch(benchmark::State &state) {
  Filter flt;
  int ids[8];
  for (int q = 0; q < 8; q++) ids[q] = 40 + 6 * q;
  for (auto _ : state) {
    int nx = flt.f.nx;
    // Works on the bare arrays and a local count, which goes from 257 to 249 and must be written
    // back to the filter before new indices are given out.
    ShrinkParamList(ids, 8, flt.f.maxind, flt.f.ix, flt.f.x, flt.f.P, nullptr, &nx);
    flt.f.nx = nx;
    const int before = nx;
    for (int q = 0; q < 8; q++) expandx_index(&flt.f, ids[q]);
    // The eight indices are entered first, then the covariance is enlarged once, from 249 states
    // to 257.
    expandx_P(&flt.f, before);
    benchmark::DoNotOptimize(flt.f.P);
  }
}
BENCHMARK(BM_ExpandShrinkBatch);

std::vector<obsd> epoch_obs(int e) {
  std::vector<obsd> obs(kNSat);
  for (int i = 0; i < kNSat; i++) {
    obsd &o = obs[i];
    nvxlib_init_obsd(&o);
    o.sat = static_cast<uint8_t>(i < 32 ? i + 1 : 67 + (i - 32));
    o.rcv = 1;
    o.time = gpst2time(2021, 391000.0 + 0.2 * e);
    // The range grows linearly with the epoch, and phase and code both come from it, so no slip is
    // put in. Satellite i = 5 at e = 10 gives 20000000 + 500000 + 250 * 2 = 20500500 m.
    const double r = 2.0e7 + 1e5 * i + (200.0 + 10.0 * i) * 0.2 * e;
    for (int k = 0; k < 2; k++) {
      o.bandidx[k] = static_cast<int16_t>(k);
      o.L[k] = r / (k == 0 ? 0.1903 : 0.2442);
      o.P[k] = r;
      o.SNR[k] = 45;
      o.code[k] = 1;
    }
  }
  return obs;
}

// One rover epoch of 40 satellites through the per-satellite detector and lock counts.
void BM_CycleSlipDetect40(benchmark::State &state) {
  SetVKTGnssUltimateStrategy();
  Ssatlist list{};
  InitSsatlist(&list, kNSat);
  prcopt opt = prcopt_default;
  opt.nfreq = 2;
  std::vector<std::vector<obsd>> epochs;
  for (int e = 0; e < 64; e++) epochs.push_back(epoch_obs(e));
  // Enters the satellites from epoch 0, so that the first timed pass already finds them in the
  // list.
  update_ssatlist_simple(&list, epochs[0].data(), kNSat, nullptr, 0, nullptr);
  int e = 0;
  for (auto _ : state) {
    // The 64 prepared epochs are used in a cycle: pass 64 takes epoch 0 again while the list keeps
    // its state.
    std::vector<obsd> &obs = epochs[e++ % 64];
    cycleslipdetect_ee_st(&opt, &list, obs.data(), kNSat, nullptr, 1, 1);
    getlockinfo(&list, obs.data(), kNSat, 0.2);
  }
  EndSsatlist(&list);
}
BENCHMARK(BM_CycleSlipDetect40);

std::unique_ptr<ddobs> dd_set(nvxlib_time t, double gf) {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time = t;
  dd->n = kNSat;
  for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
  for (int i = 0; i < kNSat; i++) {
    sdobs &e = dd->sd[i];
    nvxlib_init_empty_sdobs(&e);
    e.sat = static_cast<int16_t>(i < 32 ? i + 1 : 67 + (i - 32));
    e.sys = static_cast<uint8_t>(i < 32 ? 1 : 8);
    e.elr = 0.2 + 0.01 * i;
    for (int k = 0; k < 2; k++) {
      e.fslot[k] = static_cast<int16_t>(k);
      e.lam[k] = k == 0 ? 0.1903 : 0.2442;
      e.L[k] = 1e6 + i;
    }
    e.nwslot[0] = 0;
    // Two sets built with gf 0.1 and 0.1005 differ by 0.0005 in every entry, while their phases
    // are equal.
    e.GF[0] = gf + 1e-3 * i;
    e.flags = 0x3;
    e.gfflags = 0x1;
  }
  return dd;
}

// Reference unification and both datum-to-current tests on 40 entries.
void BM_DatumSlip40(benchmark::State &state) {
  SetVKTGnssUltimateStrategy();
  auto datum = dd_set(nvxlib_time{1000, 0.0}, 0.1);
  auto cur = dd_set(nvxlib_time{1001, 0.0}, 0.1005);
  chddobsrefsat(datum.get(), 0, 1, 0);
  // Entry 32 is the first one of system 8; entries 0 to 31 belong to system 1.
  chddobsrefsat(datum.get(), 3, 8, 32);
  for (auto _ : state) {
    // Chosen anew in each pass, as entries 1 and 33 against 0 and 32 for the datum; otherwise a
    // pass would start from the references left by the one before.
    chddobsrefsat(cur.get(), 0, 1, 1);
    chddobsrefsat(cur.get(), 3, 8, 33);
    unifyrefsat2to1(datum.get(), cur.get(), nullptr, 1, 1);
    detectsdcycslip(nullptr, cur.get(), datum.get(), 0.054);
    detectddcycslip(nullptr, cur.get(), datum.get(), 0.054);
    benchmark::DoNotOptimize(cur->sd[5].slip[0]);
  }
}
BENCHMARK(BM_DatumSlip40);

}  // namespace
