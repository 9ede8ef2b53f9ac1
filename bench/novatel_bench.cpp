// RANGECMP decoding throughput: 120 one-second epochs of 30 satellites with two signals each
// (GPS, GLONASS, Galileo, BeiDou), written by the NovAtel-framed writer as compressed range
// logs (id 140), decoded from memory through a raw codec object of the own format; reported
// as MB/s and epochs/s. A second case decodes the same epochs as full RANGE logs (id 43).
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "codec/common/bits.h"
#include "codec/common/satellite.h"
#include "codec/object/format_entries.h"
#include "codec/object/object.h"
#include "raw_decode.hpp"

namespace {

std::vector<uint8_t> make_stream(int request, uint16_t id) {
  constexpr int kSats = 30, kEpochs = 120;
  static const char *kCodes[4][2] = {{"1C", "2X"}, {"1C", "2C"}, {"1C", "5Q"}, {"1I", "7I"}};
  static const int kSys[4] = {MQCODEC_SYSID_GPS, MQCODEC_SYSID_GLO, MQCODEC_SYSID_GAL, MQCODEC_SYSID_CMP};
  std::vector<gnss_obs_per_sat> sats(kSats);
  std::vector<gnss_obs_per_sig> sigs(kSats * 8);
  nvxlib_gnss_obs obs{};
  obs.sat = sats.data();
  obs.nsat = kSats;
  std::vector<uint8_t> stream, frame(MQCODEC_FRAME_BYTES);
  for (int t = 0; t < kEpochs; ++t) {
    obs.time = mqcodec_gpst2time(2300, 345600.0 + t);
    for (int i = 0; i < kSats; ++i) {
      gnss_obs_per_sat &s = sats[i];
      s.sys = static_cast<uint8_t>(kSys[i % 4]);
      s.prn = static_cast<uint8_t>(i / 4 + 1);
      s.glo_frq = 8;
      s.sig = &sigs[static_cast<size_t>(i) * 8];
      for (int k = 0; k < 2; ++k) {
        gnss_obs_per_sig &g = s.sig[k];
        int f = 0;
        g.code = static_cast<uint8_t>(mqcodec_obs2code(kCodes[i % 4][k], &f));
        g.pr = 2.1e7 + 1000.0 * i + 800.0 * t;
        g.cp = g.pr / (k == 0 ? 0.19029 : 0.24421);
        g.dop = -1000.0 + i;
        g.snr = 170;
        g.lock = static_cast<uint32_t>(100 + t);
        g.track_status = MQCODEC_TRACK_LOCKED;
      }
    }
    const int32_t n = mqcodec_novatel_pro(request, &obs, frame.data(), 0);
    memcpy(frame.data() + 4, &id, 2);
    const uint32_t crc = mqcodec_crc32(frame.data(), n - 4);
    memcpy(frame.data() + n - 4, &crc, 4);
    stream.insert(stream.end(), frame.begin(), frame.begin() + n);
  }
  return stream;
}

void BM_NovatelRangeCmpDecode(benchmark::State &state) { bench_raw::decode_stream(state, 'X', make_stream(10605, 140), true); }
BENCHMARK(BM_NovatelRangeCmpDecode);

void BM_NovatelRangeDecode(benchmark::State &state) { bench_raw::decode_stream(state, 'X', make_stream(10604, 43), true); }
BENCHMARK(BM_NovatelRangeDecode);

}  // namespace
