// RTCM 3 and kyvo reader throughput on a real base-station stream (the NEO-M8P base of the
// shared data: 1005, MSM7 1077/1087, 1230; the project's F9T base capture when the shared data
// are absent), repeated to a few MB in memory:
//  (a) full decode through an RTCM codec object;
//  (b) the same frames with every message number changed to an unrouted one (framing, CRC and
//      dispatch only);
//  (c) a baseline loop that reads every byte once and computes a table CRC-24Q over each frame;
//  (d) the kyvo reader over the same observations written as kyvo.
// Each prints MB/s and results/s (epochs; frames for (b)); (a), (b) and (d) print their ratio
// to (c), measured in the same run.
#include <benchmark/benchmark.h>
#include <string.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/object/object.h"
#include "tests/codec/binary/kyvo/kyvo_epoch_writer.h"

namespace {

constexpr size_t kStreamBytes = 4u << 20;

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

size_t frame_bytes(const uint8_t *p) { return ((static_cast<size_t>(p[1] & 3u) << 8) | p[2]) + 6; }

bool good_frame(const std::vector<uint8_t> &d, size_t i) {
  if (d[i] != 0xD3 || (d[i + 1] & 0xFC) != 0 || i + 6 > d.size()) return false;
  const size_t n = frame_bytes(&d[i]);
  return i + n <= d.size() &&
         mqcodec_crc24q(&d[i], static_cast<int>(n - 3)) == mqcodec_getbitu(&d[i], static_cast<int>(n - 3) * 8, 24);
}

// The good RTCM 3 frames of the base capture, in order.
std::vector<uint8_t> base_frames() {
  std::vector<uint8_t> d =
      read_file(std::string(ORBILINK_SHARED_DATA_DIR) + "/jdesbonnet-m8p-rtk/run1-static/base-20181004-1236.rtcm3");
  if (d.empty()) {
    d = read_file(std::string(ORBILINK_TEST_DATA_DIR) + "/rtcm3/ublox-zed-f9t-rtcm3.log");
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 6 <= d.size();) {
    if (good_frame(d, i)) {
      const size_t n = frame_bytes(&d[i]);
      out.insert(out.end(), d.begin() + static_cast<long>(i), d.begin() + static_cast<long>(i + n));
      i += n;
    } else {
      ++i;
    }
  }
  return out;
}

std::vector<uint8_t> repeat(const std::vector<uint8_t> &once) {
  std::vector<uint8_t> out;
  while (!once.empty() && out.size() < kStreamBytes) out.insert(out.end(), once.begin(), once.end());
  return out;
}

const std::vector<uint8_t> &stream_a() {
  static const std::vector<uint8_t> s = repeat(base_frames());
  return s;
}

// Every message number replaced by 4000 (not routed), CRC recomputed.
const std::vector<uint8_t> &stream_b() {
  static const std::vector<uint8_t> s = [] {
    std::vector<uint8_t> d = stream_a();
    for (size_t i = 0; i + 6 <= d.size(); i += frame_bytes(&d[i])) {
      const int n = static_cast<int>(frame_bytes(&d[i]));
      mqcodec_setbitu(&d[i], 24, 12, 4000);
      mqcodec_setbitu(&d[i], (n - 3) * 8, 24, mqcodec_crc24q(&d[i], n - 3));
    }
    return d;
  }();
  return s;
}

struct Tally {
  int64_t epochs = 0;
  int64_t results = 0;
};

void count(void *user, int32_t, int32_t kind, void *, void *) {
  auto *t = static_cast<Tally *>(user);
  ++t->results;
  if (kind == MQCODEC_KIND_OBS) ++t->epochs;
}

const std::vector<uint8_t> &stream_d() {
  static const std::vector<uint8_t> s = [] {
    kyvo_test::EpochWriter w;
    const std::vector<uint8_t> once = base_frames();
    mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(nullptr);
    obj->ops.decode(obj, once.data(), static_cast<int32_t>(once.size()), &w, kyvo_test::EpochWriter::on_rtcm);
    mqcodec_get_rtcm_allocator()->free(obj);
    return repeat(w.out);
  }();
  return s;
}

// CRC-24Q by one 256-entry table, a byte at a time (the textbook form).
struct Crc24qTable {
  uint32_t t[256];
  Crc24qTable() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 16;
      for (int k = 0; k < 8; ++k) c = (c & 0x800000u) ? ((c << 1) ^ 0x864CFBu) : (c << 1);
      t[i] = c & 0xFFFFFFu;
    }
  }
  uint32_t operator()(const uint8_t *p, size_t n) const {
    uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i) crc = ((crc << 8) & 0xFFFFFFu) ^ t[(crc >> 16) ^ p[i]];
    return crc;
  }
};
const Crc24qTable kTableCrc;

// (c): every byte read once, a table CRC-24Q over each frame.
int64_t baseline_pass(const std::vector<uint8_t> &d) {
  int64_t frames = 0;
  const uint8_t *p = d.data();
  const size_t n = d.size();
  for (size_t i = 0; i + 6 <= n;) {
    if (p[i] != 0xD3) {
      ++i;
      continue;
    }
    const size_t len = frame_bytes(p + i);
    if (i + len > n) break;
    const uint32_t crc = kTableCrc(p + i, len - 3);
    const uint32_t want = (static_cast<uint32_t>(p[i + len - 3]) << 16) | (p[i + len - 2] << 8) | p[i + len - 1];
    frames += crc == want;
    i += crc == want ? len : 1;
  }
  return frames;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// MB/s of the baseline over the stream, measured once (about half a second).
double baseline_mbps() {
  static const double mbps = [] {
    const std::vector<uint8_t> &d = stream_a();
    int64_t frames = 0, passes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    while (seconds_since(t0) < 0.5) {
      frames += baseline_pass(d);
      ++passes;
    }
    benchmark::DoNotOptimize(frames);
    return static_cast<double>(passes) * static_cast<double>(d.size()) / 1e6 / seconds_since(t0);
  }();
  return mbps;
}

void report(benchmark::State &state, size_t bytes, double secs, int64_t results, const char *what, bool ratio) {
  const double iters = static_cast<double>(state.iterations());
  const double mbps = iters * static_cast<double>(bytes) / 1e6 / secs;
  state.SetBytesProcessed(static_cast<int64_t>(iters * static_cast<double>(bytes)));
  state.counters["MB/s"] = mbps;
  state.counters[what] = static_cast<double>(results) / secs;
  if (ratio) state.counters["to_(c)"] = mbps / baseline_mbps();
}

void run_decoder(benchmark::State &state, const std::vector<uint8_t> &d, int32_t subtype, bool frames_as_results) {
  if (d.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  const mqcodec_object_param param = {0, subtype, 1};
  mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(&param);
  Tally warm;
  obj->ops.decode(obj, d.data(), static_cast<int32_t>(d.size()), &warm, count);
  baseline_mbps();
  Tally t;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    obj->ops.decode(obj, d.data(), static_cast<int32_t>(d.size()), &t, count);
    benchmark::DoNotOptimize(t);
  }
  const double secs = seconds_since(t0);
  // (b) delivers nothing: its results are the frames it framed, checked and dispatched.
  const int64_t results = frames_as_results ? baseline_pass(d) * static_cast<int64_t>(state.iterations()) : t.epochs;
  mqcodec_get_rtcm_allocator()->free(obj);
  report(state, d.size(), secs, results, frames_as_results ? "frames/s" : "epochs/s", true);
}

void BM_Rtcm3_a_FullDecode(benchmark::State &state) { run_decoder(state, stream_a(), 'U', false); }
void BM_Rtcm3_b_FramingOnly(benchmark::State &state) { run_decoder(state, stream_b(), 'U', true); }
void BM_Kyvo_d_FullDecode(benchmark::State &state) { run_decoder(state, stream_d(), 'j', false); }

void BM_Rtcm3_c_BaselineCrcLoop(benchmark::State &state) {
  const std::vector<uint8_t> &d = stream_a();
  if (d.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  int64_t frames = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frames += baseline_pass(d);
    benchmark::DoNotOptimize(frames);
  }
  report(state, d.size(), seconds_since(t0), frames, "frames/s", false);
}

BENCHMARK(BM_Rtcm3_a_FullDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rtcm3_b_FramingOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rtcm3_c_BaselineCrcLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kyvo_d_FullDecode)->Unit(benchmark::kMillisecond);

}  // namespace
