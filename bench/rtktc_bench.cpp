// One RTK controller epoch in the server's order (addobs_ref, addobs_rov, start, spprtd,
// getopt/setopt, fast, getsol, getnavsol) on the bundled 5.4 km set (a dual-frequency rover with
// GPS, Galileo and QZSS and its base), and the filter calls of one second (filter 0 and 1). The
// controller is made anew, outside the timing, whenever the 360 epochs are used up; the
// ephemerides reach it as they were broadcast. And the
// controller's SPP-and-RTD call alone (the single-point step with its rover-only propagation,
// then the code-differential step).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "control/rtktc/rtktc_record.hpp"
#include "tests/control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace {

using replay_inputs::RawEpoch;

struct Data {
  rinex_test::Result nav;
  std::vector<RawEpoch> rover, base;
  double sats = 0;  // mean rover satellites
};

const Data &data() {
  static const Data d = [] {
    Data x;
    cssr_pairs::Set set = cssr_pairs::load();
    x.nav = std::move(set.nav);
    x.rover = std::move(set.rover);
    x.base = std::move(set.base);
    for (RawEpoch &r : x.rover) x.sats += static_cast<double>(r.sats.size()) / x.rover.size();
    return x;
  }();
  return d;
}

using cssr_pairs::kBase;

std::unique_ptr<rtktc_replay::Run> fresh() {
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  o.filter_every = 1 << 30;  // the benchmark calls the filters itself
  return std::make_unique<rtktc_replay::Run>(data().nav.ephs, kBase, o, data().nav.gephs);
}

// Arg 0: one epoch (the filter calls after it untimed; the ephemerides delivered as broadcast, so
// that the epochs fix); arg 1: the two filter calls after it (the epoch untimed). Label: the share of fixed final solutions.
void BM_RtktcEpoch(benchmark::State &state) {
  Data d = data();
  const bool filters = state.range(0) != 0;
  if (d.rover.size() != d.base.size() || d.rover.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  auto run = fresh();
  size_t k = 0;
  rtktc_replay::Result r;
  for (auto _ : state) {
    if (k == d.rover.size()) {
      state.PauseTiming();
      run = fresh();
      k = 0;
      state.ResumeTiming();
    }
    nvxlib_rtktc *c = run->controller();
    if (filters) state.PauseTiming();
    run->epoch(d.rover[k], &d.base[k], nullptr, &r);
    if (filters) state.ResumeTiming(); else state.PauseTiming();
    benchmark::DoNotOptimize(ifx->filter(c, 0));
    benchmark::DoNotOptimize(ifx->filter(c, 1));
    if (!filters) state.ResumeTiming();
    ++k;
  }
  char label[64];
  snprintf(label, sizeof label, "%.1f rover satellites, %.0f%% fixed", d.sats, r.share(4));
  state.SetLabel(label);
}
BENCHMARK(BM_RtktcEpoch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The controller's SPP-and-RTD call of every epoch, timed alone (the other calls of the epoch
// run untimed around it); the ephemerides reach the orbit processor as they were sent.
void BM_SppRtdEpoch(benchmark::State &state) {
  Data d = data();
  if (d.rover.size() != d.base.size() || d.rover.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  auto run = fresh();
  auto feed = std::make_unique<spp_test::NavFeed>(d.nav.ephs, d.nav.gephs);
  size_t k = 0;
  double sats = 0;
  long epochs = 0, solved = 0;
  for (auto _ : state) {
    if (k == d.rover.size()) {
      run = fresh();
      feed = std::make_unique<spp_test::NavFeed>(d.nav.ephs, d.nav.gephs);
      k = 0;
    }
    nvxlib_rtktc *c = run->controller();
    nvxlib_gnss_obs b = d.base[k].view();
    nvxlib_gnss_obs e = d.rover[k].view();
    feed->deliver(c->orbit, nvxlib_time{e.time.time, e.time.sec});
    ifx->addobs_ref(c, &b, nullptr);
    ifx->addobs_rov(c, &e);
    ifx->start(c);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ifx->spprtd(c));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    const sol *s = nvxlib_fast_getsol(c->fastp);
    solved += s && s->stat == 4;
    ifx->fast(c);
    sats += static_cast<double>(d.rover[k].sats.size());
    ++epochs;
    ++k;
  }
  char label[64];
  snprintf(label, sizeof label, "%.1f rover satellites, %.0f%% DGPS", epochs ? sats / epochs : 0.0,
           epochs ? 100.0 * solved / epochs : 0.0);
  state.SetLabel(label);
}
BENCHMARK(BM_SppRtdEpoch)->UseManualTime()->Unit(benchmark::kMicrosecond);
// Exactly one pass over the 360 epochs, so that instruction counts compare between builds:
// valgrind --tool=callgrind --toggle-collect=nvxlib_rtktc_spprtd orbilink_bench
//   --benchmark_filter='BM_SppRtdEpoch/iterations'
BENCHMARK(BM_SppRtdEpoch)->UseManualTime()->Iterations(360)->Unit(benchmark::kMicrosecond);

}  // namespace
