// Rover-only propagation of a datum to one epoch at 20 satellites (GPS, Galileo, BeiDou, two
// frequencies, real broadcast orbits): clean, and with an unflagged slip that the robust
// iterations exclude and the vote marks.
#include <benchmark/benchmark.h>


#include "fast/rover_only/rover_only.h"
#include "tests/fast/rover_only/rover_synth.h"

namespace {

void run_advstx(benchmark::State &state, bool slip) {
  rover_synth::Rig g;
  rover_synth::Sim sim;
  sim.track = {6.0, 2.0, 0.0, 0.0};
  g.take_datum(sim, 0.0);
  if (slip) {
    sim.epoch(1.0, g.r, &g.ssats);
    sim.slip_sat = {g.r.obs[g.r.nrov - 1].sat};
    sim.slip_cycles = 7.0;
    sim.slip_time = 0.5;
  }
  sim.epoch(1.0, g.r, &g.ssats);
  const uint8_t cap = 44;
  int st = 0;
  for (auto _ : state) {
    // The vote may have marked the slip on the previous pass: the same epoch each time.
    for (int i = 0; i < g.ssats.n; ++i)
      for (int f = 0; f < 5; ++f) g.ssats.ssat[i].slip_rov[f] = 0;
    ddtdf out{};
    st = AdvStX(&g.e, &g.ssats, &g.r, &g.datum, nullptr, 1, 0, 0, nullptr, &g.opt, nullptr, &cap, &out, 0);
    benchmark::DoNotOptimize(out.dx[0]);
  }
  char label[48];
  snprintf(label, sizeof label, "%d satellites, status %d", g.r.nrov, st);
  state.SetLabel(label);
}

void BM_AdvStX20(benchmark::State &state) { run_advstx(state, false); }
void BM_AdvStX20Slip(benchmark::State &state) { run_advstx(state, true); }
BENCHMARK(BM_AdvStX20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdvStX20Slip)->Unit(benchmark::kMicrosecond);
// A fixed count, so that instruction counts compare between builds (callgrind with
// --toggle-collect=AdvStX and --benchmark_filter='AdvStX20.*iterations').
BENCHMARK(BM_AdvStX20)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdvStX20Slip)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
