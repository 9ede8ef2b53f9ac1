// The orbit thread's wake-up: a request posted while it waits without one is fitted before the
// GNSS thread's next callback; one posted while it sleeps the rest of its period after a fit
// waits for that period. The real orbit thread runs on a context of its own with a counting fit;
// the test thread plays the GNSS thread (its callbacks under lock_gnss).
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "server/rtksvr/rtksvr_internal.hpp"

namespace {

namespace rs = orbilink::rtksvr;

std::atomic<int> g_fits{0};
std::atomic<uint32_t> g_fit_tick[2];

int counting_fit(nvxlib_orbit_processor *, const nvxlib_gnss_obs *) {
  const int n = g_fits.load();
  if (n < 2) g_fit_tick[n].store(strtickget());
  g_fits.fetch_add(1);
  return 0;
}

const nvxlib_orbit_ifx *counting_ifx() {
  static const nvxlib_orbit_ifx t = [] {
    nvxlib_orbit_ifx f = *nvxlib_get_orbit_ifx();
    f.fit = counting_fit;
    return f;
  }();
  return &t;
}

struct OrbitThread {
  rs::ServerCore core{};
  rs::Context ctx{};
  std::thread orbit;
  explicit OrbitThread(int wait_ms) {
    g_fits.store(0);
    ctx.svr = &core;
    ctx.orbit_ifx = counting_ifx();
    ctx.handshake.store(rs::kReady);
    EXPECT_TRUE(rs::make_server_lock(&core));
    for (auto &r : core.run) r.store(1);
    rs::set_orbit_waiting(&core, true);  // as the server's start
    orbit = std::thread([this] { rs::rtksatpospolythread_ex(&ctx); });
    if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
  ~OrbitThread() {
    core.run[rs::kOrbit].store(0);
    orbit.join();
    rs::release_server_lock(&core);
  }
  // One GNSS callback; post: it publishes a satellite list (as a rover epoch does). The fits
  // done when the callback had the lock.
  int callback(bool post) {
    rs::lock_gnss(&core);
    const int fits = g_fits.load();
    if (post) rs::post_request(&ctx);
    pthread_mutex_unlock(&core.lock);
    return fits;
  }
};

// Posted at once (the orbit thread may not have looked yet), after it has waited a little, and
// after it has waited through several periods: each time the fit comes before the next callback.
// With the orbit thread looking once a period, the next callback comes first (0 fits).
TEST(RtkServerOrbitWake, FirstRequestIsFittedBeforeTheNextCallback) {
  for (const int wait_ms : {0, 30, 2300}) {
    OrbitThread t(wait_ms);
    EXPECT_EQ(t.callback(true), 0) << wait_ms;
    EXPECT_EQ(t.callback(false), 1) << "waited " << wait_ms << " ms: the fit did not come first";
    EXPECT_EQ(t.core.asking.load(), 0);
  }
}

// After a fit the orbit thread sleeps the rest of its period: the next request is fitted a whole
// period after the first fit, and callbacks do not wait for it meanwhile.
TEST(RtkServerOrbitWake, RequestAfterAFitWaitsForThePeriod) {
  OrbitThread t(0);
  t.callback(true);
  ASSERT_EQ(t.callback(false), 1);
  // The GNSS thread publishes again once the fit is marked done.
  while (t.ctx.handshake.load() != rs::kDone) std::this_thread::yield();
  EXPECT_EQ(t.callback(true), 1);
  EXPECT_EQ(t.callback(false), 1) << "a request after a fit was fitted within the period";
  for (int i = 0; i < 300 && g_fits.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(g_fits.load(), 2);
  // The period runs from the tick before the first fit, and milliseconds may pass before that fit
  // on a slow host (2 ms under an emulator); a wake-up on every request fits at once.
  EXPECT_GE(static_cast<int>(g_fit_tick[1].load() - g_fit_tick[0].load()), 900);
}

// An ask counted for an orbit thread that then ends (or never starts) is withdrawn: the GNSS
// thread does not wait for it.
TEST(RtkServerOrbitWake, AskOfAnOrbitThreadThatIsGoneIsWithdrawn) {
  rs::ServerCore core{};
  rs::Context ctx{};
  ctx.svr = &core;
  ctx.handshake.store(rs::kReady);
  ASSERT_TRUE(rs::make_server_lock(&core));
  rs::set_orbit_waiting(&core, true);
  rs::post_request(&ctx);
  EXPECT_EQ(core.asking.load(), 1);
  rs::set_orbit_waiting(&core, false);
  ASSERT_EQ(core.asking.load(), 0) << "the GNSS thread would wait for ever";
  rs::lock_gnss(&core);  // returns: nothing asks
  pthread_mutex_unlock(&core.lock);
  rs::post_request(&ctx);  // not serving: nothing is counted
  EXPECT_EQ(core.asking.load(), 0);
  EXPECT_EQ(ctx.handshake.load(), rs::kRequested);
  rs::release_server_lock(&core);
}

}  // namespace
