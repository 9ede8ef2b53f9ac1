// A general allocator table for tests: it tracks every live block (so that a test proves each
// create undone by its release), counts the allocations made, and can fail the allocation that
// follows a given number of successes. Installed by the fixture `tracking_allocator::Fixture`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "base/platform/platform.h"

namespace tracking_allocator {

inline std::map<void *, uint64_t> *g_live = nullptr;
inline int g_fail_after = -1;  // fail the allocation after this many successes (-1: never)
inline int g_made = 0;         // allocations made through the table

inline void *track(void *p, uint64_t n) {
  g_made++;
  if (p) (*g_live)[p] = n;
  return p;
}
inline bool fail_now() { return g_fail_after >= 0 && g_fail_after-- == 0; }
inline void *t_malloc(uint64_t n) { return fail_now() ? nullptr : track(malloc(n ? n : 1), n); }
inline void *t_calloc(uint64_t c, uint64_t n) {
  return fail_now() ? nullptr : track(calloc(c ? c : 1, n ? n : 1), c * n);
}
inline void *t_realloc(void *p, uint64_t n) {
  g_live->erase(p);
  return track(realloc(p, n), n);
}
inline void t_free(void *p) {
  if (!p) return;
  EXPECT_EQ(g_live->erase(p), 1u) << "freed a block this table did not make";
  free(p);
}

class Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = nvxlib__allocator;
    g_live = &live_;
    g_fail_after = -1;
    nvxlib__allocator = nvxlib_allocator{t_malloc, t_realloc, t_calloc, t_free};
  }
  void TearDown() override {
    nvxlib__allocator = saved_;
    g_live = nullptr;
    g_fail_after = -1;
  }
  size_t live() const { return live_.size(); }

 private:
  nvxlib_allocator saved_{};
  std::map<void *, uint64_t> live_;
};

}  // namespace tracking_allocator
