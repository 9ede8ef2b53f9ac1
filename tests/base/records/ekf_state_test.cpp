// EKF-state snapshots: sizes of the owned arrays, clean release, the copy and the ring queue.
#include "base/records/ekf_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/platform/logger.h"
#include "estimation/ins/ins_test_util.h"

TEST(EkfState, CreateAllocatesZeroedArrays) {
  nvxlib_ekf_state *s = nvxlib_ekf_state_create(120, 287);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxnx, 120);
  EXPECT_EQ(s->maxind, 287);
  EXPECT_EQ(s->nx, 0);
  EXPECT_EQ(s->valid, 0);
  EXPECT_EQ(s->time.time, 0);
  ASSERT_NE(s->x, nullptr);
  ASSERT_NE(s->P, nullptr);
  ASSERT_NE(s->P2, nullptr);
  ASSERT_NE(s->index, nullptr);
  // The last elements are read on purpose: index 119 of 120 states, 120 * 120 - 1 of the square
  // matrix and 286 of 287 ids show that the arrays are zeroed to their full size.
  EXPECT_EQ(s->x[119], 0.0);
  EXPECT_EQ(s->P[120 * 120 - 1], 0.0);
  EXPECT_EQ(s->P2[0], 0.0);
  EXPECT_EQ(s->index[286], 0);
  nvxlib_ekf_state_release(s);
}

TEST(EkfState, EmptySizesLeaveArraysAbsent) {
  // Zero sizes are legal and give a usable snapshot with null arrays, whereas a negative size
  // gives no snapshot at all.
  nvxlib_ekf_state *s = nvxlib_ekf_state_create(0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, nullptr);
  EXPECT_EQ(s->index, nullptr);
  nvxlib_ekf_state_release(s);
  nvxlib_ekf_state_release(nullptr);
  EXPECT_EQ(nvxlib_ekf_state_create(-1, 5), nullptr);
}

namespace {

// Releases its snapshot at the end of the scope, even when an ASSERT leaves the test early.
// Copying a Snap would release the same snapshot twice.
struct Snap {
  explicit Snap(int maxnx, int maxind = 287) : s(nvxlib_ekf_state_create(maxnx, maxind)) {}
  ~Snap() { nvxlib_ekf_state_release(s); }
  nvxlib_ekf_state *operator->() { return s; }
  nvxlib_ekf_state *s;
};

// A state of n entries at ids first, first + 1, ...; values tagged by k.
void fill(nvxlib_ekf_state *s, int n, int first, double k) {
  // The time must not stay zero, because the copy takes a source without time for an empty one and
  // refuses it.
  s->time = nvxlib_time{1600000000 + static_cast<int64_t>(k), 0.25};
  s->nx = n;
  // An index of -1 means that the id has no state. With n = 5 and first = 3, ids 3 to 7 map to
  // states 0 to 4; first + n must not exceed maxind, nor n maxnx.
  for (int i = 0; i < s->maxind; i++) s->index[i] = -1;
  for (int i = 0; i < n; i++) {
    s->index[first + i] = static_cast<int16_t>(i);
    s->x[i] = k + 0.01 * i;
    for (int j = 0; j < n; j++) {
      // The matrix is packed with n rows per column, not maxnx. The factor 100 on the column makes
      // it asymmetric, so a transposed copy would be noticed: for n = 5 and k = 2, row 1 of column
      // 2 is P[11] = 203, and P2 there is -203.
      s->P[i + j * n] = k + i + 100.0 * j;
      s->P2[i + j * n] = -(k + i + 100.0 * j);
    }
  }
  s->aid_pos[0] = -2.1e6 - k;
  s->nav_triple[1] = 7.0 + k;
  s->pos2[2] = 4.0e6 + k;
  s->ins_stat = 4;
  s->aid_flags = NVX_EKF_AID_POS;
  s->sol_std[4] = 0.5f;
  s->valid = 1;
}

}  // namespace

TEST(EkfState, CopyCarriesStatesAndMembersButNotTheNavigationTriple) {
  Snap src(150, 200), dst(150, 287);
  fill(src.s, 5, 3, 2.0);
  // The source holds 7 + 2 = 9 here, so a surviving -1 shows that this member is left out of the
  // copy.
  dst->nav_triple[1] = -1.0;
  for (int i = 0; i < 287; i++) dst->index[i] = 9;  // stale entries beyond the source's maxind
  ASSERT_EQ(nvxlib_ekf_state_copy(dst.s, src.s), 0);
  EXPECT_EQ(dst->maxnx, 150);
  EXPECT_EQ(dst->maxind, 287);
  EXPECT_EQ(dst->nx, 5);
  EXPECT_EQ(dst->valid, 1);
  EXPECT_EQ(dst->time.time, src->time.time);
  EXPECT_EQ(dst->aid_pos[0], src->aid_pos[0]);
  EXPECT_EQ(dst->pos2[2], src->pos2[2]);
  EXPECT_EQ(dst->sol_std[4], 0.5f);
  EXPECT_EQ(dst->aid_flags, NVX_EKF_AID_POS);
  EXPECT_EQ(dst->nav_triple[1], -1.0);
  // Each snapshot releases its own arrays, so the copy must move the contents and keep the
  // destination's pointers.
  EXPECT_NE(dst->x, src->x);
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(dst->x[i], src->x[i]);
    for (int j = 0; j < 5; j++) {
      EXPECT_EQ(dst->P[i + 5 * j], src->P[i + 5 * j]);
      EXPECT_EQ(dst->P2[i + 5 * j], src->P2[i + 5 * j]);
    }
  }
  for (int id = 0; id < 200; id++) EXPECT_EQ(dst->index[id], src->index[id]);
  // Ids the source does not know must read as absent. A leftover 9 would point past the five
  // copied states.
  for (int id = 200; id < 287; id++) EXPECT_EQ(dst->index[id], -1) << id;
}

TEST(EkfState, RefusedCopiesLeaveTheDestinationUntouched) {
  ins_test::LogCapture log;
  Snap big(150), dst(120), empty(150), narrow(120, 100);
  fill(dst.s, 2, 0, 9.0);
  // Three states would fit into dst, yet the copy is refused: the capacities 150 and 120 are
  // compared, not the number of states in use.
  fill(big.s, 3, 0, 1.0);
  struct Case {
    const char *what;
    nvxlib_ekf_state *dst;
    const nvxlib_ekf_state *src;
    bool logged;
  } cases[] = {
      {"source without time", dst.s, empty.s, false},
      {"null source", dst.s, nullptr, false},
      {"capacity 150 into 120", dst.s, big.s, true},
      {"index map 287 into 100", narrow.s, dst.s, true},
      {"null destination", nullptr, big.s, true},
  };
  for (const Case &c : cases) {
    // Forgets the messages of the previous case, which could otherwise satisfy the log check of
    // this one.
    ins_test::captured().clear();
    const double x0 = dst->x[1], p0 = dst->P[3];
    const int64_t t0 = dst->time.time;
    EXPECT_EQ(nvxlib_ekf_state_copy(c.dst, c.src), -1) << c.what;
    // dst is watched in each case, including those where it is the source or takes no part.
    EXPECT_EQ(dst->x[1], x0) << c.what;
    EXPECT_EQ(dst->P[3], p0) << c.what;
    EXPECT_EQ(dst->time.time, t0) << c.what;
    EXPECT_EQ(dst->valid, 1) << c.what;
    EXPECT_EQ(log.saw("ERROR[nvxlib_ekf_state_copy] dst == NULL or dst memory to small\r\n"), c.logged) << c.what;
  }
  EXPECT_EQ(narrow->nx, 0);
}

TEST(EkfStateQueue, CapacityThreeKeepsPushOrder) {
  nvxlib_rq_ekf_state *q = nvxlib_rq_ekf_state_create(3, 20, 287);
  ASSERT_NE(q, nullptr);
  Snap in(20), out(20);
  EXPECT_TRUE(nvxlib_rq_ekf_state_isempty(q));
  EXPECT_FALSE(nvxlib_rq_ekf_state_isfull(q));
  EXPECT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), -1);
  for (int k = 1; k <= 3; k++) {
    // One snapshot is refilled for each push, so the queue has to store copies. Entry k is
    // recognised by its k + 1 states and by x[0] = k.
    fill(in.s, k + 1, 0, k);
    EXPECT_EQ(nvxlib_rq_ekf_state_push(q, in.s), 0) << k;
  }
  EXPECT_TRUE(nvxlib_rq_ekf_state_isfull(q));
  // A full queue refuses the newcomer and does not overwrite its oldest entry: the pops below
  // still deliver 1, 2, 3.
  EXPECT_EQ(nvxlib_rq_ekf_state_push(q, in.s), -1);
  for (int k = 1; k <= 3; k++) {
    ASSERT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), 0) << k;
    EXPECT_EQ(out->nx, k + 1);
    EXPECT_EQ(out->x[0], static_cast<double>(k));
    EXPECT_EQ(out->valid, 1);
  }
  EXPECT_TRUE(nvxlib_rq_ekf_state_isempty(q));
  EXPECT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), -1);
  // A pop marks its slot invalid, but the popped snapshot was still valid above, so the mark has
  // to be cleared after the copy.
  for (int i = 0; i < 3; i++) EXPECT_EQ(q->slots[i]->valid, 0);

  // The queue keeps working round after round, its slots reused in turn.
  for (int round = 0; round < 4; round++) {
    // Two entries per round do not divide evenly into three slots, so the pair starts at another
    // slot in the next round and also crosses the end of the ring.
    fill(in.s, 2, 0, 10.0 + round);
    ASSERT_EQ(nvxlib_rq_ekf_state_push(q, in.s), 0);
    fill(in.s, 2, 0, 20.0 + round);
    ASSERT_EQ(nvxlib_rq_ekf_state_push(q, in.s), 0);
    ASSERT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), 0);
    EXPECT_EQ(out->x[0], 10.0 + round);
    ASSERT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), 0);
    EXPECT_EQ(out->x[0], 20.0 + round);
    EXPECT_TRUE(nvxlib_rq_ekf_state_isempty(q));
  }
  EXPECT_EQ(nvxlib_rq_ekf_state_release(q), 0);
  EXPECT_EQ(nvxlib_rq_ekf_state_release(nullptr), 0);
}

TEST(EkfStateQueue, RefusedCopiesDoNotMoveTheQueue) {
  ins_test::LogCapture log;
  nvxlib_rq_ekf_state *q = nvxlib_rq_ekf_state_create(2, 10, 287);
  ASSERT_NE(q, nullptr);
  Snap big(30), small(5), empty(10), out(10);
  fill(big.s, 3, 0, 1.0);
  // Refused because of its capacity of 30 against 10, although its three states would fit.
  EXPECT_EQ(nvxlib_rq_ekf_state_push(q, big.s), -1);     // larger than the slots
  EXPECT_EQ(nvxlib_rq_ekf_state_push(q, empty.s), -1);   // no state to keep
  EXPECT_EQ(nvxlib_rq_ekf_state_push(q, nullptr), -1);
  EXPECT_TRUE(nvxlib_rq_ekf_state_isempty(q));
  Snap ok(10);
  fill(ok.s, 3, 0, 4.0);
  ASSERT_EQ(nvxlib_rq_ekf_state_push(q, ok.s), 0);
  // The entry may leave the queue only after a successful copy; the next pop therefore still finds
  // 4.0.
  EXPECT_EQ(nvxlib_rq_ekf_state_pop(q, small.s), -1);    // destination too small: kept queued
  EXPECT_FALSE(nvxlib_rq_ekf_state_isempty(q));
  ASSERT_EQ(nvxlib_rq_ekf_state_pop(q, out.s), 0);
  EXPECT_EQ(out->x[0], 4.0);
  EXPECT_EQ(nvxlib_rq_ekf_state_create(0, 10, 10), nullptr);
  nvxlib_rq_ekf_state_release(q);
}
