// UBX reader throughput: the largest UBX capture of the tests (ZED-F9P dual-frequency
// RXM-RAWX mixed with other UBX and NMEA output) decoded from memory through a raw codec
// object, reported as MB/s and RXM-RAWX epochs/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "raw_decode.hpp"

namespace {

std::vector<uint8_t> load_ubx_capture() {
  std::ifstream f(std::string(ORBILINK_TEST_DATA_DIR) + "/ubx/ublox-zed-f9p_hpg1.11-head.log", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void BM_UbxDecodeCapture(benchmark::State &state) {
  const std::vector<uint8_t> data = load_ubx_capture();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  bench_raw::decode_stream(state, ']', data);
}
BENCHMARK(BM_UbxDecodeCapture);

}  // namespace
