// A running RTK server for tests: private FIFOs in a temporary folder, RunRTK on its own thread,
// writers on the three input pipes and a reader on the result pipe that splits the header line
// from the result frames. A scripted controller stands in for the engine's where a test needs
// to choose the solution of each epoch.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/records/rtktc_opt.h"
#include "base/records/solution.h"
#include "server/rtksvr/rtksvr.h"
#include "server/rtksvr/rtksvr_internal.hpp"

namespace rtksvr_test {

namespace rs = orbilink::rtksvr;

inline double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// ---- scripted controller ----------------------------------------------------------------------

struct Script {
  std::mutex m;
  nvxlib_rtktc_opt opt{};
  std::vector<int> selectors;  // setopt calls after create
  rtk_create_opt counts{};
  int creates = 0, releases = 0, rovers = 0, refs = 0, filters = 0, input_sols = 0, vrs = 0;
  std::vector<std::pair<int64_t, int>> ref_epochs;  // (whole seconds, satellites) of each base epoch
  // Solution of the next rover epochs: GGA quality and satellites; the time is the epoch's.
  int quality = 0, ns = 0;
  double xyz[3] = {-3959400.0, 3385700.0, 3667500.0};
  std::vector<std::pair<int, int>> used;  // (system index, PRN) listed with state 3
  solinfo sol{};
  bool made = false;
  char token = 0;
};

inline Script &script() {
  static Script s;
  return s;
}

inline nvxlib_rtktc *fake_create(const rtk_create_opt *c, nvxlib_orbit_processor *o) {
  Script &s = script();
  std::lock_guard<std::mutex> g(s.m);
  if (c == nullptr || o == nullptr) return nullptr;
  s.counts = *c;
  ++s.creates;
  if (!s.made) s.made = nvxlib_malloc_solinfo(&s.sol, 64) == 0;
  return reinterpret_cast<nvxlib_rtktc *>(&s.token);
}
inline int fake_release(nvxlib_rtktc *) {
  std::lock_guard<std::mutex> g(script().m);
  ++script().releases;
  return 0;
}
inline void fake_setopt(nvxlib_rtktc *, const nvxlib_rtktc_opt *o, int sel) {
  Script &s = script();
  std::lock_guard<std::mutex> g(s.m);
  nvxlib_copy_rtktc_opt_ctrl(o, &s.opt, sel);
  s.selectors.push_back(sel);
}
inline int fake_getopt(nvxlib_rtktc *, nvxlib_rtktc_opt *d) {
  std::lock_guard<std::mutex> g(script().m);
  *d = script().opt;
  return 0;
}
inline int fake_rov(nvxlib_rtktc *, const nvxlib_gnss_obs *ep) {
  Script &s = script();
  std::lock_guard<std::mutex> g(s.m);
  ++s.rovers;
  s.sol.soltime->time = nvxlib_time{ep->time.time, ep->time.sec};
  s.sol.solstatus->quality = static_cast<uint8_t>(s.quality);
  s.sol.solstatus->ns = static_cast<uint8_t>(s.ns);
  memcpy(s.sol.solpos->xyz, s.xyz, sizeof s.xyz);
  solinfo_satlist *l = s.sol.solstatus->sats;
  l->nsat = static_cast<uint16_t>(s.used.size());
  for (size_t i = 0; i < s.used.size() && i < l->capacity; ++i) {
    l->data[i] = solinfo_sat{};
    l->data[i].sys = static_cast<uint8_t>(s.used[i].first);
    l->data[i].prn = static_cast<uint8_t>(s.used[i].second);
    l->data[i].satuse = 3;
  }
  return 0;
}
inline int fake_ref(nvxlib_rtktc *, const nvxlib_gnss_obs *epoch, const mqcodec_sta *) {
  std::lock_guard<std::mutex> g(script().m);
  ++script().refs;
  if (epoch != nullptr) script().ref_epochs.emplace_back(epoch->time.time, epoch->nsat);
  return 0;
}
inline int fake_zero(nvxlib_rtktc *) { return 0; }
inline int fake_filter(nvxlib_rtktc *, int) {
  std::lock_guard<std::mutex> g(script().m);
  ++script().filters;
  return 1;
}
inline solinfo *fake_getsol(nvxlib_rtktc *) { return script().made ? &script().sol : nullptr; }
inline int fake_input_sol(nvxlib_rtktc *, const solinfo *) {
  std::lock_guard<std::mutex> g(script().m);
  ++script().input_sols;
  return 0;
}
inline int fake_plot(nvxlib_rtktc *, int) { return -1; }
inline int fake_navsol(nvxlib_rtktc *, navsol *) { return -1; }
inline nvxlib_ekf_state *fake_ekf(nvxlib_rtktc *) { return nullptr; }
inline int fake_vrs(nvxlib_rtktc *, const mqcodec_vrs_integrity *) {
  std::lock_guard<std::mutex> g(script().m);
  ++script().vrs;
  return 0;
}

inline const nvxlib_rtktc_ifx *fake_ifx() {
  static const nvxlib_rtktc_ifx t = [] {
    nvxlib_rtktc_ifx f{};
    f.create = fake_create;
    f.release = fake_release;
    f.setopt = fake_setopt;
    f.getopt = fake_getopt;
    f.addobs_rov = fake_rov;
    f.addobs_ref = fake_ref;
    f.start = fake_zero;
    f.spprtd = fake_zero;
    f.filter = fake_filter;
    f.fast = fake_zero;
    f.getsol = fake_getsol;
    f.input_sol = fake_input_sol;
    f.outplot_file = fake_plot;
    f.getnavsol = fake_navsol;
    f.output_ekfstate_filter = fake_ekf;
    f.addvrs_integrity = fake_vrs;
    return f;
  }();
  return &t;
}

inline void set_script(int quality, int ns) {
  std::lock_guard<std::mutex> g(script().m);
  script().quality = quality;
  script().ns = ns;
}

// ---- pipes and the server ----------------------------------------------------------------------

inline std::string make_temp_dir() {
  char tmpl[] = "/tmp/orbilink_rtksvr_XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

struct Server {
  std::string dir, rover, base, imu, result;
  int fd_rover = -1, fd_base = -1, fd_imu = -1, fd_result = -1;
  std::thread runner;
  std::atomic<int> run_result{1};
  std::atomic<bool> returned{false};
  std::vector<uint8_t> got;  // bytes read from the result pipe

  explicit Server(bool make_fifos = true) {
    dir = make_temp_dir();
    rover = dir + "/rover", base = dir + "/base", imu = dir + "/imu", result = dir + "/result";
    if (make_fifos)
      for (const std::string *p : {&rover, &base, &imu, &result}) mkfifo(p->c_str(), 0600);
    nvxlib_setfifo(rover.c_str(), base.c_str(), imu.c_str(), result.c_str());
  }
  ~Server() {
    stop();
    for (int fd : {fd_rover, fd_base, fd_imu, fd_result})
      if (fd >= 0) close(fd);
    for (const std::string *p : {&rover, &base, &imu, &result}) unlink(p->c_str());
    rmdir(dir.c_str());
    rs::set_rtktc_ifx_for_tests(nullptr);
  }
  // Starts RunRTK on its own thread and waits until the server runs; false when RunRTK returned
  // (run_result then holds its result).
  bool start(double wait_s = 5.0) {
    fd_result = open(result.c_str(), O_RDONLY | O_NONBLOCK);
    runner = std::thread([this] {
      run_result = nvxlib_RunRTKSVR();
      returned = true;
    });
    const double t0 = now_s();
    while (now_s() - t0 < wait_s) {
      if (returned) return false;
      if (rs::current_context_for_tests() != nullptr) {
        fd_rover = open(rover.c_str(), O_RDWR | O_NONBLOCK);
        fd_base = open(base.c_str(), O_RDWR | O_NONBLOCK);
        fd_imu = open(imu.c_str(), O_RDWR | O_NONBLOCK);
        return true;
      }
      usleep(2000);
    }
    return false;
  }
  int stop() {
    int rc = 1;
    if (runner.joinable()) {
      rc = nvxlib_EndRTKSVR();
      runner.join();
    }
    return rc;
  }
  // Reads what the result pipe holds now (the header line stays in `got`).
  void drain() {
    if (fd_result < 0) return;
    uint8_t b[65536];
    for (;;) {
      const ssize_t n = read(fd_result, b, sizeof b);
      if (n <= 0) break;
      got.insert(got.end(), b, b + n);
    }
  }
  // Reads until `frames` result frames have arrived after the header or the time runs out.
  size_t wait_frames(size_t frames, double wait_s = 5.0) {
    const double t0 = now_s();
    for (;;) {
      drain();
      if (frame_count() >= frames || now_s() - t0 > wait_s) return frame_count();
      usleep(5000);
    }
  }
  size_t header_len() const {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] == '\n') return i + 1;
    return 0;
  }
  size_t frame_count() const { return (got.size() - header_len()) / 131; }
  // Decodes every frame after the header through the server's result decoder.
  std::vector<ResultRecord> records() const {
    std::vector<ResultRecord> out;
    const size_t h = header_len();
    for (size_t at = h; at + 131 <= got.size(); at += 131) {
      ResultRecord r[5];
      const int n = nvxlib_decodekyvosol(&got[at], 131, r);
      for (int i = 0; i < n; ++i) out.push_back(r[i]);
    }
    return out;
  }
  // Writes all bytes, waiting up to `patience` seconds while the pipe is full.
  static inline double patience = 10.0;
  static bool put(int fd, const std::vector<uint8_t> &bytes) {
    size_t off = 0;
    const double t0 = now_s();
    while (off < bytes.size() && now_s() - t0 < patience) {
      const ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
      if (n > 0) off += static_cast<size_t>(n);
      else usleep(1000);
    }
    return off == bytes.size();
  }
};

}  // namespace rtksvr_test
