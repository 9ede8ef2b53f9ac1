// The server's per-epoch path asks nothing of the general heap once warm: the GNSS thread's
// rover epoch (decode callback through the controller, the INS input and the result frame) and
// the timer thread's pass over the two float filters, replayed on the bundled 5.4 km set.
// Counted: the library's general allocator table and the C++ free store (library code that
// takes a buffer from operator new, e.g. a standard stable sort, reaches the same heap).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "tests/general_alloc_counter.h"
#include "tests/server/rtksvr/server_epoch.h"

namespace {

std::atomic<bool> g_count_new{false};
std::atomic<int> g_new_calls{0};

void *counted_new(size_t n) {
  if (g_count_new.load(std::memory_order_relaxed)) g_new_calls.fetch_add(1, std::memory_order_relaxed);
  return malloc(n ? n : 1);
}

}  // namespace

// The free store of this test binary goes through the counter (it forwards to malloc).
void *operator new(size_t n) {
  void *p = counted_new(n);
  if (!p) abort();
  return p;
}
void *operator new[](size_t n) { return operator new(n); }
void *operator new(size_t n, const std::nothrow_t &) noexcept { return counted_new(n); }
void *operator new[](size_t n, const std::nothrow_t &) noexcept { return counted_new(n); }
void operator delete(void *p) noexcept { free(p); }
void operator delete[](void *p) noexcept { free(p); }
void operator delete(void *p, size_t) noexcept { free(p); }
void operator delete[](void *p, size_t) noexcept { free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { free(p); }

namespace {

using replay_inputs::RawEpoch;
using server_epoch::Server;

// Requests to the fast scratch table, which the hot paths are meant to take; counted for the
// record only.
nvxlib_allocator g_fast_saved{};
int g_fast_calls = 0;
void *fast_malloc(uint64_t n) { return ++g_fast_calls, g_fast_saved.malloc(n); }
void *fast_calloc(uint64_t c, uint64_t n) { return ++g_fast_calls, g_fast_saved.calloc(c, n); }
void *fast_realloc(void *p, uint64_t n) { return ++g_fast_calls, g_fast_saved.realloc(p, n); }

// General-heap requests of one call: the general table's and the free store's.
template <class F>
int heap_requests(F f, long *fast) {
  g_new_calls.store(0);
  g_fast_saved = nvxlib__allocator_fast;
  nvxlib__allocator_fast = nvxlib_allocator{fast_malloc, fast_realloc, fast_calloc, g_fast_saved.free};
  g_fast_calls = 0;
  int general = 0;
  {
    GeneralAllocCounter count;
    g_count_new.store(true);
    f();
    g_count_new.store(false);
    general = count.calls();
  }
  nvxlib__allocator_fast = g_fast_saved;
  *fast += g_fast_calls;
  return general + g_new_calls.load();
}

TEST(ServerEpochAlloc, RoverEpochAndFilterPassTakeNothingFromTheGeneralHeap) {
  cssr_pairs::Set d = cssr_pairs::load();
  ASSERT_FALSE(d.rover.empty());
  ASSERT_EQ(d.rover.size(), d.base.size());
  const std::string frames = testing::TempDir() + std::to_string(getpid()) + "_" + "server_epoch_alloc_frames.bin";
  constexpr size_t kWarm = 60;  // the filters have run and the fix has been tried by then
  std::vector<int> epoch_calls, filter_calls;
  long epoch_fast = 0, filter_fast = 0;
  {
    server_epoch::QuietStdout quiet;
    Server s(d, frames.c_str());
    ASSERT_TRUE(s.ok());
    for (size_t k = 0; k < d.rover.size(); ++k) {
      nvxlib_gnss_obs e = d.rover[k].view();
      s.before(d.base[k], e);
      if (k < kWarm) {
        s.epoch(&e);
        s.filters();
        continue;
      }
      epoch_calls.push_back(heap_requests([&] { s.epoch(&e); }, &epoch_fast));
      filter_calls.push_back(heap_requests([&] { s.filters(); }, &filter_fast));
    }
  }
  // The frames written show the epochs were really processed.
  FILE *f = fopen(frames.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fseek(f, 0, SEEK_END);
  const long bytes = ftell(f);
  fclose(f);
  remove(frames.c_str());
  EXPECT_GT(bytes, 1000L);

  ASSERT_EQ(epoch_calls.size(), d.rover.size() - kWarm);
  auto sum = [](const std::vector<int> &v) {
    long t = 0;
    for (int c : v) t += c;
    return t;
  };
  const long epoch_total = sum(epoch_calls), filter_total = sum(filter_calls);
  printf("general-heap requests after warm-up over %zu epochs: rover epoch %ld (max %d), filter pass %ld (max %d);"
         " fast-table requests: rover epoch %ld, filter pass %ld\n",
         epoch_calls.size(), epoch_total, *std::max_element(epoch_calls.begin(), epoch_calls.end()), filter_total,
         *std::max_element(filter_calls.begin(), filter_calls.end()), epoch_fast, filter_fast);
  EXPECT_EQ(epoch_total, 0);
  EXPECT_EQ(filter_total, 0);
}

// The first `n` satellites of an epoch.
RawEpoch first_sats(const RawEpoch &in, size_t n) {
  RawEpoch out;
  out.time = in.time;
  for (size_t i = 0; i < in.sats.size() && i < n; ++i)
    out.add(in.sats[i], in.sigs[i].data(), static_cast<int>(in.sigs[i].size()));
  return out;
}

// The controller's epoch lists and satellite states are sized by the satellites of an epoch: a
// warm server that has seen only a few satellites on the rover and the base must still take
// nothing from the general heap when the whole sky comes in.
TEST(ServerEpochAlloc, AnEpochWithMoreSatellitesThanAnyBeforeTakesNothingFromTheGeneralHeap) {
  cssr_pairs::Set d = cssr_pairs::load();
  ASSERT_FALSE(d.rover.empty());
  ASSERT_EQ(d.rover.size(), d.base.size());
  constexpr size_t kWarm = 60, kFew = 6, kCounted = 40;
  ASSERT_GT(d.rover.size(), kWarm + kCounted);
  std::vector<int> calls;
  long fast = 0;
  size_t fewest = 1000;
  {
    server_epoch::QuietStdout quiet;
    Server s(d);
    ASSERT_TRUE(s.ok());
    for (size_t k = 0; k < kWarm + kCounted; ++k) {
      const bool few = k < kWarm;
      RawEpoch rover = few ? first_sats(d.rover[k], kFew) : d.rover[k];
      RawEpoch base = few ? first_sats(d.base[k], kFew) : d.base[k];
      if (!few) fewest = std::min(fewest, std::min(rover.sats.size(), base.sats.size()));
      nvxlib_gnss_obs e = rover.view();
      s.before(base, e);
      if (few) {
        s.epoch(&e);
        s.filters();
        continue;
      }
      calls.push_back(heap_requests([&] { s.epoch(&e); }, &fast));
      s.filters();
    }
  }
  // The counted epochs really have more satellites than the warm-up's.
  EXPECT_GT(fewest, 2 * kFew);
  long total = 0;
  for (int c : calls) total += c;
  printf("general-heap requests of %zu rover epochs of %zu or more satellites after %zu epochs of %zu: %ld\n",
         calls.size(), fewest, kWarm, kFew, total);
  EXPECT_EQ(total, 0);
}

}  // namespace
