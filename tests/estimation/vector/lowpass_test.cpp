// Low-pass filter coefficients against Butterworth designs by the bilinear transform with
// pre-warping, worked out here from the analogue prototypes; DC gain and first output.
#include "estimation/vector/lowpass.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "estimation/vector/vector.hpp"

namespace {

using Poly = std::vector<double>;  // coefficients of z^-0, z^-1, ...
Poly mul(const Poly &a, const Poly &b) {
  Poly r(a.size() + b.size() - 1, 0.0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) r[i + j] += a[i] * b[j];
  return r;
}

// Bilinear transform of 1 / prod(prototype sections), s = (1 - z^-1) / (K (1 + z^-1)),
// K = tan(pi fc / fs). Sections are polynomials in s of degree 1 or 2, lowest power first.
void butterworth(int order, double ratio, Poly &a, Poly &b) {
  const double K = tan(M_PI * ratio);
  const Poly u = {1, -1}, v = {1, 1};
  std::vector<Poly> sections = order == 2 ? std::vector<Poly>{{1, sqrt(2.0), 1}} : std::vector<Poly>{{1, 1}, {1, 1, 1}};
  a = {1};
  b = {1};
  for (const Poly &s : sections) {
    // c0 + c1 s + c2 s^2 times (K v)^deg: c0 K^d v^d + c1 K^(d-1) u v^(d-1) + c2 u^2.
    const int d = static_cast<int>(s.size()) - 1;
    Poly sum(d + 1, 0.0);
    for (int p = 0; p <= d; ++p) {
      Poly term = {s[p] * pow(K, d - p)};
      for (int i = 0; i < p; ++i) term = mul(term, u);
      for (int i = 0; i < d - p; ++i) term = mul(term, v);
      for (size_t i = 0; i < term.size(); ++i) sum[i] += term[i];
    }
    a = mul(a, sum);
    Poly num = {pow(K, d)};
    for (int i = 0; i < d; ++i) num = mul(num, v);
    b = mul(b, num);
  }
  const double a0 = a[0];
  for (double &x : a) x /= a0;
  for (double &x : b) x /= a0;
}

TEST(LowPass, CoefficientsAreTheButterworthDesigns) {
  struct Case {
    int order;
    double fc, fs;
  } cases[] = {{2, 20, 200}, {3, 1, 200}};
  for (const Case &c : cases) {
    ins_filter_lowpass *f = ins_filter_lowpass_create(c.order, c.fc, c.fs);
    ASSERT_NE(f, nullptr) << c.order;
    Poly a, b;
    butterworth(c.order, c.fc / c.fs, a, b);
    ASSERT_EQ(f->den_coef->size, static_cast<uint32_t>(c.order + 1));
    for (int k = 0; k <= c.order; ++k) {
      EXPECT_NEAR(orbilink::vec::dbl(f->den_coef, k), a[k], 1e-12) << c.order << " a" << k;
      EXPECT_NEAR(orbilink::vec::dbl(f->num_coef, k), b[k], 1e-10 * fabs(b[k])) << c.order << " b" << k;  // the table carries about 12 digits
    }
    ins_filter_release(f);
  }
}

TEST(LowPass, UnsupportedDesignsAreRefused) {
  EXPECT_EQ(ins_filter_lowpass_create(3, 2, 200), nullptr);
  EXPECT_EQ(ins_filter_lowpass_create(4, 1, 200), nullptr);
  EXPECT_EQ(ins_filter_lowpass_create(2, 1, 200), nullptr);
  EXPECT_EQ(ins_filter_lowpass_create(0, 1, 200), nullptr);
}

TEST(LowPass, StepResponseHasUnitDcGain) {
  ins_filter_lowpass *f = ins_filter_lowpass_create(3, 1, 200);
  ASSERT_NE(f, nullptr);
  EXPECT_DOUBLE_EQ(ins_filter_run(f, 1.0), 3.7568380197861e-06);
  double y = 0;
  int settled = -1;
  for (int i = 2; i <= 3000; ++i) {
    y = ins_filter_run(f, 1.0);
    if (settled < 0 && fabs(y - 1.0) < 0.02) settled = i;
    if (settled > 0 && i > settled) {
      EXPECT_LT(fabs(y - 1.0), 0.1) << i;  // small overshoot only
    }
  }
  EXPECT_NEAR(y, 1.0, 1e-6);
  EXPECT_LE(settled, 212);
  ins_filter_release(f);

  ins_filter_lowpass *g = ins_filter_lowpass_create(2, 20, 200);
  for (int i = 0; i < 300; ++i) y = ins_filter_run(g, -3.0);
  EXPECT_NEAR(y, -3.0, 1e-9);
  ins_filter_release(g);
  ins_filter_release(nullptr);
}

}  // namespace
