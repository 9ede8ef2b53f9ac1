// The RTK server's own records: stream configuration, server core and context, shared by the
// set-up, the worker threads, the decode callback and the result output.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <atomic>

#include "base/records/solution.h"
#include "codec/object/object.h"
#include "control/rtktc/rtktc.h"
#include "ins/processor/ins_processor.h"
#include "orbit/processor/orbit_processor.h"
#include "server/cyclebuffer/cyclebuffer.h"
#include "server/insline/insline.h"
#include "server/rtksvr/base_join.hpp"
#include "server/rtksvr/rtksvr.h"
#include "server/stream/stream.h"

namespace orbilink::rtksvr {

inline constexpr int kStreams = 8;
inline constexpr int kInputs = 3;          // rover, base, IMU
inline constexpr int kBuffSize = 8192;
inline constexpr int kRingSize = 5120;
inline constexpr int kSatListMax = 64;
inline constexpr int kSatListSignals = 8;
inline constexpr int kFormatNone = -1;
inline constexpr int kFormatInsLines = 100;
inline constexpr int kImuLineMax = 256;
inline constexpr int kResultKind = 3042;

// Threads, in run-flag order.
enum Thread { kImu = 0, kGnss = 1, kTimer = 2, kOrbit = 3, kThreads = 4 };

// Handshake of the satellite list between the GNSS and the orbit thread.
enum Handshake { kIdle = 0, kReady = 1, kRequested = 2, kDone = 3 };

struct Context;

struct StreamConfig {
  int type[kStreams];
  char *path[kStreams];  // RTKSVR_PATH_LEN bytes each
  int format[kStreams];
};

struct ServerCore {
  std::atomic<int> run[kThreads];
  int buffsize;
  std::atomic<int> nb[kInputs];
  stream streams[kStreams];
  pthread_t thread[kThreads];
  bool started[kThreads];
  pthread_mutex_t lock;  // serialises every entry into the controller and the orbit processor
  bool lock_made;
  // The lock's hand-off (lock_asking, lock_gnss): the timer and orbit threads waiting for it,
  // and the turn the GNSS thread waits on while they take it.
  std::atomic<int> asking;
  pthread_mutex_t turn_lock;
  pthread_cond_t turn;
  bool turn_made;
  // The orbit thread's wake-up for its first request (post_request): while it waits for it
  // (orbit_waiting), a posted request ends its wait and is counted in `asking` for it at once
  // (orbit_asked), so that the GNSS thread's next callback waits for the fit.
  pthread_mutex_t orbit_lock;
  pthread_cond_t orbit_wake;  // on the monotonic clock
  bool orbit_waiting;
  bool orbit_asked;
  bool orbit_made;
  // The timer thread's rest between passes, for the GNSS thread's yield (yield_overdue_pass):
  // pass_resting while it rests; pass_wanted (set by the GNSS thread, with a signal on pass_wake,
  // on the monotonic clock) ends the rest. They change under turn_lock; a pass's begin and the
  // timer's end broadcast on `turn`.
  std::atomic<bool> pass_resting;
  std::atomic<bool> pass_wanted;
  std::atomic<uint32_t> passes_begun;
  pthread_cond_t pass_wake;
  bool pass_wake_made;
  // GNSS thread only: the passes begun at its last rover epoch and the time of the first rover
  // epoch after them (s), and the pass after which it waited in vain (it does not wait again
  // before another pass begins).
  uint32_t passes_seen;
  double pass_anchor;
  bool pass_anchored;
  uint32_t pass_missed_after;
  bool pass_missed;
  bool streams_made;
  uint8_t *buff[kInputs];
};

// The IMU thread's line assembly, kept across reads so a line split between two reads survives.
struct ImuLine {
  char text[kImuLineMax + 1];
  int pos;
  bool discarding;  // inside a line that is not wanted or too long: skip to its LF
};

struct Counters {
  std::atomic<int64_t> epochs{0}, dropped{0}, frames_sent{0}, frames_lost{0}, imu_lines{0},
      filter_runs{0}, fits{0}, epoch_cpu_ns{0}, epoch_cpu_max{0}, filter_cpu_ns{0}, filter_cpu_max{0};
  std::atomic<int32_t> states_max[3]{}, states_cap[3]{};  // float filters 0 and 1, TDF filter
  std::atomic<int32_t> tdf_refused{0};                      // the TDF filter's refused states
  std::atomic<int32_t> dd_sats[4][RTKSVR_DD_BINS]{};        // filter 0's epochs by DD satellites
};

// The server lock. A plain mutex lets the GNSS thread, which drops and retakes it between its
// callbacks, take it back before a woken waiter runs: while it works through a backlog the timer
// and orbit threads could wait through many rover epochs. So the timer and orbit threads ask for
// it (lock_asking) and the GNSS thread lets every thread that asks go first (lock_gnss): an asking
// thread has the lock within one GNSS callback. Both release it with pthread_mutex_unlock.
// Sleeps `total` ms of the server clock in steps of at most 100 ms that notice a cleared run
// flag. What is left is read from the clock after every step, so that the steps' late wake-ups
// (some tens of microseconds each, a tenth of a step on a fast data clock) do not add up and
// stretch the period.
template <class Now, class Sleep, class Running>
void sleep_period(int total, Now now, Sleep sleep, Running running) {
  const uint32_t start = now();
  int left = total;
  while (left > 0 && running()) {
    sleep(left < 100 ? left : 100);
    left = total - static_cast<int>(now() - start);
  }
}

bool make_server_lock(ServerCore *svr);
void release_server_lock(ServerCore *svr);
// counted: the ask is already in `asking` (a request posted to the waiting orbit thread).
void lock_asking(ServerCore *svr, bool counted = false);
void lock_gnss(ServerCore *svr);

// The timer thread asks for the lock for a pass (lock_for_pass), rests after it (begin_rest,
// then rest_for_pass: the rest of its period, ended early by a wanted pass) and calls end_passes
// at its end, so that nothing waits for it.
void lock_for_pass(ServerCore *svr);
void begin_rest(ServerCore *svr);
void end_passes(ServerCore *svr);

// The engine runs one filter pass per data second of rover epochs. A server behind its input (at
// the start, after a stall, on a fast data clock) works through several data seconds of buffered
// epochs within one timer period, and a timer that the host does not schedule for some ms lets it
// run on through more: those epochs then go without the pass between them (a late first fix).
// So a pass is due at a rover epoch once the epochs since the last pass span the timer's period
// by their own times (when the server keeps up with its input the timer's pass always comes
// first). The GNSS thread then ends the timer's rest and waits for the pass to begin (lock_gnss
// then lets it go first), for at most bound_ns of host time and once after each pass, so that a
// timer that does not come stalls the rover epochs no more than that.
inline constexpr int64_t kPassYieldNs = 5000000;
inline constexpr int kPassPeriodMs = 1000;  // the timer thread's period
inline constexpr double kPassPeriodS = kPassPeriodMs / 1000.0;
enum class PassYield { kNoWait, kWaited, kTimedOut };
// epoch: the rover epoch's time (s).
PassYield yield_overdue_pass(ServerCore *svr, double epoch, int64_t bound_ns = kPassYieldNs);

// At the start the GNSS thread's first read may hold several rover epochs, and they would run
// without satellite positions until the orbit thread's next look at `handshake` (up to a second:
// some data seconds of epochs on a fast data clock). So until its first fit the orbit thread
// waits for a request on the rest of each period (wait_request), and a request posted then is
// its ask for the lock: the GNSS thread's next callback waits for the fit. After the first fit
// it looks once a period, as before. post_request sets `handshake` to requested (GNSS thread,
// under the server lock) and wakes the orbit thread when it waits.
void post_request(Context *ctx);
// The orbit thread takes a request (and waits no more): true when it was posted while it waited
// (already counted).
bool take_request(ServerCore *svr);
// waiting: set at the server's start; cleared at the orbit thread's end or when it cannot be
// started, which also withdraws an ask counted for it.
void set_orbit_waiting(ServerCore *svr, bool waiting);

// CPU time of the calling thread (ns), and the bookkeeping of a measured span.
int64_t thread_cpu_ns();
// The server's built-in option record for its rover format (0 kyvo, 1 RTCM 3).
void fill_options(nvxlib_rtktc_opt *o, int rover_format);
void add_span(std::atomic<int64_t> &total, std::atomic<int64_t> &largest, int64_t ns);

// The rover and base inputs, by index of their streams and buffers.
inline constexpr int kRoverInput = 0;
inline constexpr int kBaseInput = 1;
// Bytes handed to a codec object at a time within a pass: small against an observation epoch
// (some hundreds of bytes), so that a piece seldom completes more than one.
inline constexpr int kDecodePiece = 64;
// s: epoch times this close count as one epoch (a receiver whose clock is not steered stamps its
// epochs some milliseconds off the base's, e.g. x.990 s against x+1.000 s); below half the
// interval of a 10 Hz stream.
inline constexpr double kEpochTimeTol = 0.05;

// The time of the last observation epoch a stream's codec object delivered.
struct EpochClock {
  double time;  // s (the epoch's whole and fractional seconds)
  bool seen;
};

struct Context {
  ServerCore *svr;
  mqcodec_object *codec[kStreams];
  int format[kStreams];
  nvxlib_orbit_processor *orbit;
  nvxlib_rtktc *rtktc;
  void *ins;
  const nvxlib_orbit_ifx *orbit_ifx;
  const nvxlib_rtktc_ifx *rtktc_ifx;
  const nvxlib_ins_ifx *ins_ifx;
  nvxlib_decode_ins *insDecoder;
  int insDecoderType;
  int gnssRate, imuRate, epochRate;
  nvxlib_gnss_obs *satList;
  std::atomic<int> handshake;
  nvxlib_time lastGoodTime;
  int invalidCount;
  bool corrections;          // a base epoch has reached the controller (GNSS thread only)
  int startError;            // code of the stream nvxlib_rtksvr_start could not open, or 0
  int roverFormat;
  solinfo received;          // solution record of kind-130 messages, made once
  pthread_mutex_t outlock;   // serialises the result encoder and stream 4 between threads
  bool outlock_made;
  ImuLine imu;
  EpochClock lastEpoch[2];   // rover and base (GNSS thread only)
  BaseJoin baseJoin;         // base epochs joined by time (GNSS thread only)
};

// Process-wide state read by the callback and the output.
extern std::atomic<int> g_eph_seen;
extern std::atomic<int> g_kyvo_version;
extern Counters g_counters;
// Time of the last solution record sent (the keep-alive's reference).
nvxlib_time last_result();
void set_last_result(nvxlib_time t);

GNSSVarSettings settings_copy();
// Notes the states the two float filters and the TDF filter hold now (called under the server
// lock after a rover epoch and a filter pass).
void note_states(const Context *ctx);
// Counts filter 0's newest double-difference set by the satellites of each system, once per
// filter epoch (called under the server lock after a filter pass).
void note_dd_set(const Context *ctx);

// Output (rtksvr_output.cpp).
void strwrite_cb(void *user, int32_t status, int32_t kind, void *record, void *object);
void send_record(Context *ctx, const ResultRecord &rec);
void send_empty(Context *ctx, int status);
// corrections false: the record's age says none have been received (RESULT_AGE_NO_CORRECTIONS).
void rtksvr_outresult(Context *ctx, const solinfo *s, const double *refpos, bool corrections);
void rtksvr_outsolline(stream *s, const solinfo *sol);
void build_result(const solinfo *s, const double *refpos, bool eph_seen, bool corrections, ResultRecord *rec);

// Result decoding: the records of one call.
struct ResultSink {
  ResultRecord *out;
  int count;
};
void decodekyvosol_cb(void *user, int32_t status, int32_t kind, void *record, void *object);

// Decode callback (rtksvr_decode.cpp).
void nvxlib_mqcodec_decode_cb(void *user, int32_t status, int32_t kind, void *record, void *object);

// The rover-epoch thinning to the epoch-rate grid: true when the epoch is dropped.
bool thin_epoch(double frac, int epochRate);
// The SampleGap rule: true when a valid solution at this time of week is sent.
bool on_sample_grid(double tow, double gap);

// Worker threads (rtksvr_threads.cpp).
void *rtksvr_imuthread(void *arg);
void *rtksvr_gnssthread(void *arg);
void *rtksvr_timerthread(void *arg);
void *rtksatpospolythread_ex(void *arg);
// The input whose bytes a GNSS pass hands over next (kRoverInput, kBaseInput) or -1 to end the
// pass: the stream whose last epoch is older, so that when the thread is behind and a pass holds
// many seconds of both, no base epoch reaches the controller before the rover epochs older than
// it (each rover epoch pairs with the base epoch of its time, not one from its future). left:
// bytes not yet handed over; waiting: the stream's read filled its buffer (more waits in its
// input).
int next_input(const EpochClock clock[2], const int left[2], const bool waiting[2]);
// Feeds bytes to the IMU line assembly; complete lines with a good checksum go to the decoder.
// Returns the lines handed on.
int imu_scan(Context *ctx, const uint8_t *bytes, int n);

// Test seam: the controller table the next server uses (null: the library's own).
void set_rtktc_ifx_for_tests(const nvxlib_rtktc_ifx *ifx);
// The running server's context (null when none), for white-box tests.
Context *current_context_for_tests();

}  // namespace orbilink::rtksvr
