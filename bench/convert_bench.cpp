// Speed of the conversion of one codec observation epoch into the engine's list: 40 satellites
// of four systems with five signals each (the layout of a dual-frequency geodetic receiver).
#include <benchmark/benchmark.h>

#include <vector>

#include "base/records/convert.h"
#include "base/records/obs.h"
#include "base/records/rtktc_opt.h"
#include "codec/common/satellite.h"

namespace {

// Epoch and its backing storage in one object: epoch.sat points into sats and each sig into sigs,
// so a copy would still point into the source's vectors, and neither vector may grow after
// construction.
struct CodecEpoch {
  std::vector<gnss_obs_per_sat> sats;
  std::vector<gnss_obs_per_sig> sigs;
  nvxlib_gnss_obs epoch{};

  CodecEpoch() {
    // GPS: C1C+L1C, C1W (code only), C2W+L2W, C2L+L2L, C5Q+L5Q; the others three signals.
    const char *gps[5] = {"1C", "1W", "2W", "2L", "5Q"};
    const char *gal[3] = {"1C", "5Q", "7Q"};
    const char *cmp[3] = {"2I", "7I", "6I"};
    const char *glo[3] = {"1C", "2C", "1P"};
    struct Sys {
      int id, first, count;
      const char *const *codes;
      int ncode;
    };
    // 12 + 10 + 10 + 8 gives the 40 satellites; ncode must match the length of the code array
    // beside it.
    const Sys systems[4] = {{1, 1, 12, gps, 5}, {4, 1, 10, gal, 3}, {6, 1, 10, cmp, 3}, {3, 1, 8, glo, 3}};
    for (const Sys &s : systems)
      for (int i = 0; i < s.count; ++i) sats.push_back({static_cast<uint8_t>(s.id), static_cast<uint8_t>(s.first + i), 8, 8, 0, 0, nullptr});
    // Sized once before addresses are taken. Every satellite gets a full stride of
    // MQCODEC_OBS_NSIG slots, and those past nsig stay zero.
    sigs.resize(sats.size() * MQCODEC_OBS_NSIG);
    size_t k = 0;
    // Same nesting as the loop that filled sats, so k meets the matching entry: the first
    // satellite of id 4 is k = 12.
    for (const Sys &s : systems)
      for (int i = 0; i < s.count; ++i, ++k) {
        gnss_obs_per_sat &e = sats[k];
        e.sig = &sigs[k * MQCODEC_OBS_NSIG];
        e.nsig = static_cast<uint8_t>(s.ncode);
        for (int j = 0; j < s.ncode; ++j) {
          gnss_obs_per_sig &g = e.sig[j];
          g.code = static_cast<uint8_t>(mqcodec_obs2code(s.codes[j], nullptr));
          g.snr = 180;
          g.pr = 21e6 + 1000.0 * i + j;
          // Index 1 of the GPS list is 1W, the code-only signal, hence its zero phase.
          g.cp = (s.id == 1 && j == 1) ? 0.0 : 1.1e8 + 100.0 * i + j;
          g.dop = -1234.5;
          g.track_status = 7;
        }
      }
    epoch.time = mqcodec_time{1632268800, 0.0};
    epoch.nsat = static_cast<uint16_t>(sats.size());
    epoch.sat = sats.data();
  }
};

void BM_ConvertEpoch40(benchmark::State &state) {
  CodecEpoch c;
  nvxlib_rtktc_opt opt;
  nvxlib_init_rtktc_opt_default(&opt);
  // Equals 1 << (id - 1) summed over the ids 1, 3, 4 and 6 used in CodecEpoch.
  opt.navsys = 1 | 4 | 8 | 32;
  obs list{};
  nvxlib_malloc_obs(&list, 71);
  for (auto _ : state) {
    // Empties the list so that no iteration starts with the previous one's count.
    list.n = 0;
    nvxlib_convert_obs(&opt, &c.epoch, &list, 2);
    benchmark::DoNotOptimize(list.data);
  }
  nvxlib_free_obs(&list);
}
BENCHMARK(BM_ConvertEpoch40);

}  // namespace
