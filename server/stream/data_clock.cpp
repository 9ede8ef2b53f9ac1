#include "server/stream/data_clock.hpp"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>

#include "base/platform/logger.h"
#include "codec/common/time.h"

namespace orbilink::stream_dev {
namespace {

constexpr char kVariable[] = "ORBILINK_REPLAY_CLOCK";
constexpr double kGpsEpochUnix = 315964800.0;  // 1980-01-06 00:00:00 in seconds since 1970

// Written by strinitcom and strfreecom (before and after the server's threads run) and read by
// every thread: each value is atomic, the flag published last.
std::atomic<bool> g_active{false};
std::atomic<double> g_start{0.0};    // GPS seconds since 1980-01-06 at the anchor
std::atomic<double> g_rate{1.0};
std::atomic<int64_t> g_anchor_ns{0};  // host monotonic time of the anchor

int64_t monotonic_ns() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Parses "<GPS start s>,<rate k>" with nothing else around the two numbers.
bool parse(const char *text, double *start, double *rate) {
  if (text == nullptr || *text == '\0') return false;
  char *end = nullptr;
  errno = 0;
  const double s = strtod(text, &end);
  if (errno != 0 || end == text || *end != ',') return false;
  const char *r_text = end + 1;
  const double r = strtod(r_text, &end);
  if (errno != 0 || end == r_text || *end != '\0') return false;
  if (!isfinite(s) || !isfinite(r) || s < 0.0 || s > 1e10 || r <= 0.0 || r > 1e6) return false;
  *start = s;
  *rate = r;
  return true;
}

// Host seconds since the anchor.
double elapsed_s() { return static_cast<double>(monotonic_ns() - g_anchor_ns.load()) * 1e-9; }

}  // namespace

void data_clock_anchor() {
  const char *text = getenv(kVariable);
  g_active.store(false);
  if (text == nullptr) return;
  double start = 0.0, rate = 1.0;
  if (!parse(text, &start, &rate)) {
    nvxlib_log_printf(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_WARN, "strinitcom: %s=\"%.64s\" ignored (expected <GPS start s>,<rate k>), system clock in use\n", kVariable, text);
    return;
  }
  g_start.store(start);
  g_rate.store(rate);
  g_anchor_ns.store(monotonic_ns());
  g_active.store(true);
  nvxlib_log_printf(NVXLIB_LOG_CH_SPARE, NVXLIB_LOG_INFO, "strinitcom: data clock from GPS %.3f s at rate %g\n", start, rate);
}

void data_clock_release() { g_active.store(false); }

bool data_clock_active(double *start, double *rate) {
  if (!g_active.load()) return false;
  if (start != nullptr) *start = g_start.load();
  if (rate != nullptr) *rate = g_rate.load();
  return true;
}

uint64_t clock_ticks_ms() {
  const int64_t now = monotonic_ns();
  if (!g_active.load()) return static_cast<uint64_t>(now / 1000000);
  // Continuous with the host's ticks at the anchor, then k times faster.
  const int64_t anchor = g_anchor_ns.load();
  const double ms = static_cast<double>(anchor) * 1e-6 + g_rate.load() * static_cast<double>(now - anchor) * 1e-6;
  return static_cast<uint64_t>(floor(ms));
}

bool clock_utc_now(int64_t *sec, double *frac) {
  if (g_active.load()) {
    const double gps = g_start.load() + g_rate.load() * elapsed_s();
    const double whole = floor(gps);
    const mqcodec_time t = {static_cast<int64_t>(kGpsEpochUnix + whole), gps - whole};
    const mqcodec_time utc = mqcodec_gpst2utc(t, 0);
    *sec = utc.time;
    *frac = utc.sec;
    return true;
  }
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return false;
  *sec = ts.tv_sec;
  *frac = static_cast<double>(ts.tv_nsec / 1000) * 1e-6;
  return true;
}

void clock_sleep_ms(int ms) {
  if (ms < 1) return;
  double host_ns = ms * 1e6;
  if (g_active.load()) host_ns /= g_rate.load();
  const int64_t ns = static_cast<int64_t>(host_ns);
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace orbilink::stream_dev
