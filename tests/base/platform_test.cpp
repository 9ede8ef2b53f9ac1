/*
 * With the default hooks, tick count, task state and op0 yield zero or null.
 */
#include "base/platform.h"

#include <gtest/gtest.h>

TEST(Platform, DefaultHooksDoNothing) {
  EXPECT_EQ(tickget(), 0u);
  EXPECT_EQ(nvxlib_get_task_state(), 0);
  const nvxlib_mutex_ops *ops = nvxlib_get_system_mutex_getfunc()();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->op0(), nullptr);
}
