// Converting recorded data into replay schedules (tools/replay): the bundled 5.4 km RINEX set
// (base RINEX to RTCM 3 with station messages, rover RINEX and the navigation file to kyvo),
// and the M8P u-blox recording when present; each run reads the inputs, converts and writes.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/replay/converter.hpp"

namespace {

void BM_ReplayConvertRinexSet(benchmark::State &state) {
  const std::string dir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";
  const double xyz[3] = {-3959400.631, 3385704.533, 3667523.111};
  const std::string out = "/tmp/orbilink_bench_rinex.schedule";
  size_t records = 0;
  for (auto _ : state) {
    FILE *b = fopen((dir + "3034265G.21O").c_str(), "rb"), *r = fopen((dir + "SEPT265G.21O").c_str(), "rb"),
         *n = fopen((dir + "SEPT2650.21P").c_str(), "rb");
    orbilink::replay::Schedule s;
    const bool ok = b && r && n && orbilink::replay::convert_rinex(b, r, n, xyz, static_cast<int>(state.range(0)), &s);
    for (FILE *fp : {b, r, n})
      if (fp != nullptr) fclose(fp);
    if (!ok || orbilink::replay::write_schedule(s, out) != ORBILINK_SCHEDULE_OK) {
      state.SkipWithError("5.4 km set not converted");
      break;
    }
    records = s.records.size();
  }
  remove(out.c_str());
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReplayConvertRinexSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReplayConvertM8p(benchmark::State &state) {
  const std::string dir = std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/";
  std::vector<uint8_t> rover, base;
  if (!orbilink::replay::read_input(dir + "rover-20181004-1237.ubx.gz", &rover) ||
      !orbilink::replay::read_input(dir + "base-20181004-1236.rtcm3", &base) || rover.empty()) {
    state.SkipWithError("M8P recording not available");
    return;
  }
  size_t records = 0;
  for (auto _ : state) {
    orbilink::replay::Schedule s;
    if (!orbilink::replay::convert_ubx_with_rtcm3_base(rover, base, 0, &s)) {
      state.SkipWithError("M8P recording not converted");
      break;
    }
    records = s.records.size();
    benchmark::DoNotOptimize(s.records.data());
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ReplayConvertM8p)->Unit(benchmark::kMillisecond);

}  // namespace
