// Single point position plus Doppler velocity of one 30-satellite, four-system epoch (8 GPS,
// 8 Galileo, 8 BeiDou, 6 GLONASS; the list keeps the 20 best), in steady state (the previous
// solution starts the next), with and without the atmosphere models.
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/orbit/spp/spp_synth.h"

namespace {

struct Epoch {
  spp_synth::Sky sky = spp_synth::sky_at(35.0, 139.0, 50.0);
  std::vector<geph> g;
  navt nav{};
  explicit Epoch(bool atmosphere) {
    sky.atmosphere = atmosphere;
    sky.vr[0] = 1.0;
    spp_synth::add_ring(sky, NVX_SYS_GPS, 1, 8);
    spp_synth::add_ring(sky, NVX_SYS_GAL, 1, 8, 11.0);
    spp_synth::add_ring(sky, NVX_SYS_CMP, 1, 8, 23.0);
    for (int i = 0; i < 6; ++i) {
      geph x{};
      x.sat = satno(NVX_SYS_GLO, i + 1);
      x.fcn = i - 3;
      g.push_back(x);
      const double lam = 299792458.0 / (1602e6 + x.fcn * 562500.0);
      spp_synth::add_sat(sky, NVX_SYS_GLO, i + 1, 60.0 * i + 5, 30.0 + 8 * i, 0.0, 45, lam);
    }
    nav.geph = g.data();
    nav.ng = nav.ngmax = static_cast<int>(g.size());
  }
};

void run(benchmark::State &state, const prcopt &o, bool atmosphere) {
  Epoch e(atmosphere);
  sol s{};
  char msg[64];
  for (auto _ : state) {
    // Steady state: the previous epoch's solution is the start of the next one.
    s.stat = 0;
    const int ok = pntpos_ex_new(e.sky.obs.data(), static_cast<int>(e.sky.obs.size()), &e.nav, &o, &s, msg,
                                 e.sky.rs.data(), e.sky.dts.data(), e.sky.var.data(), e.sky.svh.data(), nullptr,
                                 nullptr);
    benchmark::DoNotOptimize(ok);
    if (s.stat != 5 || s.vstat != 5) state.SkipWithError("no position and velocity");
  }
}

void BM_SppPositionVelocity30(benchmark::State &state) { run(state, spp_synth::plain_options(NVX_SYS_ALL), false); }
BENCHMARK(BM_SppPositionVelocity30);

// Ranges with the standard troposphere and broadcast ionosphere, corrected by the same models.
void BM_SppPositionVelocity30Models(benchmark::State &state) { run(state, spp_test::spp_options(NVX_SYS_ALL), true); }
BENCHMARK(BM_SppPositionVelocity30Models);

}  // namespace
