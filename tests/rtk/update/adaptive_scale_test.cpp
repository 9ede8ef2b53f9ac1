// Adaptive filter scale: innovation covariance against a dense H P H' and the factor cases.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "rtk/update/adaptive_scale.h"
#include "rtk/update/adaptive_scale.hpp"
#include "rtk/update/dd_blocks.h"
#include "rtk/update/dd_blocks.hpp"

namespace {

// A random n x n covariance A A^T, A drawn from N.
std::vector<double> covariance(int n, std::mt19937 &rng, std::normal_distribution<double> &N) {
  std::vector<double> A(n * n), P(n * n);
  for (double &a : A) a = N(rng);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double s = 0.0;
      for (int k = 0; k < n; k++) s += A[i + k * n] * A[j + k * n];
      P[i + j * n] = s;
    }
  return P;
}

TEST(AdaptiveScale, ComputeEvkMatchesDenseProduct) {
  std::mt19937 rng(3);
  std::normal_distribution<double> N(0.0, 1.0);
  const int n = 7, m = 4;
  std::vector<double> P = covariance(n, rng, N), H(m * n, 0.0), R(m * m, 0.0);
  const uint8_t flags[n] = {1, 0, 2, 1, 0, 1, 1};
  for (int g = 0; g < m; g++)
    for (int j = 0; j < n; j++)
      if (j != 6 || g == 0) H[j + g * n] = N(rng);
  for (int g = 0; g < m; g++) R[g + g * m] = 0.01 * (g + 1);
  std::vector<double> E = R;
  ASSERT_EQ(computeEvk(nvxlib_time{}, P.data(), H.data(), flags, m, n, E.data()), 1);
  for (int g = 0; g < m; g++)
    for (int q = 0; q < m; q++) {
      double s = R[g + q * m];
      for (int a = 0; a < n; a++)
        for (int b = 0; b < n; b++)
          if (flags[a] && flags[b]) s += H[a + g * n] * P[a + b * n] * H[b + q * n];
      EXPECT_NEAR(E[g + q * m], s, 1e-12 * (1.0 + fabs(s)));
    }
  std::vector<double> Z(m * n, 0.0), E2 = R;
  EXPECT_EQ(computeEvk(nvxlib_time{}, P.data(), Z.data(), flags, m, n, E2.data()), 0);
  EXPECT_EQ(E2, R);
  const uint8_t none[n] = {};
  EXPECT_EQ(computeEvk(nvxlib_time{}, P.data(), H.data(), none, m, n, E2.data()), 0);
}

// The diagonal alone, as the block update takes it, against the whole product's diagonal bit for
// bit and against the textbook sum h^T (P h) written out here; the factors from the diagonal
// against adjkf on the whole matrix. Sparse and dense rows, values at and below the 1e-12
// threshold, rows without a value, a NaN and a signed zero on the diagonal.
TEST(AdaptiveScale, DiagonalAloneEqualsTheWholeProductsDiagonal) {
  struct Case {
    int n, m;
    double share;    // share of flagged states
    double fill;     // share of design values set
    int special;     // 0 none, 1 tiny values, 2 a NaN, 3 -0 on the diagonal, 4 a row without values
  };
  const Case cases[] = {{1, 1, 1.0, 1.0, 0}, {7, 4, 0.7, 0.5, 0},  {40, 30, 0.6, 0.1, 0}, {60, 76, 0.9, 0.07, 1},
                        {25, 12, 1.0, 1.0, 0}, {30, 9, 0.5, 0.2, 2}, {12, 6, 0.8, 0.4, 3},  {12, 6, 0.8, 0.4, 4},
                        {9, 5, 0.0, 0.5, 0},   {9, 5, 1.0, 0.0, 0}};
  std::mt19937 rng(11);
  std::normal_distribution<double> N(0.0, 1.0);
  std::uniform_real_distribution<double> pick(0.0, 1.0);
  auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " states, " << c.m << " rows, special " << c.special);
    const size_t n = c.n, m = c.m;
    std::vector<double> P = covariance(c.n, rng, N), H(m * n, 0.0), R(m * m, 0.0);
    std::vector<uint8_t> flags(n);
    for (size_t j = 0; j < n; j++) flags[j] = pick(rng) < c.share ? static_cast<uint8_t>(1 + j % 2) : 0;
    for (size_t g = 0; g < m; g++)
      for (size_t j = 0; j < n; j++)
        if (pick(rng) < c.fill) H[j + g * n] = N(rng);
    for (size_t g = 0; g < m; g++)
      for (size_t q = 0; q < m; q++) R[g + q * m] = g == q ? 0.01 * (g + 1) : 0.002;
    if (c.special == 1)
      for (size_t g = 0; g < m; g++) H[(g * 7) % n + g * n] = g % 2 ? 1e-12 : 2e-12;
    if (c.special == 2) {
      H[2 + 3 * n] = std::numeric_limits<double>::quiet_NaN();
      P[1 + 1 * n] = std::numeric_limits<double>::quiet_NaN();
    }
    if (c.special == 3) R[2 + 2 * m] = -0.0;
    if (c.special == 4)
      for (size_t j = 0; j < n; j++) H[j + 2 * n] = 0.0;
    std::vector<double> E = R, d(m), want(m);
    for (size_t g = 0; g < m; g++) d[g] = R[g + g * m];
    const int full = computeEvk(nvxlib_time{}, P.data(), H.data(), flags.data(), c.m, c.n, E.data());
    const int diag = orbilink::update::innovation_diagonal(P.data(), H.data(), flags.data(), c.m, c.n, d.data());
    EXPECT_EQ(diag, full);
    // h^T (P h) over the flagged values above the threshold, each sum from zero in column order.
    auto used = [&](size_t g, size_t j) { return flags[j] && fabs(H[j + g * n]) > 1e-12; };
    for (size_t g = 0; g < m; g++) {
      double s = 0.0;
      for (size_t t = 0; t < n; t++) {
        if (!used(g, t)) continue;
        double pt = 0.0;
        for (size_t q = 0; q < n; q++)
          if (used(g, q)) pt += H[q + g * n] * P[t + q * n];
        s += H[t + g * n] * pt;
      }
      want[g] = full ? R[g + g * m] + s : R[g + g * m];
    }
    for (size_t g = 0; g < m; g++) {
      EXPECT_TRUE(same(d[g], E[g + g * m])) << "row " << g << ": " << d[g] << " against " << E[g + g * m];
      EXPECT_TRUE(same(d[g], want[g])) << "row " << g << ": " << d[g] << " against " << want[g];
    }
    // With each row's support given (its set values and, now and then, a zero), in increasing
    // order; rows with more than the room keep the search over every column.
    if (n <= 256) {
      const int width = 24;
      std::vector<uint8_t> count(m), pos(m * width);
      bool fits = true;
      for (size_t g = 0; g < m; g++) {
        int cnt = 0;
        for (size_t j = 0; j < n; j++) {
          const bool listed = H[j + g * n] != 0.0 || std::isnan(H[j + g * n]) || (j + g) % 5 == 0;
          if (!listed) continue;
          if (cnt == width) {
            fits = false;
            break;
          }
          pos[g * width + cnt++] = static_cast<uint8_t>(j);
        }
        count[g] = static_cast<uint8_t>(cnt);
      }
      if (fits) {
        std::vector<double> ds(m);
        for (size_t g = 0; g < m; g++) ds[g] = R[g + g * m];
        const orbilink::detail::DesignSupport sup{count.data(), pos.data(), width};
        EXPECT_EQ(orbilink::update::innovation_diagonal(P.data(), H.data(), flags.data(), c.m, c.n, ds.data(), &sup),
                  full);
        for (size_t g = 0; g < m; g++) EXPECT_TRUE(same(ds[g], d[g])) << "row " << g << " with supports";
      }
    }
    if (c.special == 3 && full) {
      EXPECT_FALSE(std::signbit(d[2]));  // -0 + 0, as the whole sum gives
    }
    // The factors from the diagonal alone, with innovations that make some rows large.
    std::vector<double> v(m), f1(m, -1.0), f2(m, -2.0);
    for (size_t g = 0; g < m; g++) v[g] = g % 4 == 1 ? 25.0 * N(rng) : 0.1 * N(rng);
    double g1 = -1.0, g2 = -2.0;
    const int r1 = adjkf(E.data(), v.data(), f1.data(), c.m, &g1);
    const int r2 = orbilink::update::adjkf_diagonal(d.data(), v.data(), f2.data(), c.m, &g2);
    EXPECT_EQ(r2, r1);
    EXPECT_TRUE(same(g2, g1)) << g2 << " against " << g1;
    for (size_t g = 0; g < m; g++) EXPECT_TRUE(same(f2[g], f1[g])) << "row " << g;
  }
}

TEST(AdaptiveScale, FactorCases) {
  const double v[3] = {0.01, 0.01, 0.2};
  double fact[3], g = 0.0;
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Unit diagonals: s0 = 0.116, no row changes, global factor E(0.116) = 1.
  EXPECT_EQ(adjkf(I, v, fact, 3, &g), 0);
  EXPECT_EQ(g, 1.0);
  for (double c : fact) EXPECT_EQ(c, 1.0);
  // Diagonals 1e-4: w = (1, 1, 20), row 3 gets 0.05, s1 over rows 1 and 2 is 1: global 1.
  const double D[9] = {1e-4, 0, 0, 0, 1e-4, 0, 0, 0, 1e-4};
  EXPECT_EQ(adjkf(D, v, fact, 3, &g), 1);
  EXPECT_NEAR(fact[2], 0.05, 1e-12);
  EXPECT_EQ(fact[0], 1.0);
  EXPECT_NEAR(g, 1.0, 1e-12);
  // Global factor of s1 = 2, 2.9 and 3.1: rows 1-2 carry s1 (unit diagonals), row 3 is large.
  for (auto [s1, want, tol] : {std::tuple{2.0, 0.3333333, 1e-6}, {2.9, 0.00230, 1e-5}, {3.1, 0.0011111, 1e-7}}) {
    const double vv[3] = {s1, s1, 1000.0};
    const double E[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(adjkf(E, vv, fact, 3, &g), 1);
    EXPECT_NEAR(g, want, tol) << s1;
  }
  // Two rows: nothing changes.
  EXPECT_EQ(adjkf(I, v, fact, 2, &g), 0);
  EXPECT_EQ(g, 1.0);
  EXPECT_EQ(fact[0], 1.0);
  // The normalised innovations alone.
  double w[3];
  EXPECT_EQ(adjkf_s(D, v, w, 3), 1);
  EXPECT_NEAR(w[2], 20.0, 1e-9);
  const double Dz[9] = {1e-4, 0, 0, 0, 0, 0, 0, 0, 1e-4};
  EXPECT_EQ(adjkf_s(Dz, v, w, 3), 0);
  EXPECT_EQ(w[0], 1.0);
}

TEST(AdaptiveScale, NormalAddKeepsUnflaggedStatesOut) {
  const int n = 3;
  const uint8_t fb[n] = {1, 0, 2};
  const double bb[n] = {1, 2, 3}, Nb[n * n] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  double b[n] = {}, N[n * n] = {};
  uint8_t fa[n] = {0, 1, 1};
  EXPECT_EQ(normaladd(fb, bb, Nb, n, b, N, fa), 1);
  EXPECT_EQ(b[0], 1.0);
  EXPECT_EQ(b[1], 0.0);
  EXPECT_EQ(b[2], 3.0);
  EXPECT_EQ(N[0], 1.0);
  EXPECT_EQ(N[1], 0.0);
  EXPECT_EQ(N[2], 3.0);
  EXPECT_EQ(N[4], 0.0);
  EXPECT_EQ(N[8], 9.0);
  EXPECT_EQ(fa[0], 1);
  EXPECT_EQ(fa[1], 1);
  EXPECT_EQ(fa[2], 2);
}

// The sum into the accumulated normal equations against the plain double loop over every
// flagged pair, for sizes around 256, sparse and dense flags, and more runs of flagged columns
// than one chunk of 128 holds.
TEST(AdaptiveScale, NormalAddMatchesPlainLoop) {
  struct Case {
    int n;
    double share;  // flagged share
  };
  const Case cases[] = {{1, 1.0}, {40, 0.3}, {256, 0.5}, {257, 0.9}, {600, 0.2}, {600, 1.0}, {33, 0.0}, {700, 0.5}};
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0), pick(0.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    const size_t n = static_cast<size_t>(c.n);
    std::vector<uint8_t> fb(n), fa(n), fa0;
    std::vector<double> bb(n), Nb(n * n), b(n), N(n * n);
    for (size_t i = 0; i < n; i++) {
      fb[i] = pick(rng) < c.share ? static_cast<uint8_t>(1 + i % 2) : 0;
      fa[i] = static_cast<uint8_t>(i % 3);
      bb[i] = u(rng);
      b[i] = u(rng);
    }
    for (size_t e = 0; e < n * n; e++) {
      Nb[e] = u(rng);
      N[e] = u(rng);
    }
    std::vector<double> b0 = b, N0 = N;
    fa0 = fa;
    for (size_t i = 0; i < n; i++) {
      if (!fb[i]) continue;
      b0[i] += bb[i];
      fa0[i] = std::max(fa0[i], fb[i]);
      for (size_t j = 0; j < n; j++)
        if (fb[j]) N0[i * n + j] += Nb[i * n + j];
    }
    EXPECT_EQ(normaladd(fb.data(), bb.data(), Nb.data(), c.n, b.data(), N.data(), fa.data()), 1);
    EXPECT_EQ(b, b0);
    EXPECT_EQ(N, N0);
    EXPECT_EQ(fa, fa0);
  }
}

// A block's compact normal equations summed by normaladd_compact against the same block written
// at its rows and columns and summed by normaladd, bit for bit: sparse and dense flags, runs of
// flagged states longer and more numerous than one chunk of 64, and a block without normal
// equations (k = 0: normaladd adds its zeros, which leave sums that started from +0 unchanged).
TEST(AdaptiveScale, CompactNormalAddMatchesNormalAdd) {
  struct Case {
    int n;
    double share;  // flagged share
    bool empty;    // the block has no normal equations
  };
  const Case cases[] = {{1, 1.0, false}, {40, 0.3, false}, {160, 1.0, false}, {300, 0.5, false},
                        {600, 0.9, false}, {33, 0.0, false}, {50, 0.6, true}};
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.5, 2.0), pick(0.0, 1.0);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n << " states, share " << c.share << (c.empty ? ", empty" : ""));
    const size_t n = static_cast<size_t>(c.n);
    std::vector<uint8_t> fb(n), fa(n);
    std::vector<double> bb(n, 0.0), Nb(n * n, 0.0), b(n), N(n * n);
    std::vector<int> ix;
    for (size_t i = 0; i < n; i++) {
      fb[i] = pick(rng) < c.share ? static_cast<uint8_t>(1 + i % 2) : 0;
      if (fb[i]) ix.push_back(static_cast<int>(i));
      fa[i] = static_cast<uint8_t>(i % 3);
      b[i] = pick(rng) < 0.5 ? u(rng) : -u(rng);
    }
    for (double &e : N) e = pick(rng) < 0.5 ? u(rng) : -u(rng);
    const int k = static_cast<int>(ix.size());
    std::vector<double> bc(n, 0.0), Nc(static_cast<size_t>(k) * k, 0.0);
    if (!c.empty) {
      for (int a = 0; a < k; a++) {
        bc[a] = bb[ix[a]] = u(rng);
        for (int d = 0; d < k; d++)
          Nc[a + static_cast<size_t>(d) * k] = Nb[ix[a] + ix[d] * n] = pick(rng) < 0.1 ? 0.0 : u(rng) - 1.0;
      }
    }
    std::vector<double> b0 = b, N0 = N;
    std::vector<uint8_t> fa0 = fa;
    EXPECT_EQ(normaladd(fb.data(), bb.data(), Nb.data(), c.n, b0.data(), N0.data(), fa0.data()), 1);
    const orbilink::detail::CompactNormals compact{ix.data(), c.empty ? 0 : k};
    orbilink::update::normaladd_compact(fb.data(), bc.data(), Nc.data(), compact, c.n, b.data(), N.data(), fa.data());
    EXPECT_EQ(memcmp(b.data(), b0.data(), sizeof(double) * n), 0);
    EXPECT_EQ(memcmp(N.data(), N0.data(), sizeof(double) * n * n), 0);
    EXPECT_EQ(fa, fa0);
  }
}

}  // namespace
