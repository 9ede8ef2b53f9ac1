// One data second of the RTK server: five rover epochs through the GNSS thread's path (the decode
// callback: the controller's per-epoch sequence, the INS input, the result record and frame) and
// one pass of the two float filters with their fix step (the timer thread's work), on the bundled
// 5.4 km set (GPS, Galileo, QZSS) and on the M8P run 1 (GPS; read in place, skipped when absent).
// The base epochs and ephemerides arrive untimed before each rover epoch, as from the server's
// other threads. Times are thread CPU times; the server is made anew, untimed, when the set is
// used up. Counters: epoch_us (one rover epoch), pass_us (one filter pass), and from one untimed
// replay of the whole set with counting tables: heap_peak_MB (largest live bytes of the engine's
// tables, creation included), fast_req_per_s and general_req_per_s (requests per data second
// after the first minute, 300 rover epochs).
//
// BM_DataSecondSats: the same on the 5.4 km set with the rover cut to its first n satellites of
// the run's systems (file order) and to one frequency (the first filled signal slot) or two.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "tests/codec/binary/rtcm3/rtcm3_test_util.h"
#include "tests/heap_peak_counter.h"
#include "tests/server/rtksvr/server_epoch.h"

namespace {

namespace svr = orbilink::rtksvr;
using replay_inputs::RawEpoch;
using server_epoch::QuietStdout;
using server_epoch::Server;

constexpr int kEpochsPerSecond = 5;

struct Set {
  std::vector<mqcodec_eph> eph;
  std::vector<mqcodec_geph> geph;
  double base[3] = {0, 0, 0};
  int navsys = 0;
  std::vector<RawEpoch> rover;
  std::vector<RawEpoch> base_epochs;
  std::vector<int> base_of;  // index into base_epochs per rover epoch, -1 for none
  bool ok = false;
};

const Set &set_3034() {
  static const Set s = [] {
    Set x;
    cssr_pairs::Set d = cssr_pairs::load();
    x.ok = !d.rover.empty() && d.rover.size() == d.base.size();
    x.eph = d.nav.ephs;
    x.geph = d.nav.gephs;
    for (int i = 0; i < 3; ++i) x.base[i] = cssr_pairs::kBase[i];
    x.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
    x.rover = d.rover;
    x.base_epochs = d.base;
    for (size_t k = 0; k < x.rover.size(); ++k) x.base_of.push_back(static_cast<int>(k));
    return x;
  }();
  return s;
}

const Set &set_m8p() {
  static const Set s = [] {
    Set x;
    const rtcm3_test::ClockGuard clock{2018, 10, 4};
    real_pairs::Run run = real_pairs::load();
    if (!run.ok) return x;
    x.ok = !run.rovers.empty();
    x.eph = run.eph;
    for (int i = 0; i < 3; ++i) x.base[i] = run.base[i];
    x.navsys = NVX_SYS_GPS;
    x.rover = run.rovers;
    for (RawEpoch &r : x.rover) {
      RawEpoch *b = run.base_of(r);
      x.base_of.push_back(b ? static_cast<int>(x.base_epochs.size()) : -1);
      if (b) x.base_epochs.push_back(*b);
    }
    return x;
  }();
  return s;
}

// The rover cut to its first `nsat` satellites of the run's systems and to `nfreq` signals.
Set cut(const Set &in, size_t nsat, int nfreq) {
  Set s = in;
  for (RawEpoch &r : s.rover) {
    RawEpoch out;
    out.time = r.time;
    for (size_t i = 0; i < r.sats.size() && out.sats.size() < nsat; ++i) {
      const int sys = r.sats[i].sys;
      if (sys != 1 && sys != 4 && sys != 5) continue;
      gnss_obs_per_sat head = r.sats[i];
      std::vector<gnss_obs_per_sig> sig = r.sigs[i];
      int kept = 0;
      for (size_t j = 0; j < sig.size(); ++j) {
        if (sig[j].code == 0) continue;
        if (kept == nfreq) {
          sig[j] = gnss_obs_per_sig{};
          head.sig_mask = static_cast<uint16_t>(head.sig_mask & ~(1u << j));
        } else {
          ++kept;
        }
      }
      out.add(head, sig.data(), static_cast<int>(sig.size()));
    }
    r = out;
  }
  return s;
}

double mean_sats(const Set &s) {
  double n = 0;
  for (const RawEpoch &r : s.rover) n += static_cast<double>(r.sats.size()) / static_cast<double>(s.rover.size());
  return n;
}

class Replay {
 public:
  explicit Replay(Set &s) : s_(s), server_(std::make_unique<Server>(s.eph, s.geph, s.base, s.navsys)) {}
  bool ok() const { return server_->ok(); }
  bool done() const { return k_ >= s_.rover.size(); }
  // One rover epoch (thread CPU ns of the GNSS thread's work).
  int64_t epoch() {
    RawEpoch &r = s_.rover[k_];
    nvxlib_gnss_obs e = r.view();
    const int b = s_.base_of[k_];
    server_->before(b < 0 ? nullptr : &s_.base_epochs[static_cast<size_t>(b)], e);
    ++k_;
    const int64_t c0 = svr::thread_cpu_ns();
    server_->epoch(&e);
    return svr::thread_cpu_ns() - c0;
  }
  // One filter pass (thread CPU ns).
  int64_t pass() {
    const int64_t c0 = svr::thread_cpu_ns();
    benchmark::DoNotOptimize(server_->filters());
    return svr::thread_cpu_ns() - c0;
  }
  size_t index() const { return k_; }

 private:
  Set &s_;
  std::unique_ptr<Server> server_;
  size_t k_ = 0;
};

void run(benchmark::State &state, Set s) {
  if (!s.ok) {
    state.SkipWithError("data absent");
    return;
  }
  QuietStdout quiet;
  // Heap and table requests over one replay of the whole set.
  double peak = 0, fast_per_s = 0, general_per_s = 0;
  {
    HeapCount count;
    long fast0 = 0, general0 = 0;
    int seconds = 0;
    {
      Replay r(s);
      if (!r.ok()) {
        state.SkipWithError("server not made");
        return;
      }
      while (!r.done()) {
        for (int i = 0; i < kEpochsPerSecond && !r.done(); ++i) r.epoch();
        r.pass();
        if (r.index() <= 60 * kEpochsPerSecond) {  // the first minute: the fix work is made then
          fast0 = count.requests(1), general0 = count.requests(0);
        } else {
          ++seconds;
        }
      }
      fast_per_s = seconds ? static_cast<double>(count.requests(1) - fast0) / seconds : 0;
      general_per_s = seconds ? static_cast<double>(count.requests(0) - general0) / seconds : 0;
    }
    peak = count.peak_mb();
  }
  auto r = std::make_unique<Replay>(s);
  int64_t epoch_ns = 0, pass_ns = 0, epochs = 0, passes = 0;
  for (auto _ : state) {
    if (r->index() + kEpochsPerSecond > s.rover.size()) r = std::make_unique<Replay>(s);
    int64_t t = 0;
    for (int i = 0; i < kEpochsPerSecond; ++i) {
      const int64_t e = r->epoch();
      t += e, epoch_ns += e, ++epochs;
    }
    const int64_t p = r->pass();
    t += p, pass_ns += p, ++passes;
    state.SetIterationTime(static_cast<double>(t) * 1e-9);
  }
  state.counters["epoch_us"] = epochs ? static_cast<double>(epoch_ns) * 1e-3 / static_cast<double>(epochs) : 0;
  state.counters["pass_us"] = passes ? static_cast<double>(pass_ns) * 1e-3 / static_cast<double>(passes) : 0;
  state.counters["heap_peak_MB"] = peak;
  state.counters["fast_req_per_s"] = fast_per_s;
  state.counters["general_req_per_s"] = general_per_s;
  char label[64];
  snprintf(label, sizeof label, "%.1f rover satellites", mean_sats(s));
  state.SetLabel(label);
}

// Arg 0: the 5.4 km set; 1: the M8P run 1.
void BM_DataSecond(benchmark::State &state) { run(state, state.range(0) == 0 ? set_3034() : set_m8p()); }
BENCHMARK(BM_DataSecond)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Args: rover satellites, frequencies.
void BM_DataSecondSats(benchmark::State &state) {
  run(state, cut(set_3034(), static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1))));
}
BENCHMARK(BM_DataSecondSats)
    ->ArgsProduct({{8, 12, 16, 20, 30}, {1, 2}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
