// RTCM 3 SSR decoding and RTCM 3 writing:
//  (a) the real SSR stream of the tests (GPS, GLONASS, Galileo orbit, clock and code-bias
//      messages) repeated to about 4 MB, decoded through an RTCM codec object: MB/s and
//      messages/s;
//  (b) the MSM4 writer over a real 4-system epoch (F9T base capture): epochs/s through the
//      codec object's encode operation (all four systems, lock memory kept).
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "codec/object/object.h"

namespace {

// The tests' data folder by its absolute path: a relative __FILE__ found nothing when the
// program ran from another folder.
std::string data_dir() { return std::string(ORBILINK_TEST_DATA_DIR) + "/rtcm3/"; }

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

struct Count {
  int64_t results = 0;
};
void count_cb(void *user, int32_t, int32_t kind, void *, void *) {
  if (kind > 0) ++static_cast<Count *>(user)->results;
}

void BM_Rtcm3SsrDecode(benchmark::State &state) {
  const std::vector<uint8_t> one = read_file(data_dir() + "pygpsdata-NTRIP-1300-1302.log");
  if (one.empty()) {
    state.SkipWithError("capture not found");
    return;
  }
  std::vector<uint8_t> stream;
  while (!one.empty() && stream.size() < (4u << 20)) stream.insert(stream.end(), one.begin(), one.end());
  Count n;
  for (auto _ : state) {
    mqcodec_object *obj = mqcodec_get_rtcm_allocator()->new_(nullptr);
    obj->ops.decode(obj, stream.data(), static_cast<int32_t>(stream.size()), &n, count_cb);
    mqcodec_get_rtcm_allocator()->free(obj);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(n.results), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rtcm3SsrDecode)->Unit(benchmark::kMillisecond);

// The first complete epoch of the F9T capture, kept with its storage.
struct EpochCopy {
  nvxlib_gnss_obs obs{};
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
};
void keep_epoch(void *user, int32_t, int32_t kind, void *record, void *) {
  auto *e = static_cast<EpochCopy *>(user);
  if (kind != MQCODEC_KIND_OBS || record == nullptr || !e->sats.empty()) return;
  const auto *o = static_cast<const nvxlib_gnss_obs *>(record);
  e->obs = *o;
  e->sats.assign(o->sat, o->sat + o->nsat);
  e->sigs.resize(e->sats.size() * MQCODEC_OBS_NSIG);
  for (size_t i = 0; i < e->sats.size(); ++i) {
    for (int k = 0; k < MQCODEC_OBS_NSIG; ++k) e->sigs[i * MQCODEC_OBS_NSIG + k] = o->sat[i].sig[k];
    e->sats[i].sig = &e->sigs[i * MQCODEC_OBS_NSIG];
  }
  e->obs.sat = e->sats.data();
}
void drop(void *, int32_t, int32_t, void *, void *) {}

void BM_Rtcm3Msm4Write(benchmark::State &state) {
  const std::vector<uint8_t> cap = read_file(data_dir() + "ublox-zed-f9t-rtcm3.log");
  EpochCopy e;
  mqcodec_object *dec = mqcodec_get_rtcm_allocator()->new_(nullptr);
  dec->ops.decode(dec, cap.data(), static_cast<int32_t>(cap.size()), &e, keep_epoch);
  mqcodec_get_rtcm_allocator()->free(dec);
  if (e.sats.empty()) {
    state.SkipWithError("no epoch in the capture");
    return;
  }
  mqcodec_object *enc = mqcodec_get_rtcm_allocator()->new_(nullptr);
  for (auto _ : state) {
    e.obs.time.time += 1;
    for (int req = MQCODEC_REQ_MSM_FIRST; req < MQCODEC_REQ_MSM_FIRST + 4; ++req) enc->ops.encode(enc, req, &e.obs, nullptr, drop);
  }
  mqcodec_get_rtcm_allocator()->free(enc);
  state.counters["epochs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["satellites"] = static_cast<double>(e.sats.size());
}
BENCHMARK(BM_Rtcm3Msm4Write)->Unit(benchmark::kMicrosecond);

}  // namespace
