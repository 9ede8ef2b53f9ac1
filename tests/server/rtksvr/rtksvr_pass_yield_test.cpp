// The GNSS thread's yield to a due filter pass: at a rover epoch a data second after the first
// since the last pass it ends the timer's rest and lets the pass go first, waits for it at most a
// bound of host time, and only once after each pass. The test thread plays the GNSS thread (yield_overdue_pass, then lock_gnss as a callback
// does); the timer is the real timer thread with a counting filter, or a thread that plays one
// which the host schedules late.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "server/rtksvr/rtksvr_internal.hpp"
#include "tests/server/rtksvr/server_fixture.h"

namespace {

namespace rs = orbilink::rtksvr;
using Yield = rs::PassYield;

std::atomic<int> g_filters{0};
int counting_filter(nvxlib_rtktc *, int) {
  g_filters.fetch_add(1);
  return 1;
}
const nvxlib_rtktc_ifx *counting_ifx() {
  static const nvxlib_rtktc_ifx t = [] {
    nvxlib_rtktc_ifx f = *rtksvr_test::fake_ifx();
    f.filter = counting_filter;
    return f;
  }();
  return &t;
}

struct Core {
  rs::ServerCore core{};
  Core() { EXPECT_TRUE(rs::make_server_lock(&core)); }
  ~Core() { rs::release_server_lock(&core); }
  // A rover epoch's callback at time t (s): the passes that had run when it held the lock.
  int rover_epoch(double t, int passes_of(), Yield *y, int64_t bound_ns) {
    *y = rs::yield_overdue_pass(&core, t, bound_ns);
    rs::lock_gnss(&core);
    const int n = passes_of();
    pthread_mutex_unlock(&core.lock);
    return n;
  }
};

const char *name(Yield y) {
  return y == Yield::kNoWait ? "no wait" : y == Yield::kWaited ? "waited" : "timed out";
}

std::atomic<int> g_passes{0};
int passes() { return g_passes.load(); }

// A rover epoch a data second after the first since the last pass, with the timer resting: the
// pass goes first even when the host runs the timer only `late_ms` later. Epochs that span less
// than a second, a timer in its pass (not resting) or an epoch time that went back hold no rover
// epoch. Without the yield the rover epoch takes the lock at once.
TEST(RtkServerPassYield, OverduePassGoesBeforeTheNextRoverEpoch) {
  struct Case {
    const char *what;
    bool resting;
    double span_s;  // the rover epoch's time after the first epoch since the last pass
    int late_ms;    // when the timer asks for the lock
    Yield yield;
    int passes;     // passes done when the rover epoch has the lock
  } cases[] = {
      {"a second of epochs, timer 20 ms late", true, 1.0, 20, Yield::kWaited, 1},
      {"3 s of epochs, timer 200 ms late", true, 3.0, 200, Yield::kWaited, 1},
      {"epochs span 0.8 s", true, 0.8, 200, Yield::kNoWait, 0},
      {"timer not resting", false, 1.0, 200, Yield::kNoWait, 0},
      {"epoch time back 10 s", true, -10.0, 200, Yield::kNoWait, 0},
  };
  for (const Case &c : cases) {
    Core k;
    g_passes.store(0);
    if (c.resting) rs::begin_rest(&k.core);
    Yield first{};
    EXPECT_EQ(k.rover_epoch(100.0, passes, &first, 30 * 1000000000LL), 0);
    EXPECT_STREQ(name(first), name(Yield::kNoWait)) << c.what << ": the first epoch after a pass";
    std::thread timer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.late_ms));
      rs::lock_for_pass(&k.core);
      g_passes.fetch_add(1);
      pthread_mutex_unlock(&k.core.lock);
      rs::begin_rest(&k.core);
    });
    Yield y{};
    const int n = k.rover_epoch(100.0 + c.span_s, passes, &y, 30 * 1000000000LL);
    timer.join();
    EXPECT_STREQ(name(y), name(c.yield)) << c.what;
    EXPECT_EQ(n, c.passes) << c.what << (c.passes > n ? ": the rover epoch went before the pass" : ": it waited");
    EXPECT_EQ(k.core.asking.load(), 0) << c.what;
  }
}

// Runs f on a thread and waits up to 20 s for it; a GNSS thread that would wait for ever is
// released by ending the passes (as the timer's end does) and fails the test.
template <class F>
bool returns(rs::ServerCore *core, F f) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    f();
    done.store(true);
  });
  for (int i = 0; i < 2000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool in_time = done.load();
  if (!in_time) rs::end_passes(core);
  t.join();
  return in_time;
}

double seconds_since(const timespec &t0) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec - t0.tv_sec) + (t.tv_nsec - t0.tv_nsec) * 1e-9;
}

// A timer that never comes (stuck, or never scheduled) holds a rover epoch at most the bound,
// once: the next rover epochs do not wait for that pass again. Once it has run and rests again,
// its next overdue pass is waited for anew (bounded again). A timer that ends releases a waiting
// GNSS thread.
TEST(RtkServerPassYield, WaitForATimerThatNeverComesIsBounded) {
  constexpr int64_t kBound = 50 * 1000000LL;
  Core k;
  rs::begin_rest(&k.core);
  double t = 100.0;
  EXPECT_STREQ(name(rs::yield_overdue_pass(&k.core, t, kBound)), name(Yield::kNoWait));
  Yield y[3]{};
  timespec t0{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  ASSERT_TRUE(returns(&k.core, [&] { y[0] = rs::yield_overdue_pass(&k.core, t += 1.0, kBound); }))
      << "the GNSS thread waited for ever for a timer that does not come";
  EXPECT_GE(seconds_since(t0), 0.05);
  EXPECT_STREQ(name(y[0]), name(Yield::kTimedOut));
  EXPECT_TRUE(k.core.pass_wanted.load()) << "the timer's rest was not ended";
  for (int i = 1; i < 3; ++i) {
    ASSERT_TRUE(returns(&k.core, [&] { y[i] = rs::yield_overdue_pass(&k.core, t += 1.0, kBound); }));
    EXPECT_STREQ(name(y[i]), name(Yield::kNoWait)) << "rover epoch " << i << " waited again for the missed pass";
  }
  // The pass ran late after all, and the timer does not come again.
  rs::lock_for_pass(&k.core);
  pthread_mutex_unlock(&k.core.lock);
  rs::begin_rest(&k.core);
  EXPECT_FALSE(k.core.pass_wanted.load());
  EXPECT_STREQ(name(rs::yield_overdue_pass(&k.core, t += 1.0, kBound)), name(Yield::kNoWait)) << "first after it";
  ASSERT_TRUE(returns(&k.core, [&] { y[0] = rs::yield_overdue_pass(&k.core, t += 1.0, kBound); }));
  EXPECT_STREQ(name(y[0]), name(Yield::kTimedOut)) << "the pass after it";
  // The timer ends while a rover epoch waits with a long bound: the wait ends with it.
  rs::lock_for_pass(&k.core);
  pthread_mutex_unlock(&k.core.lock);
  rs::begin_rest(&k.core);
  EXPECT_STREQ(name(rs::yield_overdue_pass(&k.core, t += 1.0, kBound)), name(Yield::kNoWait)) << "first after it";
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    rs::end_passes(&k.core);
  });
  clock_gettime(CLOCK_MONOTONIC, &t0);
  y[0] = rs::yield_overdue_pass(&k.core, t += 2.0, 600 * 1000000000LL);
  ender.join();
  EXPECT_STREQ(name(y[0]), name(Yield::kWaited));
  EXPECT_LT(seconds_since(t0), 60.0);
  EXPECT_STREQ(name(rs::yield_overdue_pass(&k.core, t += 2.0, kBound)), name(Yield::kNoWait)) << "after the timer's end";
}

// The real timer thread rests a period after each pass (1 s here), and a rover epoch a data
// second after the first since its last pass ends that rest: the pass comes before that epoch,
// long before the period is over. Epochs in between do not wait. At its end nothing waits for it.
TEST(RtkServerPassYield, RoverEpochsEndTheTimersRest) {
  constexpr int64_t kBound = 500 * 1000000LL;  // against the 1 s rest
  rs::ServerCore core{};
  rs::Context ctx{};
  ctx.svr = &core;
  ctx.rtktc_ifx = counting_ifx();
  ASSERT_TRUE(rs::make_server_lock(&core));
  for (auto &r : core.run) r.store(1);
  g_filters.store(0);
  std::thread timer([&] { rs::rtksvr_timerthread(&ctx); });
  for (int i = 0; i < 2000 && !core.pass_resting.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(core.pass_resting.load()) << "the timer does not rest after its pass";
  auto filters_at = [&](double t, Yield want) {
    EXPECT_STREQ(name(rs::yield_overdue_pass(&core, t, kBound)), name(want)) << "epoch " << t;
    rs::lock_gnss(&core);
    const int n = g_filters.load();
    pthread_mutex_unlock(&core.lock);
    return n;
  };
  EXPECT_EQ(filters_at(100.0, Yield::kNoWait), 2);  // filters 0 and 1 of the first pass
  EXPECT_EQ(filters_at(101.0, Yield::kWaited), 4) << "the rover epoch went before the pass";
  EXPECT_EQ(filters_at(101.2, Yield::kNoWait), 4);
  EXPECT_EQ(filters_at(101.8, Yield::kNoWait), 4);
  EXPECT_EQ(filters_at(102.0, Yield::kWaited), 6);
  core.run[rs::kTimer].store(0);
  timer.join();
  EXPECT_FALSE(core.pass_resting.load()) << "a GNSS thread would wait for the ended timer";
  rs::release_server_lock(&core);
}

}  // namespace
