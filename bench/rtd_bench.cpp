// Code-differential position of one 20-satellite epoch (12 GPS, 8 Galileo: 18 double
// differences), from a set formed 8 m off: clean, and with one blunder that the robust step
// excludes (each iteration includes the copy of the formed set); and the DGNSS solve of a
// 20-satellite epoch.
#include <benchmark/benchmark.h>

#include <vector>

#include "rtk/rtd/rtd.h"
#include "tests/rtk/rtd/rtd_synth.h"

namespace {

std::vector<rtd_synth::Sat> twenty(double blunder) {
  std::vector<rtd_synth::Sat> sats = rtd_synth::ring(1, 12, 0.5);
  std::vector<rtd_synth::Sat> gal = rtd_synth::ring(67, 8, 0.5, 20.0);
  sats.insert(sats.end(), gal.begin(), gal.end());
  sats[7].err += blunder;
  return sats;
}

void BM_RtdposEpoch20(benchmark::State &state) {
  rtd_synth::Scene sc;
  const double off[3] = {3.0, 4.0, -6.0};
  double x0[3];
  sc.offset(off, x0);
  ddobs formed;
  sc.form(twenty(static_cast<double>(state.range(0))), x0, formed);
  rtd_synth::FastState fast;
  sol &s = fast.s();
  ddobs dd;
  for (auto _ : state) {
    dd = formed;
    s.time = dd.time;
    benchmark::DoNotOptimize(rtdpos(fast.get(), nullptr, &dd, nullptr, nullptr, 0, 0));
  }
  state.SetLabel(s.stat == 4 ? "solved" : "failed");
}
BENCHMARK(BM_RtdposEpoch20)->Arg(0)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_RtdposCorrEpoch20(benchmark::State &state) {
  std::vector<int> sats;
  for (int i = 1; i <= 12; ++i) sats.push_back(i);
  for (int i = 0; i < 8; ++i) sats.push_back(67 + i);
  rtd_synth::Epoch ep(sats);
  for (auto _ : state) {
    sol s{};
    benchmark::DoNotOptimize(ep.solve(s));
  }
}
BENCHMARK(BM_RtdposCorrEpoch20)->Unit(benchmark::kMicrosecond);

}  // namespace
