// Sage-Husa measurement noise of the generic filter: worked values of the smoothing, the bounds
// and the refusal.
#include "estimation/ekf/sagehusa.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "estimation/ekf/ekf_update.h"
#include "estimation/ins/ins_test_util.h"

namespace {

struct Release {
  void operator()(ins_ekf *e) const { ins_ekf_release(e); }
  void operator()(ins_ekf_sagehusa *s) const { ins_ekf_sagehusa_release(s); }
};
using Ekf = std::unique_ptr<ins_ekf, Release>;
using SageHusa = std::unique_ptr<ins_ekf_sagehusa, Release>;

// Two states with variances p0, p1, H = I, the caller's R set to 7 on every element.
Ekf two_rows(double p0, double p1, double z0, double z1) {
  Ekf e(ins_ekf_create(4, 2, 2));
  ins_ekf_addx(e.get(), 0, 0.0, p0);
  ins_ekf_addx(e.get(), 1, 0.0, p1);
  ins_ekf_setnz(e.get(), 2);
  ins_ekf_setH_zero(e.get());
  ins_ekf_setH(e.get(), 0, 0, 1.0);
  ins_ekf_setH(e.get(), 1, 1, 1.0);
  ins_ekf_setz(e.get(), 0, z0);
  ins_ekf_setz(e.get(), 1, z1);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) ins_ekf_setR(e.get(), i, j, 7.0);
  return e;
}

SageHusa estimator(ins_ekf *e, std::vector<float> mn, std::vector<float> mx, std::vector<float> lim, int window) {
  return SageHusa(ins_ekf_sagehusa_create(e, static_cast<int>(mn.size()), window, mn.data(), mx.data(), lim.data()));
}

TEST(SageHusa, WorkedSmoothingSteps) {
  // Row 0: min 0.1, max 0.5, window 10: the estimate starts at 0.3^2 = 0.09; a remainder of 0.01
  // gives 0.9 x 0.09 + 0.1 x 0.01 = 0.082.
  // Row 1: min 0.2, max 0.6: starts at 0.16; a remainder of 0.0001 is below 0.2^2 = 0.04 and the
  // estimate moves toward 0.04: 0.9 x 0.16 + 0.1 x 0.04 = 0.148.
  Ekf e = two_rows(0.0, 0.0, 0.1, 0.01);
  SageHusa sh = estimator(e.get(), {0.1f, 0.2f}, {0.5f, 0.6f}, {1.0f, 1.0f}, 10);
  ASSERT_TRUE(sh);
  EXPECT_FLOAT_EQ(sh->r[0], 0.09f);
  EXPECT_FLOAT_EQ(sh->r[1], 0.16f);
  EXPECT_FLOAT_EQ(sh->weight, 0.1f);
  ASSERT_EQ(ins_ekf_sagehusa_setR(sh.get()), 0);
  EXPECT_NEAR(e->R[0], 0.082, 1e-8);
  EXPECT_NEAR(e->R[3], 0.148, 1e-8);
  // The caller's off-diagonal elements are gone; z is untouched.
  EXPECT_EQ(e->R[1], 0.0);
  EXPECT_EQ(e->R[2], 0.0);
  EXPECT_EQ(e->z[0], 0.1);
  // The update runs on the adapted R.
  EXPECT_EQ(ins_ekf_mucmn(e.get(), nullptr, nullptr), 0);
}

TEST(SageHusa, ExplainedPartIsRemovedAndTheMaximumCaps) {
  // Row 0: v^2 = 0.36 against H P H^T = 0.2: remainder 0.16 > max^2 = 0.09 (within the limit
  // 0.25): the estimate becomes 0.09 at once. Row 1: v^2 = 0.04 against 0.01: 0.03, below
  // 0.2^2, smoothed with w = 0.5 from (0.05 + 0.2)^2 / 4 = 0.015625: 0.0228125.
  Ekf e = two_rows(0.2, 0.01, 0.6, -0.2);
  SageHusa sh = estimator(e.get(), {0.1f, 0.05f}, {0.3f, 0.2f}, {0.5f, 0.5f}, 2);
  ASSERT_EQ(ins_ekf_sagehusa_setR(sh.get()), 0);
  EXPECT_EQ(sh->r[0], sh->r_max[0]);
  EXPECT_FLOAT_EQ(static_cast<float>(e->R[0]), 0.09f);
  EXPECT_NEAR(e->R[3], 0.0228125, 1e-8);
}

TEST(SageHusa, RemainderBeyondTheLimitRefusesTheUpdate) {
  ins_test::LogCapture log;
  Ekf e = two_rows(0.0, 0.0, 0.1, 2.0);
  SageHusa sh = estimator(e.get(), {0.1f, 0.1f}, {0.5f, 0.5f}, {1.0f, 1.0f}, 10);
  EXPECT_EQ(ins_ekf_sagehusa_setR(sh.get()), -1);
  bool found = false;
  for (const auto &m : log.messages())
    found = found || m.find("WARN[ins_ekf_sagehusa_setR] sagehusa: detect measurement error, 1!") != std::string::npos;
  EXPECT_TRUE(found);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(e->R[k], 7.0);
  EXPECT_FLOAT_EQ(sh->r[0], 0.09f);
  EXPECT_FLOAT_EQ(sh->r[1], 0.09f);
}

TEST(SageHusa, RowsAndArgumentsAreChecked) {
  ins_test::LogCapture log;
  Ekf e = two_rows(0.0, 0.0, 0.1, 0.1);
  // One row of estimator for a two-row update.
  SageHusa one = estimator(e.get(), {0.1f}, {0.5f}, {1.0f}, 10);
  ASSERT_TRUE(one);
  EXPECT_EQ(ins_ekf_sagehusa_setR(one.get()), -1);
  EXPECT_EQ(e->R[1], 7.0);
  const float v = 0.1f;
  EXPECT_EQ(ins_ekf_sagehusa_create(e.get(), 1, 0, &v, &v, &v), nullptr);
  EXPECT_EQ(ins_ekf_sagehusa_create(nullptr, 1, 10, &v, &v, &v), nullptr);
  EXPECT_EQ(ins_ekf_sagehusa_create(e.get(), 0, 10, &v, &v, &v), nullptr);
  EXPECT_EQ(ins_ekf_sagehusa_setR(nullptr), -1);
  ins_ekf_sagehusa_release(nullptr);
}

}  // namespace
