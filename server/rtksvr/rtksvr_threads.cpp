// The server's four workers: IMU lines (50 ms), rover and base bytes through their codec objects
// with the keep-alive result (100 ms), the float filters and fixes (1 s), and orbit fits for the
// satellites of the latest published epoch (1 s). Every tick, sleep and clock reading comes from
// the stream layer, so a replay's data clock paces the workers by data time.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "codec/common/time.h"
#include "server/rtksvr/rtksvr_internal.hpp"
#include "server/stream/data_clock.hpp"

namespace orbilink::rtksvr {

namespace {

// A condition variable whose timed waits run on the monotonic clock.
bool make_monotonic_cond(pthread_cond_t *c) {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  const bool made = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(c, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return made;
}

// The monotonic time ns from now.
timespec monotonic_after(int64_t ns) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  const int64_t end = t.tv_nsec + ns % 1000000000;
  t.tv_sec += static_cast<time_t>(ns / 1000000000 + end / 1000000000);
  t.tv_nsec = static_cast<long>(end % 1000000000);
  return t;
}

bool running(const Context *ctx, int own) {
  return ctx->svr->run[0].load(std::memory_order_acquire) != 0 &&
         ctx->svr->run[own].load(std::memory_order_acquire) != 0;
}

// Sleeps what is left of the period (at most `cap` ms) with `sleep`, while `go` holds.
template <class Sleep, class Go>
void rest_of_period(uint32_t tick, int period, int cap, Sleep sleep, Go go) {
  int total = period - static_cast<int>(strtickget() - tick);
  if (total > cap) total = cap;
  sleep_period(total, [] { return strtickget(); }, sleep, go);
}

void sleep_rest(const Context *ctx, int own, uint32_t tick, int period, int cap) {
  rest_of_period(tick, period, cap, [](int ms) { strsleepms(ms); }, [ctx, own] { return running(ctx, own); });
}

bool requested(const Context *ctx) { return ctx->handshake.load(std::memory_order_acquire) == kRequested; }

// The first rover epoch after a pass begins the span of epochs that pass covers.
void note_passes(ServerCore *svr, double epoch) {
  const uint32_t begun = svr->passes_begun.load();
  if (svr->pass_anchored && begun == svr->passes_seen) return;
  svr->passes_seen = begun;
  svr->pass_anchor = epoch;
  svr->pass_anchored = true;
}

// Host ns of ms of the server clock (ms / k on a data clock).
int64_t host_ns(int ms) {
  double rate = 1.0;
  stream_dev::data_clock_active(nullptr, &rate);
  return static_cast<int64_t>(ms * 1e6 / rate);
}

// The timer thread waits up to ms of the server clock for a wanted pass.
void wait_pass_ms(ServerCore *svr, int ms) {
  const timespec until = monotonic_after(host_ns(ms));
  pthread_mutex_lock(&svr->turn_lock);
  while (!svr->pass_wanted.load() && pthread_cond_timedwait(&svr->pass_wake, &svr->turn_lock, &until) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&svr->turn_lock);
}

// The timer thread's rest after the pass begun at tick: the rest of its period, ended by a wanted
// pass.
void rest_for_pass(Context *ctx, uint32_t tick) {
  ServerCore *svr = ctx->svr;
  rest_of_period(tick, kPassPeriodMs, kPassPeriodMs, [svr](int ms) { wait_pass_ms(svr, ms); },
                 [ctx, svr] { return running(ctx, kTimer) && !svr->pass_wanted.load(); });
}

// Waits up to ms of the server clock (ms / k host ms on a data clock) for a posted request.
void wait_request_ms(Context *ctx, int ms) {
  ServerCore *svr = ctx->svr;
  const timespec until = monotonic_after(host_ns(ms));
  pthread_mutex_lock(&svr->orbit_lock);
  while (!requested(ctx) && pthread_cond_timedwait(&svr->orbit_wake, &svr->orbit_lock, &until) != ETIMEDOUT) {
  }
  pthread_mutex_unlock(&svr->orbit_lock);
}

// The orbit thread before its first fit: the rest of its period, ended by a posted request.
void wait_request(Context *ctx, uint32_t tick) {
  rest_of_period(tick, 1000, 1000, [ctx](int ms) { wait_request_ms(ctx, ms); },
                 [ctx] { return running(ctx, kOrbit) && !requested(ctx); });
}

// Withdraws the orbit thread's counted ask, if any (under orbit_lock).
void withdraw_ask(ServerCore *svr) {
  if (!svr->orbit_asked) return;
  svr->orbit_asked = false;
  pthread_mutex_lock(&svr->turn_lock);
  svr->asking.fetch_sub(1);
  pthread_cond_broadcast(&svr->turn);
  pthread_mutex_unlock(&svr->turn_lock);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A complete line (CR LF included) with a good checksum goes to the decoder: true when handed on.
bool take_line(Context *ctx, char *line, int len) {
  char *star = static_cast<char *>(memchr(line, '*', static_cast<size_t>(len)));
  if (star == nullptr || star + 2 >= line + len) return false;
  const int h = hex(star[1]), l = hex(star[2]);
  if (h < 0 || l < 0) return false;
  uint8_t x = 0;
  for (const char *p = line + 1; p < star; ++p) x ^= static_cast<uint8_t>(*p);
  if (x != ((h << 4) | l)) return false;
  *star = '\0';
  nvxlib_decode_ins *dec = ctx->insDecoder;
  if (dec != nullptr && dec->parse != nullptr) dec->parse(dec, line, static_cast<int>(star - line));
  return true;
}

// Appends what the input holds behind the bytes kept from the last pass (at most the free
// space). True when the read filled that space (none when it was full): more may wait.
bool read_input(Context *ctx, int which) {
  ServerCore *svr = ctx->svr;
  const int nb = svr->nb[which].load();
  const int room = svr->buffsize - nb;
  if (room <= 0) return true;
  int got = 0;
  if (ctx->roverFormat == 1) {
    CycleBuffer *ring = __atomic_load_n(which == 0 ? &glb_quorin_cycleBuffer_rove : &glb_quorin_cycleBuffer_base,
                                        __ATOMIC_ACQUIRE);
    got = ReadCycleBuffer(ring, svr->buff[which] + nb, room);
  } else {
    got = strread(&svr->streams[which], svr->buff[which] + nb, room);
  }
  svr->nb[which].store(nb + (got > 0 ? got : 0));
  return got >= room;
}

// Hands the rover and base bytes of a pass to their codec objects in the time order of their
// epochs, a piece at a time (next_input). Bytes held back stay at the front of their buffer for
// the next pass. A codec object is called even when its stream brought nothing.
void decode_inputs(Context *ctx, const bool waiting[2]) {
  ServerCore *svr = ctx->svr;
  const int n[2] = {svr->nb[0].load(), svr->nb[1].load()};
  int off[2] = {0, 0};
  for (;;) {
    const int left[2] = {n[0] - off[0], n[1] - off[1]};
    const int s = next_input(ctx->lastEpoch, left, waiting);
    if (s < 0) break;
    const int len = left[s] < kDecodePiece ? left[s] : kDecodePiece;
    mqcodec_object *obj = ctx->codec[s];
    if (obj != nullptr) obj->ops.decode(obj, svr->buff[s] + off[s], len, ctx, nvxlib_mqcodec_decode_cb);
    off[s] += len;
  }
  for (int s : {1, 0}) {
    mqcodec_object *obj = ctx->codec[s];
    if (n[s] == 0 && obj != nullptr) obj->ops.decode(obj, svr->buff[s], 0, ctx, nvxlib_mqcodec_decode_cb);
    const int rest = n[s] - off[s];
    if (rest > 0 && off[s] > 0) memmove(svr->buff[s], svr->buff[s] + off[s], static_cast<size_t>(rest));
    svr->nb[s].store(rest);
  }
}

}  // namespace

bool make_server_lock(ServerCore *svr) {
  svr->asking.store(0);
  svr->pass_resting.store(false);
  svr->pass_wanted.store(false);
  svr->passes_begun.store(0);
  svr->passes_seen = 0;
  svr->pass_anchored = false;
  svr->pass_missed = false;
  if (pthread_mutex_init(&svr->lock, nullptr) != 0) return false;
  svr->lock_made = true;
  if (pthread_mutex_init(&svr->turn_lock, nullptr) != 0) return false;
  if (!make_monotonic_cond(&svr->turn)) {
    pthread_mutex_destroy(&svr->turn_lock);
    return false;
  }
  svr->turn_made = true;
  svr->orbit_waiting = false;
  svr->orbit_asked = false;
  if (!make_monotonic_cond(&svr->orbit_wake)) return false;
  if (pthread_mutex_init(&svr->orbit_lock, nullptr) != 0) {
    pthread_cond_destroy(&svr->orbit_wake);
    return false;
  }
  svr->orbit_made = true;
  if (!make_monotonic_cond(&svr->pass_wake)) return false;
  svr->pass_wake_made = true;
  return true;
}

void release_server_lock(ServerCore *svr) {
  if (svr->pass_wake_made) pthread_cond_destroy(&svr->pass_wake);
  svr->pass_wake_made = false;
  if (svr->orbit_made) {
    pthread_cond_destroy(&svr->orbit_wake);
    pthread_mutex_destroy(&svr->orbit_lock);
  }
  svr->orbit_made = false;
  if (svr->turn_made) {
    pthread_cond_destroy(&svr->turn);
    pthread_mutex_destroy(&svr->turn_lock);
  }
  svr->turn_made = false;
  if (svr->lock_made) pthread_mutex_destroy(&svr->lock);
  svr->lock_made = false;
}

void lock_asking(ServerCore *svr, bool counted) {
  if (!counted) svr->asking.fetch_add(1);
  pthread_mutex_lock(&svr->lock);
  // Counted off under the turn's mutex, so that the GNSS thread cannot miss the signal between
  // its test of the count and its wait.
  pthread_mutex_lock(&svr->turn_lock);
  svr->asking.fetch_sub(1);
  pthread_cond_broadcast(&svr->turn);
  pthread_mutex_unlock(&svr->turn_lock);
}

void lock_gnss(ServerCore *svr) {
  if (svr->asking.load() > 0) {
    pthread_mutex_lock(&svr->turn_lock);
    while (svr->asking.load() > 0) pthread_cond_wait(&svr->turn, &svr->turn_lock);
    pthread_mutex_unlock(&svr->turn_lock);
  }
  pthread_mutex_lock(&svr->lock);
}

void lock_for_pass(ServerCore *svr) {
  // Counted before the rest ends, so that a GNSS thread let go by the end of the rest finds the
  // ask in lock_gnss.
  svr->asking.fetch_add(1);
  pthread_mutex_lock(&svr->turn_lock);
  svr->passes_begun.fetch_add(1);
  svr->pass_resting.store(false);
  svr->pass_wanted.store(false);
  pthread_cond_broadcast(&svr->turn);
  pthread_mutex_unlock(&svr->turn_lock);
  lock_asking(svr, true);
}

void begin_rest(ServerCore *svr) {
  pthread_mutex_lock(&svr->turn_lock);
  svr->pass_resting.store(true);
  pthread_mutex_unlock(&svr->turn_lock);
}

void end_passes(ServerCore *svr) {
  pthread_mutex_lock(&svr->turn_lock);
  svr->pass_resting.store(false);
  pthread_cond_broadcast(&svr->turn);
  pthread_mutex_unlock(&svr->turn_lock);
}

PassYield yield_overdue_pass(ServerCore *svr, double epoch, int64_t bound_ns) {
  note_passes(svr, epoch);
  if (!svr->pass_resting.load() || epoch - svr->pass_anchor < kPassPeriodS) return PassYield::kNoWait;
  const uint32_t after = svr->passes_seen;
  if (svr->pass_missed && svr->pass_missed_after == after) return PassYield::kNoWait;
  const timespec until = monotonic_after(bound_ns);
  PassYield r = PassYield::kNoWait;
  pthread_mutex_lock(&svr->turn_lock);
  if (svr->pass_resting.load() && svr->passes_begun.load() == after) {
    svr->pass_wanted.store(true);
    pthread_cond_signal(&svr->pass_wake);
    r = PassYield::kWaited;
  }
  while (svr->pass_resting.load() && svr->passes_begun.load() == after) {
    if (pthread_cond_timedwait(&svr->turn, &svr->turn_lock, &until) == ETIMEDOUT &&
        svr->pass_resting.load() && svr->passes_begun.load() == after) {
      r = PassYield::kTimedOut;
      svr->pass_missed = true;
      svr->pass_missed_after = after;
      break;
    }
  }
  pthread_mutex_unlock(&svr->turn_lock);
  note_passes(svr, epoch);
  return r;
}

void post_request(Context *ctx) {
  ctx->handshake.store(kRequested, std::memory_order_release);
  ServerCore *svr = ctx->svr;
  if (!svr->orbit_made) return;
  pthread_mutex_lock(&svr->orbit_lock);
  if (svr->orbit_waiting && !svr->orbit_asked) {
    svr->orbit_asked = true;
    svr->asking.fetch_add(1);
    pthread_cond_signal(&svr->orbit_wake);
  }
  pthread_mutex_unlock(&svr->orbit_lock);
}

bool take_request(ServerCore *svr) {
  pthread_mutex_lock(&svr->orbit_lock);
  const bool asked = svr->orbit_asked;
  svr->orbit_asked = false;
  svr->orbit_waiting = false;
  pthread_mutex_unlock(&svr->orbit_lock);
  return asked;
}

void set_orbit_waiting(ServerCore *svr, bool waiting) {
  pthread_mutex_lock(&svr->orbit_lock);
  svr->orbit_waiting = waiting;
  if (!waiting) withdraw_ask(svr);
  pthread_mutex_unlock(&svr->orbit_lock);
}

int next_input(const EpochClock clock[2], const int left[2], const bool waiting[2]) {
  // The older stream goes first: a stream without an epoch yet counts as oldest, and on equal
  // times the base goes first, so that a base epoch reaches the controller before the rover epoch
  // of its time.
  int first = kBaseInput;
  if (!clock[kRoverInput].seen && clock[kBaseInput].seen) first = kRoverInput;
  if (clock[kRoverInput].seen && clock[kBaseInput].seen &&
      clock[kBaseInput].time > clock[kRoverInput].time + kEpochTimeTol)
    first = kRoverInput;
  const int other = 1 - first;
  if (left[first] > 0) return first;
  // The older stream has more waiting in its input: the other keeps its bytes for the next pass
  // (they are read on once the older one has caught up; nothing is dropped).
  if (waiting[first]) return -1;
  return left[other] > 0 ? other : -1;
}

int imu_scan(Context *ctx, const uint8_t *bytes, int n) {
  ImuLine &L = ctx->imu;
  int handed = 0;
  static const char kPrefix[] = "$GTIMU";
  for (int i = 0; i < n; ++i) {
    const char b = static_cast<char>(bytes[i]);
    if (L.discarding) {
      if (b == '\n') L.discarding = false, L.pos = 0;
      continue;
    }
    if (L.pos == 0 && b != '$') continue;  // hunt for the start of a sentence
    L.text[L.pos++] = b;
    if (L.pos <= 6) {
      if (b != kPrefix[L.pos - 1]) {
        // Not a "$GTIMU" line: skip it to its end (a '$' here may begin the next sentence).
        L.pos = 0;
        if (b == '$') L.text[L.pos++] = b;
        else L.discarding = b != '\n';
      }
      continue;
    }
    if (b == '\n' && L.text[L.pos - 2] == '\r') {
      L.text[L.pos] = '\0';
      if (take_line(ctx, L.text, L.pos)) ++handed;
      L.pos = 0;
    } else if (L.pos >= kImuLineMax) {
      L.pos = 0;  // longer than any IMU sentence: dropped up to its LF
      L.discarding = true;
    }
  }
  return handed;
}

void *rtksvr_imuthread(void *arg) {
  auto *ctx = static_cast<Context *>(arg);
  ServerCore *svr = ctx->svr;
  while (svr->run[0].load(std::memory_order_acquire) != 0) {
    const uint32_t tick = strtickget();
    const int got = strread(&svr->streams[2], svr->buff[2], svr->buffsize);
    svr->nb[2].store(got > 0 ? got : 0);
    if (got > 0) g_counters.imu_lines.fetch_add(imu_scan(ctx, svr->buff[2], got));
    svr->nb[2].store(0);
    sleep_rest(ctx, 0, tick, 50, 100);
  }
  svr->run[0].store(0);
  return nullptr;
}

void *rtksvr_gnssthread(void *arg) {
  auto *ctx = static_cast<Context *>(arg);
  ServerCore *svr = ctx->svr;
  ctx->handshake.store(kIdle);
  ctx->handshake.store(kReady, std::memory_order_release);
  send_empty(ctx, RESULT_STATUS_EMPTY);
  strsleepms(100);
  send_empty(ctx, RESULT_STATUS_INVALID);
  while (running(ctx, kGnss)) {
    const uint32_t tick = strtickget();
    const bool waiting[2] = {read_input(ctx, 0), read_input(ctx, 1)};
    decode_inputs(ctx, waiting);
    // Keep-alive: the clock's UTC now against the GPS time of the last solution record, so the
    // first one comes 5 s plus the leap seconds after the last result, the next ones every 5 s.
    const nvxlib_time now = strtimeget();
    const nvxlib_time last = last_result();
    if (last.time > 1666840000 && nvxlib_time_diff(&now, &last) > 5.0) {
      set_last_result(now);
      send_empty(ctx, RESULT_STATUS_INVALID);
    }
    sleep_rest(ctx, kGnss, tick, 100, 100);
  }
  svr->run[kGnss].store(0);
  return nullptr;
}

void *rtksvr_timerthread(void *arg) {
  auto *ctx = static_cast<Context *>(arg);
  while (running(ctx, kTimer)) {
    const uint32_t tick = strtickget();
    lock_for_pass(ctx->svr);
    const int64_t c0 = thread_cpu_ns();
    ctx->rtktc_ifx->filter(ctx->rtktc, 0);
    ctx->rtktc_ifx->filter(ctx->rtktc, 1);
    add_span(g_counters.filter_cpu_ns, g_counters.filter_cpu_max, thread_cpu_ns() - c0);
    note_states(ctx);
    note_dd_set(ctx);
    begin_rest(ctx->svr);  // before the unlock: a rover epoch after the pass finds the rest begun
    pthread_mutex_unlock(&ctx->svr->lock);
    g_counters.filter_runs.fetch_add(1);
    rest_for_pass(ctx, tick);
  }
  end_passes(ctx->svr);
  ctx->svr->run[kTimer].store(0);
  return nullptr;
}

void *rtksatpospolythread_ex(void *arg) {
  auto *ctx = static_cast<Context *>(arg);
  bool fitted = false;
  while (running(ctx, kOrbit)) {
    const uint32_t tick = strtickget();
    if (requested(ctx)) {
      lock_asking(ctx->svr, take_request(ctx->svr));
      ctx->orbit_ifx->fit(ctx->orbit, ctx->satList);
      pthread_mutex_unlock(&ctx->svr->lock);
      g_counters.fits.fetch_add(1);
      ctx->handshake.store(kDone, std::memory_order_release);
      fitted = true;
    }
    if (fitted) sleep_rest(ctx, kOrbit, tick, 1000, 1000);
    else wait_request(ctx, tick);
  }
  set_orbit_waiting(ctx->svr, false);
  ctx->handshake.store(kIdle);
  ctx->svr->run[kOrbit].store(0);
  return nullptr;
}

}  // namespace orbilink::rtksvr
