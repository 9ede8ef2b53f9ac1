// EKF-state snapshot: sizes of the owned arrays and clean release.
#include "control/ekf_state/ekf_state.h"

#include <gtest/gtest.h>

// Creates snapshots with normal, zero and negative capacities and checks what each yields; every
// one that is created goes back through release.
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
  EXPECT_EQ(s->x[119], 0.0);
  // P is square in maxnx, so 120 states put its last element at index 14399.
  EXPECT_EQ(s->P[120 * 120 - 1], 0.0);
  EXPECT_EQ(s->P2[0], 0.0);
  EXPECT_EQ(s->index[286], 0);
  nvxlib_ekf_state_release(s);
}

TEST(EkfState, EmptySizesLeaveArraysAbsent) {
  nvxlib_ekf_state *s = nvxlib_ekf_state_create(0, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->x, nullptr);
  EXPECT_EQ(s->index, nullptr);
  nvxlib_ekf_state_release(s);
  nvxlib_ekf_state_release(nullptr);
  // Unlike zero, a negative state count yields no object, so nothing needs releasing here.
  EXPECT_EQ(nvxlib_ekf_state_create(-1, 5), nullptr);
}
