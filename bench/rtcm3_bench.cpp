// RTCM 3 reader throughput: the largest capture of the tests (a rover stream of MSM5,
// ephemerides and station messages mixed with other receiver output) decoded from memory
// through an RTCM codec object, reported as MB/s and RTCM messages/s.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "codec/common/bits.h"
#include "codec/object/object.h"

namespace {

std::vector<uint8_t> load_capture() {
  std::string dir = __FILE__;
  dir = dir.substr(0, dir.find_last_of('/'));
  std::ifstream f(dir + "/../tests/data/rtcm3/ublox-zed-f9r.log", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// RTCM 3 frames with a good CRC in the capture.
int64_t count_frames(const std::vector<uint8_t> &d) {
  int64_t n = 0;
  for (size_t i = 0; i + 6 <= d.size();) {
    const size_t len = (static_cast<size_t>(d[i + 1] & 3u) << 8) | d[i + 2];
    if (d[i] == 0xD3 && (d[i + 1] & 0xFC) == 0 && i + len + 6 <= d.size() &&
        mqcodec_crc24q(&d[i], static_cast<int>(len + 3)) == mqcodec_getbitu(&d[i], static_cast<int>(len + 3) * 8, 24)) {
      ++n;
      i += len + 6;
    } else {
      ++i;
    }
  }
  return n;
}

void on_result(void *user, int32_t, int32_t, void *, void *) { ++*static_cast<int64_t *>(user); }

void BM_Rtcm3DecodeCapture(benchmark::State &state) {
  static const std::vector<uint8_t> data = load_capture();
  if (data.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  const int64_t frames = count_frames(data);
  mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(nullptr);
  int64_t results = 0;
  obj->ops.decode(obj, data.data(), static_cast<int32_t>(data.size()), &results, on_result);  // warm-up
  for (auto _ : state) {
    obj->ops.decode(obj, data.data(), static_cast<int32_t>(data.size()), &results, on_result);
    benchmark::DoNotOptimize(results);
  }
  mqcodec_get_rtcm_allocator()->free(obj);
  const double iters = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(iters * static_cast<double>(data.size())));
  state.counters["MB/s"] = benchmark::Counter(iters * static_cast<double>(data.size()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["msgs/s"] = benchmark::Counter(iters * static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_Rtcm3DecodeCapture)->Unit(benchmark::kMicrosecond);

}  // namespace
