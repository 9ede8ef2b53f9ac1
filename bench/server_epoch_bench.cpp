// The RTK server's GNSS-thread work of one rover epoch, in process: the decode callback with a
// rover epoch (the controller's per-epoch sequence, the INS input, the result record and its
// frame), on the bundled 5.4 km set with GPS, Galileo and QZSS (about 20 dual-frequency rover
// satellites). The base epoch, the ephemerides and the two float filters of each data second
// (the timer thread's pass; the set is 1 Hz) run outside the timing, as on the server's other
// threads. The controller is made anew, outside the timing, when the 360 epochs are used up.
// Counters: the 99th percentile and the largest thread CPU time of one epoch (us).
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/server/rtksvr/server_epoch.h"

namespace {

namespace svr = orbilink::rtksvr;
using replay_inputs::RawEpoch;

using Data = cssr_pairs::Set;
using server_epoch::Server;

// The set, read once; each run works on its own copy.
const Data &data() {
  static const Data d = cssr_pairs::load();
  return d;
}

using server_epoch::QuietStdout;

void BM_ServerRoverEpoch(benchmark::State &state) {
  Data d = data();
  if (d.rover.size() != d.base.size() || d.rover.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  std::unique_ptr<Server> s;
  size_t k = d.rover.size();
  int64_t epochs = 0;
  std::vector<double> cpu_us;  // thread CPU of each epoch
  cpu_us.reserve(static_cast<size_t>(state.max_iterations));
  {
    QuietStdout quiet;
    for (auto _ : state) {
      state.PauseTiming();
      if (k == d.rover.size()) {
        s.reset();
        s = std::make_unique<Server>(d);
        k = 0;
      }
      nvxlib_gnss_obs e = d.rover[k].view();
      s->before(d.base[k], e);
      state.ResumeTiming();
      if (!s->ok()) break;
      const int64_t c0 = svr::thread_cpu_ns();
      s->epoch(&e);
      const int64_t c1 = svr::thread_cpu_ns();
      state.PauseTiming();
      cpu_us.push_back(static_cast<double>(c1 - c0) * 1e-3);
      benchmark::DoNotOptimize(s->filters());
      ++k, ++epochs;
      state.ResumeTiming();
    }
    s.reset();
  }
  if (epochs == 0) {
    state.SkipWithError("no epoch ran");
    return;
  }
  std::sort(cpu_us.begin(), cpu_us.end());
  const size_t n = cpu_us.size();
  state.counters["cpu_p99_us"] = cpu_us[std::min(n - 1, static_cast<size_t>(std::ceil(0.99 * n)) - 1)];
  state.counters["cpu_max_us"] = cpu_us.back();
  char label[64];
  double sats = 0;
  for (const RawEpoch &r : d.rover) sats += static_cast<double>(r.sats.size()) / static_cast<double>(d.rover.size());
  snprintf(label, sizeof label, "%.1f rover satellites", sats);
  state.SetLabel(label);
}
BENCHMARK(BM_ServerRoverEpoch)->Iterations(360)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace
