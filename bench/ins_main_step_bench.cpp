// Speed of the INS main step on a simulated car drive (100 Hz IMU with sensor errors, fixed
// solutions from the truth, the server's configuration with NHC and ZARU on) with an integrity
// monitor attached as a loosely coupled INS:
// - one pass per IMU sample (intake of the sample and, every 20 samples, of a solution, then the
//   main step) once aligned: mean and p99 in microseconds;
// - a whole 10-minute drive from creation (1 Hz solutions), in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/platform/logger.h"
#include "ins/integrity/integrity.h"
#include "ins/processor/ins_processor.h"
#include "tests/ins/ins_processor_fixture.h"

namespace {

struct Input {
  ins_imud imu;
  bool has_sol;
  navsol sol;
};

// Samples k0 .. k0 + n - 1 in sensor units, with a solution every `every` samples.
std::vector<Input> inputs(ins_sim::Imu &imu, const ins_sim::Motion &m, long k0, long n, long every) {
  std::vector<Input> v(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    const long k = k0 + i;
    Input &x = v[static_cast<size_t>(i)];
    ins_imud u = imu.sample(k);
    x.has_sol = k % every == 0;
    u.flags = x.has_sol ? 3 : 0;
    x.imu = ins_fix::to_sensor(u);
    if (x.has_sol) {
      x.sol = ins_sim::solution(m, k / 100.0, 0.02, 0.05);
      x.sol.ns = 25;
    }
  }
  return v;
}

struct Engine {
  nvxlib_ins_processor *p;
  integrity_monitor *im;
  Engine() {
    p = static_cast<nvxlib_ins_processor *>(nvxlib_get_ins_ifx()->create());
    im = nvxlib_get_im_ifx()->create();
    const inscfg c = ins_fix::drive_cfg();
    nvxlib_set_inscfg(p, &c);
    nvxlib_get_im_ifx()->set_inscfg(im, &c);
    nvxlib_ins_set_im(p, im, 0);
    nvxlib_log_set_level(NVXLIB_LOG_CH_INS, 0);
  }
  ~Engine() {
    nvxlib_get_ins_ifx()->release(p);
    nvxlib_get_im_ifx()->release(im);
  }
  void feed(const Input &x) {
    nvxlib_ins_add_imud(p, &x.imu);
    if (x.has_sol) nvxlib_ins_add_navsol(p, &x.sol);
    nvxlib_ins_process(p, nullptr);
  }
};

void BM_InsMainStepPass(benchmark::State &state) {
  const ins_sim::Motion m = ins_fix::bumpy_road();
  ins_sim::Imu imu(m, 100.0, ins_fix::drive_errors(), 7);
  Engine E;
  // Align on 1 Hz solutions, then time passes with a solution every 20 samples.
  long k = 0;
  for (; k < 30000 && !E.p->align->aligned; k += 100)
    for (const Input &x : inputs(imu, m, k, 100, 100)) E.feed(x);
  if (!E.p->align->aligned) {
    state.SkipWithError("not aligned");
    return;
  }
  const long n = 30000;
  const std::vector<Input> v = inputs(imu, m, k, n, 20);
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  size_t i = 0;
  for (auto _ : state) {
    if (i == v.size()) {
      state.SkipWithError("inputs used up");
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    E.feed(v[i++]);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (us.empty()) return;
  std::vector<double> s = us;
  std::sort(s.begin(), s.end());
  double mean = 0;
  for (double x : us) mean += x / us.size();
  state.counters["mean_us"] = mean;
  state.counters["p99_us"] = s[static_cast<size_t>(0.99 * (s.size() - 1))];
  state.counters["ins_stat"] = E.p->monitor->ins_stat;
}
BENCHMARK(BM_InsMainStepPass)->Iterations(20000)->Unit(benchmark::kMicrosecond);

void BM_InsDrive10Minutes(benchmark::State &state) {
  const ins_sim::Motion m = ins_fix::bumpy_road();
  ins_sim::Imu imu(m, 100.0, ins_fix::drive_errors(), 7);
  const std::vector<Input> v = inputs(imu, m, 0, 60000, 100);
  int aligned = 0;
  for (auto _ : state) {
    Engine E;
    for (const Input &x : v) E.feed(x);
    aligned = E.p->align->aligned;
  }
  state.counters["aligned"] = aligned;
}
BENCHMARK(BM_InsDrive10Minutes)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
