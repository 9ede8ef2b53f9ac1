// Float filter state steps at working size: 38 dual-frequency entries (GPS and Galileo, 20
// satellites each) with ionosphere states, about 120 states with a dense covariance. Measures
// the steady ambiguity time update, a reference change there and back, and the process noise.
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>

#include "base/records/obs.h"
#include "base/records/strategy.h"
#include "estimation/filter/refsat.h"
#include "estimation/filter/state_vector.h"
#include "estimation/filter/upkeep.h"
#include "base/records/filter_context.h"
#include "rtk/states/ambiguity.h"
#include "rtk/states/atmosphere.h"
#include "rtk/states/reference_change.h"

namespace {

// Shared by the entries of both systems; dividing a range by these gives cycles.
constexpr double kLam[2] = {0.19029367279836487, 0.24421021342456825};

// Builds the same set on every call, which lets Scene start from two equal copies and change the
// reference in one of them.
std::unique_ptr<ddobs> make_set() {
  auto dd = std::make_unique<ddobs>();
  memset(dd.get(), 0, sizeof(ddobs));
  dd->time = nvxlib_time{1700000000, 0.0};
  dd->rr[0] = -3961904.9;
  dd->rr[1] = 3348993.7;
  dd->rr[2] = 3698211.8;
  // Groups 1 and 2 keep -1, since no entry belongs to them; 0 and 3 are filled in below.
  for (int g = 0; g < 4; g++) dd->refidx[g] = -1;
  for (int i = 0; i < 40; i++) {
    sdobs &e = dd->sd[dd->n++];
    nvxlib_init_empty_sdobs(&e);
    const bool gal = i >= 20;
    e.sys = gal ? 0x08 : 0x01;
    e.prn = static_cast<uint8_t>(gal ? i - 19 : i + 1);
    // Galileo numbers follow on from 66: i = 20 is prn 1 and sat 67, i = 39 is prn 20 and sat 86.
    e.sat = static_cast<int16_t>(gal ? 66 + e.prn : e.prn);
    e.elr = e.elb = 0.3 + 0.03 * (i % 20);
    e.rho = 1000.0 + 97.0 * i;
    for (int k = 0; k < 2; k++) {
      e.fslot[k] = static_cast<int16_t>(k);
      e.lam[k] = kLam[k];
      // With P equal to rho, amb0 comes out as 100 + 7i + k cycles, up to rounding: 122 for i = 3,
      // k = 1.
      e.L[k] = e.rho / kLam[k] + 100 + 7 * i + k;
      e.P[k] = e.rho;
      e.amb0[k] = e.L[k] - e.P[k] / kLam[k];
      e.snrr[k] = 45;
      // Sets bits 0 and 1 and bits 8 and 9, together 0x303, the value ddflags takes below.
      e.flags |= static_cast<uint16_t>((1u << k) | (1u << (8 + k)));
    }
    e.gfflags = e.mwflags = e.nwflags = 0x1F;
  }
  // The first entry of each system is its reference: index 0 for GPS, index 20 for Galileo.
  for (int g : {0, 3}) {
    const int r = g == 0 ? 0 : 20;
    dd->refidx[g] = r;
    dd->refsat[g] = dd->sd[r].prn;
    dd->refsatno[g] = dd->sd[r].sat;
  }
  // A reference forms no difference with itself, so its flags are 0; that leaves 38 usable
  // entries.
  for (int i = 0; i < 40; i++) dd->ddflags[i] = (i == 0 || i == 20) ? 0 : 0x303;
  return dd;
}

// Holds a filter already filled with states, built anew for each benchmark so that none inherits
// the state of another.
struct Scene {
  FtrFixInfo f{};
  std::unique_ptr<ddobs> dd = make_set(), other = make_set();
  Scene() {
    SetVKTGnssUltimateStrategy();
    InitFtrFixInfo(&f, 40, 0, 1, 2, 5, 0);
    // 0x09 joins the two sys values used in make_set, 0x01 and 0x08. The options are set before
    // the first state update below.
    f.opt.navsys = 0x09;
    f.opt.ionoopt = 4;
    udddamb(&f, dd.get());
    udion(5000.0, dd->time, &f, dd.get(), nullptr, dd->rr, dd->rr);
    UpdateFtrTimeAndFlag(dd->time, &f);
    // Adds between 0 and 0.0088 to each element, which fills in the zeros of the covariance:
    // element 90 gets 0.0001.
    for (int i = 0; i < f.nx * f.nx; i++) f.P[i] += 1e-4 * (i % 89);
    chddobsrefsat(other.get(), 0, 0x01, 5);
  }
  ~Scene() { EndFtrFixInfo(&f); }
};

// Repeats the update with the same set and epoch, on states that the Scene constructor has already
// created.
void BM_UdddambSteady(benchmark::State &state) {
  Scene s;
  for (auto _ : state) benchmark::DoNotOptimize(udddamb(&s.f, s.dd.get()));
  state.counters["states"] = s.f.nx;
}
BENCHMARK(BM_UdddambSteady);

// The second call returns to the references of dd, so each iteration again has a change to make;
// with the first call alone, later iterations would find the reference already in place.
void BM_ReferenceChangeThereAndBack(benchmark::State &state) {
  Scene s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(chrefsat(&s.f, s.other.get()));
    benchmark::DoNotOptimize(chrefsat(&s.f, s.dd.get()));
  }
  state.counters["states"] = s.f.nx;
}
BENCHMARK(BM_ReferenceChangeThereAndBack);

// Works with the filter's own covariance, which is not reset between iterations.
void BM_Prcnoise(benchmark::State &state) {
  Scene s;
  for (auto _ : state) benchmark::DoNotOptimize(prcnoise(&s.f, s.dd.get(), s.f.P, nullptr, 1.0, 5000.0));
  state.counters["states"] = s.f.nx;
}
BENCHMARK(BM_Prcnoise);

}  // namespace
