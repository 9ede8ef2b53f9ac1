// Angle wrapping, roll and pitch from gravity, directory creation, text to numbers and the
// normal random number of the inertial utilities.
#include "estimation/ins/ins_utils.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ins_test_util.h"

namespace {

constexpr double kPi = 3.141592653589793;

bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(InsUtils, AngleWrapping) {
  const struct {
    double (*f)(double);
    double in, out;
  } cases[] = {
      {ins_limit_rad_pi, 4.0, 4.0 - 2 * kPi},   {ins_limit_rad_pi, -4.0, -4.0 + 2 * kPi},
      {ins_limit_rad_pi, 10.0, 10.0 - 4 * kPi}, {ins_limit_rad_pi, kPi, kPi},
      {ins_limit_rad_pi, -kPi, kPi},            {ins_limit_rad_pi, 3 * kPi, -kPi},
      {ins_limit_rad_pi, 0.5, 0.5},             {ins_limit_rad_pi, -1000.0, -1000.0 + 159 * 2 * kPi},
      {ins_limit_rad_2pi, -0.5, 2 * kPi - 0.5}, {ins_limit_rad_2pi, 2 * kPi, 0.0},
      {ins_limit_rad_2pi, 7.0, 7.0 - 2 * kPi},  {ins_limit_rad_2pi, 0.0, 0.0},
      {ins_limit_deg_180, 540.0, -180.0},       {ins_limit_deg_180, -540.0, 180.0},
      {ins_limit_deg_180, -190.0, 170.0},       {ins_limit_deg_180, 180.0, 180.0},
      {ins_limit_deg_180, -180.0, 180.0},       {ins_limit_deg_180, 725.0, 5.0},
      {ins_limit_deg_360, 360.0, 0.0},          {ins_limit_deg_360, -30.0, 330.0},
      {ins_limit_deg_360, 725.0, 5.0},          {ins_limit_deg_360, 359.5, 359.5},
  };
  for (const auto &c : cases) EXPECT_NEAR(c.f(c.in), c.out, 1e-12) << c.in;
  // One multiplication for any angle whose quotient is large, no loop.
  EXPECT_NEAR(ins_limit_deg_180(360.0 * 1e6 + 10.0), 10.0, 1e-6);
  EXPECT_NEAR(ins_limit_deg_180(1e300), ins_limit_deg_180(1e300), 0.0);
}

TEST(InsUtils, RollAndPitchFromGravity) {
  double rp[2];
  const double level[3] = {0, 0, -9.8}, right_down[3] = {0, -9.8, 0};
  ASSERT_EQ(ins_acc2rp_frd(level, rp), 0);
  EXPECT_EQ(rp[0], 0.0);
  EXPECT_EQ(rp[1], 0.0);
  ins_acc2rp_frd(right_down, rp);
  EXPECT_NEAR(rp[0], kPi / 2, 1e-15);
  // The specific force (0, 0, -g) of the local level frame seen in a body turned by roll r and
  // pitch p: f_b = (Ry(p) Rx(r))^T f_n, built from elementary rotations.
  const double angles[][2] = {{0.3, 0.2}, {-0.7, 0.4}, {1.2, -0.9}, {-2.5, 1.1}, {3.0, -0.1}};
  for (const auto &a : angles) {
    ins_test::M3 C = ins_test::mul(ins_test::rot_y(a[1]), ins_test::rot_x(a[0]));
    ins_test::M3 Ct = ins_test::transpose(C);
    double f[3];
    for (int r = 0; r < 3; ++r) f[r] = ins_test::el(Ct, r, 2) * -9.8;
    ins_acc2rp_frd(f, rp);
    EXPECT_NEAR(rp[0], a[0], 1e-12);
    EXPECT_NEAR(rp[1], a[1], 1e-12);
  }
}

TEST(InsUtils, CreatesTheDirectoryOfARecordFile) {
  char tmpl[] = "/tmp/ins_utils_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string base = tmpl, sub = base + "/records";
  EXPECT_EQ(ins_createdir((sub + "/ins_0001.bin").c_str()), 0);
  EXPECT_TRUE(is_dir(sub));
  // Existing: mkdir's failure, which callers ignore; a deeper new level is not made.
  EXPECT_EQ(ins_createdir((sub + "/again.bin").c_str()), -1);
  EXPECT_EQ(ins_createdir((base + "/a/b/file").c_str()), -1);
  EXPECT_FALSE(is_dir(base + "/a"));
  EXPECT_EQ(ins_createdir("bare_file_name.txt"), 0);
  EXPECT_EQ(ins_createdir(nullptr), -1);
  std::string long_path(1024, 'd');
  long_path[0] = '/';
  EXPECT_EQ(ins_createdir(long_path.c_str()), -1);
  rmdir(sub.c_str());
  rmdir(base.c_str());
}

TEST(InsUtils, DelimitedTextToNumbers) {
  double v[8] = {};
  EXPECT_EQ(ins_str2array("1.5,,2;3", ",;", v, 8), 3);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 2.0);
  EXPECT_EQ(v[2], 3.0);
  // A field that is no number gives 0; the capacity bounds the count.
  EXPECT_EQ(ins_str2array("x,-4e2,7", ",", v, 8), 3);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], -400.0);
  double two[2] = {};
  EXPECT_EQ(ins_str2array("1 2 3 4", " ", two, 2), 2);
  EXPECT_EQ(two[1], 2.0);
  EXPECT_EQ(ins_str2array(",,;", ",;", v, 8), 0);
  EXPECT_EQ(ins_str2array(nullptr, ",", v, 8), 0);
  EXPECT_EQ(ins_str2array("1", ",", v, 0), 0);
}

TEST(InsUtils, NormalRandomNumbers) {
  srand(12345);
  const int n = 40000;
  double sum = 0.0, sum2 = 0.0, big = 0.0;
  for (int i = 0; i < n; ++i) {
    double r = ins_randn();
    sum += r;
    sum2 += r * r;
    big = fmax(big, fabs(r));
  }
  double mean = sum / n, var = sum2 / n - mean * mean;
  // Standard errors: 1 / sqrt(n) = 0.005 for the mean, about sqrt(2 / n) = 0.007 for the variance.
  EXPECT_NEAR(mean, 0.0, 0.025);
  EXPECT_NEAR(var, 1.0, 0.04);
  EXPECT_LE(big, 8.660254037844386);
}

}  // namespace
