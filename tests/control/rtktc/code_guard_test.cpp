// The final choice between a float solution and the code-differential solution of its epoch.
#include "control/rtktc/code_guard.hpp"

#include <gtest/gtest.h>
#include <math.h>

namespace {

using orbilink::rtktc::CodeBrief;

const double kCode[3] = {3774696.0, -596647.0, 5089485.0};

// A code-differential solution at the code position with the per-axis variance v (m^2).
sol code_sol(double v, nvxlib_time t = {1538000000, 0.0}) {
  sol s{};
  s.time = t;
  for (int i = 0; i < 3; ++i) s.posvel[i] = kCode[i];
  s.poscov[0] = s.poscov[1] = s.poscov[2] = static_cast<float>(v);
  s.poscov[3] = 0.1f;
  s.std3d = sqrt(3 * v), s.stdh = sqrt(2 * v), s.stdv = sqrt(v);
  s.ns = 9;
  s.age = 1.5f;
  s.stat = 4;
  return s;
}

// A solution of status `stat` offset from the code position by (dx, dy, dz) with per-axis
// variance v.
sol other(uint8_t stat, double dx, double dy, double dz, double v, nvxlib_time t = {1538000000, 0.0}) {
  sol s{};
  s.time = t;
  const double d[3] = {dx, dy, dz};
  for (int i = 0; i < 3; ++i) s.posvel[i] = kCode[i] + d[i];
  s.poscov[0] = s.poscov[1] = s.poscov[2] = static_cast<float>(v);
  s.std3d = sqrt(3 * v);
  s.ns = 12;
  s.ratio = 2.5;
  s.stat = stat;
  return s;
}

TEST(CodeGuard, KeepsOnlyACodeDifferentialSolution) {
  CodeBrief b;
  orbilink::rtktc::keep_code(code_sol(1.0), &b);
  EXPECT_EQ(b.stat, 4);
  EXPECT_DOUBLE_EQ(b.pos[2], kCode[2]);
  EXPECT_FLOAT_EQ(b.cov[3], 0.1f);
  sol single = code_sol(1.0);
  single.stat = 5;
  orbilink::rtktc::keep_code(single, &b);  // a single-point epoch clears what the last one kept
  EXPECT_EQ(b.stat, 0);
}

// Joint sigma from the traces: float 3 x 0.25 = 0.75 m^2, code 3 x 1.0 = 3 m^2, so 3 sigma is
// 3 sqrt(3.75) = 5.809 m in 3-D.
TEST(CodeGuard, WhenAFloatGivesWayToCode) {
  const struct {
    const char *what;
    sol s;
    double code_var;
    bool code_time_shift;
    bool departs;
  } cases[] = {
      {"float within 3 joint sigma", other(2, 4.0, 4.0, 1.0, 0.25), 1.0, false, false},      // 5.745 m
      {"float just beyond 3 joint sigma", other(2, 4.0, 4.0, 1.5, 0.25), 1.0, false, true},  // 5.852 m
      {"float far off, vertical only", other(2, 0.0, 0.0, 6.0, 0.25), 1.0, false, true},
      {"float stating a larger sigma, on the code", other(2, 0.0, 0.0, 0.0, 1.01), 1.0, false, true},
      {"float stating the same sigma, near", other(2, 1.0, 0.0, 0.0, 1.0), 1.0, false, false},
      {"float sigma 26 m, 10 m off (a restarted filter)", other(2, 10.0, 0.0, 0.0, 225.0), 3.0, false, true},
      {"fix far off: not the float's rule", other(1, 40.0, 0.0, 0.0, 0.0001), 1.0, false, false},
      {"single far off", other(5, 40.0, 0.0, 0.0, 100.0), 1.0, false, false},
      {"float far off, code of another epoch", other(2, 40.0, 0.0, 0.0, 0.25), 1.0, true, false},
      {"float far off, code without a covariance", other(2, 40.0, 0.0, 0.0, 0.25), 0.0, false, false},
      {"float far off, covariance not a number", other(2, 40.0, 0.0, 0.0, NAN), 1.0, false, false},
  };
  for (const auto &c : cases) {
    CodeBrief b;
    nvxlib_time t = c.s.time;
    if (c.code_time_shift) t.time -= 1;
    orbilink::rtktc::keep_code(code_sol(c.code_var, t), &b);
    EXPECT_EQ(orbilink::rtktc::float_departs_from_code(c.s, b), c.departs) << c.what;
    sol out = c.s;
    EXPECT_EQ(orbilink::rtktc::code_in_place_of_float(&out, b), c.departs) << c.what;
    if (c.departs) {
      EXPECT_EQ(out.stat, 4) << c.what;
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out.posvel[i], kCode[i]) << c.what;
      EXPECT_FLOAT_EQ(out.poscov[0], static_cast<float>(c.code_var)) << c.what;
      EXPECT_FLOAT_EQ(out.poscov[3], 0.1f) << c.what;
      EXPECT_DOUBLE_EQ(out.std3d, sqrt(3 * c.code_var)) << c.what;
      EXPECT_EQ(out.ns, 9) << c.what;
      EXPECT_FLOAT_EQ(out.age, 1.5f) << c.what;
      EXPECT_EQ(out.ratio, 0.0) << c.what;
    } else {
      EXPECT_EQ(out.stat, c.s.stat) << c.what;
      for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(out.posvel[i], c.s.posvel[i]) << c.what;
    }
  }
}

}  // namespace
