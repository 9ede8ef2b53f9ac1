// The RTK server's GNSS-thread work of one rover epoch, in process, on the bundled 5.4 km set:
// a server context around a fresh controller (the server's create counts, GPS, Galileo and
// QZSS), an INS processor (its default configuration), the rover decoder and the result
// encoder. The result frames go to /dev/null (or to a file), the solution-line stream is
// closed as on the server. What the other threads deliver (ephemerides, the base epoch) and the
// timer thread's pass over the two float filters are separate calls.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <vector>

#include "control/rtktc/rtktc_record.hpp"
#include "server/rtksvr/rtksvr_internal.hpp"
#include "tests/control/rtktc/rtktc_replay.h"
#include "tests/replay/sets.h"

namespace server_epoch {

namespace svr = orbilink::rtksvr;
using replay_inputs::RawEpoch;

inline mqcodec_object *kyvo_object(int index) {
  mqcodec_object_param p{};
  p.maxsat = 128;
  p.subtype = 'j';
  p.nstate = 1;
  mqcodec_object *o = mqcodec_get_rtcm_allocator()->new_(&p);
  if (o != nullptr) o->ops.setopt(o, MQCODEC_OPT_STREAM_INDEX, &index, nullptr, nullptr);
  return o;
}

class Server {
 public:
  explicit Server(const cssr_pairs::Set &d, const char *frames = "/dev/null")
      : Server(d.nav.ephs, d.nav.gephs, cssr_pairs::kBase, NVX_SYS_GPS | NVX_SYS_GAL | NVX_SYS_QZS, frames) {}
  // Any set: its ephemerides, the base station's position and the systems of the run.
  Server(const std::vector<mqcodec_eph> &eph, const std::vector<mqcodec_geph> &geph, const double *base_arp,
         int navsys, const char *frames = "/dev/null")
      : feed_(eph, geph) {
    orbit_ = spp_test::empty_processor();
    const rtk_create_opt counts = rtktc_replay::server_counts();
    ctx_.rtktc_ifx = nvxlib_get_rtktc_ifx();
    ctx_.ins_ifx = nvxlib_get_ins_ifx();
    ctx_.rtktc = ctx_.rtktc_ifx->create(&counts, orbit_);
    nvxlib_rtktc_opt opt{};
    ctx_.rtktc_ifx->getopt(ctx_.rtktc, &opt);
    opt.navsys = navsys;
    orbilink::use_orbit_polynomials(opt) = 0;  // no orbit thread fits polynomials here
    ctx_.rtktc_ifx->setopt(ctx_.rtktc, &opt, 0);
    mqcodec_sta sta{};
    for (int i = 0; i < 3; ++i) sta.arp[i] = base_arp[i];
    ctx_.rtktc_ifx->addobs_ref(ctx_.rtktc, nullptr, &sta);
    ctx_.ins = ctx_.ins_ifx->create();
    ctx_.svr = &core_;
    svr::make_server_lock(&core_);
    pthread_mutex_init(&ctx_.outlock, nullptr);
    for (stream &s : core_.streams) strinit(&s);
    stropen(&core_.streams[4], STR_FILE, STR_MODE_W, frames);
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
    svr::release_server_lock(&core_);
    pthread_mutex_destroy(&ctx_.outlock);
  }
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // The fast processor's state of the controller.
  const RTKFast *fast() const { return nvxlib_fast_getfast(ctx_.rtktc->fastp); }
  bool ok() const { return ctx_.rtktc != nullptr && ctx_.ins != nullptr && rover_ != nullptr && ctx_.codec[4]; }
  // What reaches the controller from the other threads before a rover epoch.
  void before(RawEpoch &base, const nvxlib_gnss_obs &rover) { before(&base, rover); }
  // The same where a rover epoch may have no base epoch of its own (null).
  void before(RawEpoch *base, const nvxlib_gnss_obs &rover) {
    feed_.deliver(orbit_, nvxlib_time{rover.time.time, rover.time.sec});
    if (base == nullptr) return;
    nvxlib_gnss_obs b = base->view();
    ctx_.rtktc_ifx->addobs_ref(ctx_.rtktc, &b, nullptr);
  }
  // The GNSS thread's work of one rover epoch.
  void epoch(nvxlib_gnss_obs *rover) { svr::nvxlib_mqcodec_decode_cb(&ctx_, 0, MQCODEC_KIND_OBS, rover, rover_); }
  // The engines the callback drives, for a host that also feeds the INS its IMU samples.
  nvxlib_rtktc *controller() { return ctx_.rtktc; }
  void *ins() { return ctx_.ins; }
  // The controller's final solution of the last rover epoch.
  const solinfo *solution() { return ctx_.rtktc_ifx->getsol(ctx_.rtktc); }
  // The timer thread's pass of a data second; the filters' return values summed.
  int filters() {
    int r = 0;
    for (int i = 0; i < 2; ++i) r += ctx_.rtktc_ifx->filter(ctx_.rtktc, i);
    return r;
  }

 private:
  spp_test::NavFeed feed_;
  nvxlib_orbit_processor *orbit_ = nullptr;
  svr::ServerCore core_{};
  svr::Context ctx_{};
  mqcodec_object *rover_ = nullptr;
};

// Keeps the server's per-epoch console line out of the caller's output.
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
  QuietStdout(const QuietStdout &) = delete;
  QuietStdout &operator=(const QuietStdout &) = delete;

 private:
  int saved_;
};

}  // namespace server_epoch
