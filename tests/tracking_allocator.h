// Tracking allocator tables for tests.
//  - `tracking_allocator::Fixture`: a test fixture whose general table tracks every live block (so
//    that a test proves each create undone by its release), counts the allocations made, and can
//    fail the allocation that follows a given number of successes (`g_fail_after`).
//  - `tracking_allocator::Table<Slot>`: the same kind of table installed on any allocator table
//    (general, fast scratch, INS) while the object lives, with its own counters and refusals;
//    Slot tells apart tables that are in use at the same time.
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

// A counting, tracking and refusing table installed on `*target` while it lives. Requests:
// malloc, calloc and realloc calls; made: blocks served by malloc and calloc; live: blocks served
// and not yet freed (a realloc moves its block). fail_after(n) refuses the malloc or calloc after
// n more successes (realloc too when counted_realloc(true)); serve_only(n) serves n more malloc
// or calloc calls (realloc too when counted) and refuses every one after; refuse_new(true) refuses every
// malloc and calloc, refuse_realloc(true) every realloc.
template <int Slot = 0>
class Table {
 public:
  explicit Table(nvxlib_allocator *target = &nvxlib__allocator) : target_(target), saved_(*target) {
    if (self_ != nullptr) ADD_FAILURE() << "one tracking table per slot at a time";
    self_ = this;
    *target_ = nvxlib_allocator{Malloc, Realloc, Calloc, Free};
  }
  ~Table() {
    *target_ = saved_;
    self_ = nullptr;
  }
  Table(const Table &) = delete;
  Table &operator=(const Table &) = delete;

  int requests() const { return mallocs_ + callocs_ + reallocs_; }
  int mallocs() const { return mallocs_; }
  int callocs() const { return callocs_; }
  int reallocs() const { return reallocs_; }
  int made() const { return made_; }
  int frees() const { return frees_; }  // non-null blocks freed
  int free_calls() const { return free_calls_; }  // free calls, null included
  uint64_t last_malloc() const { return last_size_; }        // size of the last malloc
  uint64_t last_calloc_count() const { return last_count_; }  // arguments of the last calloc
  uint64_t last_calloc_elem() const { return last_elem_; }
  int live() const { return static_cast<int>(live_.size()); }
  int foreign_frees() const { return foreign_; }  // blocks freed that this table did not make
  // Starts the counters again (live blocks stay tracked).
  void reset_counts() { mallocs_ = callocs_ = reallocs_ = made_ = frees_ = foreign_ = free_calls_ = 0; }
  void fail_after(int n) { fail_after_ = n; }
  void serve_only(int n) { budget_ = n; }
  void counted_realloc(bool on) { counted_realloc_ = on; }
  void refuse_new(bool on) { refuse_new_ = on; }
  void refuse_realloc(bool on) { refuse_realloc_ = on; }

 private:
  bool refuse_now() {
    if (budget_ >= 0) return budget_-- <= 0 ? (budget_ = 0, true) : false;
    return fail_after_ >= 0 && fail_after_-- == 0;
  }
  void *keep(void *p) {
    if (p) {
      ++made_;
      live_[p] = true;
    }
    return p;
  }
  static void *Malloc(uint64_t n) {
    ++self_->mallocs_;
    self_->last_size_ = n;
    return self_->refuse_new_ || self_->refuse_now() ? nullptr : self_->keep(malloc(n ? n : 1));
  }
  static void *Calloc(uint64_t c, uint64_t n) {
    ++self_->callocs_;
    self_->last_count_ = c;
    self_->last_elem_ = n;
    return self_->refuse_new_ || self_->refuse_now() ? nullptr : self_->keep(calloc(c ? c : 1, n ? n : 1));
  }
  static void *Realloc(void *p, uint64_t n) {
    ++self_->reallocs_;
    if (self_->refuse_realloc_ || (self_->counted_realloc_ && self_->refuse_now()))
      return nullptr;
    void *q = realloc(p, n);
    if (p != nullptr && (q != nullptr || n == 0)) self_->live_.erase(p);
    if (q != nullptr) self_->live_[q] = true;
    return q;
  }
  static void Free(void *p) {
    ++self_->free_calls_;
    if (p == nullptr) return;
    ++self_->frees_;
    if (self_->live_.erase(p) != 1) ++self_->foreign_;
    free(p);
  }

  static inline Table *self_ = nullptr;
  nvxlib_allocator *target_;
  nvxlib_allocator saved_;
  std::map<void *, bool> live_;
  int mallocs_ = 0, callocs_ = 0, reallocs_ = 0, made_ = 0, frees_ = 0, foreign_ = 0, free_calls_ = 0;
  uint64_t last_size_ = 0, last_count_ = 0, last_elem_ = 0;
  int fail_after_ = -1, budget_ = -1;
  bool counted_realloc_ = false, refuse_new_ = false, refuse_realloc_ = false;
};

}  // namespace tracking_allocator
