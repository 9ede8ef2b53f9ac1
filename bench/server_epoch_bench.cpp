// The RTK server's GNSS-thread work of one rover epoch, in process: the decode callback with a
// rover epoch (the controller's per-epoch sequence, the INS input, the result record and its
// frame), on the bundled 5.4 km set with GPS, Galileo and QZSS (about 20 dual-frequency rover
// satellites). The base epoch, the ephemerides and the two float filters of each data second
// (the timer thread's pass; the set is 1 Hz) run outside the timing, as on the server's other
// threads. The controller is made anew, outside the timing, when the 360 epochs are used up.
// Counters: the 99th percentile and the largest thread CPU time of one epoch (us).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "control/rtktc/rtktc_record.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"
#include "tests/control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace {

namespace svr = orbilink::rtksvr;
using replay_inputs::RawEpoch;

using Data = cssr_pairs::Set;

// The set, read once; each run works on its own copy.
const Data &data() {
  static const Data d = cssr_pairs::load();
  return d;
}

mqcodec_object *kyvo_object(int index) {
  mqcodec_object_param p{};
  p.maxsat = 128;
  p.subtype = 'j';
  p.nstate = 1;
  mqcodec_object *o = mqcodec_get_rtcm_allocator()->new_(&p);
  if (o != nullptr) o->ops.setopt(o, MQCODEC_OPT_STREAM_INDEX, &index, nullptr, nullptr);
  return o;
}

// A server context around a fresh controller (the server's create counts, the set's systems),
// an INS processor (its default configuration), the rover decoder and the result encoder; the result frames go to
// /dev/null, the solution-line stream is closed as on the server.
class Server {
 public:
  explicit Server(const Data &d) : feed_(d.nav.ephs, d.nav.gephs) {
    orbit_ = spp_test::empty_processor();
    const rtk_create_opt counts = rtktc_replay::server_counts();
    ctx_.rtktc_ifx = nvxlib_get_rtktc_ifx();
    ctx_.ins_ifx = nvxlib_get_ins_ifx();
    ctx_.rtktc = ctx_.rtktc_ifx->create(&counts, orbit_);
    nvxlib_rtktc_opt opt{};
    ctx_.rtktc_ifx->getopt(ctx_.rtktc, &opt);
    opt.navsys = NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS;
    orbilink::use_orbit_polynomials(opt) = 0;  // no orbit thread fits polynomials here
    ctx_.rtktc_ifx->setopt(ctx_.rtktc, &opt, 0);
    mqcodec_sta sta{};
    for (int i = 0; i < 3; ++i) sta.arp[i] = cssr_pairs::kBase[i];
    ctx_.rtktc_ifx->addobs_ref(ctx_.rtktc, nullptr, &sta);
    ctx_.ins = ctx_.ins_ifx->create();
    ctx_.svr = &core_;
    pthread_mutex_init(&core_.lock, nullptr);
    pthread_mutex_init(&ctx_.outlock, nullptr);
    for (stream &s : core_.streams) strinit(&s);
    stropen(&core_.streams[4], STR_FILE, STR_MODE_W, "/dev/null");
    rover_ = kyvo_object(0);
    ctx_.codec[4] = kyvo_object(4);
    ctx_.epochRate = 5;
    new (&ctx_.handshake) std::atomic<int>(svr::kIdle);
    svr::g_eph_seen.store(1);
  }
  ~Server() {
    strclose(&core_.streams[4]);
    for (mqcodec_object *o : {rover_, ctx_.codec[4]})
      if (o != nullptr) mqcodec_get_rtcm_allocator()->free(o);
    ctx_.ins_ifx->release(ctx_.ins);
    ctx_.rtktc_ifx->release(ctx_.rtktc);
    nvxlib_release_orbit_processor(orbit_);
    pthread_mutex_destroy(&core_.lock);
    pthread_mutex_destroy(&ctx_.outlock);
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  bool ok() const { return ctx_.rtktc != nullptr && ctx_.ins != nullptr && rover_ != nullptr && ctx_.codec[4]; }
  // What reaches the controller from the other threads before a rover epoch.
  void before(RawEpoch &base, const nvxlib_gnss_obs &rover) {
    feed_.deliver(orbit_, nvxlib_time{rover.time.time, rover.time.sec});
    nvxlib_gnss_obs b = base.view();
    ctx_.rtktc_ifx->addobs_ref(ctx_.rtktc, &b, nullptr);
  }
  // The GNSS thread's work of one rover epoch.
  void epoch(nvxlib_gnss_obs *rover) { svr::decode_cb(&ctx_, 0, MQCODEC_KIND_OBS, rover, rover_); }
  // The timer thread's pass of a data second.
  void filters() {
    for (int i = 0; i < 2; ++i) benchmark::DoNotOptimize(ctx_.rtktc_ifx->filter(ctx_.rtktc, i));
  }

 private:
  spp_test::NavFeed feed_;
  nvxlib_orbit_processor *orbit_ = nullptr;
  svr::ServerCore core_{};
  svr::Context ctx_{};
  mqcodec_object *rover_ = nullptr;
};

// Keeps the server's per-epoch console line out of the benchmark's output.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(1)) {
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1), close(null);
  }
  ~QuietStdout() {
    fflush(stdout);
    if (saved_ >= 0) dup2(saved_, 1), close(saved_);
  }

 private:
  int saved_;
};

void BM_ServerRoverEpoch(benchmark::State &state) {
  Data d = data();
  if (d.rover.size() != d.base.size() || d.rover.empty()) {
    state.SkipWithError("data absent");
    return;
  }
  std::unique_ptr<Server> s;
  size_t k = d.rover.size();
  int64_t epochs = 0;
  std::vector<double> cpu_us;  // thread CPU of each epoch
  cpu_us.reserve(static_cast<size_t>(state.max_iterations));
  {
    QuietStdout quiet;
    for (auto _ : state) {
      state.PauseTiming();
      if (k == d.rover.size()) {
        s.reset();
        s = std::make_unique<Server>(d);
        k = 0;
      }
      nvxlib_gnss_obs e = d.rover[k].view();
      s->before(d.base[k], e);
      state.ResumeTiming();
      if (!s->ok()) break;
      const int64_t c0 = svr::thread_cpu_ns();
      s->epoch(&e);
      const int64_t c1 = svr::thread_cpu_ns();
      state.PauseTiming();
      cpu_us.push_back(static_cast<double>(c1 - c0) * 1e-3);
      s->filters();
      ++k, ++epochs;
      state.ResumeTiming();
    }
    s.reset();
  }
  if (epochs == 0) {
    state.SkipWithError("no epoch ran");
    return;
  }
  std::sort(cpu_us.begin(), cpu_us.end());
  const size_t n = cpu_us.size();
  state.counters["cpu_p99_us"] = cpu_us[std::min(n - 1, static_cast<size_t>(std::ceil(0.99 * n)) - 1)];
  state.counters["cpu_max_us"] = cpu_us.back();
  char label[64];
  double sats = 0;
  for (const RawEpoch &r : d.rover) sats += static_cast<double>(r.sats.size()) / static_cast<double>(d.rover.size());
  snprintf(label, sizeof label, "%.1f rover satellites", sats);
  state.SetLabel(label);
}
BENCHMARK(BM_ServerRoverEpoch)->Iterations(360)->Repetitions(3)->Unit(benchmark::kMicrosecond);

}  // namespace
