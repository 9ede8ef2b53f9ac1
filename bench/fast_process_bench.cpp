// The fast processor's epoch and its final step:
//  - BM_FastProcessEpoch: the controller's fast step (the fast processor's epoch: double
//    differences, datum steps, fast result with the TDF update and the grade, final step
//    without stored references) on the bundled 5.4 km set (GPS, Galileo, QZSS on two
//    frequencies), the filters every 5th epoch untimed; p50 and p99 over the timed epochs.
//  - BM_FinalStepPerReference/n: the final step alone with n stored references carried to
//    the epoch (20 satellites on two frequencies, synthetic sets).
#include <benchmark/benchmark.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/records/strategy.h"
#include "control/final_result/final_result.h"
#include "tests/control/rtktc/rtktc_replay.h"
#include "tests/fast/tdf/tdf_synth.h"
#include "tests/rtk/differencing/diff_replay.h"

namespace {

using replay_inputs::RawEpoch;

struct Data {
  rinex_test::Result nav;
  std::vector<RawEpoch> rover, base;
};

const Data &data() {
  static const Data d = [] {
    Data x;
    const std::string dir = std::string(ORBILINK_TEST_DATA_DIR) + "/cssrlib/";
    x.nav = rinex_test::decode_path(dir + "SEPT2650.21P");
    x.rover = rtkdiff_replay::rinex_epochs(rinex_test::decode_path(dir + "SEPT265G.21O"));
    x.base = rtkdiff_replay::rinex_epochs(rinex_test::decode_path(dir + "3034265G.21O"));
    return x;
  }();
  return d;
}

constexpr double kBase[3] = {-3959400.631, 3385704.533, 3667523.111};

double quantile(std::vector<double> a, double q) {
  if (a.empty()) return NAN;
  std::sort(a.begin(), a.end());
  return a[static_cast<size_t>(q * (a.size() - 1))];
}

void BM_FastProcessEpoch(benchmark::State &state) {
  Data d = data();
  if (d.rover.size() != d.base.size() || d.rover.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  const nvxlib_rtktc_ifx *ifx = nvxlib_get_rtktc_ifx();
  rtktc_replay::Options o;
  o.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
  o.filter_every = 1 << 30;
  auto fresh = [&] { return std::make_unique<rtktc_replay::Run>(d.nav.ephs, kBase, o, d.nav.gephs); };
  auto run = fresh();
  size_t k = 0;
  std::vector<double> us;
  for (auto _ : state) {
    if (k == d.rover.size()) {
      run = fresh();
      k = 0;
    }
    nvxlib_rtktc *c = run->controller();
    nvxlib_gnss_obs b = d.base[k].view(), e = d.rover[k].view();
    ifx->addobs_ref(c, &b, nullptr);
    ifx->addobs_rov(c, &e);
    ifx->start(c);
    ifx->spprtd(c);
    nvxlib_rtktc_opt opt;
    ifx->getopt(c, &opt);
    ifx->setopt(c, &opt, 11);
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(ifx->fast(c));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    // The first 40 epochs (before a datum is carried) are not in the figures.
    if (k >= 40) us.push_back(s * 1e6);
    if (k % 5 == 0) {
      ifx->filter(c, 0);
      ifx->filter(c, 1);
    }
    ++k;
  }
  state.counters["p50_us"] = quantile(us, 0.5);
  state.counters["p99_us"] = quantile(us, 0.99);
}
BENCHMARK(BM_FastProcessEpoch)->UseManualTime()->Iterations(3600)->Unit(benchmark::kMicrosecond);

// The final step with n stored references (each carried by one epoch-differenced adjustment).
void BM_FinalStepPerReference(benchmark::State &state) {
  const int n = static_cast<int>(state.range(0));
  const double move[3] = {0.8, -1.3, 0.4};
  tdf_synth::Pair p(move, 1.0, 3, 0.0005);
  ChangeVKTGnssUltimateStrategyByFamode(0, 0, 0);
  auto holder = std::make_unique<RTKFast>();
  RTKFast &f = *holder;
  InitRTKFast(&f, 1, 3);
  f.opt.mode = 2;
  f.obs_interval = 1.0;
  const Ssatlist keep = f.ssatlist;
  f.ssatlist = p.status.l;
  sol &s = f.psr.sol;
  s.time = p.cur->time;
  s.stat = 1;
  for (int a = 0; a < 3; ++a) s.posvel[a] = tdf_synth::sky().rr0[a] + move[a];
  const float cov[6] = {1e-4f, 1e-4f, 4e-4f, 0, 0, 0};
  auto cur = std::make_unique<ddobs>();
  for (int i = 0; i < n; ++i) {
    solinpt &e = f.solin[1 + i];
    *e.ddobs = *p.datum;
    e.time = p.datum->time;
    e.stat = 1;
    memcpy(e.pos, tdf_synth::sky().rr0, sizeof e.pos);
    memcpy(e.poscov, cov, sizeof cov);
  }
  f.solin_n = n > 0 ? n + 1 : 0;
  for (auto _ : state) {
    *cur = *p.cur;
    memcpy(s.poscov, cov, sizeof cov);
    s.stat = 1;
    benchmark::DoNotOptimize(RobustFinResult2_UBMini(&f, cur.get(), nullptr, nullptr));
  }
  f.ssatlist = keep;
  EndRTKFast(&f);
}
BENCHMARK(BM_FinalStepPerReference)->Arg(0)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
