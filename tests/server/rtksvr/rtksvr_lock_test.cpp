// The server lock's hand-off: a GNSS thread that drops and retakes the lock between back-to-back
// callbacks (a backlog) against timer and orbit threads that ask for it.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/rtksvr/rtksvr_internal.hpp"

namespace {

namespace rs = orbilink::rtksvr;

void spin_us(int us) {
  timespec t0{}, t{};
  clock_gettime(CLOCK_MONOTONIC, &t0);
  do clock_gettime(CLOCK_MONOTONIC, &t);
  while ((t.tv_sec - t0.tv_sec) * 1000000 + (t.tv_nsec - t0.tv_nsec) / 1000 < us);
}

// Each ask must have the lock before the GNSS thread has begun more than one hold after it: the
// one it may already have been entering when the ask came. A plain mutex hands the lock back to
// the GNSS thread, which retakes it before the woken waiter runs, hold after hold.
TEST(RtkServerLock, AnAskingThreadHasTheLockWithinOneGnssHold) {
  struct Case {
    const char *what;
    int askers;   // threads asking at once (the timer and the orbit thread)
    int asks;     // asks of each
    int hold_us;  // a GNSS callback's work under the lock
    int gap_us;   // its decoding between two callbacks, outside the lock
  } cases[] = {
      {"one asker, callbacks back to back", 1, 20, 300, 0},
      {"timer and orbit thread together", 2, 12, 300, 0},
      {"one asker, some decoding between callbacks", 1, 20, 300, 20},
      {"short callbacks", 1, 20, 30, 0},
  };
  for (const Case &c : cases) {
    rs::ServerCore core{};
    ASSERT_TRUE(rs::make_server_lock(&core)) << c.what;
    std::atomic<int> holds{0}, inside{0}, overlaps{0};
    std::atomic<bool> stop{false};
    std::thread gnss([&] {
      while (!stop.load()) {
        rs::lock_gnss(&core);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        holds.fetch_add(1);
        spin_us(c.hold_us);
        inside.fetch_sub(1);
        pthread_mutex_unlock(&core.lock);
        if (c.gap_us > 0) spin_us(c.gap_us);
      }
    });
    while (holds.load() < 3) std::this_thread::yield();  // the GNSS thread is busy
    std::vector<int> waited(static_cast<size_t>(c.askers * c.asks), -1);
    std::vector<std::thread> askers;
    for (int a = 0; a < c.askers; ++a)
      askers.emplace_back([&, a] {
        for (int i = 0; i < c.asks; ++i) {
          const int before = holds.load();
          rs::lock_asking(&core);
          if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
          waited[static_cast<size_t>(a * c.asks + i)] = holds.load() - before;
          spin_us(c.hold_us);
          inside.fetch_sub(1);
          pthread_mutex_unlock(&core.lock);
          spin_us(3 * c.hold_us);  // the GNSS thread runs on before the next ask
        }
      });
    for (std::thread &t : askers) t.join();
    const int at_end = holds.load();
    while (holds.load() < at_end + 2) std::this_thread::yield();  // it still gets the lock
    stop.store(true);
    gnss.join();
    rs::release_server_lock(&core);
    EXPECT_EQ(overlaps.load(), 0) << c.what << ": two threads held the lock at once";
    for (size_t i = 0; i < waited.size(); ++i)
      EXPECT_LE(waited[i], 1) << c.what << ", ask " << i << ": GNSS holds begun while it waited";
  }
}

}  // namespace
