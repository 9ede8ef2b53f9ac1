// One data second of the coupled road: five rover epochs through the GNSS thread's path (the
// server's decode callback: the controller's per-epoch sequence, the filter's EKF state and the
// navigation solution to the INS, the result record and frame), one pass of the two float
// filters with their fix step (the timer thread's work) and 100 IMU samples through the INS
// processor (intake and main step each), in time order; before the epoch on the whole second
// the INS state of its marked sample goes to the controller, as a coupled host hands it. The
// input is the simulated car drive of the coupled tests (tests/ins/coupled/road_drive.h: 13
// minutes, MEMS IMU at 100 Hz, GPS L1/L2 at 5 Hz for the rover and 1 Hz for the base, no outage),
// made once, untimed; the controller has the server's built-in options. The engines are made
// anew, untimed, when the drive is used up, and run untimed through its first 300 s: with 5 Hz
// solutions the INS aligns only in the U-turn, at 292 s (at 1 Hz in the first turn, at 114 s).
// Times are thread CPU times.
// Counters: epoch_us (one rover epoch), pass_us (one filter pass), imu_us (one IMU sample),
// ins_valid (seconds timed whose INS solution was valid, %), fixed (rover epochs timed with a
// fixed final solution, %).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/platform/logger.h"
#include "ins/coupled/road_drive.h"
#include "tests/server/rtksvr/server_epoch.h"

namespace {

using replay_inputs::RawEpoch;
namespace svr = orbilink::rtksvr;

constexpr int kEpochsPerSecond = 5, kSamplesPerSecond = 100, kWarmUp = 300;
constexpr int kSamplesPerEpoch = kSamplesPerSecond / kEpochsPerSecond;

struct Second {
  std::vector<ins_imud> imu;    // the samples of the second, the last one (on the whole second) marked
  std::vector<RawEpoch> rover;  // 0.2, 0.4, ... 1.0 s into the second
  RawEpoch base;                // on the whole second
};

struct Drive {
  rinex_test::Result nav;
  std::vector<Second> seconds;
};

Drive &drive() {
  static Drive d = [] {
    Drive x;
    x.nav = rinex_test::decode_path(cssr_pairs::path("SEPT2650.21P"));
    road_drive::Receivers rx(x.nav);
    ins_sim::Imu imu = road_drive::imu();
    const int n = static_cast<int>(road_drive::car().duration());
    long k = 1;
    for (int s = 0; s < n; ++s) {
      Second sec;
      for (int j = 1; j <= kSamplesPerSecond; ++j, ++k) {
        ins_imud u = road_drive::sensor_sample(imu, k);
        u.flags = j == kSamplesPerSecond ? 3 : 0;
        sec.imu.push_back(u);
      }
      for (int e = 1; e <= kEpochsPerSecond; ++e) {
        const nvxlib_time te = timeadd(road_drive::start(), s + e / static_cast<double>(kEpochsPerSecond));
        sec.rover.push_back(rx.rover.epoch(x.nav.ephs, rx.iono, te.time, te.sec));
      }
      const nvxlib_time tb = timeadd(road_drive::start(), s + 1);
      sec.base = rx.station.epoch(x.nav.ephs, rx.iono, tb.time, tb.sec);
      x.seconds.push_back(std::move(sec));
    }
    return x;
  }();
  return d;
}

// The server's engines with the drive's INS configuration, on one run through the drive.
class Coupled {
 public:
  explicit Coupled(Drive &d) : d_(d), server_(d.nav.ephs, {}, cssr_pairs::kBase, NVX_SYS_GPS) {
    nvxlib_rtktc_opt opt;
    svr::fill_options(&opt, 0);
    opt.navsys = NVX_SYS_GPS;
    orbilink::use_orbit_polynomials(opt) = 0;  // no orbit thread fits polynomials here
    nvxlib_get_rtktc_ifx()->setopt(server_.controller(), &opt, 0);
    inscfg c = road_drive::ins_config();
    c.navsol_gnss_freq = kEpochsPerSecond;
    ok_ = server_.ok() && iifx_->set_inscfg(server_.ins(), &c) == 0;
  }
  bool ok() const { return ok_; }
  bool done() const { return n_ >= d_.seconds.size(); }
  size_t index() const { return n_; }

  // The next second; the thread CPU times of its parts are added to the sums.
  void second(int64_t *epoch_ns, int64_t *pass_ns, int64_t *imu_ns, bool *valid, int *fixed) {
    Second &s = d_.seconds[n_++];
    void *ins = server_.ins();
    for (int e = 0; e < kEpochsPerSecond; ++e) {
      int64_t t0 = svr::thread_cpu_ns();
      for (int j = e * kSamplesPerEpoch; j < (e + 1) * kSamplesPerEpoch; ++j) {
        iifx_->add_imud(ins, &s.imu[j]);
        iifx_->process(ins, nullptr);
      }
      *imu_ns += svr::thread_cpu_ns() - t0;
      nvxlib_gnss_obs o = s.rover[e].view();
      const bool whole = e == kEpochsPerSecond - 1;
      server_.before(whole ? &s.base : nullptr, o);
      t0 = svr::thread_cpu_ns();
      if (whole) {
        nvxlib_ekf_state ask{};
        ask.time = {o.time.time, o.time.sec};
        if (const nvxlib_ekf_state *x = iifx_->get_ekfstate(ins, &ask))
          nvxlib_get_rtktc_ifx()->input_ekfstate(server_.controller(), x);
      }
      server_.epoch(&o);
      *epoch_ns += svr::thread_cpu_ns() - t0;
      const solinfo *sol = server_.solution();
      *fixed += sol && sol->solstatus && sol->solstatus->quality == 4;
    }
    const int64_t t0 = svr::thread_cpu_ns();
    benchmark::DoNotOptimize(server_.filters());
    *pass_ns += svr::thread_cpu_ns() - t0;
    inssol q;
    *valid = iifx_->get_inssol(ins, nullptr, nullptr, &q) == 0 && nvxlib_is_valid_inssol(q.ins_stat);
  }

 private:
  Drive &d_;
  server_epoch::Server server_;
  const nvxlib_ins_ifx *iifx_ = nvxlib_get_ins_ifx();
  bool ok_ = false;
  size_t n_ = 0;
};

std::unique_ptr<Coupled> warmed(Drive &d) {
  auto c = std::make_unique<Coupled>(d);
  int64_t a = 0, b = 0, e = 0;
  bool v = false;
  int f = 0;
  while (c->ok() && c->index() < kWarmUp) c->second(&a, &b, &e, &v, &f);
  return c;
}

void BM_CoupledSecond(benchmark::State &state) {
  Drive &d = drive();
  if (d.nav.ephs.empty()) {
    state.SkipWithError("navigation file absent");
    return;
  }
  server_epoch::QuietStdout quiet;
  nvxlib_log_set_level(NVXLIB_LOG_CH_INS, 0);
  auto c = warmed(d);
  if (!c->ok()) {
    state.SkipWithError("engines not made");
    return;
  }
  int64_t epoch_ns = 0, pass_ns = 0, imu_ns = 0, seconds = 0, valid = 0, fixed = 0;
  for (auto _ : state) {
    if (c->done()) c = warmed(d);
    int64_t e = 0, p = 0, i = 0;
    bool v = false;
    int f = 0;
    c->second(&e, &p, &i, &v, &f);
    epoch_ns += e, pass_ns += p, imu_ns += i, ++seconds, valid += v, fixed += f;
    state.SetIterationTime(static_cast<double>(e + p + i) * 1e-9);
  }
  const double n = seconds ? static_cast<double>(seconds) : 1.0;
  state.counters["epoch_us"] = static_cast<double>(epoch_ns) * 1e-3 / (n * kEpochsPerSecond);
  state.counters["pass_us"] = static_cast<double>(pass_ns) * 1e-3 / n;
  state.counters["imu_us"] = static_cast<double>(imu_ns) * 1e-3 / (n * kSamplesPerSecond);
  state.counters["ins_valid"] = 100.0 * static_cast<double>(valid) / n;
  state.counters["fixed"] = 100.0 * static_cast<double>(fixed) / (n * kEpochsPerSecond);
}
BENCHMARK(BM_CoupledSecond)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
