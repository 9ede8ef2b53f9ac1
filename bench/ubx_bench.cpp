// UBX reader throughput: the largest UBX capture of the tests (ZED-F9P dual-frequency
// RXM-RAWX mixed with other UBX and NMEA output) decoded from memory through a raw codec
// object, reported as MB/s and RXM-RAWX epochs/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "codec/object/object.h"

namespace {

std::vector<uint8_t> load_ubx_capture() {
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.find_last_of('/'));
  std::ifstream f(dir + "/../tests/data/ubx/ublox-zed-f9p_hpg1.11-head.log", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void count_epoch(void *user, int32_t status, int32_t kind, void *, void *) {
  if (status == 0 && kind == MQCODEC_KIND_OBS) ++*static_cast<int64_t *>(user);
}

void BM_UbxDecodeCapture(benchmark::State &state) {
  const std::vector<uint8_t> data = load_ubx_capture();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  mqcodec_object_param p{0, ']', 1};
  mqcodec_object *o = mqcodec_get_raw_allocator()->new_(&p);
  int64_t epochs = 0;
  o->ops.decode(o, data.data(), static_cast<int32_t>(data.size()), &epochs, count_epoch);  // warm-up
  epochs = 0;
  for (auto _ : state) {
    o->ops.decode(o, data.data(), static_cast<int32_t>(data.size()), &epochs, count_epoch);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(epochs), benchmark::Counter::kIsRate);
  mqcodec_get_raw_allocator()->free(o);
}
BENCHMARK(BM_UbxDecodeCapture);

}  // namespace
